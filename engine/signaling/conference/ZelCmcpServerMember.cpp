// The focus's side of a membership: admission through the handler, accept,
// reject and leave, view requests and generic data, and the roster,
// selected-participant and mesh notifications.
#include "ZelCmcpServerMember.h"

#include <string.h>

#include "ZelCmcpDialogOwner.h"
#include "ZelCmcpPackageHandles.h"
#include "ZelConnection.h"
#include "ZelMeshPackage.h"
#include "ZelParticipantPackage.h"
#include "ZelSelectedParticipantPackage.h"

#define LOG(level, ...) ZEL_LOG_PRINTF((level), ZelCmcpServerMemberGetLogCategory(), __VA_ARGS__)

// Initial sizes of a notification's text.
#define NOTIFY_TEXT_BYTES 1024u
#define ROSTER_BYTES_PER_PARTICIPANT 300u
#define SELECTED_BYTES_PER_ENTRY 100u

static ZelCmcpServerMember *FromDialog(ZelCmcpDialog *d)
{
    return (ZelCmcpServerMember *)((char *)d - offsetof(ZelCmcpServerMember, dialog));
}

static ZelAllocator *Allocator(ZelCmcpServerMember *m)
{
    return m->stack->allocator;
}

// The remote entity's URI, the name of the member in its log lines.
static const char *Name(ZelCmcpServerMember *m)
{
    return ZelRemoteEntityGetUri(m->dialog.remote);
}

// Takes the member out of the stack's table and participants.
static void RemoveFromStack(ZelCmcpServerMember *m)
{
    ZelCmcpSignalingStackRemoveParticipant(m->stack, m);
    ZelCmcpSignalingStackRemoveDialog(m->stack, m->dialog.localId);
}

static ZelCmcpMemberListener *Handler(ZelCmcpServerMember *m)
{
    ZelMutexLock(&m->lock);
    ZelCmcpMemberListener *h = m->handler;
    ZelMutexUnlock(&m->lock);
    return h;
}

// Ends the member with reason unless it already ended.
static void TerminateWithReason(ZelCmcpServerMember *m, ZelInt32 reason)
{
    ZelMutexLock(&m->lock);
    ZelBool was = m->state == ZEL_CMCPSERVERMEMBERSTATE_TERMINATED;
    m->state = ZEL_CMCPSERVERMEMBERSTATE_TERMINATED;
    ZelCmcpMemberListener *h = m->handler;
    ZelMutexUnlock(&m->lock);
    if (was)
        return;
    if (h != NULL && h->ops->Terminated != NULL)
        h->ops->Terminated(h, &m->handle, reason);
    RemoveFromStack(m);
}

// Accept ---------------------------------------------------------------------------

static void ZelCmcpServerMemberOnAcceptAck(ZelCmcpDialog *d, const ZelCmcpReply *reply, ZelTransaction *,
                                           ZelBool noResponse)
{
    ZelCmcpServerMember *m = FromDialog(d);
    ZelInt32 reason;
    if (reply == NULL)
        reason = noResponse ? ZEL_CMCP_MEMBER_END_NO_RESPONSE : ZEL_CMCP_MEMBER_END_UNUSABLE;
    else
    {
        ZelInt32 code = *ZelCmcpReplyGetResult(reply);
        if (code == 200)
            return;
        if (code == 404)
        {
            LOG(ZEL_LOG_LEVEL_INFO, "Received UnknownDialog %s", Name(m));
            reason = ZEL_CMCP_MEMBER_END_LEFT;
        }
        else if (code >= 400 && code < 500)
            reason = ZEL_CMCP_MEMBER_END_OTHER_4XX;
        else
            reason = ZEL_CMCP_MEMBER_END_OTHER;
    }
    LOG(ZEL_LOG_LEVEL_INFO, "%s: On AcceptAck reason is %d", Name(m), reason);
    TerminateWithReason(m, reason);
}

static void ZelCmcpServerMemberSendAccept(ZelCmcpServerMember *m)
{
    ZelCmcpConferenceAccept accept;
    ZelBool sent = ZEL_FALSE;
    if (ZelCmcpConferenceAcceptConstruct(&accept, Allocator(m)) != NULL)
    {
        ZelCmcpCommandBody body;
        ZelBool built = ZelCmcpCommandBodyConstructConferenceAccept(&body, &accept, Allocator(m)) != NULL;
        ZelCmcpConferenceAcceptDestruct(&accept);
        sent = ZelCmcpDialogOwnerSendBody(m, &body, built, ZelCmcpServerMemberOnAcceptAck);
    }
    if (sent)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "%s: Sent Accept", Name(m));
        return;
    }
    LOG(ZEL_LOG_LEVEL_INFO, "%s: Sending terminate because of connection failure", Name(m));
    TerminateWithReason(m, ZEL_CMCP_MEMBER_END_SEND_FAILED);
}

static ZelBool ZelCmcpServerMemberAccept(ZelCmcpServerMemberHandle h)
{
    ZelCmcpServerMember *m = ZelCmcpServerMemberFromHandle(h);
    ZelMutexLock(&m->lock);
    ZelCmcpServerMemberState state = m->state;
    if (state == ZEL_CMCPSERVERMEMBERSTATE_AUTHORIZING)
        m->state = ZEL_CMCPSERVERMEMBERSTATE_ACCEPTPENDING;
    else if (state == ZEL_CMCPSERVERMEMBERSTATE_WAITACCEPT)
        m->state = ZEL_CMCPSERVERMEMBERSTATE_JOINED;
    ZelMutexUnlock(&m->lock);
    switch (state)
    {
    case ZEL_CMCPSERVERMEMBERSTATE_AUTHORIZING:
        // The accept goes out when the join's processing sees the yes.
        LOG(ZEL_LOG_LEVEL_INFO, "%s: On accept, in authorizing state", Name(m));
        return ZEL_TRUE;
    case ZEL_CMCPSERVERMEMBERSTATE_WAITACCEPT:
        LOG(ZEL_LOG_LEVEL_INFO, "%s: On accept, in WaitAccept", Name(m));
        ZelCmcpServerMemberSendAccept(m);
        return ZEL_TRUE;
    default:
        LOG(ZEL_LOG_LEVEL_INFO, "%s: On accept, in wrong state %d", Name(m), (int)state);
        return ZEL_FALSE;
    }
}

static ZelBool ZelCmcpServerMemberReject(ZelCmcpServerMemberHandle h)
{
    ZelCmcpServerMember *m = ZelCmcpServerMemberFromHandle(h);
    ZelMutexLock(&m->lock);
    ZelCmcpServerMemberState state = m->state;
    ZelBool taken = state == ZEL_CMCPSERVERMEMBERSTATE_AUTHORIZING || state == ZEL_CMCPSERVERMEMBERSTATE_WAITACCEPT;
    if (taken)
        m->state = ZEL_CMCPSERVERMEMBERSTATE_TERMINATED;
    ZelMutexUnlock(&m->lock);
    if (!taken)
        return ZEL_FALSE;
    // While authorizing, the join's reply carries the refusal.
    if (state == ZEL_CMCPSERVERMEMBERSTATE_WAITACCEPT)
    {
        ZelCmcpConferenceReject reject;
        if (ZelCmcpConferenceRejectConstruct(&reject, Allocator(m)) != NULL)
        {
            ZelCmcpCommandBody body;
            ZelBool built = ZelCmcpCommandBodyConstructConferenceReject(&body, &reject, Allocator(m)) != NULL;
            ZelCmcpConferenceRejectDestruct(&reject);
            ZelCmcpDialogOwnerSendBody(m, &body, built, NULL);
        }
    }
    RemoveFromStack(m);
    return ZEL_TRUE;
}

static ZelBool ZelCmcpServerMemberLeave(ZelCmcpServerMemberHandle h)
{
    ZelCmcpServerMember *m = ZelCmcpServerMemberFromHandle(h);
    ZelMutexLock(&m->lock);
    ZelBool joined = m->state == ZEL_CMCPSERVERMEMBERSTATE_JOINED;
    if (joined)
        m->state = ZEL_CMCPSERVERMEMBERSTATE_LEAVING;
    ZelMutexUnlock(&m->lock);
    if (!joined)
        return ZEL_FALSE;
    return ZelCmcpDialogOwnerSendLeave(m, NULL);
}

static ZelBool ZelCmcpServerMemberTerminate(ZelCmcpServerMemberHandle h)
{
    TerminateWithReason(ZelCmcpServerMemberFromHandle(h), ZEL_CMCP_MEMBER_END_APPLICATION);
    return ZEL_TRUE;
}

static const char *ZelCmcpServerMemberGetMeshId(ZelCmcpServerMemberHandle h)
{
    return ZelStringCStr(&ZelCmcpServerMemberFromHandle(h)->meshId);
}

static ZelBool ZelCmcpServerMemberSendGenericData(ZelCmcpServerMemberHandle h, const char *source,
                                                  const char *destination, const char *protocol, const char *content)
{
    ZelCmcpServerMember *m = ZelCmcpServerMemberFromHandle(h);
    if (protocol == NULL || content == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    ZelCmcpServerMemberState state = m->state;
    ZelMutexUnlock(&m->lock);
    if (state == ZEL_CMCPSERVERMEMBERSTATE_IDLE || state == ZEL_CMCPSERVERMEMBERSTATE_LEAVING ||
        state == ZEL_CMCPSERVERMEMBERSTATE_TERMINATED)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Could not send data <%s> - server member not in joined state", content);
        return ZEL_FALSE;
    }
    ZelAllocator *a = Allocator(m);
    ZelBool sent = ZEL_FALSE;
    ZelCmcpGenericCommand command;
    if (ZelCmcpGenericCommandConstructCStr(&command, content, protocol, a) != NULL)
    {
        ZelBool built = (source == NULL || ZelCmcpGenericCommandSetSourceCStr(&command, source) != NULL) &&
                        (destination == NULL || ZelCmcpGenericCommandSetDestinationCStr(&command, destination) != NULL);
        ZelCmcpCommandBody body;
        built = built && ZelCmcpCommandBodyConstructGenericCommand(&body, &command, a) != NULL;
        ZelCmcpGenericCommandDestruct(&command);
        sent = ZelCmcpDialogOwnerSendBody(m, &body, built, NULL);
    }
    if (!sent)
    {
        LOG(ZEL_LOG_LEVEL_ERROR, "Could not send data <%s> - SendCommand failed", content);
        return ZEL_FALSE;
    }
    LOG(ZEL_LOG_LEVEL_INFO, "Sent generic data <%s>", content);
    return ZEL_TRUE;
}

// Notifications --------------------------------------------------------------------

// Where the member keeps the subscriber of package.
static ZelCmcpServerSubscriberHandle *SubscriberSlot(ZelCmcpServerMember *m, ZelCmcpServerPackage package)
{
    return package == ZEL_CMCP_SERVER_PACKAGE_PARTICIPANT ? &m->rosterSubscriber
           : package == ZEL_CMCP_SERVER_PACKAGE_SELECTED  ? &m->selectedSubscriber
                                                          : &m->meshSubscriber;
}

// The subscriber for package when the member is joined, with one reference
// for the caller; null otherwise.
static ZelCmcpServerSubscriberHandle JoinedSubscriber(ZelCmcpServerMember *m, ZelCmcpServerPackage package)
{
    ZelMutexLock(&m->lock);
    ZelCmcpServerSubscriberHandle s = *SubscriberSlot(m, package);
    if (m->state != ZEL_CMCPSERVERMEMBERSTATE_JOINED)
        s = NULL;
    if (s != NULL)
        ZelCmcpServerSubscriberAddReference(s);
    ZelMutexUnlock(&m->lock);
    return s;
}

// Hands the written document to the subscriber; true when it went out or
// repeats what the peer already has. Only a document that went out is
// logged as sent.
static ZelBool SendDocument(ZelCmcpServerMember *m, ZelCmcpServerSubscriberHandle s, const ZelString *text,
                            const char *what)
{
    ZelCmcpNotifyOutcome outcome = ZelCmcpServerSubscriberSendNotify(s, ZelStringCStr(&m->conference),
                                                                     ZelStringCStr(text));
    if (outcome == ZEL_CMCP_NOTIFY_SENT)
    {
        LOG(ZEL_LOG_LEVEL_DEBUG, "Sending a %s to [%s]", what, Name(m));
        LOG(ZEL_LOG_LEVEL_DEBUG, "%s", ZelStringCStr(text));
    }
    return outcome != ZEL_CMCP_NOTIFY_FAILED;
}

static ZelBool BuildSource(ZelPartPkgSource *out, const ZelSource *from, ZelAllocator *a)
{
    if (ZelPartPkgSourceConstructCStr(out, from->id, ZelSourceTypeToCStr(from->type), a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelPartPkgSourceSetName(out, &from->name) != NULL;
    if (from->secondaryIdPresent)
        ZelPartPkgSourceSetSecondaryId(out, from->secondaryId);
    if (from->enabled)
        ZelPartPkgSourceSetEnabled(out, 1);
    ZelUint32 n = ZelVector_ZelPropertySize(&from->properties);
    if (ok && n > 0)
    {
        ZelVector_ZelScelProperty properties;
        ZelVector_ZelScelPropertyConstructDefault(&properties, a);
        for (ZelUint32 i = 0; i < n && ok; i++)
        {
            const ZelProperty *p = ZelVector_ZelPropertyAt(&from->properties, i);
            ZelScelProperty property;
            ok = ZelScelPropertyConstruct(&property, &p->name, &p->value, a) != NULL;
            if (ok)
            {
                ok = ZelVector_ZelScelPropertyPushBack(&properties, &property);
                ZelScelPropertyDestruct(&property);
            }
        }
        ok = ok && ZelPartPkgSourceSetProperties(out, &properties) != NULL;
        ZelVector_ZelScelPropertyDestruct(&properties);
    }
    if (!ok)
        ZelPartPkgSourceDestruct(out);
    return ok;
}

// One participant element of the roster: with its sources for join and
// update.
static ZelBool AppendParticipant(ZelVector_ZelPartPkgParticipant *list, const ZelRosterParticipant *from,
                                 ZelPartPkgParticipantEvent event, ZelAllocator *a)
{
    ZelString uri;
    ZelStringConstructDefault(&uri, a);
    ZelPartPkgParticipant p;
    ZelBool ok = ZelUriToString(&from->participantUri, &uri) &&
                 ZelPartPkgParticipantConstructCStr(&p, ZelStringCStr(&uri), ZelStringCStr(&from->displayText), "conf",
                                                    "0", event, a) != NULL;
    ZelStringDestruct(&uri);
    if (!ok)
        return ZEL_FALSE;
    ZelUint32 n = ZelVector_ZelSourceSize(&from->sources);
    if (n > 0)
    {
        ZelVector_ZelPartPkgSource sources;
        ZelVector_ZelPartPkgSourceConstructDefault(&sources, a);
        for (ZelUint32 i = 0; i < n && ok; i++)
        {
            ZelPartPkgSource source;
            ok = BuildSource(&source, ZelVector_ZelSourceAt(&from->sources, i), a);
            if (ok)
            {
                ok = ZelVector_ZelPartPkgSourcePushBack(&sources, &source);
                ZelPartPkgSourceDestruct(&source);
            }
        }
        ok = ok && ZelPartPkgParticipantSetSource(&p, &sources) != NULL;
        ZelVector_ZelPartPkgSourceDestruct(&sources);
    }
    ok = ok && ZelVector_ZelPartPkgParticipantPushBack(list, &p);
    ZelPartPkgParticipantDestruct(&p);
    return ok;
}

static ZelBool AppendLeft(ZelVector_ZelPartPkgParticipant *list, const ZelUri *from, ZelAllocator *a)
{
    ZelString uri;
    ZelStringConstructDefault(&uri, a);
    ZelPartPkgParticipant p;
    ZelBool ok = ZelUriToString(from, &uri) &&
                 ZelPartPkgParticipantConstructCStr(&p, ZelStringCStr(&uri), ZelStringCStr(&uri), "conf", "0",
                                                    ZELPARTPKGPARTICIPANTEVENT_leave, a) != NULL;
    ZelStringDestruct(&uri);
    if (!ok)
        return ZEL_FALSE;
    ok = ZelVector_ZelPartPkgParticipantPushBack(list, &p);
    ZelPartPkgParticipantDestruct(&p);
    return ok;
}

// Writes the participant document of list with status; false when any
// part could not be built.
static ZelBool WriteRoster(const ZelVector_ZelPartPkgParticipant *list, ZelPartPkgParticipantPackageStatus status,
                           ZelString *text, ZelAllocator *a)
{
    ZelUint32 n = ZelVector_ZelPartPkgParticipantSize(list);
    ZelPartPkgParticipantPackage package;
    if (ZelPartPkgParticipantPackageConstruct(&package, ZelVector_ZelPartPkgParticipantBegin(list), n, status, a) ==
        NULL)
        return ZEL_FALSE;
    // The package leaves out an entry it cannot copy: a roster short of one
    // is no roster.
    ZelBool ok = ZelVector_ZelPartPkgParticipantSize(ZelPartPkgParticipantPackageGetParticipant(&package)) == n &&
                 ZelPartPkgParticipantPackageSetVersion(&package, ZelParticipantPackageGetVersion()) != NULL &&
                 ZelParticipantPackageEncode(&package, ZEL_FALSE, ZEL_TRUE, text);
    ZelPartPkgParticipantPackageDestruct(&package);
    return ok;
}

static ZelBool NotifyRosterDocument(ZelCmcpServerMember *m, const ZelVector_ZelRosterParticipant *joined,
                                    const ZelVector_ZelRosterParticipant *updated, const ZelVector_ZelUri *left,
                                    ZelBool full)
{
    ZelUint32 nj = joined != NULL ? ZelVector_ZelRosterParticipantSize(joined) : 0;
    ZelUint32 nu = updated != NULL ? ZelVector_ZelRosterParticipantSize(updated) : 0;
    ZelUint32 nl = left != NULL ? ZelVector_ZelUriSize(left) : 0;
    ZelCmcpServerSubscriberHandle s = JoinedSubscriber(m, ZEL_CMCP_SERVER_PACKAGE_PARTICIPANT);
    if (s == NULL)
        return ZEL_FALSE;
    // Nothing to tell: no document at all.
    if (nj + nu + nl == 0)
    {
        ZelCmcpServerSubscriberRelease(s);
        return ZEL_TRUE;
    }
    ZelAllocator *a = Allocator(m);
    ZelVector_ZelPartPkgParticipant list;
    ZelVector_ZelPartPkgParticipantConstructDefault(&list, a);
    ZelString text;
    ZelStringConstructDefault(&text, a);
    ZelStringReserve(&text, ZEL_CMCP_DOCUMENT_RESERVE);
    ZelBool ok = ZelStringReserve(&text, full ? NOTIFY_TEXT_BYTES + ROSTER_BYTES_PER_PARTICIPANT * nj
                                              : NOTIFY_TEXT_BYTES);
    for (ZelUint32 i = 0; i < nj && ok; i++)
        ok = AppendParticipant(&list, ZelVector_ZelRosterParticipantAt(joined, i), ZELPARTPKGPARTICIPANTEVENT_join, a);
    for (ZelUint32 i = 0; i < nu && ok; i++)
        ok = AppendParticipant(&list, ZelVector_ZelRosterParticipantAt(updated, i), ZELPARTPKGPARTICIPANTEVENT_update,
                               a);
    for (ZelUint32 i = 0; i < nl && ok; i++)
        ok = AppendLeft(&list, ZelVector_ZelUriAt(left, i), a);
    ok = ok && WriteRoster(&list, full ? ZELPARTPKGPARTICIPANTPACKAGESTATUS_full
                                       : ZELPARTPKGPARTICIPANTPACKAGESTATUS_partial,
                           &text, a);
    ok = ok && SendDocument(m, s, &text, full ? "Full Roster" : "Roster Change");
    ZelStringDestruct(&text);
    ZelVector_ZelPartPkgParticipantDestruct(&list);
    ZelCmcpServerSubscriberRelease(s);
    return ok;
}

static ZelBool NotifyRoster(ZelCmcpServerMemberHandle h, const ZelVector_ZelRosterParticipant *roster)
{
    return NotifyRosterDocument(ZelCmcpServerMemberFromHandle(h), roster, NULL, NULL, ZEL_TRUE);
}

static ZelBool NotifyRosterChange(ZelCmcpServerMemberHandle h, const ZelVector_ZelRosterParticipant *joined,
                                  const ZelVector_ZelRosterParticipant *updated, const ZelVector_ZelUri *left)
{
    return NotifyRosterDocument(ZelCmcpServerMemberFromHandle(h), joined, updated, left, ZEL_FALSE);
}

static ZelBool NotifySelectedParticipants(ZelCmcpServerMemberHandle h, const ZelVector_ZelUri *uris)
{
    ZelCmcpServerMember *m = ZelCmcpServerMemberFromHandle(h);
    ZelCmcpServerSubscriberHandle s = JoinedSubscriber(m, ZEL_CMCP_SERVER_PACKAGE_SELECTED);
    if (s == NULL)
        return ZEL_FALSE;
    ZelAllocator *a = Allocator(m);
    ZelUint32 n = uris != NULL ? ZelVector_ZelUriSize(uris) : 0;
    ZelVector_ZelSelPartPkgSelectedParticipant list;
    ZelVector_ZelSelPartPkgSelectedParticipantConstructDefault(&list, a);
    ZelString text, uri;
    ZelStringConstructDefault(&text, a);
    ZelStringReserve(&text, ZEL_CMCP_DOCUMENT_RESERVE);
    ZelStringConstructDefault(&uri, a);
    ZelBool ok = ZelStringReserve(&text, NOTIFY_TEXT_BYTES + SELECTED_BYTES_PER_ENTRY * n);
    for (ZelUint32 i = 0; i < n && ok; i++)
    {
        ZelSelPartPkgSelectedParticipant p;
        ZelStringErase(&uri, 0, ZelStringLength(&uri));
        ok = ZelUriToString(ZelVector_ZelUriAt(uris, i), &uri) &&
             ZelSelPartPkgSelectedParticipantConstruct(&p, i, a) != NULL;
        if (!ok)
            break;
        ok = ZelSelPartPkgSelectedParticipantSetValue(&p, &uri) != NULL &&
             ZelSelPartPkgSelectedParticipantSetActive(&p, 1) != NULL &&
             ZelVector_ZelSelPartPkgSelectedParticipantPushBack(&list, &p);
        ZelSelPartPkgSelectedParticipantDestruct(&p);
    }
    ZelSelPartPkgSelectedParticipantPackage package;
    if (ok && ZelSelPartPkgSelectedParticipantPackageConstruct(&package, &m->conference, a) != NULL)
    {
        ok = (n == 0 || ZelSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&package, &list) != NULL) &&
             ZelSelPartPkgSelectedParticipantPackageSetVersion(&package, ZelSelectedParticipantPackageGetVersion()) !=
                 NULL &&
             ZelSelectedParticipantPackageEncode(&package, ZEL_FALSE, ZEL_TRUE, &text);
        ZelSelPartPkgSelectedParticipantPackageDestruct(&package);
    }
    else
        ok = ZEL_FALSE;
    ok = ok && SendDocument(m, s, &text, "Selected Participant Change");
    ZelStringDestruct(&uri);
    ZelStringDestruct(&text);
    ZelVector_ZelSelPartPkgSelectedParticipantDestruct(&list);
    ZelCmcpServerSubscriberRelease(s);
    return ok;
}

static ZelBool AppendMesh(ZelVector_ZelMeshPkgMesh *list, const ZelMesh *from, ZelMeshPkgMeshEvent event,
                          ZelAllocator *a)
{
    ZelMeshPkgMesh mesh;
    if (ZelMeshPkgMeshConstruct(&mesh, &from->meshId, event, a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = !from->gatewayPresent || ZelMeshPkgMeshSetGateway(&mesh, &from->gateway) != NULL;
    ZelVector_ZelMeshPkgFocus foci;
    ZelVector_ZelMeshPkgFocusConstructDefault(&foci, a);
    ZelUint32 n = from->membersPresent ? ZelVector_ZelMeshMemberSize(&from->members) : 0;
    for (ZelUint32 i = 0; i < n && ok; i++)
    {
        const ZelMeshMember *member = ZelVector_ZelMeshMemberAt(&from->members, i);
        ZelMeshPkgFocus focus;
        if (ZelMeshPkgFocusConstruct(&focus, &member->id, ZELMESHPKGFOCUSEVENT_join, a) == NULL)
        {
            ok = ZEL_FALSE;
            break;
        }
        ok = ZelMeshPkgFocusSetDisplayText(&focus, &member->name) != NULL &&
             (ZelVector_ZelStringSize(&member->uris) == 0 ||
              ZelMeshPkgFocusSetContactUri(&focus, &member->uris) != NULL) &&
             ZelVector_ZelMeshPkgFocusPushBack(&foci, &focus);
        ZelMeshPkgFocusDestruct(&focus);
    }
    ZelUint32 nl = event == ZELMESHPKGMESHEVENT_update && from->leftMemberIdsPresent
                       ? ZelVector_ZelStringSize(&from->leftMemberIds)
                       : 0;
    for (ZelUint32 i = 0; i < nl && ok; i++)
    {
        ZelMeshPkgFocus focus;
        if (ZelMeshPkgFocusConstruct(&focus, ZelVector_ZelStringAt(&from->leftMemberIds, i), ZELMESHPKGFOCUSEVENT_leave,
                                     a) == NULL)
        {
            ok = ZEL_FALSE;
            break;
        }
        ok = ZelVector_ZelMeshPkgFocusPushBack(&foci, &focus);
        ZelMeshPkgFocusDestruct(&focus);
    }
    if (ok && ZelVector_ZelMeshPkgFocusSize(&foci) > 0)
        ok = ZelMeshPkgMeshSetFoci(&mesh, &foci) != NULL;
    ok = ok && ZelVector_ZelMeshPkgMeshPushBack(list, &mesh);
    ZelVector_ZelMeshPkgFocusDestruct(&foci);
    ZelMeshPkgMeshDestruct(&mesh);
    return ok;
}

static ZelBool NotifyMeshes(ZelCmcpServerMember *m, const ZelVector_ZelMesh *added, const ZelVector_ZelMesh *updated,
                            const ZelVector_ZelString *removedIds, ZelBool full)
{
    ZelCmcpServerSubscriberHandle s = JoinedSubscriber(m, ZEL_CMCP_SERVER_PACKAGE_MESH);
    if (s == NULL)
        return ZEL_FALSE;
    ZelAllocator *a = Allocator(m);
    ZelVector_ZelMeshPkgMesh list;
    ZelVector_ZelMeshPkgMeshConstructDefault(&list, a);
    ZelString text;
    ZelStringConstructDefault(&text, a);
    ZelStringReserve(&text, ZEL_CMCP_DOCUMENT_RESERVE);
    ZelBool ok = ZelStringReserve(&text, NOTIFY_TEXT_BYTES);
    ZelUint32 na = added != NULL ? ZelVector_ZelMeshSize(added) : 0;
    ZelUint32 nu = updated != NULL ? ZelVector_ZelMeshSize(updated) : 0;
    ZelUint32 nr = removedIds != NULL ? ZelVector_ZelStringSize(removedIds) : 0;
    for (ZelUint32 i = 0; i < na && ok; i++)
        ok = AppendMesh(&list, ZelVector_ZelMeshAt(added, i), ZELMESHPKGMESHEVENT_add, a);
    for (ZelUint32 i = 0; i < nu && ok; i++)
        ok = AppendMesh(&list, ZelVector_ZelMeshAt(updated, i), ZELMESHPKGMESHEVENT_update, a);
    for (ZelUint32 i = 0; i < nr && ok; i++)
    {
        ZelMeshPkgMesh mesh;
        ok = ZelMeshPkgMeshConstruct(&mesh, ZelVector_ZelStringAt(removedIds, i), ZELMESHPKGMESHEVENT_remove, a) != NULL;
        if (ok)
        {
            ok = ZelVector_ZelMeshPkgMeshPushBack(&list, &mesh);
            ZelMeshPkgMeshDestruct(&mesh);
        }
    }
    ZelMeshPkgMeshPackage package;
    if (ok && ZelMeshPkgMeshPackageConstruct(&package, full ? ZELMESHPKGMESHPACKAGESTATUS_full
                                                            : ZELMESHPKGMESHPACKAGESTATUS_partial,
                                             a) != NULL)
    {
        // A change with no mesh still goes out, as an empty document.
        ok = (ZelVector_ZelMeshPkgMeshSize(&list) == 0 || ZelMeshPkgMeshPackageSetMeshes(&package, &list) != NULL) &&
             ZelMeshPackageEncode(&package, ZEL_FALSE, ZEL_TRUE, &text);
        ZelMeshPkgMeshPackageDestruct(&package);
    }
    else
        ok = ZEL_FALSE;
    ok = ok && SendDocument(m, s, &text, "Mesh Roster Change");
    ZelStringDestruct(&text);
    ZelVector_ZelMeshPkgMeshDestruct(&list);
    ZelCmcpServerSubscriberRelease(s);
    return ok;
}

static ZelBool NotifyConferenceFoci(ZelCmcpServerMemberHandle h, const ZelVector_ZelMesh *added,
                                    const ZelVector_ZelMesh *updated, const ZelVector_ZelString *removedIds)
{
    return NotifyMeshes(ZelCmcpServerMemberFromHandle(h), added, updated, removedIds, ZEL_FALSE);
}

static const ZelCmcpServerMemberOps kOps = {
    ZelCmcpServerMemberAccept, ZelCmcpServerMemberReject, ZelCmcpServerMemberLeave, ZelCmcpServerMemberTerminate,
    NotifyRoster, NotifyRosterChange, NotifySelectedParticipants, NotifyConferenceFoci, ZelCmcpServerMemberGetMeshId,
    ZelCmcpServerMemberSendGenericData,
};

void ZelCmcpServerMemberAttachSubscriber(ZelCmcpServerMember *m, ZelCmcpServerPackage package,
                                         ZelCmcpServerSubscriberHandle subscriber)
{
    ZelCmcpServerSubscriberAddReference(subscriber);
    ZelMutexLock(&m->lock);
    ZelCmcpServerSubscriberHandle *slot = SubscriberSlot(m, package);
    ZelCmcpServerSubscriberHandle old = *slot;
    *slot = subscriber;
    ZelCmcpMemberListener *h = m->handler;
    ZelMutexUnlock(&m->lock);
    if (old != NULL)
        ZelCmcpServerSubscriberRelease(old);
    if (h == NULL)
        return;
    ZelAllocator *a = Allocator(m);
    switch (package)
    {
    case ZEL_CMCP_SERVER_PACKAGE_PARTICIPANT:
        if (h->ops->Roster != NULL)
        {
            ZelVector_ZelRosterParticipant roster;
            ZelVector_ZelRosterParticipantConstructDefault(&roster, a);
            if (h->ops->Roster(h, &m->handle, &roster))
                NotifyRoster(&m->handle, &roster);
            ZelVector_ZelRosterParticipantDestruct(&roster);
        }
        break;
    case ZEL_CMCP_SERVER_PACKAGE_SELECTED:
        if (h->ops->Selected != NULL)
        {
            ZelVector_ZelUri uris;
            ZelVector_ZelUriConstructDefault(&uris, a);
            if (h->ops->Selected(h, &m->handle, &uris))
                NotifySelectedParticipants(&m->handle, &uris);
            ZelVector_ZelUriDestruct(&uris);
        }
        break;
    case ZEL_CMCP_SERVER_PACKAGE_MESH:
        if (h->ops->Meshes != NULL)
        {
            ZelVector_ZelMesh meshes;
            ZelVector_ZelMeshConstructDefault(&meshes, a);
            if (h->ops->Meshes(h, &m->handle, &meshes))
                NotifyMeshes(m, &meshes, NULL, NULL, ZEL_TRUE);
            ZelVector_ZelMeshDestruct(&meshes);
        }
        break;
    }
}

// Commands from the joiner ---------------------------------------------------------

static void ZelCmcpServerMemberProcessJoin(ZelCmcpServerMember *m, const ZelCmcpConferenceJoin *join,
                                           ZelCmcpReply *reply)
{
    // Read before the member's lock: the stack's lock is taken before a
    // member's when the stack looks its participants up.
    ZelCmcpMemberListener *listener = ZelCmcpSignalingStackGetMemberListener(m->stack);
    ZelMutexLock(&m->lock);
    if (m->state != ZEL_CMCPSERVERMEMBERSTATE_IDLE)
    {
        ZelCmcpServerMemberState state = m->state;
        ZelMutexUnlock(&m->lock);
        LOG(ZEL_LOG_LEVEL_INFO, "%s: In invalid state in Join %d", Name(m), (int)state);
        ZelCmcpReplySetResult(reply, 407);
        return;
    }
    const ZelString *meshId = ZelCmcpConferenceJoinGetMeshId(join);
    ZelBool stored = ZelStringAssign(&m->conference, ZelCmcpConferenceJoinGetConference(join)) != NULL &&
                     (meshId == NULL || ZelStringAssign(&m->meshId, meshId) != NULL);
    m->state = ZEL_CMCPSERVERMEMBERSTATE_AUTHORIZING;
    ZelCmcpMemberListener *h = stored ? listener : NULL;
    m->handler = h;
    ZelMutexUnlock(&m->lock);

    if (h == NULL)
    {
        // The listener went after the dialog was made: nobody can decide,
        // and a member left listed would stay for the stack's life.
        ZelMutexLock(&m->lock);
        m->state = ZEL_CMCPSERVERMEMBERSTATE_TERMINATED;
        ZelMutexUnlock(&m->lock);
        ZelCmcpReplySetResult(reply, 501);
        RemoveFromStack(m);
        return;
    }
    ZelBool yes = h->ops->Join != NULL &&
                  h->ops->Join(h, &m->handle, ZelCmcpSignalingStackGetTunnelOwner(m->dialog.remote),
                               ZelStringCStr(&m->conference), meshId != NULL ? ZelStringCStr(&m->meshId) : NULL);
    ZelMutexLock(&m->lock);
    ZelCmcpServerMemberState state = m->state;
    if (yes && state == ZEL_CMCPSERVERMEMBERSTATE_AUTHORIZING)
        m->state = ZEL_CMCPSERVERMEMBERSTATE_WAITACCEPT;
    else if (yes && state == ZEL_CMCPSERVERMEMBERSTATE_ACCEPTPENDING)
        m->state = ZEL_CMCPSERVERMEMBERSTATE_JOINED;
    else if (!yes && (state == ZEL_CMCPSERVERMEMBERSTATE_AUTHORIZING || state == ZEL_CMCPSERVERMEMBERSTATE_ACCEPTPENDING))
        m->state = ZEL_CMCPSERVERMEMBERSTATE_TERMINATED;
    ZelMutexUnlock(&m->lock);

    if (yes)
    {
        if (state == ZEL_CMCPSERVERMEMBERSTATE_AUTHORIZING)
            LOG(ZEL_LOG_LEVEL_INFO, "%s: Moving to WaitAccept on Join", Name(m));
        else if (state == ZEL_CMCPSERVERMEMBERSTATE_ACCEPTPENDING)
        {
            // The accept overtakes the join's reply.
            LOG(ZEL_LOG_LEVEL_INFO, "%s: Sending Accept on Join", Name(m));
            ZelCmcpServerMemberSendAccept(m);
        }
        else if (state == ZEL_CMCPSERVERMEMBERSTATE_TERMINATED)
        {
            // Rejected while the handler decided: a 200 here would leave
            // the joiner waiting for an accept or reject that never comes.
            LOG(ZEL_LOG_LEVEL_INFO, "%s: Sending PermissionDenied on Join", Name(m));
            ZelCmcpReplySetResult(reply, 403);
        }
        return;
    }
    if (state == ZEL_CMCPSERVERMEMBERSTATE_AUTHORIZING || state == ZEL_CMCPSERVERMEMBERSTATE_ACCEPTPENDING)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "%s: Sending PermissionDenied on Join", Name(m));
        ZelCmcpReplySetResult(reply, 403);
        RemoveFromStack(m);
    }
    else if (state == ZEL_CMCPSERVERMEMBERSTATE_TERMINATED)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "%s: Sending DialogTerminated on Join", Name(m));
        ZelCmcpReplySetResult(reply, 405);
    }
}

static void ZelCmcpServerMemberProcessLeave(ZelCmcpServerMember *m, const ZelCmcpConferenceLeave *leave,
                                            ZelCmcpReply *reply)
{
    ZelMutexLock(&m->lock);
    ZelCmcpServerMemberState state = m->state;
    ZelBool sameConference = ZelStringEqual(&m->conference, ZelCmcpConferenceLeaveGetConference(leave));
    ZelMutexUnlock(&m->lock);
    if (state == ZEL_CMCPSERVERMEMBERSTATE_IDLE || state == ZEL_CMCPSERVERMEMBERSTATE_TERMINATED)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "%s: Sending UnknownDialog on Leave [state=%d]", Name(m), (int)state);
        ZelCmcpReplySetResult(reply, 404);
        return;
    }
    if (!sameConference)
    {
        LOG(ZEL_LOG_LEVEL_INFO, "%s: Sending UnknownConference on Leave", Name(m));
        ZelCmcpReplySetResult(reply, 460);
        return;
    }
    TerminateWithReason(m, ZEL_CMCP_MEMBER_END_LEFT);
    LOG(ZEL_LOG_LEVEL_INFO, "%s: terminated; removing dialog on Leave", Name(m));
    ZelCmcpSignalingStackRemoveDialog(m->stack, m->dialog.localId);
}

// True when the member is joined; otherwise the reply becomes 404.
static ZelBool JoinedForRequest(ZelCmcpServerMember *m, ZelCmcpReply *reply)
{
    ZelMutexLock(&m->lock);
    ZelBool joined = m->state == ZEL_CMCPSERVERMEMBERSTATE_JOINED;
    ZelMutexUnlock(&m->lock);
    if (!joined)
        ZelCmcpReplySetResult(reply, 404);
    return joined;
}

static void ProcessShow(ZelCmcpServerMember *m, const ZelCmcpConferenceShow *show, ZelCmcpReply *reply)
{
    if (!JoinedForRequest(m, reply))
        return;
    ZelCmcpMemberListener *h = Handler(m);
    ZelUint32 sourceId = *ZelCmcpConferenceShowGetSourceId(show);
    ZelBool ok = ZEL_FALSE;
    switch (*ZelCmcpConferenceShowGetState(show))
    {
    case ZELCMCPSTREAMSTATE_on:
        if (h->ops->ShowOn != NULL)
        {
            ZelShowParameters parameters;
            memset(&parameters, 0, sizeof parameters);
            const ZelProtocolShowParameters *xml = ZelCmcpConferenceShowGetParams(show);
            if (xml != NULL)
                ZelShowParametersConstructFromProtocol(&parameters, xml);
            ok = h->ops->ShowOn(h, &m->handle, sourceId, &parameters);
        }
        break;
    case ZELCMCPSTREAMSTATE_off:
        ok = h->ops->ShowOff != NULL && h->ops->ShowOff(h, &m->handle, sourceId);
        break;
    case ZELCMCPSTREAMSTATE_auto:
        ok = h->ops->ShowAuto != NULL && h->ops->ShowAuto(h, &m->handle, sourceId);
        break;
    default:
        break;
    }
    if (!ok)
        ZelCmcpReplySetResult(reply, 500);
}

static void ProcessShowSelected(ZelCmcpServerMember *m, const ZelCmcpConferenceShowSelected *selected,
                                ZelCmcpReply *reply)
{
    if (!JoinedForRequest(m, reply))
        return;
    ZelCmcpMemberListener *h = Handler(m);
    const ZelCmcpDynamicAudio *audio = ZelCmcpConferenceShowSelectedGetAudio(selected);
    if (audio != NULL && h->ops->DynamicAudio != NULL)
        h->ops->DynamicAudio(h, &m->handle, *ZelCmcpDynamicAudioGetCount(audio));
    const ZelCmcpDynamicVideo *video = ZelCmcpConferenceShowSelectedGetVideo(selected);
    if (video == NULL)
        return;
    const ZelCmcpSelfViewPolicy *policy = ZelCmcpDynamicVideoGetPolicy(video);
    if (policy != NULL && h->ops->SelfViewPolicy != NULL)
        h->ops->SelfViewPolicy(h, &m->handle, (ZelInt32)*policy);
    const ZelCmcpDynamicViewPolicy *dynamic = ZelCmcpDynamicVideoGetDynamicViewPolicy(video);
    if (dynamic != NULL && h->ops->DynamicViewPolicy != NULL)
        h->ops->DynamicViewPolicy(h, &m->handle,
                                  *dynamic == ZELCMCPDYNAMICVIEWPOLICY_Show_Even_If_Statically_Viewed ? ZEL_TRUE
                                                                                                     : ZEL_FALSE);
    const ZelVector_ZelCmcpGeneration *generations = ZelCmcpDynamicVideoGetGeneration(video);
    if (generations == NULL)
        return;
    ZelVector_ZelGenerationRequest requests;
    ZelVector_ZelGenerationRequestConstructDefault(&requests, Allocator(m));
    ZelUint32 n = ZelVector_ZelCmcpGenerationSize(generations);
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 i = 0; i < n && ok; i++)
    {
        const ZelCmcpGeneration *g = ZelVector_ZelCmcpGenerationAt(generations, i);
        ZelGenerationRequest request;
        memset(&request, 0, sizeof request);
        request.id = *ZelCmcpGenerationGetId(g);
        request.on = *ZelCmcpGenerationGetState(g) == ZELCMCPGENERATIONSTATE_on ? 1 : 0;
        request.allocator = Allocator(m);
        const ZelProtocolShowParameters *xml = ZelCmcpGenerationGetParams(g);
        if (xml != NULL)
            ZelShowParametersConstructFromProtocol(&request.params, xml);
        ok = ZelVector_ZelGenerationRequestPushBack(&requests, &request);
    }
    ok = ok && h->ops->ShowSelected != NULL && h->ops->ShowSelected(h, &m->handle, &requests);
    ZelVector_ZelGenerationRequestDestruct(&requests);
    if (!ok)
        ZelCmcpReplySetResult(reply, 500);
}

// A source, when given, must be the joiner's own SCXP peer: the focus passes
// it on as the speaker, so a member must not speak as another.
static ZelBool IsOwnSource(ZelCmcpServerMember *m, const char *source)
{
    if (source == NULL)
        return ZEL_TRUE;
    ZelAllocator *a = Allocator(m);
    ZelString peer;
    ZelStringConstructDefault(&peer, a);
    ZelBool same = ZEL_FALSE;
    ZelUri own, claimed;
    if (ZelCmcpSignalingStackGetPeerUri(m->dialog.remote, &peer) &&
        ZelUriConstructCStr(&own, ZelStringCStr(&peer), a) != NULL)
    {
        if (ZelUriConstructCStr(&claimed, source, a) != NULL)
        {
            same = ZelUriEqual(&own, &claimed);
            ZelUriDestruct(&claimed);
        }
        ZelUriDestruct(&own);
    }
    ZelStringDestruct(&peer);
    return same;
}

static void ProcessGenericCommand(ZelCmcpServerMember *m, const ZelCmcpGenericCommand *command, ZelCmcpReply *reply)
{
    if (!JoinedForRequest(m, reply))
        return;
    const char *source = ZelCmcpGenericCommandGetSourceCStr(command);
    if (!IsOwnSource(m, source))
    {
        LOG(ZEL_LOG_LEVEL_WARNING, "%s: Refusing generic data from source <%s>", Name(m), source);
        ZelCmcpReplySetResult(reply, 403);
        return;
    }
    ZelCmcpMemberListener *h = Handler(m);
    if (h->ops->GenericData != NULL)
        h->ops->GenericData(h, &m->handle, source, ZelCmcpGenericCommandGetDestinationCStr(command),
                            ZelCmcpGenericCommandGetProtocolCStr(command), ZelCmcpGenericCommandGetContentCStr(command));
}

static void ZelCmcpServerMemberProcessCommand(ZelCmcpDialog *d, const char *, const ZelCmcpCommand *command,
                                              ZelCmcpReply *reply)
{
    ZelCmcpServerMember *m = FromDialog(d);
    const ZelCmcpCommandBody *body = ZelCmcpCommandGetBody(command);
    switch (ZelCmcpCommandBodyGetType(body))
    {
    case ZELCMCPCOMMANDBODY_conferenceJoin:
        ZelCmcpServerMemberProcessJoin(m, ZelCmcpCommandBodyGetConferenceJoin(body), reply);
        break;
    case ZELCMCPCOMMANDBODY_conferenceShow:
        ProcessShow(m, ZelCmcpCommandBodyGetConferenceShow(body), reply);
        break;
    case ZELCMCPCOMMANDBODY_conferenceShowSelected:
        ProcessShowSelected(m, ZelCmcpCommandBodyGetConferenceShowSelected(body), reply);
        break;
    case ZELCMCPCOMMANDBODY_conferenceLeave:
        ZelCmcpServerMemberProcessLeave(m, ZelCmcpCommandBodyGetConferenceLeave(body), reply);
        break;
    case ZELCMCPCOMMANDBODY_genericCommand:
        ProcessGenericCommand(m, ZelCmcpCommandBodyGetGenericCommand(body), reply);
        break;
    default:
        ZelCmcpReplySetResult(reply, 402);
        break;
    }
}

static const ZelCmcpDialogOps kDialogOps = {ZelCmcpServerMemberProcessCommand};

// Life -----------------------------------------------------------------------------

static void DestroyServerMember(ZelRefCounted *r)
{
    ZelCmcpServerMember *m = ZelCmcpDialogOwnerOf<ZelCmcpServerMember>(r);
    ZelCmcpServerSubscriberHandle *const subscribers[] = {&m->rosterSubscriber, &m->selectedSubscriber,
                                                          &m->meshSubscriber};
    ZelCmcpEndPackageHandles(
        subscribers, 3, [](ZelCmcpServerSubscriberHandle h) { h->ops->End(h); }, ZelCmcpServerSubscriberRelease);
    ZelCmcpDialogOwnerDestruct(m);
}

void ZelCmcpServerMemberAddReference(ZelCmcpServerMemberHandle h)
{
    ZelCmcpDialogAddReference(&ZelCmcpServerMemberFromHandle(h)->dialog);
}

void ZelCmcpServerMemberRelease(ZelCmcpServerMemberHandle h)
{
    ZelCmcpDialogRelease(&ZelCmcpServerMemberFromHandle(h)->dialog);
}

ZelCmcpServerMemberState ZelCmcpServerMemberGetState(ZelCmcpServerMemberHandle h)
{
    return ZelCmcpDialogOwnerGetState(ZelCmcpServerMemberFromHandle(h));
}

ZelBool ZelCmcpServerMemberIsForConference(ZelCmcpServerMember *m, const char *conference)
{
    ZelMutexLock(&m->lock);
    ZelBool same = strcmp(ZelStringCStr(&m->conference), conference) == 0;
    ZelMutexUnlock(&m->lock);
    return same;
}

ZelCmcpServerMember *ZelCmcpServerMemberCreate(ZelCmcpSignalingStack *stack, ZelUint32 localId,
                                               ZelRemoteEntity *remote)
{
    ZelAllocator *a = stack->allocator;
    ZelCmcpServerMember *m = (ZelCmcpServerMember *)ZelAllocatorAllocate(a, sizeof *m);
    if (m == NULL || !ZelCmcpDialogOwnerConstruct(m, stack, localId, remote, DestroyServerMember, &kOps, &kDialogOps))
        return NULL;
    m->state = ZEL_CMCPSERVERMEMBERSTATE_IDLE;
    m->handler = NULL;
    m->rosterSubscriber = NULL;
    m->selectedSubscriber = NULL;
    m->meshSubscriber = NULL;
    return m;
}
