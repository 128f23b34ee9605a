// ZelCmcpSignalingStack: the conference-membership stack the SCXP stack
// embeds. It has no sockets of its own: its protocol stack runs in tunnel
// mode, and every packet travels inside the SCXP session to the same peer
// as a genericCommand named "CMCP". It keeps the table of live dialogs by
// local id and the id counter, parses every received commands document,
// checks its version, routes each command to its dialog and answers with
// one replies document; it sends the dialogs' commands and logs every
// command and reply.
//
// Ownership: embedded in the SCXP stack, constructed, started, stopped and
// destructed with it. The dialog table holds one reference on each dialog's
// object until the dialog's own logic removes it.
//
// Threads: tunnelled packets arrive on the loop threads through the SCXP
// session; replies and time-outs on the timer or loop threads; dialog
// operations on application threads. The lock guards the dialog table, the
// id counter, the random source and the listener pointers and is never held
// while calling out.
#ifndef ZEL_CMCP_SIGNALING_STACK_H
#define ZEL_CMCP_SIGNALING_STACK_H

#include <string.h>

#include "ZelCmcp.h"
#include "ZelCmcpDialog.h"
#include "ZelMutex.h"
#include "ZelProtocolStack.h"
#include "ZelRandom.h"
#include "ZelStackConfig.h"
#include "ZelStringMap.h"
#include "ZelUintPointerMap.h"
#include "ZelUri.h"

typedef struct ZelCmcpMembershipInterface ZelCmcpMembershipInterface;
typedef ZelCmcpMembershipInterface *ZelCmcpMembershipHandle;
typedef struct ZelCmcpMembershipListener ZelCmcpMembershipListener;
typedef struct ZelCmcpServerMember ZelCmcpServerMember;
typedef struct ZelCmcpMemberListener ZelCmcpMemberListener;
typedef struct ZelCmcpSubscriptionListener ZelCmcpSubscriptionListener;

struct ZelCmcpSignalingStack
{
    ZelMutex lock;
    ZelProtocolStack protocolStack;
    ZelStackConfig tunnelConfig;
    ZelUnordered_ZelUint__ZelVoidPtr dialogs;  // local id -> ZelCmcpDialog, one reference each
    ZelUint32 nextDialogId;
    // SCXP peer URI text -> ZelCmcpServerMember, one reference each; one
    // entry per member that joined from that peer.
    ZelUnordered_ZelString__ZelVoidPtr participants;
    void *memberListener;
    void *memberListenerArgument;
    void *subscriptionListener;
    void *subscriptionListenerArgument;
    ZelRandomSource defaultRandom;
    ZelRandomSource *random;  // the tags' bytes
    ZelAllocator *allocator;
};

// The module pair, reference-counted: the protocol stack module, then the
// log categories "ZelCmcpSignaling", "ZelCmcpServerSubscriber" and
// "ZelCmcpServerMember".
ZelBool ZelCmcpInitialize(void);
void ZelCmcpUninitialize(void);
ZelInt32 ZelCmcpSignalingStackGetLogCategory(void);

// The stack, stopped; null (nothing left behind) on failure.
ZelCmcpSignalingStack *ZelCmcpSignalingStackConstruct(ZelCmcpSignalingStack *stack, ZelTimerManager *timerManager,
                                                      ZelAllocator *allocator);
void ZelCmcpSignalingStackDestruct(ZelCmcpSignalingStack *stack);
// False when already started.
ZelBool ZelCmcpSignalingStackStart(ZelCmcpSignalingStack *stack);
// Stops and releases every remote entity; dialogs stay with their owners.
void ZelCmcpSignalingStackStop(ZelCmcpSignalingStack *stack);
// Registers tunnel mode under the text of listenerUri as local URI; true
// when registered.
ZelBool ZelCmcpSignalingStackAddListener(ZelCmcpSignalingStack *stack, const ZelUri *listenerUri);
// A packet that arrived tunnelled under "CMCP": length bytes of text, which
// need not end with NUL. tunnelOwner is the SCXP session (its
// ZelScxpSessionHandle) it came through; a command reaches a dialog only
// when it came through the session of the dialog's remote entity.
void ZelCmcpSignalingStackProcessPacketFromTunnel(ZelCmcpSignalingStack *stack, void *tunnelOwner, const char *text,
                                                  ZelUint32 length);
// The same in two steps: the packet in such a text, read as the stack reads
// one (logged, a syntax error logged), or null; then that packet, which
// stays the caller's (ZelPacketFree).
ZelPacket *ZelCmcpSignalingStackParsePacketFromTunnel(ZelCmcpSignalingStack *stack, const char *text, ZelUint32 length);
void ZelCmcpSignalingStackProcessParsedPacketFromTunnel(ZelCmcpSignalingStack *stack, void *tunnelOwner,
                                                        const ZelPacket *packet);
// The client side of a conference membership over the SCXP session
// tunnelOwner, with the creation reference for the caller; meshId may be
// null. Null on failure.
ZelCmcpMembershipHandle ZelCmcpSignalingStackCreateMembership(ZelCmcpSignalingStack *stack, const char *conference,
                                                              void *tunnelOwner, ZelCmcpMembershipListener *listener,
                                                              const char *meshId);
// Store the listeners under the lock: a ZelCmcpMemberListener and a
// ZelCmcpSubscriptionListener (the argument is kept beside each, unused).
// While none is set, every join or subscribe that would open a dialog is
// answered 501.
void ZelCmcpSignalingStackSetMemberListener(ZelCmcpSignalingStack *stack, void *listener, void *argument);
void ZelCmcpSignalingStackSetSubscriptionListener(ZelCmcpSignalingStack *stack, void *listener, void *argument);
// The listeners as they are now (read under the lock), or null.
ZelCmcpMemberListener *ZelCmcpSignalingStackGetMemberListener(ZelCmcpSignalingStack *stack);
ZelCmcpSubscriptionListener *ZelCmcpSignalingStackGetSubscriptionListener(ZelCmcpSignalingStack *stack);
// Where the random tags come from (the default source unless set; a seeded
// source makes tags repeatable). The source is used under the stack's lock.
void ZelCmcpSignalingStackSetRandomSource(ZelCmcpSignalingStack *stack, ZelRandomSource *source);

// Dialog table ------------------------------------------------------------------

// The next local dialog id.
ZelUint32 ZelCmcpSignalingStackNextDialogId(ZelCmcpSignalingStack *stack);
// Inserts under the dialog's local id and takes one reference for the
// table; false when the id is taken or memory ran out.
ZelBool ZelCmcpSignalingStackAddDialog(ZelCmcpSignalingStack *stack, ZelCmcpDialog *dialog);
// The dialog with one reference for the caller, or null.
ZelCmcpDialog *ZelCmcpSignalingStackGetDialog(ZelCmcpSignalingStack *stack, ZelUint32 localId);
// Drops the table's reference (outside the lock); nothing for an unknown id.
void ZelCmcpSignalingStackRemoveDialog(ZelCmcpSignalingStack *stack, ZelUint32 localId);

// The number of dialogs in the table, for observers.
ZelUint32 ZelCmcpSignalingStackDialogCount(ZelCmcpSignalingStack *stack);

// Server members by SCXP peer ------------------------------------------------------

// The SCXP session whose tunnel carries remote's packets, or null.
void *ZelCmcpSignalingStackGetTunnelOwner(const ZelRemoteEntity *remote);
// Appends the URI text of the SCXP peer behind remote's tunnel; false when
// there is none or memory ran out.
ZelBool ZelCmcpSignalingStackGetPeerUri(const ZelRemoteEntity *remote, ZelString *out);
// Lists member under its peer's URI with one reference; false (logged) when
// it could not be listed.
ZelBool ZelCmcpSignalingStackAddParticipant(ZelCmcpServerMember *member, ZelCmcpSignalingStack *stack);
// Drops member's entry, if listed, and its reference (outside the lock).
void ZelCmcpSignalingStackRemoveParticipant(ZelCmcpSignalingStack *stack, ZelCmcpServerMember *member);
// The first member listed under peerUri for conference, with one reference
// for the caller, or null.
ZelCmcpServerMember *ZelCmcpSignalingStackFindParticipant(ZelCmcpSignalingStack *stack, const char *peerUri,
                                                          const char *conference);
// The number of listed members, for observers.
ZelUint32 ZelCmcpSignalingStackParticipantCount(ZelCmcpSignalingStack *stack);

// For the dialogs ---------------------------------------------------------------

// Sends count commands in one document from the remote entity's local URI
// without its tag; the transaction, or null.
ZelTransaction *ZelCmcpSignalingStackSendCommands_(ZelCmcpSignalingStack *stack, ZelRemoteEntity *remote,
                                                   const ZelCmcpCommand *commands, ZelUint32 count,
                                                   ZelTransactionCallback callback, void *userData);
// One INFO line per command: "%s Request %u <%s>".
void ZelCmcpSignalingStackLogCommands_(const ZelCmcpCommands *commands, ZelUint32 requestNumber, ZelBool outgoing);
// One line per reply: "%s Response %u <%s>: %s", INFO for 2xx, else ERROR.
void ZelCmcpSignalingStackLogReplies_(const ZelCmcpReplies *replies, ZelUint32 requestNumber, ZelUint32 commandKind,
                                      ZelBool outgoing);
// Logs a document text at level with its secret elements masked.
void ZelCmcpSignalingStackLogBody_(ZelLogLevel level, const char *function, const char *text);
// The body kind's name without its enumeration prefix ("conferenceJoin").
const char *ZelCmcpSignalingStackKindName(ZelUint32 kind);
// The protocol stack's request handler.
void ZelCmcpSignalingStackProcessRequest(ZelProtocolStack *protocolStack, ZelRemoteEntity *remote,
                                         ZelTransaction *transaction, const ZelRequest *request, void *stack);

// The names under which the SCXP side calls the two tunnel operations.
static inline ZelBool ZelCmcpSignalingStackAddTunnel(ZelCmcpSignalingStack *stack, const ZelUri *listenerUri)
{
    return ZelCmcpSignalingStackAddListener(stack, listenerUri);
}
static inline void ZelCmcpSignalingStackProcessTunnelPacket(ZelCmcpSignalingStack *stack, void *session,
                                                            const char *text)
{
    ZelCmcpSignalingStackProcessPacketFromTunnel(stack, session, text, text != NULL ? (ZelUint32)strlen(text) : 0);
}

#endif  // ZEL_CMCP_SIGNALING_STACK_H
