// Feeds arbitrary bytes through the "mobile" tokenizer in every mode: as a
// document of an ordinary, a name, a number, a one and a none column (through
// FTS5, which tells the tokenizer the column), and directly as a query, a
// prefix query and an auxiliary call. The first byte picks tokenizer options
// so that the exception lists and diacritic handling are covered too.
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

// One connection for the whole run, with one table and one directly made
// tokenizer per option set: opening a database per input made the target
// crawl. Each document is inserted in a transaction that is rolled back: the
// tokenizer runs at the insert, and nothing is ever flushed or merged.
struct Fixture {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert[kOptionSetCount] = {};

  fts5_tokenizer module{};
  Fts5Tokenizer* tokenizer[kOptionSetCount] = {};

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
      std::string options;
      std::vector<const char*> args;
      for (const char* const* o = kOptionSets[set]; *o; o += 2) {
        options += std::string(" ") + o[0] + " '" + o[1] + "'";
        args.push_back(o[0]);
        args.push_back(o[1]);
      }
      const std::string table = "t" + std::to_string(set);
      const std::string create = "CREATE VIRTUAL TABLE " + table +
                                 " USING fts5(plain, name, tel, one, hidden, tokenize=\"mobile" + options +
                                 " fields_explain 'x,name,number,one,none'\")";
      if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
          sqlite3_prepare_v2(db, ("INSERT INTO " + table + " VALUES(?1, ?1, ?1, ?1, ?1)").c_str(), -1,
                             &insert[set], nullptr) != SQLITE_OK ||
          module.xCreate(user, args.data(), static_cast<int>(args.size()), &tokenizer[set]) != SQLITE_OK) {
        std::abort();
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // pinyin combinations grow fast; long inputs add nothing new
  static Fixture* fixture = new Fixture();  // lives for the whole run
  const int set = size ? data[0] % kOptionSetCount : 0;
  std::string text(reinterpret_cast<const char*>(data), size);

  sqlite3_stmt* insert = fixture->insert[set];
  if (sqlite3_exec(fixture->db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  sqlite3_step(insert);
  sqlite3_reset(insert);
  sqlite3_clear_bindings(insert);
  if (sqlite3_exec(fixture->db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();

  long tokens = 0;
  for (int flags : {FTS5_TOKENIZE_QUERY, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, FTS5_TOKENIZE_AUX}) {
    fixture->module.xTokenize(fixture->tokenizer[set], &tokens, flags, text.data(), static_cast<int>(text.size()),
                              CountToken);
  }
  return 0;
}
