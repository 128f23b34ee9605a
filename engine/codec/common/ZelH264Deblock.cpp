#include "ZelH264Deblock.h"

#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZelH264CodecKernels.h"
#include "ZelH264Tables.h"
#include "ZelTsanAnnotate.h"

// z-scan index of the 4x4 block at column x, row y.
#define Z(x, y) (ZelUint8)(((y) >> 1) * 8 + ((x) >> 1) * 4 + ((y)&1) * 2 + ((x)&1))

// [0] vertical edges at x = 1, 2, 3 (segment = row); [1] horizontal edges
// at y = 1, 2, 3 (segment = column).
const ZelUint8 g_ZelH264InnerBlocksP[2][12] = {
    {Z(0, 0), Z(0, 1), Z(0, 2), Z(0, 3), Z(1, 0), Z(1, 1), Z(1, 2), Z(1, 3), Z(2, 0), Z(2, 1), Z(2, 2), Z(2, 3)},
    {Z(0, 0), Z(1, 0), Z(2, 0), Z(3, 0), Z(0, 1), Z(1, 1), Z(2, 1), Z(3, 1), Z(0, 2), Z(1, 2), Z(2, 2), Z(3, 2)}};
const ZelUint8 g_ZelH264InnerBlocksQ[2][12] = {
    {Z(1, 0), Z(1, 1), Z(1, 2), Z(1, 3), Z(2, 0), Z(2, 1), Z(2, 2), Z(2, 3), Z(3, 0), Z(3, 1), Z(3, 2), Z(3, 3)},
    {Z(0, 1), Z(1, 1), Z(2, 1), Z(3, 1), Z(0, 2), Z(1, 2), Z(2, 2), Z(3, 2), Z(0, 3), Z(1, 3), Z(2, 3), Z(3, 3)}};
const ZelUint8 g_ZelH264InnerVectors[2][24] = {
    {Z(0, 0), Z(1, 0), Z(0, 1), Z(1, 1), Z(0, 2), Z(1, 2), Z(0, 3), Z(1, 3), Z(1, 0), Z(2, 0), Z(1, 1), Z(2, 1),
     Z(1, 2), Z(2, 2), Z(1, 3), Z(2, 3), Z(2, 0), Z(3, 0), Z(2, 1), Z(3, 1), Z(2, 2), Z(3, 2), Z(2, 3), Z(3, 3)},
    {Z(0, 0), Z(0, 1), Z(1, 0), Z(1, 1), Z(2, 0), Z(2, 1), Z(3, 0), Z(3, 1), Z(0, 1), Z(0, 2), Z(1, 1), Z(1, 2),
     Z(2, 1), Z(2, 2), Z(3, 1), Z(3, 2), Z(0, 2), Z(0, 3), Z(1, 2), Z(1, 3), Z(2, 2), Z(2, 3), Z(3, 2), Z(3, 3)}};

namespace {

inline bool Intra(const ZelH264MbRecord *r)
{
    return r->type < ZEL_H264_MB_INTER;
}

// Coded coefficients of a block, or with the macroblock's residual
// prediction on, a predicted residual.
inline bool Coded(const ZelH264MbRecord *r, int block)
{
    return r->nonZero[block] != 0 || (r->residualPrediction && r->predictedResidual[block] != 0);
}

// Different reference pictures, or vectors 4 quarter samples apart.
inline bool MotionDiffers(const ZelH264MbRecord *p, int pBlock, const ZelH264MbRecord *q, int qBlock)
{
    return ZelH264MotionDiffers(p, pBlock, q, qBlock);
}

inline bool SinglePartition(const ZelH264MbRecord *r)
{
    return r->partitionMode == 0 || r->partitionMode == 9;
}

// The blocks on either side of segment s of the outer edge: the current
// macroblock's first column or row, the neighbour's last.
inline int OuterCurrentBlock(bool vertical, int s)
{
    return vertical ? Z(0, s) : Z(s, 0);
}

inline int OuterNeighbourBlock(bool vertical, int s)
{
    return vertical ? Z(3, s) : Z(s, 3);
}

const ZelUint8 kNoFlags[16] = {};

// The flags of both sides of the outer edge's four segments ORed, segment s
// in byte s (little-endian, as the strengths are stored).
inline ZelUint32 OuterFlags(const ZelUint8 current[16], const ZelUint8 neighbour[16], bool vertical)
{
    ZelUint32 word = 0;
    for (int s = 0; s < 4; s++)
        word |= (ZelUint32)(current[OuterCurrentBlock(vertical, s)] | neighbour[OuterNeighbourBlock(vertical, s)])
                << (8 * s);
    return word;
}

// Strengths of the outer edge of an intra macroblock for inter-layer intra
// deblocking.
void InterLayerOuterStrengths(ZelUint8 strengths[4], const ZelH264MbRecord *current,
                              const ZelH264MbRecord *neighbour, bool vertical, bool residualRule)
{
    for (int s = 0; s < 4; s++)
    {
        if (!Intra(neighbour))
            strengths[s] = 0;
        else if (residualRule && current->type == ZEL_H264_MB_INTRA_BASE && neighbour->type == ZEL_H264_MB_INTRA_BASE)
            strengths[s] = (current->nonZero[OuterCurrentBlock(vertical, s)] ||
                            neighbour->nonZero[OuterNeighbourBlock(vertical, s)])
                               ? 1
                               : 0;
        else
            strengths[s] = 4;
    }
}

struct EdgeParameters
{
    ZelUint8 alpha[2];
    ZelUint8 beta[2];
};

// The QP of chroma component c (0 Cb, 1 Cr) of a macroblock.
inline ZelInt32 ChromaQp(const ZelH264MbRecord *r, int c)
{
    return c == 1 && r->qpCrDiffers ? r->qpCr : r->qpC;
}

ZelInt32 Index(ZelInt32 qp, ZelInt32 offset)
{
    ZelInt32 i = qp + offset;
    return i < 0 ? 0 : (i > 51 ? 51 : i);
}

// How one macroblock is filtered.
struct Pass
{
    bool outerOnly;     // the slice-boundary pass: outer edges across slices only
    bool interLayer;    // inter-layer intra deblocking
    ZelUint32 mode;     // the filter mode in force
    ZelInt32 offsetA;
    ZelInt32 offsetB;
    bool residualRule;
};

// The samples across an edge that a line of the filter reads, or may change:
// luma reads p2..q2 and changes p1..q1, one sample more on each side at
// strength 4; chroma reads p1..q1 and changes p0 and q0.
struct LineReach
{
    int first, last;  // from the edge's q0
};

inline LineReach ReachOf(int bS, bool chroma, bool changed)
{
    if (chroma)
        return changed ? LineReach{-1, 0} : LineReach{-2, 1};
    const int strong = bS >= 4 ? 1 : 0;
    return changed ? LineReach{-2 - strong, 1 + strong} : LineReach{-3 - strong, 2 + strong};
}

// The strength of a line (luma: 4 lines a segment, edges at 4 steps of four
// strengths; chroma: 2 lines a segment, the block edge's strengths 0..3 and
// the inner edge's 8..11).
inline int LineStrength(const ZelUint8 strengths[16], bool chroma, int edge, int line)
{
    return chroma ? strengths[8 * edge + line / 2] : strengths[4 * edge + line / 4];
}

inline void NoteSpan(ZelUint8 *at, int count, bool changed)
{
    if (changed)
        ZelTsanWrite(at, count);
    else
        ZelTsanRead(at, count);
}

// For the race detector (ZelTsanAnnotate.h), which does not check the edge
// filter kernels: what one call with these strengths reads and may change,
// line by line of every edge with a strength above 0. A vertical edge's
// lines are rows: the spans of an edge and the next one make one where they
// meet. A horizontal edge's are columns: the rows of its reach over each run
// of segments alike.
void NoteEdgeFilter(ZelUint8 *samples, ZelInt32 pitch, const ZelUint8 strengths[16], bool vertical, bool chroma)
{
#if defined(ZEL_TSAN_ANNOTATIONS)
    const int edges = chroma ? 2 : 4, lines = chroma ? 8 : 16, perSegment = chroma ? 2 : 4;
    for (int pass = 0; pass < 2; pass++)
    {
        const bool changed = pass == 1;
        if (vertical)
        {
            for (int line = 0; line < lines; line++)
            {
                ZelUint8 *row = samples + (ZelIntPtr)line * pitch;
                int first = 0, last = -1;
                for (int edge = 0; edge < edges; edge++)
                {
                    const int bS = LineStrength(strengths, chroma, edge, line);
                    if (bS == 0)
                        continue;
                    const LineReach r = ReachOf(bS, chroma, changed);
                    if (last >= first && 4 * edge + r.first <= last + 1)
                    {
                        last = 4 * edge + r.last;
                        continue;
                    }
                    if (last >= first)
                        NoteSpan(row + first, last - first + 1, changed);
                    first = 4 * edge + r.first;
                    last = 4 * edge + r.last;
                }
                if (last >= first)
                    NoteSpan(row + first, last - first + 1, changed);
            }
            continue;
        }
        for (int edge = 0; edge < edges; edge++)
            for (int line = 0; line < lines;)
            {
                const int bS = LineStrength(strengths, chroma, edge, line);
                if (bS == 0)
                {
                    line += perSegment;
                    continue;
                }
                const LineReach r = ReachOf(bS, chroma, changed);
                int end = line + perSegment;
                while (end < lines && LineStrength(strengths, chroma, edge, end) != 0 &&
                       ReachOf(LineStrength(strengths, chroma, edge, end), chroma, changed).first == r.first)
                    end += perSegment;
                for (int k = r.first; k <= r.last; k++)
                    NoteSpan(samples + (ZelIntPtr)(4 * edge + k) * pitch + line, end - line, changed);
                line = end;
            }
    }
#else
    (void)samples;
    (void)pitch;
    (void)strengths;
    (void)vertical;
    (void)chroma;
#endif
}

// The sixteen strengths as four words, one an edge. They are read back
// word by word as they were written (outer edge, inner edges): a wider load
// over several fresh stores would wait for all of them.
struct StrengthWords
{
    ZelUint32 edge[4];
};

inline StrengthWords WordsOf(const ZelUint8 strengths[16])
{
    StrengthWords w;
    for (int e = 0; e < 4; e++)
        memcpy(&w.edge[e], strengths + 4 * e, 4);
    return w;
}

// tc0 by strength 0..4 at one indexA: the table's for 1..3, none where the
// filter takes no tc0 (0 is not filtered, 4 is the strong filter).
struct Tc0ByStrength
{
    ZelUint8 tc0[5];
};

// alpha, beta and tc0 of the edges at one QP.
struct EdgeTables
{
    ZelUint8 alpha, beta;
    Tc0ByStrength tc0;
};

inline EdgeTables TablesAt(ZelInt32 qp, const Pass &pass)
{
    const ZelInt32 indexA = Index(qp, pass.offsetA);
    const ZelUint8 *t = g_ZelH264DeblockTc0[indexA];
    return EdgeTables{g_ZelH264DeblockAlphaBeta[indexA][1], g_ZelH264DeblockAlphaBeta[Index(qp, pass.offsetB)][2],
                      Tc0ByStrength{{0, t[1], t[2], t[3], 0}}};
}

// tc0 of `count` (8 or 16) strengths: the first four take the outer edge's,
// the others the inner edges'.
inline void Tc0OfStrengths(const StrengthWords &strengths, int count, const Tc0ByStrength &outer,
                           const Tc0ByStrength &inner, ZelUint8 *tc0)
{
#if defined(__SSE2__)
    // Per lane the strength picks one of three table values, all at once.
    const __m128i bS = _mm_setr_epi32((int)strengths.edge[0], (int)strengths.edge[1], (int)strengths.edge[2],
                                      (int)strengths.edge[3]);
    __m128i result = _mm_setzero_si128();
    for (int k = 1; k <= 3; k++)
    {
        const int o = outer.tc0[k] * 0x01010101, i = inner.tc0[k] * 0x01010101;
        const __m128i values = _mm_setr_epi32(o, i, i, i);
        result = _mm_or_si128(result, _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8((char)k)), values));
    }
    if (count == 16)
        _mm_storeu_si128((__m128i *)tc0, result);
    else
        _mm_storel_epi64((__m128i *)tc0, result);
#else
    ZelUint8 bytes[16];
    memcpy(bytes, strengths.edge, sizeof bytes);
    for (int i = 0; i < count; i++)
        tc0[i] = (i < 4 ? outer : inner).tc0[bytes[i]];
#endif
}

// The filter's parameters of the edges of one plane in one direction.
struct PlaneEdges
{
    EdgeParameters edges;
    alignas(16) ZelUint8 tc0[16];
};

// The outer edge takes `outer`'s tables, the inner edges `inner`'s; count
// strengths (16 luma, 8 chroma) get a tc0.
void PlaneEdgesOf(PlaneEdges *p, const EdgeTables &outer, const EdgeTables &inner, const StrengthWords &strengths,
                  int count)
{
    p->edges.alpha[0] = outer.alpha;
    p->edges.beta[0] = outer.beta;
    p->edges.alpha[1] = inner.alpha;
    p->edges.beta[1] = inner.beta;
    Tc0OfStrengths(strengths, count, outer.tc0, inner.tc0, p->tc0);
}

// The tables of a macroblock's inner edges, the same in both directions:
// looked up when a direction first needs them.
struct InnerTables
{
    EdgeTables luma, cb, cr;
    bool haveLuma, haveChroma;
};

// True when no inner edge of r can have a strength above 0: an inter
// macroblock of one partition (no motion edges inside) with no block coded.
inline bool InnerEdgesQuiet(const ZelH264MbRecord *r)
{
    if (r->type <= ZEL_H264_MB_INTRA_BASE || !SinglePartition(r))
        return false;
    ZelUint64 w[2];
    memcpy(w, r->nonZero, sizeof w);
    ZelUint64 any = w[0] | w[1];
    if (r->residualPrediction)
    {
        memcpy(w, r->predictedResidual, sizeof w);
        any |= w[0] | w[1];
    }
    return any == 0;
}

void FilterMacroblock(ZelH264Picture *picture, const ZelH264MbRecord *records, const ZelUint8 *availability,
                      ZelUint32 widthInMbs, ZelUint32 mb, const Pass &pass)
{
    const ZelH264MbRecord *r = &records[mb];
    const ZelUint32 x = mb % widthInMbs, y = mb / widthInMbs;
    const bool crossSlices = pass.mode == 0 || pass.mode == 1 || pass.mode == 4;
    const bool inner = !pass.outerOnly && !InnerEdgesQuiet(r);
    InnerTables innerTables;
    innerTables.haveLuma = innerTables.haveChroma = false;
    for (int direction = 0; direction < 2; direction++)
    {
        const bool vertical = direction == 0;
        const bool exists = vertical ? x > 0 : y > 0;
        const ZelUint8 bit = vertical ? ZEL_H264_NEIGHBOUR_A : ZEL_H264_NEIGHBOUR_B;
        const bool sameSlice = (availability[mb] & bit) != 0;
        const ZelH264MbRecord *n = exists ? (vertical ? r - 1 : r - widthInMbs) : nullptr;
        alignas(16) ZelUint8 strengths[16] = {};
        bool outer;
        if (pass.outerOnly)
            outer = exists && !sameSlice;
        else
            outer = exists && (crossSlices || sameSlice);
        if (outer)
        {
            if (pass.interLayer)
                InterLayerOuterStrengths(strengths, r, n, vertical, pass.residualRule);
            else
                ZelH264OuterEdgeStrengths(strengths, r, n, vertical ? ZEL_TRUE : ZEL_FALSE,
                                          pass.residualRule ? ZEL_TRUE : ZEL_FALSE);
        }
        if (inner)
        {
            g_ZelH264CodecKernels.innerEdgeStrengths(r, g_ZelH264InnerBlocksP[direction],
                                                     g_ZelH264InnerBlocksQ[direction],
                                                     g_ZelH264InnerVectors[direction], vertical ? 1 : 0,
                                                     pass.residualRule ? 1 : 0, strengths + 4);
            if (r->transform8x8)
            {
                memset(strengths + 4, 0, 4);
                memset(strengths + 12, 0, 4);
            }
        }
        const StrengthWords words = WordsOf(strengths);
        if ((words.edge[0] | words.edge[1] | words.edge[2] | words.edge[3]) == 0)
            continue;

        // qPav of the outer edge is the average of both macroblocks; the
        // current macroblock's offsets serve every edge.
        if (!innerTables.haveLuma)
        {
            innerTables.luma = TablesAt(r->qpY, pass);
            innerTables.haveLuma = true;
        }
        PlaneEdges luma;
        PlaneEdgesOf(&luma, outer ? TablesAt((r->qpY + n->qpY + 1) >> 1, pass) : innerTables.luma, innerTables.luma,
                     words, 16);
        ZelUint8 *luminance = picture->y + r->lumaOffset;
        NoteEdgeFilter(luminance, picture->lumaPitch, strengths, vertical, false);
        if (vertical)
            g_ZelH264CodecKernels.deblockLumaVertical(luminance, picture->lumaPitch, luma.edges.alpha,
                                                      luma.edges.beta, luma.tc0, strengths);
        else
            g_ZelH264CodecKernels.deblockLumaHorizontal(luminance, picture->lumaPitch, luma.edges.alpha,
                                                        luma.edges.beta, luma.tc0, strengths);
        // Chroma's edges are the luma block edge and the middle one.
        if (pass.mode >= 4 || (words.edge[0] | words.edge[2]) == 0)
            continue;
        // Each chroma component with its own QP (Cr's differs with
        // second_chroma_qp_index_offset); mostly both have the same.
        const StrengthWords chromaStrengths = {{words.edge[0], words.edge[2], 0, 0}};
        const ZelInt32 ownCb = ChromaQp(r, 0), ownCr = ChromaQp(r, 1);
        if (!innerTables.haveChroma)
        {
            innerTables.cb = TablesAt(ownCb, pass);
            innerTables.cr = ownCr == ownCb ? innerTables.cb : TablesAt(ownCr, pass);
            innerTables.haveChroma = true;
        }
        PlaneEdges chroma[2];
        const ZelInt32 otherCb = outer ? ChromaQp(n, 0) : ownCb, otherCr = outer ? ChromaQp(n, 1) : ownCr;
        PlaneEdgesOf(&chroma[0], outer ? TablesAt((ownCb + otherCb + 1) >> 1, pass) : innerTables.cb, innerTables.cb,
                     chromaStrengths, 8);
        if (ownCr == ownCb && otherCr == otherCb)
            chroma[1] = chroma[0];
        else
            PlaneEdgesOf(&chroma[1], outer ? TablesAt((ownCr + otherCr + 1) >> 1, pass) : innerTables.cr,
                         innerTables.cr, chromaStrengths, 8);
        ZelUint8 *planes[2] = {picture->u + r->chromaOffset, picture->v + r->chromaOffset};
        for (int c = 0; c < 2; c++)
        {
            NoteEdgeFilter(planes[c], picture->chromaPitch, strengths, vertical, true);
            if (vertical)
                g_ZelH264CodecKernels.deblockChromaVertical(planes[c], picture->chromaPitch, chroma[c].edges.alpha,
                                                            chroma[c].edges.beta, chroma[c].tc0, strengths);
            else
                g_ZelH264CodecKernels.deblockChromaHorizontal(planes[c], picture->chromaPitch, chroma[c].edges.alpha,
                                                              chroma[c].edges.beta, chroma[c].tc0, strengths);
        }
    }
}

}  // namespace

void ZelH264OuterEdgeStrengths(ZelUint8 strengths[4], const ZelH264MbRecord *current,
                               const ZelH264MbRecord *neighbour, ZelBool vertical, ZelBool residualRule)
{
    const bool v = vertical != 0;
    if (Intra(current) || Intra(neighbour))
    {
        const bool currentBase = current->type == ZEL_H264_MB_INTRA_BASE;
        const bool neighbourBase = neighbour->type == ZEL_H264_MB_INTRA_BASE;
        // Built in a word and stored once: the caller reads it back whole.
        ZelUint32 word = 0;
        for (int s = 0; s < 4; s++)
        {
            const int c = OuterCurrentBlock(v, s), nb = OuterNeighbourBlock(v, s);
            ZelUint32 bS;
            if (residualRule && currentBase && neighbourBase)
                bS = (current->nonZero[c] || neighbour->nonZero[nb]) ? 1 : 0;
            else if (residualRule && currentBase && !Intra(neighbour))
                bS = neighbour->predictedResidual[nb] ? 2 : 1;
            else if (residualRule && neighbourBase && !Intra(current))
                bS = current->predictedResidual[c] ? 2 : 1;
            else
                bS = 4;
            word |= bS << (8 * s);
        }
        memcpy(strengths, &word, 4);
        return;
    }
    const bool still = SinglePartition(current) && SinglePartition(neighbour) &&
                       current->refPicL0[0] == neighbour->refPicL0[0] &&
                       abs(current->mvL0[0].x - neighbour->mvL0[0].x) < 4 &&
                       abs(current->mvL0[0].y - neighbour->mvL0[0].y) < 4;
    // The four segments' coded flags side by side, one byte each: 2 where
    // either side has coefficients (or a predicted residual).
    ZelUint32 coded = OuterFlags(current->nonZero, neighbour->nonZero, v);
    if (current->residualPrediction)
        coded |= OuterFlags(current->predictedResidual, kNoFlags, v);
    if (neighbour->residualPrediction)
        coded |= OuterFlags(kNoFlags, neighbour->predictedResidual, v);
    coded = (((coded & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | coded) & 0x80808080u;
    coded >>= 6;
    if (!still && coded != 0x02020202u)
        for (int s = 0; s < 4; s++)
            if ((coded >> (8 * s) & 0xFF) == 0 &&
                MotionDiffers(current, OuterCurrentBlock(v, s), neighbour, OuterNeighbourBlock(v, s)))
                coded |= 1u << (8 * s);
    memcpy(strengths, &coded, 4);
}

void ZelH264InnerEdgeStrengths_c(const ZelH264MbRecord *macroblock, const ZelUint8 *blockTableP,
                                 const ZelUint8 *blockTableQ, const ZelUint8 *vectorTable, ZelInt32 vertical,
                                 ZelInt32 residualRule, ZelUint8 strengths[12])
{
    (void)vertical;
    const ZelH264MbRecord *r = macroblock;
    for (int i = 0; i < 12; i++)
    {
        const int p = blockTableP[i], q = blockTableQ[i];
        if (r->type < ZEL_H264_MB_INTRA_BASE)
            strengths[i] = 3;
        else if (r->type == ZEL_H264_MB_INTRA_BASE)
            strengths[i] = !residualRule ? 3 : ((r->nonZero[p] || r->nonZero[q]) ? 1 : 0);
        else if (Coded(r, p) || Coded(r, q))
            strengths[i] = 2;
        else if (!SinglePartition(r))
            strengths[i] = MotionDiffers(r, vectorTable[2 * i], r, vectorTable[2 * i + 1]) ? 1 : 0;
        else
            strengths[i] = 0;
    }
}

ZelH264Result ZelH264DeblockMbs(ZelH264Picture *picture, ZelH264MbRecord *records, const ZelUint8 *availability,
                                ZelUint32 widthInMbs, ZelUint32 firstMb, ZelUint32 lastMb, ZelBool residualRule)
{
    for (ZelUint32 mb = firstMb; mb <= lastMb; mb++)
    {
        ZelH264MbRecord *r = &records[mb];
        if (r->deblocked || r->disableDeblockingFilterIdc == 1)
            continue;
        Pass pass = {false, false, r->disableDeblockingFilterIdc, r->filterOffsetA, r->filterOffsetB,
                     residualRule != 0};
        FilterMacroblock(picture, records, availability, widthInMbs, mb, pass);
        r->deblocked = r->decoded;
    }
    return ZEL_H264_OK;
}

void ZelH264DeblockSliceBoundaries(ZelH264Picture *picture, const ZelH264MbRecord *records,
                                   const ZelUint8 *availability, ZelUint32 widthInMbs, ZelUint32 mbCount,
                                   ZelBool residualRule)
{
    for (ZelUint32 mb = 0; mb < mbCount; mb++)
    {
        const ZelH264MbRecord *r = &records[mb];
        // Only the two-stage modes leave their slice boundaries to this pass.
        if (r->disableDeblockingFilterIdc != 3 && r->disableDeblockingFilterIdc != 6)
            continue;
        Pass pass = {true, false, r->disableDeblockingFilterIdc, r->filterOffsetA, r->filterOffsetB,
                     residualRule != 0};
        FilterMacroblock(picture, records, availability, widthInMbs, mb, pass);
    }
}

void ZelH264DeblockIntraForInterLayer(ZelH264Picture *picture, const ZelH264MbRecord *records, ZelUint32 widthInMbs,
                                      const ZelUint8 *availability, ZelUint32 firstMb, ZelUint32 lastMb,
                                      ZelUint32 filterMode, ZelInt32 offsetA, ZelInt32 offsetB, ZelBool residualRule)
{
    if (filterMode == 1)
        return;
    for (ZelUint32 mb = firstMb; mb <= lastMb; mb++)
    {
        if (!Intra(&records[mb]))
            continue;
        Pass pass = {false, true, filterMode, offsetA, offsetB, residualRule != 0};
        FilterMacroblock(picture, records, availability, widthInMbs, mb, pass);
    }
}

void ZelH264DeblockIntraBoundariesForInterLayer(ZelH264Picture *picture, const ZelH264MbRecord *records,
                                                ZelUint32 widthInMbs, const ZelUint8 *availability,
                                                ZelUint32 mbCount, ZelUint32 filterMode, ZelInt32 offsetA,
                                                ZelInt32 offsetB, ZelBool residualRule)
{
    if (filterMode != 3 && filterMode != 6)
        return;
    for (ZelUint32 mb = 0; mb < mbCount; mb++)
    {
        if (!Intra(&records[mb]))
            continue;
        Pass pass = {true, true, filterMode, offsetA, offsetB, residualRule != 0};
        FilterMacroblock(picture, records, availability, widthInMbs, mb, pass);
    }
}
