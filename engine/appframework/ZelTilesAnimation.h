// ZelTilesAnimation: one moving thing of the tiles scene (a tile's
// rectangle, a bar, the rotation, the self view).
//
// It wraps a smoothing filter over the animated object's own values with two
// callbacks: the target callback writes the wanted values into the values
// array, the apply callback pushes the current values to the scene nodes.
// A change asked for at rest may jump (applied at the next advance without
// steps); a change asked for while a transition runs always glides after it.
//
// Not locked: the tiles scene uses it under its scene lock. Times are
// milliseconds of the caller's monotonic clock.
#ifndef ZEL_TILES_ANIMATION_H
#define ZEL_TILES_ANIMATION_H

#include "ZelAllocator.h"
#include "ZelEasing.h"
#include "ZelTransition.h"
#include "ZelTypes.h"

typedef void (*ZelTilesAnimationCallback)(void *userData);

typedef struct ZelTilesAnimation
{
    ZelSmoothingFilter filter;
    double *values;  // belongs to the animated object
    ZelUint8 running;
    ZelUint8 pending;
    ZelUint8 snap;
    double duration;  // ms, of the next transition
    ZelTilesAnimationCallback targetCallback;
    ZelTilesAnimationCallback applyCallback;
    void *userData;
} ZelTilesAnimation;

// Builds the filter over count values, starting at rest on the current
// contents of values. Null when a callback, the values or the filter is
// missing.
ZelTilesAnimation *ZelTilesAnimationConstruct(ZelTilesAnimation *animation, const ZelEasingCurve *easing,
                                              ZelUint32 count, double *values,
                                              ZelTilesAnimationCallback targetCallback,
                                              ZelTilesAnimationCallback applyCallback, void *userData,
                                              ZelAllocator *allocator);
void ZelTilesAnimationDestruct(ZelTilesAnimation *animation);

// Asks for the targets again; at rest the change jumps at the next advance,
// during a transition it glides (over durationMs) once that one ends.
void ZelTilesAnimationRequestJumpWhenIdle(ZelTilesAnimation *animation, double durationMs);
// Asks for a glide over durationMs; a jump still waiting is applied at once.
void ZelTilesAnimationRequestGlide(ZelTilesAnimation *animation, double durationMs);
// Moves the values to nowMs; ZEL_TRUE when the animation came to rest with
// nothing pending.
ZelBool ZelTilesAnimationAdvance(ZelTilesAnimation *animation, double nowMs);

#endif  // ZEL_TILES_ANIMATION_H
