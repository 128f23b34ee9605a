// ZelClientMediaSession: the media of one call, embedded in the local
// participant: the senders and receivers keyed by SSRC, the codec plug-in
// registry, the decoder cache, the rate shapers and the bandwidth estimate,
// and the callbacks towards the owner. Its accessors take the session's own
// locks, so any thread may read the figures below.
//
// Locks: the local lock guards the local-source map, the remote lock the
// remote-source map and the decoder cache; no path holds both, and neither
// is held while the session calls a receiver, a plug-in or its owner.
// Callbacks to the owner run inside the callback guard, so destruction waits
// for those in progress; the owner must not destroy the session from inside
// one of them.
#ifndef ZEL_CLIENT_MEDIA_SESSION_H
#define ZEL_CLIENT_MEDIA_SESSION_H

#include "ZelAllocator.h"
#include "ZelConnection.h"
#include "ZelMedia.h"
#include "ZelSource.h"
#include "ZelString.h"
#include "ZelTypes.h"

// Source types as the session counts them; ZEL_CLIENT_MEDIA_TYPE_TOTAL asks
// for the sum over all types.
#define ZEL_CLIENT_MEDIA_TYPE_VIDEO 0u
#define ZEL_CLIENT_MEDIA_TYPE_AUDIO 1u
#define ZEL_CLIENT_MEDIA_TYPE_APPLICATION 2u
#define ZEL_CLIENT_MEDIA_TYPE_TOTAL 5u
#define ZEL_CLIENT_MEDIA_TYPE_COUNT 5u


typedef struct ZelClientMediaSession ZelClientMediaSession;
typedef struct ZelClientMediaSessionState ZelClientMediaSessionState;
typedef struct ZelCodecInstanceHead ZelCodecInstanceHead;
typedef struct ZelEncoderPlugInOps ZelEncoderPlugInOps;
typedef struct ZelDecoderPlugInOps ZelDecoderPlugInOps;
typedef struct ZelTimerManager ZelTimerManager;
typedef struct ZelClientReceiver ZelClientReceiver;
typedef struct ZelClientSender ZelClientSender;
typedef struct ZelLocalSource ZelLocalSource;
typedef struct ZelRemoteSource ZelRemoteSource;
typedef struct ZelClientReceiverStatistics ZelClientReceiverStatistics;
typedef struct ZelRtpHeader ZelRtpHeader;
typedef struct ZelMediaPayload ZelMediaPayload;
typedef struct ZelMediaSample ZelMediaSample;
// The SRTP plug-in as the RTP sessions take it: the generic security
// factory (ZelSecurityPlugIn.h).
typedef struct ZelSecurityFactory ZelSecurityFactory;
typedef ZelSecurityFactory ZelSrtpSessionFactory;
typedef struct ZelMediaConnection ZelMediaConnection;
typedef struct ZelDataBuffer ZelDataBuffer;
typedef struct ZelVector_ZelUlpFecPacketPtr ZelVector_ZelUlpFecPacketPtr;

// A picture size (the codec interface's ZelCodecSize, same layout).
typedef struct ZelCodecSize ZelClientFrameSize;

// The fields of an RTCP sender report that a receiver uses.
typedef struct ZelClientSenderReport
{
    ZelUint64 ntpTimestamp;  // seconds since 1900 in the high word, fraction in the low
    ZelUint32 rtpTimestamp;
} ZelClientSenderReport;

// One entry of the plug-in registry. Entries are only added, never removed,
// and keep their address for the session's life.
typedef struct ZelClientPlugInEntry
{
    ZelString mime;  // compared case-sensitively
    const ZelEncoderPlugInOps *encoder;
    ZelUint32 encoderData;
    const ZelDecoderPlugInOps *decoder;
    ZelUint32 decoderData;
} ZelClientPlugInEntry;

// The callbacks towards the owner, in slot order; "user" is the session's
// userData. Slots 7, 8, 11 and 12 have no setter and stay null: the session
// then takes its default path.
typedef void (*ZelClientEncoderCreatedCallback)(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                ZelCodecInstanceHead *encoder, void *user, ZelLocalSource *source);
typedef void (*ZelClientDecoderCreatedCallback)(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                ZelCodecInstanceHead *decoder, void *user, ZelRemoteSource *source);
typedef void (*ZelClientDecodedFrameCallback)(ZelClientMediaSession *session, ZelRemoteSource *source,
                                              ZelMediaSample *frame, void *user);
typedef void (*ZelClientTransportStatusCallback)(ZelClientMediaSession *session, const char *statusName,
                                                 ZelUint32 status, ZelUint32 detail, void *user);
typedef ZelBool (*ZelClientRtpInterceptCallback)(ZelClientMediaSession *session, const ZelRtpHeader *header,
                                                 const ZelMediaPayload *payload, const void *receiveInfo, void *user);
typedef ZelBool (*ZelClientNackInterceptCallback)(ZelClientMediaSession *session, ZelUint32 mediaSsrc,
                                                  ZelUint16 lostSequenceNumber, void *user);
typedef ZelBool (*ZelClientFirInterceptCallback)(ZelClientMediaSession *session, ZelUint32 mediaSsrc, void *user);
typedef void (*ZelClientReleaseLocalSourceCallback)(ZelClientMediaSession *session, ZelLocalSource *source,
                                                    void *user);
typedef void (*ZelClientReleaseRemoteSourceCallback)(ZelClientMediaSession *session, ZelRemoteSource *source,
                                                     void *user);
typedef void (*ZelClientRtpSentCallback)(ZelClientMediaSession *session, const ZelRtpHeader *header,
                                         const ZelMediaPayload *payload, void *user);
typedef ZelBool (*ZelClientSendFirCallback)(ZelClientMediaSession *session, ZelUint32 remoteSourceId);
typedef ZelBool (*ZelClientUnknownSourceCallback)(ZelClientMediaSession *session, ZelUint32 ssrc,
                                                  ZelUint32 sourceType, ZelUint32 payloadType, void *user);
typedef void (*ZelClientTransportFailedCallback)(ZelClientMediaSession *session, ZelUint32 sourceType, void *user);

typedef struct ZelClientMediaSessionCallbacks
{
    ZelClientEncoderCreatedCallback encoderCreated;           // 0
    ZelClientEncoderCreatedCallback encoderDestroying;        // 1
    ZelClientDecoderCreatedCallback decoderCreated;           // 2
    ZelClientDecoderCreatedCallback decoderDestroying;        // 3
    ZelClientDecodedFrameCallback decodedFrame;               // 4
    ZelClientTransportStatusCallback transportStatus;         // 5
    ZelClientRtpInterceptCallback rtpReceived;                // 6
    ZelClientNackInterceptCallback nackReceived;              // 7
    ZelClientFirInterceptCallback firReceived;                // 8
    ZelClientReleaseLocalSourceCallback releaseLocalSource;   // 9
    ZelClientReleaseRemoteSourceCallback releaseRemoteSource; // 10
    ZelClientRtpSentCallback rtpSent;                         // 11
    ZelClientSendFirCallback sendFir;                         // 12
    ZelClientUnknownSourceCallback unknownSource;             // 13
    ZelClientTransportFailedCallback transportFailed;         // 14
} ZelClientMediaSessionCallbacks;

// The record the statistics window and the owner see; the rest of the
// session's state lives behind it (ZelClientMediaSessionState.h), so that
// readers of this header need none of the media layer's headers.
struct ZelClientMediaSession
{
    ZelAllocator *allocator;
    ZelUint8 useIce;
    ZelClientMediaSessionState *state;  // null while not constructed
};

// Construction and life ------------------------------------------------------------------
ZelClientMediaSession *ZelClientMediaSessionConstruct_(ZelAllocator *allocator, ZelClientMediaSession *session,
                                                       const ZelString *cname, const ZelString *name, ZelBool useIce,
                                                       const ZelString *stunServer, ZelTimerManager *timerManager,
                                                       ZelSrtpSessionFactory *srtpFactory, void *userData);
ZelClientMediaSession *ZelClientMediaSessionConstruct(ZelAllocator *allocator, ZelClientMediaSession *session,
                                                      const ZelString *cname, const ZelString *name, ZelBool useIce,
                                                      const ZelString *stunServer, ZelTimerManager *timerManager,
                                                      void *userData);
ZelClientMediaSession *ZelClientMediaSessionConstructWithSrtp(ZelClientMediaSession *session, const ZelString *cname,
                                                              const ZelString *name, ZelBool useIce,
                                                              const ZelString *stunServer,
                                                              ZelTimerManager *timerManager,
                                                              ZelSrtpSessionFactory *srtpFactory,
                                                              ZelAllocator *allocator, void *userData);
void ZelClientMediaSessionDestruct(ZelClientMediaSession *session);

// Media connections ----------------------------------------------------------------------
// The connection of the description's source type, made from a copy of it;
// null when that type has one already or it cannot be made. Every
// connection then gets the retransmission formats its receive list lacks.
ZelMediaConnection *ZelClientMediaSessionAddMediaConnection(ZelClientMediaSession *session,
                                                            const ZelConnection *connection);
// Stops and frees the type's connection; false when there is none.
ZelBool ZelClientMediaSessionRemoveMediaConnection(ZelClientMediaSession *session, ZelUint32 sourceType);
// The type's connection or null. It lives until it is removed or the
// session is destructed.
ZelMediaConnection *ZelClientMediaSessionGetMediaConnection(ZelClientMediaSession *session, ZelUint32 sourceType);
// The four DSCP values of a source type, one per shaper category (-1: no
// marking); the last also goes to the type's RTP session at once when set.
// False for an unknown type.
ZelBool ZelClientMediaSessionSetQos(ZelClientMediaSession *session, ZelUint32 sourceType, ZelInt32 dscp0,
                                    ZelInt32 dscp1, ZelInt32 dscp2, ZelInt32 dscp3);
// The name the application framework knows it by.
static inline ZelBool ZelClientMediaSessionSetPrecedence(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                         ZelInt32 precedence0, ZelInt32 precedence1,
                                                         ZelInt32 precedence2, ZelInt32 precedence3)
{
    return ZelClientMediaSessionSetQos(session, sourceType, precedence0, precedence1, precedence2, precedence3);
}
// Appends a copy of each connection's own description, in source-type order.
ZelBool ZelClientMediaSessionGetConnections(ZelClientMediaSession *session, ZelVector_ZelConnection *connections);
// The formats this side receives on the type's connection; false without one.
ZelBool ZelClientMediaSessionSetReceiveMedia(ZelClientMediaSession *session, ZelUint32 sourceType,
                                             const ZelVector_ZelMedia *media);
// The peer's descriptions: each becomes its connection's remote one (refresh
// renumbers the receive list), a disabled connection with a sending source
// is enabled, and the bandwidth feedback variant follows the peer's list.
// False when a connection whose packets are protected could not take its
// peer's description (its crypto data missing or unusable): that
// connection stays off, and the call cannot be secured.
ZelBool ZelClientMediaSessionUpdateConnections(ZelClientMediaSession *session,
                                               const ZelVector_ZelConnection *connections, ZelBool refresh);
// Reset ends a call's media (senders lose their encoders, connections are
// stopped and reset); Prepare readies the connections for the next call.
// False when a connection cannot be reset.
ZelBool ZelClientMediaSessionReset(ZelClientMediaSession *session);
ZelBool ZelClientMediaSessionPrepare(ZelClientMediaSession *session);

// Payload types --------------------------------------------------------------------------
// The codec of a payload type the peer receives (the encoder) or this side
// receives (the decoder), with a copy of its format assigned to media (a
// constructed record) and the registry's data; null, logged, when the type
// or its codec is unknown.
const ZelEncoderPlugInOps *ZelClientMediaSessionGetEncoderPlugIn(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                                 ZelUint32 payloadType, ZelMedia *media,
                                                                 ZelUint32 *data);
const ZelDecoderPlugInOps *ZelClientMediaSessionGetDecoderPlugIn(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                                 ZelUint32 payloadType, ZelMedia *media,
                                                                 ZelUint32 *data);
// The "rtx" format protecting payloadType in this side's receive list,
// assigned to media (a constructed record); false when there is none.
ZelBool ZelClientMediaSessionFindRtx(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 payloadType,
                                     ZelMedia *media);
// Its payload type, or 257 when there is none.
ZelUint32 ZelClientMediaSessionGetRtxPayloadType(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                 ZelUint32 payloadType);
// The "rtx" format the peer receives for payloadType, assigned to media (a
// constructed record): media, or null when the peer takes none.
const ZelMedia *ZelClientMediaSessionGetRtxMedia(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                 ZelUint32 payloadType, ZelMedia *media);

// Feedback -------------------------------------------------------------------------------
// Asks the sender of ssrc for an intra frame: over the connection under the
// feedback profile, else through the owner's send-FIR callback.
ZelBool ZelClientMediaSessionSendFir(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc);
// The receivers' feedback state of ssrc on the connection of sourceType; each
// is false when that type has no connection.
ZelBool ZelClientMediaSessionIsSendingFir(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc);
ZelBool ZelClientMediaSessionClearFir(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc);
ZelBool ZelClientMediaSessionSetNackWindow(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                           ZelUint32 size);
ZelBool ZelClientMediaSessionSendNack(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                      ZelUint16 sequence);
ZelBool ZelClientMediaSessionIsNackPending(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                           ZelUint16 sequence);
ZelBool ZelClientMediaSessionClearNack(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                       ZelUint16 sequence);
// [first, last)
ZelBool ZelClientMediaSessionClearNacks(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                        ZelUint16 first, ZelUint16 last);
ZelBool ZelClientMediaSessionClearNacksBefore(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                              ZelUint16 sequence);
// Microseconds, 0 while unknown.
ZelUint32 ZelClientMediaSessionGetRoundTripTime(ZelClientMediaSession *session);
// A new maximum send bandwidth reallocates at once; the same value does
// nothing.
void ZelClientMediaSessionSetMaxSendBandwidth(ZelClientMediaSession *session, ZelUint32 bitsPerSecond);
// One line of advice on the send bandwidth: the available bandwidth when it
// is below the maximum, else the maximum plus 10 % to try (kbit/s).
ZelBool ZelClientMediaSessionGetBandwidthAdvice(ZelClientMediaSession *session, ZelString *advice);
// The estimator's delay-difference thresholds, level 0, 1 or 2.
void ZelClientMediaSessionSetAbaThreshold(ZelClientMediaSession *session, ZelUint32 level);
// Stores the send bandwidth to start from when none is known yet (no
// estimate and no earlier value); false, changing nothing, otherwise.
ZelBool ZelClientMediaSessionSetInitialSendBandwidth(ZelClientMediaSession *session, ZelUint32 bitsPerSecond);

// Local sources --------------------------------------------------------------------------
#define ZEL_CLIENT_REGISTER_OK 0u
#define ZEL_CLIENT_REGISTER_NO_CONNECTION 1u
#define ZEL_CLIENT_REGISTER_DUPLICATE 2u
#define ZEL_CLIENT_REGISTER_FAILED 3u
// The new sender with a reference for the caller (the map keeps its own),
// or null with the reason in *status.
ZelClientSender *ZelClientMediaSessionRegisterLocalSource(ZelClientMediaSession *session, const ZelSource *source,
                                                          ZelLocalSource *localSourceRef, ZelUint32 *status);
void ZelClientMediaSessionUnregisterLocalSource(ZelClientMediaSession *session, ZelUint32 sourceId);
void ZelClientMediaSessionUnregisterAllLocalSources(ZelClientMediaSession *session);
// The sender with a reference for the caller, or null; the Primary form
// refuses a secondary identifier and says so in *isSecondary.
ZelClientSender *ZelClientMediaSessionFindSender(ZelClientMediaSession *session, ZelUint32 sourceId);
ZelClientSender *ZelClientMediaSessionFindPrimarySender(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                        ZelBool *isSecondary);

// A registered source starts sending (its connection is enabled and its
// type's shaper runs) or stops (the last one of a type stops the shaper and
// disables the connection); false for an unknown or secondary identifier.
// A video source's start also gives its encoder the largest picture
// (maxSize, when not null) and the frame rate (when not 0) to send.
ZelBool ZelClientMediaSessionStartSource(ZelClientMediaSession *session, ZelUint32 sourceId,
                                         const ZelClientFrameSize *maxSize = nullptr, ZelUint32 frameRate = 0);
ZelBool ZelClientMediaSessionStopSource(ZelClientMediaSession *session, ZelUint32 sourceId);
// Every source stops at once: no encoder reset, no reallocation.
void ZelClientMediaSessionStopAllSources(ZelClientMediaSession *session);
// The sender's codec selection (false for an unknown source), the removal
// of its encoder, and whether it sends (false for an unknown source).
ZelBool ZelClientMediaSessionSelectCodec(ZelClientMediaSession *session, ZelUint32 sourceId, const ZelMedia *media);
ZelBool ZelClientMediaSessionStopSender(ZelClientMediaSession *session, ZelUint32 sourceId);
ZelBool ZelClientMediaSessionIsSending(ZelClientMediaSession *session, ZelUint32 sourceId);
// The show limits of a video source's current show request, for its
// encoder; only under the source's primary identifier.
ZelBool ZelClientMediaSessionSetEncoderAdaptation(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                  ZelClientFrameSize minimumSize, ZelClientFrameSize size,
                                                  ZelUint32 minimumFrameRate, ZelUint32 frameRate,
                                                  ZelUint32 minimumPixelRate, ZelUint32 pixelRate,
                                                  ZelUint32 minimumBandwidth, ZelUint32 bandwidth);
// The RTCP CNAME of a source's primary SSRC.
ZelBool ZelClientMediaSessionSetCname(ZelClientMediaSession *session, ZelUint32 sourceId, const char *text);
// The encoder's frame-rate answer (slot 8), 0 without sender or encoder.
ZelUint32 ZelClientMediaSessionGetEncoderValue(ZelClientMediaSession *session, ZelUint32 sourceId);

// What ZelClientMediaSessionSendFrame answers.
#define ZEL_CLIENT_SEND_FRAME_OK 0u
#define ZEL_CLIENT_SEND_FRAME_UNKNOWN_SOURCE 1u
#define ZEL_CLIENT_SEND_FRAME_NOT_READY 2u
#define ZEL_CLIENT_SEND_FRAME_NOT_ENABLED 3u
#define ZEL_CLIENT_SEND_FRAME_PAUSED 4u
#define ZEL_CLIENT_SEND_FRAME_NO_ENCODER 5u
#define ZEL_CLIENT_SEND_FRAME_REFUSED 6u
#define ZEL_CLIENT_SEND_FRAME_NO_CONNECTION 7u
// A raw frame of a local source to its encoder. A video frame is a
// ZelVideoFrame, an audio frame a ZelMediaFrame whose level is filled in
// here for "*PCM" when it has none yet.
ZelUint32 ZelClientMediaSessionSendFrame(ZelClientMediaSession *session, ZelUint32 sourceId, ZelMediaSample *frame);

// A source's maximum encode bit rate in bits per second (0xFFFFFFFF: the
// encoder's own); the getter answers the set value, else the encoder's
// maximum, 0xFFFFFFFF without sender or encoder.
ZelBool ZelClientMediaSessionSetMaxEncodeBitRateSource(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                       ZelUint32 bitsPerSecond);
ZelUint32 ZelClientMediaSessionGetMaxEncodeBitRate(ZelClientMediaSession *session, ZelUint32 sourceId);

// Divides total (bits per second) among the enabled senders of the type and
// sets their encoders' rates; total 0 sets every one to 0 and pauses those
// that have sent (audio apart).
void ZelClientMediaSessionSetTargetEncodeBitRate(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                 ZelUint32 total);

// Read-outs of a source type for the reallocation: the sum of the sending
// senders' maximum encode bit rates (0 when none sends), the sums of their
// encoders' bit-rate ranges, the largest encoder quality level (0 when
// none), and the sent frame rate of the type's first enabled sender.
ZelUint32 ZelClientMediaSessionGetMaxEncodeBitRateSum(ZelClientMediaSession *session, ZelUint32 sourceType);
void ZelClientMediaSessionGetEncodeBitRateRange(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                ZelUint32 *minimum, ZelUint32 *maximum);
ZelUint32 ZelClientMediaSessionGetMaxQualityLevel(ZelClientMediaSession *session, ZelUint32 sourceType);
ZelUint32 ZelClientMediaSessionGetSendFrameRate(ZelClientMediaSession *session, ZelUint32 sourceType);

// Divides the send bandwidth among the source types: each type's shaper
// rate, its senders' target and its connection's RTCP bandwidth. Runs on
// the bandwidth timer and when a new limit is learnt.
void ZelBandwidthReallocationCalculate(ZelClientMediaSession *session);
void ZelClientMediaSessionReallocateBandwidth(ZelClientMediaSession *session);

// Send path ------------------------------------------------------------------------------
// Hands one packet of a registered sender to its type's connection: audio,
// text and messages leave at once, video and application through the type's
// shaper. captureTime ZEL_TIME_INFINITE marks a retransmission; markSequence
// names the sender's cache entry of a retransmitted packet (-1 for a new
// one). A shaped packet's sequence number is only provisional: the sender
// numbers, protects and caches it as it leaves the shaper (leaveFlags, the
// ZEL_CLIENT_LEAVE_ bits). The bytes handed on, 0 when nothing was.
// The placeholder elements the connection of sourceType fills as the packet
// leaves; false when that type has no connection.
ZelBool ZelClientMediaSessionAddDummyExtensionHeaders(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                      ZelRtpHeader *header, const ZelDataBuffer *extension);
ZelUint32 ZelClientMediaSessionSend(ZelClientMediaSession *session, ZelUint32 sourceType, const ZelRtpHeader *header,
                                    const ZelDataBuffer *extension, const ZelDataBuffer *payload,
                                    const ZelVector_ZelUlpFecPacketPtr *fecList, ZelTime captureTime, ZelBool intra,
                                    ZelUint32 shaperCategory, ZelUint8 shaperLevel, ZelInt32 markSequence,
                                    ZelUint32 leaveFlags, ZelClientSender *sender);
#define ZEL_CLIENT_LEAVE_CACHEABLE 0x1u     // keep the payload for retransmission
#define ZEL_CLIENT_LEAVE_STREAM_START 0x2u  // the packet starts a decodable stream
#define ZEL_CLIENT_LEAVE_PROTECT 0x4u       // add the packet to the FEC group
#define ZEL_CLIENT_LEAVE_CLOSE_GROUP 0x8u   // complete the FEC group after it
// Whether packets of the type wait in a shaper (and so are numbered when
// they leave it) or leave at once.
static inline ZelBool ZelClientMediaSessionIsShapedType(ZelUint32 sourceType)
{
    return sourceType == ZEL_CLIENT_MEDIA_TYPE_VIDEO || sourceType == ZEL_CLIENT_MEDIA_TYPE_APPLICATION;
}

// Remote sources -------------------------------------------------------------------------
// The new receiver (the map's reference; none for the caller), or null when
// it cannot be made or its identifier is taken.
ZelClientReceiver *ZelClientMediaSessionRegisterRemoteSource(ZelClientMediaSession *session, const ZelSource *source,
                                                             ZelRemoteSource *remoteSourceRef);
void ZelClientMediaSessionUnregisterRemoteSource(ZelClientMediaSession *session, ZelUint32 sourceId);
void ZelClientMediaSessionUnregisterAllRemoteSources(ZelClientMediaSession *session);
// The receiver with a reference for the caller, or null.
ZelClientReceiver *ZelClientMediaSessionFindReceiver(ZelClientMediaSession *session, ZelUint32 sourceId);
// As Find, but null (and *isSecondary set) for a secondary identifier.
ZelClientReceiver *ZelClientMediaSessionFindPrimaryReceiver(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                            ZelBool *isSecondary);
ZelBool ZelClientMediaSessionGetReceiverStatistics(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                   ZelClientReceiverStatistics *statistics);
ZelBool ZelClientMediaSessionGetReceiverMedia(ZelClientMediaSession *session, ZelUint32 sourceId, ZelMedia *media);
// Lets the receiver of sourceId give up its decoder (it makes a new one when
// packets come again); false for an unknown source.
ZelBool ZelClientMediaSessionReleaseDecoder(ZelClientMediaSession *session, ZelUint32 sourceId);

// Plug-in registry -----------------------------------------------------------------------
ZelClientPlugInEntry *ZelClientMediaSessionRegisterEncoderPlugIn(ZelClientMediaSession *session, const char *mime,
                                                                 const ZelEncoderPlugInOps *ops, ZelUint32 data);
ZelClientPlugInEntry *ZelClientMediaSessionRegisterDecoderPlugIn(ZelClientMediaSession *session, const char *mime,
                                                                 const ZelDecoderPlugInOps *ops, ZelUint32 data);
ZelClientPlugInEntry *ZelClientMediaSessionFindPlugInEntry(ZelClientMediaSession *session, const char *mime,
                                                           ZelBool create);
const ZelEncoderPlugInOps *ZelClientMediaSessionGetEncoderPlugInByMimeType(ZelClientMediaSession *session,
                                                                           const char *mime, ZelUint32 *data);
ZelBool ZelClientMediaSessionSetFecMedia(ZelClientMediaSession *session, ZelUint32 sourceType, const ZelMedia *media);
// The session's copy (valid while the session lives and no new format is set).
const ZelMedia *ZelClientMediaSessionGetFecMedia(ZelClientMediaSession *session, ZelUint32 sourceType);

// Retransmission formats -----------------------------------------------------------------
// Appends to one connection's receive list an "rtx" format (the lowest free
// dynamic payload type, the format's clock rate) for each format that its
// encoder says takes retransmission and that no "rtx" entry protects yet;
// formats marked noRetransmission and formats without a registered encoder
// are skipped. With no dynamic type free the format is left without one
// (ERROR line). False when a format could not be added.
ZelBool ZelClientMediaSessionAddRtxFormatsToList(ZelClientMediaSession *session, ZelVector_ZelMedia *list);

// Decoder cache --------------------------------------------------------------------------
// Called for each received packet before the receiver gets it.
void ZelClientMediaSessionUpdateDecoderLruCache(ZelClientMediaSession *session, ZelClientReceiver *receiver);
// How many video and application receivers keep a live decoder (and its
// thread): the owner sets ZEL_CLIENT_DECODER_CACHE_SIZE once it has the
// session; 0 leaves every receiver its decoder.
#define ZEL_CLIENT_DECODER_CACHE_SIZE 20u
void ZelClientMediaSessionSetDecoderCacheSize(ZelClientMediaSession *session, ZelUint32 size);
ZelUint32 ZelClientMediaSessionGetDecoderCacheSize(ZelClientMediaSession *session);
void *ZelClientMediaSessionGetDecoderThreadPool(ZelClientMediaSession *session);

// Callbacks ------------------------------------------------------------------------------
void ZelClientMediaSessionSetEncoderCreatedCallback(ZelClientMediaSession *session, ZelClientEncoderCreatedCallback cb);
void ZelClientMediaSessionSetEncoderDestroyingCallback(ZelClientMediaSession *session,
                                                       ZelClientEncoderCreatedCallback cb);
void ZelClientMediaSessionSetDecoderCreatedCallback(ZelClientMediaSession *session, ZelClientDecoderCreatedCallback cb);
void ZelClientMediaSessionSetDecoderDestroyingCallback(ZelClientMediaSession *session,
                                                       ZelClientDecoderCreatedCallback cb);
void ZelClientMediaSessionSetDecodedFrameCallback(ZelClientMediaSession *session, ZelClientDecodedFrameCallback cb);
void ZelClientMediaSessionSetTransportStatusCallback(ZelClientMediaSession *session,
                                                     ZelClientTransportStatusCallback cb);
void ZelClientMediaSessionSetRtpReceivedCallback(ZelClientMediaSession *session, ZelClientRtpInterceptCallback cb);
void ZelClientMediaSessionSetReleaseLocalSourceCallback(ZelClientMediaSession *session,
                                                        ZelClientReleaseLocalSourceCallback cb);
void ZelClientMediaSessionSetReleaseRemoteSourceCallback(ZelClientMediaSession *session,
                                                         ZelClientReleaseRemoteSourceCallback cb);
void ZelClientMediaSessionSetUnknownSourceCallback(ZelClientMediaSession *session, ZelClientUnknownSourceCallback cb);
void ZelClientMediaSessionSetTransportFailedCallback(ZelClientMediaSession *session,
                                                     ZelClientTransportFailedCallback cb);
// Brackets every call to the owner: false once destruction has begun, and
// the caller then takes its default path instead of calling.
ZelBool ZelClientMediaSessionEnterCallback(ZelClientMediaSession *session);
void ZelClientMediaSessionLeaveCallback(ZelClientMediaSession *session);

// Rates ----------------------------------------------------------------------------------
// Bits per second now: the rate at which the type's packets leave the shaper.
ZelUint32 ZelClientMediaSessionGetShaperRate(ZelClientMediaSession *session, ZelUint32 mediaType);
// The name the application framework knows it by.
static inline ZelUint32 ZelClientMediaSessionGetShapedRate(ZelClientMediaSession *session, ZelUint32 mediaType)
{
    return ZelClientMediaSessionGetShaperRate(session, mediaType);
}
// Bits per second now: what the type's senders put on the wire.
ZelUint32 ZelClientMediaSessionGetSendBitRate(ZelClientMediaSession *session, ZelUint32 mediaType);
// Bits per second now: what the type's connection received (type 5: every
// connection); 0 for a type without connection.
ZelUint32 ZelClientMediaSessionGetReceiveBitRate(ZelClientMediaSession *session, ZelUint32 mediaType);
// The sum of the encoders' current bit rates over the type's senders that
// have sent.
ZelUint32 ZelClientMediaSessionGetCurrentEncodeBitRateSum(ZelClientMediaSession *session, ZelUint32 mediaType);
ZelUint32 ZelClientMediaSessionGetVideoFrameRate(ZelClientMediaSession *session);

// A type's shaper figures, bits per second and the shaper's queue
// statistics for (queue, kind, statistic); all 0 for type 5.
typedef struct ZelClientShaperStatistics
{
    ZelUint32 shaperBitRate;        // the rate the shaper lets out
    ZelUint32 targetEncodeBitRate;  // the type's share for its encoders
    ZelUint32 encodedBitRate;       // packets offered with a capture time
    ZelUint32 repairBitRate;        // packets sent without one
    ZelUint32 sentBitRate;          // every packet sent
    ZelUint32 delay;
    ZelUint32 packets;
    ZelUint32 dropped;
    ZelUint32 dropLevel;
} ZelClientShaperStatistics;
ZelBool ZelClientMediaSessionGetShaperStatistics(ZelClientMediaSession *session, ZelUint32 mediaType, ZelUint32 queue,
                                                 ZelUint32 kind, ZelUint32 statistic,
                                                 ZelClientShaperStatistics *statistics);

// The session's bandwidth values, bits per second.
ZelUint32 ZelClientMediaSessionGetMaxSendBandwidth(ZelClientMediaSession *session);
ZelUint32 ZelClientMediaSessionGetMaxReceiveBandwidth(ZelClientMediaSession *session);
void ZelClientMediaSessionSetMaxReceiveBandwidth(ZelClientMediaSession *session, ZelUint32 bitsPerSecond);
ZelUint32 ZelClientMediaSessionGetPeerBandwidth(ZelClientMediaSession *session);
void ZelClientMediaSessionSetPeerBandwidth(ZelClientMediaSession *session, ZelUint32 bitsPerSecond);

// Bits per second, or 0xFFFFFFFF (-1) while there is no estimate.
ZelUint32 ZelClientMediaSessionGetAvailableSendBandwidth(ZelClientMediaSession *session);
// The name the application framework knows it by.
static inline ZelUint32 ZelClientMediaSessionGetSendBandwidth(ZelClientMediaSession *session)
{
    return ZelClientMediaSessionGetAvailableSendBandwidth(session);
}
// The receive rate the bandwidth adjustment last advertised, bits per
// second; 0xFFFFFFFF (-1) while there is none or reporting is off.
ZelUint32 ZelClientMediaSessionGetAvailableReceiveBandwidth(ZelClientMediaSession *session);
// Switches the available receive bandwidth's reporting on; it stays on for
// the session's life. Nothing for a session that is not constructed.
void ZelClientMediaSessionEnableReceiveBandwidthReporting(ZelClientMediaSession *session);

// The sources-changed flag, under the session's local-source lock: set when
// a capturer attaches to the session's local participant. Get reads it;
// false for a session that is not constructed.
void ZelClientMediaSessionSetSourcesChanged(ZelClientMediaSession *session);
ZelBool ZelClientMediaSessionGetSourcesChanged(ZelClientMediaSession *session);

#endif  // ZEL_CLIENT_MEDIA_SESSION_H
