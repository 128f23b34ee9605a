// Helpers of the media-proxy transport tests: the test server (its JSON
// lines and its control socket), loopback TCP and UDP echo services, and an
// owner receiver that records what the transports report, in order.
#ifndef ZEL_CS_SARVO_PROXY_TEST_SUPPORT_H
#define ZEL_CS_SARVO_PROXY_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestRegex.h"
#include "ZelCsSarvoProxy.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelTransportAddress.h"
#include "ZelTransportTestSupport.h"

namespace zelsarvotest {

using zeltransporttest::Eventually;

// The media-proxy test server as a child process.
class ProxyServer
{
public:
    // Starts the server and blocks until it has printed its ports. Nothing is thrown on a failed
    // start: port_ stays 0, so a test must check ok() before it uses Address(). The extra
    // arguments follow the script name and so reach the script, not Python.
    explicit ProxyServer(std::vector<std::string> extra = {})
    {
        // With -u Python writes its output unbuffered, so a line can be seen as soon as the server
        // prints it.
        std::vector<std::string> argv = {ZEL_PYTHON3, "-u", ZEL_MEDIAPROXY_PEER};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_.reset(new zeltlstest::ChildProcess(argv));
        if (!process_->WaitFor("\"control\""))
            return;
        std::vector<std::string> m;
        std::string out = process_->Output();
        // Group 1 is the service port and group 2 the control port: "listening": 5001, "control":
        // 5002 gives port_ 5001 and controlPort_ 5002.
        if (quorveltest::Regex("\"listening\": (\\d+), \"control\": (\\d+)").Search(out, &m))
        {
            port_ = std::stoi(m[1]);
            controlPort_ = std::stoi(m[2]);
        }
    }
    // The body runs before the members are destroyed, so the control socket is closed while the
    // child process object still exists.
    ~ProxyServer()
    {
        if (control_ >= 0)
            close(control_);
    }
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string Output() { return process_->Output(); }
    // Stops (SIGSTOP) or resumes (SIGCONT) the server process.
    void Signal(int signal) { kill(process_->pid(), signal); }
    // How many lines of the output contain text.
    int Count(const std::string &text)
    {
        std::string out = Output();
        int n = 0;
        // The search resumes one character after each hit, so overlapping hits count too: "aa" is
        // found twice in "aaa".
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            n++;
        return n;
    }
    // Satisfied by count or more occurrences. A test that needs an exact number calls Count itself
    // afterwards.
    bool WaitFor(const std::string &text, int count = 1)
    {
        return Eventually([&] { return Count(text) >= count; });
    }
    // Sends one JSON line on the control socket and waits for its answer.
    bool Control(const std::string &line)
    {
        // The control connection is opened by the first call and kept for later ones, so a test
        // that sends no control line never connects.
        if (control_ < 0)
        {
            control_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)controlPort_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(control_, (sockaddr *)&a, sizeof(a)) != 0)
                return false;
        }
        std::string text = line + "\n";
        if (write(control_, text.data(), text.size()) != (ssize_t)text.size())
            return false;
        std::string answer;
        // Reading byte by byte stops exactly at the newline and leaves anything after it for the
        // next call. End of stream or an error also ends the loop, and the partial answer is then
        // judged as it is.
        char c;
        while (read(control_, &c, 1) == 1 && c != '\n')
            answer += c;
        // The match is on exact text, including the single space after the colon.
        return answer.find("\"ok\": true") != std::string::npos;
    }

private:
    std::unique_ptr<zeltlstest::ChildProcess> process_;
    // Zero means that the port line was not parsed; ok() tests this.
    int port_ = 0;
    int controlPort_ = 0;
    int control_ = -1;
};

// A loopback TCP service: echoes what it reads, or closes after the first
// read when closeAfterRead is set.
class TcpEcho
{
public:
    // Binds to port 0 so that the kernel picks a free port, then reads the choice back with
    // getsockname. The thread starts last, when listener_ and port_ are already set.
    explicit TcpEcho(bool closeAfterRead = false)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, (sockaddr *)&a, sizeof(a));
        listen(listener_, 4);
        socklen_t n = sizeof(a);
        getsockname(listener_, (sockaddr *)&a, &n);
        port_ = ntohs(a.sin_port);
        // closeAfterRead is captured by value because the parameter is gone once the constructor
        // returns, while the thread runs on.
        thread_ = std::thread([this, closeAfterRead] {
            pollfd p{listener_, POLLIN, 0};
            while (!stop_)
            {
                // The 50 ms timeout bounds how long the thread can go without looking at stop_,
                // which keeps the destructor's join short.
                if (poll(&p, 1, 50) <= 0)
                    continue;
                int c = accept(listener_, nullptr, nullptr);
                if (c < 0)
                    continue;
                char buffer[4096];
                pollfd q{c, POLLIN, 0};
                // One connection is served at a time: the next accept waits until this peer
                // closes, a read fails or stop_ is set.
                while (!stop_)
                {
                    if (poll(&q, 1, 50) <= 0)
                        continue;
                    ssize_t r = read(c, buffer, sizeof(buffer));
                    if (r <= 0 || closeAfterRead)
                        break;
                    (void)!write(c, buffer, (size_t)r);
                }
                close(c);
            }
        });
    }
    // The thread must be joined before the listener is closed, or it could poll a descriptor that
    // is closed or already reused.
    ~TcpEcho()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A loopback UDP service that sends each datagram back to its source.
class UdpEcho
{
public:
    UdpEcho()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr *)&a, sizeof(a));
        socklen_t n = sizeof(a);
        getsockname(fd_, (sockaddr *)&a, &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            // A datagram longer than 2048 bytes is cut to this size by recvfrom and echoed short.
            char buffer[2048];
            while (!stop_)
            {
                if (poll(&p, 1, 50) <= 0)
                    continue;
                sockaddr_in from{};
                // recvfrom overwrites n with the real address length, so it is set again for each
                // datagram.
                socklen_t n = sizeof(from);
                ssize_t r = recvfrom(fd_, buffer, sizeof(buffer), 0, (sockaddr *)&from, &n);
                // Errors and empty datagrams get no reply.
                if (r > 0)
                    sendto(fd_, buffer, (size_t)r, 0, (sockaddr *)&from, n);
            }
        });
    }
    ~UdpEcho()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An owner receiver: every report as a line ("complete 1", "closed",
// "data <bytes>", "packet <source> <bytes>").
struct Owner
{
    // Must stay the first member: Of casts a pointer to it straight back to the Owner.
    ZelTransportReceiver base;
    std::mutex mutex;
    std::vector<std::string> events;
    // Called from inside ProcessData (the connection), when set.
    std::function<void(ZelTransportConnection *)> onData;
    // Called from inside ConnectComplete (the connection), when set.
    std::function<void(ZelTransportConnection *)> onComplete;

    void Add(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    // Returns a copy, so callers can walk the events without holding the mutex while other threads
    // add more.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Compares whole lines, so "packet" alone does not match a packet event.
    bool Has(const std::string &event)
    {
        for (const std::string &e : Events())
            if (e == event)
                return true;
        return false;
    }
    bool WaitFor(const std::string &event)
    {
        return Eventually([&] { return Has(event); });
    }
    // Joins the payloads of the "data " events in order, so a test need not care how the stream
    // was split: "data he" and "data llo" give "hello".
    std::string Data()
    {
        std::string all;
        for (const std::string &e : Events())
            if (e.compare(0, 5, "data ") == 0)
                all += e.substr(5);
        return all;
    }

    static Owner *Of(ZelTransportReceiver *r) { return reinterpret_cast<Owner *>(r); }
    std::atomic<ZelTransportConnection *> incoming{nullptr};  // the last accepted connection

    static void *NewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c, ZelTransport *)
    {
        // Stored before the "new" event is added, so a test that has waited for "new" finds
        // incoming set.
        Of(r)->incoming = c;
        Of(r)->Add("new");
        return r;
    }
    static void ConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelBool success)
    {
        Of(r)->Add(success ? "complete 1" : "complete 0");
        // The hook runs after the event is recorded and without the mutex held, so it may call Add
        // or Events itself.
        if (Of(r)->onComplete)
            Of(r)->onComplete(c);
    }
    static void ConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *, void *) { Of(r)->Add("closed"); }
    static void ProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *data,
                            ZelUint32 length, ZelUint32, ZelUint32)
    {
        Owner *self = Of(r);
        // Built from pointer and length, so zero bytes in the payload are kept.
        self->Add("data " + std::string((const char *)data, length));
        if (self->onData)
            self->onData(c);
    }
    static void ProcessPacket(ZelTransportReceiver *r, ZelTransportSocket *, const ZelUint8 *data, ZelUint32 length,
                              ZelTransport *, const ZelTransportAddress *source, const ZelTransportPacketInfo *)
    {
        char text[128];
        ZelTransportAddressGetAddressAsStr(source, text, sizeof(text));
        Of(r)->Add("packet " + std::string(text) + " " + std::string((const char *)data, length));
    }
    Owner()
    {
        // One table serves all owners. It is static because base.plugIn keeps its address, and
        // each constructor fills it with the same functions.
        static ZelTransportReceiverPlugIn table;
        ZelTransportReceiverPlugInConstruct(&table, NewConnection, ConnectComplete, ConnectionClosed, ProcessData,
                                            ProcessPacket);
        base.plugIn = &table;
    }
};

// Ties a ZelString to a scope for calls that take a pointer to one. The pointer to s must not be
// used after the Str is gone.
struct Str
{
    explicit Str(const std::string &text) { ZelStringConstructCStr(&s, text.c_str(), ZelAllocatorGetMalloc()); }
    ~Str() { ZelStringDestruct(&s); }
    ZelString s;
};

}  // namespace zelsarvotest

#endif  // ZEL_CS_SARVO_PROXY_TEST_SUPPORT_H
