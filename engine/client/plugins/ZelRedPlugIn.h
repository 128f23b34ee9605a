// The RED plug-ins: redundant audio in the manner of RFC 2198. The format's
// bindings list the payload types a RED packet holds, oldest first; the
// encoder owns one inner encoder per binding and sends the frames of the
// last N capture periods in one packet (the current frame as the primary
// block, the last), reusing the bytes it encoded one period earlier. The
// decoder owns one inner decoder per binding and decodes a redundant block
// only when the packet that carried its frame as primary was lost.
//
// The inner coders are found through the owner's plug-in registry, which a
// plug-in reaches through its owner table; the engine installs that table
// after the create slot returns, so the inner coders are made on the first
// packet or frame, and a binding that cannot be served makes every call
// answer false from then on (logged once).
//
// Registered under "RED" with plug-in data 0. One call at a time per
// instance; the inner coders are called on the same thread.
#ifndef ZEL_RED_PLUG_IN_H
#define ZEL_RED_PLUG_IN_H

#include "ZelAudioPlugInCommon.h"
#include "ZelRedRtp.h"
#include "ZelString.h"

typedef enum ZelRedInnerState
{
    ZEL_RED_INNER_PENDING = 0,
    ZEL_RED_INNER_READY = 1,
    ZEL_RED_INNER_FAILED = 2,
} ZelRedInnerState;

typedef struct ZelRedDecoderPlugIn
{
    ZelCodecInstanceHead head;
    ZelAllocator *allocator;
    ZelUint32 clockRate;
    ZelUint16 lastSequenceNumber;
    ZelUint32 lastTimestamp;
    ZelUint8 started;
    ZelAudioSequenceRestart restart;
    ZelRedRtp payload;
    ZelString name;
    ZelSource *source;  // a copy, for the inner decoders' creation
    ZelCodecInstanceHead **inner;  // one per binding, in binding order
    ZelUint32 innerCount;
    ZelRedInnerState innerState;
} ZelRedDecoderPlugIn;

typedef struct ZelRedEncoderPlugIn
{
    ZelCodecInstanceHead head;
    ZelAllocator *allocator;
    ZelUint32 historyCount;
    ZelAudioSamples *history;  // N + 1 slots, oldest first
    ZelCodecInstanceHead **inner;
    ZelUint32 clockRate;
    ZelUint32 innerCount;  // N, the number of bindings
    ZelRedRtp current;
    ZelRedRtp previous;
    ZelSource *source;
    ZelRedInnerState innerState;
    void *plugInData;
} ZelRedEncoderPlugIn;

const ZelEncoderPlugInOps *ZelRedEncoderPlugInGetOps(void);
const ZelDecoderPlugInOps *ZelRedDecoderPlugInGetOps(void);

#endif  // ZEL_RED_PLUG_IN_H
