// The renderer's call entry points: empty until the renderer is built.
#include "ZelAppRenderer.h"

void ZelAppRendererReset(ZelAppRenderer *) {}

void ZelAppRendererOnCallStarted(ZelAppRenderer *, ZelInt32) {}

void ZelAppRendererOnJoined_(ZelAppRenderer *) {}
