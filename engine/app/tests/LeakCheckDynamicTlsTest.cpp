// The leak check stops every thread and scans its stack and thread-local
// storage, the blocks of libraries opened at run time included. A live
// thread whose block of such a library starts 16 bytes into a page once made
// the check's tracer fault (see testsupport/TestSanitizerOptions.cpp): in a
// child run of this program a thread gets its block of the test library
// there and stays while the check runs. Built in the AddressSanitizer build
// only.
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include "ApiTestSupport.h"

namespace leakchecktls {

constexpr const char *kChildVariable = "QUORVEL_LEAKCHECK_TLS_CHILD";
// The library's block is 16 bytes; the allocator hands blocks of that size
// out of one class, 32 bytes apart.
constexpr size_t kBlockSize = 16;
constexpr uintptr_t kBlockStep = 32;
constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kWantedOffset = 16;
constexpr size_t kMostBlocks = 100000;
constexpr int kAttempts = 64;

using SlotFunction = void **(*)();

// One thread's try: blocks of the library block's class are taken until the
// next one would start kWantedOffset into a page, then the library's
// variable is used, which allocates the thread's block. A thread whose block
// landed there waits until released.
class Attempt
{
  public:
    explicit Attempt(SlotFunction slot) : thread_([this, slot] { Run(slot); }) {}
    ~Attempt()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            released_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Whether the thread's block landed where wanted, once it knows.
    bool Placed()
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return known_; });
        return placed_;
    }

  private:
    void Run(SlotFunction slot)
    {
        std::vector<void *> taken;
        taken.reserve(kMostBlocks);
        while (taken.size() < kMostBlocks) {
            taken.push_back(malloc(kBlockSize));
            if ((reinterpret_cast<uintptr_t>(taken.back()) + kBlockStep) % kPage == kWantedOffset) break;
        }
        const bool placed = reinterpret_cast<uintptr_t>(slot()) % kPage == kWantedOffset;
        for (void *block : taken) free(block);
        std::unique_lock<std::mutex> hold(lock_);
        placed_ = placed;
        known_ = true;
        changed_.notify_all();
        changed_.wait(hold, [this] { return released_; });
    }

    std::mutex lock_;
    std::condition_variable changed_;
    bool known_ = false;
    bool placed_ = false;
    bool released_ = false;
    std::thread thread_;
};

void RunChild()
{
    void *library = dlopen(LEAKCHECK_TLS_MODULE, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto slot = reinterpret_cast<SlotFunction>(dlsym(library, "QuorvelLeakCheckTlsSlot"));
    ASSERT_NE(slot, nullptr) << dlerror();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Attempt tried(slot);
        if (!tried.Placed()) continue;
        // Its thread is alive and holds the block while every thread is
        // stopped and scanned.
        __lsan_do_recoverable_leak_check();
        return;
    }
    ADD_FAILURE() << "no thread's block of the library started " << kWantedOffset << " bytes into a page in "
                  << kAttempts << " tries";
}

TEST(LeakCheckDynamicTls, ABlockSixteenBytesIntoAPageIsScannedWithoutAFault)
{
    if (getenv(kChildVariable) != nullptr) {
        RunChild();
        return;
    }
    char errorsFile[] = "/tmp/leakcheck-tls-XXXXXX";
    const int errorsFd = mkstemp(errorsFile);
    ASSERT_GE(errorsFd, 0);
    close(errorsFd);
    const int status = RunThisProgram("LeakCheckDynamicTls.*", {std::string(kChildVariable) + "=1"}, errorsFile);
    ExpectCleanChildExit(status, errorsFile);
    unlink(errorsFile);
}

}  // namespace leakchecktls
