// Shared pieces of the detector's tests: the seed of random cases, the
// token renderer (tokgen.py) and sox run as programs, a report recorder,
// and the one detector of the test process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PulsePeer.h"
#include "PwSonicSDK.h"

namespace sonictest {

// ZEL_TEST_SEED replays a run; otherwise a fresh seed, printed.
inline uint32_t Seed()
{
    static const uint32_t seed = [] {
        const char* env = std::getenv("ZEL_TEST_SEED");
        const uint32_t s = env != nullptr ? uint32_t(std::strtoul(env, nullptr, 0)) : std::random_device{}();
        std::printf("random cases: ZEL_TEST_SEED=%u\n", s);
        return s;
    }();
    return seed;
}

// Runs a command of test constants; its output in *out.
inline bool Run(const std::string& command, std::string* out = nullptr)
{
    return testpeers::PulsePeer::Run(command, out);
}

// A folder of the test's own, removed with it.
class TempDir
{
public:
    TempDir()
    {
        char dir[] = "/tmp/qsonic-XXXXXX";
        if (mkdtemp(dir) != nullptr)
            path_ = dir;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// tokgen.py with the arguments; the WAV at path.
inline bool Tokgen(const std::string& path, const std::string& args, std::string* out = nullptr)
{
    // Appended piece by piece: g++ 12 misreads a chain of + on literals as
    // an overrun (-Warray-bounds).
    std::string command = QUORVEL_PYTHON;
    for (const std::string& part : {std::string(QUORVEL_SONIC_TOKGEN), path, args})
        command.append(" ").append(part);
    std::string text;
    const bool ok = Run(command, &text);
    EXPECT_TRUE(ok) << text;
    if (out != nullptr)
        *out = text;
    return ok;
}

// The 31 data symbols tokgen.py codes for the arguments.
inline std::vector<uint8_t> TokgenSymbols(const std::string& args)
{
    TempDir dir;
    std::string out;
    std::vector<uint8_t> symbols;
    if (!Tokgen(dir / "unused.wav", "--symbols " + args, &out))
        return symbols;
    std::istringstream in(out);
    for (int v; in >> v;)
        symbols.push_back(uint8_t(v));
    EXPECT_EQ(symbols.size(), 31u) << out;
    symbols.resize(31);
    return symbols;
}

inline std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += char(*text);
    return out;
}

// The reports as text: "begin", "end abc12" ("end " when empty), "stop".
class Recorder : public PwListenerLifecycleCb
{
public:
    void onDetectTokenBegin() override { Add("begin"); }
    void OnDetectTokenStop() override { Add("stop"); }
    void onDetectTokenEnd(const wchar_t* token) override { Add("end " + Narrow(token)); }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return events_;
    }
    // Waits (bounded) until count reports have come.
    bool WaitForCount(size_t count, std::chrono::seconds bound = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, bound, [&] { return events_.size() >= count; });
    }

private:
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mu_);
        events_.push_back(event);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// The process's one detector: it is never destroyed, as in a host.
inline CPwSonicSDK& Detector()
{
    static CPwSonicSDK* detector = new CPwSonicSDK;
    return *detector;
}

}  // namespace sonictest
