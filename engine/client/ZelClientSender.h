// ZelClientSender: the sending end of one local source. It keeps one encoder
// plug-in instance for the negotiated codec, turns each packet the encoder
// produces into an RTP packet (sequence number, timestamp, payload type,
// marker, FEC protection on the secondary SSRC), hands it to the session's
// send path, keeps it for retransmission, and answers NACKs and FIRs.
//
// Locks: the sender's lock guards every field below; it is released before
// the session's send path, before encoder calls and before session
// notifications. Encoders are shared by counted references; each user takes
// one under the sender's lock.
#ifndef ZEL_CLIENT_SENDER_H
#define ZEL_CLIENT_SENDER_H

#include "ZelClientMediaSession.h"
#include "ZelClientStatistics.h"
#include "ZelCodecPlugIn.h"
#include "ZelEnergyRanker.h"
#include "ZelMediaConnection.h"
#include "ZelMediaTools.h"
#include "ZelMutex.h"
#include "ZelRateTracker.h"
#include "ZelRtp.h"
#include "ZelRtpPacketCache.h"
#include "ZelSource.h"
#include "ZelUlpFecRtp.h"

#define ZEL_CLIENT_SENDER_NO_PAYLOAD_TYPE 255u
// A NACK for a packet first sent longer ago than this asks for an intra frame.
#define ZEL_CLIENT_SENDER_MAX_PACKET_CACHE_TIME (5000LL * 1000000LL)

struct ZelClientSender
{
    ZelMutex lock;
    ZelSource source;
    ZelRtpHeader primaryHeader;
    ZelRtpHeader secondaryHeader;
    ZelClientSenderStatistics statistics;
    ZelRateTracker inputRate;
    ZelFrameRateTracker sentFrames;
    ZelRateTracker bitRate;
    ZelRtpPacketCache packetCache;
    ZelUlpFecSender fecSender;  // the FEC packet being built
    ZelTime lastFecTime;
    ZelMedia *fecFormat;  // owned copy or null
    ZelMedia *rtxFormat;  // owned copy or null
    ZelUint8 voiceFlag;
    ZelCodecInstanceHead *encoder;
    ZelCodecInstanceHead *pendingEncoder;
    ZelUint8 selecting;
    ZelUint8 enabled;
    ZelUint8 paused;
    ZelUint8 fecEnabled;
    ZelUint32 maxWidth;
    ZelUint32 maxHeight;
    ZelUint32 frameRate;
    ZelUint32 targetEncodeBitRate;  // bits per second
    ZelUint32 maxEncodeBitRate;     // bits per second; 0xFFFFFFFF none
    ZelUint8 hasSent;
    ZelUint8 bandwidthReserved;
    ZelUint8 payloadType;
    ZelUint8 firSeen;
    ZelUint8 lastFirSequence;
    ZelTime lastFirTime;
    ZelUint32 intraSlicesQueued;
    ZelInt32 refCount;
    ZelClientMediaSession *session;  // not counted
    ZelLocalSource *localSource;
    ZelAllocator *allocator;
    // The sequence number of the newest stream-start packet cached, valid
    // when streamStartValid.
    ZelUint16 lastStreamStartSequence;
    ZelUint8 streamStartValid;
    // The last sequence number put on the wire on each SSRC by a shaped
    // source, whose header templates number packets only provisionally.
    ZelUint16 wirePrimarySequence;
    ZelUint16 wireSecondarySequence;
    // The source's audio level in the session's ranker of local sources; the
    // session feeds it from the raw frames, the energy element reads it.
    ZelEnergyRankerCandidate energyCandidate;
};

ZelClientSender *ZelClientSenderConstruct(ZelClientSender *sender, const ZelSource *source,
                                          ZelClientMediaSession *session, ZelLocalSource *localSourceRef,
                                          ZelAllocator *allocator);
// Allocated from allocator with one reference; null on failure.
ZelClientSender *ZelClientSenderCreate(const ZelSource *source, ZelClientMediaSession *session,
                                       ZelLocalSource *localSourceRef, ZelAllocator *allocator);
void ZelClientSenderDestruct(ZelClientSender *sender);
void ZelClientSenderAddReference(ZelClientSender *sender);
void ZelClientSenderRemoveReference(ZelClientSender *sender);

// The current encoder with a reference for the caller, or null.
ZelCodecInstanceHead *ZelClientSenderGetEncoder(ZelClientSender *sender);
void ZelClientSenderReleaseEncoder(ZelClientSender *sender, ZelCodecInstanceHead *encoder);
void ZelClientSenderRemoveEncoder(ZelClientSender *sender);
ZelUint32 ZelClientSenderGetClockRate(ZelClientSender *sender);
ZelBool ZelClientSenderGetMedia(ZelClientSender *sender, ZelMedia *media);
ZelBool ZelClientSenderGetStatistics(ZelClientSender *sender, ZelClientSenderStatistics *statistics);
ZelBool ZelClientSenderIsSending(ZelClientSender *sender);
ZelBool ZelClientSenderSetPacketCacheSize(ZelClientSender *sender, ZelUint32 size);
ZelUint32 ZelClientSenderGetSendBitRate(ZelClientSender *sender);
ZelBool ZelClientSenderMarkRetransmitted(ZelClientSender *sender, ZelUint16 sequence, ZelTime time);

ZelBool ZelClientSenderSelectCodec(ZelClientSender *sender, const ZelMedia *format);
ZelUint32 ZelClientSenderSendEncodedFrame(ZelClientSender *sender, const ZelMediaPayload *payload,
                                          const ZelClientFramePacketInfo *info, void *plugInData, ZelBool recompute);
// fecList: the FEC packets to write when the packet leaves, or null.
// protect and closeGroup: a shaped packet's FEC grouping, made when it
// leaves the shaper.
ZelUint32 ZelClientSenderSend(ZelClientSender *sender, const ZelRtpHeader *header, const ZelDataBuffer *extension,
                              const ZelDataBuffer *payload, const ZelVector_ZelUlpFecPacketPtr *fecList,
                              ZelTime captureTime, ZelBool cacheable, ZelBool intra, ZelBool streamStart,
                              ZelUint32 shaperCategory, ZelUint8 shaperLevel, ZelInt32 markSequence,
                              ZelBool protect, ZelBool closeGroup, ZelBool recompute);
// The media session's calls as a shaped packet leaves the shaper, before and
// after it goes to the connection. Leaving gives it the next sequence number
// of its SSRC (a retransmission on the primary SSRC keeps the number it went
// out with) and, when protected, its place in the FEC group, whose completed
// packets it appends to completed. Left caches a primary packet under that
// number and queues the completed FEC packets.
void ZelClientSenderLeaving(ZelClientSender *sender, ZelQueuedRtpPacket *packet,
                            ZelVector_ZelUlpFecPacketPtr *completed);
void ZelClientSenderLeft(ZelClientSender *sender, const ZelQueuedRtpPacket *packet,
                         const ZelVector_ZelUlpFecPacketPtr *completed);
void ZelClientSenderProcessFir(ZelClientSender *sender, ZelUint8 sequence);
void ZelClientSenderProcessNack(ZelClientSender *sender, ZelUint16 sequence);
void ZelClientSenderProcessReceiverReport(ZelClientSender *sender, ZelUint32 reporterSsrc,
                                          const ZelRtcpReportBlock *block);

#endif  // ZEL_CLIENT_SENDER_H
