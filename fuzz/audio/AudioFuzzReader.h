// Reads the audio fuzz targets' parameters and samples from the input,
// big-endian, with zeros once the input runs out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct AudioFuzzReader
{
    const uint8_t *data;
    size_t size;
    size_t at;

    uint32_t Take(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++)
            v = v << 8 | (at < size ? data[at++] : 0);
        return v;
    }
    void Samples(std::vector<int16_t> &out)
    {
        for (int16_t &s : out)
            s = (int16_t)Take(2);
    }
};
