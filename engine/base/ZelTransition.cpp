/*
 * Moves a group of doubles from one set of targets to the next along an easing curve, on a clock
 * the caller supplies. Start and Set write the per-value entries and the running mark, while
 * Evaluate only reads them, so it can be called for any time and in any order of times. Construct
 * must succeed first, and Destruct gives the entries back to the allocator kept in the object.
 */
#include "ZelTransition.h"

#include <string.h>

ZelTransition *ZelTransitionConstruct(ZelTransition *transition, const double *initialValues, ZelUint32 count,
                                      const ZelEasingCurve *curve, ZelAllocator *allocator)
{
    if (curve == nullptr || allocator == nullptr)
        return nullptr;
    memset(transition, 0, sizeof(*transition));
    if (count > 0)
    {
        // Multiplied in 64 bits because a 32-bit product could wrap: with 24-byte entries,
        // 178,956,971 of them need 4,294,967,304 bytes, which would pass as 8.
        if ((ZelUint64)count * sizeof(ZelTransitionValue) > ZelAllocatorGetMaxSize(allocator))
            return nullptr;
        transition->values =
            (ZelTransitionValue *)ZelAllocatorAllocate(allocator, (ZelUint32)(count * sizeof(ZelTransitionValue)));
        if (transition->values == nullptr)
            return nullptr;
    }
    for (ZelUint32 i = 0; i < count; i++)
    {
        double value = initialValues != nullptr ? initialValues[i] : 0.0;
        transition->values[i].start = value;
        transition->values[i].target = value;
        transition->values[i].delta = 0.0;
    }
    transition->count = count;
    transition->running = 0;
    transition->curve = curve;
    transition->allocator = allocator;
    return transition;
}

void ZelTransitionDestruct(ZelTransition *transition)
{
    // The size is worked out from count again, so count must not change after construction.
    if (transition->values != nullptr)
        ZelAllocatorDeallocate(transition->allocator, transition->values,
                               (ZelUint32)(transition->count * sizeof(ZelTransitionValue)));
    memset(transition, 0, sizeof(*transition));
}

void ZelTransitionStart(ZelTransition *transition, double startTime, double duration, const double *newValues)
{
    for (ZelUint32 i = 0; i < transition->count; i++)
    {
        ZelTransitionValue *v = &transition->values[i];
        // The old target is saved before it is overwritten. Going from 10 to 30 and restarted
        // midway towards 0, a value runs from 30 with delta -30.
        v->start = v->target;
        v->target = newValues[i];
        v->delta = v->target - v->start;
    }
    transition->running = 1;
    transition->startTime = startTime;
    transition->duration = duration;
}

ZelBool ZelTransitionEvaluate(const ZelTransition *transition, double now, double *valuesOut)
{
    double eased = 0.0;
    ZelBool done = ZEL_TRUE;
    // At rest eased stays 0 and start is written. A finished transition stays marked as running
    // and keeps giving start + delta and ZEL_TRUE.
    if (transition->running)
    {
        double elapsed = now - transition->startTime;
        // A span of zero (or less) would make the fraction 0/0; such a
        // transition is over as soon as it starts.
        double p = transition->duration > 0.0 ? elapsed / transition->duration : (elapsed >= 0.0 ? 1.0 : 0.0);
        if (p <= 0.0)
        {
            done = ZEL_FALSE;
        }
        else if (p >= 1.0)
        {
            eased = 1.0;
        }
        else
        {
            eased = ZelEasingEvaluate(transition->curve, p);
            done = ZEL_FALSE;
        }
    }
    for (ZelUint32 i = 0; i < transition->count; i++)
        valuesOut[i] = transition->values[i].start + eased * transition->values[i].delta;
    return done;
}

void ZelTransitionSet(ZelTransition *transition, const double *values)
{
    for (ZelUint32 i = 0; i < transition->count; i++)
    {
        transition->values[i].start = values[i];
        transition->values[i].target = values[i];
        transition->values[i].delta = 0.0;
    }
    transition->running = 0;
}
