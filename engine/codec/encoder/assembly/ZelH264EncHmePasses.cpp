#include "ZelH264EncHmePasses.h"

#include <string.h>

#include <atomic>
#include <new>

#include "ZelH264EnhancementMotion.h"
#include "ZelH264HierarchicalSearch.h"
#include "ZelScaleKernels.h"
#include "ZelSemaphore.h"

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
    ZelUint32 pyramidLevel;       // the pyramid level being decimated
    const ZelH264Picture *reference;  // its copies to build, or null
    ZelH264HmeLevel *level;       // the search level being searched or finished
    ZelSemaphore done;
    std::atomic<ZelUint32> nextRow;     // of the level's search pass
    ZelH264HmeRowProgress *progress;    // its unit rows
};

typedef void (*BandWork)(Stage *stage, ZelUint32 band);

struct Job
{
    Stage *stage;
    BandWork work;
    ZelUint32 band;
};

void JobTask(void *argument)
{
    Job *job = static_cast<Job *>(argument);
    job->work(job->stage, job->band);
    ZelSemaphoreRelease(&job->stage->done);
}

// Runs work for every band: bands 1.. on the pool, band 0 (and any band no
// task could be queued for) here; returns once all are done.
void RunBands(Stage *stage, BandWork work, bool parallel)
{
    const ZelUint32 T = stage->bands->count;
    Job jobs[ZEL_H264_HME_MAX_BANDS];
    ZelUint32 queued = 0;
    for (ZelUint32 t = 1; t < T; t++)
    {
        jobs[t] = {stage, work, t};
        if (parallel && ZelThreadPoolExecuteWait(stage->bands->pool, JobTask, &jobs[t]))
            queued++;
        else
            work(stage, t);
    }
    work(stage, 0);
    for (ZelUint32 i = 0; i < queued; i++)
        ZelSemaphoreWait(&stage->done);
}

const ZelH264Picture *Smaller(const ZelH264Picture *picture, ZelUint32 steps)
{
    for (ZelUint32 i = 0; i < steps && picture != nullptr; i++)
        picture = picture->smaller;
    return picture;
}

// Rows [first, end) of a level of height rows, as band t of T takes them.
void BandRows(ZelUint32 rows, ZelUint32 t, ZelUint32 T, ZelUint32 *first, ZelUint32 *end)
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

// One band of one pyramid level: the current picture's from the level
// above (the source picture for the first), the reference's likewise from
// its reconstruction, padded for the searches that reach past the edges.
void DecimateBand(Stage *s, ZelUint32 band)
{
    ZelH264EncLayer *layer = s->layer;
    const ZelUint32 T = s->bands->count, k = s->pyramidLevel;
    ZelH264Picture *to = const_cast<ZelH264Picture *>(Smaller(layer->pyramid, k));
    const ZelH264Picture *from = k == 0 ? layer->sourcePicture : Smaller(layer->pyramid, k - 1);
    ZelUint32 first, end;
    if (to != nullptr && from != nullptr)
    {
        BandRows(to->height, band, T, &first, &end);
        if (end > first)
            Decimate(from, to, first, end);
    }
    if (s->reference == nullptr)
        return;
    to = const_cast<ZelH264Picture *>(Smaller(s->reference, k + 1));
    from = Smaller(s->reference, k);
    if (to == nullptr || from == nullptr)
        return;
    BandRows(to->height, band, T, &first, &end);
    if (end <= first)
        return;
    Decimate(from, to, first, end);
    ZelH264PlanePad(to->y + (ZelIntPtr)first * to->lumaPitch, to->lumaPitch, to->width, end - first,
                    first == 0 ? ZEL_TRUE : ZEL_FALSE, end == to->height ? ZEL_TRUE : ZEL_FALSE, kCopyBorder);
}

void SearchBand(Stage *s, ZelUint32)
{
    ZelH264HmeSearchRowsWave(s->level, s->layer, &s->nextRow, s->progress);
}

void FinishBand(Stage *s, ZelUint32 band)
{
    const ZelH264EncHmeBands *b = s->bands;
    if (b->firstMb[band] <= b->lastMb[band])
        ZelH264HmeFinishRange(s->level, s->layer, b->firstMb[band], b->lastMb[band]);
}

// The band's temporal candidates, from the finest level's vectors the
// finish pass left in its macroblock records.
void TemporalBand(Stage *s, ZelUint32 band)
{
    const ZelH264EncHmeBands *b = s->bands;
    ZelH264MeContext *context = b->contexts[band];
    if (context == nullptr || b->firstMb[band] > b->lastMb[band])
        return;
    ZelH264MeInstall(context, s->layer->me.method);
    ZelH264EncFindTemporalCandidates(s->layer, context, b->firstMb[band], b->lastMb[band]);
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
    stage.level = nullptr;
    const ZelH264Dpb *dpb = layer->dpb;
    ZelH264Picture *reference = dpb != nullptr && dpb->refList0Size > 0 ? dpb->refList0[0] : nullptr;
    stage.reference = reference != nullptr && reference->smaller != nullptr &&
                              (reference->smaller->derivedPlanes & kCopiesBuilt) == 0
                          ? reference
                          : nullptr;
    const bool parallel = bands->count > 1 && bands->pool != nullptr &&
                          ZelSemaphoreConstruct(&stage.done, 0) != nullptr;

    // The pyramids, level by level: each reads the rows of the level above
    // that neighbouring bands decimate.
    if (layer->pyramid != nullptr && layer->sourcePicture != nullptr)
        for (ZelUint32 k = 0; k < levels; k++)
        {
            stage.pyramidLevel = k;
            RunBands(&stage, DecimateBand, parallel);
        }
    if (stage.reference != nullptr)
        reference->smaller->derivedPlanes |= kCopiesBuilt;

    // Background macroblocks keep the zero vector on the finest level.
    for (ZelUint32 mb = 0; mb < layer->mbCount; mb++)
    {
        const ZelUint8 still =
            (layer->analysis[mb].background & ZEL_H264_BACKGROUND_BITS) == ZEL_H264_BACKGROUND_BITS ? 1 : 0;
        const ZelUint32 c = mb % layer->widthInMbs, r = mb / layer->widthInMbs, w = first->width;
        first->staticMap[2 * r * w + 2 * c] = first->staticMap[2 * r * w + 2 * c + 1] = still;
        first->staticMap[(2 * r + 1) * w + 2 * c] = first->staticMap[(2 * r + 1) * w + 2 * c + 1] = still;
    }

    // The search passes run over the bands as a wave of unit rows; the
    // row counters, for the most unit rows any level has.
    ZelUint32 rows = 0;
    for (ZelH264HmeLevel *level = first; level != nullptr; level = level->coarser)
    {
        ZelUint32 columns, levelRows;
        ZelH264HmeSearchGrid(level, layer, &columns, &levelRows);
        rows = levelRows > rows ? levelRows : rows;
    }
    ZelAllocator *allocator = first->allocator;
    stage.progress = parallel ? (ZelH264HmeRowProgress *)ZelAllocatorAllocate(
                                    allocator, rows * (ZelUint32)sizeof(ZelH264HmeRowProgress))
                              : nullptr;
    for (ZelH264HmeLevel *level = ZelH264HmeCoarsest(first); level != nullptr; level = level->finer)
    {
        stage.level = level;
        if (stage.progress != nullptr)
        {
            for (ZelUint32 r = 0; r < rows; r++)
                new (&stage.progress[r]) ZelH264HmeRowProgress();
            stage.nextRow.store(0, std::memory_order_relaxed);
            RunBands(&stage, SearchBand, parallel);
        }
        else
            ZelH264HmeSearchRange(level, layer, 0, level->levelIndex == 0 ? layer->mbCount - 1 : level->count - 1);
        RunBands(&stage, FinishBand, parallel);
    }
    if (stage.progress != nullptr)
        ZelAllocatorDeallocate(allocator, stage.progress, rows * (ZelUint32)sizeof(ZelH264HmeRowProgress));
    if (bands->contexts[0] != nullptr && reference != nullptr && layer->sourcePicture != nullptr &&
        layer->analysis != nullptr)
        RunBands(&stage, TemporalBand, parallel);
    if (parallel)
        ZelSemaphoreDestruct(&stage.done);
    return ZEL_H264_OK;
}
