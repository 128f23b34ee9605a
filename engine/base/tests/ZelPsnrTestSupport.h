// PSNR of two pictures' packed planes, for tests and test tools that judge
// decoded pictures against the ones coded or the source.
#ifndef ZEL_PSNR_TEST_SUPPORT_H
#define ZEL_PSNR_TEST_SUPPORT_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "ZelTypes.h"

namespace zeltest
{
// PSNR in dB of a picture's packed planes against another's of the same
// size, over all their samples (99 when equal, 0 when the sizes differ).
inline double Psnr(const std::vector<ZelUint8> &a, const std::vector<ZelUint8> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += ((double)a[i] - b[i]) * ((double)a[i] - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (double)a.size() / sum);
}
}  // namespace zeltest

#endif
