// Shared pieces of the manager-connection tests: the conference-manager test
// peer run as a child process, a recorder of connection and contact events,
// and a fixture with the virtual clock and a hand-driven timer manager over
// a counting allocator.
#ifndef ZEL_CS_CONN_MGR_TEST_SUPPORT_H
#define ZEL_CS_CONN_MGR_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestRegex.h"
#include "ZelCoreTestSupport.h"
#include "ZelCsContactMgr.h"
#include "ZelCsTlsTestPki.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelSocketAddress.h"
#include "ZelTime.h"
#include "ZelTransportTestSupport.h"

namespace zelconnmgrtest {

using zeltransporttest::Eventually;

inline std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A loopback port nobody listens on at the moment of the call.
inline int FreePort()
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    bind(probe, (sockaddr *)&sin, sizeof sin);
    getsockname(probe, (sockaddr *)&sin, &len);
    close(probe);
    return ntohs(sin.sin_port);
}

inline ZelSocketAddress Loopback(int port)
{
    ZelSocketAddress a;
    std::string text = "127.0.0.1:" + std::to_string(port);
    ZelSocketAddressConstructFromCStr(text.c_str(), &a);
    return a;
}

// A shell command's standard output.
inline std::string Shell(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

// The conference-manager test peer; arguments as its command line.
class ManagerPeer
{
public:
    explicit ManagerPeer(std::vector<std::string> extra)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", "-u", ZEL_CONFMANAGER_PEER};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_.reset(new zeltlstest::ChildProcess(argv));
        // One wait for either first line: a peer that dials never listens.
        if (!zeltransporttest::Eventually([&] {
                std::string out = process_->Output();
                return out.find("\"event\": \"listening\"") != std::string::npos ||
                       out.find("\"event\": \"dial") != std::string::npos;
            }))
            return;
        // The port is read once its line is complete: a read can end between
        // the marker and its digits.
        if (process_->Output().find("\"event\": \"listening\"") != std::string::npos)
            port_ = process_->WaitForNumberAfter("\"event\": \"listening\", \"port\": ");
    }
    ~ManagerPeer() { process_->Stop(SIGKILL); }

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Output() { return process_->Output(); }
    // One command line; waits until the peer has carried it out.
    bool Command(const std::string &json)
    {
        size_t before = Count("\"event\": \"done\"");
        return process_->Write(json + "\n") &&
               Eventually([&] { return Count("\"event\": \"done\"") > before; });
    }
    // One command line, without waiting for it.
    bool Send(const std::string &json) { return process_->Write(json + "\n"); }
    bool WaitFor(const std::string &text) { return process_->WaitFor(text); }
    size_t Count(const std::string &text)
    {
        std::string out = Output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            n++;
        return n;
    }
    bool WaitForCount(const std::string &text, size_t count)
    {
        return Eventually([&] { return Count(text) >= count; });
    }
    // The bodies of the frames the peer received, in order, as hex.
    std::vector<std::string> Frames(int conn = 0)
    {
        std::vector<std::string> frames;
        std::string out = Output();
        quorveltest::Regex line(
            "\\{\"conn\": (\\d+), \"event\": \"frame\", \"header\": \"([0-9a-f]+)\", \"hex\": \"([0-9a-f]*)\"");
        for (const std::vector<std::string> &g : line.FindAll(out))
            if (conn == 0 || std::stoi(g[1]) == conn)
                frames.push_back(g[2] + ":" + g[3]);
        return frames;
    }
    void Stop() { process_->Stop(SIGKILL); }

private:
    std::unique_ptr<zeltlstest::ChildProcess> process_;
    int port_ = 0;
};

// Events of connections and contacts as text, in arrival order.
class Events
{
public:
    void Add(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t Count(const std::string &e)
    {
        size_t n = 0;
        for (const std::string &x : All())
            n += x == e;
        return n;
    }
    bool WaitForCount(const std::string &e, size_t count)
    {
        return Eventually([&] { return Count(e) >= count; });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Virtual clock, one timer slot driven by hand, a counting allocator that
// must be empty at the end, and a capture of every log record.
class ClockFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelCsContactMgrInitialize()); }
    static void TearDownTestSuite() { ZelCsContactMgrUninitialize(); }

    void SetUp() override
    {
        ZelTimeVirtualClockInstall(1000 * ZEL_TIME_NS_PER_SEC);
        ASSERT_NE(ZelTimerManagerConstruct(&timers_, 16, 1, allocator_.Get()), nullptr);
    }
    void TearDown() override
    {
        ZelTimerManagerDestruct(&timers_);
        ZelTimeVirtualClockUninstall();
        EXPECT_EQ(allocator_.Outstanding(), 0);
    }
    // Moves the clock and fires what fell due.
    void Advance(ZelTime by)
    {
        ZelTimeVirtualClockAdvance(by);
        ZelTimerManagerExecute(&timers_, 0);
    }
    size_t LogCount(ZelLogLevel level, const std::string &text) { return log_.Find(level, text).size(); }
    bool WaitForLog(ZelLogLevel level, const std::string &text, size_t count = 1)
    {
        return Eventually([&] { return LogCount(level, text) >= count; });
    }
    static std::string Ptr(const void *p)
    {
        char text[32];
        snprintf(text, sizeof text, "%p", p);
        return text;
    }

    ZelRuntimeTestAllocator allocator_;
    ZelTimerManager timers_;
    zeltest::CapturingListener log_;
};

// A ZelString the test owns.
class Text
{
public:
    explicit Text(const std::string &text) { ZelStringConstructCStrLen(&s_, text.data(), (ZelUint32)text.size(), ZelAllocatorGetMalloc()); }
    ~Text() { ZelStringDestruct(&s_); }
    Text(const Text &) = delete;
    Text &operator=(const Text &) = delete;
    const ZelString *get() const { return &s_; }

private:
    ZelString s_;
};

}  // namespace zelconnmgrtest

#endif  // ZEL_CS_CONN_MGR_TEST_SUPPORT_H
