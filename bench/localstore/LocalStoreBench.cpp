// The local store's work on three SQLite builds measured in one run: the
// private build with a page key, the private build without one (the pair
// isolates the cipher), and Debian's libsqlite3 (loaded with dlopen; the
// private build's symbols are hidden, so the two never meet).
//
// The work is the store's own: its table (key TEXT PRIMARY KEY NOT NULL,
// value TEXT), its settings (WAL, default synchronous), 5,000 records with
// text keys of 20-40 bytes and JSON-like values of 64-2048 bytes. Every
// result is checked. Two operations:
//   - Insert: 5,000 records into a new store in one transaction;
//   - OpenScan: a fresh process (this program started again) opens an
//     existing store (attaching the key where there is one) and reads every
//     record, as the store's first open after start-up does, so nothing
//     (heap, page cache, cipher set-up) is warm from earlier iterations.
// Times are the process's CPU time (user + system) over the operation. The
// program prints keyed / unkeyed and each private side / Debian's.
#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
  int (*bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*));
  int (*step)(sqlite3_stmt*);
  int (*reset)(sqlite3_stmt*);
  const unsigned char* (*column_text)(sqlite3_stmt*, int);
  int (*column_bytes)(sqlite3_stmt*, int);
  int (*finalize)(sqlite3_stmt*);
};

Api PrivateApi() {
  return {sqlite3_open_v2, sqlite3_close,       sqlite3_exec,         sqlite3_prepare_v2, sqlite3_bind_text,
          sqlite3_step,    sqlite3_reset,       sqlite3_column_text,  sqlite3_column_bytes, sqlite3_finalize};
}

bool SystemApi(Api* api) {
  static void* h = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!h) return false;
  auto get = [](const char* name) { return dlsym(h, name); };
  api->open_v2 = reinterpret_cast<decltype(api->open_v2)>(get("sqlite3_open_v2"));
  api->close = reinterpret_cast<decltype(api->close)>(get("sqlite3_close"));
  api->exec = reinterpret_cast<decltype(api->exec)>(get("sqlite3_exec"));
  api->prepare = reinterpret_cast<decltype(api->prepare)>(get("sqlite3_prepare_v2"));
  api->bind_text = reinterpret_cast<decltype(api->bind_text)>(get("sqlite3_bind_text"));
  api->step = reinterpret_cast<decltype(api->step)>(get("sqlite3_step"));
  api->reset = reinterpret_cast<decltype(api->reset)>(get("sqlite3_reset"));
  api->column_text = reinterpret_cast<decltype(api->column_text)>(get("sqlite3_column_text"));
  api->column_bytes = reinterpret_cast<decltype(api->column_bytes)>(get("sqlite3_column_bytes"));
  api->finalize = reinterpret_cast<decltype(api->finalize)>(get("sqlite3_finalize"));
  return api->open_v2 && api->close && api->exec && api->prepare && api->bind_text && api->step && api->reset &&
         api->column_text && api->column_bytes && api->finalize;
}

enum Engine { kSystem, kPrivatePlain, kPrivateKeyed };
const char* kEngineNames[] = {"system", "private", "private_keyed"};
constexpr int kRecords = 5000;
const char kKey[] = "local store bench key";

// Record i: a text key of 20-40 bytes and a JSON-like value of 64-2048
// bytes, both fixed by i.
struct Record {
  std::string key;
  std::string value;
};

const std::vector<Record>& Records() {
  static const std::vector<Record> records = [] {
    std::vector<Record> out;
    unsigned x = 20240611u;
    auto next = [&x] { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int i = 0; i < kRecords; ++i) {
      Record r;
      r.key = "conv." + std::to_string(i) + ".";
      size_t keyLength = 20 + next() % 21;
      while (r.key.size() < keyLength) r.key += (char)('a' + next() % 26);
      size_t valueLength = 64 + next() % (2048 - 64 + 1);
      r.value = "{\"id\":" + std::to_string(i) + ",\"unread\":" + std::to_string(next() % 100) + ",\"title\":\"";
      while (r.value.size() + 3 < valueLength) r.value += (char)('a' + next() % 26);
      r.value += "\"}";
      r.value.resize(valueLength, ' ');
      out.push_back(std::move(r));
    }
    return out;
  }();
  return records;
}

// Value by key, made before any child is forked so that no child pays for it.
const std::map<std::string, const std::string*>& Expected() {
  static const std::map<std::string, const std::string*> expected = [] {
    std::map<std::string, const std::string*> m;
    for (const Record& r : Records()) m[r.key] = &r.value;
    return m;
  }();
  return expected;
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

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

  ~Store() { Close(); }
  void Close() {
    if (db) api.close(db);
    db = nullptr;
  }

  // Opens (creating) the store as the local store does: key first, then WAL,
  // then its table.
  bool Open(Engine engine, const std::string& file) {
    if (engine == kSystem) {
      if (!SystemApi(&api)) return false;
    } else {
      api = PrivateApi();
    }
    if (api.open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) return false;
    if (engine == kPrivateKeyed && sqlite3CodecAttach(db, 0, kKey, (int)sizeof(kKey) - 1) != SQLITE_OK) return false;
    return api.exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) == SQLITE_OK &&
           api.exec(db, "CREATE TABLE IF NOT EXISTS kv ( key TEXT  PRIMARY KEY NOT NULL , value TEXT )", nullptr,
                    nullptr, nullptr) == SQLITE_OK;
  }

  bool InsertAll() {
    sqlite3_stmt* st = nullptr;
    if (api.exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (api.prepare(db, "INSERT INTO kv(key, value) VALUES(?1, ?2)", -1, &st, nullptr) != SQLITE_OK) return false;
    bool ok = true;
    for (const Record& r : Records()) {
      api.bind_text(st, 1, r.key.data(), (int)r.key.size(), SQLITE_STATIC);
      api.bind_text(st, 2, r.value.data(), (int)r.value.size(), SQLITE_STATIC);
      ok = ok && api.step(st) == SQLITE_DONE;
      api.reset(st);
    }
    api.finalize(st);
    return api.exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  }

  // Reads every record and checks each against what was written.
  bool ScanAll() {
    const std::map<std::string, const std::string*>& expected = Expected();
    sqlite3_stmt* st = nullptr;
    if (api.prepare(db, "SELECT key, value FROM kv", -1, &st, nullptr) != SQLITE_OK) return false;
    int rows = 0;
    bool ok = true;
    while (api.step(st) == SQLITE_ROW) {
      std::string key((const char*)api.column_text(st, 0), (size_t)api.column_bytes(st, 0));
      const unsigned char* value = api.column_text(st, 1);
      size_t n = (size_t)api.column_bytes(st, 1);
      auto it = expected.find(key);
      ok = ok && it != expected.end() && it->second->size() == n && memcmp(it->second->data(), value, n) == 0;
      ++rows;
    }
    api.finalize(st);
    return ok && rows == kRecords;
  }
};

void BM_Insert(benchmark::State& state, Engine engine) {
  Records();
  std::string folder = TempFolder();
  int round = 0;
  for (auto _ : state) {
    std::string file = folder + "/insert" + std::to_string(round++) + ".db";
    double start = CpuSeconds();
    Store store;
    bool ok = store.Open(engine, file) && store.InsertAll();
    store.Close();
    state.SetIterationTime(CpuSeconds() - start);
    if (!ok) {
      state.SkipWithError("insert failed");
      break;
    }
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix, ec);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// In a fresh process (this program run again with "--open-scan"): opens
// the store and reads every record, and prints the CPU seconds that took.
int OpenScanChild(Engine engine, const char* file) {
  Expected();  // the check's own data, made before the clock starts
  double start = CpuSeconds();
  Store store;
  bool ok = store.Open(engine, file) && store.ScanAll();
  store.Close();
  double seconds = CpuSeconds() - start;
  if (!ok) return 1;
  std::printf("%.9f\n", seconds);
  return 0;
}

void BM_OpenScan(benchmark::State& state, Engine engine) {
  std::string folder = TempFolder();
  std::string file = folder + "/scan.db";
  {
    Store store;
    if (!store.Open(engine, file) || !store.InsertAll()) {
      state.SkipWithError("cannot build the store");
      return;
    }
  }
  std::string command = "'";
  command += std::filesystem::read_symlink("/proc/self/exe").string();
  command += "' --open-scan ";
  command += std::to_string(engine);
  command += " '";
  command += file;
  command += "'";
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    double seconds = -1;
    if (child == nullptr || std::fscanf(child, "%lf", &seconds) != 1 || pclose(child) != 0 || seconds < 0) {
      state.SkipWithError("open and scan failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void PrintRatio(const std::map<std::string, double>& times, const std::string& ours, const std::string& peer,
                const char* label) {
  auto o = times.find(ours);
  auto p = times.find(peer);
  if (o != times.end() && p != times.end() && p->second > 0)
    std::printf("ratio %-40s %.2f (CPU time; below 1 is faster)\n", label, o->second / p->second);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--open-scan") == 0)
    return OpenScanChild(static_cast<Engine>(std::atoi(argv[2])), argv[3]);
  for (const char* op : {"Insert", "OpenScan"}) {
    for (int e = kSystem; e <= kPrivateKeyed; ++e) {
      auto engine = static_cast<Engine>(e);
      std::string name = std::string("BM_") + op + "/" + kEngineNames[e];
      auto* b = benchmark::RegisterBenchmark(name.c_str(), op[0] == 'I' ? BM_Insert : BM_OpenScan, engine);
      b->UseManualTime()->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.Times();
  for (const char* op : {"Insert", "OpenScan"}) {
    std::string base = std::string("BM_") + op + "/";
    std::string label = std::string(op) + " keyed vs unkeyed:";
    PrintRatio(t, base + "private_keyed/manual_time", base + "private/manual_time", label.c_str());
    label = std::string(op) + " unkeyed vs Debian's:";
    PrintRatio(t, base + "private/manual_time", base + "system/manual_time", label.c_str());
    label = std::string(op) + " keyed vs Debian's:";
    PrintRatio(t, base + "private_keyed/manual_time", base + "system/manual_time", label.c_str());
  }
  benchmark::Shutdown();
  return 0;
}
