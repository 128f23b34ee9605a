// Feeds arbitrary bytes through the "mobile" tokenizer in one of its modes:
// as a document of an ordinary, a name, a number, a one or a none column
// (through FTS5, which tells the tokenizer the column), or directly as a
// query, a prefix query or an auxiliary call. The first byte picks the mode
// (modulo 8, in that order), so each input tokenizes its text once and the
// fuzzer reaches every mode across inputs; the text is the rest, and its
// first byte picks tokenizer options so that the exception lists and
// diacritic handling are covered too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "quorvel_sqlite.h"

namespace {

int CountToken(void* ctx, int flags, const char* token, int n, int start, int end) {
  (void)flags;
  (void)start;
  (void)end;
  if (n < 0 || (n > 0 && token == nullptr)) std::abort();
  ++*static_cast<long*>(ctx);
  return SQLITE_OK;
}

const char* const kOptionSets[][6] = {
    {nullptr},
    {"remove_diacritics", "0", nullptr},
    {"tokenchars", "-€·", "separators", "_é", nullptr},
    {"remove_diacritics", "1", "tokenchars", "#", nullptr},
};
constexpr int kOptionSetCount = 4;
const char* const kColumns[] = {"plain", "name", "tel", "one", "hidden"};
constexpr int kColumnCount = 5;
const int kQueryFlags[] = {FTS5_TOKENIZE_QUERY, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, FTS5_TOKENIZE_AUX};

// Opening a database per input made the target crawl, so the databases are
// kept for the whole run: one in-memory database per option set, each with
// its table and an insert per column. Each document is inserted in a
// transaction that is rolled back: the tokenizer runs at the insert, and
// nothing is ever flushed or merged.
//
// A rollback empties FTS5's table of pending terms slot by slot, and the
// table only ever grows: after one input of thousands of pinyin
// combinations every later input walked tens of thousands of empty slots.
// Memory that stays in use after a rollback is that growth (or a
// tokenizer's buffer grown), so once the memory in use is kSlack bytes above
// what it was when the last table was built, the table just used is closed
// and built again: a table keeps fewer than 32768 slots. (Rebuilding
// sooner cost more than the walks it saved: a rebuild's own hit counts are
// also new features to libFuzzer.)
constexpr sqlite3_int64 kSlack = 200 * 1024;

struct Table {
  sqlite3* db = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* rollback = nullptr;
  sqlite3_stmt* insert[kColumnCount] = {};

  static sqlite3_stmt* Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) std::abort();
    return st;
  }

  void Open(int set) {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    std::string options;
    for (const char* const* o = kOptionSets[set]; *o; o += 2) options += std::string(" ") + o[0] + " '" + o[1] + "'";
    const std::string create = "CREATE VIRTUAL TABLE t USING fts5(plain, name, tel, one, hidden, tokenize=\"mobile" +
                               options + " fields_explain 'x,name,number,one,none'\")";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    begin = Prepare(db, "BEGIN");
    rollback = Prepare(db, "ROLLBACK");
    for (int column = 0; column < kColumnCount; ++column) {
      insert[column] = Prepare(db, std::string("INSERT INTO t(") + kColumns[column] + ") VALUES(?1)");
    }
    // FTS5 prepares its own statements at the first insert.
    Insert(0, std::string());
  }

  void Close() {
    sqlite3_finalize(begin);
    sqlite3_finalize(rollback);
    for (sqlite3_stmt* st : insert) sqlite3_finalize(st);
    if (sqlite3_close(db) != SQLITE_OK) std::abort();
    *this = Table();
  }

  static void Run(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_reset(st);
  }

  void Insert(int column, const std::string& text) {
    Run(begin);
    sqlite3_stmt* st = insert[column];
    sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    Run(rollback);
  }
};

// The tables, and one directly made tokenizer per option set for the query
// and auxiliary modes (made through a connection of their own).
struct Fixture {
  sqlite3* db = nullptr;
  fts5_tokenizer module{};
  Fts5Tokenizer* tokenizer[kOptionSetCount] = {};
  Table table[kOptionSetCount];
  sqlite3_int64 built = 0;  // bytes in use when the last table was built

  Fixture() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    fts5_api* api = nullptr;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr);
    sqlite3_bind_pointer(st, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(st);
    sqlite3_finalize(st);
    void* user = nullptr;
    if (!api || api->xFindTokenizer(api, "mobile", &user, &module) != SQLITE_OK) std::abort();
    for (int set = 0; set < kOptionSetCount; ++set) {
      std::vector<const char*> args;
      for (const char* const* o = kOptionSets[set]; *o; o += 2) {
        args.push_back(o[0]);
        args.push_back(o[1]);
      }
      if (module.xCreate(user, args.data(), static_cast<int>(args.size()), &tokenizer[set]) != SQLITE_OK) std::abort();
      table[set].Open(set);
    }
    built = sqlite3_memory_used();
  }

  void Insert(int set, int column, const std::string& text) {
    table[set].Insert(column, text);
    if (sqlite3_memory_used() > built + kSlack) {
      table[set].Close();
      table[set].Open(set);
      built = sqlite3_memory_used();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pinyin combinations grow fast and a run is at most 64 characters of at
  // most four bytes: 1024 bytes of text hold four of the longest runs, and
  // a longer text only repeats what they reach.
  if (size < 1 || size > 1 + 1024) return 0;
  static Fixture* fixture = new Fixture();  // lives for the whole run
  const int mode = data[0] % (kColumnCount + 3);
  ++data;
  --size;
  const int set = size ? data[0] % kOptionSetCount : 0;
  std::string text(reinterpret_cast<const char*>(data), size);

  if (mode >= kColumnCount) {
    long tokens = 0;
    fixture->module.xTokenize(fixture->tokenizer[set], &tokens, kQueryFlags[mode - kColumnCount], text.data(),
                              static_cast<int>(text.size()), CountToken);
    return 0;
  }
  fixture->Insert(set, mode, text);
  return 0;
}
