// Overlay queries per second: SyncStateSource's cached status (one mapping
// of the block, a stamp comparison and a map lookup) against the two costs
// it stands between, an uncached query (open, one single-row statement,
// close) through Debian's libsqlite3, and the bare shm_open, mmap and munmap
// round that every call pays. Goal: cached within 2 x the bare round.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "SharedBlock.h"
#include "SyncStateSource.h"
#include "win/Text.h"

namespace {

struct Fixture {
  std::string folder;
  std::string root;
  std::string blockName;

  Fixture() {
    char pattern[] = "/tmp/shellext-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = pattern;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    root = folder + "/Drive/";
    std::filesystem::create_directories(root + ".cache/DBFiles");
    std::fclose(std::fopen((root + "a.txt").c_str(), "w"));
    const std::string sql = "sqlite3 '" + root + ".cache/DBFiles/syncstatus.db' "
                            "\"create table SyncStatus(path text, status integer);"
                            "insert into SyncStatus values('a.txt', 2);\"";
    if (std::system(sql.c_str()) != 0) std::abort();

    std::vector<uint8_t> block(shellext::kBlockHeaderSize, 0);
    const auto put = [&](size_t at, uint64_t value, size_t width) {
      for (size_t i = 0; i < width; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, 0x4C454853, 4);
    put(4, 0x004B4D4C, 4);
    put(8, shellext::kBlockHeaderSize, 4);
    put(12, 2, 4);
    put(1048, 1, 8);
    put(1064, 1, 4);
    const std::u16string wide = win::Utf8ToUtf16(root);
    for (size_t i = 0; i < wide.size(); ++i) put(1080 + 2 * i, wide[i], 2);
    blockName = "/qv-shellext-bench-" + std::to_string(getpid());
    const int fd = shm_open(blockName.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(block.size())) != 0 ||
        pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()))
      std::abort();
    close(fd);
    shellext::SetSharedBlockNameForTesting(blockName);
  }
  ~Fixture() {
    shm_unlink(blockName.c_str());
    std::filesystem::remove_all(folder);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_CachedQuery(benchmark::State& state) {
  const std::u16string path = win::Utf8ToUtf16(Shared().root + "a.txt");
  shellext::SyncStateSource& source = shellext::SyncStateSource::Instance();
  if (source.GetStatus(0, path) != 2) state.SkipWithError("status not read");
  for (auto _ : state) benchmark::DoNotOptimize(source.GetStatus(0, path));
}
BENCHMARK(BM_CachedQuery);

void BM_BareMappingRound(benchmark::State& state) {
  const std::string& name = Shared().blockName;
  for (auto _ : state) {
    const int fd = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    void* view = mmap(nullptr, shellext::kBlockHeaderSize, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    benchmark::DoNotOptimize(static_cast<const volatile uint8_t*>(view)[1048]);
    munmap(view, shellext::kBlockHeaderSize);
  }
}
BENCHMARK(BM_BareMappingRound);

// Debian's libsqlite3, as an uncached query uses it.
struct SystemSqlite {
  int (*open)(const char*, void**, int, const char*);
  int (*prepare)(void*, const char*, int, void**, const char**);
  int (*bindText)(void*, int, const char*, int, void (*)(void*));
  int (*step)(void*);
  int (*columnInt)(void*, int);
  int (*finalize)(void*);
  int (*close)(void*);
  bool ok = false;

  SystemSqlite() {
    void* h = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    open = reinterpret_cast<decltype(open)>(dlsym(h, "sqlite3_open_v2"));
    prepare = reinterpret_cast<decltype(prepare)>(dlsym(h, "sqlite3_prepare_v2"));
    bindText = reinterpret_cast<decltype(bindText)>(dlsym(h, "sqlite3_bind_text"));
    step = reinterpret_cast<decltype(step)>(dlsym(h, "sqlite3_step"));
    columnInt = reinterpret_cast<decltype(columnInt)>(dlsym(h, "sqlite3_column_int"));
    finalize = reinterpret_cast<decltype(finalize)>(dlsym(h, "sqlite3_finalize"));
    close = reinterpret_cast<decltype(close)>(dlsym(h, "sqlite3_close_v2"));
    ok = open && prepare && bindText && step && columnInt && finalize && close;
  }
};

void BM_UncachedSystemQuery(benchmark::State& state) {
  static SystemSqlite sqlite;
  if (!sqlite.ok) {
    state.SkipWithError("libsqlite3.so.0 not loadable");
    return;
  }
  const std::string database = Shared().root + ".cache/DBFiles/syncstatus.db";
  for (auto _ : state) {
    void* db = nullptr;
    sqlite.open(database.c_str(), &db, 0x00010001, nullptr);  // read-only, full mutex
    void* statement = nullptr;
    sqlite.prepare(db, "select status from SyncStatus where path = ?", -1, &statement, nullptr);
    sqlite.bindText(statement, 1, "a.txt", 5, reinterpret_cast<void (*)(void*)>(-1));
    if (sqlite.step(statement) == 100) benchmark::DoNotOptimize(sqlite.columnInt(statement, 0));
    sqlite.finalize(statement);
    sqlite.close(db);
  }
}
BENCHMARK(BM_UncachedSystemQuery);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_CachedQuery", "BM_BareMappingRound", "cached query / bare mapping (goal <= 2)");
  reporter.PrintRatio("BM_CachedQuery", "BM_UncachedSystemQuery", "cached query / uncached libsqlite3 query");
  benchmark::Shutdown();
  return 0;
}
