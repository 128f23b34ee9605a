/*
 * Callers set request flags, and the per-frame step consumes them when it next finds the cycle
 * idle, so requests made during a transition merge into one following layout. The statistics step
 * keeps its own record and only reports through relayout that a layout is wanted; it makes no
 * request itself.
 */
#include "ZelTilesCycle.h"

#include "ZelTilesRank.h"

void ZelTilesCycleRequest(ZelTilesCycle *cycle, ZelBool urgent, ZelBool fast)
{
    cycle->requested = 1;
    if (urgent)
        cycle->urgent = 1;
    if (fast)
        cycle->fast = 1;
}

void ZelTilesCycleRequestChained(ZelTilesCycle *cycle)
{
    cycle->requested = cycle->urgent = cycle->fast = cycle->chained = 1;
}

ZelUint32 ZelTilesCycleStep(ZelTilesCycle *cycle, double nowMs, ZelBool stripsAtRest, void (*layout)(void *context),
                            void *context)
{
    ZelUint32 result = 0;
    switch (cycle->state)
    {
    case ZEL_TILES_TRANSITION_IDLE:
        if (!cycle->requested)
            break;
        cycle->start = nowMs;
        if (!cycle->chained)
            cycle->duration = cycle->fast ? 500.0 : 1000.0;
        // Cleared before layout runs, so that a request made inside it survives for the next
        // transition.
        cycle->requested = cycle->urgent = cycle->fast = cycle->chained = 0;
        cycle->state = ZEL_TILES_TRANSITION_ANIMATING;
        if (layout != nullptr)
            layout(context);
        // Set here only if layout has just asked for a chained one: 1000 ms drops to 750 ms, and
        // the chained transition then reuses that 750 ms.
        if (cycle->chained)
            cycle->duration *= 0.75;
        result |= ZEL_TILES_CYCLE_STARTED;
        break;
    case ZEL_TILES_TRANSITION_ANIMATING:
        if (nowMs - cycle->start < cycle->duration)
            break;
        cycle->state = ZEL_TILES_TRANSITION_SETTLING;
        if (cycle->settleWaiters > 0 && --cycle->settleWaiters == 0)
            result |= ZEL_TILES_CYCLE_WAKE_SETTLED;
        result |= ZEL_TILES_CYCLE_FINISHED;
        break;
    default:
        // urgent was cleared at the start, so here it belongs to a request made since then.
        if (nowMs - cycle->start > cycle->duration + (cycle->urgent ? 0.0 : 3000.0) && stripsAtRest)
            cycle->state = ZEL_TILES_TRANSITION_IDLE;
        break;
    }
    return result;
}

ZelBool ZelTilesCycleAddSettleWaiters(ZelTilesCycle *cycle)
{
    if (cycle->settleWaiters != 0)
        return ZEL_FALSE;
    if (cycle->state == ZEL_TILES_TRANSITION_ANIMATING)
        cycle->settleWaiters++;
    // One count for each animation that has still to end: with one running and one pending the
    // count is 2, and the wake comes at the second end.
    if (cycle->requested)
    {
        cycle->settleWaiters++;
        cycle->urgent = 1;
    }
    return cycle->settleWaiters != 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelTilesStatisticsStep(ZelTilesStatistics *statistics, double nowMs, ZelUint32 frameCount,
                               double transitionStartMs, ZelUint32 *rendered, ZelBool *relayout)
{
    *relayout = ZEL_FALSE;
    double elapsed = nowMs - statistics->time;
    if (!(elapsed > 1000.0))
        return ZEL_FALSE;
    // Unsigned subtraction gives the right count even when frameCount has wrapped.
    ZelUint32 frames = frameCount - statistics->frames;
    *rendered = (ZelUint32)((double)frames * 1000.0 / elapsed + 0.5);
    statistics->measured = ZelTilesMeasureRenderRate(statistics->measured, *rendered);
    ZelUint32 rate = (ZelUint32)(((ZelUint64)statistics->measured + 500u) / 1000u);
    ZelUint32 difference = rate > statistics->requested ? rate - statistics->requested : statistics->requested - rate;
    if (nowMs - transitionStartMs > 5000.0 && difference >= 5)
        *relayout = ZEL_TRUE;
    statistics->time = nowMs;
    statistics->frames = frameCount;
    return ZEL_TRUE;
}
