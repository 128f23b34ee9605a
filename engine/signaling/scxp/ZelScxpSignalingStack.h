// ZelScxpSignalingStack: the endpoint's session-control engine towards the
// media router. It sits on one protocol stack whose requests and responses
// carry SCXP commands and replies documents: it binds the listening
// sockets, turns scxp: URIs into remote entities, numbers its dialogs and
// keeps them by local dialog id, parses every commands document, routes
// each command to its dialog (or creates the dialog an initial command asks
// for) and answers with one replies document; it sends its dialogs'
// commands and holds the application's session listeners.
//
// Ownership: the application participant constructs it, adds its listeners,
// starts it, and destructs it after every remote entity it obtained has
// been released (dialogs and sessions included).
//
// Threads: commands arrive on the transports' loop threads; replies and
// timeouts on the timer manager's or the loop threads; the application
// calls the interface from its own threads. dialogLock guards the dialog
// table and the id counter and is never held while a dialog runs;
// listenerLock guards the listeners and is held while a listener is offered
// a new session.
#ifndef ZEL_SCXP_SIGNALING_STACK_H
#define ZEL_SCXP_SIGNALING_STACK_H

#include "ZelCmcpSignalingStack.h"
#include "ZelMutex.h"
#include "ZelProtocolStack.h"
#include "ZelScxp.h"
#include "ZelScxpDialog.h"
#include "ZelStackConfig.h"
#include "ZelStringMap.h"
#include "ZelTimer.h"
#include "ZelUintPointerMap.h"
#include "ZelUri.h"
#include "ZelUriVector.h"

typedef struct ZelScxpSessionListener ZelScxpSessionListener;
typedef struct ZelScxpSessionInterface ZelScxpSessionInterface;
// What the application holds of a session: the address of its operations
// table pointer, which follows the session's reference-count header.
typedef const ZelScxpSessionInterface **ZelScxpSessionHandle;

typedef struct ZelScxpSubscriptionListener ZelScxpSubscriptionListener;
typedef struct ZelScxpNotifierListener ZelScxpNotifierListener;
typedef struct ZelScxpPublicationOwnerListener ZelScxpPublicationOwnerListener;
typedef struct ZelScxpPublicationListener ZelScxpPublicationListener;

typedef struct ZelScxpSignalingStackInterface ZelScxpSignalingStackInterface;
typedef const ZelScxpSignalingStackInterface **ZelScxpSignalingStackHandle;

// The operations of the stack's interface, in slot order.
struct ZelScxpSignalingStackInterface
{
    // Appends a copy of every listener URI; false when a copy failed.
    ZelBool (*GetListenerUris)(ZelScxpSignalingStackHandle stack, ZelVector_ZelUri *out);
    // A new outgoing session with one reference for the caller, or null.
    ZelScxpSessionHandle (*CreateSession)(ZelScxpSignalingStackHandle stack, const ZelUri *remoteUri,
                                          const ZelTransportAddress *address, ZelScxpSessionListener *listener);
    // Conference membership over the embedded membership stack, whose
    // result (a ZelCmcpMembershipHandle with the creation reference) it
    // returns: tunnelOwner is the session to the focus, meshId may be null.
    ZelCmcpMembershipHandle (*CreateMembership)(ZelScxpSignalingStackHandle stack, const char *conference,
                                                void *tunnelOwner, ZelCmcpMembershipListener *listener,
                                                const char *meshId);
    // The subscriber's interface (ZelScxpSubscriptionHandle) with one
    // reference, or null.
    void *(*CreateSubscription)(ZelScxpSignalingStackHandle stack, const ZelUri *remoteUri,
                                const ZelTransportAddress *address, const char *package,
                                const ZelVector_ZelString *resources, ZelScxpSubscriptionListener *listener);
    // The publisher's interface (ZelScxpPublicationHandle) with one
    // reference, or null.
    void *(*CreatePublication)(ZelScxpSignalingStackHandle stack, const ZelUri *remoteUri,
                               const ZelTransportAddress *address, ZelScxpPublicationOwnerListener *listener);
    // With a URI: the listener for sessions addressed to it (null removes);
    // without: the default listener.
    ZelBool (*SetSessionListener)(ZelScxpSignalingStackHandle stack, ZelScxpSessionListener *listener,
                                  const ZelUri *localUri);
    void (*SetMemberListener)(ZelScxpSignalingStackHandle stack, void *listener, void *argument);
    void (*SetSubscriptionListener)(ZelScxpSignalingStackHandle stack, ZelScxpNotifierListener *listener,
                                    void *argument);
    void (*SetPublicationListener)(ZelScxpSignalingStackHandle stack, ZelScxpPublicationListener *listener);
};

struct ZelScxpSignalingStack
{
    ZelMutex dialogLock;
    ZelMutex listenerLock;
    const ZelScxpSignalingStackInterface *interface;
    ZelProtocolStack protocolStack;
    ZelStackConfig reliableConfig;
    ZelStackConfig unreliableConfig;
    ZelInt32 precedence;  // -1: leave the socket's default
    ZelVector_ZelUri listenerUris;
    ZelUnordered_ZelUint__ZelVoidPtr dialogs;  // local id -> ZelScxpDialog, one reference each
    ZelUint32 nextDialogId;
    ZelCmcpSignalingStack cmcpStack;
    ZelUnordered_ZelString__ZelVoidPtr sessionListeners;  // local URI text -> listener
    ZelScxpSessionListener *defaultSessionListener;
    ZelScxpNotifierListener *subscriptionListener;
    ZelScxpPublicationListener *publicationListener;
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
};

// Module start and stop, reference-counted: the protocol stack module, the
// SCXP documents, then the two log categories.
ZelBool ZelScxpSignalingStackInitialize(void);
void ZelScxpSignalingStackUninitialize(void);
// The names the application framework's module table knows them by.
static inline ZelBool ZelScxpSignalingInitialize(void)
{
    return ZelScxpSignalingStackInitialize();
}
static inline void ZelScxpSignalingUninitialize(void)
{
    ZelScxpSignalingStackUninitialize();
}
ZelInt32 ZelScxpSignalingStackGetLogCategory(void);
ZelInt32 ZelScxpSessionDialogGetLogCategory(void);

// The stack, stopped; null (nothing left behind) on failure.
ZelScxpSignalingStack *ZelScxpSignalingStackConstruct(ZelScxpSignalingStack *stack, ZelTimerManager *timerManager,
                                                      ZelAllocator *allocator);
// Stops and frees everything; the remote entities must be gone.
void ZelScxpSignalingStackDestruct(ZelScxpSignalingStack *stack);
void ZelScxpSignalingStackSetPrecedence(ZelScxpSignalingStack *stack, ZelInt32 precedence);
// Binds a listening socket for uri on address (before Start); false, logged,
// when it cannot be bound.
ZelBool ZelScxpSignalingStackAddListener(ZelScxpSignalingStack *stack, const ZelUri *uri,
                                         const ZelTransportAddress *address);
// True when the stack started.
ZelBool ZelScxpSignalingStackStart(ZelScxpSignalingStack *stack);
void ZelScxpSignalingStackStop(ZelScxpSignalingStack *stack);
static inline ZelScxpSignalingStackHandle ZelScxpSignalingStackGetInterface(ZelScxpSignalingStack *stack)
{
    return &stack->interface;
}
// The name the local participant's builder knows it by.
static inline ZelScxpSignalingStackHandle ZelScxpSignalingStackGetSessionInterface(ZelScxpSignalingStack *stack)
{
    return ZelScxpSignalingStackGetInterface(stack);
}
static inline ZelScxpSignalingStack *ZelScxpSignalingStackFromHandle(ZelScxpSignalingStackHandle handle)
{
    return (ZelScxpSignalingStack *)((char *)handle - offsetof(ZelScxpSignalingStack, interface));
}

// For the dialogs ---------------------------------------------------------------

// A referenced remote entity for a scxp: URI (users at one host, port and
// transport share one), or null (logged).
ZelRemoteEntity *GetRemoteByUri(const ZelTransportAddress *address, const ZelUri *uri, ZelScxpSignalingStack *stack);
// Sends one commands document; the client transaction, or null.
ZelTransaction *ZelScxpSignalingStackSendCommands_(ZelScxpSignalingStack *stack, const char *fromText,
                                                   ZelRemoteEntity *remote, const ZelScxpCommand *commands,
                                                   ZelUint32 count, ZelTransactionCallback responseCallback,
                                                   void *userData);
// Logs a replies document's replies in the given direction under the
// command body type.
void ZelScxpSignalingStackLogReplies_(const ZelScxpReplies *replies, ZelBool outgoing, ZelTransactionId id,
                                      ZelUint32 bodyType);
// Logs a text at level through the masking of secret elements.
void ZelScxpSignalingStackLogBody_(ZelInt32 category, ZelLogLevel level, const char *text);

ZelUint32 ZelScxpSignalingStackNextDialogId(ZelScxpSignalingStack *stack);
// Inserts under the dialog's local id and adds a reference for the caller;
// false when the id is taken or memory ran out.
ZelBool ZelScxpSignalingStackAddDialog(ZelScxpSignalingStack *stack, ZelScxpDialog *dialog);
// The dialog with one more reference, or null.
ZelScxpDialog *ZelScxpSignalingStackFindDialog(ZelUint32 localId, ZelScxpSignalingStack *stack);
// Drops the table's reference; nothing for an unknown id.
void ZelScxpSignalingStackRemoveDialog(ZelScxpSignalingStack *stack, ZelUint32 localId);

// The session dialog, with one reference for the caller, or null.
ZelScxpDialog *ZelScxpSignalingStackCreateSessionDialog(ZelScxpSignalingStack *stack, const char *remoteUriText,
                                                        ZelRemoteEntity *remote, ZelScxpSessionListener *listener);

ZelScxpDialog *ZelScxpSignalingStackCreateSubscriberDialog(ZelScxpSignalingStack *stack, ZelRemoteEntity *remote,
                                                           const char *package, const ZelVector_ZelString *resources,
                                                           ZelScxpSubscriptionListener *listener);
ZelScxpDialog *ZelScxpSignalingStackCreatePublisherDialog(ZelScxpSignalingStack *stack, ZelRemoteEntity *remote,
                                                          ZelScxpPublicationOwnerListener *listener);
ZelScxpDialog *ZelScxpSignalingStackCreateNotifierDialog(ZelScxpSignalingStack *stack, ZelRemoteEntity *remote);
ZelScxpDialog *ZelScxpSignalingStackCreatePublicationDialog(ZelScxpSignalingStack *stack, ZelRemoteEntity *remote);

// Offers a new subscription to the subscription listener, under
// listenerLock; *listener is null when there is none.
void ZelScxpSignalingStackOfferSubscription(ZelScxpSignalingStack *stack, void *notifier,
                                            ZelScxpNotifierListener **listener, const ZelUri *subscriberUri,
                                            const char *package, const ZelVector_ZelString *resources,
                                            ZelInt32 *result);
// The end of a subscription, told to the listener it was offered to, under
// listenerLock.
void ZelScxpSignalingStackOfferUnsubscribe(ZelScxpSignalingStack *stack, void *notifier,
                                           ZelScxpNotifierListener *listener, const ZelUri *subscriberUri,
                                           const char *package, const ZelVector_ZelString *resources);
// A received publication (or its update) converted to a record and offered
// to the publication listener, under listenerLock; *listener is null when
// there is none.
void ZelScxpSignalingStackOfferPublication(ZelScxpSignalingStack *stack, ZelScxpPublicationListener **listener,
                                           const void *presence, ZelInt32 *result);
void ZelScxpSignalingStackOfferPublicationUpdate(ZelScxpSignalingStack *stack,
                                                 ZelScxpPublicationListener **listener, const void *presence,
                                                 ZelInt32 *result);
void ZelScxpSignalingStackOfferPublicationRemoval(ZelScxpSignalingStack *stack,
                                                  ZelScxpPublicationListener **listener, const char *entity);

// Chooses the listener for a new incoming session and asks it, under
// listenerLock; *listener is null when there is none.
void ZelScxpSignalingStackOfferSession(ZelScxpSignalingStack *stack, ZelScxpSessionHandle session,
                                       ZelScxpSessionListener **listener, const char *toUri, ZelBool focusFlag,
                                       const ZelVector_ZelString *conferenceList, ZelInt32 *result);

// A membership packet that arrived in a session's genericCommand "CMCP":
// handed to the embedded membership stack with the session as tunnel
// context.
void ZelScxpSignalingStackProcessTunnelPacket_(ZelScxpSignalingStack *stack, ZelScxpSessionHandle session,
                                               const char *packet);

// The protocol stack's request handler.
void ZelScxpSignalingStackProcessRequest(ZelProtocolStack *protocolStack, ZelRemoteEntity *remote,
                                         ZelTransaction *transaction, const ZelRequest *request, void *stack);

#endif  // ZEL_SCXP_SIGNALING_STACK_H
