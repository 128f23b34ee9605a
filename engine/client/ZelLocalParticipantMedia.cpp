// The local participant's generic data, conference requests, local sources,
// media connections, codec choice and the direct-call peer.
#include <cstdio>
#include <cstring>
#include <string>

#include "ZelClientConference.h"
#include "ZelClientLog.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelLocalParticipant.h"
#include "ZelLocalParticipantInternal.h"
#include "ZelLog.h"
#include "ZelMediaConnection.h"
#include "ZelNetworkInterface.h"
#include "ZelTransportManager.h"
#include "ZelVectorImpl.h"

// Carries out the application's, the conference's and the media threads' requests on a running
// call: generic data, conference requests, sources, media connections, codec choice and the
// direct-call peer. Conference requests follow one path: take a hold under the participant's lock,
// call the conference with the lock free, release the hold. Direct-call requests use a referenced
// session instead. Local sources get their identifiers and sender here, then join the
// participant's list; changes to sources or connections end by sending the peer a newly built set
// of capabilities. Remote sources, whether announced or found by SSRC, pass through one helper
// that makes the receiver before the application hears of them.
#define LPM_LOG(level, ...) ZEL_LOG_PRINTF((level), g_zelClientLogCategory, __VA_ARGS__)

// The receivers, weak as the media session reaches them, so that programs
// that stand in for receivers link without them.
__attribute__((weak)) ZelBool ZelClientReceiverSetName(ZelClientReceiver *receiver, const ZelString *name);

namespace {

// Under the lock: the conference of a CONNECTED call, with a hold taken.
ZelClientConference *LpmHoldConference(ZelLocalParticipant *lp)
{
    // A non-null result obliges the caller to call ZelLpReleaseHold_ exactly once, and not to
    // touch the conference afterwards. A null result carries no hold, so the caller must not
    // release one.
    ZelMutexLock(&lp->lock);
    ZelClientConference *c = nullptr;
    // The conference is tested first because ZelLpHoldIfConnected_ takes the hold as it answers;
    // the other way round, a direct call would be left with a hold that nobody releases.
    if (lp->conference != nullptr && ZelLpHoldIfConnected_(lp))
        c = lp->conference;
    ZelMutexUnlock(&lp->lock);
    return c;
}

const char *LpmSourceTypeName(ZelUint32 type)
{
    // The position in the table is the type's number, so 1 gives "audio" and 5 or more gives
    // "unknown". The bound in the next line must follow the table's length.
    static const char *const kNames[] = {"video", "audio", "application", "text", "message"};
    return type < 5 ? kNames[type] : "unknown";
}

bool LpmIdentityText(const char *text)
{
    // Null fails, while an empty text passes because the loop never runs. The ranges are compared
    // by hand, so the result does not depend on the locale: "a+1.2" passes, "a b" stops at the
    // space.
    if (text == nullptr)
        return false;
    for (const char *p = text; *p != 0; p++)
    {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '+' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

void LpmLogMediaList(ZelUint32 type, const ZelVector_ZelMedia *list)
{
    // Builds the whole list as one log line, so that messages from other threads cannot split it.
    // An audio entry with payload type 0, name PCMU, one channel and 8000 Hz adds
    // "0/PCMU/1/8000Hz, "; other types leave out channels and rate.
    std::string line = "List of ";
    line += LpmSourceTypeName(type);
    line += " codecs received: ";
    for (ZelUint32 i = 0; i < ZelVector_ZelMediaSize(list); i++)
    {
        const ZelMedia *m = ZelVector_ZelMediaAt(list, i);
        char part[160];
        // A name too long for the buffer is cut, not overrun: snprintf writes at most 159
        // characters and the terminator. The text is appended before the buffer is used again for
        // the audio details.
        snprintf(part, sizeof part, "%d/%s", (int)m->payloadType, ZelStringCStr(&m->name));
        line += part;
        if (type == ZEL_SOURCE_TYPE_AUDIO)
        {
            snprintf(part, sizeof part, "/%u/%uHz", (unsigned)m->channels, (unsigned)m->clockRate);
            line += part;
        }
        line += ", ";
    }
    LPM_LOG(ZEL_LOG_LEVEL_WARNING, "%s", line.c_str());
}

// Makes the receiver of a remote source; reports it added when made.
bool LpmRegisterRemoteSource(ZelLocalParticipant *lp, ZelRemoteSource *source)
{
    // The handle given to the media session must outlive this call, so it is a separate heap copy
    // and not the caller's handle. It is undone here only when no receiver results; after a
    // success it is left with the registration.
    auto *handle = (ZelRemoteSource *)ZelAllocatorAllocate(lp->allocator, sizeof(ZelRemoteSource));
    if (handle == nullptr)
        return false;
    ZelRemoteSourceConstructCopy(handle, source);
    ZelSource description;
    ZelSourceConstruct(&description, 0, 0, lp->allocator);
    // Stays null both when the source yields no description and when the media session refuses it,
    // so the single test below undoes the handle in either case.
    ZelClientReceiver *receiver = nullptr;
    if (ZelRemoteSourceGetDescription(source, &description))
        receiver = ZelClientMediaSessionRegisterRemoteSource(&lp->mediaSession, &description, handle);
    ZelSourceDestruct(&description);
    if (receiver == nullptr)
    {
        ZelRemoteSourceDestruct(handle);
        ZelAllocatorDeallocate(lp->allocator, handle, sizeof *handle);
        return false;
    }
    const ZelRemoteParticipant *participant = ZelRemoteSourceGetParticipant(source);
    ZelString name;
    ZelStringConstructCStr(&name, ZelRemoteParticipantGetName(participant), lp->allocator);
    // The function is declared weak, so its address is null in a program that links without
    // receivers. Without this test such a program would jump to address zero.
    if (ZelClientReceiverSetName != nullptr)
        ZelClientReceiverSetName(receiver, &name);
    ZelStringDestruct(&name);
    // Raised last, when the receiver exists and has its name. Callers must not hold the
    // participant's lock here, since the application may call back into the participant.
    if (lp->callbacks.sourceAdded != nullptr)
        lp->callbacks.sourceAdded(lp, const_cast<ZelRemoteParticipant *>(participant), source, lp->userData);
    return true;
}

}  // namespace

// Generic data -------------------------------------------------------------------------

ZelBool ZelLocalParticipantRegisterGenericDataCallback(ZelLocalParticipant *lp, const char *name,
                                                       ZelLocalParticipantGenericDataCallback callback,
                                                       void *userData)
{
    if (name == nullptr)
        return ZEL_FALSE;
    // Adding is tried first and replacing only when the name is already there, so registering a
    // name twice leaves the later callback and user data in force.
    ZelUint32 r = ZelGenericCommandHandlerTableAdd(&lp->genericDataCallbacks, name, callback, userData);
    if (r == ZEL_TABLE_EXISTS)
        r = ZelGenericCommandHandlerTableReplace(&lp->genericDataCallbacks, name, callback, userData);
    return r == ZEL_TABLE_DONE ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelLocalParticipantGetGenericDataNames(ZelLocalParticipant *lp, ZelVector_ZelString *names)
{
    return ZelGenericCommandHandlerTableGetProtocols(&lp->genericDataCallbacks, names);
}

ZelInt32 ZelLocalParticipantSendGenericData(ZelLocalParticipant *lp, const char *name, const char *text,
                                            ZelUint32 length)
{
    (void)length;  // the session sends the text up to its terminator
    ZelMutexLock(&lp->lock);
    // The state is tested before the name, so a call that is not CONNECTED yields 2 even for a
    // name the peer never announced. Both tests share one locked section with the hold below, so
    // the call cannot leave CONNECTED in between.
    if (lp->callState != ZEL_LP_CONNECTED || lp->session == nullptr)
    {
        ZelMutexUnlock(&lp->lock);
        return 2;
    }
    if (name == nullptr || !ZelStringSetContains(&lp->peerGenericDataNames, name))
    {
        ZelMutexUnlock(&lp->lock);
        return 1;
    }
    // A hold, as the conference path takes, so the call cannot end under the
    // send.
    lp->holdCount++;
    // The session is used through this copy with its own reference, because lp->session must not
    // be read once the lock is left. The reference is dropped before the hold, as releasing the
    // last hold may run the clean-up.
    ZelScxpSessionHandle session = lp->session;
    ZelScxpSessionAddReference(session);
    ZelMutexUnlock(&lp->lock);
    bool sent = (*session)->SendGenericCommand(session, name, text != nullptr ? text : "") != 0;
    ZelScxpSessionRelease(session);
    ZelLpReleaseHold_(lp);
    return sent ? 0 : 3;
}

ZelInt32 ZelLocalParticipantSendConferenceGenericData(ZelLocalParticipant *lp, const ZelRemoteParticipant *to,
                                                      const char *name, const char *text)
{
    ZelClientConference *c = LpmHoldConference(lp);
    if (c == nullptr)
        return 2;
    ZelString destination, source;
    ZelStringConstructDefault(&destination, lp->allocator);
    ZelStringConstructDefault(&source, lp->allocator);
    // Each step runs only if those before it succeeded, so a URI that cannot be turned into text
    // gives 3 and nothing is sent. A null recipient is passed on as a null destination, which
    // differs from an empty one.
    bool ok = true;
    if (to != nullptr && to->impl != nullptr)
        ok = ZelUriToString(ZelRemoteParticipantGetUri(to), &destination);
    ok = ok && ZelUriToString(&lp->uri, &source);
    ok = ok && ZelClientConferenceSendGenericData(c, ZelStringCStr(&source),
                                                 to != nullptr ? ZelStringCStr(&destination) : nullptr, name,
                                                 text != nullptr ? text : "");
    ZelLpReleaseHold_(lp);
    ZelStringDestruct(&source);
    ZelStringDestruct(&destination);
    return ok ? 0 : 3;
}

// Conference requests ----------------------------------------------------------------------

void ZelLocalParticipantRequestSelectedParticipants(ZelLocalParticipant *lp, ZelUint32 count)
{
    // Outside a CONNECTED conference call the request is dropped without a report and is not kept
    // for later. The same goes for the two view policies below.
    ZelClientConference *c = LpmHoldConference(lp);
    if (c == nullptr)
        return;
    ZelClientConferenceSetMaxSelected(c, count);
    ZelLpReleaseHold_(lp);
}

void ZelLocalParticipantSetSelfViewPolicy(ZelLocalParticipant *lp, ZelInt32 policy)
{
    ZelClientConference *c = LpmHoldConference(lp);
    if (c == nullptr)
        return;
    // A policy outside 0 to 2 is replaced by 0, so both -1 and 3 arrive as 0. The dynamic view
    // policy below is passed on unchanged.
    ZelClientConferenceSetSelfViewPolicy(c, policy >= 0 && policy <= 2 ? policy : 0);
    ZelLpReleaseHold_(lp);
}

void ZelLocalParticipantSetDynamicViewPolicy(ZelLocalParticipant *lp, ZelInt32 policy)
{
    ZelClientConference *c = LpmHoldConference(lp);
    if (c == nullptr)
        return;
    ZelClientConferenceSetDynamicViewPolicy(c, policy);
    ZelLpReleaseHold_(lp);
}

ZelBool ZelLocalParticipantShowSelected(ZelLocalParticipant *lp, const ZelInt32 *positions, const ZelUint8 *shownFlags,
                                        ZelBool defaultShown, const ZelShowParameters *showParameters,
                                        ZelUint32 count, ZelBool hideOthers)
{
    ZelClientConference *c = LpmHoldConference(lp);
    if (c == nullptr)
        return ZEL_FALSE;
    // The arrays are handed straight through, so they must be valid for the length of the call.
    // False can mean that there was no connected conference or that the conference answered so;
    // the two cannot be told apart.
    ZelBool r = ZelClientConferenceShowSelected(c, positions, shownFlags, defaultShown, showParameters, count,
                                                hideOthers);
    ZelLpReleaseHold_(lp);
    return r;
}

ZelBool ZelLocalParticipantSetDynamicAudio(ZelLocalParticipant *lp, ZelUint32 count)
{
    ZelClientConference *c = LpmHoldConference(lp);
    if (c == nullptr)
        return ZEL_FALSE;
    ZelBool r = ZelClientConferenceSetDynamicAudio(c, count);
    ZelLpReleaseHold_(lp);
    return r;
}

// Queries ------------------------------------------------------------------------------------

ZelBool ZelLocalParticipantGetRemoteParticipants(ZelLocalParticipant *lp,
                                                 ZelVector_ZelRemoteParticipant *participants)
{
    // A conference supplies its whole roster; otherwise the direct-call peer is the only
    // candidate. With no CONNECTED call nothing is appended and the result is still true, so an
    // empty list is not an error.
    ZelClientConference *c = LpmHoldConference(lp);
    if (c != nullptr)
    {
        ZelBool ok = ZelClientConferenceGetParticipants(c, participants);
        ZelLpReleaseHold_(lp);
        return ok;
    }
    ZelMutexLock(&lp->lock);
    bool ok = true;
    // The peer is added while the lock is held because ZelLpRemovePeer_ clears lp->peer under the
    // same lock before it destroys the peer. A pointer read as non-null here therefore stays valid
    // until the unlock.
    if (lp->callState == ZEL_LP_CONNECTED && lp->peer != nullptr)
        ok = ZelVector_ZelRemoteParticipantPushBack(participants, lp->peer);
    ZelMutexUnlock(&lp->lock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelRemoteParticipant *ZelLocalParticipantFindRemoteParticipant(ZelLocalParticipant *lp,
                                                               ZelRemoteParticipant *handle, const ZelUri *uri)
{
    ZelClientConference *c = LpmHoldConference(lp);
    if (c != nullptr)
    {
        ZelRemoteParticipant *r = ZelClientConferenceFindParticipant(c, uri, handle);
        ZelLpReleaseHold_(lp);
        return r;
    }
    ZelRemoteParticipant *r = nullptr;
    ZelMutexLock(&lp->lock);
    // The copy into the caller's handle is made under the lock, for the same reason as in
    // ZelLocalParticipantGetRemoteParticipants. Without a match in a direct call the handle is
    // never constructed, so a caller that gets null must not destruct it.
    if (lp->callState == ZEL_LP_CONNECTED && lp->peer != nullptr &&
        ZelUriEqual(ZelRemoteParticipantGetUri(lp->peer), uri))
        r = ZelRemoteParticipantConstructCopy(handle, lp->peer);
    ZelMutexUnlock(&lp->lock);
    return r;
}

ZelBool ZelLocalParticipantGetConferenceName(ZelLocalParticipant *lp, char *buffer, ZelUint32 size)
{
    if (buffer == nullptr || size == 0)
        return ZEL_FALSE;
    ZelClientConference *c = LpmHoldConference(lp);
    if (c == nullptr)
        return ZEL_FALSE;
    // The name is the conference's URI text. snprintf cuts it to fit and terminates it: a size of
    // 4 turns "sip:a" into "sip", and the result is still true.
    snprintf(buffer, size, "%s", ZelStringCStr(&c->uri));
    ZelLpReleaseHold_(lp);
    return ZEL_TRUE;
}

ZelCmcpMembershipHandle ZelLocalParticipantCreateMembership(ZelLocalParticipant *lp, ZelClientConference *,
                                                            const char *conferenceName,
                                                            ZelCmcpMembershipListener *membershipListener)
{
    // The session gets its own reference under the lock so that the signalling stack can be called
    // with the lock free. That reference covers only the creation and is dropped straight
    // afterwards, whether or not a membership was made.
    ZelMutexLock(&lp->lock);
    ZelScxpSessionHandle session = nullptr;
    if (lp->callState == ZEL_LP_CONNECTED && lp->session != nullptr)
    {
        session = lp->session;
        ZelScxpSessionAddReference(session);
    }
    ZelMutexUnlock(&lp->lock);
    if (session == nullptr)
        return nullptr;
    ZelCmcpMembershipHandle m = (*lp->signalingStack)->CreateMembership(lp->signalingStack, conferenceName,
                                                                        (void *)session, membershipListener, nullptr);
    ZelScxpSessionRelease(session);
    return m;
}

// There is nothing to undo: ZelLocalParticipantCreateMembership hands the membership to its caller
// and the participant keeps no record of it.
void ZelLocalParticipantOnMembershipReleased(ZelLocalParticipant *, ZelClientConference *, const char *) {}

// Local sources ---------------------------------------------------------------------------------

ZelInt32 ZelLocalParticipantAddLocalSource(ZelLocalParticipant *lp, ZelLocalSource *source)
{
    // Goes from identifiers to sender to list to announcement. The source enters lp->localSources
    // only once it has its sender, so code that walks the list does not meet a half-registered
    // source.
    auto *handle = (ZelLocalSource *)ZelAllocatorAllocate(lp->allocator, sizeof(ZelLocalSource));
    if (handle == nullptr)
        return 4;
    ZelLocalSourceImpl *impl = source->impl;
    ZelMutexLock(&lp->lock);
    // Each source takes two consecutive numbers: with nextSourceId at 5 it gets 5 and 6, and the
    // next source starts at 7. Drawing both in one locked section keeps two threads from being
    // given the same number. Numbers are not returned if a later step fails.
    ZelUint32 id = lp->nextSourceId++;
    ZelUint32 secondary = lp->nextSourceId++;
    ZelMutexUnlock(&lp->lock);
    ZelMutexLock(&impl->lock);
    impl->description.id = id;
    impl->description.secondaryId = secondary;
    impl->description.secondaryIdPresent = 1;
    ZelSource description;
    // The registration works from a copy taken under the source's lock, so that lock need not be
    // held while the media session is called.
    bool copied = ZelSourceConstructCopy(&description, &impl->description) != nullptr;
    ZelUint32 maxRate = impl->maxEncodeBitRate;
    ZelMutexUnlock(&impl->lock);
    if (!copied)
    {
        ZelAllocatorDeallocate(lp->allocator, handle, sizeof *handle);
        return 4;
    }
    ZelLocalSourceConstructCopy(handle, source);
    // 3 is the answer if the registration fails without writing a status of its own; otherwise the
    // media session's status goes to the caller unchanged.
    ZelUint32 status = 3;
    ZelClientSender *sender =
        ZelClientMediaSessionRegisterLocalSource(&lp->mediaSession, &description, handle, &status);
    // The sender's place among the session's local audio levels goes by the
    // source's name.
    if (sender != nullptr)
        ZelEnergyRankerCandidateSetName(&sender->energyCandidate, ZelStringCStr(&description.name));
    ZelSourceDestruct(&description);
    if (sender == nullptr)
    {
        // Without a sender the handle is still this function's to destruct and free. Once a sender
        // exists it must not be freed here.
        ZelLocalSourceDestruct(handle);
        ZelAllocatorDeallocate(lp->allocator, handle, sizeof *handle);
        return (ZelInt32)status;
    }
    ZelClientMediaSessionSetMaxEncodeBitRateSource(&lp->mediaSession, id, maxRate);
    ZelMutexLock(&impl->lock);
    // A source that already had a sender gets the new one in a single step under its lock. The old
    // sender's reference is dropped outside the lock, since it may be the last and would then run
    // the sender's destruction.
    ZelClientSender *old = impl->sender;
    impl->sender = sender;  // the registration's reference
    ZelMutexUnlock(&impl->lock);
    if (old != nullptr)
        ZelClientSenderRemoveReference(old);
    ZelMutexLock(&lp->lock);
    bool added = ZelVector_ZelLocalSourcePushBack(&lp->localSources, source);
    ZelMutexUnlock(&lp->lock);
    if (!added)
    {
        // The removal undoes the sender and the registration, and it copes with a source that is
        // not in the list, so it also serves for this half-finished state.
        ZelLocalParticipantRemoveLocalSource(lp, source);
        return 4;
    }
    ZelLocalParticipantUpdateCapabilities(lp);
    return 0;
}

void ZelLocalParticipantRemoveLocalSource(ZelLocalParticipant *lp, ZelLocalSource *source)
{
    ZelLocalSourceImpl *impl = source->impl;
    ZelMutexLock(&impl->lock);
    // The sender is taken and cleared in one locked section, so of two removals running at once
    // only one finds it and its reference is dropped once.
    ZelClientSender *sender = impl->sender;
    impl->sender = nullptr;
    ZelUint32 id = impl->description.id;
    ZelMutexUnlock(&impl->lock);
    if (sender != nullptr)
        ZelClientSenderRemoveReference(sender);
    ZelClientMediaSessionUnregisterLocalSource(&lp->mediaSession, id);
    ZelLocalSource keep{nullptr};
    ZelMutexLock(&lp->lock);
    for (ZelUint32 i = 0; i < ZelVector_ZelLocalSourceSize(&lp->localSources); i++)
    {
        ZelLocalSource *s = ZelVector_ZelLocalSourceAt(&lp->localSources, i);
        // The comparison is by the shared implementation and not by the handle's address, so any
        // handle to the same source removes it.
        if (s->impl == impl)
        {
            // The list's reference is dropped after the lock is left: it may
            // be the last.
            keep.impl = s->impl;
            // The reference has moved to keep. Clearing the element first stops the erase from
            // dropping that same reference a second time, and under the lock.
            s->impl = nullptr;
            ZelVector_ZelLocalSourceErase(&lp->localSources, s);
            break;
        }
    }
    ZelMutexUnlock(&lp->lock);
    if (keep.impl != nullptr)
        ZelLocalSourceDestruct(&keep);
    ZelLocalParticipantUpdateCapabilities(lp);
}

ZelBool ZelLocalParticipantGetLocalSources(ZelLocalParticipant *lp, ZelVector_ZelLocalSource *sources)
{
    bool ok = true;
    ZelMutexLock(&lp->lock);
    // Stops at the first handle that cannot be appended. Those already appended stay in the
    // caller's vector, which is not cleared at the start either.
    for (ZelUint32 i = 0; i < ZelVector_ZelLocalSourceSize(&lp->localSources) && ok; i++)
        ok = ZelVector_ZelLocalSourcePushBack(sources, ZelVector_ZelLocalSourceAt(&lp->localSources, i));
    ZelMutexUnlock(&lp->lock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelLocalParticipantFindLocalSource(ZelLocalParticipant *lp, ZelUint32 id, ZelLocalSource *source)
{
    bool found = false;
    ZelMutexLock(&lp->lock);
    for (ZelUint32 i = 0; i < ZelVector_ZelLocalSourceSize(&lp->localSources) && !found; i++)
    {
        ZelLocalSource *s = ZelVector_ZelLocalSourceAt(&lp->localSources, i);
        if (s->impl->description.id == id)
        {
            // The caller receives a handle of its own and must destruct it. When no source has the
            // identifier, the handle is left unconstructed.
            ZelLocalSourceConstructCopy(source, s);
            found = true;
        }
    }
    ZelMutexUnlock(&lp->lock);
    return found ? ZEL_TRUE : ZEL_FALSE;
}

void ZelLocalParticipantApplyShow(ZelLocalParticipant *lp, ZelLocalSource *source, ZelBool show,
                                  const ZelShowParameters *parameters)
{
    ZelLocalSourceImpl *impl = source->impl;
    ZelMutexLock(&impl->lock);
    // The name is copied into a string of its own because the log lines below are written after
    // the source's lock is left, when the original text could change.
    std::string name = ZelStringCStr(&impl->description.name);
    ZelUint32 id = impl->description.id;
    ZelMutexUnlock(&impl->lock);
    if (!show)
    {
        LPM_LOG(ZEL_LOG_LEVEL_INFO, "Hiding local source \"%s\".", name.c_str());
        // The slot is loaded once and the loaded value is both tested and called. Reading it twice
        // could find it set at the test and cleared at the call, as the capturer may be taken away
        // on another thread. The application is told before the source is stopped.
        if (auto callback = ZelLocalParticipantLoadSlot(lp->callbacks.localSourceHidden))
            callback(lp, source, lp->userData);
        ZelClientMediaSessionStopSource(&lp->mediaSession, id);
        return;
    }
    // Values the request leaves out go on as 0xFFFFFFFF to the callback and the media session
    // alike. A request with only a window size of 640 by 360 gives 640, 360 and 0xFFFFFFFF for the
    // frame rate.
    ZelUint32 width = 0xFFFFFFFFu, height = 0xFFFFFFFFu, fps = 0xFFFFFFFFu;
    if (parameters != nullptr)
    {
        if (parameters->flags & ZEL_SHOW_PARAMETERS_WINDOW_SIZE)
        {
            width = parameters->width;
            height = parameters->height;
        }
        if (parameters->flags & ZEL_SHOW_PARAMETERS_FRAMES_PER_SEC)
            fps = parameters->framesPerSec;
        LPM_LOG(ZEL_LOG_LEVEL_INFO, "Showing local source \"%s\". (%ux%u, %u fps)", name.c_str(), (unsigned)width,
                (unsigned)height, (unsigned)fps);
    }
    else
        LPM_LOG(ZEL_LOG_LEVEL_INFO, "Showing local source \"%s\".", name.c_str());
    if (auto callback = ZelLocalParticipantLoadSlot(lp->callbacks.localSourceShown))
        callback(lp, source, width, height, fps, lp->userData);
    // The request's limits, each at its default unless present.
    const ZelShowParameters p = parameters != nullptr ? *parameters : ZelShowParameters{};
    // Without parameters p is all zero, so no flag is set and each limit takes its fallback. With
    // parameters, a value counts only if its flag is set; a number in an unflagged field is
    // ignored.
    auto pick = [&p](ZelUint32 bit, ZelUint32 value, ZelUint32 fallback) { return p.flags & bit ? value : fallback; };
    const ZelClientFrameSize size = {width, height};
    ZelClientMediaSessionStartSource(&lp->mediaSession, id, &size, fps);
    // Lower limits fall back to 0 and upper limits to 0xFFFFFFFF, the widest range the fields can
    // hold. One flag covers both sides of the minimum size, so width and height are taken together
    // or not at all. The size and rate given to the start serve as the upper limits here.
    const ZelClientFrameSize minimumSize = {pick(ZEL_SHOW_PARAMETERS_MIN_WINDOW_SIZE, p.minWidth, 0),
                                            pick(ZEL_SHOW_PARAMETERS_MIN_WINDOW_SIZE, p.minHeight, 0)};
    ZelClientMediaSessionSetEncoderAdaptation(&lp->mediaSession, id, minimumSize, size,
                                              pick(ZEL_SHOW_PARAMETERS_MIN_FRAMES_PER_SEC, p.minFramesPerSec, 0), fps,
                                              pick(ZEL_SHOW_PARAMETERS_MIN_PIXEL_RATE, p.minPixelRate, 0),
                                              pick(ZEL_SHOW_PARAMETERS_PIXEL_RATE, p.pixelRate, 0xFFFFFFFFu),
                                              pick(ZEL_SHOW_PARAMETERS_MIN_BANDWIDTH, p.minBandwidth, 0),
                                              pick(ZEL_SHOW_PARAMETERS_BANDWIDTH, p.bandwidth, 0xFFFFFFFFu));
}

// Capabilities and media ---------------------------------------------------------------------------

ZelBool ZelLocalParticipantUpdateCapabilities(ZelLocalParticipant *lp)
{
    // Builds the complete set from the current state each time, so callers need not say what
    // changed. With no session there is no peer to tell, and that counts as success.
    ZelScxpSessionHandle session = ZelLpTakeSession_(lp);
    if (session == nullptr)
        return ZEL_TRUE;
    ZelVector_ZelSource sources;
    ZelVector_ZelSourceConstructDefault(&sources, lp->allocator);
    ZelMutexLock(&lp->lock);
    for (ZelUint32 i = 0; i < ZelVector_ZelLocalSourceSize(&lp->localSources); i++)
    {
        ZelLocalSourceImpl *impl = ZelVector_ZelLocalSourceAt(&lp->localSources, i)->impl;
        // This fixes the lock order: the participant's lock first, then a source's. Code that
        // holds a source's lock must not take the participant's, or the two threads could wait for
        // each other for ever.
        ZelMutexLock(&impl->lock);
        ZelVector_ZelSourcePushBack(&sources, &impl->description);
        ZelMutexUnlock(&impl->lock);
    }
    ZelMutexUnlock(&lp->lock);
    ZelVector_ZelConnection connections;
    ZelVector_ZelConnectionConstructDefault(&connections, lp->allocator);
    ZelClientMediaSessionGetConnections(&lp->mediaSession, &connections);
    ZelSessionCapabilities caps;
    if (ZelSessionCapabilitiesConstruct(&caps, &sources, &connections,
                                        __atomic_load_n(&lp->mediaSession.state->maxReceiveBandwidth, __ATOMIC_RELAXED),
                                        ZEL_FALSE, lp->allocator) != nullptr)
    {
        caps.valid = 1;
        ZelLocalParticipantGetGenericDataNames(lp, &caps.extensions);
        // The generic data names travel as the extensions, and the list is marked present only
        // when at least one name is registered. Both locks are free again by the time the session
        // is called below.
        caps.extensionsPresent = ZelVector_ZelStringSize(&caps.extensions) != 0 ? 1 : 0;
        (*session)->SetLocalCapabilities(session, &caps);
        ZelSessionCapabilitiesDestruct(&caps);
    }
    ZelVector_ZelConnectionDestruct(&connections);
    ZelVector_ZelSourceDestruct(&sources);
    ZelScxpSessionRelease(session);
    return ZEL_TRUE;
}

ZelInt32 ZelLocalParticipantAddMediaConnection(ZelLocalParticipant *lp, const ZelConnection *connection)
{
    if (connection->profile != 2)
        return 2;
    // Addresses, extension headers and feedback messages are filled in on a copy, so the caller's
    // description stays as it was, on failure too.
    ZelConnection copy;
    if (ZelConnectionConstructCopy(&copy, connection) == nullptr)
        return 4;
    ZelInt32 result = 0;
    for (ZelUint32 i = 0; i < ZelVector_ZelComponentSize(&copy.components) && result == 0; i++)
    {
        ZelComponent *k = ZelVector_ZelComponentAt(&copy.components, i);
        if (ZelVector_ZelTransportAddressSize(&k->addresses) != 0)
            continue;
        // Only components without addresses look at the host's interfaces:
        // one address per usable interface address on UDP, then on TCP.
        ZelTransportManager *manager = ZelTransportManagerGetDefault();
        ZelTransport *udp = manager != nullptr ? ZelTransportManagerGetTransport(manager, "UDP") : nullptr;
        ZelTransport *tcp = manager != nullptr ? ZelTransportManagerGetTransport(manager, "TCP") : nullptr;
        ZelVector_ZelNetworkInterface interfaces;
        ZelVector_ZelNetworkInterfaceConstructDefault(&interfaces, lp->allocator);
        ZelVector_ZelTransportAddress addresses;
        ZelVector_ZelTransportAddressConstructDefault(&addresses, lp->allocator);
        // Needs both transports, a readable interface list and at least one address; if one of
        // them is missing the result is 3. The vector grows in the order of the calls: two usable
        // interface addresses a and b give a and b on UDP, then a and b on TCP, four in all.
        bool ok = udp != nullptr && tcp != nullptr && ZelNetworkInterfaceGetInterfaces(&interfaces, lp->allocator) &&
                  ZelTransportAddressBuildVectorFromNetworkInterfaces(&addresses, &interfaces, udp) &&
                  ZelTransportAddressBuildVectorFromNetworkInterfaces(&addresses, &interfaces, tcp) &&
                  ZelVector_ZelTransportAddressSize(&addresses) != 0;
        if (ok)
        {
            if (ZelVector_ZelTransportAddressAssign(&k->addresses, &addresses) == nullptr)
                result = 4;
        }
        else
        {
            LPM_LOG(ZEL_LOG_LEVEL_ERROR, "No network interfaces found");
            result = 3;
        }
        ZelVector_ZelTransportAddressDestruct(&addresses);
        ZelVector_ZelNetworkInterfaceDestruct(&interfaces);
    }
    // The defaults are added before the media session sees the description, so it is handed over
    // complete. After an earlier failure these steps are skipped and the first error code is the
    // one returned.
    if (result == 0 && (!ZelMediaConnectionAddLocalExtensionHeaders(&copy, lp->allocator) ||
                        !ZelMediaConnectionAddLocalFeedbackMessages(&copy, lp->allocator)))
        result = 5;
    if (result == 0 && ZelClientMediaSessionAddMediaConnection(&lp->mediaSession, &copy) == nullptr)
        result = 4;
    ZelConnectionDestruct(&copy);
    if (result == 0)
        ZelLocalParticipantUpdateCapabilities(lp);
    return result;
}

ZelBool ZelLocalParticipantRemoveMediaConnection(ZelLocalParticipant *lp, ZelUint32 sourceType)
{
    // Capabilities are sent again only if a connection was really removed; otherwise nothing the
    // peer knows has changed.
    if (!ZelClientMediaSessionRemoveMediaConnection(&lp->mediaSession, sourceType))
        return ZEL_FALSE;
    ZelLocalParticipantUpdateCapabilities(lp);
    return ZEL_TRUE;
}

ZelBool ZelLocalParticipantSetReceiveMedia(ZelLocalParticipant *lp, const ZelUint32 *sourceTypes,
                                           const ZelVector_ZelMedia *mediaLists, ZelUint32 count)
{
    bool ok = true;
    // The call stands to the left of the && so that it runs even after an earlier failure. If the
    // first of three lists is refused, the other two are still set and the result is false.
    for (ZelUint32 i = 0; i < count; i++)
        ok = ZelClientMediaSessionSetReceiveMedia(&lp->mediaSession, sourceTypes[i], &mediaLists[i]) && ok;
    ZelLocalParticipantUpdateCapabilities(lp);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelLocalParticipantRegisterDecoderPlugIn(ZelLocalParticipant *lp, const char *mime,
                                                 const ZelDecoderPlugInOps *ops, ZelUint32 data)
{
    bool ok = ZelClientMediaSessionRegisterDecoderPlugIn(&lp->mediaSession, mime, ops, data) != nullptr;
    ZelLocalParticipantUpdateCapabilities(lp);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

void ZelLocalParticipantSetMaxSendBandwidth(ZelLocalParticipant *lp, ZelUint32 bitsPerSecond)
{
    // Only the media session is told. The capabilities sent to the peer carry the receive limit,
    // not this one, so no update follows.
    ZelClientMediaSessionSetMaxSendBandwidth(&lp->mediaSession, bitsPerSecond);
}

void ZelLocalParticipantSetMaxReceiveBandwidth(ZelLocalParticipant *lp, ZelUint32 bitsPerSecond)
{
    ZelUint32 *stored = &lp->mediaSession.state->maxReceiveBandwidth;
    // The exchange stores the new value and returns the old one in a single step, so setting
    // 2000000 twice sends capabilities once. The store has to come before the update, which reads
    // this same field.
    if (__atomic_exchange_n(stored, bitsPerSecond, __ATOMIC_RELAXED) == bitsPerSecond)
        return;
    ZelLocalParticipantUpdateCapabilities(lp);
}

ZelBool ZelLocalParticipantAddIdentity(ZelLocalParticipant *lp, const char *name, const char *version)
{
    // Both texts are checked before anything is constructed, so a refusal leaves nothing to undo.
    // The list is changed under the lock, but no capabilities are sent from here.
    if (!LpmIdentityText(name) || !LpmIdentityText(version))
        return ZEL_FALSE;
    ZelIdentity identity;
    if (ZelIdentityConstructCStr(&identity, name, version, lp->allocator) == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&lp->lock);
    bool ok = ZelVector_ZelIdentityPushBack(&lp->identities, &identity);
    ZelMutexUnlock(&lp->lock);
    ZelIdentityDestruct(&identity);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

void ZelLocalParticipantNegotiateCodecs(ZelLocalParticipant *lp, const ZelVector_ZelConnection *peerConnections)
{
    // Works on its own list of referenced handles, so the lock is free while the application
    // chooses a codec, and a source removed meanwhile stays valid until the end of the loop.
    ZelVector_ZelLocalSource sources;
    ZelVector_ZelLocalSourceConstructDefault(&sources, lp->allocator);
    ZelLocalParticipantGetLocalSources(lp, &sources);
    for (ZelUint32 s = 0; s < ZelVector_ZelLocalSourceSize(&sources); s++)
    {
        ZelLocalSource *source = ZelVector_ZelLocalSourceAt(&sources, s);
        ZelMutexLock(&source->impl->lock);
        ZelUint32 type = source->impl->description.type;
        ZelUint32 id = source->impl->description.id;
        ZelMutexUnlock(&source->impl->lock);
        // Null when the source was unregistered after the list was taken; it is then skipped.
        // Otherwise the sender comes with a reference, which each pass must drop at its end.
        ZelClientSender *sender = ZelClientMediaSessionFindSender(&lp->mediaSession, id);
        if (sender == nullptr)
            continue;
        const ZelConnection *peer = nullptr;
        // The first connection of the source's type decides; a later one of the same type is not
        // looked at.
        for (ZelUint32 i = 0; i < ZelVector_ZelConnectionSize(peerConnections); i++)
        {
            const ZelConnection *c = ZelVector_ZelConnectionAt(peerConnections, i);
            if (c->sourceType == type)
            {
                peer = c;
                break;
            }
        }
        bool selected = false;
        if (peer != nullptr && peer->receiveMediaPresent)
        {
            LpmLogMediaList(type, &peer->receiveMedia);
            for (ZelUint32 i = 0; i < ZelVector_ZelMediaSize(&peer->receiveMedia); i++)
            {
                // The error-correction entry has to be sought in the peer's full list, since it is
                // stripped from the copy that the codec is chosen from.
                const ZelMedia *m = ZelVector_ZelMediaAt(&peer->receiveMedia, i);
                if (strcmp(ZelStringCStr(&m->name), "ulpfec") == 0)
                {
                    ZelClientMediaSessionSetFecMedia(&lp->mediaSession, type, m);
                    break;
                }
            }
            ZelVector_ZelMedia list;
            if (ZelVector_ZelMediaConstructCopy(&list, &peer->receiveMedia) != nullptr)
            {
                ZelMediaListRemoveUlpfecAndRtx(&list);
                ZelUint32 n = ZelVector_ZelMediaSize(&list);
                // Starts out of range, which means no preference. The callback's answer is an
                // index into the stripped list it was shown, not into the peer's own list.
                ZelUint32 chosen = 0xFFFFFFFFu;
                if (lp->callbacks.chooseCodec != nullptr)
                {
                    chosen = lp->callbacks.chooseCodec(lp, source, &list, lp->userData);
                    if (chosen < n)
                        selected = ZelClientSenderSelectCodec(sender, ZelVector_ZelMediaAt(&list, chosen)) != 0;
                }
                // Falls back to the peer's order, skipping the entry already tried. With three
                // formats and a choice of 2 that fails, 0 and then 1 are tried; an answer of 7 is
                // out of range, so 0, 1 and 2 are tried.
                for (ZelUint32 i = 0; i < n && !selected; i++)
                {
                    if (i == chosen)
                        continue;
                    selected = ZelClientSenderSelectCodec(sender, ZelVector_ZelMediaAt(&list, i)) != 0;
                }
                ZelVector_ZelMediaDestruct(&list);
            }
        }
        // Reached without a codec when the peer has no connection of this type, lists no
        // receivable media, or every format was refused. The encoder is removed so that the source
        // does not go on in a format from an earlier negotiation.
        if (!selected)
            ZelClientSenderRemoveEncoder(sender);
        ZelClientSenderRemoveReference(sender);
    }
    ZelVector_ZelLocalSourceDestruct(&sources);
}

// Remote sources and the direct-call peer ----------------------------------------------------------

ZelBool ZelLocalParticipantRegisterRemoteSource(ZelLocalParticipant *lp, ZelRemoteSource *source)
{
    return LpmRegisterRemoteSource(lp, source) ? ZEL_TRUE : ZEL_FALSE;
}

void ZelLocalParticipantUnregisterRemoteSource(ZelLocalParticipant *lp, ZelRemoteSource *source)
{
    // The receiver goes first and the application is told second, while the source's handle is
    // still valid for the callback.
    ZelClientMediaSessionUnregisterRemoteSource(&lp->mediaSession, ZelRemoteSourceGetId(source));
    if (lp->callbacks.sourceRemoved != nullptr)
        lp->callbacks.sourceRemoved(lp, const_cast<ZelRemoteParticipant *>(ZelRemoteSourceGetParticipant(source)),
                                    source, lp->userData);
}

void ZelLocalParticipantOnRemoteSourceUpdated(ZelLocalParticipant *lp, ZelRemoteSource *source)
{
    if (lp->callbacks.sourceUpdated != nullptr)
        lp->callbacks.sourceUpdated(lp, const_cast<ZelRemoteParticipant *>(ZelRemoteSourceGetParticipant(source)),
                                    source, lp->userData);
}

void ZelLocalParticipantOnParticipantAdded(ZelLocalParticipant *lp, ZelRemoteParticipant *participant)
{
    // For a direct call this is raised from ZelLpSetUpPeer_ with the lock free, so the application
    // may query the participant from within its callback.
    if (lp->callbacks.participantAdded != nullptr)
        lp->callbacks.participantAdded(lp, participant, lp->userData);
}

void ZelLocalParticipantOnParticipantRemoved(ZelLocalParticipant *lp, ZelRemoteParticipant *participant)
{
    if (lp->callbacks.participantRemoved != nullptr)
        lp->callbacks.participantRemoved(lp, participant, lp->userData);
}

void ZelLocalParticipantOnParticipantChanged(ZelLocalParticipant *lp, ZelRemoteParticipant *participant)
{
    if (lp->callbacks.participantChanged != nullptr)
        lp->callbacks.participantChanged(lp, participant, lp->userData);
}

void ZelLpUpdatePeerSources_(ZelLocalParticipant *lp, ZelRemoteParticipant *peer, const ZelVector_ZelSource *sources)
{
    ZelVector_ZelRemoteSource added, removed, updated;
    ZelVector_ZelRemoteSourceConstructDefault(&added, lp->allocator);
    ZelVector_ZelRemoteSourceConstructDefault(&removed, lp->allocator);
    ZelVector_ZelRemoteSourceConstructDefault(&updated, lp->allocator);
    // Compares the peer's known sources with the new descriptions and sorts the differences into
    // three lists, whose handles keep the sources alive through the callbacks. An empty set of
    // descriptions reports every source as removed, which is how ZelLpRemovePeer_ uses it.
    ZelRemoteParticipantUpdateRemoteSources(peer->impl, sources, &added, &removed, &updated);
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&added); i++)
        LpmRegisterRemoteSource(lp, ZelVector_ZelRemoteSourceAt(&added, i));
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&removed); i++)
        ZelLocalParticipantUnregisterRemoteSource(lp, ZelVector_ZelRemoteSourceAt(&removed, i));
    for (ZelUint32 i = 0; i < ZelVector_ZelRemoteSourceSize(&updated); i++)
        ZelLocalParticipantOnRemoteSourceUpdated(lp, ZelVector_ZelRemoteSourceAt(&updated, i));
    ZelVector_ZelRemoteSourceDestruct(&updated);
    ZelVector_ZelRemoteSourceDestruct(&removed);
    ZelVector_ZelRemoteSourceDestruct(&added);
}

bool ZelLpSetUpPeer_(ZelLocalParticipant *lp, ZelScxpSessionHandle session)
{
    auto *peer = (ZelRemoteParticipant *)ZelAllocatorAllocate(lp->allocator, sizeof(ZelRemoteParticipant));
    if (peer == nullptr)
        return false;
    ZelString name, uriText;
    ZelStringConstructDefault(&name, lp->allocator);
    ZelStringConstructDefault(&uriText, lp->allocator);
    (*session)->GetRemoteDisplayText(session, &name);
    (*session)->GetRemoteUri(session, &uriText);
    ZelUri uri;
    bool ok = ZelUriConstructCStr(&uri, ZelStringCStr(&uriText), lp->allocator) != nullptr;
    if (ok)
    {
        ok = ZelRemoteParticipantCreate(peer, &name, &uri, nullptr, nullptr, lp, lp->allocator) != nullptr;
        ZelUriDestruct(&uri);
    }
    ZelStringDestruct(&uriText);
    ZelStringDestruct(&name);
    if (!ok)
    {
        // The peer was never constructed on this path, so its memory is given back without a
        // destruct.
        ZelAllocatorDeallocate(lp->allocator, peer, sizeof *peer);
        return false;
    }
    ZelMutexLock(&lp->lock);
    // The peer is set before the application hears of it, so that a query from the callback can
    // find it. The peer is reported before its sources, so no source event names a participant the
    // application does not know.
    lp->peer = peer;
    ZelMutexUnlock(&lp->lock);
    ZelLocalParticipantOnParticipantAdded(lp, peer);
    ZelSessionCapabilities caps;
    ZelSessionCapabilitiesConstructDefault(&caps, lp->allocator);
    // A peer without capabilities is still set up, with no sources and its bandwidth field left
    // alone. The bandwidth is stored atomically because it is not written under the lock.
    if ((*session)->GetRemoteCapabilities(session, &caps))
    {
        if (caps.sourcesPresent && ZelVector_ZelSourceSize(&caps.sources) != 0)
            ZelLpUpdatePeerSources_(lp, peer, &caps.sources);
        __atomic_store_n(&lp->mediaSession.state->peerBandwidth, caps.bandwidth, __ATOMIC_RELAXED);
    }
    ZelSessionCapabilitiesDestruct(&caps);
    return true;
}

void ZelLpRemovePeer_(ZelLocalParticipant *lp)
{
    ZelMutexLock(&lp->lock);
    // Taking the pointer and clearing it in one locked section lets a second or concurrent call
    // find null and return, so the peer is reported removed and freed once.
    ZelRemoteParticipant *peer = lp->peer;
    lp->peer = nullptr;
    ZelMutexUnlock(&lp->lock);
    if (peer == nullptr)
        return;
    ZelVector_ZelSource none;
    ZelVector_ZelSourceConstructDefault(&none, lp->allocator);
    // The order mirrors the set-up in reverse: the sources are reported removed, then the peer,
    // and only then is the peer destructed. Its memory must outlast the callbacks, which are
    // handed the pointer.
    ZelLpUpdatePeerSources_(lp, peer, &none);
    ZelVector_ZelSourceDestruct(&none);
    ZelClientMediaSessionStopAllSources(&lp->mediaSession);
    ZelLocalParticipantOnParticipantRemoved(lp, peer);
    ZelRemoteParticipantDestruct(peer);
    ZelAllocatorDeallocate(lp->allocator, peer, sizeof *peer);
}

ZelBool ZelLocalParticipantOnUnknownSource(ZelClientMediaSession *, ZelUint32 ssrc, ZelUint32 sourceType,
                                           ZelUint32 payloadType, void *user)
{
    (void)payloadType;
    auto *lp = (ZelLocalParticipant *)user;
    ZelMutexLock(&lp->lock);
    // Only a direct call makes sources from packets alone. With a conference present an unknown
    // SSRC is refused.
    if (lp->callState != ZEL_LP_CONNECTED || lp->peer == nullptr || lp->conference != nullptr)
    {
        ZelMutexUnlock(&lp->lock);
        return ZEL_FALSE;
    }
    // The count is compared before it is raised: at 15 one more is let through as the sixteenth,
    // and at 16 the next is refused. It goes up before the source is made, so an attempt that
    // fails uses up a place too.
    if (lp->unknownSourceCount >= ZEL_LOCAL_PARTICIPANT_MAX_UNKNOWN_SSRCS)
    {
        // The flag is read and set under the lock, so only one thread writes the message; without
        // it, each further refusal would write a line of its own.
        bool log = !lp->unknownRefusalLogged;
        lp->unknownRefusalLogged = 1;
        ZelMutexUnlock(&lp->lock);
        if (log)
            LPM_LOG(ZEL_LOG_LEVEL_WARNING,
                    "Refusing remote source %u: %u sources already made for unknown SSRCs in this call", ssrc,
                    ZEL_LOCAL_PARTICIPANT_MAX_UNKNOWN_SSRCS);
        return ZEL_FALSE;
    }
    lp->unknownSourceCount++;
    // The hold keeps the clean-up from running while this media thread makes the source. The
    // copied handle is needed as well, because lp->peer may be cleared as soon as the lock is
    // left.
    lp->holdCount++;
    ZelRemoteParticipant peer;
    ZelRemoteParticipantConstructCopy(&peer, lp->peer);
    ZelMutexUnlock(&lp->lock);
    bool ok = false;
    ZelSource description;
    if (ZelSourceConstruct(&description, sourceType, ssrc, lp->allocator) != nullptr)
    {
        ZelRemoteSource source;
        if (ZelRemoteSourceCreate(&source, &description, &peer, lp->allocator) != nullptr)
        {
            // The source joins the peer first, so it is already among the peer's sources when the
            // application is told of it. If the peer does not take it, no receiver is made.
            ok = ZelRemoteParticipantAddRemoteSource(peer.impl, &source) && LpmRegisterRemoteSource(lp, &source);
            ZelRemoteSourceDestruct(&source);
        }
        ZelSourceDestruct(&description);
    }
    // The peer's reference is dropped before the hold, because releasing the last hold may run the
    // clean-up of the whole call.
    ZelRemoteParticipantDestruct(&peer);
    ZelLpReleaseHold_(lp);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// The remote and local sources' requests that go through the call ---------------------------------

ZelBool ZelRemoteSourceShow(const ZelRemoteSource *handle, const ZelShowParameters *showParameters)
{
    // The source reaches its call through the participant it belongs to. Null means it is no
    // longer tied to a local participant, and the request fails.
    ZelLocalParticipant *lp = handle->impl->participant.impl->localParticipant;
    if (lp == nullptr)
        return ZEL_FALSE;
    ZelClientConference *c = LpmHoldConference(lp);
    if (c != nullptr)
    {
        ZelBool r = ZelClientConferenceShowSource(c, handle, showParameters);
        ZelLpReleaseHold_(lp);
        return r;
    }
    ZelScxpSessionHandle session = ZelLpTakeSession_(lp);
    if (session == nullptr)
        return ZEL_FALSE;
    // Without a conference the request goes straight to the peer over the session, naming the
    // source by its identifier. The session's own reference keeps it valid, as no hold is taken on
    // this path.
    ZelBool r = (*session)->ShowSource(session, ZelRemoteSourceGetId(handle), showParameters);
    ZelScxpSessionRelease(session);
    return r;
}

ZelInt32 ZelRemoteSourceSetAuto(const ZelRemoteSource *handle)
{
    ZelLocalParticipant *lp = handle->impl->participant.impl->localParticipant;
    if (lp == nullptr)
        return 0;
    ZelClientConference *c = LpmHoldConference(lp);
    // Automatic choice exists only in a conference, so a direct call gets 0, the same answer as a
    // request the conference turned down.
    if (c == nullptr)
        return 0;
    ZelBool r = ZelClientConferenceSetSourceAuto(c, handle);
    ZelLpReleaseHold_(lp);
    return r ? 1 : 0;
}

ZelBool ZelRemoteSourceHide(const ZelRemoteSource *handle)
{
    ZelLocalParticipant *lp = handle->impl->participant.impl->localParticipant;
    if (lp == nullptr)
        return ZEL_FALSE;
    ZelUint32 id = ZelRemoteSourceGetId(handle);
    // The decoder is released first and in either kind of call, so its resources are freed even if
    // the request to the other side cannot be sent.
    ZelClientMediaSessionReleaseDecoder(&lp->mediaSession, id);
    ZelClientConference *c = LpmHoldConference(lp);
    if (c != nullptr)
    {
        ZelBool r = ZelClientConferenceHideSource(c, handle);
        ZelLpReleaseHold_(lp);
        return r;
    }
    ZelScxpSessionHandle session = ZelLpTakeSession_(lp);
    if (session == nullptr)
        return ZEL_FALSE;
    ZelBool r = (*session)->HideSource(session, id);
    ZelScxpSessionRelease(session);
    return r;
}

void ZelLocalSourceRemoveFromParticipant(ZelLocalSource *handle)
{
    ZelLocalParticipant *lp = handle->impl->localParticipant;
    // A source that belongs to no participant is left alone, so the call does no harm for one that
    // was never added.
    if (lp != nullptr)
        ZelLocalParticipantRemoveLocalSource(lp, handle);
}
