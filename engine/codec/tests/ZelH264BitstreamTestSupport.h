// Helpers of the bitstream tests: temporary folders, running the outside
// tools (ffmpeg with libx264 and trace_headers) and cutting Annex B byte
// streams into NAL units.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ZelH264AnnexB.h"

namespace zelh264test {

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/zelh264XXXXXX";
        const char *made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command; returns its exit status and what it printed on both
// streams.
inline int RunCapture(const std::string &command, std::string *output)
{
    output->clear();
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<unsigned char> ReadFile(const std::string &path)
{
    return quorveltest::ReadFileBytes(path);
}

inline void WriteFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

// A few frames of the test pattern coded by libx264 as an Annex B stream;
// ffmpegOptions go before the encoder's.
inline std::vector<unsigned char> X264Clip(const TempDir &dir, const std::string &name, const std::string &params,
                                           const std::string &pixFmt = "yuv420p", int frames = 3,
                                           const std::string &size = "176x144", const std::string &ffmpegOptions = "")
{
    std::string path = dir.File(name + ".264");
    std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                          ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt " + pixFmt + " " + ffmpegOptions +
                          " -c:v libx264" + (params.empty() ? "" : " -x264-params " + params) + " -f h264 '" +
                          path + "'";
    std::string output;
    EXPECT_EQ(RunCapture(command, &output), 0) << command << "\n" << output;
    return ReadFile(path);
}

}  // namespace zelh264test
