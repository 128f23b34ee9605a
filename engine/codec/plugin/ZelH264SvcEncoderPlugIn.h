// The H.264 SVC encoder plug-in: the operation table the media engine drives
// for each local video source whose negotiated payload is H.264, and the
// direct functions the application capturer calls.
//
// A captured frame enters slot 2, waits in a queue of two and is taken by
// the plug-in's "H264 Encoder" thread, which drops it when frames wait too
// long, follows resolution and aspect changes, works out the RTP timestamp
// increment (90 kHz from the frame's 64-bit sample time) and runs the
// encoder. The encoder's slice threads hand each NAL unit back through the
// output callbacks; the plug-in puts the slice threads' output in order and
// sends each unit as its own RTP payload through the owner (or the send
// hook a test or wrapping encoder sets).
//
// Locks: the encoder's own lock is taken inside encoder calls, never with
// the plug-in lock held, since the slice threads' callbacks take the
// plug-in lock while an encoding call holds the encoder's.
#ifndef ZEL_H264_SVC_ENCODER_PLUG_IN_H
#define ZEL_H264_SVC_ENCODER_PLUG_IN_H

#include <atomic>

#include "ZelCodecPlugIn.h"
#include "ZelH264Encoder.h"
#include "ZelH264GracefulDegradation.h"
#include "ZelH264SvcEncoderPace.h"
#include "ZelMutex.h"
#include "ZelQueue.h"
#include "ZelRateTracker.h"
#include "ZelThread.h"
#include "ZelTypes.h"

#define ZEL_SVC_ENCODER_STREAM_SVC 0u
#define ZEL_SVC_ENCODER_STREAM_AVC 2u
#define ZEL_SVC_ENCODER_MAX_PAYLOAD 1200u
#define ZEL_SVC_ENCODER_INTRA_REQUESTED 3u
// What an SVC slice's payload adds to it: the STAP-A byte, the PACSI unit
// (8 bytes) and the prefix unit (4 bytes) with their lengths, and the
// slice's length.
#define ZEL_SVC_ENCODER_SLICE_OVERHEAD 19u

// The five words handed to the encoded-frame listener.
typedef struct ZelH264EncodedFrameInfo
{
    ZelUint32 qps;           // byte 0: layer 0's last t = 0 slice QP, byte 1: layer 1's
    ZelUint32 temporalId;    // of layer 0's current picture
    ZelUint32 gdDropped;     // bytes 0 and 1 both 1 when graceful degradation dropped the frame
    ZelUint32 temporalMode;  // of the base layer
    ZelUint32 numSpatialLayers;
} ZelH264EncodedFrameInfo;

typedef struct ZelH264SvcEncoderPlugIn ZelH264SvcEncoderPlugIn;
typedef void (*ZelH264EncodedFrameListener)(ZelH264SvcEncoderPlugIn *plugIn, const ZelH264EncodedFrameInfo *info,
                                            void *userData);

// A slice held back until the slice threads before its own have finished.
typedef struct ZelH264SvcHeldSlice
{
    struct ZelH264SvcHeldSlice *next;
    ZelH264EncOutputBuffer buffer;
    ZelUint32 layer;
    ZelBool last;
} ZelH264SvcHeldSlice;

struct ZelH264SvcEncoderPlugIn
{
    ZelCodecInstanceHead base;  // first: the engine reaches the instance through it
    ZelAllocator *allocator;
    ZelUint32 streamType;
    ZelInt32 packetizationMode;  // -1: not set
    ZelUint32 sourceType;        // 0 camera, 2 shared application
    ZelUint8 fec[3];
    ZelUint8 freeOrder[3];

    ZelH264Encoder encoder;
    ZelQueue queue;
    ZelThread thread;
    ZelMutex lock;

    // Per frame, under the lock.
    ZelUint8 firstPacketSent[3];
    ZelUint32 layerQp[3];
    ZelUint32 frameType;  // of the current slice: 3 IDR, 1 t = 0, else 0
    ZelUint32 lastSliceSent;  // slice threads that delivered their last slice
    ZelUint32 layerSlicesDone[3];  // the same per spatial layer
    ZelUint32 maxPayload;
    ZelUint32 clockRate;
    ZelTime captureTime;         // wall clock, of the current frame
    ZelTime previousSampleTime;  // ZEL_TIME_MAX: none yet
    ZelUint32 pendingIncrement;
    ZelUint64 bytesSent;
    ZelUint64 nalBytes;
    ZelUint8 resolutionChanged;
    // An SVC stream's parameter sets and SEI messages of the current IDR
    // frame, which travel with its first slice.
    ZelUint8 intraUnits[1024];
    ZelUint32 intraUnitLengths[8];
    ZelUint32 intraUnitCount;
    ZelUint32 intraUnitBytes;
    // Tail slices held back for aggregation: prefix and slice units, and
    // their bytes with a 2-byte length each.
    ZelUint8 heldUnits[2 * ZEL_SVC_ENCODER_MAX_PAYLOAD];
    ZelUint32 heldLengths[16];
    ZelUint32 heldCount;
    ZelUint32 heldBytes;

    // In-order delivery of the slice threads' output.
    ZelH264SvcHeldSlice *held[ZEL_H264_ENCODER_MAX_THREADS];
    ZelUint8 threadFinished[ZEL_H264_ENCODER_MAX_THREADS];
    ZelUint32 activeThread;

    ZelUint32 intraRequest;  // 3 or 0
    ZelRateTracker inputRate;
    ZelRateTracker encodedRate;
    ZelRateTracker intraRate;
    ZelUint32 intraCount;
    ZelTime rateMeasureTime;  // 0: measure at the next frame

    ZelUint32 averageAge;    // ms, running
    std::atomic<ZelUint32> ageThreshold;  // ms
    std::atomic<ZelUint32> paused;
    std::atomic<ZelUint32> showWidth;
    std::atomic<ZelUint32> showHeight;
    std::atomic<ZelUint32> showFrameRate;
    void *sendContext;
    std::atomic<ZelUint32> directMode;

    ZelH264EncodedFrameListener listener;
    void *listenerData;

    ZelPace pace;  // its own lock, taken after the plug-in lock

    ZelBool queueBuilt;
    ZelBool threadBuilt;
    ZelBool lockBuilt;
    ZelBool encoderBuilt;
    ZelBool trackersBuilt;
};

const ZelEncoderPlugInOps *ZelH264SvcEncoderPlugInGetOps(void);

// Slot 0 and its steps on storage the caller owns (null, with nothing left,
// on failure). The source gives the source type; plugInData is the send
// context handed back with every packet.
ZelCodecInstanceHead *ZelH264SvcEncoderPlugInCreate(const ZelSource *source, const ZelMedia *media, void *owner,
                                                    ZelUint32 plugInData, ZelAllocator *allocator);
ZelH264SvcEncoderPlugIn *ZelH264SvcEncoderPlugInConstruct(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 sourceType,
                                                          const ZelMedia *media, void *owner, void *sendContext,
                                                          ZelAllocator *allocator);
void ZelH264SvcEncoderPlugInDestruct(ZelH264SvcEncoderPlugIn *plugIn);

// The frame path: queues the frame (waiting while two wait when nonBlocking
// is false), or in direct mode encodes it on the caller's thread.
ZelBool ZelH264SvcEncoderPlugInSendFrame(const ZelMediaSample *frame, ZelH264SvcEncoderPlugIn *plugIn,
                                         ZelBool nonBlocking);

// Full intra requests from receivers give at most one IDR frame a second.
void ZelH264SvcEncoderPlugInProcessFir(ZelH264SvcEncoderPlugIn *plugIn);

// Configuration; true on success, errors logged. None of them may be
// called holding the plug-in lock (they take the encoder's).
ZelBool ZelH264SvcEncoderPlugInSetParams(ZelH264SvcEncoderPlugIn *plugIn, const ZelH264EncCfg *cfg,
                                         const ZelH264EncSLyrCfg *layerCfg);
// The same for one to three spatial layers: a null-ended list of layer
// records, lowest first (an "H264" stream takes one). Two or three layers
// send the upper layers' slices (type 20) each in a STAP-A behind a PACSI
// unit, and every layer's parameter sets with the IDR frame's first slice;
// each upper layer predicts from the layer below.
ZelBool ZelH264SvcEncoderPlugInSetParamsLayers(ZelH264SvcEncoderPlugIn *plugIn, const ZelH264EncCfg *cfg,
                                               const ZelH264EncSLyrCfg *const *layerCfgs);
// The per-packet overhead the encoder's rate control assumes, for every
// spatial-and-quality layer and temporal layer 0..3: 48 bytes for an AVC
// stream, 65 for an SVC stream's base layer and 59 for its other layers.
ZelBool ZelH264SvcEncoderPlugInUpdatePacketOverhead(ZelH264SvcEncoderPlugIn *plugIn);
ZelBool ZelH264SvcEncoderPlugInSetFrameDimensions(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 width, ZelUint32 height,
                                                  ZelUint32 parNumerator, ZelUint32 parDenominator);
// False when the encoder refuses the thread count.
ZelBool ZelH264SvcEncoderPlugInSetNumThreads(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 count);
void ZelH264SvcEncoderPlugInSetAgeThreshold(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 ms);
ZelUint32 ZelH264SvcEncoderPlugInGetAgeThreshold(ZelH264SvcEncoderPlugIn *plugIn);
void ZelH264SvcEncoderPlugInSetDirectMode(ZelH264SvcEncoderPlugIn *plugIn, ZelBool on);
ZelUint32 ZelH264SvcEncoderPlugInGetCodecVersion(ZelH264SvcEncoderPlugIn *plugIn);
void ZelH264SvcEncoderPlugInSetEncodedFrameListener(ZelH264SvcEncoderPlugIn *plugIn,
                                                    ZelH264EncodedFrameListener listener, void *userData);

// PACE control: each takes the plug-in lock, then the PACE lock. The
// listener is called on the encoder thread after an encoded frame, with
// neither lock held, and may call any function of the plug-in.
void ZelH264SvcEncoderPlugInEnablePace(ZelH264SvcEncoderPlugIn *plugIn);
void ZelH264SvcEncoderPlugInDisablePace(ZelH264SvcEncoderPlugIn *plugIn);
void ZelH264SvcEncoderPlugInSetPaceListener(ZelH264SvcEncoderPlugIn *plugIn, ZelPaceListener listener);
void ZelH264SvcEncoderPlugInSetPaceListenerData(ZelH264SvcEncoderPlugIn *plugIn, void *data);
void ZelH264SvcEncoderPlugInSetPaceThreshLevel(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 level);
void ZelH264SvcEncoderPlugInSetMaxNumberOfFrameRatePoints(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 count);
void ZelH264SvcEncoderPlugInSetLowRateHdMode(ZelH264SvcEncoderPlugIn *plugIn, ZelBool on);
void ZelH264SvcEncoderPlugInSetSingleResolutionMode(ZelH264SvcEncoderPlugIn *plugIn, ZelBool on);
void ZelH264SvcEncoderPlugInSetMaxInputParams(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 width, ZelUint32 height,
                                              ZelUint32 frameRate);
// The names the application capturer knows the PACE controls by.
static inline void ZelH264SvcEncoderPlugInSetPaceCallback(ZelH264SvcEncoderPlugIn *plugIn, ZelPaceListener listener)
{
    ZelH264SvcEncoderPlugInSetPaceListener(plugIn, listener);
}
static inline void ZelH264SvcEncoderPlugInSetPaceUserData(ZelH264SvcEncoderPlugIn *plugIn, void *data)
{
    ZelH264SvcEncoderPlugInSetPaceListenerData(plugIn, data);
}
static inline void ZelH264SvcEncoderPlugInSetMaxFrameRatePoints(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 count)
{
    ZelH264SvcEncoderPlugInSetMaxNumberOfFrameRatePoints(plugIn, count);
}
static inline void ZelH264SvcEncoderPlugInSetLowRateHd(ZelH264SvcEncoderPlugIn *plugIn, ZelBool on)
{
    ZelH264SvcEncoderPlugInSetLowRateHdMode(plugIn, on);
}
static inline void ZelH264SvcEncoderPlugInSetPaceSingleLayer(ZelH264SvcEncoderPlugIn *plugIn, ZelBool on)
{
    ZelH264SvcEncoderPlugInSetSingleResolutionMode(plugIn, on);
}
// The encoder's operating mode; PACE learns it. Not under the plug-in lock.
ZelBool ZelH264SvcEncoderPlugInSetOperatingMode(ZelH264SvcEncoderPlugIn *plugIn, const ZelH264OperatingMode *mode);
// Registered with the encoder's graceful degradation: downsample and
// upsample signals bound the operating points PACE tries, while a PACE
// listener is set.
void ZelH264SvcEncoderPlugInOnGdEvent(const ZelH264GdResolutionSignal *signal, void *plugIn);

// Packetises one NAL unit of spatial layer layer as the slice threads'
// output would be, taking the encoder's last picture as the current one:
// for measuring the packetiser alone.
void ZelH264SvcEncoderPlugInPacketise(ZelH264SvcEncoderPlugIn *plugIn, const ZelUint8 *nal, ZelUint32 length,
                                      ZelUint32 layer, ZelBool lastOfThread);

// Graceful-degradation settings handed to the encoder; true when it took
// the value (QP entries below 4, ATBA layers up to 5).
ZelBool ZelH264SvcEncoderPlugInSetGdTopLayerMode(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 mode);
ZelBool ZelH264SvcEncoderPlugInSetGdLowestTemporalLevel(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 level);
ZelBool ZelH264SvcEncoderPlugInSetGdMiddleQp(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 index, ZelUint32 qp);
ZelBool ZelH264SvcEncoderPlugInSetGdHighQp(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 index, ZelUint32 qp);
ZelBool ZelH264SvcEncoderPlugInSetGdLowQp(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 index, ZelUint32 qp);
ZelBool ZelH264SvcEncoderPlugInSetAtbaMaxRatio(ZelH264SvcEncoderPlugIn *plugIn, ZelUint32 layer, ZelUint32 percent);

// Statistics: frames per second.
ZelUint32 ZelH264SvcEncoderPlugInGetFrameRate(ZelH264SvcEncoderPlugIn *plugIn);
ZelUint32 ZelH264SvcEncoderPlugInGetEncodedFrameRate(ZelH264SvcEncoderPlugIn *plugIn);

// The sender's shaper tables for a payload of spatial layer layer and
// temporal id t.
ZelUint8 ZelH264SvcEncoderPlugInDropLevel(ZelUint32 sourceType, ZelUint32 layer, ZelUint32 t, ZelBool intraStart);
ZelUint32 ZelH264SvcEncoderPlugInPriority(ZelUint32 layer, ZelUint32 t);

#endif  // ZEL_H264_SVC_ENCODER_PLUG_IN_H
