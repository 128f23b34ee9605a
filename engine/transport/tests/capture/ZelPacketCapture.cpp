#include "ZelPacketCapture.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zelcapture {

namespace {

// A classic BPF program with symbolic jump targets, resolved once all of it
// is written (the kernel's jumps are forward offsets of at most 255).
class FilterProgram
{
public:
    int NewLabel()
    {
        labels_.push_back(-1);
        return (int)labels_.size() - 1;
    }
    void Place(int label) { labels_[label] = (int)code_.size(); }
    void Op(std::uint16_t code, std::uint32_t k) { Add(code, -1, -1, k); }
    // Jumps to label when the comparison holds, else falls through.
    void JumpIf(std::uint16_t code, std::uint32_t k, int label) { Add(code, label, -1, k); }
    // Falls through when the comparison holds, else jumps to label.
    void JumpUnless(std::uint16_t code, std::uint32_t k, int label) { Add(code, -1, label, k); }
    std::vector<sock_filter> Resolve() const
    {
        std::vector<sock_filter> out;
        for (std::size_t i = 0; i < code_.size(); i++)
        {
            sock_filter f = {code_[i].code, 0, 0, code_[i].k};
            if (code_[i].jt >= 0)
                f.jt = (std::uint8_t)(labels_[code_[i].jt] - (int)i - 1);
            if (code_[i].jf >= 0)
                f.jf = (std::uint8_t)(labels_[code_[i].jf] - (int)i - 1);
            out.push_back(f);
        }
        return out;
    }

private:
    struct Pending
    {
        std::uint16_t code;
        int jt, jf;
        std::uint32_t k;
    };
    void Add(std::uint16_t code, int jt, int jf, std::uint32_t k) { code_.push_back({code, jt, jf, k}); }
    std::vector<Pending> code_;
    std::vector<int> labels_;
};

// "(udp or tcp) and (port P1 or port P2 ...)" over IPv4 (unfragmented, any
// header length) and IPv6 (no extension headers) behind lo's 14-byte
// Ethernet header.
std::vector<sock_filter> PortFilter(const std::vector<std::uint16_t> &ports)
{
    FilterProgram p;
    int accept = p.NewLabel(), drop = p.NewLabel(), ipv6 = p.NewLabel();
    int ipv4Transport = p.NewLabel(), ipv6Transport = p.NewLabel();
    auto ports4 = [&](std::uint32_t offset) {
        p.Op(BPF_LD | BPF_H | BPF_IND, offset);
        for (std::uint16_t port : ports)
            p.JumpIf(BPF_JMP | BPF_JEQ | BPF_K, port, accept);
    };
    p.Op(BPF_LD | BPF_H | BPF_ABS, 12);  // ethertype
    p.JumpUnless(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, ipv6);
    p.Op(BPF_LD | BPF_B | BPF_ABS, 14 + 9);  // protocol
    p.JumpIf(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, ipv4Transport);
    p.JumpUnless(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, drop);
    p.Place(ipv4Transport);
    p.Op(BPF_LD | BPF_H | BPF_ABS, 14 + 6);  // flags and fragment offset
    p.JumpIf(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, drop);
    p.Op(BPF_LDX | BPF_B | BPF_MSH, 14);  // X = IPv4 header length
    ports4(14);
    ports4(16);
    p.Op(BPF_RET | BPF_K, 0);
    p.Place(ipv6);
    p.JumpUnless(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IPV6, drop);
    p.Op(BPF_LD | BPF_B | BPF_ABS, 14 + 6);  // next header
    p.JumpIf(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, ipv6Transport);
    p.JumpUnless(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, drop);
    p.Place(ipv6Transport);
    for (std::uint32_t offset : {14u + 40u, 14u + 42u})
    {
        p.Op(BPF_LD | BPF_H | BPF_ABS, offset);
        for (std::uint16_t port : ports)
            p.JumpIf(BPF_JMP | BPF_JEQ | BPF_K, port, accept);
    }
    p.Place(drop);
    p.Op(BPF_RET | BPF_K, 0);
    p.Place(accept);
    p.Op(BPF_RET | BPF_K, 0x40000);
    return p.Resolve();
}

std::string Reason(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void PutLe32(std::string *out, std::uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->push_back((char)(v >> (8 * i)));
}

const std::size_t kFrameLimit = 0x40000;

}  // namespace

PacketCapture::PacketCapture(const std::vector<std::uint16_t> &ports)
{
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
    {
        error_ = Reason("packet socket (needs root)");
        return;
    }
    // The filter goes on before the socket is bound to lo, so nothing else
    // is ever queued.
    std::vector<sock_filter> code = PortFilter(ports);
    sock_fprog program = {(unsigned short)code.size(), code.data()};
    int buffer = 32 << 20;
    int lo = (int)if_nametoindex("lo");
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = lo;
    // The kernel stamps packets only while some socket asks for stamps; asked
    // first at Save, every frame would carry the time it was read, not sent.
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) != 0)
        error_ = Reason("SO_ATTACH_FILTER");
    else if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof(on)) != 0)
        error_ = Reason("SO_TIMESTAMP");
    else if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0)
        error_ = Reason("SO_RCVBUFFORCE");
    else if (lo == 0)
        error_ = Reason("no lo");
    else if (bind(fd, (sockaddr *)&address, sizeof(address)) != 0)
        error_ = Reason("bind to lo");
    if (!error_.empty())
    {
        close(fd);
        return;
    }
    fd_ = fd;
}

PacketCapture::~PacketCapture()
{
    if (fd_ >= 0)
        close(fd_);
}

int PacketCapture::Save(const std::string &path)
{
    if (fd_ < 0)
        return -1;
    std::vector<char> buffer(kFrameLimit);
    for (;;)
    {
        sockaddr_ll from = {};
        iovec io = {buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
        msghdr message = {};
        message.msg_name = &from;
        message.msg_namelen = sizeof(from);
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0)
        {
            error_ = Reason("reading the packet socket");
            return -1;
        }
        // lo shows each packet twice, going out and coming in; the outgoing
        // copy is the one queued inside the sender's call.
        if (from.sll_pkttype != PACKET_OUTGOING)
            continue;
        timeval stamp = {};
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP)
                memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        std::size_t kept = (std::size_t)n < buffer.size() ? (std::size_t)n : buffer.size();
        frames_.push_back(Frame{(std::uint32_t)stamp.tv_sec, (std::uint32_t)stamp.tv_usec, (std::uint32_t)n,
                                std::string(buffer.data(), kept)});
    }
    std::string file;
    PutLe32(&file, 0xA1B2C3D4u);  // microsecond timestamps, version 2.4
    file += std::string("\x02\x00\x04\x00", 4);
    PutLe32(&file, 0);
    PutLe32(&file, 0);
    PutLe32(&file, (std::uint32_t)kFrameLimit);
    PutLe32(&file, 1);  // LINKTYPE_ETHERNET: lo's frames carry a zeroed Ethernet header
    for (const Frame &f : frames_)
    {
        PutLe32(&file, f.seconds);
        PutLe32(&file, f.micros);
        PutLe32(&file, (std::uint32_t)f.bytes.size());
        PutLe32(&file, f.length);
        file += f.bytes;
    }
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
    {
        error_ = Reason(path.c_str());
        return -1;
    }
    bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written)
    {
        error_ = "cannot write " + path;
        return -1;
    }
    return (int)frames_.size();
}

bool EnterPrivateNetwork(std::string *error)
{
    if (unshare(CLONE_NEWNET) != 0)
    {
        *error = Reason("unshare(CLONE_NEWNET) (needs root)");
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        *error = Reason("socket");
        return false;
    }
    ifreq request = {};
    std::snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!ok)
        *error = Reason("bringing lo up");
    close(fd);
    return ok;
}

}  // namespace zelcapture
