// linkrelay: a UDP relay on loopback that carries two peers' datagrams
// through the link simulator's model of a path, in real time: a drop-tail
// bottleneck served at a capacity (fixed or from a trace), random loss,
// propagation delay and jitter, one model per direction. Peer A's traffic
// to B crosses the forward link, B's to A the reverse one.
//
//   linkrelay --pair A_PORT:B_PORT [--pair ...] [--capacity BPS]
//             [--capacity-trace FILE] [--delay-ms N] [--queue-ms N]
//             [--loss P] [--jitter-ms N] [--reverse-capacity BPS]
//             [--reverse-delay-ms N] [--reverse-loss P] [--gap N]
//             [--seed N] [--duration S]
//
// --loss and --reverse-loss drop each datagram of their direction with
// probability P, each direction from its own generator seeded with --seed;
// with --gap N every such loss takes the N - 1 datagrams of the same pair
// and direction after it too (N = 2: two-packet gaps).
//
// Each pair (an RTP or an RTCP channel) gets two sockets on 127.0.0.1: one
// that A sends to and B's traffic leaves from, and one the other way round.
// Once bound the relay prints "ports A1 B1 A2 B2 ..." (the ports A and B
// must aim at), then runs until the duration ends, stdin closes or SIGTERM
// comes, and prints one summary line per direction. Datagrams from any
// address other than the pair's configured peer are ignored, so the relay
// never forwards for a stranger.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ZelLinkModel.h"

using namespace zellinksim;

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

Time Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (Time)ts.tv_sec * kSec + ts.tv_nsec;
}

struct Datagram
{
    uint32_t bytes = 0;  // on the wire, with the link's overhead
    Time enqueued = 0, dequeued = 0;
    size_t pair = 0;
    std::vector<uint8_t> data;
};

struct Arrival
{
    Time at;
    uint64_t order;
    int direction;  // 0 A to B, 1 B to A
    Datagram datagram;
    bool operator>(const Arrival &o) const { return at != o.at ? at > o.at : order > o.order; }
};

struct Pair
{
    uint16_t peerA = 0, peerB = 0;
    int socketA = -1, socketB = -1;  // A sends to socketA; B to socketB
};

struct Direction
{
    LinkModel<Datagram> model;
    Time serviceEnd = 0;  // 0: idle
    uint64_t datagrams = 0, bytes = 0, queueDrops = 0, lost = 0;
    std::vector<uint32_t> gapLeft;  // per pair: datagrams still to drop after a loss
};

int BindLoopback(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (bind(fd, (sockaddr *)&a, sizeof(a)) < 0 || getsockname(fd, (sockaddr *)&a, &n) < 0)
    {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

void SendTo(int fd, uint16_t port, const std::vector<uint8_t> &data)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(fd, data.data(), data.size(), 0, (sockaddr *)&to, sizeof(to));
}

bool ReadTrace(const std::string &path, std::vector<CapacityStep> *steps)
{
    std::ifstream in(path);
    std::string line;
    steps->clear();
    while (in && std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        double seconds;
        uint64_t bps;
        if (!(fields >> seconds >> bps) || seconds < 0)
            return false;
        steps->push_back({(Time)std::llround(seconds * kSec), bps});
    }
    return !steps->empty();
}

int Usage()
{
    fprintf(stderr, "usage: linkrelay --pair A_PORT:B_PORT [--pair ...] [--capacity BPS] [--capacity-trace FILE]\n"
                    "       [--delay-ms N] [--queue-ms N] [--loss P] [--jitter-ms N] [--reverse-capacity BPS]\n"
                    "       [--reverse-delay-ms N] [--reverse-loss P] [--gap N] [--seed N] [--duration S]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    LinkConfig forward, reverse;
    reverse.capacity = {{0, 10000000}};
    std::vector<Pair> pairs;
    uint32_t seed = 1, gap = 1;
    double duration = 0;
    for (int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char *v = argv[++i];
        if (a == "--pair")
        {
            unsigned pa = 0, pb = 0;
            if (sscanf(v, "%u:%u", &pa, &pb) != 2 || !pa || !pb || pa > 65535 || pb > 65535)
                return Usage();
            Pair p;
            p.peerA = (uint16_t)pa;
            p.peerB = (uint16_t)pb;
            pairs.push_back(p);
        }
        else if (a == "--capacity")
            forward.capacity = {{0, strtoull(v, nullptr, 10)}};
        else if (a == "--capacity-trace")
        {
            if (!ReadTrace(v, &forward.capacity))
            {
                fprintf(stderr, "linkrelay: cannot read capacity trace %s\n", v);
                return 2;
            }
        }
        else if (a == "--delay-ms")
            forward.propagation = (Time)(atof(v) * kMs);
        else if (a == "--queue-ms")
            forward.queueLimitMs = atoi(v);
        else if (a == "--loss")
        {
            forward.loss = LossModel::Bernoulli;
            forward.p = atof(v);
        }
        else if (a == "--jitter-ms")
            forward.jitter = (Time)(atof(v) * kMs);
        else if (a == "--reverse-capacity")
            reverse.capacity = {{0, strtoull(v, nullptr, 10)}};
        else if (a == "--reverse-delay-ms")
            reverse.propagation = (Time)(atof(v) * kMs);
        else if (a == "--reverse-loss")
        {
            reverse.loss = LossModel::Bernoulli;
            reverse.p = atof(v);
        }
        else if (a == "--gap")
        {
            gap = (uint32_t)strtoul(v, nullptr, 10);
            if (gap < 1 || gap > 100)
                return Usage();
        }
        else if (a == "--seed")
            seed = (uint32_t)strtoul(v, nullptr, 0);
        else if (a == "--duration")
            duration = atof(v);
        else
            return Usage();
    }
    if (pairs.empty())
        return Usage();

    std::string ports = "ports";
    for (Pair &p : pairs)
    {
        uint16_t a = 0, b = 0;
        p.socketA = BindLoopback(&a);
        p.socketB = BindLoopback(&b);
        if (p.socketA < 0 || p.socketB < 0)
        {
            fprintf(stderr, "linkrelay: cannot bind on loopback: %s\n", strerror(errno));
            return 1;
        }
        ports += " " + std::to_string(a) + " " + std::to_string(b);
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    // Each direction draws from its own generator, both seeded with the
    // seed: what one direction loses does not hang on how its datagrams
    // interleave with the other's.
    std::mt19937 random(seed), reverseRandom(seed);
    auto next32 = [&random] { return (uint32_t)random(); };
    auto reverseNext32 = [&reverseRandom] { return (uint32_t)reverseRandom(); };
    const Time start = Now();
    const Time end = duration > 0 ? start + (Time)(duration * kSec) : INT64_MAX;
    Direction dir[2];
    dir[0].model = LinkModel<Datagram>(forward, start, next32);
    dir[1].model = LinkModel<Datagram>(reverse, start, reverseNext32);
    for (Direction &d : dir)
        d.gapLeft.assign(pairs.size(), 0);
    std::priority_queue<Arrival, std::vector<Arrival>, std::greater<Arrival>> arrivals;
    uint64_t order = 0;
    printf("%s\n", ports.c_str());
    fflush(stdout);

    std::vector<pollfd> fds;
    fds.push_back({STDIN_FILENO, POLLIN, 0});
    for (const Pair &p : pairs)
    {
        fds.push_back({p.socketA, POLLIN, 0});
        fds.push_back({p.socketB, POLLIN, 0});
    }
    std::vector<uint8_t> buffer(65536);
    bool stdinOpen = true;
    while (!g_stop)
    {
        Time now = Now();
        if (now >= end)
            break;
        // Everything due: departures from the bottlenecks, then arrivals.
        for (int d = 0; d < 2; ++d)
            while (dir[d].serviceEnd && dir[d].serviceEnd <= now)
            {
                Datagram g;
                Time at = 0;
                bool more = false;
                Time departed = dir[d].serviceEnd;
                const bool delivered = dir[d].model.Depart(departed, &g, &at, &more);
                uint32_t &left = dir[d].gapLeft[g.pair];
                if (!delivered)
                {
                    dir[d].lost++;
                    left = gap - 1;
                }
                else if (left > 0)
                {
                    dir[d].lost++;
                    left--;
                }
                else
                    arrivals.push({at, order++, d, std::move(g)});
                dir[d].serviceEnd = more ? departed + dir[d].model.ServiceTime(departed) : 0;
            }
        while (!arrivals.empty() && arrivals.top().at <= now)
        {
            const Arrival &a = arrivals.top();
            const Pair &p = pairs[a.datagram.pair];
            if (a.direction == 0)
                SendTo(p.socketB, p.peerB, a.datagram.data);
            else
                SendTo(p.socketA, p.peerA, a.datagram.data);
            dir[a.direction].datagrams++;
            dir[a.direction].bytes += a.datagram.data.size();
            arrivals.pop();
        }
        Time next = end;
        for (int d = 0; d < 2; ++d)
            if (dir[d].serviceEnd)
                next = std::min(next, dir[d].serviceEnd);
        if (!arrivals.empty())
            next = std::min(next, arrivals.top().at);
        Time wait = std::max<Time>(0, next - Now());
        timespec timeout = {(time_t)(wait / kSec), (long)(wait % kSec)};
        fds[0].events = stdinOpen ? POLLIN : 0;
        int n = ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (n < 0 && errno != EINTR)
            break;
        if (n <= 0)
            continue;
        if (fds[0].revents)
        {
            // The parent closed our stdin (or went away): stop.
            ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
            if (got <= 0)
                break;
        }
        for (size_t i = 1; i < fds.size(); ++i)
        {
            if (!(fds[i].revents & POLLIN))
                continue;
            size_t pairIndex = (i - 1) / 2;
            int d = (i - 1) % 2;  // 0: from A on socketA, 1: from B on socketB
            const Pair &p = pairs[pairIndex];
            for (;;)
            {
                sockaddr_in from = {};
                socklen_t fromLength = sizeof(from);
                ssize_t got = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0, (sockaddr *)&from, &fromLength);
                if (got < 0)
                    break;
                uint16_t expected = d == 0 ? p.peerA : p.peerB;
                if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(from.sin_port) != expected)
                    continue;
                Time at = Now();
                Datagram g;
                g.pair = pairIndex;
                g.data.assign(buffer.begin(), buffer.begin() + got);
                g.bytes = (uint32_t)got + dir[d].model.cfg.overhead;
                bool startService = false;
                if (!dir[d].model.Offer(at, std::move(g), &startService))
                    dir[d].queueDrops++;
                else if (startService)
                    dir[d].serviceEnd = at + dir[d].model.ServiceTime(at);
            }
        }
    }
    for (int d = 0; d < 2; ++d)
        printf("%s datagrams %llu bytes %llu queue_drops %llu lost %llu\n", d == 0 ? "forward" : "reverse",
               (unsigned long long)dir[d].datagrams, (unsigned long long)dir[d].bytes,
               (unsigned long long)dir[d].queueDrops, (unsigned long long)dir[d].lost);
    fflush(stdout);
    for (const Pair &p : pairs)
    {
        close(p.socketA);
        close(p.socketB);
    }
    return 0;
}
