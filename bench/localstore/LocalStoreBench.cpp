// Insert and select throughput of the private SQLite build, without and with
// a page key, against Debian's libsqlite3 measured in the same run. Debian's
// library is loaded with dlopen; the private build's symbols are hidden, so
// the two never meet. Prints each engine's time relative to Debian's.
#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quorvel_sqlite.h"

namespace {

struct Api {
  int (*open_v2)(const char*, sqlite3**, int, const char*);
  int (*close)(sqlite3*);
  int (*exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
  int (*prepare)(sqlite3*, const char*, int, sqlite3_stmt**, const char**);
  int (*bind_int64)(sqlite3_stmt*, int, sqlite3_int64);
  int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*));
  int (*step)(sqlite3_stmt*);
  int (*reset)(sqlite3_stmt*);
  sqlite3_int64 (*column_int64)(sqlite3_stmt*, int);
  int (*finalize)(sqlite3_stmt*);
};

Api PrivateApi() {
  return {sqlite3_open_v2, sqlite3_close, sqlite3_exec, sqlite3_prepare_v2, sqlite3_bind_int64,
          sqlite3_bind_text, sqlite3_step, sqlite3_reset, sqlite3_column_int64, sqlite3_finalize};
}

bool SystemApi(Api* api) {
  void* h = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  auto get = [h](const char* name) { return dlsym(h, name); };
  api->open_v2 = reinterpret_cast<decltype(api->open_v2)>(get("sqlite3_open_v2"));
  api->close = reinterpret_cast<decltype(api->close)>(get("sqlite3_close"));
  api->exec = reinterpret_cast<decltype(api->exec)>(get("sqlite3_exec"));
  api->prepare = reinterpret_cast<decltype(api->prepare)>(get("sqlite3_prepare_v2"));
  api->bind_int64 = reinterpret_cast<decltype(api->bind_int64)>(get("sqlite3_bind_int64"));
  api->bind_text = reinterpret_cast<decltype(api->bind_text)>(get("sqlite3_bind_text"));
  api->step = reinterpret_cast<decltype(api->step)>(get("sqlite3_step"));
  api->reset = reinterpret_cast<decltype(api->reset)>(get("sqlite3_reset"));
  api->column_int64 = reinterpret_cast<decltype(api->column_int64)>(get("sqlite3_column_int64"));
  api->finalize = reinterpret_cast<decltype(api->finalize)>(get("sqlite3_finalize"));
  return api->open_v2 && api->close && api->exec && api->prepare && api->bind_int64 && api->bind_text &&
         api->step && api->reset && api->column_int64 && api->finalize;
}

enum Engine { kSystem, kPrivatePlain, kPrivateKeyed };
const char* kEngineNames[] = {"system", "private", "private_keyed"};
constexpr int kRows = 2000;

std::string TempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench.XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  return buf.data();
}

struct Store {
  Api api{};
  sqlite3* db = nullptr;
  std::string folder;

  bool Open(Engine engine) {
    if (engine == kSystem) {
      if (!SystemApi(&api)) return false;
    } else {
      api = PrivateApi();
    }
    folder = TempFolder();
    std::string file = folder + "/bench.db";
    if (api.open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) return false;
    if (engine == kPrivateKeyed) sqlite3CodecAttach(db, 0, "bench key", 9);
    api.exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-2000;", nullptr, nullptr,
             nullptr);
    return api.exec(db, "CREATE TABLE kv(key INTEGER PRIMARY KEY, value TEXT)", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
  }
  ~Store() {
    if (db) api.close(db);
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  void InsertRows(sqlite3_int64 base) {
    sqlite3_stmt* st = nullptr;
    api.exec(db, "BEGIN", nullptr, nullptr, nullptr);
    api.prepare(db, "INSERT INTO kv(key, value) VALUES(?1, ?2)", -1, &st, nullptr);
    static const std::string value(200, 'v');
    for (int i = 0; i < kRows; ++i) {
      api.bind_int64(st, 1, base + i);
      api.bind_text(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      api.step(st);
      api.reset(st);
    }
    api.finalize(st);
    api.exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

void BM_Insert(benchmark::State& state, Engine engine) {
  Store store;
  if (!store.Open(engine)) {
    state.SkipWithError("cannot open the store");
    return;
  }
  sqlite3_int64 base = 0;
  for (auto _ : state) {
    store.InsertRows(base);
    base += kRows;
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Select(benchmark::State& state, Engine engine) {
  Store store;
  if (!store.Open(engine)) {
    state.SkipWithError("cannot open the store");
    return;
  }
  for (int i = 0; i < 20; ++i) store.InsertRows(static_cast<sqlite3_int64>(i) * kRows);
  // Drop the page cache's view of the file so that reads go through the VFS.
  store.api.exec(store.db, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size=10;", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  store.api.prepare(store.db, "SELECT length(value) FROM kv WHERE key=?1", -1, &st, nullptr);
  sqlite3_int64 key = 0, total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRows; ++i) {
      key = (key * 7919 + 13) % (20 * kRows);
      store.api.bind_int64(st, 1, key);
      if (store.api.step(st) == SQLITE_ROW) total += store.api.column_int64(st, 0);
      store.api.reset(st);
    }
  }
  store.api.finalize(st);
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kRows);
}



// Each engine's time relative to Debian's libsqlite3 measured in the same run.
void PrintRatios(const std::map<std::string, double>& times) {
  std::printf("\nTime relative to Debian's libsqlite3 (lower is faster):\n");
  for (const char* op : {"Insert", "Select"}) {
    auto sys = times.find(std::string("BM_") + op + "/system");
    if (sys == times.end() || sys->second <= 0) continue;
    for (int e = kPrivatePlain; e <= kPrivateKeyed; ++e) {
      auto it = times.find(std::string("BM_") + op + "/" + kEngineNames[e]);
      if (it != times.end()) std::printf("  %-6s %-14s %.3f\n", op, kEngineNames[e], it->second / sys->second);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int e = kSystem; e <= kPrivateKeyed; ++e) {
    auto engine = static_cast<Engine>(e);
    benchmark::RegisterBenchmark((std::string("BM_Insert/") + kEngineNames[e]).c_str(), BM_Insert, engine)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_Select/") + kEngineNames[e]).c_str(), BM_Select, engine)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter.Times());
  benchmark::Shutdown();
  return 0;
}
