// Plain prediction kernels: fractional-sample interpolation, half-sample
// planes, dyadic inter-layer upsampling, and the deblocking edge filters.
#include "ZelH264CodecCommon.h"
#include "ZelH264CodecKernelsInternal.h"

static inline ZelInt32 Clip1(ZelInt32 v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

static inline ZelInt32 Clip3(ZelInt32 low, ZelInt32 high, ZelInt32 v)
{
    return v < low ? low : (v > high ? high : v);
}

static inline ZelInt32 Abs(ZelInt32 v)
{
    return v < 0 ? -v : v;
}

// ---------------------------------------------------------------------------
// Luma interpolation: the 6-tap filter (1, -5, 20, 20, -5, 1) over samples a
// step apart.

static inline ZelInt32 Tap6(const ZelUint8 *p, ZelInt32 step)
{
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// The unrounded centre sum at p: the 6-tap filter across the unrounded
// vertical sums of the six columns around it.
static inline ZelInt32 CentreSum(const ZelUint8 *p, ZelInt32 pitch)
{
    return Tap6(p - 2, pitch) - 5 * Tap6(p - 1, pitch) + 20 * Tap6(p, pitch) + 20 * Tap6(p + 1, pitch) -
           5 * Tap6(p + 2, pitch) + Tap6(p + 3, pitch);
}

static inline ZelInt32 HalfH(const ZelUint8 *p)
{
    return Clip1((Tap6(p, 1) + 16) >> 5);
}

static inline ZelInt32 HalfV(const ZelUint8 *p, ZelInt32 pitch)
{
    return Clip1((Tap6(p, pitch) + 16) >> 5);
}

static inline ZelInt32 Centre(const ZelUint8 *p, ZelInt32 pitch)
{
    return Clip1((CentreSum(p, pitch) + 512) >> 10);
}

// One predicted luma sample at the fraction (xf, yf) right and below the
// integer sample g: the full, half and quarter positions of the standard's
// interpolation, the quarter ones averaging their two nearest neighbours.
static ZelInt32 LumaSample(const ZelUint8 *g, ZelInt32 pitch, ZelInt32 xf, ZelInt32 yf)
{
    // Only the half samples a position needs are computed.
    const ZelUint8 *d = g + pitch;
    switch (yf * 4 + xf)
    {
    case 0: return g[0];
    case 1: return (g[0] + HalfH(g) + 1) >> 1;                      // a
    case 2: return HalfH(g);                                        // b
    case 3: return (g[1] + HalfH(g) + 1) >> 1;                      // c
    case 4: return (g[0] + HalfV(g, pitch) + 1) >> 1;               // d
    case 5: return (HalfH(g) + HalfV(g, pitch) + 1) >> 1;           // e
    case 6: return (HalfH(g) + Centre(g, pitch) + 1) >> 1;          // f
    case 7: return (HalfH(g) + HalfV(g + 1, pitch) + 1) >> 1;       // g
    case 8: return HalfV(g, pitch);                                 // h
    case 9: return (HalfV(g, pitch) + Centre(g, pitch) + 1) >> 1;   // i
    case 10: return Centre(g, pitch);                               // j
    case 11: return (Centre(g, pitch) + HalfV(g + 1, pitch) + 1) >> 1;  // k
    case 12: return (d[0] + HalfV(g, pitch) + 1) >> 1;              // n
    case 13: return (HalfV(g, pitch) + HalfH(d) + 1) >> 1;          // p
    case 14: return (Centre(g, pitch) + HalfH(d) + 1) >> 1;         // q
    default: return (HalfV(g + 1, pitch) + HalfH(d) + 1) >> 1;      // r
    }
}

void ZelH264InterpolateLuma_c(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out, ZelInt32 outPitch,
                              ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width, ZelInt32 height)
{
    for (ZelInt32 y = 0; y < height; y++)
        for (ZelInt32 x = 0; x < width; x++)
            out[y * outPitch + x] =
                (ZelUint8)LumaSample(reference + y * referencePitch + x, referencePitch, xFraction, yFraction);
}

void ZelH264InterpolateChroma_c(const ZelUint8 *reference, ZelInt32 referencePitch, ZelUint8 *out,
                                ZelInt32 outPitch, ZelInt32 xFraction, ZelInt32 yFraction, ZelInt32 width,
                                ZelInt32 height)
{
    ZelInt32 wA = (8 - xFraction) * (8 - yFraction), wB = xFraction * (8 - yFraction);
    ZelInt32 wC = (8 - xFraction) * yFraction, wD = xFraction * yFraction;
    for (ZelInt32 y = 0; y < height; y++)
        for (ZelInt32 x = 0; x < width; x++)
        {
            const ZelUint8 *a = reference + y * referencePitch + x;
            out[y * outPitch + x] =
                (ZelUint8)((wA * a[0] + wB * a[1] + wC * a[referencePitch] + wD * a[referencePitch + 1] + 32) >> 6);
        }
}

// Every plane is computed from the picture around the area, which the
// caller's margins keep inside the borders, so the centre plane's outer
// columns need no special case and the scratch rows are not used here.
void ZelH264HalfSamplePlanes_c(const ZelUint8 *source, ZelUint8 *horizontal, ZelUint8 *vertical, ZelUint8 *centre,
                               ZelInt32 pitch, ZelInt32 width, ZelInt32 height, ZelInt16 *scratch)
{
    (void)scratch;
    for (ZelInt32 y = 0; y < height; y++)
        for (ZelInt32 x = 0; x < width; x++)
        {
            const ZelUint8 *p = source + y * pitch + x;
            horizontal[y * pitch + x] = (ZelUint8)HalfH(p);
            vertical[y * pitch + x] = (ZelUint8)HalfV(p, pitch);
            centre[y * pitch + x] = (ZelUint8)Centre(p, pitch);
        }
}

// ---------------------------------------------------------------------------
// Dyadic intra texture upsampling. Output sample o of a dimension lies at
// o / 2 - 1/4 in the base quadrant's coordinates, so even outputs take the
// four-tap phase (-1, 8, 28, -3) and odd ones (-3, 28, 8, -1) over the four
// inputs around that position; chroma is bilinear with (4, 12) and (12, 4).

static const ZelInt32 s_lumaPhase[2][4] = {{-1, 8, 28, -3}, {-3, 28, 8, -1}};

void ZelH264UpsampleIntraMb_c(ZelH264MbContext *context, const ZelUint8 *luma, const ZelUint8 *cb,
                              const ZelUint8 *cr)
{
    // Output o's first tap is input o / 2 + (o & 1): the area starts two
    // samples before the quadrant.
    ZelInt32 vertical[16][12];
    for (int oy = 0; oy < 16; oy++)
    {
        const ZelInt32 *taps = s_lumaPhase[oy & 1];
        int first = oy / 2 + (oy & 1);
        for (int x = 0; x < 12; x++)
        {
            ZelInt32 sum = 0;
            for (int t = 0; t < 4; t++)
                sum += taps[t] * luma[(first + t) * 16 + x];
            vertical[oy][x] = (ZelInt16)sum;
        }
    }
    for (int oy = 0; oy < 16; oy++)
        for (int ox = 0; ox < 16; ox++)
        {
            const ZelInt32 *taps = s_lumaPhase[ox & 1];
            int first = ox / 2 + (ox & 1);
            ZelInt32 sum = 0;
            for (int t = 0; t < 4; t++)
                sum += taps[t] * vertical[oy][first + t];
            context->predLuma[oy * 16 + ox] = (ZelUint8)Clip1((sum + 512) >> 10);
        }
    const ZelUint8 *planes[2] = {cb, cr};
    ZelUint8 *outs[2] = {context->predCb, context->predCr};
    for (int c = 0; c < 2; c++)
        for (int oy = 0; oy < 8; oy++)
            for (int ox = 0; ox < 8; ox++)
            {
                // Even outputs weigh the inputs at k and k + 1 by 4 and 12,
                // odd ones those at k + 1 and k + 2 by 12 and 4.
                int y0 = oy / 2 + (oy & 1), x0 = ox / 2 + (ox & 1);
                ZelInt32 wy0 = (oy & 1) ? 12 : 4, wx0 = (ox & 1) ? 12 : 4;
                const ZelUint8 *p = planes[c] + y0 * 8 + x0;
                ZelInt32 sum = wy0 * (wx0 * p[0] + (16 - wx0) * p[1]) + (16 - wy0) * (wx0 * p[8] + (16 - wx0) * p[9]);
                outs[c][oy * 8 + ox] = (ZelUint8)Clip1((sum + 128) >> 8);
            }
}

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

// ---------------------------------------------------------------------------
// Deblocking edge filters. A line of samples across an edge is p3..p0 | q0..q3
// with p0 and q0 next to the edge; step is the distance between neighbours
// across the edge (1 for vertical edges, the pitch for horizontal ones).

static void FilterLine(ZelUint8 *q0p, ZelInt32 step, ZelInt32 bS, ZelInt32 alpha, ZelInt32 beta, ZelInt32 tc0,
                       bool chroma)
{
    ZelUint8 *s = q0p;
    ZelInt32 p0 = s[-step], p1 = s[-2 * step], q0 = s[0], q1 = s[step];
    if (!(Abs(p0 - q0) < alpha && Abs(p1 - p0) < beta && Abs(q1 - q0) < beta))
        return;
    if (chroma)
    {
        if (bS < 4)
        {
            ZelInt32 tc = tc0 + 1;
            ZelInt32 delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
            s[-step] = (ZelUint8)Clip1(p0 + delta);
            s[0] = (ZelUint8)Clip1(q0 - delta);
        }
        else
        {
            s[-step] = (ZelUint8)((2 * p1 + p0 + q1 + 2) >> 2);
            s[0] = (ZelUint8)((2 * q1 + q0 + p1 + 2) >> 2);
        }
        return;
    }
    ZelInt32 p2 = s[-3 * step], q2 = s[2 * step];
    bool ap = Abs(p2 - p0) < beta, aq = Abs(q2 - q0) < beta;
    if (bS < 4)
    {
        ZelInt32 tc = tc0 + ap + aq;
        ZelInt32 delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        s[-step] = (ZelUint8)Clip1(p0 + delta);
        s[0] = (ZelUint8)Clip1(q0 - delta);
        if (ap)
            s[-2 * step] = (ZelUint8)(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
        if (aq)
            s[step] = (ZelUint8)(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
        return;
    }
    ZelInt32 p3 = s[-4 * step], q3 = s[3 * step];
    bool smooth = Abs(p0 - q0) < ((alpha >> 2) + 2);
    if (ap && smooth)
    {
        s[-step] = (ZelUint8)((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        s[-2 * step] = (ZelUint8)((p2 + p1 + p0 + q0 + 2) >> 2);
        s[-3 * step] = (ZelUint8)((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    }
    else
        s[-step] = (ZelUint8)((2 * p1 + p0 + q1 + 2) >> 2);
    if (aq && smooth)
    {
        s[0] = (ZelUint8)((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        s[step] = (ZelUint8)((p0 + q0 + q1 + q2 + 2) >> 2);
        s[2 * step] = (ZelUint8)((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    }
    else
        s[0] = (ZelUint8)((2 * q1 + q0 + p1 + 2) >> 2);
}

// The four luma edges 0, 4, 8, 12 in order, each of four 4-line segments.
// across is the step across an edge, along the step along it.
static void DeblockLuma(ZelUint8 *samples, ZelInt32 across, ZelInt32 along, const ZelUint8 alpha[2],
                        const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    for (int edge = 0; edge < 4; edge++)
        for (int segment = 0; segment < 4; segment++)
        {
            ZelInt32 bS = strengths[4 * edge + segment];
            if (bS == 0)
                continue;
            for (int line = 4 * segment; line < 4 * segment + 4; line++)
                FilterLine(samples + 4 * edge * across + line * along, across, bS, alpha[edge != 0],
                           beta[edge != 0], tc0[4 * edge + segment], false);
        }
}

// The two edges of an 8x8 chroma block: the block edge with the luma
// strengths and tc0 of segments 0..3, the inner edge at 4 with the luma
// strengths of the edge at 8 and tc0 4..7; a segment covers two lines.
static void DeblockChroma(ZelUint8 *samples, ZelInt32 across, ZelInt32 along, const ZelUint8 alpha[2],
                          const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    for (int edge = 0; edge < 2; edge++)
        for (int segment = 0; segment < 4; segment++)
        {
            ZelInt32 bS = strengths[8 * edge + segment];
            if (bS == 0)
                continue;
            for (int line = 2 * segment; line < 2 * segment + 2; line++)
                FilterLine(samples + 4 * edge * across + line * along, across, bS, alpha[edge], beta[edge],
                           tc0[4 * edge + segment], true);
        }
}

void ZelH264DeblockLumaVertical_c(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2], const ZelUint8 beta[2],
                                  const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    DeblockLuma(samples, 1, pitch, alpha, beta, tc0, strengths);
}

void ZelH264DeblockLumaHorizontal_c(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                    const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    DeblockLuma(samples, pitch, 1, alpha, beta, tc0, strengths);
}

void ZelH264DeblockChromaVertical_c(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                    const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    DeblockChroma(samples, 1, pitch, alpha, beta, tc0, strengths);
}

void ZelH264DeblockChromaHorizontal_c(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                      const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    DeblockChroma(samples, pitch, 1, alpha, beta, tc0, strengths);
}
