// ZelScxpDialog: the part every SCXP dialog embeds (the session, the
// subscriber, notifier, publisher and publication receiver). It holds the
// pair of dialog ids that ties the two ends together, the remote entity that
// carries the dialog's commands, and the command handler the stack's
// dispatch calls; it sends the dialog's commands and hands each reply to the
// handler the sender named. Its refresher re-sends a stored command at half
// the refresh interval and, with its watchdog, gives up on a silent peer.
//
// States of the refresher:
//   stopped (interval 0) --Start--> running: refresh timer and watchdog armed
//   running --Stop / refresh NACK / send failure / silent watchdog period--> stopped
// A stopped refresher never starts again by itself; a second start while
// running changes nothing. Functions behind the transitions:
// ZelScxpDialogStartRefresher, ZelScxpDialogStopRefresher,
// ZelScxpDialogRefresherTimerExpired and the watchdog's expiry.
//
// Ownership: the dialog lives inside its owner (a reference-counted object);
// references on the dialog count on the owner. It holds one reference on
// its remote entity from construction to destruction.
//
// Threads: commands are sent from any thread; replies arrive on the thread
// that completes the transaction, timer expiries on the stack's timer
// manager's thread. The refresher's lock guards its interval, flags and
// command and is never held while a command is sent or a callback runs.
#ifndef ZEL_SCXP_DIALOG_H
#define ZEL_SCXP_DIALOG_H

#include "ZelMutex.h"
#include "ZelRefCounted.h"
#include "ZelRemoteEntity.h"
#include "ZelScxp.h"
#include "ZelTimer.h"
#include "ZelUri.h"

typedef struct ZelScxpDialog ZelScxpDialog;
typedef struct ZelScxpSignalingStack ZelScxpSignalingStack;

// The dialog's command handler: may change the prepared reply's result or
// add a body to it.
typedef void (*ZelScxpDialogCommandHandler)(ZelScxpDialog *dialog, const char *from, const ZelScxpCommand *command,
                                            ZelScxpReply *reply);
typedef struct ZelScxpDialogHandler
{
    ZelScxpDialogCommandHandler handler;
} ZelScxpDialogHandler;

// A sent command's reply: the first reply of the answering document, or
// null with noPacket true when no response came at all and false when the
// response held no usable reply.
typedef void (*ZelScxpDialogReplyHandler)(ZelScxpDialog *dialog, const ZelScxpReply *reply,
                                          ZelTransaction *transaction, ZelBool noPacket, void *userData);
// Called when the refresher gives up on the peer.
typedef void (*ZelScxpDialogFailureCallback)(ZelScxpDialog *dialog, ZelRemoteEntity *remote);

// 30 s without a word from the peer ends the dialog.
#define ZEL_SCXP_DIALOG_WATCHDOG_PERIOD ((ZelTime)30000000000LL)

typedef struct ZelScxpDialogRefresher
{
    ZelUint32 interval;  // seconds; the refresh timer runs at half of it
    ZelTimer refreshTimer;
    ZelTimer watchdogTimer;
    ZelUint8 running;
    ZelUint8 alive;     // heard from the peer in this watchdog period
    ZelUint8 skipSend;  // heard since the watchdog last cleared it
    ZelScxpDialog *dialog;
    ZelScxpDialogFailureCallback failureCallback;
    ZelScxpCommandBody *refreshCommand;
    ZelMutex lock;
    ZelAllocator *allocator;
} ZelScxpDialogRefresher;

struct ZelScxpDialog
{
    ZelUint32 localId;
    ZelUint32 remoteId;  // 0 until the peer's id is known
    ZelRefCounted *owner;
    ZelRemoteEntity *remote;
    ZelScxpSignalingStack *stack;
    const ZelScxpDialogHandler *handler;  // null: the dialog takes no commands
    ZelScxpDialogRefresher refresher;
    ZelString localUri;  // the from URI of its commands when not empty
};

// Stores the fields, takes a reference on remote and builds the refresher;
// the dialog, or null (nothing left behind).
ZelScxpDialog *ZelScxpDialogConstruct(ZelScxpDialog *dialog, ZelUint32 localId, ZelRefCounted *owner,
                                      ZelRemoteEntity *remote, ZelScxpSignalingStack *stack,
                                      const ZelScxpDialogHandler *handler);
// Stops and destroys the timers, frees the refresh command, releases remote.
void ZelScxpDialogDestruct(ZelScxpDialog *dialog);
// Count on the owner; the last release calls the owner's release function.
void ZelScxpDialogAddReference(ZelScxpDialog *dialog);
void ZelScxpDialogRelease(ZelScxpDialog *dialog);
// The from URI of later commands; false when the text cannot be stored.
ZelBool ZelScxpDialogSetLocalUri(ZelScxpDialog *dialog, const ZelUri *uri);
// The remote id under the refresher's lock (written by the stack's dispatch
// and by the reply to an initiate).
ZelUint32 ZelScxpDialogGetRemoteId(ZelScxpDialog *dialog);
void ZelScxpDialogSetRemoteId(ZelScxpDialog *dialog, ZelUint32 remoteId);
// Sends one command of the dialog; the client transaction, or null when it
// could not be sent (logged).
ZelTransaction *ZelScxpDialogSendCommand(ZelScxpDialog *dialog, const ZelScxpCommandBody *body,
                                         ZelScxpDialogReplyHandler replyHandler, void *userData);
// The response callback of every dialog command.
void ZelScxpDialogProcessResponse(ZelTransaction *transaction, const ZelResponse *response, void *userData);
// Stores a copy of the command the refresher sends; false when it cannot be
// copied.
ZelBool ZelScxpDialogSetRefreshCommand(ZelScxpDialog *dialog, const ZelScxpCommandBody *body,
                                       ZelScxpDialogFailureCallback failureCallback);
void ZelScxpDialogStartRefresher(ZelScxpDialog *dialog, ZelUint32 interval);
void ZelScxpDialogStopRefresher(ZelScxpDialog *dialog);
// Something was heard from the peer.
void ZelScxpDialogMarkAlive(ZelScxpDialog *dialog);
// Sends (when send) and re-arms the refresh timer; false when the refresher
// is not running or has no command.
ZelBool ZelScxpDialogRefresherRefresh_(ZelScxpDialogRefresher *refresher, ZelBool send);

#endif  // ZEL_SCXP_DIALOG_H
