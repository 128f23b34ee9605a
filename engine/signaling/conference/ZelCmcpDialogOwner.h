// What the client's membership and the focus's member have alike: each is
// one CMCP dialog with a lock and a conference and mesh name, counted on a
// reference header of its own that the dialog adds to and releases, and
// handed out as a handle onto that header.
#ifndef ZEL_CMCP_DIALOG_OWNER_H
#define ZEL_CMCP_DIALOG_OWNER_H

#include <stddef.h>

#include "ZelAllocator.h"
#include "ZelCmcpDialog.h"
#include "ZelCmcpSignalingStack.h"
#include "ZelMutex.h"
#include "ZelRefCounted.h"
#include "ZelString.h"

// Makes the shared part in a block taken from the stack's allocator: the
// lock first (the block goes back when it cannot be made, and the result is
// false), then the header with `destroy` as its last release, the handle,
// the dialog and the two empty names.
template <typename Owner, typename Ops>
inline bool ZelCmcpDialogOwnerConstruct(Owner *m, ZelCmcpSignalingStack *stack, ZelUint32 localId,
                                        ZelRemoteEntity *remote, ZelRefCountedReleaseFunc destroy, const Ops *ops,
                                        const ZelCmcpDialogOps *dialogOps)
{
    ZelAllocator *a = stack->allocator;
    if (ZelMutexConstruct(&m->lock) == NULL)
    {
        ZelAllocatorDeallocate(a, m, sizeof *m);
        return false;
    }
    ZelRefCountedConstruct(&m->refCount, destroy);
    m->handle.refCount = &m->refCount;
    m->handle.ops = ops;
    m->stack = stack;
    ZelCmcpDialogConstruct(&m->dialog, localId, &m->refCount, remote, stack, dialogOps);
    ZelStringConstructDefault(&m->conference, a);
    ZelStringConstructDefault(&m->meshId, a);
    return true;
}

// The owner whose header this is.
template <typename Owner>
inline Owner *ZelCmcpDialogOwnerOf(ZelRefCounted *r)
{
    return (Owner *)((char *)r - offsetof(Owner, refCount));
}

// Unmakes the shared part and gives the block back.
template <typename Owner>
inline void ZelCmcpDialogOwnerDestruct(Owner *m)
{
    ZelAllocator *a = m->stack->allocator;
    ZelStringDestruct(&m->meshId);
    ZelStringDestruct(&m->conference);
    ZelCmcpDialogDestruct(&m->dialog);
    ZelMutexDestruct(&m->lock);
    ZelAllocatorDeallocate(a, m, sizeof *m);
}

// The state as the lock last saw it.
template <typename Owner>
inline auto ZelCmcpDialogOwnerGetState(Owner *m) -> decltype(m->state)
{
    ZelMutexLock(&m->lock);
    auto state = m->state;
    ZelMutexUnlock(&m->lock);
    return state;
}

// Sends a built command body on the owner's dialog and unmakes the body;
// a body that could not be built is not sent (false).
template <typename Owner>
inline ZelBool ZelCmcpDialogOwnerSendBody(Owner *m, ZelCmcpCommandBody *body, ZelBool built,
                                          ZelCmcpDialogCompletion completion)
{
    if (!built)
        return ZEL_FALSE;
    ZelBool sent = ZelCmcpDialogSendCommand(&m->dialog, body, completion) != NULL;
    ZelCmcpCommandBodyDestruct(body);
    return sent;
}

// Sends a "conferenceLeave" for the owner's conference.
template <typename Owner>
inline ZelBool ZelCmcpDialogOwnerSendLeave(Owner *m, ZelCmcpDialogCompletion completion)
{
    ZelAllocator *a = m->stack->allocator;
    ZelCmcpConferenceLeave leave;
    if (ZelCmcpConferenceLeaveConstruct(&leave, &m->conference, a) == NULL)
        return ZEL_FALSE;
    ZelCmcpCommandBody body;
    ZelBool built = ZelCmcpCommandBodyConstructConferenceLeave(&body, &leave, a) != NULL;
    ZelCmcpConferenceLeaveDestruct(&leave);
    return ZelCmcpDialogOwnerSendBody(m, &body, built, completion);
}

#endif  // ZEL_CMCP_DIALOG_OWNER_H
