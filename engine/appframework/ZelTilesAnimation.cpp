/*
 * Moves a small array of doubles towards targets that the owner supplies, either through a
 * smoothing filter or in one jump. Requests mostly set flags; a later advance calls the target
 * callback and then starts the filter or applies the result. One array holds both targets and
 * current values, so the target callback runs only while no transition does.
 */
#include "ZelTilesAnimation.h"

#include <string.h>

ZelTilesAnimation *ZelTilesAnimationConstruct(ZelTilesAnimation *animation, const ZelEasingCurve *easing,
                                              ZelUint32 count, double *values,
                                              ZelTilesAnimationCallback targetCallback,
                                              ZelTilesAnimationCallback applyCallback, void *userData,
                                              ZelAllocator *allocator)
{
    memset(animation, 0, sizeof(*animation));
    if (values == nullptr || targetCallback == nullptr || applyCallback == nullptr)
        return nullptr;
    if (ZelSmoothingFilterConstruct(&animation->filter, values, count, easing, allocator) == nullptr)
        return nullptr;
    animation->values = values;
    animation->targetCallback = targetCallback;
    animation->applyCallback = applyCallback;
    animation->userData = userData;
    return animation;
}

void ZelTilesAnimationDestruct(ZelTilesAnimation *animation)
{
    ZelSmoothingFilterDestruct(&animation->filter);
    memset(animation, 0, sizeof(*animation));
}

void ZelTilesAnimationRequestJumpWhenIdle(ZelTilesAnimation *animation, double durationMs)
{
    animation->duration = durationMs;
    animation->pending = 1;
    // A jump replaces a glide that has not started yet but never cuts into a running one, so snap
    // and running are not both set.
    animation->snap = animation->running ? 0 : 1;
}

void ZelTilesAnimationRequestGlide(ZelTilesAnimation *animation, double durationMs)
{
    animation->pending = 1;
    if (animation->snap)
    {
        animation->targetCallback(animation->userData);
        // Makes the jump's target the filter's resting point. pending stays set, so the next
        // advance starts the glide from there.
        ZelSmoothingFilterReset(&animation->filter, animation->values);
        animation->snap = 0;
    }
    animation->duration = durationMs;
}

ZelBool ZelTilesAnimationAdvance(ZelTilesAnimation *animation, double nowMs)
{
    if (animation->running)
    {
        ZelBool result = ZEL_FALSE;
        if (ZelSmoothingFilterEvaluate(&animation->filter, nowMs, animation->values))
        {
            animation->running = 0;
            // Rest is not reported while another change waits; the following call starts that one.
            result = animation->pending ? ZEL_FALSE : ZEL_TRUE;
        }
        animation->applyCallback(animation->userData);
        return result;
    }
    if (!animation->pending)
        return ZEL_FALSE;
    animation->targetCallback(animation->userData);
    animation->pending = 0;
    if (animation->snap)
    {
        animation->applyCallback(animation->userData);
        ZelSmoothingFilterReset(&animation->filter, animation->values);
        animation->snap = 0;
        return ZEL_TRUE;
    }
    animation->running = 1;
    ZelSmoothingFilterStart(&animation->filter, nowMs, animation->duration, animation->values);
    return ZEL_FALSE;
}
