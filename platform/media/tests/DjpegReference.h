// The reference decoder of the MJPG tests: djpeg's BMP output of a JPEG, as
// rows of B, G, R bottom-up (the order a BMP stores them in).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestFiles.h"

// False when djpeg fails or its output is not a 24-bit BMP.
inline bool DjpegBottomUpBgr(const char* djpeg, const std::vector<uint8_t>& jpeg, int* width, int* height,
                             std::vector<uint8_t>* bgr)
{
    char folder[] = "/tmp/djpeg-ref-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return false;
    std::string in = std::string(folder) + "/in.jpg", out = std::string(folder) + "/out.bmp";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    std::string command = std::string(djpeg) + " -bmp -outfile " + out + " " + in;
    int status = std::system(command.c_str());
    std::vector<uint8_t> bmp = quorveltest::ReadFileBytes(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder);
    if (status != 0 || bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M')
        return false;
    auto u32 = [&](size_t at) { return uint32_t(bmp[at]) | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24; };
    uint32_t offset = u32(10);
    *width = int(u32(18));
    *height = int(u32(22));
    if ((bmp[28] | bmp[29] << 8) != 24 || *height <= 0)
        return false;
    size_t pitch = (size_t(*width) * 3 + 3) & ~size_t(3);
    if (offset + pitch * size_t(*height) > bmp.size())
        return false;
    bgr->clear();
    for (int row = 0; row < *height; ++row)
        bgr->insert(bgr->end(), bmp.begin() + offset + row * pitch, bmp.begin() + offset + row * pitch + size_t(*width) * 3);
    return true;
}
