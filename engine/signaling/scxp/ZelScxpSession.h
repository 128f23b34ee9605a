// ZelScxpSession: one SCXP session between this endpoint and a peer (the
// media router): an offer/answer exchange of SCEL capabilities and an
// accept, then re-initiates and updates while active, show and hide of
// single sources, generic commands (the membership protocol's packets among
// them), periodic refresh and termination. Either side may initiate. It is a
// dialog of the SCXP stack and embeds a ZelScxpDialog.
//
// States (ZelScxpSessionState) and the functions behind the transitions:
//   idle --Initiate--> initiating --initiate-ack--> initiating (refresher runs)
//   initiating --sessionAnswer (ProcessAnswer)--> wait remote accept
//   wait remote accept --sessionAccept (ProcessAccept)--> active
//   idle --sessionInitiate with caps (ProcessInitiate)--> authorizing
//   authorizing --Initiated returns 0--> wait local answer
//   authorizing --Accept--> delay accept --Initiated returns 0--> active
//   wait local answer --SetLocalCapabilities--> wait local accept --Accept--> active
//   delay accept --SetLocalCapabilities--> active
//   any --Terminate--> terminating --terminate-ack--> terminated
//   any --peer's terminate, nack, refresh failure, watchdog (DoTerminate)--> terminated
//
// Ownership: reference-counted; the stack's dialog table, the application's
// handle and pending commands each hold one reference. The last release
// destroys it.
//
// Threads: commands arrive on the loop threads, replies on the timer or loop
// threads, timers on the timer manager's thread, interface calls on
// application threads. The session lock guards states, flags, capabilities
// and strings and is never held while a command is sent or a listener is
// called. Every listener call except Initiated is made inside the guard,
// which Stop closes; Initiated runs under the stack's listener lock.
#ifndef ZEL_SCXP_SESSION_H
#define ZEL_SCXP_SESSION_H

#include "ZelIdentity.h"
#include "ZelMutex.h"
#include "ZelProtocol.h"
#include "ZelRecursiveGuard.h"
#include "ZelRefCounted.h"
#include "ZelScxpDialog.h"
#include "ZelScxpSignalingStack.h"
#include "ZelSessionCapabilities.h"

typedef enum ZelScxpSessionState
{
    ZEL_SCXP_SESSION_IDLE = 0,
    ZEL_SCXP_SESSION_INITIATING = 1,
    ZEL_SCXP_SESSION_WAIT_REMOTE_ACCEPT = 2,
    ZEL_SCXP_SESSION_AUTHORIZING = 3,
    ZEL_SCXP_SESSION_WAIT_LOCAL_ANSWER = 4,
    ZEL_SCXP_SESSION_WAIT_LOCAL_ACCEPT = 5,
    ZEL_SCXP_SESSION_DELAY_ACCEPT = 6,
    ZEL_SCXP_SESSION_ACTIVE = 7,
    ZEL_SCXP_SESSION_TERMINATING = 8,
    ZEL_SCXP_SESSION_TERMINATED = 9,
} ZelScxpSessionState;

typedef enum ZelScxpSessionUpdateState
{
    ZEL_SCXP_UPDATE_IDLE = 0,
    ZEL_SCXP_UPDATE_INITIATING = 1,
    ZEL_SCXP_UPDATE_WAIT_LOCAL_ANSWER = 2,
    ZEL_SCXP_UPDATE_WAIT_LOCAL_ACCEPT = 3,
    ZEL_SCXP_UPDATE_WAIT_REMOTE_ACCEPT = 4,
} ZelScxpSessionUpdateState;

typedef enum ZelScxpTerminationReason
{
    ZEL_SCXP_REASON_CONNECTION_FAILURE = 0,
    ZEL_SCXP_REASON_NO_RESPONSE = 1,
    ZEL_SCXP_REASON_PROTOCOL_VIOLATION = 2,
    ZEL_SCXP_REASON_UNAUTHORIZED = 3,
    ZEL_SCXP_REASON_REMOTE_BUSY = 4,
    ZEL_SCXP_REASON_REMOTE_REJECTED = 5,
    ZEL_SCXP_REASON_REMOTE_TERMINATED = 6,
    ZEL_SCXP_REASON_SESSION_EXPIRED = 7,
    ZEL_SCXP_REASON_MISC_LOCAL_ERROR = 8,
    ZEL_SCXP_REASON_MISC_REMOTE_ERROR = 9,
    ZEL_SCXP_REASON_TERMINATE_COMPLETED = 10,
} ZelScxpTerminationReason;

// The names the logs print; "unknown" outside the tables.
const char *ZelScxpSessionStateToCStr(ZelUint32 state);
const char *ZelScxpSessionUpdateStateToCStr(ZelUint32 state);
const char *ZelScxpTerminationReasonToCStr(ZelUint32 reason);
// The reason of a negative reply code, and the reply code of an Initiated
// result.
ZelScxpTerminationReason ZelScxpSessionCodeToReason(ZelInt32 code);
ZelInt32 ZelScxpSessionResultToCode(ZelInt32 result);

// The application's side of a session, in slot order; the first argument is
// the listener, the second the session.
typedef struct ZelScxpSessionListenerOps
{
    // A new incoming session; 0 takes it.
    ZelInt32 (*Initiated)(ZelScxpSessionListener *listener, ZelScxpSessionHandle session, ZelBool focusFlag,
                          const ZelVector_ZelString *conferenceList);
    void (*SessionEstablished)(ZelScxpSessionListener *listener, ZelScxpSessionHandle session);
    void (*SessionTerminated)(ZelScxpSessionListener *listener, ZelScxpSessionHandle session,
                              ZelScxpTerminationReason reason);
    void (*TerminateCompleted)(ZelScxpSessionListener *listener, ZelScxpSessionHandle session);
    void (*RemoteUpdated)(ZelScxpSessionListener *listener, ZelScxpSessionHandle session, ZelBool offer);
    void (*ReinitiateAnswered)(ZelScxpSessionListener *listener, ZelScxpSessionHandle session, ZelBool accepted);
    void (*RemoteShowSource)(ZelScxpSessionListener *listener, ZelScxpSessionHandle session, ZelUint32 sourceId,
                             const ZelShowParameters *parameters);
    void (*RemoteHideSource)(ZelScxpSessionListener *listener, ZelScxpSessionHandle session, ZelUint32 sourceId);
    void (*GenericCommandReceived)(ZelScxpSessionListener *listener, ZelScxpSessionHandle session,
                                   const char *protocol, const char *content, ZelUint32 length);
} ZelScxpSessionListenerOps;

// A listener object: its first member points to its operations.
struct ZelScxpSessionListener
{
    const ZelScxpSessionListenerOps *ops;
};

// The completion of SendGenericCommandWithCallback: success only for a 200
// reply.
typedef void (*ZelScxpGenericCommandCallback)(ZelScxpSessionHandle session, void *userData, ZelBool success);

// The session's interface, in slot order.
struct ZelScxpSessionInterface
{
    ZelBool (*SetLocalCapabilities)(ZelScxpSessionHandle session, const ZelSessionCapabilities *capabilities);
    void (*SetLocalDisplayText)(ZelScxpSessionHandle session, const char *text);
    void (*SetLocalUri)(ZelScxpSessionHandle session, const ZelUri *uri);
    void (*SetLocalIdentities)(ZelScxpSessionHandle session, const ZelVector_ZelIdentity *identities);
    void (*SetLocalEndpointId)(ZelScxpSessionHandle session, const char *endpointId);
    ZelBool (*GetRemoteCapabilities)(ZelScxpSessionHandle session, ZelSessionCapabilities *out);
    ZelBool (*GetRemoteDisplayText)(ZelScxpSessionHandle session, ZelString *out);
    ZelBool (*GetRemoteUri)(ZelScxpSessionHandle session, ZelString *out);
    ZelBool (*GetAddressedUri)(ZelScxpSessionHandle session, ZelString *out);
    ZelBool (*GetRemoteIdentities)(ZelScxpSessionHandle session, ZelVector_ZelIdentity *out);
    ZelBool (*GetRemoteEndpointId)(ZelScxpSessionHandle session, ZelString *out);
    ZelBool (*Initiate)(ZelScxpSessionHandle session, const ZelVector_ZelString *conferenceList);
    ZelBool (*Accept)(ZelScxpSessionHandle session);
    ZelBool (*Terminate)(ZelScxpSessionHandle session);
    void (*Stop)(ZelScxpSessionHandle session);
    ZelBool (*AcceptUpdate)(ZelScxpSessionHandle session, ZelBool accept);
    ZelBool (*ShowSource)(ZelScxpSessionHandle session, ZelUint32 sourceId, const ZelShowParameters *parameters);
    ZelBool (*HideSource)(ZelScxpSessionHandle session, ZelUint32 sourceId);
    ZelBool (*SendGenericCommand)(ZelScxpSessionHandle session, const char *protocol, const char *content);
    ZelBool (*SendGenericCommandWithCallback)(ZelScxpSessionHandle session, const char *protocol,
                                              const char *content, ZelUint32 length,
                                              ZelScxpGenericCommandCallback callback, void *userData);
};

typedef struct ZelScxpSession
{
    ZelMutex lock;
    ZelRefCounted refCount;
    ZelRecursiveGuard guard;
    const ZelScxpSessionInterface *interface;  // its address is the handle
    ZelScxpDialog dialog;
    ZelSessionCapabilities localCapabilities;
    ZelSessionCapabilities remoteCapabilities;
    ZelString localDisplayText;
    ZelString remoteDisplayText;
    ZelString remoteUri;
    ZelString addressedUri;
    ZelVector_ZelIdentity remoteIdentities;
    ZelVector_ZelIdentity localIdentities;
    ZelString localEndpointId;
    ZelString remoteEndpointId;
    ZelScxpSessionState state;
    ZelScxpSessionUpdateState incomingUpdateState;
    ZelScxpSessionUpdateState outgoingUpdateState;
    ZelUint8 incomingUpdateActive;
    ZelUint8 outgoingUpdateActive;
    ZelUint8 reinitiatePostponed;
    ZelUint8 terminateDeferred;
    ZelUint8 incoming;
    ZelScxpSessionListener *listener;
    ZelScxpSignalingStack *stack;
} ZelScxpSession;

// A new session with one reference, or null (nothing left behind).
ZelScxpSession *ZelScxpSessionCreate(ZelUint32 localId, const char *remoteUriText, ZelRemoteEntity *remote,
                                     ZelScxpSessionListener *listener, ZelScxpSignalingStack *stack);
static inline ZelScxpSession *ZelScxpSessionFromDialog(ZelScxpDialog *dialog)
{
    return (ZelScxpSession *)((char *)dialog - offsetof(ZelScxpSession, dialog));
}
static inline ZelScxpSessionHandle ZelScxpSessionGetInterface(ZelScxpSession *session)
{
    return &session->interface;
}
static inline ZelScxpSession *ZelScxpSessionFromHandle(ZelScxpSessionHandle handle)
{
    return (ZelScxpSession *)((char *)handle - offsetof(ZelScxpSession, interface));
}
// The holder of a handle takes and drops references through these.
void ZelScxpSessionAddReference(ZelScxpSessionHandle session);
void ZelScxpSessionRelease(ZelScxpSessionHandle session);

#endif  // ZEL_SCXP_SESSION_H
