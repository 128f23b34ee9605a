#include "ZelH264DeblockFilters.h"

#include <stdlib.h>

namespace {

inline ZelInt32 Clip3(ZelInt32 lo, ZelInt32 hi, ZelInt32 v)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

inline ZelUint8 Clip1(ZelInt32 v)
{
    return (ZelUint8)Clip3(0, 255, v);
}

// Filters the edges of one block in one direction. `along` steps from one
// line to the next along the edge, `across` from one sample to the next
// across it. Luma has four edges 4 samples apart with 4 lines per segment;
// chroma two edges with 2 lines per segment, reading luma edges 0 and 2.
void FilterEdges(ZelUint8 *samples, ZelInt32 along, ZelInt32 across, bool chroma, const ZelUint8 alpha[2],
                 const ZelUint8 beta[2], const ZelUint8 *tc0, const ZelUint8 strengths[16])
{
    const int edges = chroma ? 2 : 4;
    const int linesPerSegment = chroma ? 2 : 4;
    for (int e = 0; e < edges; e++)
    {
        const int strengthEdge = chroma ? 2 * e : e;
        const int inner = e > 0 ? 1 : 0;
        for (int s = 0; s < 4; s++)
        {
            ZelUint32 bS = strengths[4 * strengthEdge + s];
            if (bS == 0)
                continue;
            ZelUint8 *line = samples + 4 * e * across + s * linesPerSegment * along;
            for (int k = 0; k < linesPerSegment; k++, line += along)
                ZelH264DeblockFilterLine(line, across, chroma ? ZEL_TRUE : ZEL_FALSE, bS, alpha[inner], beta[inner],
                                         tc0[4 * e + s]);
        }
    }
}

}  // namespace

void ZelH264DeblockFilterLine(ZelUint8 *line, ZelInt32 step, ZelBool chroma, ZelUint32 bS, ZelInt32 alpha,
                              ZelInt32 beta, ZelInt32 tc0)
{
    ZelInt32 p0 = line[-step], p1 = line[-2 * step];
    ZelInt32 q0 = line[0], q1 = line[step];
    if (abs(p0 - q0) >= alpha || abs(p1 - p0) >= beta || abs(q1 - q0) >= beta)
        return;
    // Chroma reads only two samples on each side (clause 8.7.2.3 and 8.7.2.4
    // use p2, q2 only when chromaStyleFilteringFlag is 0).
    ZelInt32 p2 = chroma ? p0 : line[-3 * step], q2 = chroma ? q0 : line[2 * step];
    bool smallP = !chroma && abs(p2 - p0) < beta;
    bool smallQ = !chroma && abs(q2 - q0) < beta;
    if (bS < 4)
    {
        ZelInt32 tc = chroma ? tc0 + 1 : tc0 + (smallP ? 1 : 0) + (smallQ ? 1 : 0);
        ZelInt32 delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        line[-step] = Clip1(p0 + delta);
        line[0] = Clip1(q0 - delta);
        if (smallP)
            line[-2 * step] = (ZelUint8)(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
        if (smallQ)
            line[step] = (ZelUint8)(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
        return;
    }
    bool strong = abs(p0 - q0) < ((alpha >> 2) + 2);
    if (smallP && strong)
    {
        ZelInt32 p3 = line[-4 * step];
        line[-step] = (ZelUint8)((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        line[-2 * step] = (ZelUint8)((p2 + p1 + p0 + q0 + 2) >> 2);
        line[-3 * step] = (ZelUint8)((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    }
    else
        line[-step] = (ZelUint8)((2 * p1 + p0 + q1 + 2) >> 2);
    if (smallQ && strong)
    {
        ZelInt32 q3 = line[3 * step];
        line[0] = (ZelUint8)((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        line[step] = (ZelUint8)((p0 + q0 + q1 + q2 + 2) >> 2);
        line[2 * step] = (ZelUint8)((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    }
    else
        line[0] = (ZelUint8)((2 * q1 + q0 + p1 + 2) >> 2);
}

void ZelH264DeblockLumaVerticalPlain(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                     const ZelUint8 beta[2], const ZelUint8 tc0[16], const ZelUint8 strengths[16])
{
    FilterEdges(samples, pitch, 1, false, alpha, beta, tc0, strengths);
}

void ZelH264DeblockLumaHorizontalPlain(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                       const ZelUint8 beta[2], const ZelUint8 tc0[16], const ZelUint8 strengths[16])
{
    FilterEdges(samples, 1, pitch, false, alpha, beta, tc0, strengths);
}

void ZelH264DeblockChromaVerticalPlain(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                       const ZelUint8 beta[2], const ZelUint8 tc0[8], const ZelUint8 strengths[16])
{
    FilterEdges(samples, pitch, 1, true, alpha, beta, tc0, strengths);
}

void ZelH264DeblockChromaHorizontalPlain(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 alpha[2],
                                         const ZelUint8 beta[2], const ZelUint8 tc0[8], const ZelUint8 strengths[16])
{
    FilterEdges(samples, 1, pitch, true, alpha, beta, tc0, strengths);
}
