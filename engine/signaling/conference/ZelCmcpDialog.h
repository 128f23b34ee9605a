// ZelCmcpDialog: the record every conference-membership dialog object
// embeds (the client membership and subscription, and the server side's
// member and subscriber). It holds the two dialog ids, the remote entity
// that carries the dialog's packets and the object's command handler, and
// it sends the dialog's commands and hands each reply to the completion the
// sender named.
//
// Ownership: the record lives inside a reference-counted object; references
// on the dialog count on that object. It holds one reference on its remote
// entity from construction to destruction. A command in flight holds one
// more reference on the object, so a dialog already out of the stack's
// table still receives its completion.
//
// Threads: commands are sent from any thread; completions run on the
// protocol stack's threads. The remote id is read and written atomically
// (the stack's dispatch and the opening command's completion may both set
// it); no lock is held across a send.
#ifndef ZEL_CMCP_DIALOG_H
#define ZEL_CMCP_DIALOG_H

#include "ZelCmcp.h"
#include "ZelRefCounted.h"
#include "ZelRemoteEntity.h"

typedef struct ZelCmcpDialog ZelCmcpDialog;
typedef struct ZelCmcpSignalingStack ZelCmcpSignalingStack;

// The object's dialog operations, one slot: a command from the peer. from is
// the sender's URI text; reply comes with code 200 and may be changed.
typedef struct ZelCmcpDialogOps
{
    void (*ProcessCommand)(ZelCmcpDialog *dialog, const char *from, const ZelCmcpCommand *command,
                           ZelCmcpReply *reply);
} ZelCmcpDialogOps;

// The end of a sent command: the first reply of the answer, or null with
// noResponse true when no packet came at all (time-out or transport
// failure) and false when the answer could not be used.
typedef void (*ZelCmcpDialogCompletion)(ZelCmcpDialog *dialog, const ZelCmcpReply *reply,
                                        ZelTransaction *transaction, ZelBool noResponse);

struct ZelCmcpDialog
{
    ZelUint32 localId;
    ZelUint32 remoteId;  // 0 while the peer's id is unknown; atomic
    ZelRefCounted *owner;
    ZelRemoteEntity *remote;
    ZelCmcpSignalingStack *stack;
    const ZelCmcpDialogOps *ops;
};

// Fills the record with remote id 0 and takes a reference on remote.
ZelCmcpDialog *ZelCmcpDialogConstruct(ZelCmcpDialog *dialog, ZelUint32 localId, ZelRefCounted *owner,
                                      ZelRemoteEntity *remote, ZelCmcpSignalingStack *stack,
                                      const ZelCmcpDialogOps *ops);
// Releases the remote entity.
void ZelCmcpDialogDestruct(ZelCmcpDialog *dialog);
// Count on the owner; the last release calls the owner's release function.
void ZelCmcpDialogAddReference(ZelCmcpDialog *dialog);
void ZelCmcpDialogRelease(ZelCmcpDialog *dialog);
ZelUint32 ZelCmcpDialogGetRemoteId(const ZelCmcpDialog *dialog);
void ZelCmcpDialogSetRemoteId(ZelCmcpDialog *dialog, ZelUint32 remoteId);
// Records remoteId when none is known yet; true when the dialog's remote id
// is remoteId afterwards.
ZelBool ZelCmcpDialogBindRemoteId(ZelCmcpDialog *dialog, ZelUint32 remoteId);

// Sends one command of the dialog; the transaction, or null (logged when the
// peer's id is missing) without calling the completion. Only conferenceJoin
// and subscribe may go out before the peer's id is known.
ZelTransaction *ZelCmcpDialogSendCommand(ZelCmcpDialog *dialog, const ZelCmcpCommandBody *body,
                                         ZelCmcpDialogCompletion completion);
// The response routine of every dialog command: called once, with the
// response packet or with null when none came.
void ZelCmcpDialogProcessResponse(ZelTransaction *transaction, const ZelResponse *response, void *sendRecord);

#endif  // ZEL_CMCP_DIALOG_H
