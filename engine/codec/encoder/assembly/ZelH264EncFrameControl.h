// Graceful degradation in the encoder's frame path: per input picture the
// ladder decides whether the picture is dropped, which enhancement-layer
// pictures are skipped (the top temporal slots it has thinned), learns from
// the base layer's model QP after each coded picture, and watches the base
// layer's quantiser for the application's input-size decision.
//
// Order of a frame (all under the encoder's lock):
//   ZelH264EncFrameControlBegin        active flag, lowest temporal level,
//                                      thresholds, limit mode, rate views
//   ZelH264EncFrameControlDropFrame    drop (history 0, buckets drained or
//                                      counted) or code (history 1)
//   ZelH264EncFrameControlPictureType  every layer's picture type; slot-3
//                                      positions passed over in mode 4 at
//                                      low frame rates
//   per layer s, lowest first:
//     ZelH264EncFrameControlSkipLayer  s > 0: the picture repeats its
//                                      reference when its slot is thinned
//     (the layer's picture is coded)
//     ZelH264EncFrameControlAfterLayer skipped pictures charged to the
//                                      buffers; the ladder's next level
//   ZelH264EncFrameControlEnd          resolution monitor
//
// The GD state of the base layer's encoder drives every layer; the encoders
// of the upper layers only receive its pause flag and temporal level.
#ifndef ZEL_H264_ENC_FRAME_CONTROL_H
#define ZEL_H264_ENC_FRAME_CONTROL_H

#include "ZelH264Encoder.h"
#include "ZelH264GracefulDegradation.h"
#include "ZelH264RateControlModel.h"
#include "ZelTypes.h"

// After construction and after every rebuild of the layers: the ladder's
// layer count, re-armed flags, counter and resolution monitor, and the
// spatial levels the configuration allows (with graceful degradation off or
// outside top-layer mode every layer keeps level 0, the top one of several
// may go to 1; in top-layer mode the top layer starts at level 1).
void ZelH264EncFrameControlConfigure(ZelH264Encoder *e);

// Window sharing first switches graceful degradation off, sets every
// temporal layer's QP offset to 0 and, after an IDR picture, holds every
// layer's maximum QP to 46 (all kept in the configuration copy). In
// temporal mode 4, after an IDR picture, a top-layer QP of 27 or more
// restarts the temporal structure (the picture is coded in slot 0 in every
// layer) up to 10 pictures in a row; a QP below 27 clears that count.
void ZelH264EncFrameControlBegin(ZelH264Encoder *e);
// True when graceful degradation drops this input picture (never an IDR
// picture): the history records it, the frame-dropped flag is set and the
// rate control's buffers are drained for it (counted as a skipped frame by
// the buffer method). Otherwise records a coded picture and returns false.
ZelBool ZelH264EncFrameControlDropFrame(ZelH264Encoder *e, ZelBool idrDue);
// Before a coded picture: every layer's picture type (3 IDR; in mode 4, 1
// where the structure restarts, every fourth picture or at a window-sharing
// restart; else 0). In temporal mode 4 at 10 frames/s or less (after
// the ladder's temporal level) only slots 0 and 2 are coded: a slot-3
// position is passed over by every layer, and the rate control takes the
// two-slot targets.
void ZelH264EncFrameControlPictureType(ZelH264Encoder *e);
// Whether upper layer s (1 or 2) skips this picture: graceful degradation
// enabled and paused, or the layer's flag for the base picture's slot
// cleared while the layer below was coded at a QP of 37 or less.
ZelBool ZelH264EncFrameControlSkipLayer(ZelH264Encoder *e, ZelUint32 s);
// After layer s's picture was coded.
void ZelH264EncFrameControlAfterLayer(ZelH264Encoder *e, ZelUint32 s);
// After every input picture, coded or dropped.
void ZelH264EncFrameControlEnd(ZelH264Encoder *e);

// A skipped enhancement picture under the buffer method: counted as a frame
// and as pending for the layer below's hand-off, its bits gathered.
void ZelRcCountSkippedFrame(ZelH264RcState *rc, ZelInt64 bits);

// The application's input-size callback (null to remove it). It is called
// from ZelH264EncoderEncodeFrame with the encoder's lock held, on the
// encoding thread: it must not call any function of the same encoder (the
// lock is recursive, so a call would not block but would change the encoder
// in the middle of a picture). Takes the lock.
void ZelH264EncoderRegisterGdCallback(ZelH264Encoder *encoder, ZelH264GdCallback callback, void *userData);
// The smallest (highest) and largest (lowest) graceful-degradation spatial
// level of layer sqLyr: level below 3 and sqLyr below the number of layers,
// else 1 with a warning. Take the lock.
ZelUint32 ZelH264EncoderSetGdHighestSpatialLevel_(ZelH264Encoder *encoder, ZelUint32 sqLyr, ZelUint32 level);
ZelUint32 ZelH264EncoderSetGdLowestSpatialLevel_(ZelH264Encoder *encoder, ZelUint32 sqLyr, ZelUint32 level);
// Top-layer mode: graceful degradation always active and allowed to thin
// the top layer from the start (its highest spatial level 1; 0 when the
// mode is 0). The mode is stored whatever the level setter says; 1 when the
// level was refused, 5 for a null encoder.
ZelUint32 ZelH264EncoderSetGdTopLayerMode(ZelH264Encoder *encoder, ZelUint32 mode);
ZelUint32 ZelH264EncoderGetGdTopLayerMode(ZelH264Encoder *encoder);
// A copy of the ladder's state, for tests and diagnostics.
void ZelH264EncoderGetGdState(ZelH264Encoder *encoder, ZelH264GdState *out);

#endif  // ZEL_H264_ENC_FRAME_CONTROL_H
