// Plain prediction kernels: residual upsampling between dyadic layers.
#include "ZelH264CodecKernelsInternal.h"

// Dyadic residual upsampling of one n x n transform block. Along each
// dimension the ends copy the first and last input and the inner outputs
// weigh their two nearest inputs 12:4 by distance; the inner samples use the
// product of the two one-dimensional weights in a single rounding.
static void UpsampleResidual(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch, int n)
{
    // For output index o: the nearer input, the farther one, and whether o
    // is an end (which takes the nearer input alone).
    auto taps = [n](int o, int *near, int *far) {
        if (o == 0 || o == 2 * n - 1)
        {
            *near = *far = o == 0 ? 0 : n - 1;
            return true;
        }
        int k = (o - 1) / 2;
        *near = (o % 2) ? k : k + 1;
        *far = (o % 2) ? k + 1 : k;
        return false;
    };
    for (int oy = 0; oy < 2 * n; oy++)
    {
        int ny, fy;
        bool yEnd = taps(oy, &ny, &fy);
        for (int ox = 0; ox < 2 * n; ox++)
        {
            int nx, fx;
            bool xEnd = taps(ox, &nx, &fx);
            ZelInt32 v;
            if (yEnd && xEnd)
                v = in[ny * inPitch + nx];
            else if (yEnd)
                v = (12 * in[ny * inPitch + nx] + 4 * in[ny * inPitch + fx] + 8) >> 4;
            else if (xEnd)
                v = (12 * in[ny * inPitch + nx] + 4 * in[fy * inPitch + nx] + 8) >> 4;
            else
                v = (144 * in[ny * inPitch + nx] + 48 * in[ny * inPitch + fx] + 48 * in[fy * inPitch + nx] +
                     16 * in[fy * inPitch + fx] + 128) >> 8;
            out[oy * outPitch + ox] = (ZelInt16)v;
        }
    }
}

void ZelH264UpsampleResidual8_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    UpsampleResidual(in, inPitch, out, outPitch, 4);
}

void ZelH264UpsampleResidual16_c(const ZelInt16 *in, ZelInt32 inPitch, ZelInt16 *out, ZelInt32 outPitch)
{
    UpsampleResidual(in, inPitch, out, outPitch, 8);
}
