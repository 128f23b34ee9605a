// A capture of what the engine puts on the loopback device, for tests that
// hand it to tshark. A packet socket on lo (root only) takes, through a
// kernel BPF program, only the UDP datagrams and TCP segments to or from the
// test's ports, so other traffic on the machine neither floods it nor pushes
// its packets out of the socket's buffer. The socket keeps the copies the
// device makes as packets go out: the kernel queues them inside the sending
// call, so everything sent before Save is there when Save reads the socket,
// however slowly a loaded machine schedules anything else.
//
// EnterPrivateNetwork moves the calling thread (and the threads and children
// it starts afterwards) into a fresh network namespace with only loopback up,
// so fixed ports are the test's own.
#ifndef ZEL_PACKET_CAPTURE_H
#define ZEL_PACKET_CAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace zelcapture {

class PacketCapture
{
public:
    // Starts capturing IPv4 and IPv6 UDP and TCP packets with a source or
    // destination port in ports; ok() tells, error() says why not.
    explicit PacketCapture(const std::vector<std::uint16_t> &ports);
    ~PacketCapture();
    PacketCapture(const PacketCapture &) = delete;
    PacketCapture &operator=(const PacketCapture &) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string &error() const { return error_; }

    // Reads every packet queued so far and writes all packets taken since
    // the start to a new pcap file at path (Ethernet frames); their number,
    // -1 on failure.
    int Save(const std::string &path);

private:
    struct Frame
    {
        std::uint32_t seconds, micros, length;
        std::string bytes;
    };
    int fd_ = -1;
    std::string error_;
    std::vector<Frame> frames_;
};

// Unshares the network namespace of the calling thread and brings lo up;
// false (with the reason in *error) when either fails.
bool EnterPrivateNetwork(std::string *error);

}  // namespace zelcapture

#endif  // ZEL_PACKET_CAPTURE_H
