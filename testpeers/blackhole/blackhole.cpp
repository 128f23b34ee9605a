// blackhole: a UDP socket and a TCP listener on 127.0.0.1 that take
// everything and answer nothing, so that a client's retransmissions and
// time-outs can be watched. It reports on stdout, one line per event:
//   udp-port <port>            and  tcp-port <port>    once, at start
//   udp <length> <first byte in hex> <source port>      per datagram
//   tcp-accept | tcp <length> | tcp-close               per connection event
// A datagram whose text is "marker <n>" is reported as "marker <n>", which
// lets a test tell "nothing arrived before this" without waiting for time.
// It runs until stdin closes or it is killed.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

static int Bind(int type, unsigned short port)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0))
    {
        close(fd);
        return -1;
    }
    return fd;
}

static unsigned short PortOf(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &length);
    return ntohs(a.sin_port);
}

int main(int argc, char **argv)
{
    unsigned short udpPort = argc > 1 ? (unsigned short)atoi(argv[1]) : 0;
    unsigned short tcpPort = argc > 2 ? (unsigned short)atoi(argv[2]) : 0;
    int udp = Bind(SOCK_DGRAM, udpPort);
    int tcp = Bind(SOCK_STREAM, tcpPort);
    if (udp < 0 || tcp < 0)
    {
        fprintf(stderr, "blackhole: cannot bind: %s\n", strerror(errno));
        return 1;
    }
    printf("udp-port %u\ntcp-port %u\n", PortOf(udp), PortOf(tcp));
    fflush(stdout);
    std::vector<int> connections;
    std::vector<unsigned char> buffer(65536);
    for (;;)
    {
        std::vector<pollfd> fds = {{0, POLLIN, 0}, {udp, POLLIN, 0}, {tcp, POLLIN, 0}};
        for (int c : connections)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[0].revents)
        {
            ssize_t n = read(0, buffer.data(), buffer.size());
            if (n <= 0)
                return 0;
        }
        if (fds[1].revents & POLLIN)
        {
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            ssize_t n = recvfrom(udp, buffer.data(), buffer.size(), 0, (sockaddr *)&from, &fromLength);
            if (n >= 0)
            {
                std::string text((const char *)buffer.data(), (size_t)n);
                if (text.rfind("marker ", 0) == 0)
                    printf("%s\n", text.c_str());
                else
                    printf("udp %zd %02x %u\n", n, n > 0 ? buffer[0] : 0, ntohs(from.sin_port));
            }
        }
        if (fds[2].revents & POLLIN)
        {
            int c = accept(tcp, nullptr, nullptr);
            if (c >= 0)
            {
                connections.push_back(c);
                printf("tcp-accept\n");
            }
        }
        for (size_t i = 3; i < fds.size(); i++)
        {
            if (!fds[i].revents)
                continue;
            ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0)
                printf("tcp %zd\n", n);
            else
            {
                printf("tcp-close\n");
                close(fds[i].fd);
                connections.erase(connections.begin() + (long)(i - 3));
                break;  // the poll set changed
            }
        }
        fflush(stdout);
    }
}
