// ZelTransition: a set of values that move from their last targets to new
// targets along an easing curve over a time span (the tiled layout's tile
// positions, bars, rotation and self view).
//
// The owner embeds it and evaluates it with its own clock (any time unit, the
// same for start and evaluate). It owns the array of per-value entries,
// taken from the allocator given at construction; the curve is borrowed and
// must outlive it. Not locked: the owner serialises its use.
//
// The tiles scene knows the same object as ZelSmoothingFilter; the names
// below the main interface are that view of it.
#ifndef ZEL_TRANSITION_H
#define ZEL_TRANSITION_H

#include "ZelAllocator.h"
#include "ZelEasing.h"
#include "ZelTypes.h"

typedef struct ZelTransitionValue
{
    double start;
    double target;
    double delta;  // target - start while a transition runs
} ZelTransitionValue;

typedef struct ZelTransition
{
    ZelTransitionValue *values;
    ZelUint32 count;
    ZelUint8 running;
    double startTime;
    double duration;
    const ZelEasingCurve *curve;
    ZelAllocator *allocator;
} ZelTransition;

// Builds count entries at rest on the initial values (0 without values).
// Null when the curve or the allocator is missing or the entries cannot be
// allocated.
ZelTransition *ZelTransitionConstruct(ZelTransition *transition, const double *initialValues, ZelUint32 count,
                                      const ZelEasingCurve *curve, ZelAllocator *allocator);
void ZelTransitionDestruct(ZelTransition *transition);
// Starts from the previous targets (never from a value reached on the way)
// towards newValues, at startTime for duration.
void ZelTransitionStart(ZelTransition *transition, double startTime, double duration, const double *newValues);
// Writes start + curve((now - startTime) / duration) * delta for every value;
// returns ZEL_TRUE when the transition has reached its end or none runs.
ZelBool ZelTransitionEvaluate(const ZelTransition *transition, double now, double *valuesOut);
// Sets every value at once: start = target = value, nothing running.
void ZelTransitionSet(ZelTransition *transition, const double *values);

typedef ZelTransition ZelSmoothingFilter;

static inline ZelSmoothingFilter *ZelSmoothingFilterConstruct(ZelSmoothingFilter *filter, const double *initialValues,
                                                              ZelUint32 count, const ZelEasingCurve *easing,
                                                              ZelAllocator *allocator)
{
    return ZelTransitionConstruct(filter, initialValues, count, easing, allocator);
}

static inline void ZelSmoothingFilterDestruct(ZelSmoothingFilter *filter)
{
    ZelTransitionDestruct(filter);
}

static inline void ZelSmoothingFilterStart(ZelSmoothingFilter *filter, double startTime, double duration,
                                           const double *targetValues)
{
    ZelTransitionStart(filter, startTime, duration, targetValues);
}

static inline ZelBool ZelSmoothingFilterEvaluate(const ZelSmoothingFilter *filter, double time, double *valuesOut)
{
    return ZelTransitionEvaluate(filter, time, valuesOut);
}

static inline void ZelSmoothingFilterReset(ZelSmoothingFilter *filter, const double *values)
{
    ZelTransitionSet(filter, values);
}

#endif  // ZEL_TRANSITION_H
