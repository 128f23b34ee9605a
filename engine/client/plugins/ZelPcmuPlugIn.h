// The PCMU plug-ins: G.711 mu-law audio ("PCMU", 8000 Hz, one channel)
// between the engine's PCM frames and RTP. The encoder turns each frame into
// one byte per sample, first bringing a frame of another rate or of more
// channels to 8000 Hz mono (an application's audio comes at its own rate);
// the decoder turns each packet back into a frame,
// counting lost packets but keeping no codec history.
//
// Registered under "PCMU" with plug-in data 0. One call at a time per
// instance; the head's lock guards only the reference count.
#ifndef ZEL_PCMU_PLUG_IN_H
#define ZEL_PCMU_PLUG_IN_H

#include "ZelAudioG711.h"
#include "ZelAudioPlugInCommon.h"
#include "ZelAudioResampler.h"
#include "ZelMediaPayload.h"

typedef struct ZelPcmuDecoderPlugIn
{
    ZelCodecInstanceHead head;
    ZelUint16 nextSequenceNumber;
    ZelUint8 started;
    ZelAudioSequenceRestart restart;
    ZelAllocator *allocator;
    ZelG711Decoder g711;
    ZelAudioDelivery delivery;  // the frame each packet is delivered in
} ZelPcmuDecoderPlugIn;

typedef struct ZelPcmuEncoderPlugIn
{
    ZelCodecInstanceHead head;
    ZelAllocator *allocator;
    void *plugInData;
    ZelDataBuffer output;  // the last packet's bytes, reused when no one holds them
    ZelAudioResampler resampler;  // to 8000 Hz, for input at resamplerRate
    ZelUint32 resamplerRate;      // 0: none built
    ZelInt16 *converted;          // the frame at 8000 Hz mono
    ZelUint32 convertedCapacity;  // in samples
    ZelMediaPayload payload;      // each packet's "#PKT" entry, empty between frames
} ZelPcmuEncoderPlugIn;

const ZelEncoderPlugInOps *ZelPcmuEncoderPlugInGetOps(void);
const ZelDecoderPlugInOps *ZelPcmuDecoderPlugInGetOps(void);

#endif  // ZEL_PCMU_PLUG_IN_H
