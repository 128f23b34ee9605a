// ZelLocalParticipant: this endpoint's side of one call at a time, embedded
// in the application framework's participant, which constructs and destroys
// it. It owns the media session, the local sources, the call's SCXP session,
// the conference object when the peer is a conference focus (or else the
// direct-call peer), and drives the call through its states.
//
// Threads: the participant has no thread of its own. The application calls
// its operations, the signalling stack raises its listener operations, the
// conference raises its events from its delivery and the media session from
// socket and timer threads. `lock` guards the call fields and is never held
// while the session, the conference, the media session or an application
// callback is called.
#ifndef ZEL_LOCAL_PARTICIPANT_H
#define ZEL_LOCAL_PARTICIPANT_H

#include "ZelAllocator.h"
#include "ZelClientMediaSession.h"
#include "ZelIdentity.h"
#include "ZelMutex.h"
#include "ZelRemoteParticipant.h"
#include "ZelScxpSession.h"
#include "ZelScxpSignalingStack.h"
#include "ZelSemaphore.h"
#include "ZelSessionCapabilities.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelUri.h"
#include "ZelUriVector.h"

typedef struct ZelClientConference ZelClientConference;
typedef struct ZelCodecInstanceHead ZelCodecInstanceHead;

// Remote sources that a direct call's unknown SSRCs may add beyond the
// peer's announced sources; packets from further SSRCs are dropped.
#define ZEL_LOCAL_PARTICIPANT_MAX_UNKNOWN_SSRCS 16u

// How long the destruction waits for other threads to let the call go
// (monotonic nanoseconds) before it logs and goes on.
#define ZEL_LOCAL_PARTICIPANT_END_WAIT (10 * ZEL_TIME_NS_PER_SEC)

typedef enum ZelLocalParticipantCallState
{
    ZEL_LP_IDLE = 0,
    ZEL_LP_AUTHORIZING = 1,
    ZEL_LP_WAITLOCALANSWER = 2,
    ZEL_LP_DELAYANSWER = 3,
    ZEL_LP_CONNECTING = 4,
    ZEL_LP_CONNECTED = 5,
    ZEL_LP_DISCONNECTING = 6,
    ZEL_LP_TERMINATED = 7,
} ZelLocalParticipantCallState;

// "IDLE" … "TERMINATED"; "?" above 7.
const char *ZelLocalParticipantCallStateName(ZelUint32 state);

// What slot 0 hands over and ZelLocalParticipantAnswer takes: copying adds a
// session reference, destructing drops one.
typedef struct ZelLocalParticipantIncomingCall
{
    ZelUri callerUri;
    ZelString callerName;
    ZelVector_ZelString conferenceList;
    ZelScxpSessionHandle session;
} ZelLocalParticipantIncomingCall;

ZelLocalParticipantIncomingCall *ZelLocalParticipantIncomingCallConstructCopy(
    ZelLocalParticipantIncomingCall *call, const ZelLocalParticipantIncomingCall *source);
void ZelLocalParticipantIncomingCallDestruct(ZelLocalParticipantIncomingCall *call);

typedef struct ZelLocalParticipant ZelLocalParticipant;

// The application's callbacks, in slot order; each takes the participant
// first and the user data last. A null slot is skipped.
typedef struct ZelLocalParticipantCallbacks
{
    void (*incomingCall)(ZelLocalParticipant *lp, const ZelLocalParticipantIncomingCall *call, ZelBool focus,
                         void *user);                                                          // 0
    void (*callConnected)(ZelLocalParticipant *lp, ZelBool focus, void *user);                  // 1
    void (*callEnded)(ZelLocalParticipant *lp, ZelInt32 zero, ZelInt32 reason, void *user);     // 2
    void (*conferenceJoined)(ZelLocalParticipant *lp, void *user);                              // 3
    void (*unused4)(ZelLocalParticipant *lp, void *user);                                       // 4
    void (*participantAdded)(ZelLocalParticipant *lp, ZelRemoteParticipant *p, void *user);     // 5
    void (*participantRemoved)(ZelLocalParticipant *lp, ZelRemoteParticipant *p, void *user);   // 6
    void (*participantChanged)(ZelLocalParticipant *lp, ZelRemoteParticipant *p, void *user);   // 7
    void (*sourceAdded)(ZelLocalParticipant *lp, ZelRemoteParticipant *p, ZelRemoteSource *s, void *user);    // 8
    void (*sourceRemoved)(ZelLocalParticipant *lp, ZelRemoteParticipant *p, ZelRemoteSource *s, void *user);  // 9
    void (*sourceUpdated)(ZelLocalParticipant *lp, ZelRemoteParticipant *p, ZelRemoteSource *s, void *user);  // 10
    void (*sourceDestroyed)(ZelLocalParticipant *lp, ZelRemoteParticipant *p, void *appData, void *user);     // 11
    void (*localSourceShown)(ZelLocalParticipant *lp, ZelLocalSource *s, ZelUint32 width, ZelUint32 height,
                             ZelUint32 frameRate, void *user);                                  // 12
    void (*localSourceHidden)(ZelLocalParticipant *lp, ZelLocalSource *s, void *user);          // 13
    void (*unused14)(ZelLocalParticipant *lp, void *user);                                      // 14
    void (*selectedChanged)(ZelLocalParticipant *lp, ZelRemoteParticipant *participants, const ZelInt32 *oldSlots,
                            const ZelInt32 *newSlots, ZelUint32 count, ZelUint32 selectedCount, void *user);  // 15
    ZelUint32 (*chooseCodec)(ZelLocalParticipant *lp, ZelLocalSource *s, const ZelVector_ZelMedia *formats,
                             void *user);                                                       // 16
    void (*encoderCreated)(ZelLocalParticipant *lp, ZelLocalSource *s, ZelCodecInstanceHead *encoder,
                           void *user);                                                         // 17
    void (*encoderDestroying)(ZelLocalParticipant *lp, ZelLocalSource *s, ZelCodecInstanceHead *encoder,
                              void *user);                                                      // 18
    void (*decoderCreated)(ZelLocalParticipant *lp, ZelRemoteSource *s, ZelCodecInstanceHead *decoder,
                           void *user);                                                         // 19
    void (*decoderDestroying)(ZelLocalParticipant *lp, ZelRemoteSource *s, ZelCodecInstanceHead *decoder,
                              void *user);                                                      // 20
    void (*frameReady)(ZelLocalParticipant *lp, ZelRemoteSource *s, ZelMediaSample *frame, void *user);  // 21
    void (*transportStatus)(ZelLocalParticipant *lp, const char *status, ZelUint32 value1, ZelUint32 value2,
                            void *user);                                                        // 22
    ZelBool (*rtpIntercept)(ZelLocalParticipant *lp, const ZelRtpHeader *header, const ZelMediaPayload *payload,
                            const void *receiveInfo, void *user);                               // 23
    // senderUri is null only for the router's own data (it came over the
    // call's membership with the focus, without a source); otherwise it is
    // what the router relays as the sender, possibly empty.
    void (*conferenceGenericData)(ZelLocalParticipant *lp, const char *senderUri, const char *name,
                                  const char *text, void *user);                                // 24
    void (*mediaConnectionFailed)(ZelLocalParticipant *lp, ZelUint32 sourceType, void *user);   // 25
} ZelLocalParticipantCallbacks;

// The capturer's four slots (12, 13, 17, 18) and its pointer are set and
// cleared while calls run, from the application's thread, and read on the
// signalling and media threads: both sides go through these, whole-word.
template <typename T>
inline T ZelLocalParticipantLoadSlot(const T &slot)
{
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void ZelLocalParticipantStoreSlot(T &slot, T value)
{
    __atomic_store_n(&slot, value, __ATOMIC_RELEASE);
}

struct ZelLocalParticipant
{
    ZelAllocator *allocator;
    ZelVector_ZelUri uris;  // the participant's own URIs
    ZelUint8 hasExplicitUri;
    ZelUri uri;  // the first of uris
    ZelString name;
    ZelMutex lock;  // the call fields
    ZelClientMediaSession mediaSession;
    // Its address is what the signalling stack knows the participant by.
    ZelScxpSessionListener listener;
    ZelVector_ZelLocalSource localSources;
    ZelVector_ZelIdentity identities;
    // Not under `lock`: registrations are made before calls come in.
    ZelGenericCommandHandlerTable genericDataCallbacks;
    ZelStringSet peerGenericDataNames;  // the current call's peer's names
    ZelLocalParticipantCallState callState;
    ZelScxpSessionHandle session;  // one reference, or null
    ZelString conferenceName;
    ZelString endpointId;
    ZelClientConference *conference;
    ZelClientConference *previousConference;
    ZelRemoteParticipant *peer;  // the direct-call peer, or null
    ZelUint32 nextSourceId;
    ZelUint8 peerIsFocus;
    ZelUint8 mediaResetFailed;
    ZelInt32 holdCount;
    ZelUint8 conferenceHeld;
    ZelUint8 sessionHeld;
    ZelUint8 reportEnd;
    ZelInt32 endReason;
    ZelSemaphore endSemaphore;  // held while a clean-up runs
    ZelScxpSignalingStackHandle signalingStack;
    ZelLocalParticipantCallbacks callbacks;
    void *userData;
    void *capturer;
    void *renderer;
    // Remote sources made for unknown SSRCs in this call, and whether the
    // refusal past the bound was logged.
    ZelUint32 unknownSourceCount;
    ZelUint8 unknownRefusalLogged;
};

// Construction and the call ---------------------------------------------------------

// lp or null; status 0 constructed, 1 the media session could not be
// constructed, 2 any other failure. secureMedia (null: none) is the SRTP
// plug-in from which every RTP session of a connection described with
// encryption or authentication makes its security session.
ZelLocalParticipant *ZelLocalParticipantConstruct(ZelLocalParticipant *lp, const char *name,
                                                  ZelScxpSignalingStackHandle signalingStack, const ZelUri *uri,
                                                  ZelBool useIce, const ZelString *stunServer,
                                                  ZelTimerManager *timerManager, ZelSecurityFactory *secureMedia,
                                                  void *userData, ZelAllocator *allocator, ZelInt32 *status);
void ZelLocalParticipantDestruct(ZelLocalParticipant *lp);
// 0 started, 1 not idle, 2 no session towards the URI, 3 the session could
// not be initiated, 4 the media session could not be prepared.
ZelInt32 ZelLocalParticipantCall(ZelLocalParticipant *lp, const ZelUri *calleeUri);
// False for an older call's record or when the answer failed.
ZelBool ZelLocalParticipantAnswer(ZelLocalParticipant *lp, const ZelLocalParticipantIncomingCall *call);
void ZelLocalParticipantReject(ZelLocalParticipant *lp);
// False when IDLE, DISCONNECTING or TERMINATED.
ZelBool ZelLocalParticipantDisconnect(ZelLocalParticipant *lp);
ZelBool ZelLocalParticipantIsConnected(ZelLocalParticipant *lp, ZelBool *peerIsFocus);
ZelLocalParticipantCallState ZelLocalParticipantGetCallState(ZelLocalParticipant *lp);
ZelBool ZelLocalParticipantSetUri(ZelLocalParticipant *lp, const ZelUri *uri);
ZelBool ZelLocalParticipantSetName(ZelLocalParticipant *lp, const char *name);

// Generic data and conference requests ----------------------------------------------

typedef ZelGenericCommandCallback ZelLocalParticipantGenericDataCallback;
ZelBool ZelLocalParticipantRegisterGenericDataCallback(ZelLocalParticipant *lp, const char *name,
                                                       ZelLocalParticipantGenericDataCallback callback,
                                                       void *userData);
ZelBool ZelLocalParticipantGetGenericDataNames(ZelLocalParticipant *lp, ZelVector_ZelString *names);
// 0 sent, 1 the peer did not announce the name, 2 not CONNECTED, 3 the
// session did not send it. text is NUL-terminated; length is its length.
ZelInt32 ZelLocalParticipantSendGenericData(ZelLocalParticipant *lp, const char *name, const char *text,
                                            ZelUint32 length);
// 0 sent, 2 not CONNECTED with a conference, 3 the membership did not send it
// (or does not exist yet).
ZelInt32 ZelLocalParticipantSendConferenceGenericData(ZelLocalParticipant *lp, const ZelRemoteParticipant *to,
                                                      const char *name, const char *text);
void ZelLocalParticipantRequestSelectedParticipants(ZelLocalParticipant *lp, ZelUint32 count);
void ZelLocalParticipantSetSelfViewPolicy(ZelLocalParticipant *lp, ZelInt32 policy);
void ZelLocalParticipantSetDynamicViewPolicy(ZelLocalParticipant *lp, ZelInt32 policy);
ZelBool ZelLocalParticipantShowSelected(ZelLocalParticipant *lp, const ZelInt32 *positions, const ZelUint8 *shownFlags,
                                        ZelBool defaultShown, const ZelShowParameters *showParameters,
                                        ZelUint32 count, ZelBool hideOthers);
ZelBool ZelLocalParticipantSetDynamicAudio(ZelLocalParticipant *lp, ZelUint32 count);
// Appends a referenced handle of every remote participant (the conference
// roster, or the peer of a direct call); false when memory runs out.
ZelBool ZelLocalParticipantGetRemoteParticipants(ZelLocalParticipant *lp,
                                                 ZelVector_ZelRemoteParticipant *participants);
ZelRemoteParticipant *ZelLocalParticipantFindRemoteParticipant(ZelLocalParticipant *lp,
                                                               ZelRemoteParticipant *handle, const ZelUri *uri);
ZelBool ZelLocalParticipantGetConferenceName(ZelLocalParticipant *lp, char *buffer, ZelUint32 size);
ZelCmcpMembershipHandle ZelLocalParticipantCreateMembership(ZelLocalParticipant *lp,
                                                            ZelClientConference *conference,
                                                            const char *conferenceName,
                                                            ZelCmcpMembershipListener *membershipListener);
void ZelLocalParticipantOnMembershipReleased(ZelLocalParticipant *lp, ZelClientConference *conference,
                                             const char *name);

// Sources, media and the direct-call peer -------------------------------------------

// 0 added, 1 no media connection for the type, 2 identifier registered, 3
// no sender, 4 no memory.
ZelInt32 ZelLocalParticipantAddLocalSource(ZelLocalParticipant *lp, ZelLocalSource *source);
void ZelLocalParticipantRemoveLocalSource(ZelLocalParticipant *lp, ZelLocalSource *source);
// Appends a referenced handle of each local source, under the participant's
// lock; false when memory runs out.
ZelBool ZelLocalParticipantGetLocalSources(ZelLocalParticipant *lp, ZelVector_ZelLocalSource *sources);
ZelBool ZelLocalParticipantFindLocalSource(ZelLocalParticipant *lp, ZelUint32 id, ZelLocalSource *source);
// Logs, raises slot 12 or 13 and starts or stops the source.
void ZelLocalParticipantApplyShow(ZelLocalParticipant *lp, ZelLocalSource *source, ZelBool show,
                                  const ZelShowParameters *parameters);
// 0 added, 2 profile not 2, 3 no local address, 4 refused by the media
// session, 5 the defaults could not be added.
ZelInt32 ZelLocalParticipantAddMediaConnection(ZelLocalParticipant *lp, const ZelConnection *connection);
ZelBool ZelLocalParticipantRemoveMediaConnection(ZelLocalParticipant *lp, ZelUint32 sourceType);
ZelBool ZelLocalParticipantSetReceiveMedia(ZelLocalParticipant *lp, const ZelUint32 *sourceTypes,
                                           const ZelVector_ZelMedia *mediaLists, ZelUint32 count);
ZelBool ZelLocalParticipantRegisterDecoderPlugIn(ZelLocalParticipant *lp, const char *mime,
                                                 const ZelDecoderPlugInOps *ops, ZelUint32 data);
void ZelLocalParticipantSetMaxSendBandwidth(ZelLocalParticipant *lp, ZelUint32 bitsPerSecond);
void ZelLocalParticipantSetMaxReceiveBandwidth(ZelLocalParticipant *lp, ZelUint32 bitsPerSecond);
// False when a text holds anything but ASCII letters, digits and "_.+-".
ZelBool ZelLocalParticipantAddIdentity(ZelLocalParticipant *lp, const char *name, const char *version);
ZelBool ZelLocalParticipantUpdateCapabilities(ZelLocalParticipant *lp);
// Chooses each local source's codec from the peer's connection descriptions.
void ZelLocalParticipantNegotiateCodecs(ZelLocalParticipant *lp, const ZelVector_ZelConnection *peerConnections);

ZelBool ZelLocalParticipantRegisterRemoteSource(ZelLocalParticipant *lp, ZelRemoteSource *source);
void ZelLocalParticipantUnregisterRemoteSource(ZelLocalParticipant *lp, ZelRemoteSource *source);
void ZelLocalParticipantOnRemoteSourceUpdated(ZelLocalParticipant *lp, ZelRemoteSource *source);
void ZelLocalParticipantOnParticipantAdded(ZelLocalParticipant *lp, ZelRemoteParticipant *participant);
void ZelLocalParticipantOnParticipantRemoved(ZelLocalParticipant *lp, ZelRemoteParticipant *participant);
void ZelLocalParticipantOnParticipantChanged(ZelLocalParticipant *lp, ZelRemoteParticipant *participant);
// Slot 11, raised by a remote source's destruction.
void ZelLocalParticipantRaiseRemoteSourceDestroyed(ZelLocalParticipant *lp, const ZelRemoteParticipant *participant,
                                                   void *appData);
// Media-session slot 13: true when a remote source was registered.
ZelBool ZelLocalParticipantOnUnknownSource(ZelClientMediaSession *session, ZelUint32 ssrc, ZelUint32 sourceType,
                                           ZelUint32 payloadType, void *user);

// The operations of the SCXP listener, for tests that drive them directly.
extern const ZelScxpSessionListenerOps g_zelLocalParticipantListenerOps;

#endif  // ZEL_LOCAL_PARTICIPANT_H
