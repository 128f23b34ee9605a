#include "ZelPcapWriter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace zelcapture {

namespace {

void PutLe32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = (std::uint8_t)v;
    p[1] = (std::uint8_t)(v >> 8);
    p[2] = (std::uint8_t)(v >> 16);
    p[3] = (std::uint8_t)(v >> 24);
}

void PutBe16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = (std::uint8_t)(v >> 8);
    p[1] = (std::uint8_t)v;
}

// RFC 791 header checksum: one's complement of the one's-complement sum.
std::uint16_t Ipv4Checksum(const std::uint8_t *header, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += ((std::uint32_t)header[i] << 8) | header[i + 1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (std::uint16_t)~sum;
}

}  // namespace

PcapWriter::PcapWriter(const std::string &path)
{
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr)
        return;
    std::uint8_t header[24] = {};
    PutLe32(header, 0xA1B2C3D4u);  // microsecond timestamps, little-endian file
    header[4] = 2;                 // version 2.4
    header[6] = 4;
    PutLe32(header + 16, 65535);  // snap length
    PutLe32(header + 20, 1);      // LINKTYPE_ETHERNET
    failed_ = std::fwrite(header, sizeof(header), 1, file_) != 1;
}

PcapWriter::~PcapWriter()
{
    Close();
}

bool PcapWriter::AddUdp(std::uint16_t sourcePort, std::uint16_t destinationPort, const std::uint8_t *data,
                        std::size_t size)
{
    if (file_ == nullptr || size > 65507)
        return false;
    std::vector<std::uint8_t> frame(14 + 20 + 8 + size);
    std::uint8_t *eth = frame.data();
    const std::uint8_t destinationMac[6] = {0x02, 0, 0, 0, 0, 2};
    const std::uint8_t sourceMac[6] = {0x02, 0, 0, 0, 0, 1};
    std::memcpy(eth, destinationMac, 6);
    std::memcpy(eth + 6, sourceMac, 6);
    PutBe16(eth + 12, 0x0800);

    std::uint8_t *ip = eth + 14;
    ip[0] = 0x45;
    PutBe16(ip + 2, (std::uint16_t)(20 + 8 + size));
    PutBe16(ip + 4, ipId_++);
    PutBe16(ip + 6, 0x4000);  // don't fragment
    ip[8] = 64;
    ip[9] = 17;
    const std::uint8_t source[4] = {10, 0, 0, 1};
    const std::uint8_t destination[4] = {10, 0, 0, 2};
    std::memcpy(ip + 12, source, 4);
    std::memcpy(ip + 16, destination, 4);
    PutBe16(ip + 10, Ipv4Checksum(ip, 20));

    std::uint8_t *udp = ip + 20;
    PutBe16(udp, sourcePort);
    PutBe16(udp + 2, destinationPort);
    PutBe16(udp + 4, (std::uint16_t)(8 + size));
    PutBe16(udp + 6, 0);  // no checksum (allowed over IPv4)
    if (size > 0)
        std::memcpy(udp + 8, data, size);

    std::uint8_t record[16];
    std::uint32_t micros = frames_ * 1000;
    PutLe32(record, 1700000000u + micros / 1000000);
    PutLe32(record + 4, micros % 1000000);
    PutLe32(record + 8, (std::uint32_t)frame.size());
    PutLe32(record + 12, (std::uint32_t)frame.size());
    frames_++;
    if (std::fwrite(record, sizeof(record), 1, file_) != 1 || std::fwrite(frame.data(), frame.size(), 1, file_) != 1)
        failed_ = true;
    return !failed_;
}

bool PcapWriter::Close()
{
    if (file_ == nullptr)
        return !failed_;
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

std::string RunProgram(const std::vector<std::string> &argv, int *exitStatus)
{
    *exitStatus = -1;
    // Built before the fork: the child of a threaded process allocates
    // nothing until it execs (a lock held at the fork would hang it).
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2];
    if (argv.empty() || pipe(pipeFds) != 0)
        return "";
    pid_t pid = fork();
    if (pid < 0)
    {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return "";
    }
    if (pid == 0)
    {
        dup2(pipeFds[1], 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buffer, (std::size_t)n);
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::vector<std::vector<std::string>> TsharkRows(const std::string &text, size_t minFields)
{
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while (at < text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> fields;
        size_t from = at;
        for (;;)
        {
            size_t tab = text.find('\t', from);
            if (tab == std::string::npos || tab > end)
            {
                fields.push_back(text.substr(from, end - from));
                break;
            }
            fields.push_back(text.substr(from, tab - from));
            from = tab + 1;
        }
        while (fields.size() < minFields)
            fields.push_back("");
        rows.push_back(std::move(fields));
        at = end + 1;
    }
    return rows;
}

std::string Tshark(const std::string &pcapPath, const std::vector<std::string> &arguments, int *exitStatus)
{
    std::vector<std::string> argv = {"tshark", "-n", "-r", pcapPath};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, exitStatus);
}

std::string TemporaryPcapPath(const std::string &stem)
{
    const char *dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0)
        return "";
    close(fd);
    return std::string(name.data());
}

}  // namespace zelcapture
