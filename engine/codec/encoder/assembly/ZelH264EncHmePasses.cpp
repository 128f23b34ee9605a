#include "ZelH264EncHmePasses.h"

#include <string.h>

#include <atomic>
#include <new>

#include "ZelH264EncBarrier.h"
#include "ZelH264EnhancementMotion.h"
#include "ZelH264HierarchicalSearch.h"
#include "ZelScaleKernels.h"

namespace {

// Set in derivedPlanes of a reference's first half-size copy once the chain
// of copies holds the reference's samples.
const ZelUint8 kCopiesBuilt = 0x02;
// Blocks of the coarsest level reach 20 samples past the edges.
const ZelUint32 kCopyBorder = 32;

struct Stage
{
    ZelH264EncLayer *layer;
    const ZelH264EncHmeBands *bands;
    const ZelH264Picture *reference;  // its copies to build, or null
    // The pyramid levels to decimate (0 without a pyramid), and whether the
    // temporal candidates close the passes.
    ZelUint32 pyramidLevels;
    bool temporal;
    // With several threads: each pass's chunks (Pass), and each search
    // level's unit rows (rows of them, level after level, finest first);
    // null, one thread runs every chunk in turn and the search passes in
    // raster order.
    ZelUint32 rows;
    ZelH264EncChunks *chunks;
    ZelH264HmeRowProgress *progress;
    ZelUint32 runners;  // sharing the chunks
};

// The passes in their order: the decimation of each pyramid level (the
// first with the background map), then coarsest first each level's search
// and finish, then the temporal candidates.
ZelUint32 DecimationPasses(const Stage *s)
{
    return s->pyramidLevels > 0 ? s->pyramidLevels : 1;
}

ZelUint32 PassCount(const Stage *s, ZelUint32 levels)
{
    return DecimationPasses(s) + 2 * levels + 1;
}

const ZelH264Picture *Smaller(const ZelH264Picture *picture, ZelUint32 steps)
{
    for (ZelUint32 i = 0; i < steps && picture != nullptr; i++)
        picture = picture->smaller;
    return picture;
}

// Rows [first, end) of a level of height rows, as chunk t of T takes them.
void ChunkRows(ZelUint32 rows, ZelUint32 t, ZelUint32 T, ZelUint32 *first, ZelUint32 *end)
{
    *first = (ZelUint32)((ZelUint64)rows * t / T);
    *end = (ZelUint32)((ZelUint64)rows * (t + 1) / T);
}

void Decimate(const ZelH264Picture *from, ZelH264Picture *to, ZelUint32 first, ZelUint32 end)
{
    ZelVideoDecimate2to1(from->y + (ZelIntPtr)(2 * first) * from->lumaPitch, from->lumaPitch,
                         to->y + (ZelIntPtr)first * to->lumaPitch, to->lumaPitch, to->width, end - first,
                         first == 0 ? 1 : 0, end >= to->height ? 1 : 0);
}

// The chunks of pyramid level k's decimation: some eight rows of the level
// each (macroblock rows on the first).
ZelUint32 DecimationChunks(const Stage *s, ZelUint32 k)
{
    const ZelUint32 count = s->layer->heightInMbs >> k;
    return count > 0 ? count : 1;
}

// One chunk of one pyramid level: the current picture's from the level
// above (the source picture for the first), the reference's likewise from
// its reconstruction, padded for the searches that reach past the edges.
void DecimateChunk(const Stage *s, ZelUint32 k, ZelUint32 chunk, ZelUint32 chunks)
{
    ZelH264EncLayer *layer = s->layer;
    ZelH264Picture *to = const_cast<ZelH264Picture *>(Smaller(layer->pyramid, k));
    const ZelH264Picture *from = k == 0 ? layer->sourcePicture : Smaller(layer->pyramid, k - 1);
    ZelUint32 first, end;
    if (to != nullptr && from != nullptr)
    {
        ChunkRows(to->height, chunk, chunks, &first, &end);
        if (end > first)
            Decimate(from, to, first, end);
    }
    if (s->reference == nullptr)
        return;
    to = const_cast<ZelH264Picture *>(Smaller(s->reference, k + 1));
    from = Smaller(s->reference, k);
    if (to == nullptr || from == nullptr)
        return;
    ChunkRows(to->height, chunk, chunks, &first, &end);
    if (end <= first)
        return;
    Decimate(from, to, first, end);
    ZelH264PlanePad(to->y + (ZelIntPtr)first * to->lumaPitch, to->lumaPitch, to->width, end - first,
                    first == 0 ? ZEL_TRUE : ZEL_FALSE, end == to->height ? ZEL_TRUE : ZEL_FALSE, kCopyBorder);
}

// Background macroblocks keep the zero vector on the finest level: one
// macroblock row, whose blocks' flags it sets.
void StaticMapRow(const Stage *s, ZelUint32 row)
{
    ZelH264EncLayer *layer = s->layer;
    ZelH264HmeLevel *first = layer->hmeLevels;
    const ZelUint32 w = first->width;
    for (ZelUint32 c = 0; c < layer->widthInMbs; c++)
    {
        const ZelUint32 mb = row * layer->widthInMbs + c;
        const ZelUint8 still =
            (layer->analysis[mb].background & ZEL_H264_BACKGROUND_BITS) == ZEL_H264_BACKGROUND_BITS ? 1 : 0;
        first->staticMap[2 * row * w + 2 * c] = first->staticMap[2 * row * w + 2 * c + 1] = still;
        first->staticMap[(2 * row + 1) * w + 2 * c] = first->staticMap[(2 * row + 1) * w + 2 * c + 1] = still;
    }
}

// The row's temporal candidates, from the finest level's vectors the
// finish pass left in its macroblock records.
void TemporalRow(const Stage *s, ZelH264MeContext *context, ZelUint32 row)
{
    const ZelUint32 w = s->layer->widthInMbs;
    ZelH264EncFindTemporalCandidates(s->layer, context, row * w, (row + 1) * w - 1);
}

// Runs chunks of the pass, claimed one at a time, until none is left: the
// runner's own band first, so that a thread keeps to the same rows from
// pass to pass. What a chunk writes no other chunk of its pass reads (the
// search's rows wait for the ones they read), so the results do not depend
// on which thread ran which chunk, or when.
template <typename Run>
void ShareChunks(Stage *s, ZelUint32 pass, ZelUint32 count, ZelUint32 runner, Run run)
{
    if (s->chunks == nullptr)
    {
        for (ZelUint32 chunk = 0; chunk < count; chunk++)
            run(chunk);
        return;
    }
    ZelH264EncChunks *p = &s->chunks[pass];
    for (ZelUint32 chunk; ZelH264EncChunksClaimNear(p, count, runner, s->runners, &chunk);)
    {
        run(chunk);
        ZelH264EncChunksDone(p, count);
    }
}

// Before a pass that reads what other chunks of the one before wrote.
void AwaitChunks(Stage *s, ZelUint32 pass, ZelUint32 count)
{
    if (s->chunks != nullptr)
        ZelH264EncChunksAwait(&s->chunks[pass], count);
}

// Every pass in turn, sharing each one's chunks with the other threads and
// waiting, before a pass, only for the last chunk of the one before (each
// reads what neighbouring chunks wrote): a thread that starts late finds
// the passes done before it and joins the first with chunks left, and no
// pass waits for a thread that has claimed nothing. context: this thread's
// motion-search context for the temporal candidates.
void RunPasses(Stage *s, ZelUint32 runner, ZelH264MeContext *context)
{
    ZelH264EncLayer *layer = s->layer;
    ZelUint32 pass = 0, count = layer->heightInMbs;
    ShareChunks(s, pass, count, runner, [&](ZelUint32 row) {
        StaticMapRow(s, row);
        if (s->pyramidLevels > 0)
            DecimateChunk(s, 0, row, count);
    });
    for (ZelUint32 k = 1; k < s->pyramidLevels; k++)
    {
        AwaitChunks(s, pass, count);
        pass++;
        count = DecimationChunks(s, k);
        ShareChunks(s, pass, count, runner, [&](ZelUint32 chunk) { DecimateChunk(s, k, chunk, count); });
    }
    for (ZelH264HmeLevel *level = ZelH264HmeCoarsest(layer->hmeLevels); level != nullptr; level = level->finer)
    {
        AwaitChunks(s, pass, count);
        pass++;
        ZelUint32 columns, rows;
        ZelH264HmeSearchGrid(level, layer, &columns, &rows);
        if (s->progress != nullptr)
        {
            // The wave claims its rows from the pass's chunks itself.
            ZelH264HmeSearchRowsWave(level, layer, &s->chunks[pass],
                                     s->progress + (ZelUint64)level->levelIndex * s->rows);
            count = rows;
        }
        else
        {
            count = 1;
            ShareChunks(s, pass, count, runner, [&](ZelUint32) {
                ZelH264HmeSearchRange(level, layer, 0,
                                      level->levelIndex == 0 ? layer->mbCount - 1 : level->count - 1);
            });
        }
        AwaitChunks(s, pass, count);
        pass++;
        count = rows;
        ShareChunks(s, pass, count, runner, [&](ZelUint32 row) {
            ZelH264HmeFinishRange(level, layer, row * columns, (row + 1) * columns - 1);
        });
    }
    if (!s->temporal)
        return;
    AwaitChunks(s, pass, count);
    pass++;
    count = layer->heightInMbs;
    bool installed = false;
    ShareChunks(s, pass, count, runner, [&](ZelUint32 row) {
        if (!installed)
            ZelH264MeInstall(context, layer->me.method);
        installed = true;
        TemporalRow(s, context, row);
    });
}

// A runner of the crew's phase, on the motion-search context of its band.
void PassesWork(void *argument, ZelUint32 runner, ZelUint32)
{
    Stage *s = static_cast<Stage *>(argument);
    RunPasses(s, runner, s->bands->contexts[runner]);
}

}  // namespace

ZelUint32 ZelH264EncHmeLevelCount(ZelUint32 requested, ZelUint32 widthInMbs, ZelUint32 heightInMbs)
{
    ZelUint32 levels = requested == 0 ? 1 : requested;
    // Level i has 2 x size >> i blocks a side.
    while (levels > 1 && (((2 * widthInMbs) >> (levels - 1)) == 0 || ((2 * heightInMbs) >> (levels - 1)) == 0))
        levels--;
    return levels;
}

void ZelH264EncHmeForgetCopies(ZelH264Picture *picture)
{
    if (picture != nullptr && picture->smaller != nullptr)
        picture->smaller->derivedPlanes &= (ZelUint8)~kCopiesBuilt;
}

ZelUint32 ZelH264EncHmeSearchPicture(ZelH264EncLayer *layer, const ZelUint32 referenceQp[4], ZelUint32 position,
                                     const ZelH264EncHmeBands *bands)
{
    ZelH264HmeLevel *first = layer->hmeLevels;
    const ZelH264EncHmeCfg &cfg = layer->me.hme;
    const ZelUint32 levels = ZelH264EncHmeLevelCount(cfg.numLayers, layer->widthInMbs, layer->heightInMbs);
    if (first == nullptr ||
        ZelH264HmeBuildLevels(first, 2 * layer->widthInMbs, 2 * layer->heightInMbs, cfg.sparseLevelX,
                              cfg.sparseLevelY, cfg.bottomRangeX, cfg.bottomRangeY, levels) != ZEL_H264_OK)
        return ZEL_H264_ERR_MEMORY;
    ZelUint8 qp[4];
    for (ZelUint32 i = 0; i < 4; i++)
        qp[i] = (ZelUint8)(referenceQp[i] > 51 ? 51 : referenceQp[i]);
    ZelH264HmeSetFrameQp(first, qp, position);

    Stage stage;
    stage.layer = layer;
    stage.bands = bands;
    const ZelH264Dpb *dpb = layer->dpb;
    ZelH264Picture *reference = dpb != nullptr && dpb->refList0Size > 0 ? dpb->refList0[0] : nullptr;
    stage.reference = reference != nullptr && reference->smaller != nullptr &&
                              (reference->smaller->derivedPlanes & kCopiesBuilt) == 0
                          ? reference
                          : nullptr;
    stage.pyramidLevels = layer->pyramid != nullptr && layer->sourcePicture != nullptr ? levels : 0;
    const ZelUint32 T = bands->count;
    // Every band's context is some thread's.
    bool contexts = true;
    for (ZelUint32 t = 0; t < T; t++)
        contexts = contexts && bands->contexts[t] != nullptr;
    stage.temporal = contexts && reference != nullptr && layer->sourcePicture != nullptr && layer->analysis != nullptr;

    // The unit rows, for every level of the chain and the most unit rows
    // any level has, and the passes' chunks, with several threads.
    stage.rows = 0;
    ZelUint32 chain = 0;
    for (ZelH264HmeLevel *level = first; level != nullptr; level = level->coarser)
    {
        chain = level->levelIndex + 1 > chain ? level->levelIndex + 1 : chain;
        ZelUint32 columns, levelRows;
        ZelH264HmeSearchGrid(level, layer, &columns, &levelRows);
        stage.rows = levelRows > stage.rows ? levelRows : stage.rows;
    }
    ZelAllocator *allocator = first->allocator;
    const ZelUint32 passes = PassCount(&stage, chain);
    const ZelUint32 progressSize = chain * stage.rows * (ZelUint32)sizeof(ZelH264HmeRowProgress);
    // The chunks' counters each on a cache line of their own, as their type
    // asks: the allocator's blocks are not aligned to one.
    const ZelUint32 chunksSize = (passes + 1) * (ZelUint32)sizeof(ZelH264EncChunks);
    void *chunksBlock = nullptr;
    stage.progress = nullptr;
    stage.chunks = nullptr;
    const bool shared = T > 1 && ZelH264EncCrewRunners(bands->crew) > 1;
    if (shared)
    {
        stage.progress = (ZelH264HmeRowProgress *)ZelAllocatorAllocate(allocator, progressSize);
        chunksBlock = ZelAllocatorAllocate(allocator, chunksSize);
        if (stage.progress == nullptr || chunksBlock == nullptr)
        {
            if (stage.progress != nullptr)
                ZelAllocatorDeallocate(allocator, stage.progress, progressSize);
            if (chunksBlock != nullptr)
                ZelAllocatorDeallocate(allocator, chunksBlock, chunksSize);
            stage.progress = nullptr;
        }
        else
        {
            const ZelUintPtr line = alignof(ZelH264EncChunks);
            stage.chunks = (ZelH264EncChunks *)(((ZelUintPtr)chunksBlock + line - 1) & ~(line - 1));
            for (ZelUint32 i = 0; i < chain * stage.rows; i++)
                new (&stage.progress[i]) ZelH264HmeRowProgress();
            for (ZelUint32 i = 0; i < passes; i++)
                ZelH264EncChunksReset(new (&stage.chunks[i]) ZelH264EncChunks());
        }
    }

    // The crew's runners share the chunks, each on the motion-search
    // context of its band. A runner needs none of the others running with
    // it: one that comes late finds the work done.
    stage.runners = stage.chunks != nullptr ? ZelH264EncCrewRunners(bands->crew) : 1;
    if (stage.chunks != nullptr)
        ZelH264EncCrewRun(bands->crew, PassesWork, &stage);
    else
        RunPasses(&stage, 0, bands->contexts[0]);
    if (stage.reference != nullptr)
        reference->smaller->derivedPlanes |= kCopiesBuilt;
    if (stage.chunks != nullptr)
    {
        ZelAllocatorDeallocate(allocator, stage.progress, progressSize);
        ZelAllocatorDeallocate(allocator, chunksBlock, chunksSize);
    }
    return ZEL_H264_OK;
}
