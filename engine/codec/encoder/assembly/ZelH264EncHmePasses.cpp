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
    // With several participants: each search level's row counter and unit
    // rows (rows of them, level after level, finest first); null, the
    // search passes run in raster order.
    ZelUint32 rows;
    std::atomic<ZelUint32> *nextRows;
    ZelH264HmeRowProgress *progress;
    ZelH264EncBarrier barrier;
    std::atomic<ZelUint32> running;  // pool tasks
};

struct Participant
{
    Stage *stage;
    ZelUint32 bands;  // bit t: band t
};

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
void DecimateBand(const Stage *s, ZelUint32 k, ZelUint32 band)
{
    ZelH264EncLayer *layer = s->layer;
    const ZelUint32 T = s->bands->count;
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

// Background macroblocks keep the zero vector on the finest level: the
// band's share of the macroblocks, whose blocks' flags it sets.
void StaticMapBand(const Stage *s, ZelUint32 band)
{
    ZelH264EncLayer *layer = s->layer;
    ZelH264HmeLevel *first = layer->hmeLevels;
    ZelUint32 from, end;
    BandRows(layer->mbCount, band, s->bands->count, &from, &end);
    for (ZelUint32 mb = from; mb < end; mb++)
    {
        const ZelUint8 still =
            (layer->analysis[mb].background & ZEL_H264_BACKGROUND_BITS) == ZEL_H264_BACKGROUND_BITS ? 1 : 0;
        const ZelUint32 c = mb % layer->widthInMbs, r = mb / layer->widthInMbs, w = first->width;
        first->staticMap[2 * r * w + 2 * c] = first->staticMap[2 * r * w + 2 * c + 1] = still;
        first->staticMap[(2 * r + 1) * w + 2 * c] = first->staticMap[(2 * r + 1) * w + 2 * c + 1] = still;
    }
}

void FinishBand(const Stage *s, ZelH264HmeLevel *level, ZelUint32 band)
{
    const ZelH264EncHmeBands *b = s->bands;
    if (b->firstMb[band] <= b->lastMb[band])
        ZelH264HmeFinishRange(level, s->layer, b->firstMb[band], b->lastMb[band]);
}

// The band's temporal candidates, from the finest level's vectors the
// finish pass left in its macroblock records.
void TemporalBand(const Stage *s, ZelUint32 band)
{
    const ZelH264EncHmeBands *b = s->bands;
    ZelH264MeContext *context = b->contexts[band];
    if (context == nullptr || b->firstMb[band] > b->lastMb[band])
        return;
    ZelH264MeInstall(context, s->layer->me.method);
    ZelH264EncFindTemporalCandidates(s->layer, context, b->firstMb[band], b->lastMb[band]);
}

// One participant's bands through every pass, in the passes' order; with
// others, each pass starts once all bands have done the one before (each
// reads what neighbouring bands wrote).
void RunPasses(Stage *s, ZelUint32 bands)
{
    const ZelUint32 T = s->bands->count, weight = (ZelUint32)__builtin_popcount(bands);
    bool started = false;
    auto pass = [&](auto work) {
        if (started)
            ZelH264EncBarrierArrive(&s->barrier, weight);
        started = true;
        for (ZelUint32 t = 0; t < T; t++)
            if (bands & (1u << t))
                work(t);
    };
    pass([&](ZelUint32 t) {
        StaticMapBand(s, t);
        if (s->pyramidLevels > 0)
            DecimateBand(s, 0, t);
    });
    for (ZelUint32 k = 1; k < s->pyramidLevels; k++)
        pass([&](ZelUint32 t) { DecimateBand(s, k, t); });
    ZelH264EncLayer *layer = s->layer;
    for (ZelH264HmeLevel *level = ZelH264HmeCoarsest(layer->hmeLevels); level != nullptr; level = level->finer)
    {
        bool searched = false;
        pass([&](ZelUint32) {
            // The wave hands out rows to whoever asks; one call takes this
            // participant's share.
            if (searched)
                return;
            searched = true;
            if (s->progress != nullptr)
                ZelH264HmeSearchRowsWave(level, layer, &s->nextRows[level->levelIndex],
                                         s->progress + (ZelUint64)level->levelIndex * s->rows);
            else
                ZelH264HmeSearchRange(level, layer, 0,
                                      level->levelIndex == 0 ? layer->mbCount - 1 : level->count - 1);
        });
        pass([&](ZelUint32 t) { FinishBand(s, level, t); });
    }
    if (s->temporal)
        pass([&](ZelUint32 t) { TemporalBand(s, t); });
}

void ParticipantTask(void *argument)
{
    Participant *p = static_cast<Participant *>(argument);
    Stage *s = p->stage;
    RunPasses(s, p->bands);
    ZelH264EncTaskDone(&s->running);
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
    stage.temporal = bands->contexts[0] != nullptr && reference != nullptr && layer->sourcePicture != nullptr &&
                     layer->analysis != nullptr;
    const ZelUint32 T = bands->count;
    ZelH264EncBarrierReset(&stage.barrier, T);

    // Participants: this thread and as many pool tasks as the pool has
    // threads for (every participant must run at once: each waits for the
    // others between passes), the bands dealt out among them.
    ZelUint32 participants = 1;
    if (T > 1 && bands->pool != nullptr)
    {
        const ZelUint32 threads = ZelThreadPoolGetThreadCount(bands->pool);
        participants = T - 1 < threads ? T : threads + 1;
    }
    // The row counters and unit rows, for every level of the chain and the
    // most unit rows any level has.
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
    const ZelUint32 progressSize = chain * stage.rows * (ZelUint32)sizeof(ZelH264HmeRowProgress);
    const ZelUint32 countersSize = chain * (ZelUint32)sizeof(std::atomic<ZelUint32>);
    stage.progress = nullptr;
    stage.nextRows = nullptr;
    if (participants > 1)
    {
        stage.progress = (ZelH264HmeRowProgress *)ZelAllocatorAllocate(allocator, progressSize);
        stage.nextRows = (std::atomic<ZelUint32> *)ZelAllocatorAllocate(allocator, countersSize);
        if (stage.progress == nullptr || stage.nextRows == nullptr)
        {
            if (stage.progress != nullptr)
                ZelAllocatorDeallocate(allocator, stage.progress, progressSize);
            if (stage.nextRows != nullptr)
                ZelAllocatorDeallocate(allocator, stage.nextRows, countersSize);
            stage.progress = nullptr;
            stage.nextRows = nullptr;
            participants = 1;
        }
        else
        {
            for (ZelUint32 i = 0; i < chain * stage.rows; i++)
                new (&stage.progress[i]) ZelH264HmeRowProgress();
            for (ZelUint32 i = 0; i < chain; i++)
                new (&stage.nextRows[i]) std::atomic<ZelUint32>(0);
        }
    }

    Participant tasks[ZEL_H264_HME_MAX_BANDS];
    ZelUint32 own = 0;
    stage.running.store(0, std::memory_order_relaxed);
    for (ZelUint32 p = 0; p < participants; p++)
    {
        ZelUint32 dealt = 0;
        for (ZelUint32 t = p; t < T; t += participants)
            dealt |= 1u << t;
        tasks[p] = {&stage, dealt};
        if (p == 0)
        {
            own |= dealt;
            continue;
        }
        // Counted before it can run; the bands of a task that cannot be
        // queued are this thread's.
        stage.running.fetch_add(1, std::memory_order_relaxed);
        if (!ZelThreadPoolExecuteWait(bands->pool, ParticipantTask, &tasks[p]))
        {
            stage.running.fetch_sub(1, std::memory_order_relaxed);
            own |= dealt;
        }
    }
    RunPasses(&stage, own);
    ZelH264EncWaitTasks(&stage.running);
    if (stage.reference != nullptr)
        reference->smaller->derivedPlanes |= kCopiesBuilt;
    if (participants > 1)
    {
        ZelAllocatorDeallocate(allocator, stage.progress, progressSize);
        ZelAllocatorDeallocate(allocator, stage.nextRows, countersSize);
    }
    return ZEL_H264_OK;
}
