// Starts the engine for a fuzz target that drives a started one: the
// configuration, data and log folders in a fresh folder named after the
// pattern (which ends in XXXXXX; see EngineFolder), a fixed endpoint
// identity, fatal messages only in the log, software drawing on one thread.
// The process keeps the engine to its end; any failure aborts.
#pragma once

#include <stddef.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "MemoryFolder.h"

#include "AppEndpointIdentifier.h"
#include "SarvoClient.h"

// The sanitizer's allocator hooks; absent (null) in a build without them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *)) __attribute__((weak));

namespace fuzzengine {

namespace detail {

inline std::atomic<long long> &HeapBlocks()
{
    static std::atomic<long long> blocks{0};
    return blocks;
}

inline void OnAllocate(const volatile void *, size_t) { HeapBlocks().fetch_add(1, std::memory_order_relaxed); }
inline void OnFree(const volatile void *) { HeapBlocks().fetch_sub(1, std::memory_order_relaxed); }

}  // namespace detail

// The heap blocks allocated less those freed, on every thread, since the
// first call (0 in a build without the sanitizer's hooks, where nothing is
// counted).
inline long long HeapBlocks()
{
    static const bool counting = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                 __sanitizer_install_malloc_and_free_hooks(detail::OnAllocate, detail::OnFree) != 0;
    (void)counting;
    return detail::HeapBlocks().load(std::memory_order_relaxed);
}

// Waits while the engine's threads still tear down what an input set off:
// while the heap holds more blocks than `allowed` and its count still moves.
// libFuzzer runs an input that ends with more blocks than it began with
// again, and then searches the whole heap for leaks: a quarter of a second
// or more here, where the work the input started would most often have
// freed its blocks a few milliseconds later. A count that stood still for
// 5 ms, a little over one of the scheduler's ticks, is what the input keeps
// (a stored setting, a text the configuration keeps, a cache filled once):
// a sign-in with new texts keeps some, and waited twice as long for them
// before. Work that keeps allocating (a manager client's retries) is not
// waited for past 100 ms.
inline void WaitForHeapToSettle(long long allowed)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long long last = HeapBlocks();
    auto moved = start;
    while (last > allowed) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto now = Clock::now();
        const long long blocks = HeapBlocks();
        if (blocks != last) {
            last = blocks;
            moved = now;
        } else if (now - moved > std::chrono::milliseconds(5)) {
            return;
        }
        if (now - start > std::chrono::milliseconds(100)) return;
    }
}

// The engine's folder for `pattern`: its last component in the
// memory-backed folder where there is one (MemoryFolder.h), else the
// pattern itself. The registry and the configuration replace a file on
// each write, most of a sign-in's time on a busy disk.
inline std::string EngineFolder(const char *pattern)
{
    const std::string text = pattern;
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos || !MemoryFolderUsable())
        return text;
    return "/dev/shm" + text.substr(slash);
}

namespace detail {

inline std::string &Folder()
{
    static std::string *folder = new std::string;  // read at exit
    return *folder;
}

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// Removes the engine's folder as the process exits normally: in memory, a
// folder left by every run would hold memory until the machine restarts.
// After a crash it stays, with the log.
inline void RemoveFolder() { nftw(Folder().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace detail

inline void StartEngine(const char *folderPattern, SarvoClientEventCallback callback)
{
    std::string pattern = EngineFolder(folderPattern);
    if (mkdtemp(pattern.data()) == nullptr) abort();
    const std::string folder = pattern;
    // Registered before the engine starts, so that it runs after the
    // engine's own handlers at exit.
    detail::Folder() = folder;
    atexit(detail::RemoveFolder);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    // The software rasteriser behind the GL stand-in draws on the drawing
    // thread itself instead of a thread per processor: a renderer's small
    // frames gain nothing from them, their hand-offs cost more than the
    // drawing, and every leak search stops and scans each of them. A value
    // the caller set is kept.
    setenv("LP_NUM_THREADS", "0", 0);
    const ZelUint8 companion[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    AppEndpointIdentifierSetForTest("0123456789ABCDEF0123456789ABCDEF", companion);
    static std::string logFolder = folder + "/";
    SarvoClientLogParams log{};
    log.levelsAndCategories = "fatal";
    log.folder = logFolder.c_str();
    if (!SarvoClientStart(callback, nullptr, &log, nullptr, nullptr, nullptr, nullptr, ZEL_FALSE)) abort();
}

}  // namespace fuzzengine
