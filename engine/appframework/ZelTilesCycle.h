// The tiles scene's layout transitions and its once-a-second statistics,
// as run by the per-frame cycle on the render thread under the scene lock.
//
// A layout asked for while idle starts a transition (the layout runs once,
// at that edge); the transition animates for its duration, then settles for
// 3 s more (less when an urgent layout waits) until both strips are at
// rest, and only then can the next layout start. Callers waiting for the
// transitions to settle are counted here and woken through the owner's
// semaphore.
#ifndef ZEL_TILES_CYCLE_H
#define ZEL_TILES_CYCLE_H

#include "ZelTypes.h"

#define ZEL_TILES_TRANSITION_IDLE 0u
#define ZEL_TILES_TRANSITION_ANIMATING 1u
#define ZEL_TILES_TRANSITION_SETTLING 2u

// Frame results of ZelTilesCycleStep.
#define ZEL_TILES_CYCLE_STARTED 1u        // a layout ran this frame
#define ZEL_TILES_CYCLE_FINISHED 2u       // the transition's animation ended this frame
#define ZEL_TILES_CYCLE_WAKE_SETTLED 4u   // the last settle waiter must be released

typedef struct ZelTilesCycle
{
    ZelUint32 state;
    ZelUint8 requested;
    ZelUint8 urgent;
    ZelUint8 fast;
    ZelUint8 chained;
    double start;     // ms
    double duration;  // ms
    ZelUint32 settleWaiters;
} ZelTilesCycle;

// Asks for a layout; urgent shortens the settling, fast the transition.
void ZelTilesCycleRequest(ZelTilesCycle *cycle, ZelBool urgent, ZelBool fast);
// Asks for a layout at once after the current one, keeping its duration;
// for a layout that finds its own result must be redone.
void ZelTilesCycleRequestChained(ZelTilesCycle *cycle);

// One frame at nowMs. layout runs at the start of a transition; it may ask
// for a chained layout. Returns ZEL_TILES_CYCLE_* flags.
ZelUint32 ZelTilesCycleStep(ZelTilesCycle *cycle, double nowMs, ZelBool stripsAtRest, void (*layout)(void *context),
                            void *context);

// A caller about to wait for the transitions to settle: counts the waiters
// the running transition and a pending layout stand for (making that layout
// urgent). ZEL_TRUE when the caller must wait for the wake; ZEL_FALSE when
// nothing runs or someone already waits.
ZelBool ZelTilesCycleAddSettleWaiters(ZelTilesCycle *cycle);

// The statistics pass, due when more than 1000 ms passed since the last.
typedef struct ZelTilesStatistics
{
    double time;          // ms of the last pass
    ZelUint32 frames;     // the render scene's frame count then
    ZelUint32 measured;   // render rate, thousandths of a frame per second
    ZelUint32 requested;  // frame rate asked for every shown tile
} ZelTilesStatistics;

// Runs the pass when due: *rendered gets the frame rate since the last pass,
// and the result tells whether a layout should follow (the measured rate has
// moved 5 frames per second or more from the requested one, and the last
// transition started more than 5 s ago). ZEL_FALSE with nothing changed
// when not due.
ZelBool ZelTilesStatisticsStep(ZelTilesStatistics *statistics, double nowMs, ZelUint32 frameCount,
                               double transitionStartMs, ZelUint32 *rendered, ZelBool *relayout);

#endif  // ZEL_TILES_CYCLE_H
