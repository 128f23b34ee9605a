// The naive block loop the vector block primitives are measured against,
// built with -O3 -march=native so the compiler vectorises it as it can.
#include <cstdint>
#include <cstdlib>

uint32_t NaiveSad16x16(const uint8_t *a, int aPitch, const uint8_t *b, int bPitch)
{
    uint32_t sum = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            sum += (uint32_t)std::abs(a[y * aPitch + x] - b[y * bPitch + x]);
    return sum;
}
