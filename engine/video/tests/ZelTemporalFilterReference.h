// The temporal filter written out plainly for the tests: pictures as tight
// planes, every complete macroblock blended with the previous filtered
// picture sample by sample.
#ifndef ZEL_TEMPORAL_FILTER_REFERENCE_H
#define ZEL_TEMPORAL_FILTER_REFERENCE_H

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace temporalref {

struct Planes
{
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v;  // w x h, then w/2 x h/2 twice
};

// One block of size x size at (x, y) of a plane of the given pitch: a block
// whose sum moved by at most levelThreshold blends samples that moved by at
// most 10, any other block those that moved by at most 2; a blended sample
// is (7 current + 9 previous + 8) / 16.
inline void BlendBlock(std::vector<uint8_t> &cur, const std::vector<uint8_t> &prev, int pitch, int x, int y, int size,
                       long levelThreshold)
{
    long sc = 0, sp = 0;
    for (int r = 0; r < size; r++)
        for (int c = 0; c < size; c++)
        {
            sc += cur[(size_t)(y + r) * pitch + x + c];
            sp += prev[(size_t)(y + r) * pitch + x + c];
        }
    const int threshold = std::labs(sc - sp) <= levelThreshold ? 10 : 2;
    for (int r = 0; r < size; r++)
        for (int c = 0; c < size; c++)
        {
            uint8_t &s = cur[(size_t)(y + r) * pitch + x + c];
            const int p = prev[(size_t)(y + r) * pitch + x + c];
            if (std::abs(s - p) <= threshold)
                s = (uint8_t)((7 * s + 9 * p + 8) >> 4);
        }
}

// cur filtered against prev (the previous output) in place.
inline void Filter(const Planes &prev, Planes &cur)
{
    for (int my = 0; my + 16 <= cur.h; my += 16)
        for (int mx = 0; mx + 16 <= cur.w; mx += 16)
        {
            BlendBlock(cur.y, prev.y, cur.w, mx, my, 16, 256);
            BlendBlock(cur.u, prev.u, cur.w / 2, mx / 2, my / 2, 8, 64);
            BlendBlock(cur.v, prev.v, cur.w / 2, mx / 2, my / 2, 8, 64);
        }
}

}  // namespace temporalref

#endif  // ZEL_TEMPORAL_FILTER_REFERENCE_H
