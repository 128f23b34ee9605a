// Cutting Annex B byte streams into NAL units. No test framework here, so
// that the benchmarks and tools can use it too.
#pragma once

#include <vector>

namespace zelh264test {

// The NAL units of an Annex B stream, each without its start code.
inline std::vector<std::vector<unsigned char>> SplitAnnexB(const std::vector<unsigned char> &stream)
{
    std::vector<std::vector<unsigned char>> units;
    size_t i = 0, n = stream.size();
    auto startCodeAt = [&](size_t at) {
        return at + 2 < n && stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1;
    };
    while (i < n && !startCodeAt(i))
        i++;
    while (i < n)
    {
        size_t begin = i + 3;
        size_t end = begin;
        while (end < n && !startCodeAt(end))
            end++;
        size_t stop = end;
        while (stop > begin && stream[stop - 1] == 0 && end < n)
            stop--;
        units.emplace_back(stream.begin() + (long)begin, stream.begin() + (long)stop);
        i = end;
    }
    return units;
}

}  // namespace zelh264test
