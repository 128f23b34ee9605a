// ZelClientReceiver: the receiving end of one remote source. It keeps one
// decoder plug-in instance chosen by payload type, unwraps retransmissions
// and feeds FEC from the secondary SSRC back into the primary stream, carries
// the decoder's intra and NACK requests to the media connection, turns RTP
// timestamps into media and wall-clock times, and delivers decoded frames to
// the session.
//
// Locks: the receiver's lock guards the decoder pointer, the payload types,
// the statistics, the trackers and the energy flags; it is never held while
// a decoder runs, is created or destroyed, nor while a session notification
// runs. The sender-report and elapsed-time pairs have a lock of their own
// (they are written on the RTCP path and read on decoder threads), and the
// lost-packet and concealed-frame counters are atomics.
#ifndef ZEL_CLIENT_RECEIVER_H
#define ZEL_CLIENT_RECEIVER_H

#include "ZelClientMediaSession.h"
#include "ZelClientStatistics.h"
#include "ZelCodecPlugIn.h"
#include "ZelEnergyRanker.h"
#include "ZelMediaPayload.h"
#include "ZelMediaTools.h"
#include "ZelMutex.h"
#include "ZelRateTracker.h"
#include "ZelRecursiveGuard.h"
#include "ZelRtp.h"
#include "ZelSource.h"
#include "ZelUlpFecReceiver.h"

// No 7-bit payload type takes this value.
#define ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE 257u
#define ZEL_CLIENT_RECEIVER_FEC_WINDOW 256u
#define ZEL_CLIENT_RECEIVER_RATE_TRACKERS 6u

// What the receiver's decoders reach it through. The receiver and every
// decoder naming it hold a count; the receiver's destruction stops the guard
// and waits for the decoders' calls in flight, so a decoder that outlives
// the receiver finds it gone rather than freed.
typedef struct ZelClientReceiverLink
{
    ZelRecursiveGuard guard;
    ZelMutex lock;  // the count
    ZelInt32 refCount;
    ZelClientReceiver *receiver;
    ZelAllocator *allocator;
} ZelClientReceiverLink;

struct ZelClientReceiver
{
    ZelMutex lock;
    ZelSource source;
    ZelClientReceiverStatistics statistics;
    ZelFrameRateTracker frameRateTracker;
    // 0 frames decoded, 1 decoded and not interpolated, 2 delivered,
    // 3 delivered and not interpolated, 4 packets, 5 bits.
    ZelRateTracker rateTrackers[ZEL_CLIENT_RECEIVER_RATE_TRACKERS];
    ZelEnergyRankerCandidate energyCandidate;
    ZelUlpFecReceiver fecReceiver;
    ZelUint8 voiceFlag;
    ZelUint8 energyPresent;
    ZelString name;
    ZelCodecInstanceHead *decoder;
    ZelClientReceiverLink *link;  // the decoders' owner
    ZelUint8 installing;
    ZelUint32 payloadType;
    ZelUint32 rtxPayloadType;
    ZelUint32 fecPayloadType;
    // Under timeLock.
    ZelTime senderReportTime;  // wall clock; ZEL_TIME_INFINITE = none
    ZelUint32 senderReportRtpTimestamp;
    ZelTime elapsedTime;  // ZEL_TIME_INFINITE until the first timestamp
    ZelUint32 lastRtpTimestamp;
    ZelInt32 refCount;
    ZelClientMediaSession *session;  // not counted
    ZelRemoteSource *remoteSource;
    ZelAllocator *allocator;
    ZelMutex timeLock;
    // Statistics 20 and 21, which decoders add to without the lock: atomics
    // of their own, copied into the record when it is read.
    ZelUint32 lostPackets;
    ZelUint32 concealedFrames;
};

// Null on failure, with every part built so far undone.
ZelClientReceiver *ZelClientReceiverConstruct(ZelClientReceiver *receiver, const ZelSource *source,
                                              ZelClientMediaSession *session, ZelRemoteSource *remoteSourceRef,
                                              ZelAllocator *allocator);
// Allocated from allocator with one reference; null on failure.
ZelClientReceiver *ZelClientReceiverCreate(const ZelSource *source, ZelClientMediaSession *session,
                                           ZelRemoteSource *remoteSourceRef, ZelAllocator *allocator);
void ZelClientReceiverDestruct(ZelClientReceiver *receiver);
void ZelClientReceiverAddReference(ZelClientReceiver *receiver);
// True when this call freed the receiver.
ZelBool ZelClientReceiverRemoveReference(ZelClientReceiver *receiver);

const ZelSource *ZelClientReceiverGetSource(const ZelClientReceiver *receiver);
ZelBool ZelClientReceiverSetName(ZelClientReceiver *receiver, const ZelString *name);
ZelBool ZelClientReceiverGetName(ZelClientReceiver *receiver, ZelString *name);
void ZelClientReceiverReleaseDecoder(ZelClientReceiver *receiver);
ZelBool ZelClientReceiverGetStatistics(ZelClientReceiver *receiver, ZelClientReceiverStatistics *statistics);
// Assigns the current decoder's format to a constructed media; false without one.
ZelBool ZelClientReceiverGetMedia(ZelClientReceiver *receiver, ZelMedia *media);
ZelUint32 ZelClientReceiverGetClockRate(ZelClientReceiver *receiver);
void *ZelClientReceiverGetThreadPool(ZelClientReceiver *receiver);
ZelBool ZelClientReceiverCallDecoderOption(ZelClientReceiver *receiver, ZelUint32 value);

// Media path.
void ZelClientReceiverReceivePacket(ZelClientReceiver *receiver, const ZelRtpHeader *header,
                                    const ZelMediaPayload *payload);
// The decoder with a reference for the caller, or null.
ZelCodecInstanceHead *ZelClientReceiverGetDecoder(ZelClientReceiver *receiver, ZelUint32 payloadType,
                                                  ZelBool secondary);
void ZelClientReceiverProcessSenderReport(ZelClientReceiver *receiver, const ZelClientSenderReport *report);
ZelTime ZelClientReceiverGetElapsedTime(ZelClientReceiver *receiver, ZelUint32 rtpTimestamp, ZelUint32 clockRate);
ZelTime ZelClientReceiverGetPresentationTime(ZelClientReceiver *receiver, ZelUint32 rtpTimestamp);
// frame is a ZelVideoFrame (media type video) or an audio frame.
void ZelClientReceiverProcessMedia(ZelClientReceiver *receiver, const ZelMediaSample *frame);
void ZelClientReceiverFrameSkipped(ZelClientReceiver *receiver, ZelBool interpolated);
void ZelClientReceiverAddDecoderBytes(ZelClientReceiver *receiver, ZelUint32 decoderClass, ZelUint32 bytes);

// Requests upstream, through the session's media connection of the source's type.
void ZelClientReceiverSendFir(ZelClientReceiver *receiver);
void ZelClientReceiverClearFir(ZelClientReceiver *receiver);
ZelBool ZelClientReceiverSendNack(ZelClientReceiver *receiver, ZelUint16 sequence);
ZelBool ZelClientReceiverIsNackPending(ZelClientReceiver *receiver, ZelUint16 sequence);
ZelBool ZelClientReceiverClearNack(ZelClientReceiver *receiver, ZelUint16 sequence);
ZelBool ZelClientReceiverClearNacks(ZelClientReceiver *receiver, ZelUint16 first, ZelUint16 last);
ZelBool ZelClientReceiverClearNacksBefore(ZelClientReceiver *receiver, ZelUint16 sequence);
ZelBool ZelClientReceiverSetNackWindow(ZelClientReceiver *receiver, ZelUint32 size);

// Nanoseconds since 1970 of a 64-bit NTP timestamp (seconds since 1900 in
// the high word).
ZelTime ZelClientNtpToTime(ZelUint64 ntpTimestamp);

#endif  // ZEL_CLIENT_RECEIVER_H
