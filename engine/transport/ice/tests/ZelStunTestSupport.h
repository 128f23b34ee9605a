// Helpers of the STUN and ICE tests: a peer program started on loopback
// whose report lines the test reads, and plain UDP and TCP sockets the test
// speaks through as the far end.
#ifndef ZEL_STUN_TEST_SUPPORT_H
#define ZEL_STUN_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "ZelTransportTestSupport.h"

namespace zelstuntest {

// Inside a child scenario's private network and mount namespaces: /etc/hosts
// holds hostsLines (bind-mounted, with name lookups from files only), lo is
// up, and a veth link carries each IPv6 address ("address/length") of
// addresses. False when the namespaces do not allow it.
inline bool PrivateNetworkWithHosts(const std::string &hostsLines, const std::vector<std::string> &addresses)
{
    char dir[] = "/tmp/zel-ice-net-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    // Gone on return: the bind mounts keep the files.
    zeltransporttest::RemovedFolder removed(dir);
    std::string hosts = std::string(dir) + "/hosts", nss = std::string(dir) + "/nsswitch.conf";
    FILE *f = fopen(hosts.c_str(), "w");
    if (f == nullptr)
        return false;
    fputs(("127.0.0.1 localhost\n" + hostsLines).c_str(), f);
    fclose(f);
    f = fopen(nss.c_str(), "w");
    if (f == nullptr)
        return false;
    fputs("hosts: files\n", f);
    fclose(f);
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(nss.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        return false;
    std::string command = "PATH=/usr/sbin:/usr/bin:/sbin:/bin; ip link set lo up && "
                          "ip link add veth0 type veth peer name veth1";
    for (const std::string &a : addresses)
        command += " && ip -6 addr add " + a + " dev veth0 nodad";
    command += " && ip link set veth0 up && ip link set veth1 up";
    return system(command.c_str()) == 0;
}

// A child program with its stdout (and stderr) read line by line.
class PeerProcess
{
public:
    // Starts argv[0] with argv; false when it cannot be started.
    bool Start(const std::vector<std::string> &argv)
    {
        // The argument array is built before the fork: the child of a
        // threaded process may only make async-signal-safe calls until it
        // execs, and an allocation there can hang on a lock another thread
        // held at the fork.
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0)
        {
            dup2(out[1], 1);
            dup2(out[1], 2);
            dup2(in[0], 0);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            close(in[1]);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
        return pid_ > 0;
    }
    ~PeerProcess() { Stop(); }
    void Stop()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0)
            close(out_);
        if (in_ >= 0)
            close(in_);
        out_ = in_ = -1;
    }
    // The next line, or "" when none came within limit.
    std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos)
            {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, (int)left.count()) <= 0)
                continue;
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof(chunk));
            if (n <= 0)
                return "";
            buffer_.append(chunk, (size_t)n);
        }
    }
    // Writes text to the child's stdin.
    bool Write(const std::string &text)
    {
        return in_ >= 0 && write(in_, text.data(), text.size()) == (ssize_t)text.size();
    }
    // Lines until one starting with prefix (that line last); empty when it never came.
    std::vector<std::string> ReadUntil(const std::string &prefix)
    {
        std::vector<std::string> lines;
        for (;;)
        {
            std::string line = ReadLine();
            if (line.empty())
                return {};
            lines.push_back(line);
            if (line.rfind(prefix, 0) == 0)
                return lines;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
};

// A plain IPv4 UDP socket on 127.0.0.1.
class PlainUdp
{
public:
    PlainUdp()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr *)&a, sizeof(a));
    }
    ~PlainUdp() { close(fd_); }
    unsigned short Port() const
    {
        sockaddr_in a{};
        socklen_t length = sizeof(a);
        getsockname(fd_, (sockaddr *)&a, &length);
        return ntohs(a.sin_port);
    }
    bool SendTo(unsigned short port, const std::string &bytes) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(fd_, bytes.data(), bytes.size(), 0, (sockaddr *)&a, sizeof(a)) == (ssize_t)bytes.size();
    }
    // The next datagram ("" after limit); *fromPort gets its source port.
    std::string Receive(unsigned short *fromPort = nullptr, int limitMs = 10000) const
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, limitMs) <= 0)
            return "";
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0, (sockaddr *)&from, &length);
        if (fromPort != nullptr)
            *fromPort = ntohs(from.sin_port);
        return n > 0 ? std::string(buffer, (size_t)n) : std::string();
    }

private:
    int fd_ = -1;
};

// A plain IPv4 TCP socket on 127.0.0.1: a listener that accepts one
// connection, or a client; it speaks RFC 4571 frames (a 16-bit big-endian
// length before each packet).
class PlainTcp
{
public:
    ~PlainTcp()
    {
        if (fd_ >= 0)
            close(fd_);
        if (listen_ >= 0)
            close(listen_);
    }
    bool Listen()
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return listen_ >= 0 && bind(listen_, (sockaddr *)&a, sizeof(a)) == 0 && listen(listen_, 4) == 0;
    }
    unsigned short ListenPort() const { return PortOf(listen_, false); }
    // The accepted connection; false when none came within limitMs.
    bool Accept(int limitMs = 10000)
    {
        pollfd p = {listen_, POLLIN, 0};
        if (poll(&p, 1, limitMs) <= 0)
            return false;
        fd_ = accept(listen_, nullptr, nullptr);
        return fd_ >= 0;
    }
    bool Connect(unsigned short port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && connect(fd_, (sockaddr *)&a, sizeof(a)) == 0;
    }
    unsigned short LocalPort() const { return PortOf(fd_, false); }
    unsigned short PeerPort() const { return PortOf(fd_, true); }
    bool SendRaw(const std::string &bytes) const
    {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
    }
    bool SendFrame(const std::string &packet) const
    {
        std::string frame;
        frame.push_back((char)(packet.size() >> 8));
        frame.push_back((char)(packet.size() & 0xFF));
        return SendRaw(frame + packet);
    }
    // Exactly n bytes ("" when they did not come within limitMs).
    std::string ReceiveRaw(size_t n, int limitMs = 10000) const
    {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (out.size() < n)
        {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now())
                           .count();
            pollfd p = {fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return "";
            char buffer[4096];
            ssize_t got = recv(fd_, buffer, n - out.size() < sizeof(buffer) ? n - out.size() : sizeof(buffer), 0);
            if (got <= 0)
                return "";
            out.append(buffer, (size_t)got);
        }
        return out;
    }
    // The next frame's packet, and its 2-byte header in *header when asked.
    std::string ReceiveFrame(std::string *header = nullptr, int limitMs = 10000) const
    {
        std::string head = ReceiveRaw(2, limitMs);
        if (head.size() != 2)
            return "";
        if (header != nullptr)
            *header = head;
        size_t n = ((size_t)(unsigned char)head[0] << 8) | (unsigned char)head[1];
        return ReceiveRaw(n, limitMs);
    }
    // True when the peer closed the connection within limitMs.
    bool PeerClosed(int limitMs = 10000) const
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, limitMs) <= 0)
            return false;
        char c;
        return recv(fd_, &c, 1, 0) == 0;
    }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    static unsigned short PortOf(int fd, bool peer)
    {
        sockaddr_in a{};
        socklen_t length = sizeof(a);
        if (peer ? getpeername(fd, (sockaddr *)&a, &length) : getsockname(fd, (sockaddr *)&a, &length))
            return 0;
        return ntohs(a.sin_port);
    }
    int fd_ = -1;
    int listen_ = -1;
};

}  // namespace zelstuntest

#endif  // ZEL_STUN_TEST_SUPPORT_H
