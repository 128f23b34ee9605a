// Shared pieces of the reconstruction tests: the seed of the random cases
// and the golden lines of the Python transcription beside the tests.
#ifndef ZEL_H264_RECONSTRUCTION_TEST_SUPPORT_H
#define ZEL_H264_RECONSTRUCTION_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// ZEL_TEST_SEED when set (to replay a failure), else a fresh seed; printed.
inline unsigned ZelCodecTestSeed(const char *test)
{
    unsigned seed = (unsigned)std::time(nullptr);
    if (const char *fixed = std::getenv("ZEL_TEST_SEED"))
        seed = (unsigned)std::strtoul(fixed, nullptr, 10);
    std::printf("%s: seed %u (replay with ZEL_TEST_SEED=%u)\n", test, seed, seed);
    return seed;
}

// Runs the reference script with the given arguments and returns its lines
// as rows of integers; an empty result means the script failed.
inline std::vector<std::vector<int>> ZelCodecReferenceRows(const std::string &arguments)
{
    std::string command = std::string(ZEL_CODEC_PYTHON3) + " " ZEL_CODEC_TEST_DIR
                          "/h264_reconstruction_reference.py " + arguments;
    std::vector<std::vector<int>> rows;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return rows;
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
    {
        line += buffer;
        if (line.empty() || line.back() != '\n')
            continue;
        std::istringstream in(line);
        std::vector<int> row;
        int v;
        while (in >> v)
            row.push_back(v);
        rows.push_back(row);
        line.clear();
    }
    if (pclose(pipe) != 0)
        rows.clear();
    return rows;
}

// Feeds input to a reference script beside the tests (given the tables
// folder) on its standard input; its output lines, and whether it exited 0.
inline std::vector<std::string> ZelCodecReferenceLines(const char *script, const std::string &input, bool *ok)
{
    std::vector<std::string> lines;
    *ok = false;
    char path[] = "/tmp/zel_codec_reference_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return lines;
    bool written = write(fd, input.data(), input.size()) == (ssize_t)input.size();
    close(fd);
    std::string command = std::string(ZEL_CODEC_PYTHON3) + " " ZEL_CODEC_TEST_DIR "/" + script + " " +
                          ZEL_CODEC_TABLES_DIR + " < " + path;
    FILE *pipe = written ? popen(command.c_str(), "r") : nullptr;
    if (pipe)
    {
        std::string line;
        for (int ch; (ch = std::fgetc(pipe)) != EOF;)
        {
            if (ch == '\n')
            {
                lines.push_back(line);
                line.clear();
            }
            else
                line += (char)ch;
        }
        *ok = pclose(pipe) == 0;
    }
    std::remove(path);
    return lines;
}

#endif
