// Shared helpers of the devices tests: the devices module started on a
// virtual clock with an empty camera list, a wait for what other threads do
// (spinning on a condition, never sleeping), and camera specs.
#ifndef ZEL_DEVICES_TEST_SUPPORT_H
#define ZEL_DEVICES_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "Os/ZelOsClock.h"
#include "ZelCom.h"
#include "ZelCoreTestSupport.h"
#include "ZelDevices.h"
#include "ZelTime.h"
#include "media/CameraService.h"

namespace devtest {

const ZelTime kMs = ZEL_TIME_NS_PER_MS;
const ZelTime kSec = ZEL_TIME_NS_PER_SEC;
const ZelTime kStart = 1000 * ZEL_TIME_NS_PER_SEC;

// True once condition holds; false after 60 s of real time.
inline bool WaitFor(const std::function<bool()> &condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A short yield first; then a poll that leaves the processor to the
    // threads being waited for, which matters on a small, busy machine.
    for (int polls = 0; !condition(); polls++)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (polls < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// What a shell command writes to its standard output.
inline std::string RunCommand(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Threads asleep on the virtual clock until a time still ahead: once the
// expected number is reached, every thread has done what the last advance
// allowed and the clock may move again.
inline ZelUint32 Sleepers() { return ZelOsClockGetPendingWaiterCount(); }

class DevicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        media::ResetForTesting();
        ASSERT_TRUE(ZelDeviceManagerInitialize());
        // The camera entry points demand the engine's apartment, which
        // engine threads enter by themselves; the test thread enters it here.
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        ZelTimeVirtualClockInstall(kStart);
        log_ = new zeltest::CapturingListener;
    }
    void TearDown() override
    {
        delete log_;
        ZelTimeVirtualClockUninstall();
        ZelComLeave();
        ZelDeviceManagerUninitialize();
        media::ResetForTesting();
    }
    ZelTime Now() { return ZelTimeGetCurrentMonotonicTime(); }
    std::vector<std::string> Messages(ZelLogLevel level, const std::string &text)
    {
        std::vector<std::string> out;
        for (auto &r : log_->Find(level, text))
            out.push_back(r.message);
        return out;
    }
    zeltest::CapturingListener *log_ = nullptr;
};

inline media::CameraSpec Camera(const char16_t *name, const char16_t *path, std::vector<media::Mode> modes)
{
    media::CameraSpec spec;
    if (name != nullptr)
        spec.friendlyName = name;
    if (path != nullptr)
        spec.devicePath = path;
    spec.modes = std::move(modes);
    return spec;
}

inline uint32_t Fourcc(const char *text) { return media::MakeFourcc(text[0], text[1], text[2], text[3]); }

}  // namespace devtest

#endif  // ZEL_DEVICES_TEST_SUPPORT_H
