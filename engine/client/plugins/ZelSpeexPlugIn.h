// The Speex plug-ins: the engine's wideband voice codec over libspeex, with
// the frame-size, channel and sample-rate checks, the RTP timestamp
// bookkeeping, the loss counting and the loss concealment around the
// library. The mode follows the format's clock rate: above 16000 Hz
// ultra-wideband (quality 8), above 8000 Hz wideband (5), else narrowband (6).
//
// Registered under "SPEEX" with plug-in data 0; also the inner coders of
// RED. One call at a time per instance; the head's lock guards only the
// reference count.
#ifndef ZEL_SPEEX_PLUG_IN_H
#define ZEL_SPEEX_PLUG_IN_H

#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>

#include "ZelAudioPlugInCommon.h"
#include "ZelString.h"

#define ZEL_SPEEX_OUTPUT_BUFFER_SIZE 1280u
#define ZEL_SPEEX_PACKET_OVERHEAD_BITS 488u
#define ZEL_SPEEX_DEFAULT_BIT_RATE 15000u
#define ZEL_SPEEX_PLC_TUNING 20

typedef struct ZelSpeexDecoderPlugIn
{
    ZelCodecInstanceHead head;
    ZelAllocator *allocator;
    ZelUint32 clockRate;
    ZelUint32 channels;
    const SpeexMode *mode;
    SpeexBits bits;
    void *decoder;
    ZelInt32 frameSize;     // per channel
    ZelUint32 frameSamples;  // frame size x channels
    ZelAudioSamples output;
    ZelAudioDelivery delivery;  // the frame each decoded frame is delivered in
    ZelUint8 deliveryBuilt;
    ZelUint32 nextTimestamp;
    ZelUint16 nextSequenceNumber;
    ZelUint8 started;
    ZelAudioSequenceRestart restart;
    ZelString name;
    SpeexStereoState *stereo;
} ZelSpeexDecoderPlugIn;

typedef struct ZelSpeexEncoderPlugIn
{
    ZelCodecInstanceHead head;
    ZelAllocator *allocator;
    const SpeexMode *mode;
    SpeexBits bits;
    void *encoder;
    ZelUint8 transmit;
    ZelInt32 frameSize;
    ZelDataBuffer output;
    ZelUint32 clockRate;
    ZelUint32 channels;
    ZelInt32 codecBitRate;
    ZelInt32 quality;
    ZelUint32 frameLength;
    ZelInt16 *stereoScratch;  // one stereo frame: the library folds it in place
    void *plugInData;
} ZelSpeexEncoderPlugIn;

const ZelEncoderPlugInOps *ZelSpeexEncoderPlugInGetOps(void);
const ZelDecoderPlugInOps *ZelSpeexDecoderPlugInGetOps(void);

// The mode of a clock rate, or null for 0; quality receives its quality.
const SpeexMode *ZelSpeexModeForClockRate(ZelUint32 clockRate, ZelInt32 *quality);

// Encodes one input block and sends it; false when refused (see the log).
ZelBool ZelSpeexEncoderPlugInProcessFrame(ZelSpeexEncoderPlugIn *encoder, const ZelAudioSamples *samples,
                                          ZelTime presentationTime);

#endif  // ZEL_SPEEX_PLUG_IN_H
