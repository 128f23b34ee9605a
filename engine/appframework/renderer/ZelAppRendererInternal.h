// What the renderer's source files share: the log macro and the call
// operations' guarded forms.
#ifndef ZEL_APP_RENDERER_INTERNAL_H
#define ZEL_APP_RENDERER_INTERNAL_H

#include "ZelAppFramework.h"
#include "ZelAppRenderer.h"
#include "ZelLog.h"

#define RLOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

// Integer part and hundredths of value / unit, for the "%u.%02u" texts.
static inline ZelUint32 ZelAppRendererUnits(ZelUint32 value, ZelUint32 unit) { return value / unit; }
static inline ZelUint32 ZelAppRendererHundredths(ZelUint32 value, ZelUint32 unit)
{
    return (ZelUint32)(((ZelUint64)(value % unit) * 100u) / unit);
}

// The stream cut of the processor ladder at its current step, at most the
// user's maximum (resourceLock held).
ZelUint32 ZelAppRendererStreamCut_(const ZelAppRenderer *renderer);
// The selected show request with showParams[first..first + count - 1].
void ZelAppRendererSendSelected_(ZelAppRenderer *renderer, ZelUint32 first, ZelUint32 count);
// Puts the ladder back to its start for a new call (resourceLock held).
void ZelAppRendererResetCpu_(ZelAppRenderer *renderer);
// Fills the CPU block's defaults and initial thresholds from the monitor.
void ZelAppRendererInitCpu_(ZelAppRenderer *renderer, const ZelResourceMonitor *monitor);

// The scene's requests, on its "TilesUpdate" thread (owner: the renderer).
void ZelAppRendererSetStreamParameters_(void *scene, const ZelTilesStreamRequest *streams, ZelUint32 streamCount,
                                        const ZelTilesSlotRequest *slots, ZelUint32 slotCount, void *owner);

// resourceLock, taken and let go through these: the selected-count request
// queued while it is held (ZelAppRendererQueueSelectedRequest_) is made when
// the outermost hold ends, outside the lock.
void ZelAppRendererLockResources_(ZelAppRenderer *renderer);
void ZelAppRendererUnlockResources_(ZelAppRenderer *renderer);
void ZelAppRendererQueueSelectedRequest_(ZelAppRenderer *renderer, ZelLocalParticipant *lp, ZelUint32 count);

// Gives back the sources of pin clicks not yet done.
void ZelAppRendererDropPendingPins_(ZelAppRenderer *renderer);

#endif  // ZEL_APP_RENDERER_INTERNAL_H
