// The renderer's entry points that the app participant calls during a call.
// The renderer itself (the conference window, its scene and its receive
// policy) is built apart; until then these calls do nothing.
#ifndef ZEL_APP_RENDERER_H
#define ZEL_APP_RENDERER_H

#include "ZelTypes.h"

typedef struct ZelAppRenderer ZelAppRenderer;

// Drops the per-call state (sources, selections, limits) after a call ends.
void ZelAppRendererReset(ZelAppRenderer *renderer);
// A call started; audioFlag is the call event's integer.
void ZelAppRendererOnCallStarted(ZelAppRenderer *renderer, ZelInt32 audioFlag);
// The conference was joined.
void ZelAppRendererOnJoined_(ZelAppRenderer *renderer);

#endif  // ZEL_APP_RENDERER_H
