// The state of a client media session behind its public record, for the
// session's own code and the parts of the engine that drive it. Fields keep
// their order: later members are appended.
#ifndef ZEL_CLIENT_MEDIA_SESSION_STATE_H
#define ZEL_CLIENT_MEDIA_SESSION_STATE_H

#include "ZelAba.h"
#include "ZelClientMediaSession.h"
#include "ZelCodecPlugIn.h"
#include "ZelEnergyRanker.h"
#include "ZelIceMultimediaSession.h"
#include "ZelList.h"
#include "ZelMutex.h"
#include "ZelPair.h"
#include "ZelRateShaperSet.h"
#include "ZelRateTracker.h"
#include "ZelRtpSession.h"
#include "ZelRecursiveGuard.h"
#include "ZelTimer.h"
#include "ZelUnordered.h"

#define ZEL_CLIENT_QOS_CATEGORIES 4u

// The RTP session configuration the session builds its connections with:
// one for audio, one for every other source type.
typedef ZelRtpSessionParams ZelClientRtpConfig;

// What the remote-source map keeps per receiver: the receiver (one reference
// for the entry, under whichever identifiers it is mapped) and its place in
// the decoder cache. Owned by the session; the links are under the remote
// lock.
typedef struct ZelClientRemoteEntry
{
    ZelClientReceiver *receiver;
    struct ZelClientRemoteEntry *lruPrevious;
    struct ZelClientRemoteEntry *lruNext;
    ZelUint32 sourceId;
    ZelUint32 secondaryId;
    ZelUint32 sourceType;
    ZelUint8 secondaryIdPresent;
    ZelUint8 inCache;
} ZelClientRemoteEntry;

typedef ZelClientRemoteEntry *ZelClientRemoteEntryPtr;

ZEL_PAIR_DECLARE(ZelUint32, ZelClientRemoteEntryPtr)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUint32, ZelClientRemoteEntryPtr)
ZEL_LIST_DECLARE(ZelPair_ZelUint32__ZelClientRemoteEntryPtr)
ZEL_UNORDERED_DECLARE(ZelUint32, ZelClientRemoteEntryPtr)

// The local-source map: primary and secondary identifiers to the sender,
// one reference per entry.
typedef ZelClientSender *ZelClientSenderPtr;
ZEL_PAIR_DECLARE(ZelUint32, ZelClientSenderPtr)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUint32, ZelClientSenderPtr)
ZEL_LIST_DECLARE(ZelPair_ZelUint32__ZelClientSenderPtr)
ZEL_UNORDERED_DECLARE(ZelUint32, ZelClientSenderPtr)

struct ZelClientMediaSessionState
{
    ZelIceMultimediaSession ice;  // constructed only with useIce
    ZelUint32 slotOfType[ZEL_CLIENT_MEDIA_TYPE_COUNT];    // identity: type n uses slot n
    ZelUint32 sendingCount[ZEL_CLIENT_MEDIA_TYPE_COUNT];  // under the local lock
    ZelInt32 qos[ZEL_CLIENT_MEDIA_TYPE_COUNT][ZEL_CLIENT_QOS_CATEGORIES];  // DSCP, -1 = no marking
    ZelRateShaperSet shaperSet;
    ZelRateShaperConfig shaperConfig[ZEL_CLIENT_MEDIA_TYPE_COUNT];
    ZelUint32 maxSendBandwidth;     // bits per second
    ZelUint32 maxReceiveBandwidth;  // bits per second
    ZelUint32 peerBandwidth;        // bits per second
    ZelUint32 targetEncodeBitRate[ZEL_CLIENT_MEDIA_TYPE_COUNT];
    ZelMedia *fecMedia[ZEL_CLIENT_MEDIA_TYPE_COUNT];  // owned copies or null; under the remote lock
    ZelMutex localLock;
    ZelMutex remoteLock;
    // The remote-source map: primary and secondary identifiers to one entry.
    ZelUnordered_ZelUint32__ZelClientRemoteEntryPtr remoteSources;
    // The decoder cache, least recently used first.
    ZelClientRemoteEntry *lruFirst;
    ZelClientRemoteEntry *lruLast;
    ZelUint32 decoderCacheSize;  // 0 = no cache; set by the owner
    ZelUint32 decoderCacheLength;
    // The plug-in registry, in registration order.
    ZelClientPlugInEntry **plugIns;
    ZelUint32 plugInCount;
    ZelUint32 plugInCapacity;
    void *decoderThreadPool;  // never set here: decoders run on the caller's thread
    ZelString cname;
    ZelString name;
    ZelEnergyRanker localEnergyRanker;
    ZelEnergyRanker remoteEnergyRanker;
    ZelUint32 minSocketBuffer;
    ZelAba aba;
    ZelRateTracker receiveRateTracker;
    ZelRecursiveGuard callbackGuard;
    ZelClientMediaSessionCallbacks callbacks;
    ZelSrtpSessionFactory *srtpFactory;
    ZelUint8 destroying;
    void *userData;
    ZelTimerManager *timerManager;
    // What every connection's RTP session is made with: [0] for all types
    // but audio, [1] for audio.
    ZelClientRtpConfig rtpConfig[2];
    ZelMediaConnection *connections[ZEL_CLIENT_MEDIA_TYPE_COUNT];  // under the local lock
    ZelUnordered_ZelUint32__ZelClientSenderPtr localSources;        // under the local lock
    ZelTimer bandwidthTimer;                                         // every 100 ms once connections are updated
    // The application shaper's last drain time (ms) the reallocation saw;
    // relaxed atomics, as calculations may overlap.
    ZelUint32 lastApplicationDelay;
    // Set when a capturer takes over the local participant's sources; under
    // the local lock.
    ZelUint8 sourcesChanged;
    // Whether the available receive bandwidth is reported; off until the
    // renderer that spends it switches it on. Atomic: the renderer reads it
    // from the receive threads.
    ZelUint8 receiveBandwidthReporting;
};

// The media half's life inside the session's construction and destruction:
// Construct needs session->state set; Stop unregisters the local sources and
// stops the connections; Destruct frees them.
ZelBool ZelClientMediaSessionMediaConstruct(ZelClientMediaSession *session, ZelTimerManager *timerManager);
void ZelClientMediaSessionMediaStop(ZelClientMediaSession *session);
void ZelClientMediaSessionMediaDestruct(ZelClientMediaSession *session);
// Adds to every connection's receive list the retransmission formats it lacks.
ZelBool ZelClientMediaSessionAddRtxFormats(ZelClientMediaSession *session);

// Raises a held initial send bandwidth to cover the encoder rate of sender
// and of every sender that has sent; called by a sender holding no lock.
void ZelClientMediaSessionReserveSendBandwidth(ZelClientMediaSession *session, ZelClientSender *sender);
// The bandwidth estimator's sending end: the feedback goes out on the first
// connection in source-type order; true when there is none to send on.
ZelBool ZelClientMediaSessionSendAbaFeedback(void *session, ZelUint32 echoedSendTime, ZelUint32 delay,
                                             ZelUint32 receiveRate, ZelUint32 lossEventRate, ZelUint32 abaRate,
                                             ZelInt32 averageDelayDifference, ZelUint32 averageArrivalDifference,
                                             ZelAbaFeedbackType feedbackType);

// The rate shapers' ends: a queued packet leaves or is dropped.
ZelBool ZelClientMediaSessionSendShaped(void *session, void *packet, ZelUint32 rateCategory, ZelUint32 rtpTimestamp);
void ZelClientMediaSessionDropShaped(void *session, void *packet);

// The callbacks every connection's RTP session is made with.
void ZelClientMediaSessionOnRtpReceived(ZelRtpSession *rtpSession, const ZelRtpHeader *header, ZelDataBuffer *payload,
                                        ZelBool accepted, const ZelTransportPacketInfo *info);
void ZelClientMediaSessionOnRtcpReceived(ZelRtpSession *rtpSession, const ZelRtcpSubpacket *packet);
void ZelClientMediaSessionOnTransportStatus(ZelRtpSession *rtpSession, ZelUint32 status, ZelUint32 channel,
                                            ZelBool fatal);
void ZelClientMediaSessionOnLocalAddressesChanged(ZelRtpSession *rtpSession, ZelBool result);
void ZelClientMediaSessionOnTransportReady(ZelRtpSession *rtpSession, ZelBool ready);
// A "*PCM" audio frame's level in dBFS, stored in the frame with its flag;
// false (frame unchanged) for another format or an empty frame.
typedef struct ZelMediaFrame ZelMediaFrame;
ZelBool ZelClientMeasureFrameLevel(ZelMediaFrame *frame);
// Hands a sender report to the receiver of its primary identifier.
void ZelClientMediaSessionDeliverSenderReport(ZelClientMediaSession *session, ZelUint32 ssrc,
                                              const ZelClientSenderReport *report);

#endif  // ZEL_CLIENT_MEDIA_SESSION_STATE_H
