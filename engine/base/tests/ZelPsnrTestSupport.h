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
// The pictures are the caller's own copies: ThreadSanitizer leaves the sums
// unchecked, which otherwise checks every sample read.
__attribute__((no_sanitize("thread"))) inline double Psnr(const std::vector<ZelUint8> &a,
                                                          const std::vector<ZelUint8> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    // Exact integer sums over plain pointers: the tests are compiled
    // unoptimised, where each element through the vector is a call.
    const ZelUint8 *pa = a.data(), *pb = b.data();
    const size_t n = a.size();
    unsigned long long sum = 0;
    for (size_t i = 0; i < n; i++)
    {
        const int d = (int)pa[i] - (int)pb[i];
        sum += (unsigned long long)(d * d);
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * (double)n / (double)sum);
}
}  // namespace zeltest

#endif
