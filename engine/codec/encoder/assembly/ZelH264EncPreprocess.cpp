#include "ZelH264EncPreprocess.h"

#include <string.h>

#include <new>

#include "ZelBlockKernels.h"
#include "ZelH264EncArrays.h"
#include "ZelH264EncKernels.h"
#include "ZelH264KernelEntry.h"
#include "ZelH264RateControlModel.h"
#include "ZelLog.h"
#include "ZelScaleKernels.h"
#include "ZelVideoKernels.h"
#include "ZelTsanAnnotate.h"

namespace {

// Bits of ZelH264EncPreproc::built.
constexpr ZelUint32 kHistory0 = 1, kHistory1 = 2, kInput = 4, kScratch1 = 8, kScratch2 = 16;
// The bits of a background record the analysis record takes over; the
// analysis byte's higher bits belong to the rate control.
constexpr ZelUint8 kAnalysisBits = 0x0F;

struct MbRange
{
    ZelUint32 first;  // macroblocks of the top layer, inclusive
    ZelUint32 last;
};

// Luma rows [first, end) of layer L's band t: per band h x 2^L chroma rows,
// h being half the base layer's height over T rounded up to even; the last
// band takes the rest.
void RowBand(ZelUint32 baseHeight, ZelUint32 L, ZelUint32 t, ZelUint32 T, ZelUint32 *first, ZelUint32 *end)
{
    ZelUint32 h = (baseHeight / 2) / T;
    h += h & 1u;
    const ZelUint32 chromaRows = (baseHeight / 2) << L;
    const ZelUint32 per = h << L;
    const ZelUint32 start = t * per < chromaRows ? t * per : chromaRows;
    const ZelUint32 stop = t + 1 == T ? chromaRows : (start + per < chromaRows ? start + per : chromaRows);
    *first = 2 * start;
    *end = 2 * stop;
}

ZelUint8 *LumaBlock(const ZelH264Picture *p, ZelUint32 column, ZelUint32 row)
{
    return p->y + (ZelIntPtr)row * 16 * p->lumaPitch + column * 16;
}

ZelUint8 *ChromaBlock(ZelUint8 *plane, ZelInt32 pitch, ZelUint32 column, ZelUint32 row)
{
    return plane + (ZelIntPtr)row * 8 * pitch + column * 8;
}

bool DetectionOn(const ZelH264EncPreprocCfg &p)
{
    return p.bkgDetection != 0 || p.bkgParam != 0;
}

// Phase 1: the input into B, measured against A where detection is active.
void Analyse(ZelH264EncPreproc *s, ZelH264EncPreprocTask *task, MbRange band)
{
    const ZelH264EncPreprocFrame *f = s->frame;
    const ZelH264EncCfg *cfg = f->cfg;
    ZelH264Picture *A = &s->history[s->reference], *B = &s->history[s->destination];
    const bool active = s->detectionActive[s->reference] != 0;
    const bool measure = cfg->preproc.bkgDetection == 0 || f->measureOnly;
    const ZelTemporalNoiseFunc analyse = measure ? ZelVideoAnalyseBackgroundMb : ZelVideoAnalyseBackgroundMbDetect;
    const ZelTemporalNoisePairFunc analysePair = measure ? ZelTemporalNoiseMeasurePair : ZelTemporalNoiseBlendPair;
    const ZelH264Picture *padded = &s->input;
    for (ZelUint32 i = band.first; i <= band.last; i++)
    {
        const ZelUint32 column = i % s->widthInMbs, row = i / s->widthInMbs;
        // A macroblock reaching past the visible area reads the padded
        // copy of the edges, every other one the caller's planes.
        const auto reachesPast = [&](ZelUint32 c) {
            return s->edgesPadded && ((row + 1) * 16 > f->visibleHeight || (c + 1) * 16 > f->visibleWidth);
        };
        const bool edge = reachesPast(column);
        const ZelInt32 yPitch = edge ? padded->lumaPitch : f->pitches[0];
        const ZelInt32 cPitch = edge ? padded->chromaPitch : f->pitches[1];
        const ZelInt32 vPitch = edge ? padded->chromaPitch : f->pitches[2];
        const ZelUint8 *inY = (edge ? padded->y : f->planes[0]) + (ZelIntPtr)row * 16 * yPitch + column * 16;
        const ZelUint8 *inU = (edge ? padded->u : f->planes[1]) + (ZelIntPtr)row * 8 * cPitch + column * 8;
        const ZelUint8 *inV = (edge ? padded->v : f->planes[2]) + (ZelIntPtr)row * 8 * vPitch + column * 8;
        ZelUint8 *bY = LumaBlock(B, column, row);
        ZelUint8 *bU = ChromaBlock(B->u, B->chromaPitch, column, row);
        ZelUint8 *bV = ChromaBlock(B->v, B->chromaPitch, column, row);
        ZelH264BkgRecord &record = s->records[i];
        if (!active)
        {
            ZelVideoCopyRemapLuma16x16(inY, yPitch, bY, B->lumaPitch, cfg->lumaOffset, cfg->lumaGain, cfg->lumaMin,
                                       cfg->lumaMax);
            // The block copies are kernels the race detector does not check
            // (ZelTsanAnnotate.h): what they read and write is noted.
            ZelTsanReadRows(inU, cPitch, 8, 8);
            ZelTsanWriteRows(bU, B->chromaPitch, 8, 8);
            ZelVideoCopyBlock8x8(inU, cPitch, bU, B->chromaPitch);
            ZelTsanReadRows(inV, vPitch, 8, 8);
            ZelTsanWriteRows(bV, B->chromaPitch, 8, 8);
            ZelVideoCopyBlock8x8(inV, vPitch, bV, B->chromaPitch);
            if (f->filterLevel != 0)
            {
                ZelTsanReadRows(bY, B->lumaPitch, 16, 16);
                ZelTsanWriteRows(LumaBlock(f->source, column, row), f->source->lumaPitch, 16, 16);
                ZelVideoCopyBlock16x16(bY, B->lumaPitch, LumaBlock(f->source, column, row), f->source->lumaPitch);
            }
            // Nothing was measured: the macroblock counts as changed.
            record.flags = 0;
            record.difference = ZEL_H264_BKG_NOT_MEASURED;
            continue;
        }
        // The next macroblock of the row with it, when that one reads the
        // same planes.
        const bool pair = i < band.last && column + 1 < s->widthInMbs && reachesPast(column + 1) == edge;
        ZelUint32 difference[2] = {0, 0};
        const ZelUint8 *aY = LumaBlock(A, column, row), *aU = ChromaBlock(A->u, A->chromaPitch, column, row),
                       *aV = ChromaBlock(A->v, A->chromaPitch, column, row);
        const ZelUint32 bits =
            pair ? analysePair(&s->noise, inY, inU, inV, yPitch, cPitch, aY, aU, aV, A->lumaPitch, A->chromaPitch, bY,
                               bU, bV, B->lumaPitch, B->chromaPitch, difference, cfg->lumaMin, cfg->lumaMax,
                               cfg->lumaOffset, cfg->lumaGain, task->scratch)
                 : analyse(&s->noise, inY, inU, inV, yPitch, cPitch, aY, aU, aV, A->lumaPitch, A->chromaPitch, bY, bU,
                           bV, B->lumaPitch, B->chromaPitch, difference, cfg->lumaMin, cfg->lumaMax, cfg->lumaOffset,
                           cfg->lumaGain, task->scratch);
        for (ZelUint32 m = 0; m <= (pair ? 1u : 0u); m++)
        {
            s->records[i + m].flags = (ZelUint8)(bits >> (8 * m));
            s->records[i + m].difference = difference[m];
            f->analysis[i + m].zeroCost = 0;
        }
        i += pair ? 1 : 0;
    }
}

// The per-macroblock rules of the phases, inline in them; the exported
// names below forward to them.
inline ZelUint32 BorderScore(ZelUint32 column, ZelUint32 row, ZelUint32 widthInMbs, ZelUint32 heightInMbs)
{
    return (row == 0 || row + 1 >= heightInMbs ? 2u : 0u) + (column == 0 || column + 1 >= widthInMbs ? 2u : 0u);
}

inline void BkgRecordUpdate(ZelH264BkgRecord *r, ZelUint32 position, ZelUint32 still, ZelUint32 t, ZelUint32 limit)
{
    const bool background = (r->flags & ZEL_H264_BKG_BACKGROUND) != 0;
    const ZelUint64 d = r->difference, twice = 2 * (ZelUint64)t;
    if (position == 0)
    {
        r->flags |= ZEL_H264_BKG_SEEN_AT_ZERO;
        if (d < t || background || (d < twice && still > 6))
            r->stillCount = (ZelUint16)(r->stillCount < 0xFFFF ? r->stillCount + 1 : r->stillCount);
        else
            r->stillCount = 0;
        if (r->stillCount > limit && still > 3)
        {
            r->confirmed = 1;
            r->flags |= ZEL_H264_BKG_CONFIRMED_BITS;
            r->sinceBackground = 0;
        }
        else
        {
            r->confirmed = 0;
            r->flags &= (ZelUint8)~ZEL_H264_BKG_BACKGROUND;
            r->sinceBackground++;
        }
    }
    else if (position <= 3)
    {
        if ((d < twice || background) && r->confirmed)
        {
            r->flags |= ZEL_H264_BKG_CONFIRMED_BITS;
            r->sinceBackground = 0;
        }
        else
        {
            r->flags &= (ZelUint8)~ZEL_H264_BKG_BACKGROUND;
            r->sinceBackground++;
        }
    }
}

inline ZelInt16 RefreshCountdown(ZelInt16 countdown, ZelUint32 sinceBackground)
{
    if (sinceBackground != 0)
        return 600;
    return countdown > -240 ? (ZelInt16)(countdown - 1) : (ZelInt16)-240;
}

// ZelH264EncStillNeighbours, inline in the phases that ask it for every
// macroblock.
inline ZelUint32 StillNeighbours(const ZelH264EncPreproc *s, ZelUint32 column, ZelUint32 row, ZelUint32 threshold,
                                 bool background)
{
    const auto still = [&](const ZelH264BkgRecord &n) -> ZelUint32 {
        return background ? (n.flags & ZEL_H264_BKG_BACKGROUND) != 0 : n.difference < threshold;
    };
    const ZelUint32 width = s->widthInMbs;
    if (column >= 1 && row >= 1 && column + 1 < width && row + 1 < s->heightInMbs)
    {
        // Inside the picture every neighbour is there: the rows above and
        // below three each, this row's two.
        const ZelH264BkgRecord *above = &s->records[(row - 1) * width + column - 1];
        const ZelH264BkgRecord *here = above + width, *below = here + width;
        return still(above[0]) + still(above[1]) + still(above[2]) + still(here[0]) + still(here[2]) +
               still(below[0]) + still(below[1]) + still(below[2]);
    }
    ZelUint32 count = 0;
    for (ZelInt32 dy = -1; dy <= 1; dy++)
        for (ZelInt32 dx = -1; dx <= 1; dx++)
        {
            const ZelInt64 c = (ZelInt64)column + dx, r = (ZelInt64)row + dy;
            if ((dx == 0 && dy == 0) || c < 0 || r < 0 || c >= width || r >= s->heightInMbs)
                continue;
            count += still(s->records[(ZelUint32)r * width + (ZelUint32)c]);
        }
    return count;
}

// Phase 2: the background records and the analysis flags. Phase 2 of a
// band writes only its own records; it reads the neighbours' measures.
void Classify(ZelH264EncPreproc *s, MbRange band)
{
    const ZelH264EncPreprocFrame *f = s->frame;
    const ZelUint32 t = s->threshold, limit = f->profileFlag != 0 ? 6u : 0u;
    for (ZelUint32 i = band.first; i <= band.last; i++)
    {
        const ZelUint32 column = i % s->widthInMbs, row = i / s->widthInMbs;
        const ZelUint32 still = BorderScore(column, row, s->widthInMbs, s->heightInMbs) +
                                StillNeighbours(s, column, row, t, false);
        ZelH264BkgRecord record = s->records[i];
        BkgRecordUpdate(&record, f->position, still, t, limit);
        s->refreshCountdown[i] = RefreshCountdown(s->refreshCountdown[i], record.sinceBackground);
        ZelH264EncMbInfo &info = f->analysis[i];
        const ZelUint8 old = info.background;
        const ZelUint8 taken =
            f->pictureCount >= 24
                ? (ZelUint8)(record.flags & kAnalysisBits)
                : (ZelUint8)((old & kAnalysisBits) | (f->position == 0 ? ZEL_H264_BKG_SEEN_AT_ZERO : 0));
        info.background = (ZelUint8)((old & ~kAnalysisBits) | taken);
        // Neighbours read only the measure in this phase; it stays as it is.
        s->records[i].flags = record.flags;
        s->records[i].confirmed = record.confirmed;
        s->records[i].stillCount = record.stillCount;
        s->records[i].sinceBackground = record.sinceBackground;
    }
}

// Phase 3 (first half): background samples keep the reference's values.
void Freeze(ZelH264EncPreproc *s, MbRange band)
{
    const ZelH264EncPreprocFrame *f = s->frame;
    const ZelH264EncCfg *cfg = f->cfg;
    ZelH264Picture *A = &s->history[s->reference], *B = &s->history[s->destination];
    const bool active = s->detectionActive[s->reference] != 0;
    for (ZelUint32 i = band.first; i <= band.last; i++)
    {
        const ZelUint32 column = i % s->widthInMbs, row = i / s->widthInMbs;
        ZelH264EncMbInfo &info = f->analysis[i];
        if (f->filterLevel != 0 && !active)
        {
            // An unchecked kernel's copy (ZelTsanAnnotate.h).
            ZelTsanReadRows(LumaBlock(f->source, column, row), f->source->lumaPitch, 16, 16);
            ZelTsanWriteRows(LumaBlock(B, column, row), B->lumaPitch, 16, 16);
            ZelVideoCopyBlock16x16(LumaBlock(f->source, column, row), f->source->lumaPitch, LumaBlock(B, column, row),
                                   B->lumaPitch);
            continue;
        }
        if (!active || (f->filterLevel == 0 && cfg->preproc.bkgDetection == 0))
            continue;
        const ZelUint32 n = BorderScore(column, row, s->widthInMbs, s->heightInMbs) +
                            StillNeighbours(s, column, row, 0, true);
        // Without a filter level only from the 24th picture on.
        if (n < 6 && (f->filterLevel != 0 || f->pictureCount >= 24))
            info.background &= (ZelUint8)~ZEL_H264_BKG_BACKGROUND;
        if (cfg->preproc.bkgDetection != 0 && (info.background & ZEL_H264_BKG_BACKGROUND) != 0 && cfg->lumaGain == 0)
        {
            ZelUint8 *bY = LumaBlock(B, column, row);
            ZelUint8 *bU = ChromaBlock(B->u, B->chromaPitch, column, row);
            ZelUint8 *bV = ChromaBlock(B->v, B->chromaPitch, column, row);
            const ZelUint8 *aU = ChromaBlock(A->u, A->chromaPitch, column, row);
            const ZelUint8 *aV = ChromaBlock(A->v, A->chromaPitch, column, row);
            ZelVideoFreezeBackground((ZelInt32)cfg->preproc.filterStrength, bY, bU, bV, B->lumaPitch, B->chromaPitch,
                                     LumaBlock(A, column, row), aU, aV, A->lumaPitch, A->chromaPitch, bY, bU, bV,
                                     B->lumaPitch, B->chromaPitch, ZEL_TEMPORAL_NOISE_LUMA_STILL);
        }
    }
}

// Phase 3 (second half, at a filter level): B's luma smoothed into the top
// layer's source picture.
void Smooth(ZelH264EncPreproc *s, MbRange band)
{
    const ZelH264EncPreprocFrame *f = s->frame;
    ZelH264Picture *B = &s->history[s->destination];
    if (s->detectionActive[s->reference] == 0)
        return;
    for (ZelUint32 i = band.first; i <= band.last; i++)
    {
        const ZelUint32 column = i % s->widthInMbs, row = i / s->widthInMbs;
        const ZelUint32 n = BorderScore(column, row, s->widthInMbs, s->heightInMbs) +
                            StillNeighbours(s, column, row, 0, true);
        const ZelUint32 strength = ZelH264EncSmoothingStrength(f->filterLevel, s->refreshCountdown[i], n);
        ZelVideoSmoothBlock16x16(LumaBlock(B, column, row), B->lumaPitch, LumaBlock(f->source, column, row),
                                 f->source->lumaPitch, (ZelInt32)strength, column > 0, column + 1 < s->widthInMbs,
                                 row > 0, row + 1 < s->heightInMbs);
    }
}

// Output rows a run of ZelH264EncFilterAndHalve halves at a time.
constexpr ZelUint32 kHalveRun = 8;

// The band pre-filter: the video kernels' AVX2 plane smoothing where the
// dispatch installed it, else the encoder's own column-sum smoothing
// (faster than the SSE2 plane form); both give the plain smoothing's values.
void PreFilterRows(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 rows, ZelUint8 *dst,
                   ZelInt32 dstPitch, ZelInt32 hasRowAbove, ZelInt32 hasRowBelow)
{
    if (ZEL_VIDEO_KERNEL_GET(ZelSmoothPlaneFunc, ZEL_VIDEO_KERNEL_SMOOTH_PLANE) == ZelSmoothPlane_avx2)
        ZelSmoothPlane_avx2(src, srcPitch, width, rows, dst, dstPitch, hasRowAbove, hasRowBelow);
    else
        ZelH264EncSmoothRows(src, srcPitch, width, rows, dst, dstPitch, hasRowAbove, hasRowBelow);
}

}  // namespace

void ZelH264EncFilterAndHalve(const ZelUint8 *src, ZelInt32 srcPitch, ZelUint32 width, ZelUint32 rows,
                              ZelUint8 *scratch, ZelInt32 scratchPitch, ZelUint8 *dst, ZelInt32 dstPitch,
                              ZelInt32 above, ZelInt32 below)
{
    const ZelUint32 outRows = rows / 2;
    if (outRows == 0)
        return;
    if (rows < 2 * kHalveRun + 2)
    {
        PreFilterRows(src, srcPitch, width, rows, scratch, scratchPitch, above, below);
        ZelVideoDecimate2to1(scratch, scratchPitch, dst, dstPitch, width / 2, outRows, 1, 1);
        return;
    }
    // Filtered rows below `made` exist, row r in scratch row r - base.
    ZelUint32 made = 0, base = 0;
    for (ZelUint32 y0 = 0; y0 < outRows; y0 += kHalveRun)
    {
        const ZelUint32 n = outRows - y0 < kHalveRun ? outRows - y0 : kHalveRun;
        const bool last = y0 + n == outRows;
        // The run's taps reach from 2 y0 - 1 to 2 (y0 + n), the band's edge
        // rows standing in past its ends.
        const ZelUint32 lo = y0 == 0 ? 0 : 2 * y0 - 1, hi = last ? 2 * outRows - 1 : 2 * (y0 + n);
        for (ZelUint32 r = lo; r < made; r++)
            memcpy(scratch + (ZelIntPtr)(r - lo) * scratchPitch, scratch + (ZelIntPtr)(r - base) * scratchPitch,
                   width);
        base = lo;
        // The filter copies a lone row unfiltered, so a run never makes
        // fewer than two: the last row made is made again.
        const ZelUint32 from = hi == made ? made - 1 : made;
        if (hi >= from)
            PreFilterRows(src + (ZelIntPtr)from * srcPitch, srcPitch, width, hi + 1 - from,
                          scratch + (ZelIntPtr)(from - base) * scratchPitch, scratchPitch, from > 0 || above != 0,
                          hi + 1 < rows || below != 0);
        made = hi + 1 > made ? hi + 1 : made;
        ZelVideoDecimate2to1(scratch + (ZelIntPtr)(2 * y0 - base) * scratchPitch, scratchPitch,
                             dst + (ZelIntPtr)y0 * dstPitch, dstPitch, width / 2, n, y0 == 0, last);
    }
}

namespace {

// Phase 4: each layer's band pre-filtered and halved into the layer below.
// The top layer's band reads its neighbours' rows (complete since phase
// 3); a lower layer's band is filtered on its own, its rows being written
// by this band alone, so the layers need no wait between them.
void Downscale(ZelH264EncPreproc *s, ZelUint32 t)
{
    const ZelH264EncPreprocFrame *f = s->frame;
    const ZelUint32 T = f->threads, top = f->numLayers - 1;
    for (ZelUint32 L = top; L >= 1; L--)
    {
        const ZelH264Picture *src = L == top ? &s->working : f->layerSources[L];
        ZelH264Picture *scratch = &s->scratch[L - 1], *dst = f->layerSources[L - 1];
        ZelUint32 first, end;
        RowBand(f->baseHeight, L, t, T, &first, &end);
        if (end <= first)
            continue;
        const ZelInt32 above = L == top && t > 0, below = L == top && t + 1 < T;
        struct Plane
        {
            const ZelUint8 *src;
            ZelInt32 srcPitch;
            ZelUint8 *scratch;
            ZelInt32 scratchPitch;
            ZelUint8 *dst;
            ZelInt32 dstPitch;
            ZelUint32 width, first, rows;
        } planes[3] = {
            {src->y, src->lumaPitch, scratch->y, scratch->lumaPitch, dst->y, dst->lumaPitch, src->width, first,
             end - first},
            {src->u, src->chromaPitch, scratch->u, scratch->chromaPitch, dst->u, dst->chromaPitch, src->width / 2,
             first / 2, (end - first) / 2},
            {src->v, src->chromaPitch, scratch->v, scratch->chromaPitch, dst->v, dst->chromaPitch, src->width / 2,
             first / 2, (end - first) / 2},
        };
        for (const Plane &p : planes)
            ZelH264EncFilterAndHalve(p.src + (ZelIntPtr)p.first * p.srcPitch, p.srcPitch, p.width, p.rows,
                                     p.scratch + (ZelIntPtr)p.first * p.scratchPitch, p.scratchPitch,
                                     p.dst + (ZelIntPtr)(p.first / 2) * p.dstPitch, p.dstPitch, above, below);
    }
}

// The stage's phases, each with its chunks (ZelH264EncPreproc::chunks).
enum Phase : ZelUint32
{
    kAnalysePhase,
    kClassifyPhase,
    kFreezePhase,
    kSmoothPhase,
    kScalePhase,  // the downscale's bands
    kZeroCostPhase,
    kHalfPlanePhase,  // the half-sample planes' rows, in any phase's waits
};
static_assert(kHalfPlanePhase + 1 == ZEL_H264_PREPROC_PHASES, "one count a phase");

// Runs chunks of the phase, claimed one at a time, until none is left:
// the runner's own band first, so that a thread keeps to the same rows
// from phase to phase. What a chunk writes no other chunk of its phase
// reads, so the chunks' results do not depend on which thread ran them or
// in what order.
template <typename Run>
void ShareChunks(ZelH264EncPreproc *s, Phase phase, ZelUint32 count, ZelUint32 runner, Run run)
{
    ZelH264EncChunks *p = &s->chunks[phase];
    for (ZelUint32 chunk; ZelH264EncChunksClaimNear(p, count, runner, s->runners, &chunk);)
    {
        run(chunk);
        ZelH264EncChunksDone(p, count);
    }
}

// The half-sample rows' chunks: every listed picture in turn, one
// macroblock row (its border rows with the first and the last) a chunk.
ZelUint32 HalfPlaneChunks(const ZelH264EncPreprocFrame *f)
{
    ZelUint32 chunks = 0;
    for (ZelUint32 k = 0; k < f->numHalfPlanes; k++)
        chunks += f->halfPlanes[k]->height / 16;
    return chunks;
}

void HalfPlaneChunk(const ZelH264EncPreprocFrame *f, ZelUint32 chunk, ZelInt16 *scratch)
{
    for (ZelUint32 k = 0; k < f->numHalfPlanes; k++)
    {
        ZelH264Picture *picture = f->halfPlanes[k];
        const ZelUint32 rows = picture->height / 16;
        if (chunk < rows)
        {
            ZelUint32 first, end;
            ZelH264EncHalfPlaneBand(picture->height, chunk, rows, &first, &end);
            ZelH264EncHalfPlaneRows(picture, first, end, scratch);
            return;
        }
        chunk -= rows;
    }
}

// Before a phase that reads what other rows of the one before wrote. The
// wait is spent on the half-sample rows of the runner's own band, which read
// nothing the stage writes; whatever is left of them is shared out once the
// stage's phases are done.
void AwaitChunks(ZelH264EncPreproc *s, Phase phase, ZelUint32 count, ZelUint32 runner, ZelUint32 halfChunks,
                 ZelInt16 *halfScratch)
{
    if (s->frame->threads < 2)
        return;
    ZelH264EncChunks *p = &s->chunks[phase], *half = &s->chunks[kHalfPlanePhase];
    for (ZelUint32 chunk; p->done.load(std::memory_order_acquire) != count;)
    {
        if (!ZelH264EncChunksClaimOwn(half, halfChunks, runner, s->runners, &chunk))
        {
            ZelH264EncChunksAwait(p, count);
            return;
        }
        HalfPlaneChunk(s->frame, chunk, halfScratch);
        ZelH264EncChunksDone(half, halfChunks);
    }
}

MbRange MbRow(const ZelH264EncPreproc *s, ZelUint32 row)
{
    return {row * s->widthInMbs, (row + 1) * s->widthInMbs - 1};
}

// A thread's preprocessing work: runs the phases in turn, sharing each
// one's chunks with the other threads, on the scratch of task `runner` (the
// crew's runner; the caller is the last). A thread that starts late finds
// the phases done before it and joins the first one with chunks left.
void ZelH264EncPreprocessBand(ZelH264EncPreproc *s, ZelUint32 runner)
{
    const ZelH264EncPreprocFrame *f = s->frame;
    const ZelUint32 rows = s->heightInMbs;
    ZelH264EncPreprocTask *task = &s->tasks[runner];
    const ZelUint32 halfChunks = HalfPlaneChunks(f);
    ZelInt16 *halfScratch = s->halfScratch + (size_t)runner * s->halfScratchSize;
    ShareChunks(s, kAnalysePhase, rows, runner, [&](ZelUint32 row) { Analyse(s, task, MbRow(s, row)); });
    AwaitChunks(s, kAnalysePhase, rows, runner, halfChunks, halfScratch);
    ShareChunks(s, kClassifyPhase, rows, runner, [&](ZelUint32 row) { Classify(s, MbRow(s, row)); });
    AwaitChunks(s, kClassifyPhase, rows, runner, halfChunks, halfScratch);
    ShareChunks(s, kFreezePhase, rows, runner, [&](ZelUint32 row) { Freeze(s, MbRow(s, row)); });
    AwaitChunks(s, kFreezePhase, rows, runner, halfChunks, halfScratch);
    if (f->filterLevel != 0)
    {
        ShareChunks(s, kSmoothPhase, rows, runner, [&](ZelUint32 row) { Smooth(s, MbRow(s, row)); });
        AwaitChunks(s, kSmoothPhase, rows, runner, halfChunks, halfScratch);
    }
    // The downscale's bands stay those of the frame's threads (a lower
    // layer's band is filtered on its own).
    const ZelUint32 bands = f->numLayers > 1 ? f->threads : 0;
    ShareChunks(s, kScalePhase, bands, runner, [&](ZelUint32 chunk) { Downscale(s, chunk); });
    if (f->zeroCostLayer != nullptr)
    {
        // The layer's source rows come from the phases before.
        AwaitChunks(s, kScalePhase, bands, runner, halfChunks, halfScratch);
        ZelH264EncLayer *layer = f->zeroCostLayer;
        ShareChunks(s, kZeroCostPhase, layer->heightInMbs, runner, [&](ZelUint32 row) {
            ZelH264EncZeroVectorCosts(layer, row * layer->widthInMbs, (row + 1) * layer->widthInMbs - 1);
        });
    }
    ShareChunks(s, kHalfPlanePhase, halfChunks, runner,
                [&](ZelUint32 chunk) { HalfPlaneChunk(f, chunk, halfScratch); });
}

void BandWork(void *argument, ZelUint32 runner, ZelUint32)
{
    ZelH264EncPreprocessBand(static_cast<ZelH264EncPreproc *>(argument), runner);
}

}  // namespace

void ZelH264EncCopyPlaneExtended(ZelUint8 *dst, ZelInt32 dstPitch, ZelUint32 cw, ZelUint32 ch, const ZelUint8 *src,
                                 ZelInt32 srcPitch, ZelUint32 w, ZelUint32 h, bool replicateColumns, bool replicateRows)
{
    for (ZelUint32 y = 0; y < ch; y++)
    {
        ZelUint8 *d = dst + (ZelIntPtr)y * dstPitch;
        if (y >= h && !replicateRows)
        {
            memset(d, 128, cw);
            continue;
        }
        const ZelUint8 *s = src + (ZelIntPtr)(y < h ? y : h - 1) * srcPitch;
        memcpy(d, s, w);
        if (cw > w)
            memset(d + w, replicateColumns ? s[w - 1] : 128, cw - w);
    }
}

void ZelH264EncHalfPlaneBand(ZelUint32 height, ZelUint32 t, ZelUint32 T, ZelUint32 *first, ZelUint32 *end)
{
    const ZelUint32 rows = height / 16, border = ZEL_H264_HALF_PLANE_BORDER;
    *first = t == 0 ? 0 : border + 16 * (t * rows / T);
    *end = t + 1 >= T ? height + 2 * border : border + 16 * ((t + 1) * rows / T);
}

namespace {

// n (16 to 32) bytes of value from p, as four 8-byte stores, the last two
// overlapping the first two.
inline void FillSpan(ZelUint8 *p, ZelUint8 value, size_t n)
{
    const ZelUint64 bytes = 0x0101010101010101ull * value;
    memcpy(p, &bytes, 8);
    memcpy(p + 8, &bytes, 8);
    memcpy(p + n - 16, &bytes, 8);
    memcpy(p + n - 8, &bytes, 8);
}
static_assert(ZEL_H264_HALF_PLANE_BORDER - 3 >= 16 && ZEL_H264_HALF_PLANE_BORDER - 2 <= 32,
              "the filled columns of a side are one span");

}  // namespace

void ZelH264EncHalfPlaneRows(ZelH264Picture *picture, ZelUint32 first, ZelUint32 end, ZelInt16 *scratch)
{
    if (picture->half[0] == nullptr || end <= first)
        return;
    const ZelInt32 pitch = picture->lumaPitch, border = ZEL_H264_HALF_PLANE_BORDER;
    const ZelIntPtr at = ((ZelIntPtr)first - border) * pitch - border;
    // The race detector does not check the kernel (ZelTsanAnnotate.h): it
    // reads the six-tap reach around the rows, 2 before and 3 after in both
    // directions, and writes the rows of the three planes.
    const ZelIntPtr width = (ZelIntPtr)picture->width + 2 * border, rows = (ZelIntPtr)(end - first);
    ZelTsanReadRows(picture->y + at - 2 * pitch - 2, pitch, width + 5, rows + 5);
    for (int k = 0; k < 3; k++)
        ZelTsanWriteRows(picture->half[k] + at, pitch, width, rows);
    // Rows 3 or more above the picture read only copies of its first row
    // through the six taps, and rows 2 or more below it only copies of its
    // last, so each of those runs is one computed row copied: the row next
    // to the picture, when this band holds it. The same goes for the
    // columns 3 or more left of the picture and 2 or more right of it (the
    // padding copies the edge columns out to every row's ends): columns
    // -3 to width + 1 are computed, the rest of each row takes its value
    // at the nearer of those two.
    const ZelUint32 topRow = border - 3, bottomRow = border + picture->height + 2;
    ZelUint32 from = first, to = end;
    if (topRow >= first && topRow < end)
        from = topRow;
    if (bottomRow >= first && bottomRow < end)
        to = bottomRow + 1;
    const ZelIntPtr leftColumn = border - 3, rightColumn = border + (ZelIntPtr)picture->width + 1;
    const ZelIntPtr computed = ((ZelIntPtr)from - border) * pitch - border + leftColumn;
    ZelH264KernelEntry::halfSamplePlanes(picture->y + computed, picture->half[0] + computed,
                                         picture->half[1] + computed, picture->half[2] + computed, pitch,
                                         (ZelInt32)(rightColumn + 1 - leftColumn), (ZelInt32)(to - from), scratch);
    for (int k = 0; k < 3; k++)
    {
        ZelUint8 *plane = picture->half[k] - (ZelIntPtr)border * pitch - border;
        for (ZelUint32 r = from; r < to; r++)
        {
            ZelUint8 *line = plane + (ZelIntPtr)r * pitch;
            FillSpan(line, line[leftColumn], (size_t)leftColumn);
            FillSpan(line + rightColumn + 1, line[rightColumn], (size_t)(width - rightColumn - 1));
        }
        for (ZelUint32 r = first; r < from; r++)
            memcpy(plane + (ZelIntPtr)r * pitch, plane + (ZelIntPtr)topRow * pitch, (size_t)width);
        for (ZelUint32 r = to; r < end; r++)
            memcpy(plane + (ZelIntPtr)r * pitch, plane + (ZelIntPtr)bottomRow * pitch, (size_t)width);
    }
}

void ZelH264EncPreprocHistories(ZelUint32 position, ZelUint32 *reference, ZelUint32 *destination)
{
    *reference = position == 3 ? 1u : 0u;
    *destination = position >= 1 && position <= 3 ? 1u : 0u;
}

ZelUint32 ZelH264EncBorderScore(ZelUint32 column, ZelUint32 row, ZelUint32 widthInMbs, ZelUint32 heightInMbs)
{
    return BorderScore(column, row, widthInMbs, heightInMbs);
}

ZelUint32 ZelH264EncStillNeighbours(const ZelH264EncPreproc *s, ZelUint32 column, ZelUint32 row, ZelUint32 threshold,
                                    ZelBool background)
{
    return StillNeighbours(s, column, row, threshold, background != ZEL_FALSE);
}

void ZelH264EncBkgRecordUpdate(ZelH264BkgRecord *r, ZelUint32 position, ZelUint32 still, ZelUint32 t, ZelUint32 limit)
{
    BkgRecordUpdate(r, position, still, t, limit);
}

ZelInt16 ZelH264EncRefreshCountdown(ZelInt16 countdown, ZelUint32 sinceBackground)
{
    return RefreshCountdown(countdown, sinceBackground);
}

ZelUint32 ZelH264EncSmoothingStrength(ZelUint32 filterLevel, ZelInt32 countdown, ZelUint32 n)
{
    ZelUint32 s = 0;
    if (countdown > 0)
        s = filterLevel == 2 ? (ZelUint32)(countdown + 60) / 120 + 2 : (ZelUint32)(countdown + 150) / 300 + 2;
    if (n < 7 && s < 3)
        s = 2;
    const ZelUint32 least = filterLevel == 2 ? 4u : 2u;
    return s < least ? least : s;
}

ZelH264EncPreproc *ZelH264EncPreprocCreate(ZelAllocator *allocator, ZelUint32 width, ZelUint32 height,
                                           ZelUint32 numLayers)
{
    ZelH264EncPreproc *s = AllocateArray<ZelH264EncPreproc>(allocator, 1);
    if (s == nullptr)
        return nullptr;
    s->allocator = allocator;
    s->width = width;
    s->height = height;
    s->widthInMbs = width / 16;
    s->heightInMbs = height / 16;
    s->mbCount = s->widthInMbs * s->heightInMbs;
    bool ok = true;
    for (ZelUint32 k = 0; k < 2 && ok; k++)
        if ((ok = ZelH264PictureConstruct(&s->history[k], width, height, ZEL_FALSE, ZEL_FALSE, allocator) != nullptr))
            s->built |= k == 0 ? kHistory0 : kHistory1;
    if (ok && (ok = ZelH264PictureConstruct(&s->input, width, height, ZEL_FALSE, ZEL_FALSE, allocator) != nullptr))
        s->built |= kInput;
    for (ZelUint32 L = 1; L < numLayers && ok; L++)
        if ((ok = ZelH264PictureConstruct(&s->scratch[L - 1], width >> (numLayers - 1 - L),
                                          height >> (numLayers - 1 - L), ZEL_FALSE, ZEL_FALSE, allocator) != nullptr))
            s->built |= L == 1 ? kScratch1 : kScratch2;
    if (ok)
    {
        s->records = AllocateArray<ZelH264BkgRecord>(allocator, s->mbCount);
        s->refreshCountdown = AllocateArray<ZelInt16>(allocator, s->mbCount);
        s->differences = AllocateArray<ZelUint32>(allocator, s->mbCount);
        ok = s->records != nullptr && s->refreshCountdown != nullptr && s->differences != nullptr;
    }
    if (!ok)
    {
        ZelH264EncPreprocDestroy(s);
        return nullptr;
    }
    return s;
}

void ZelH264EncPreprocDestroy(ZelH264EncPreproc *s)
{
    if (s == nullptr)
        return;
    ZelAllocator *allocator = s->allocator;
    if (s->built & kHistory0)
        ZelH264PictureDestruct(&s->history[0]);
    if (s->built & kHistory1)
        ZelH264PictureDestruct(&s->history[1]);
    if (s->built & kInput)
        ZelH264PictureDestruct(&s->input);
    if (s->built & kScratch1)
        ZelH264PictureDestruct(&s->scratch[0]);
    if (s->built & kScratch2)
        ZelH264PictureDestruct(&s->scratch[1]);
    FreeArray(allocator, s->records, s->mbCount);
    FreeArray(allocator, s->refreshCountdown, s->mbCount);
    FreeArray(allocator, s->differences, s->mbCount);
    FreeArray(allocator, s->halfScratch, (size_t)s->halfScratchSize * ZEL_H264_PREPROC_MAX_THREADS);
    FreeArray(allocator, s, 1);
}

ZelUint32 ZelImagePreprocess_(ZelH264EncPreproc *s, const ZelH264EncPreprocFrame *frame)
{
    ZelH264EncPreprocFrame f = *frame;
    // Padding: a configured size short of whole macroblocks is extended in
    // the stage's own copy of the input, only the last macroblock row and
    // column (the macroblocks inside read the caller's planes).
    // A V plane of another pitch than U's (the analysis kernels take one
    // chroma pitch) is read whole from the copy.
    s->edgesPadded = ZEL_FALSE;
    if ((f.visibleWidth < s->width || f.visibleHeight < s->height) && f.pitches[1] == f.pitches[2])
    {
        const bool columns = s->width - f.visibleWidth < 8, rows = s->height - f.visibleHeight < 8;
        ZelH264Picture *in = &s->input;
        // Whole macroblocks inside the visible area: x0 columns, y0 rows.
        const ZelUint32 x0 = f.visibleWidth / 16 * 16, y0 = f.visibleHeight / 16 * 16;
        for (ZelUint32 p = 0; p < 3; p++)
        {
            const ZelUint32 k = p == 0 ? 1 : 2;  // subsampling
            ZelUint8 *dst = p == 0 ? in->y : p == 1 ? in->u : in->v;
            const ZelInt32 dstPitch = p == 0 ? in->lumaPitch : in->chromaPitch;
            const ZelUint32 cw = s->width / k, ch = s->height / k, vw = (f.visibleWidth + k - 1) / k,
                            vh = (f.visibleHeight + k - 1) / k, cx = x0 / k, cy = y0 / k;
            if (cy < ch)
                ZelH264EncCopyPlaneExtended(dst + (ZelIntPtr)cy * dstPitch, dstPitch, cw, ch - cy,
                                            f.planes[p] + (ZelIntPtr)cy * f.pitches[p], f.pitches[p], vw, vh - cy,
                                            columns, rows);
            if (cx < cw && cy > 0)
                ZelH264EncCopyPlaneExtended(dst + cx, dstPitch, cw - cx, cy, f.planes[p] + cx, f.pitches[p], vw - cx,
                                            cy, columns, rows);
        }
        s->edgesPadded = ZEL_TRUE;
    }
    else if (f.visibleWidth < s->width || f.visibleHeight < s->height || f.pitches[1] != f.pitches[2])
    {
        const bool columns = s->width - f.visibleWidth < 8, rows = s->height - f.visibleHeight < 8;
        ZelH264Picture *in = &s->input;
        ZelH264EncCopyPlaneExtended(in->y, in->lumaPitch, s->width, s->height, f.planes[0], f.pitches[0],
                                    f.visibleWidth, f.visibleHeight, columns, rows);
        for (ZelUint32 p = 1; p < 3; p++)
            ZelH264EncCopyPlaneExtended(p == 1 ? in->u : in->v, in->chromaPitch, s->width / 2, s->height / 2,
                                        f.planes[p], f.pitches[p], (f.visibleWidth + 1) / 2, (f.visibleHeight + 1) / 2,
                                        columns, rows);
        f.planes[0] = in->y;
        f.planes[1] = in->u;
        f.planes[2] = in->v;
        f.pitches[0] = in->lumaPitch;
        f.pitches[1] = f.pitches[2] = in->chromaPitch;
    }
    if (f.threads < 1)
        f.threads = 1;
    if (f.threads > ZEL_H264_PREPROC_MAX_THREADS)
        f.threads = ZEL_H264_PREPROC_MAX_THREADS;
    if (f.threads > s->mbCount)
        f.threads = s->mbCount;
    // The half-sample kernel's scratch, grown to the widest listed picture.
    ZelUint32 scratchSize = 0;
    for (ZelUint32 k = 0; k < f.numHalfPlanes; k++)
    {
        const ZelUint32 need = 4 * (ZelUint32)f.halfPlanes[k]->lumaPitch + 256;
        scratchSize = need > scratchSize ? need : scratchSize;
    }
    if (scratchSize > s->halfScratchSize)
    {
        FreeArray(s->allocator, s->halfScratch, (size_t)s->halfScratchSize * ZEL_H264_PREPROC_MAX_THREADS);
        s->halfScratchSize = 0;
        s->halfScratch = AllocateArray<ZelInt16>(s->allocator, (size_t)scratchSize * ZEL_H264_PREPROC_MAX_THREADS);
        if (s->halfScratch == nullptr)
            return ZEL_H264_ERR_MEMORY;
        s->halfScratchSize = scratchSize;
    }
    s->frame = &f;
    ZelH264EncPreprocHistories(f.position, &s->reference, &s->destination);
    ZelH264EncPreprocCfgGetNoiseParameters(&f.cfg->preproc, &s->noise);
    s->threshold = f.cfg->preproc.bkgDetectionLumaBlkThresh;
    // W: B, whose luma is replaced by the smoothed source at a filter level.
    s->working = s->history[s->destination];
    if (f.filterLevel != 0)
        s->working.y = f.source->y;

    ZelUint32 result = ZEL_H264_OK;
    const ZelUint32 T = f.threads;
    for (ZelH264EncChunks &p : s->chunks)
        ZelH264EncChunksReset(&p);
    if (T < 2 || f.crew == nullptr)
    {
        f.threads = 1;
        s->runners = 1;
        ZelH264EncPreprocessBand(s, 0);
    }
    else
    {
        s->runners = ZelH264EncCrewRunners(f.crew);
        ZelH264EncCrewRun(f.crew, BandWork, s);
    }

    // The threshold follows the measured changes every fourth picture.
    const ZelUint32 count = f.pictureCount;
    if (count != 0 && count % 4 == 0)
    {
        for (ZelUint32 i = 0; i < s->mbCount; i++)
            s->differences[i] = s->records[i].difference;
        f.cfg->preproc.bkgDetectionLumaBlkThresh =
            (ZelUint16)ZelH264EncBkgThreshold(&s->histogram, s->differences, s->mbCount, 20);
    }
    if (count % 512 == 0)
    {
        const ZelInt32 category = ZelH264EncoderStsLogCategory();
        if (category >= 0 && ZelLogIsEnabled(ZEL_LOG_LEVEL_INFO, category))
            ZelLogPrintf(ZEL_LOG_LEVEL_INFO, category, __FILE__, __LINE__, __func__, "bkgDetectionLumaBlkThresh = %d",
                         (int)f.cfg->preproc.bkgDetectionLumaBlkThresh);
    }
    if (!DetectionOn(f.cfg->preproc))
        s->detectionActive[0] = s->detectionActive[1] = 0;
    else if (f.position % 2 == 0)
        s->detectionActive[s->reference] = s->detectionActive[s->destination] = 1;
    s->frame = nullptr;
    return result;
}
