// The "mobile" tokenizer: pinyin table, column modes, query and document
// tokenizing, and agreement with Debian's unicode61 character by character.
#include <dlfcn.h>

#include <map>
#include <set>

#include "TestSupport.h"

using qvtest::Db;

namespace {

struct Token {
  int flags;
  std::string text;
  int start, end;
  bool operator==(const Token& o) const {
    return flags == o.flags && text == o.text && start == o.start && end == o.end;
  }
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
  return os << "{" << t.flags << ",'" << t.text << "'," << t.start << "," << t.end << "}";
}

// Runs the tokenizer of db named "mobile" with the given options directly.
class Tokenizer {
 public:
  Tokenizer(sqlite3* db, std::vector<const char*> args) {
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr);
    sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(st);
    sqlite3_finalize(st);
    void* user = nullptr;
    if (!api || api->xFindTokenizer(api, "mobile", &user, &module_) != SQLITE_OK) return;
    createRc_ = module_.xCreate(user, args.data(), static_cast<int>(args.size()), &tok_);
  }
  ~Tokenizer() {
    if (tok_) module_.xDelete(tok_);
  }
  int create_rc() const { return createRc_; }

  std::vector<Token> Run(int flags, const std::string& text, int* rc = nullptr) {
    std::vector<Token> out;
    int r = module_.xTokenize(tok_, &out, flags, text.data(), static_cast<int>(text.size()),
                              [](void* ctx, int f, const char* t, int n, int s, int e) {
                                static_cast<std::vector<Token>*>(ctx)->push_back({f, std::string(t, n), s, e});
                                return SQLITE_OK;
                              });
    if (rc) *rc = r;
    return out;
  }
  std::vector<std::string> Texts(int flags, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& t : Run(flags, text)) out.push_back(t.text);
    return out;
  }

 private:
  fts5_tokenizer module_{};
  Fts5Tokenizer* tok_ = nullptr;
  int createRc_ = -1;
};

using Strings = std::vector<std::string>;

class MobileTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLITE_OK, db_.Exec("CREATE VIRTUAL TABLE t USING fts5(name, x, tel, one, hidden, "
                                  "tokenize=\"mobile fields_explain 'name,,number,one,none'\")"));
    ASSERT_EQ(SQLITE_OK, db_.Exec("CREATE VIRTUAL TABLE v USING fts5vocab(t, 'instance')"));
  }
  std::string Match(const std::string& query) {
    return db_.Query("SELECT group_concat(rowid) FROM (SELECT rowid FROM t WHERE t MATCH '" + query +
                     "' ORDER BY rowid)");
  }
  std::set<std::string> Terms(int rowid, const std::string& column) {
    std::set<std::string> out;
    std::string rows = db_.Query("SELECT term FROM v WHERE doc=" + std::to_string(rowid) + " AND col='" + column + "'");
    size_t at = 0;
    while (!rows.empty() && at <= rows.size()) {
      size_t nl = rows.find('\n', at);
      out.insert(rows.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }
  Db db_{":memory:"};
};

}  // namespace

TEST(MobileTokenizer, PinyinTableRows) {
  const std::map<unsigned, std::string> rows = {
      {0x4E00, "yi"},    {0x4E09, "san"},       {0x4E2D, "zhong"},       {0x5F20, "zhang"},
      {0x738B, "wang"},  {0x884C, "xing#hang"}, {0x957F, "zhang#chang"}, {0x9FA5, "yu"},
  };
  for (const auto& [cp, entry] : rows) EXPECT_EQ(entry, sqlite3_qv_pinyin(cp)) << std::hex << cp;
  EXPECT_EQ(nullptr, sqlite3_qv_pinyin(0x4DFF));
  EXPECT_EQ(nullptr, sqlite3_qv_pinyin(0x9FA6));
  size_t empty = 0;
  for (unsigned cp = 0x4E00; cp <= 0x9FA5; ++cp) {
    std::string e = sqlite3_qv_pinyin(cp);
    if (e.empty()) {
      ++empty;
      continue;
    }
    size_t readings = 1;
    for (char c : e) readings += c == '#';
    EXPECT_LE(readings, 5u) << std::hex << cp;
    size_t start = 0;
    for (size_t i = 0; i <= e.size(); ++i) {
      if (i == e.size() || e[i] == '#') {
        EXPECT_GE(i - start, 1u);
        EXPECT_LE(i - start, 9u);
        start = i + 1;
      } else {
        EXPECT_TRUE(e[i] >= 'a' && e[i] <= 'z') << std::hex << cp;
      }
    }
  }
  EXPECT_LT(empty, 16u);
}

TEST_F(MobileTable, ChineseNamesMatchPinyinAndInitials) {
  ASSERT_EQ(SQLITE_OK, db_.Exec("INSERT INTO t(rowid, name) VALUES(1, '张三'), (2, '长'), (3, '王五')"));
  for (const char* q : {"张", "zhang", "zh", "zs", "zhs", "zhangsan", "zsan", "zhangs", "三"}) {
    EXPECT_EQ('1', Match(q)[0]) << q;
  }
  EXPECT_EQ("1", Match("zs"));
  EXPECT_EQ("1", Match("zhangsan"));
  EXPECT_EQ("2", Match("chang"));
  EXPECT_EQ("1,2", Match("zhang"));
  EXPECT_EQ("3", Match("ww"));
  EXPECT_EQ("", Match("sz"));
  // Pinyin only in name columns.
  ASSERT_EQ(SQLITE_OK, db_.Exec("INSERT INTO t(rowid, x) VALUES(4, '张三')"));
  EXPECT_EQ("1,4", Match("张"));
  EXPECT_EQ("1", Match("zs"));
  // Per character: the character, every prefix of each reading.
  EXPECT_EQ((std::set<std::string>{"长", "z", "zh", "zha", "zhan", "zhang", "c", "ch", "cha", "chan", "chang"}),
            Terms(2, "name"));
  std::set<std::string> zs = Terms(1, "name");
  for (const char* combo : {"zhangsan", "zhangs", "zhsan", "zhs", "zsan", "zs"}) EXPECT_TRUE(zs.count(combo)) << combo;
}

TEST_F(MobileTable, LongRunsGetNoCombinations) {
  std::string run;
  for (int i = 0; i < 65; ++i) run += "三";
  ASSERT_EQ(SQLITE_OK, db_.Exec("INSERT INTO t(rowid, name) VALUES(1, '" + run + "')"));
  EXPECT_EQ((std::set<std::string>{"三", "s", "sa", "san"}), Terms(1, "name"));
  run.resize(run.size() - 3);  // 64 characters: combinations again
  ASSERT_EQ(SQLITE_OK, db_.Exec("INSERT INTO t(rowid, name) VALUES(2, '" + run + "')"));
  EXPECT_TRUE(Terms(2, "name").count("sss"));
}

TEST_F(MobileTable, NumberOneAndNoneColumns) {
  ASSERT_EQ(SQLITE_OK, db_.Exec("INSERT INTO t(rowid, tel, one, hidden) VALUES(1, '12-345', 'Zhang San', 'secret')"));
  ASSERT_EQ(SQLITE_OK, db_.Exec("INSERT INTO t(rowid, tel) VALUES(2, '123')"));
  ASSERT_EQ(SQLITE_OK, db_.Exec("INSERT INTO t(rowid, tel) VALUES(3, '" + std::string(70, '7') + "')"));
  ASSERT_EQ(SQLITE_OK, db_.Exec("INSERT INTO t(rowid, tel) VALUES(4, 'no digits')"));
  EXPECT_EQ((std::set<std::string>{"12345", "2345"}), Terms(1, "tel"));
  EXPECT_EQ("1", Match("2345"));
  EXPECT_EQ("1", Match("tel:12345"));
  EXPECT_EQ("", Match("345"));
  EXPECT_EQ((std::set<std::string>{"123"}), Terms(2, "tel"));
  EXPECT_TRUE(Terms(3, "tel").empty());
  EXPECT_TRUE(Terms(4, "tel").empty());  // one empty token (see below), which FTS5 does not index
  EXPECT_EQ((std::set<std::string>{"zhang san"}), Terms(1, "one"));
  EXPECT_TRUE(Terms(1, "hidden").empty());
  EXPECT_EQ("", Match("secret"));
}

TEST(MobileTokenizer, NumberColumnTellsOneEmptyTokenFromNone) {
  // A document tokenized outside FTS5 is column 0, here a number column.
  Db db(":memory:");
  Tokenizer tok(db, {"fields_explain", "number"});
  ASSERT_EQ(SQLITE_OK, tok.create_rc());
  EXPECT_EQ((std::vector<Token>{{0, "", 0, 0}}), tok.Run(FTS5_TOKENIZE_DOCUMENT, "no digits"));
  EXPECT_EQ((std::vector<Token>{}), tok.Run(FTS5_TOKENIZE_DOCUMENT, std::string(70, '7')));
  EXPECT_EQ((std::vector<Token>{{0, "123", 0, 3}}), tok.Run(FTS5_TOKENIZE_DOCUMENT, "1-2-3"));
}

TEST(MobileTokenizer, OrdinaryColumnsAndQueries) {
  Db db(":memory:");
  Tokenizer tok(db, {});
  ASSERT_EQ(SQLITE_OK, tok.create_rc());
  EXPECT_EQ((Strings{"hello_world", "2024"}), tok.Texts(FTS5_TOKENIZE_AUX, "Hello_World 2024"));
  EXPECT_EQ((std::vector<Token>{{0, "hello_world 2024", 0, 16}}), tok.Run(FTS5_TOKENIZE_QUERY, "Hello_World 2024"));
  // Query ASCII runs start at 0; other characters keep their own offsets.
  EXPECT_EQ((std::vector<Token>{{0, "张", 0, 3}, {0, "ab c", 0, 7}, {0, "三", 7, 10}}),
            tok.Run(FTS5_TOKENIZE_QUERY, "张ab c三"));
  EXPECT_EQ((Strings{"caf", "e"}), tok.Texts(FTS5_TOKENIZE_AUX, "café"));
  EXPECT_EQ((Strings{"abc", "def"}), tok.Texts(FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, "ABC-def"));
  Tokenizer keep(db, {"remove_diacritics", "0"});
  EXPECT_EQ((Strings{"caf", "é"}), keep.Texts(FTS5_TOKENIZE_AUX, "CAFÉ"));
  // Malformed UTF-8 reads as U+FFFD, a separator.
  EXPECT_EQ((Strings{"a", "b"}), tok.Texts(FTS5_TOKENIZE_AUX, std::string("a\xed\xa0\x80" "b\xef\xbf\xbe")));
}

TEST(MobileTokenizer, Options) {
  Db db(":memory:");
  struct Case {
    std::vector<const char*> args;
    int rc;
  } cases[] = {
      {{"remove_diacritics"}, SQLITE_ERROR},
      {{"remove_diacritics", "2"}, SQLITE_ERROR},
      {{"REMOVE_DIACRITICS", "1"}, SQLITE_OK},
      {{"categories", "L*"}, SQLITE_ERROR},
      {{"tokenchars", "-€"}, SQLITE_OK},
      {{"separators", "_é"}, SQLITE_OK},
      {{"fields_explain", "name,,number"}, SQLITE_OK},
  };
  for (auto& c : cases) {
    Tokenizer tok(db, c.args);
    EXPECT_EQ(c.rc, tok.create_rc()) << (c.args.empty() ? "" : c.args[0]);
  }
  Tokenizer chars(db, {"tokenchars", "-€", "separators", "_é"});
  EXPECT_EQ((Strings{"a-b", "€", "c", "d"}), chars.Texts(FTS5_TOKENIZE_AUX, "a-b€c_d"));
  EXPECT_EQ((Strings{"x"}), chars.Texts(FTS5_TOKENIZE_AUX, "éx"));
  EXPECT_EQ(SQLITE_ERROR, db.Exec("CREATE VIRTUAL TABLE bad USING fts5(a, tokenize='mobile bogus 1')"));
}

TEST(MobileTokenizer, CallbackErrorsStopAndDoneCountsAsSuccess) {
  Db db(":memory:");
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr);
  sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  fts5_tokenizer m{};
  void* user = nullptr;
  ASSERT_EQ(SQLITE_OK, api->xFindTokenizer(api, "mobile", &user, &m));
  Fts5Tokenizer* tok = nullptr;
  ASSERT_EQ(SQLITE_OK, m.xCreate(user, nullptr, 0, &tok));
  for (int result : {SQLITE_DONE, SQLITE_ABORT}) {
    int calls = 0;
    struct Ctx { int* calls; int result; } ctx{&calls, result};
    int rc = m.xTokenize(tok, &ctx, FTS5_TOKENIZE_AUX, "a b c", 5, [](void* p, int, const char*, int, int, int) {
      auto* c = static_cast<Ctx*>(p);
      ++*c->calls;
      return c->result;
    });
    EXPECT_EQ(result == SQLITE_DONE ? SQLITE_OK : SQLITE_ABORT, rc);
    EXPECT_EQ(1, calls);
  }
  m.xDelete(tok);
}

TEST(MobileTokenizer, RegisteredOnEveryConnection) {
  qvtest::TempDir dir;
  for (int i = 0; i < 3; ++i) {
    Db db(dir.File("r.db"));
    sqlite3CodecAttach(db, 0, "k", 1);
    sqlite3CodecAttach(db, 0, "k", 1);
    ASSERT_EQ(SQLITE_OK, db.Exec("CREATE VIRTUAL TABLE IF NOT EXISTS t USING fts5(name, x, tel, "
                                 "tokenize=\"mobile fields_explain 'name,,number'\")"))
        << db.Error();
    db.Exec("INSERT INTO t(name) VALUES('张三')");
    EXPECT_EQ(std::to_string(i + 1), db.Query("SELECT count(*) FROM t WHERE t MATCH 'zs'"));
  }
}

// Debian's libsqlite3, loaded beside the private build (whose symbols are
// hidden), as the reference for unicode61's classes, folding and diacritics.
namespace {

struct SystemSqlite {
  void* handle = nullptr;
  int (*open)(const char*, sqlite3**) = nullptr;
  int (*close)(sqlite3*) = nullptr;
  int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
  int (*prepare)(sqlite3*, const char*, int, sqlite3_stmt**, const char**) = nullptr;
  int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*)) = nullptr;
  int (*step)(sqlite3_stmt*) = nullptr;
  const unsigned char* (*column_text)(sqlite3_stmt*, int) = nullptr;
  int (*column_bytes)(sqlite3_stmt*, int) = nullptr;
  int (*finalize)(sqlite3_stmt*) = nullptr;

  SystemSqlite() {
    handle = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    open = reinterpret_cast<decltype(open)>(dlsym(handle, "sqlite3_open"));
    close = reinterpret_cast<decltype(close)>(dlsym(handle, "sqlite3_close"));
    exec = reinterpret_cast<decltype(exec)>(dlsym(handle, "sqlite3_exec"));
    prepare = reinterpret_cast<decltype(prepare)>(dlsym(handle, "sqlite3_prepare_v2"));
    bind_text = reinterpret_cast<decltype(bind_text)>(dlsym(handle, "sqlite3_bind_text"));
    step = reinterpret_cast<decltype(step)>(dlsym(handle, "sqlite3_step"));
    column_text = reinterpret_cast<decltype(column_text)>(dlsym(handle, "sqlite3_column_text"));
    column_bytes = reinterpret_cast<decltype(column_bytes)>(dlsym(handle, "sqlite3_column_bytes"));
    finalize = reinterpret_cast<decltype(finalize)>(dlsym(handle, "sqlite3_finalize"));
  }

  // unicode61's tokens of each text, in order.
  std::vector<std::string> Unicode61(const std::string& options, const std::string& text) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    open(":memory:", &db);
    std::string create = "CREATE VIRTUAL TABLE t USING fts5(a, tokenize=\"unicode61 " + options + "\");"
                         "CREATE VIRTUAL TABLE v USING fts5vocab(t, 'instance');";
    EXPECT_EQ(SQLITE_OK, exec(db, create.c_str(), nullptr, nullptr, nullptr));
    sqlite3_stmt* st = nullptr;
    prepare(db, "INSERT INTO t(a) VALUES(?1)", -1, &st, nullptr);
    bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(SQLITE_DONE, step(st));
    finalize(st);
    prepare(db, "SELECT term FROM v ORDER BY offset", -1, &st, nullptr);
    while (step(st) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(column_text(st, 0)), column_bytes(st, 0));
    }
    finalize(st);
    close(db);
    return out;
  }
};

void AppendUtf8(std::string* s, unsigned cp) {
  if (cp < 0x80) {
    s->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

TEST(MobileTokenizer, AgreesWithSystemUnicode61OnEveryCharacter) {
  SystemSqlite sys;
  // libsqlite3-dev, from the set-up, brings the system library.
  ASSERT_NE(sys.handle, nullptr) << "libsqlite3.so.0 not installed";
  ASSERT_TRUE(sys.open && sys.exec && sys.prepare && sys.step);
  // Every code point of the first two planes above ASCII (surrogates cannot
  // be written) and the edges of the higher ones, each alone between blanks:
  // the token, if any, is the character's class and fold.
  std::string text;
  auto add = [&](unsigned from, unsigned to) {
    for (unsigned cp = from; cp < to; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      AppendUtf8(&text, cp);
      text.push_back(' ');
    }
  };
  add(0x80, 0x20000);
  add(0x20000, 0x20100);
  add(0x2A6C0, 0x2A720);
  add(0x2B730, 0x2B830);
  add(0x30000, 0x30100);
  add(0x3134A, 0x31360);
  add(0xE0000, 0xE0200);
  add(0xF0000, 0xF0010);
  add(0x10FFF0, 0x110000);
  Db db(":memory:");
  struct Case {
    std::string options;
    std::vector<const char*> args;
  } cases[] = {
      {"", {}},
      {"remove_diacritics 0", {"remove_diacritics", "0"}},
      {"tokenchars '€·' separators 'éЖ'", {"tokenchars", "€·", "separators", "éЖ"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.options);
    Tokenizer tok(db, c.args);
    ASSERT_EQ(SQLITE_OK, tok.create_rc());
    std::vector<std::string> mine = tok.Texts(FTS5_TOKENIZE_AUX, text);
    std::vector<std::string> theirs = sys.Unicode61(c.options, text);
    ASSERT_GT(theirs.size(), 100000u);
    EXPECT_EQ(theirs.size(), mine.size());
    size_t diffs = 0;
    for (size_t i = 0; i < std::min(mine.size(), theirs.size()) && diffs < 10; ++i) {
      if (mine[i] != theirs[i]) {
        ++diffs;
        ADD_FAILURE() << "token " << i << ": mobile '" << mine[i] << "' unicode61 '" << theirs[i] << "'";
      }
    }
  }
}
