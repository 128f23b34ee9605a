// Outside peers for the media payload tests: a GStreamer pipeline run by
// gst-launch-1.0 as a separate process, and UDP sockets on loopback that feed
// it and read what it sends. Nothing here sleeps: every wait is a poll on the
// process's output or a socket, bounded by a timeout.
#ifndef ZEL_GST_LAUNCH_H
#define ZEL_GST_LAUNCH_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zelmediatest {

class UdpSocket
{
public:
    // Bound to 127.0.0.1 on a port the system picks; ok() tells.
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    bool SendTo(std::uint16_t port, const std::vector<std::uint8_t> &datagram);
    // The next datagram, or false when none came within timeoutMs.
    bool Receive(std::vector<std::uint8_t> *datagram, int timeoutMs);

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback port that was free a moment ago, for a pipeline's udpsrc.
std::uint16_t FreeUdpPort();

class GstLaunch
{
public:
    // Starts gst-launch-1.0 with the pipeline's words as its arguments.
    explicit GstLaunch(const std::vector<std::string> &pipeline);
    // Kills the process and reaps it.
    ~GstLaunch();
    GstLaunch(const GstLaunch &) = delete;
    GstLaunch &operator=(const GstLaunch &) = delete;

    // Reads the process's output until it reports the pipeline playing (its
    // sockets are then bound); false when it fails, exits or the timeout
    // passes first.
    bool WaitUntilPlaying(int timeoutMs);
    // Everything the process printed so far, for failure messages.
    const std::string &output() const { return output_; }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string output_;
};

}  // namespace zelmediatest

#endif  // ZEL_GST_LAUNCH_H
