// Test support for judging wire formats: a pcap file of UDP datagrams
// (Ethernet, IPv4, UDP around each), and a runner that hands such a file to
// the capture tool (tshark) and returns what it printed.
#ifndef ZEL_PCAP_WRITER_H
#define ZEL_PCAP_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zelcapture {

class PcapWriter
{
public:
    // Creates (truncates) the file and writes the global header; ok() tells.
    explicit PcapWriter(const std::string &path);
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    bool ok() const { return file_ != nullptr; }
    // One frame: 10.0.0.1:sourcePort -> 10.0.0.2:destinationPort, the
    // datagram as the UDP payload, timestamps one millisecond apart.
    bool AddUdp(std::uint16_t sourcePort, std::uint16_t destinationPort, const std::uint8_t *data, std::size_t size);
    bool AddUdp(std::uint16_t sourcePort, std::uint16_t destinationPort, const std::vector<std::uint8_t> &datagram)
    {
        return AddUdp(sourcePort, destinationPort, datagram.data(), datagram.size());
    }
    // Flushes and closes; false when a write failed.
    bool Close();

private:
    std::FILE *file_ = nullptr;
    bool failed_ = false;
    std::uint32_t frames_ = 0;
    std::uint16_t ipId_ = 1;
};

// Runs a program (argument vector, no shell) and returns its standard output;
// *exitStatus gets the exit status (-1 when it could not run).
std::string RunProgram(const std::vector<std::string> &argv, int *exitStatus);

// tshark -r file with the given extra arguments (decode-as rules, -T fields,
// display filters); standard error is discarded.
std::string Tshark(const std::string &pcapPath, const std::vector<std::string> &arguments, int *exitStatus);

// The rows of tshark's `-T fields` output: one per line, its fields split at
// every tab (empty fields kept, trailing ones too), padded with empty fields
// to at least minFields.
std::vector<std::vector<std::string>> TsharkRows(const std::string &text, size_t minFields = 0);

// A fresh path in the temporary folder for one test's capture.
std::string TemporaryPcapPath(const std::string &stem);

}  // namespace zelcapture

#endif  // ZEL_PCAP_WRITER_H
