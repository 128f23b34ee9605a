#include "ZelGstLaunch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

extern char **environ;

namespace zelmediatest {

static std::int64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (std::int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

UdpSocket::UdpSocket()
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // Bursts of a few hundred packets must not overflow the default buffer.
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (bind(fd_, (sockaddr *)&address, sizeof(address)) != 0 ||
        getsockname(fd_, (sockaddr *)&address, &length) != 0)
    {
        close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
}

UdpSocket::~UdpSocket()
{
    if (fd_ >= 0)
        close(fd_);
}

bool UdpSocket::SendTo(std::uint16_t port, const std::vector<std::uint8_t> &datagram)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return sendto(fd_, datagram.data(), datagram.size(), 0, (sockaddr *)&address, sizeof(address)) ==
           (ssize_t)datagram.size();
}

bool UdpSocket::Receive(std::vector<std::uint8_t> *datagram, int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR)
    {
    }
    if (n <= 0)
        return false;
    datagram->resize(65536);
    ssize_t got = recv(fd_, datagram->data(), datagram->size(), 0);
    if (got < 0)
        return false;
    datagram->resize((std::size_t)got);
    return true;
}

// The low end of the kernel's ephemeral port range (32768 by default).
static unsigned EphemeralLow()
{
    unsigned low = 32768, high = 60999;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        if (fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        fclose(f);
    }
    return low;
}

// Below the ephemeral range: a port handed out here cannot be taken by the
// sockets other tests running beside this one bind to port 0 before the
// pipeline binds it (the ephemeral probe this replaces could be).
std::uint16_t FreeUdpPort()
{
    const unsigned low = EphemeralLow();
    if (low > 12000)
    {
        static std::atomic<unsigned> step{(unsigned)getpid() * 2654435761u};
        const unsigned first = low - 10000;  // [low - 10000, low)
        for (int attempt = 0; attempt < 500; ++attempt)
        {
            const unsigned port = first + (step.fetch_add(7919u) % 10000u);
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                break;
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons((std::uint16_t)port);
            const bool free = bind(fd, (sockaddr *)&address, sizeof(address)) == 0;
            close(fd);
            if (free)
                return (std::uint16_t)port;
        }
    }
    UdpSocket probe;
    return probe.ok() ? probe.port() : 0;
}

GstLaunch::GstLaunch(const std::vector<std::string> &pipeline)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> words = {"gst-launch-1.0"};
    words.insert(words.end(), pipeline.begin(), pipeline.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    outFd_ = fds[0];
}

GstLaunch::~GstLaunch()
{
    if (pid_ > 0)
    {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }
    if (outFd_ >= 0)
        close(outFd_);
}

bool GstLaunch::WaitUntilPlaying(int timeoutMs)
{
    if (pid_ <= 0)
        return false;
    std::int64_t deadline = NowMs() + timeoutMs;
    for (;;)
    {
        if (output_.find("Setting pipeline to PLAYING") != std::string::npos)
            return true;
        if (output_.find("ERROR") != std::string::npos)
            return false;
        std::int64_t left = deadline - NowMs();
        if (left <= 0)
            return false;
        pollfd p{outFd_, POLLIN, 0};
        int n = poll(&p, 1, (int)left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char buffer[4096];
        ssize_t got = read(outFd_, buffer, sizeof(buffer));
        if (got <= 0)
            return false;  // the process exited
        output_.append(buffer, (std::size_t)got);
    }
}

}  // namespace zelmediatest
