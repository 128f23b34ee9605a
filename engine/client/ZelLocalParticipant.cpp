// The local participant: construction, the endpoint identifier and the call
// state machine.
//
// States (ZelLocalParticipantCallState) and the functions behind them:
//   IDLE --ZelLocalParticipantCall--> CONNECTING
//   IDLE --incoming session (LpInitiated)--> AUTHORIZING
//   AUTHORIZING --answered during slot 0 (ZelLocalParticipantAnswer)--> DELAYANSWER
//   AUTHORIZING --slot 0 returned without an answer (LpInitiated)--> WAITLOCALANSWER
//   WAITLOCALANSWER, DELAYANSWER --ZelLocalParticipantAnswer--> CONNECTED
//   CONNECTING --session established (LpSessionEstablished)--> CONNECTED
//   any but IDLE, DISCONNECTING, TERMINATED --disconnect, reject, session
//       terminated, conference ended or failed join, set-up failure
//       (LpBeginDisconnecting)--> DISCONNECTING
//   DISCONNECTING --last hold released (LpReleaseHold) or terminate
//       completed with no hold left (LpTerminateCompleted)--> TERMINATED
//   TERMINATED --clean-up done (LpCleanUp)--> IDLE
//
// Holds: every operation that uses the session or the conference outside the
// lock takes a hold; taking a call down adds one for itself and one for each
// of the conference and the session, released when that object is done. The
// clean-up runs once the count reaches 0 in DISCONNECTING.
//
// The thread that reaches TERMINATED takes endSemaphore only after leaving
// the lock: the clean-up it then runs needs the lock, and so does a thread
// that destroys the participant while another cleans up.
#include "ZelLocalParticipant.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ZelClientConference.h"
#include "ZelLocalParticipantInternal.h"
#include "ZelClientLog.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "ZelLog.h"
#include "ZelNetworkInterface.h"
#include "ZelTime.h"
#include "ZelUnorderedImpl.h"
#include "ZelVectorImpl.h"

// Carries one call at a time from start to end, driven by application calls, by signalling events
// that arrive through the embedded listener, and by conference events. Call state changes under
// the lock, while session calls, media updates and application callbacks run after it is released,
// so that callbacks may call back in. The ways to end a call meet in LpBeginDisconnecting, which
// counts what has yet to finish, and LpDisconnect, which sets the finishing going; the thread that
// drops the last hold runs LpCleanUp. Media-session events take a shorter path: small forwarders
// hand them to the application's callback table.
#define LP_LOG(level, ...) ZEL_LOG_PRINTF((level), g_zelClientLogCategory, __VA_ARGS__)

namespace {

// The listener is a member embedded in the participant, so subtracting its offset gives the
// participant back: with the member at offset 64, a listener at 1064 belongs to the participant at
// 1000. It works for that member alone; a free-standing listener would give a stray pointer.
ZelLocalParticipant *LpFromListener(ZelScxpSessionListener *listener)
{
    return (ZelLocalParticipant *)((char *)listener - offsetof(ZelLocalParticipant, listener));
}

#ifndef NDEBUG
// The invariants of the call fields, checked under the lock after each
// transition.
void LpCheckInvariants(const ZelLocalParticipant *lp)
{
    assert(lp->holdCount >= 0);
    assert(lp->callState <= ZEL_LP_TERMINATED);
    if (lp->callState == ZEL_LP_IDLE)
    {
        assert(lp->session == nullptr);
        assert(lp->conference == nullptr);
        assert(lp->holdCount == 0);
    }
    // A set flag stands for one unit of holdCount. A flag still set at a count of 0 means that
    // some path dropped the unit and forgot the flag.
    if (lp->conferenceHeld)
        assert(lp->holdCount >= 1);
    if (lp->sessionHeld)
        assert(lp->holdCount >= 1);
}
#define LP_CHECK(lp) LpCheckInvariants(lp)
#else
#define LP_CHECK(lp) ((void)0)
#endif

// Under the lock.
void LpSetState(ZelLocalParticipant *lp, ZelLocalParticipantCallState state)
{
    lp->callState = state;
    LP_LOG(ZEL_LOG_LEVEL_INFO, "state = %s", ZelLocalParticipantCallStateName(state));
    // The check runs against the new state, so a caller moving to IDLE must have cleared the
    // session, the conference and the holds beforehand.
    LP_CHECK(lp);
}

// True once the take-down has begun. Tested under the lock before LpBeginDisconnecting, it lets
// one of several competing causes begin; a second beginning would add another hold and overwrite
// the reason. IDLE is not covered, so callers that need a live call test for it separately.
bool LpEnding(const ZelLocalParticipant *lp)
{
    return lp->callState == ZEL_LP_DISCONNECTING || lp->callState == ZEL_LP_TERMINATED;
}

// Under the lock.
void LpBeginDisconnecting(ZelLocalParticipant *lp, bool reportEnd, ZelInt32 reason)
{
    LpSetState(lp, ZEL_LP_DISCONNECTING);
    // This hold belongs to the caller, who must follow up with LpDisconnect outside the lock,
    // where it is given back. With one operation under way, a session and no conference, the count
    // goes from 1 to 2 here and to 3 below.
    lp->holdCount++;
    // The flag records that the conference still owes a release. Whichever path first finds the
    // conference done clears the flag and accounts for the hold; a later one sees 0 and leaves the
    // count alone.
    if (lp->conference != nullptr && !lp->conferenceHeld)
    {
        lp->conferenceHeld = 1;
        lp->holdCount++;
    }
    if (lp->session != nullptr && !lp->sessionHeld)
    {
        lp->sessionHeld = 1;
        lp->holdCount++;
    }
    // Both values wait for LpCleanUp. A false reportEnd suppresses callEnded where the application
    // learns of the end in another way, as from the return value of a failed
    // ZelLocalParticipantCall.
    lp->reportEnd = reportEnd ? 1 : 0;
    lp->endReason = reason;
    LP_CHECK(lp);
}

// The ICE session's two STUN options: an outgoing call turns both on, an
// incoming one leaves interface preference off and NAT64 discovery on. The
// role follows the direction too: the caller, whose offer it is, controls
// (without a role the peer's description cannot be applied and no check
// ever starts).
void LpSetIceOptions(ZelLocalParticipant *lp, bool interfaceFirst)
{
    if (!lp->mediaSession.useIce)
        return;
    ZelIceMultimediaSession *ice = &lp->mediaSession.state->ice;
    ZelMutexLock(&ice->lock);
    ice->interfaceFirst = interfaceFirst ? ZEL_TRUE : ZEL_FALSE;
    ice->nat64Discovery = ZEL_TRUE;
    ZelMutexUnlock(&ice->lock);
    ZelIceMultimediaSessionSetControlling(ice, interfaceFirst ? ZEL_TRUE : ZEL_FALSE);
}

// Under the lock: true when the call has reached TERMINATED here.
bool LpDropHoldLocked(ZelLocalParticipant *lp)
{
    lp->holdCount--;
    // A count of 0 is ordinary in a live call: an operation raised it to 1 and gives it back. It
    // ends the call in DISCONNECTING alone.
    if (lp->holdCount == 0 && lp->callState == ZEL_LP_DISCONNECTING)
    {
        LpSetState(lp, ZEL_LP_TERMINATED);
        // The caller now owes one LpCleanUp, to be run after leaving the lock. Since the state is
        // no longer DISCONNECTING, a later drop cannot return true for the same call.
        return true;
    }
    LP_CHECK(lp);
    return false;
}

// Run by the thread that got true from LpDropHoldLocked, without the lock. It keeps endSemaphore
// from first to last, which makes the destructor wait for it. While the state is TERMINATED,
// outgoing and incoming calls are refused, so the ended call's fields are not reused before IDLE
// is set.
void LpCleanUp(ZelLocalParticipant *lp)
{
    ZelSemaphoreWait(&lp->endSemaphore);
    bool resetFailed = !ZelClientMediaSessionReset(&lp->mediaSession);
    ZelMutexLock(&lp->lock);
    // Remembered for the next outgoing call, which then prepares the media session before using
    // it.
    if (resetFailed)
        lp->mediaResetFailed = 1;
    // Copied under the lock so that callEnded can run without it. The state is still TERMINATED
    // during that callback, so a ZelLocalParticipantCall made from inside it returns 1.
    bool report = lp->reportEnd != 0;
    ZelInt32 reason = lp->endReason;
    ZelMutexUnlock(&lp->lock);
    ZelLpRemovePeer_(lp);
    if (report && lp->callbacks.callEnded != nullptr)
        lp->callbacks.callEnded(lp, 0, reason, lp->userData);
    ZelMutexLock(&lp->lock);
    // The clean-up can run inside LpConferenceLeaveCompleted, which the ending conference itself
    // has called, so freeing that conference here would pull it from under its caller. It is
    // parked in previousConference instead, and the one parked by the call before is freed.
    ZelClientConference *old = lp->previousConference;
    lp->previousConference = lp->conference;
    lp->conference = nullptr;
    ZelMutexUnlock(&lp->lock);
    if (old != nullptr)
    {
        ZelClientConferenceDestruct(old);
        ZelAllocatorDeallocate(lp->allocator, old, sizeof *old);
    }
    ZelMutexLock(&lp->lock);
    // This is the reference that LpInitiated added or that CreateSession returned. It leaves the
    // field under the lock and is given back after the unlock.
    ZelScxpSessionHandle session = lp->session;
    lp->session = nullptr;
    lp->peerIsFocus = 0;
    lp->conferenceHeld = 0;
    lp->sessionHeld = 0;
    lp->reportEnd = 0;
    lp->unknownSourceCount = 0;
    lp->unknownRefusalLogged = 0;
    // Names belong to the peer that announced them; the next call's peer
    // announces its own.
    ZelUnordered_ZelString__ZelVoidPtrClear(&lp->peerGenericDataNames);
    // IDLE opens the participant to the next call, so it is set last in the locked section that
    // resets the old call's fields. A call that starts right after the unlock finds nothing left
    // over.
    LpSetState(lp, ZEL_LP_IDLE);
    ZelMutexUnlock(&lp->lock);
    if (session != nullptr)
        ZelScxpSessionRelease(session);
    ZelSemaphoreRelease(&lp->endSemaphore);
}

// Gives back a hold taken by an operation. Call it without the lock and when the operation is done
// with the call's objects: it may run the whole clean-up, callEnded included, on this thread.
void LpReleaseHold(ZelLocalParticipant *lp)
{
    ZelMutexLock(&lp->lock);
    bool terminated = LpDropHoldLocked(lp);
    ZelMutexUnlock(&lp->lock);
    if (terminated)
        LpCleanUp(lp);
}

// Under the lock: the current session with a reference for the caller.
ZelScxpSessionHandle LpTakeSessionLocked(ZelLocalParticipant *lp)
{
    ZelScxpSessionHandle s = lp->session;
    if (s != nullptr)
        ZelScxpSessionAddReference(s);
    return s;
}

// The added reference keeps the session alive even if another thread's LpCleanUp drops the
// participant's own. Null means that there is no session at the moment; a non-null result must be
// released by the caller.
ZelScxpSessionHandle LpTakeSession(ZelLocalParticipant *lp)
{
    ZelMutexLock(&lp->lock);
    ZelScxpSessionHandle s = LpTakeSessionLocked(lp);
    ZelMutexUnlock(&lp->lock);
    return s;
}

// Outside the lock, after LpBeginDisconnecting.
void LpDisconnect(ZelLocalParticipant *lp)
{
    ZelMutexLock(&lp->lock);
    // The bare pointer is enough: the hold from LpBeginDisconnecting keeps LpCleanUp, which would
    // retire the conference, from running until this function gives it back.
    ZelClientConference *conference = lp->conference;
    ZelMutexUnlock(&lp->lock);
    if (conference != nullptr)
    {
        // The conference is left before the session is terminated. When the leave gets under way,
        // LpConferenceLeaveCompleted goes on with the session, and the holds of both objects keep
        // the call in DISCONNECTING until they are settled.
        if (ZelClientConferenceLeave(conference))
        {
            LpReleaseHold(lp);
            return;
        }
        ZelMutexLock(&lp->lock);
        // The leave did not start, so the conference's hold is dropped here. A plain decrement is
        // enough because the own hold keeps the count at 1 or more.
        if (lp->conferenceHeld)
        {
            lp->conferenceHeld = 0;
            lp->holdCount--;
        }
        ZelMutexUnlock(&lp->lock);
    }
    ZelScxpSessionHandle session = LpTakeSession(lp);
    if (session != nullptr)
    {
        // After a successful send, LpTerminateCompleted drops the session's hold. It may do so
        // before or after Terminate returns; the own hold, released below, covers both orders.
        bool sent = (*session)->Terminate(session) != 0;
        ZelScxpSessionRelease(session);
        if (sent)
        {
            LpReleaseHold(lp);
            return;
        }
        ZelMutexLock(&lp->lock);
        if (lp->sessionHeld)
        {
            lp->sessionHeld = 0;
            lp->holdCount--;
        }
        ZelMutexUnlock(&lp->lock);
    }
    // Neither object is left to wait for. If no other operation holds the call, as when a call
    // fails before it has a session, the count goes from 1 to 0 and the clean-up runs right here.
    LpReleaseHold(lp);
}

// Begins taking the call down with reason unless it is going already; then
// disconnects. Takes no lock on entry.
void LpFail(ZelLocalParticipant *lp, ZelInt32 reason)
{
    ZelMutexLock(&lp->lock);
    // Of several failures arriving together, the first to get the lock sets the reason; the others
    // find the call ending and leave it alone. In IDLE there is no call to end.
    bool begin = !LpEnding(lp) && lp->callState != ZEL_LP_IDLE;
    if (begin)
        LpBeginDisconnecting(lp, true, reason);
    ZelMutexUnlock(&lp->lock);
    if (begin)
        LpDisconnect(lp);
}

// Turns the signalling reason into the number that callEnded receives. Some causes share one: no
// response and an expired session both give 2, unauthorized and rejected both give 4. Reasons
// without a case give 9.
ZelInt32 LpReasonFromTermination(ZelScxpTerminationReason reason)
{
    switch (reason)
    {
    case ZEL_SCXP_REASON_CONNECTION_FAILURE:
        return 1;
    case ZEL_SCXP_REASON_NO_RESPONSE:
    case ZEL_SCXP_REASON_SESSION_EXPIRED:
        return 2;
    case ZEL_SCXP_REASON_REMOTE_BUSY:
        return 3;
    case ZEL_SCXP_REASON_UNAUTHORIZED:
    case ZEL_SCXP_REASON_REMOTE_REJECTED:
        return 4;
    case ZEL_SCXP_REASON_REMOTE_TERMINATED:
        return 5;
    default:
        return 9;
    }
}

// Uses the same numbering as LpReasonFromTermination. Result 0 means joined and is handled before
// this is called; 2 has no case and gives 9, as does a result above 5.
ZelInt32 LpReasonFromJoinResult(ZelInt32 result)
{
    switch (result)
    {
    case 1:
        return 2;
    case 3:
        return 4;
    case 4:
        return 6;
    case 5:
        return 7;
    default:
        return 9;
    }
}

// Endpoint identifier ---------------------------------------------------------------

bool LpGenerateLocalEndpointId(ZelLocalParticipant *lp)
{
    // Builds the identifier from hardware address digits, the port of the first listener URI and
    // the wall-clock time, joined by colons. The text is appended piece by piece, so a failure can
    // leave part of it in endpointId; the constructor then destroys the string.
    ZelVector_ZelNetworkInterface interfaces;
    ZelVector_ZelNetworkInterfaceConstructDefault(&interfaces, lp->allocator);
    if (!ZelNetworkInterfaceGetInterfaces(&interfaces, lp->allocator))
    {
        ZelVector_ZelNetworkInterfaceDestruct(&interfaces);
        LP_LOG(ZEL_LOG_LEVEL_ERROR, "Error getting network interfaces. Can't create local id");
        return false;
    }
    ZelUint32 n = ZelVector_ZelNetworkInterfaceSize(&interfaces);
    if (n == 0)
    {
        ZelVector_ZelNetworkInterfaceDestruct(&interfaces);
        LP_LOG(ZEL_LOG_LEVEL_ERROR, "No network interfaces found. Can't create local id");
        return false;
    }
    bool ok = true;
    bool unique = false;
    // Addresses are appended up to and including the first with a nonzero byte. An all-zero
    // address still adds its digits, and digits are not padded: six zero bytes followed by an
    // address of 02 1B 0C give 00000021BC.
    for (ZelUint32 i = 0; i < n && ok && !unique; i++)
    {
        const ZelNetworkInterface *ni = ZelVector_ZelNetworkInterfaceAt(&interfaces, i);
        ZelInt32 length = ni->physicalAddressLength;
        // Keeps the byte loop within the address maximum even if the reported length is larger.
        if (length > ZEL_NETWORK_INTERFACE_PHYSICAL_ADDRESS_MAX)
            length = ZEL_NETWORK_INTERFACE_PHYSICAL_ADDRESS_MAX;
        for (ZelInt32 b = 0; b < length && ok; b++)
        {
            char hex[4];
            snprintf(hex, sizeof hex, "%X", (unsigned)ni->physicalAddress[b]);
            ok = ZelStringAppendCStr(&lp->endpointId, hex) != nullptr;
            if (ni->physicalAddress[b] != 0)
                unique = true;
        }
    }
    ZelVector_ZelNetworkInterfaceDestruct(&interfaces);
    if (!ok)
        return false;
    // Zero addresses do not stop the construction; the port and the time still go into the
    // identifier.
    if (!unique)
        LP_LOG(ZEL_LOG_LEVEL_WARNING, "No unique interface addresses found. Local id may not be unique.");
    ZelVector_ZelUri listeners;
    ZelVector_ZelUriConstructDefault(&listeners, lp->allocator);
    (*lp->signalingStack)->GetListenerUris(lp->signalingStack, &listeners);
    if (ZelVector_ZelUriSize(&listeners) == 0)
    {
        ZelVector_ZelUriDestruct(&listeners);
        LP_LOG(ZEL_LOG_LEVEL_ERROR, "No signaling stack lsteners found. Can't create local id");
        return false;
    }
    char tail[64];
    // Two colons, a port of up to 10 digits, a 64-bit time of up to 20 characters and the
    // terminator need 33 bytes, so tail cannot be cut short.
    snprintf(tail, sizeof tail, ":%u:%lld", (unsigned)ZelVector_ZelUriAt(&listeners, 0)->port,
             (long long)ZelTimeGetCurrentWallClockTime());
    ZelVector_ZelUriDestruct(&listeners);
    if (ZelStringAppendCStr(&lp->endpointId, tail) == nullptr)
        return false;
    LP_LOG(ZEL_LOG_LEVEL_INFO, "Local Participant Endpoint id is %s", ZelStringCStr(&lp->endpointId));
    return true;
}

// Media-session callbacks -------------------------------------------------------------

ZelLocalParticipant *LpOf(void *user) { return (ZelLocalParticipant *)user; }

// The slot is loaded once into callback, so the pointer tested is also the pointer called, even if
// the application replaces the slot in between. The user argument is the participant handed to the
// media session at construction.
void LpEncoderCreated(ZelClientMediaSession *, ZelUint32, ZelCodecInstanceHead *encoder, void *user,
                      ZelLocalSource *source)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (auto callback = ZelLocalParticipantLoadSlot(lp->callbacks.encoderCreated))
        callback(lp, source, encoder, lp->userData);
}
void LpEncoderDestroying(ZelClientMediaSession *, ZelUint32, ZelCodecInstanceHead *encoder, void *user,
                         ZelLocalSource *source)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (auto callback = ZelLocalParticipantLoadSlot(lp->callbacks.encoderDestroying))
        callback(lp, source, encoder, lp->userData);
}
void LpDecoderCreated(ZelClientMediaSession *, ZelUint32, ZelCodecInstanceHead *decoder, void *user,
                      ZelRemoteSource *source)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (lp->callbacks.decoderCreated != nullptr)
        lp->callbacks.decoderCreated(lp, source, decoder, lp->userData);
}
void LpDecoderDestroying(ZelClientMediaSession *, ZelUint32, ZelCodecInstanceHead *decoder, void *user,
                         ZelRemoteSource *source)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (lp->callbacks.decoderDestroying != nullptr)
        lp->callbacks.decoderDestroying(lp, source, decoder, lp->userData);
}
void LpFrameReady(ZelClientMediaSession *, ZelRemoteSource *source, ZelMediaSample *frame, void *user)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (lp->callbacks.frameReady != nullptr)
        lp->callbacks.frameReady(lp, source, frame, lp->userData);
}
void LpTransportStatus(ZelClientMediaSession *, const char *name, ZelUint32 status, ZelUint32 detail, void *user)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (lp->callbacks.transportStatus != nullptr)
        lp->callbacks.transportStatus(lp, name, status, detail, lp->userData);
}
// Without an application callback the answer is ZEL_FALSE; otherwise the callback's own answer
// goes back to the media session.
ZelBool LpRtpIntercept(ZelClientMediaSession *, const ZelRtpHeader *header, const ZelMediaPayload *payload,
                       const void *info, void *user)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (lp->callbacks.rtpIntercept == nullptr)
        return ZEL_FALSE;
    return lp->callbacks.rtpIntercept(lp, header, payload, info, lp->userData);
}
// Gives back a source that the media session held: first the reference on its impl, then the
// memory of the handle itself.
void LpReleaseLocalSource(ZelClientMediaSession *, ZelLocalSource *source, void *)
{
    if (source == nullptr)
        return;
    ZelLocalSourceImpl *impl = source->impl;
    // Read before the reference goes, because dropping the last one may free impl together with
    // its allocator field.
    ZelAllocator *allocator = impl != nullptr ? impl->allocator : nullptr;
    if (impl != nullptr)
        ZelLocalSourceImplRemoveReference(impl);
    if (allocator != nullptr)
        ZelAllocatorDeallocate(allocator, source, sizeof *source);
}
// The same steps as LpReleaseLocalSource for a remote source, and the order matters for the same
// reason: allocator first, then the reference, then the handle.
void LpReleaseRemoteSource(ZelClientMediaSession *, ZelRemoteSource *source, void *)
{
    if (source == nullptr)
        return;
    ZelRemoteSourceImpl *impl = source->impl;
    ZelAllocator *allocator = impl != nullptr ? impl->allocator : nullptr;
    if (impl != nullptr)
        ZelRemoteSourceImplRemoveReference(impl);
    if (allocator != nullptr)
        ZelAllocatorDeallocate(allocator, source, sizeof *source);
}
void LpTransportFailed(ZelClientMediaSession *, ZelUint32 sourceType, void *user)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (lp->callbacks.mediaConnectionFailed != nullptr)
        lp->callbacks.mediaConnectionFailed(lp, sourceType, lp->userData);
}

// The forwarders read lp->callbacks when an event arrives, so a callback that the application sets
// later takes effect without installing anything again. The constructor zeroes that table before
// it calls this.
void LpInstallMediaCallbacks(ZelLocalParticipant *lp)
{
    ZelClientMediaSession *ms = &lp->mediaSession;
    ZelClientMediaSessionSetEncoderCreatedCallback(ms, LpEncoderCreated);
    ZelClientMediaSessionSetEncoderDestroyingCallback(ms, LpEncoderDestroying);
    ZelClientMediaSessionSetDecoderCreatedCallback(ms, LpDecoderCreated);
    ZelClientMediaSessionSetDecoderDestroyingCallback(ms, LpDecoderDestroying);
    ZelClientMediaSessionSetDecodedFrameCallback(ms, LpFrameReady);
    ZelClientMediaSessionSetTransportStatusCallback(ms, LpTransportStatus);
    ZelClientMediaSessionSetRtpReceivedCallback(ms, LpRtpIntercept);
    ZelClientMediaSessionSetReleaseLocalSourceCallback(ms, LpReleaseLocalSource);
    ZelClientMediaSessionSetReleaseRemoteSourceCallback(ms, LpReleaseRemoteSource);
    ZelClientMediaSessionSetUnknownSourceCallback(ms, ZelLocalParticipantOnUnknownSource);
    ZelClientMediaSessionSetTransportFailedCallback(ms, LpTransportFailed);
}

// Registration with the signalling stack: the explicit URI, or every URI.
void LpRegisterListener(ZelLocalParticipant *lp, ZelScxpSessionListener *listener)
{
    // With an explicit URI lp->uri is the one registration; otherwise there is one for each entry
    // of uris. Passing a null listener goes over the same URIs to undo it, so uris and
    // hasExplicitUri must stay unchanged between registering and unregistering.
    if (lp->hasExplicitUri)
    {
        (*lp->signalingStack)->SetSessionListener(lp->signalingStack, listener, &lp->uri);
        return;
    }
    for (ZelUint32 i = 0; i < ZelVector_ZelUriSize(&lp->uris); i++)
        (*lp->signalingStack)->SetSessionListener(lp->signalingStack, listener, ZelVector_ZelUriAt(&lp->uris, i));
}

// Conference events ---------------------------------------------------------------------

void LpConferenceJoinResult(ZelClientConference *, ZelInt32 result, ZelLocalParticipant *lp, bool outgoing)
{
    ZelMutexLock(&lp->lock);
    // A join result can arrive when the call is already being taken down; it is dropped then,
    // without a callback.
    if (lp->callState != ZEL_LP_CONNECTED)
    {
        ZelMutexUnlock(&lp->lock);
        return;
    }
    // Keeps the session and the conference in place while the application's callbacks run
    // unlocked, even if one of them disconnects the call.
    lp->holdCount++;
    ZelMutexUnlock(&lp->lock);
    if (result == 0)
    {
        // An outgoing call to a conference has had no callConnected yet, because
        // LpSessionEstablished leaves it to this point. An answered call gets conferenceJoined
        // alone.
        if (outgoing && lp->callbacks.callConnected != nullptr)
            lp->callbacks.callConnected(lp, ZEL_TRUE, lp->userData);
        if (lp->callbacks.conferenceJoined != nullptr)
            lp->callbacks.conferenceJoined(lp, lp->userData);
    }
    else
        LpFail(lp, LpReasonFromJoinResult(result));
    LpReleaseHold(lp);
}
void LpConferenceJoinResultOutgoing(ZelClientConference *c, ZelInt32 result, void *user)
{
    LpConferenceJoinResult(c, result, LpOf(user), true);
}
void LpConferenceJoinResultAnswered(ZelClientConference *c, ZelInt32 result, void *user)
{
    LpConferenceJoinResult(c, result, LpOf(user), false);
}

void LpConferenceLeaveCompleted(ZelClientConference *, ZelUint8, void *user)
{
    ZelLocalParticipant *lp = LpOf(user);
    ZelMutexLock(&lp->lock);
    if (lp->conferenceHeld)
        lp->conferenceHeld = 0;  // this operation carries that hold now
    else
        lp->holdCount++;
    ZelScxpSessionHandle session = LpTakeSessionLocked(lp);
    ZelMutexUnlock(&lp->lock);
    bool sent = false;
    if (session != nullptr)
    {
        // This is the second half of the take-down that LpDisconnect began: with the conference
        // left, the session can go. After a successful send its hold is dropped by
        // LpTerminateCompleted.
        sent = (*session)->Terminate(session) != 0;
        ZelScxpSessionRelease(session);
    }
    // Either there was no session or the termination could not be sent, so the session's hold is
    // dropped here instead of on completion.
    if (!sent)
    {
        ZelMutexLock(&lp->lock);
        bool terminated = false;
        if (lp->sessionHeld)
        {
            lp->sessionHeld = 0;
            terminated = LpDropHoldLocked(lp);
        }
        ZelMutexUnlock(&lp->lock);
        if (terminated)
            LpCleanUp(lp);
    }
    LpReleaseHold(lp);
}

void LpConferenceEnded(ZelClientConference *, ZelInt32 reason, void *user)
{
    // Reason 0 becomes 2, reason 2 becomes 5 and other values become 9, in the numbering of
    // LpReasonFromTermination.
    ZelInt32 endReason = reason == 0 ? 2 : reason == 2 ? 5 : 9;
    LpFail(LpOf(user), endReason);
}

void LpConferenceSelectedChanged(ZelClientConference *, ZelRemoteParticipant *participants, const ZelInt32 *oldSlots,
                                 const ZelInt32 *newSlots, ZelUint32 count, ZelUint32 selectedCount, void *user)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (lp->callbacks.selectedChanged != nullptr)
        lp->callbacks.selectedChanged(lp, participants, oldSlots, newSlots, count, selectedCount, lp->userData);
}

// The membership's dialog is bound to the session with the focus, so only
// a command without a source is the router's own; the source stays null
// then, and an empty one stays empty, naming nobody.
void LpConferenceGenericData(ZelClientConference *, const char *source, const char *, const char *protocol,
                             const char *content, void *user)
{
    ZelLocalParticipant *lp = LpOf(user);
    if (lp->callbacks.conferenceGenericData != nullptr)
        lp->callbacks.conferenceGenericData(lp, source, protocol, content, lp->userData);
}

// A new conference object with the participant's callbacks, or null.
ZelClientConference *LpMakeConference(ZelLocalParticipant *lp, const char *focusUri, bool outgoing)
{
    // Both callers hold the participant's lock here, so this only builds the object. They start it
    // with ZelClientConferenceStart after the unlock.
    auto *c = (ZelClientConference *)ZelAllocatorAllocate(lp->allocator, sizeof(ZelClientConference));
    if (c == nullptr)
        return nullptr;
    if (ZelClientConferenceConstruct(c, focusUri, lp, lp, lp->allocator) == nullptr)
    {
        ZelAllocatorDeallocate(lp->allocator, c, sizeof *c);
        return nullptr;
    }
    // The choice of handler fixes at creation whether a successful join also raises callConnected.
    // The callbacks are in place before the conference is started, so an early result finds them.
    c->callbacks.joinResult = outgoing ? LpConferenceJoinResultOutgoing : LpConferenceJoinResultAnswered;
    c->callbacks.leaveCompleted = LpConferenceLeaveCompleted;
    c->callbacks.ended = LpConferenceEnded;
    c->callbacks.selectedChanged = LpConferenceSelectedChanged;
    c->genericDataCallback = LpConferenceGenericData;
    return c;
}

// Undoes LpMakeConference and returns the memory to the same allocator. No callback of the
// conference may still be running.
void LpFreeConference(ZelLocalParticipant *lp, ZelClientConference *c)
{
    ZelClientConferenceDestruct(c);
    ZelAllocatorDeallocate(lp->allocator, c, sizeof *c);
}

// Session-listener operations -------------------------------------------------------------

void LpRecordPeerNamesLocked(ZelLocalParticipant *lp, const ZelSessionCapabilities *caps)
{
    // A peer that sends no extension list leaves the set as it was. Names add up over the first
    // description and later updates; one that an update no longer lists stays until LpCleanUp
    // clears the set.
    if (!caps->extensionsPresent)
        return;
    for (ZelUint32 i = 0; i < ZelVector_ZelStringSize(&caps->extensions); i++)
        ZelStringSetInsert(&lp->peerGenericDataNames, ZelStringCStr(ZelVector_ZelStringAt(&caps->extensions, i)));
}

// A call whose secured media cannot take the peer's keys ends rather than
// go on with media that are off (or, were they on, readable).
void LpFailUnsecured(ZelLocalParticipant *lp)
{
    LP_LOG(ZEL_LOG_LEVEL_ERROR, "The peer's media description has no usable SRTP crypto data; ending the secured call");
    LpFail(lp, 9);
}

// Reads the offer and answers with the local capabilities; false (nothing
// answered) when the offer cannot secure media this side protects.
bool LpPrepareAnswer(ZelLocalParticipant *lp, ZelScxpSessionHandle session)
{
    ZelSessionCapabilities caps;
    ZelSessionCapabilitiesConstructDefault(&caps, lp->allocator);
    // If the remote capabilities cannot be read, nothing is negotiated, but the local display text
    // and capabilities are still set and the result is true.
    if ((*session)->GetRemoteCapabilities(session, &caps))
    {
        if (caps.connectionsPresent)
        {
            // The connections come first. When they are refused, the return here comes before
            // codecs, names and local capabilities are touched, and LpInitiated ends the call.
            if (!ZelClientMediaSessionUpdateConnections(&lp->mediaSession, &caps.connections, ZEL_TRUE))
            {
                ZelSessionCapabilitiesDestruct(&caps);
                return false;
            }
            ZelLocalParticipantNegotiateCodecs(lp, &caps.connections);
        }
        ZelMutexLock(&lp->lock);
        LpRecordPeerNamesLocked(lp, &caps);
        ZelMutexUnlock(&lp->lock);
        // What the peer can receive bounds what this side sends; the value
        // this side advertises stays its own.
        __atomic_store_n(&lp->mediaSession.state->peerBandwidth, caps.bandwidth, __ATOMIC_RELAXED);
    }
    ZelSessionCapabilitiesDestruct(&caps);
    (*session)->SetLocalDisplayText(session, ZelStringCStr(&lp->name));
    ZelLocalParticipantUpdateCapabilities(lp);
    return true;
}

// Handles a new incoming session. Returns 0 when the call goes on to an answer, 1 when it was
// ended while the incomingCall callback ran, and 2 when the participant already has a call.
ZelInt32 LpInitiated(ZelScxpSessionListener *listener, ZelScxpSessionHandle session, ZelBool focusFlag,
                     const ZelVector_ZelString *conferenceList)
{
    ZelLocalParticipant *lp = LpFromListener(listener);
    ZelMutexLock(&lp->lock);
    if (lp->callState != ZEL_LP_IDLE)
    {
        ZelMutexUnlock(&lp->lock);
        return 2;
    }
    LpSetState(lp, ZEL_LP_AUTHORIZING);
    // Spans the whole function. If the callback rejects the call, the count goes from this 1 to 3
    // with the take-down's own hold and the session's; LpDisconnect and LpTerminateCompleted bring
    // it back to 1, and the clean-up waits for the release at the end.
    lp->holdCount++;
    lp->peerIsFocus = focusFlag ? 1 : 0;
    // This reference is for lp->session and is given back by LpCleanUp. The one added below for
    // call.session goes with the call record, so the two can end in either order.
    ZelScxpSessionAddReference(session);
    lp->session = session;
    ZelMutexUnlock(&lp->lock);
    LpSetIceOptions(lp, false);

    ZelLocalParticipantIncomingCall call;
    ZelString uriText;
    ZelStringConstructDefault(&uriText, lp->allocator);
    (*session)->GetRemoteUri(session, &uriText);
    // A caller URI that cannot be parsed does not refuse the call; an empty one takes its place.
    if (ZelUriConstructCStr(&call.callerUri, ZelStringCStr(&uriText), lp->allocator) == nullptr)
        ZelUriConstructCStr(&call.callerUri, "", lp->allocator);
    ZelStringDestruct(&uriText);
    ZelStringConstructDefault(&call.callerName, lp->allocator);
    (*session)->GetRemoteDisplayText(session, &call.callerName);
    if (conferenceList != nullptr)
        ZelVector_ZelStringConstructCopy(&call.conferenceList, conferenceList);
    else
        ZelVector_ZelStringConstructDefault(&call.conferenceList, lp->allocator);
    ZelScxpSessionAddReference(session);
    call.session = session;

    // The lock is free here, so the application may answer, reject or disconnect from inside the
    // callback. The state read afterwards tells which it did.
    if (lp->callbacks.incomingCall != nullptr)
        lp->callbacks.incomingCall(lp, &call, focusFlag, lp->userData);

    ZelInt32 result = 0;
    ZelMutexLock(&lp->lock);
    bool answerNow = false;
    // An answer given inside the callback has only been noted, as the local capabilities were not
    // prepared yet. It is carried out below, where DELAYANSWER lets ZelLocalParticipantAnswer go
    // on to CONNECTED.
    if (lp->callState == ZEL_LP_DELAYANSWER)
        answerNow = true;
    else if (lp->callState == ZEL_LP_AUTHORIZING)
        LpSetState(lp, ZEL_LP_WAITLOCALANSWER);
    else
        result = 1;
    ZelMutexUnlock(&lp->lock);
    if (result == 0)
    {
        // The preparation is done for a call still waiting for its answer too, because
        // ZelLocalParticipantAnswer does no negotiation of its own.
        if (!LpPrepareAnswer(lp, session))
            LpFailUnsecured(lp);
        else if (answerNow)
            ZelLocalParticipantAnswer(lp, &call);
    }
    LpReleaseHold(lp);
    ZelLocalParticipantIncomingCallDestruct(&call);
    return result;
}

// The callee has accepted an outgoing call. From here it goes one of three ways: joining a
// conference at a focus, staying a plain call to a focus, or setting up a single remote peer
// through ZelLpSetUpPeer_.
void LpSessionEstablished(ZelScxpSessionListener *listener, ZelScxpSessionHandle session)
{
    ZelLocalParticipant *lp = LpFromListener(listener);
    ZelSessionCapabilities caps;
    ZelSessionCapabilitiesConstructDefault(&caps, lp->allocator);
    // Read before the lock is taken, so the session is not called while the lock is held.
    bool haveCaps = (*session)->GetRemoteCapabilities(session, &caps) != 0;

    ZelMutexLock(&lp->lock);
    // An event from an earlier call's session, or one that comes after the take-down has begun,
    // fails this test and changes nothing but the local capabilities copy.
    if (lp->callState != ZEL_LP_CONNECTING || lp->session != session)
    {
        ZelMutexUnlock(&lp->lock);
        ZelSessionCapabilitiesDestruct(&caps);
        return;
    }
    if (haveCaps)
    {
        lp->peerIsFocus = caps.focus ? 1 : 0;
        LpRecordPeerNamesLocked(lp, &caps);
    }
    LpSetState(lp, ZEL_LP_CONNECTED);
    lp->holdCount++;
    bool began = false;
    ZelClientConference *conference = nullptr;
    // conferenceName is the user part of the URI that was called, kept by ZelLocalParticipantCall.
    // If that part is sales and the peer is a focus, the conference to join is sales; an empty
    // part means a focus call without a conference.
    if (lp->peerIsFocus && ZelStringLength(&lp->conferenceName) != 0)
    {
        conference = LpMakeConference(lp, ZelStringCStr(&lp->conferenceName), true);
        if (conference == nullptr)
        {
            // The lock is already held, so LpFail, which takes it, cannot be used. The flag began
            // skips the set-up and leads straight to LpDisconnect below.
            LpBeginDisconnecting(lp, true, 9);
            began = true;
        }
        else
            lp->conference = conference;
    }
    bool focus = lp->peerIsFocus != 0;
    ZelMutexUnlock(&lp->lock);
    ZelSessionCapabilitiesDestruct(&caps);

    if (!began)
    {
        bool ok = true;
        if (conference == nullptr)
        {
            // No conference was made, so the call is reported now; otherwise
            // LpConferenceJoinResult reports it once the join succeeds.
            if (lp->callbacks.callConnected != nullptr)
                lp->callbacks.callConnected(lp, focus, lp->userData);
            if (!focus)
                ok = ZelLpSetUpPeer_(lp, session);
        }
        else
            ok = ZelClientConferenceStart(conference) != 0;
        if (!ok)
        {
            ZelMutexLock(&lp->lock);
            // The callback and the set-up ran unlocked, and either may have seen the call end.
            // Beginning a second time would add one hold too many.
            if (!LpEnding(lp))
            {
                LpBeginDisconnecting(lp, true, 9);
                began = true;
            }
            ZelMutexUnlock(&lp->lock);
        }
    }
    if (began)
        LpDisconnect(lp);
    LpReleaseHold(lp);
}

void LpSessionTerminated(ZelScxpSessionListener *listener, ZelScxpSessionHandle session,
                         ZelScxpTerminationReason reason)
{
    ZelLocalParticipant *lp = LpFromListener(listener);
    ZelMutexLock(&lp->lock);
    // The session comparison keeps a late event of an earlier call from ending the present one.
    // LpDisconnect still runs although the session is gone, since the conference may have to be
    // left and the holds have to be settled.
    bool begin = lp->session == session && !LpEnding(lp) && lp->callState != ZEL_LP_IDLE;
    if (begin)
        LpBeginDisconnecting(lp, true, LpReasonFromTermination(reason));
    ZelMutexUnlock(&lp->lock);
    if (begin)
        LpDisconnect(lp);
}

// Completes a Terminate sent by LpDisconnect or LpConferenceLeaveCompleted. A second completion
// finds sessionHeld at 0 and drops nothing.
void LpTerminateCompleted(ZelScxpSessionListener *listener, ZelScxpSessionHandle session)
{
    ZelLocalParticipant *lp = LpFromListener(listener);
    ZelMutexLock(&lp->lock);
    // A completion for another call's session, or one arriving after this
    // call's clean-up, has nothing left to end.
    bool terminated = false;
    if (lp->session == session && lp->sessionHeld)
    {
        lp->sessionHeld = 0;
        terminated = LpDropHoldLocked(lp);
    }
    ZelMutexUnlock(&lp->lock);
    if (terminated)
        LpCleanUp(lp);
}

void LpRemoteUpdated(ZelScxpSessionListener *listener, ZelScxpSessionHandle session, ZelBool offer)
{
    ZelLocalParticipant *lp = LpFromListener(listener);
    ZelMutexLock(&lp->lock);
    if (lp->callState == ZEL_LP_IDLE || LpEnding(lp) || lp->session != session)
    {
        ZelMutexUnlock(&lp->lock);
        return;
    }
    lp->holdCount++;
    // The peer is copied under the lock and used outside it. A null impl marks that there is no
    // peer, so there are no sources to update and no copy to destruct.
    ZelRemoteParticipant peer{nullptr};
    if (lp->peer != nullptr)
        ZelRemoteParticipantConstructCopy(&peer, lp->peer);
    ZelMutexUnlock(&lp->lock);

    ZelSessionCapabilities caps;
    ZelSessionCapabilitiesConstructDefault(&caps, lp->allocator);
    bool secured = true;
    if ((*session)->GetRemoteCapabilities(session, &caps))
    {
        if (caps.connectionsPresent)
        {
            // A refusal is kept in secured and acted on at the end, once the capabilities and the
            // peer copy have been destroyed. Ending the call then takes the place of accepting the
            // offer.
            secured = ZelClientMediaSessionUpdateConnections(&lp->mediaSession, &caps.connections, ZEL_FALSE) != 0;
            ZelLocalParticipantNegotiateCodecs(lp, &caps.connections);
        }
        if (peer.impl != nullptr && caps.sourcesPresent)
            ZelLpUpdatePeerSources_(lp, &peer, &caps.sources);
        ZelMutexLock(&lp->lock);
        LpRecordPeerNamesLocked(lp, &caps);
        lp->peerIsFocus = caps.focus ? 1 : 0;
        ZelMutexUnlock(&lp->lock);
        __atomic_store_n(&lp->mediaSession.state->peerBandwidth, caps.bandwidth, __ATOMIC_RELAXED);
    }
    ZelSessionCapabilitiesDestruct(&caps);
    if (peer.impl != nullptr)
        ZelRemoteParticipantDestruct(&peer);
    if (!secured)
        LpFailUnsecured(lp);
    else if (offer)
    {
        // An offer has to be accepted, while other updates end here. The capabilities are
        // refreshed before AcceptUpdate, and the hold taken above keeps the clean-up from clearing
        // the session in the meantime.
        ZelScxpSessionHandle s = LpTakeSession(lp);
        if (s != nullptr)
        {
            ZelLocalParticipantUpdateCapabilities(lp);
            (*s)->AcceptUpdate(s, ZEL_TRUE);
            ZelScxpSessionRelease(s);
        }
    }
    LpReleaseHold(lp);
}

// Fills its place in the operations table; the event changes no state here.
void LpReinitiateAnswered(ZelScxpSessionListener *, ZelScxpSessionHandle, ZelBool) {}

// sourceId names one of this side's own sources, and a number that matches none is ignored. A hide
// passes null parameters. The handle filled in by the search belongs to this function and is
// destructed after use.
void LpRemoteShowOrHide(ZelLocalParticipant *lp, ZelUint32 sourceId, bool show, const ZelShowParameters *parameters)
{
    ZelLocalSource source{nullptr};
    if (!ZelLocalParticipantFindLocalSource(lp, sourceId, &source))
        return;
    ZelLocalParticipantApplyShow(lp, &source, show, parameters);
    ZelLocalSourceDestruct(&source);
}

void LpRemoteShowSource(ZelScxpSessionListener *listener, ZelScxpSessionHandle, ZelUint32 sourceId,
                        const ZelShowParameters *parameters)
{
    LpRemoteShowOrHide(LpFromListener(listener), sourceId, true, parameters);
}

void LpRemoteHideSource(ZelScxpSessionListener *listener, ZelScxpSessionHandle, ZelUint32 sourceId)
{
    LpRemoteShowOrHide(LpFromListener(listener), sourceId, false, nullptr);
}

// Commands of the signalling session go through the handler table, apart from those of a
// conference, which LpConferenceGenericData hands to the application's callback.
void LpGenericCommandReceived(ZelScxpSessionListener *listener, ZelScxpSessionHandle, const char *protocol,
                              const char *content, ZelUint32 length)
{
    ZelLocalParticipant *lp = LpFromListener(listener);
    ZelGenericCommandHandlerTableDispatch(&lp->genericDataCallbacks, protocol, content, length, lp);
}

}  // namespace

// The entries are positional and must follow the member order of the operations type. Entry 0,
// LpInitiated, is the slot 0 of the state notes. One constant table can serve several participants
// because LpFromListener finds the object from the listener.
const ZelScxpSessionListenerOps g_zelLocalParticipantListenerOps = {
    LpInitiated,         LpSessionEstablished, LpSessionTerminated, LpTerminateCompleted,    LpRemoteUpdated,
    LpReinitiateAnswered, LpRemoteShowSource,   LpRemoteHideSource,  LpGenericCommandReceived,
};

// The state is used as an index, so a new state needs its name at the same position and a higher
// bound. A value of 8 or more gives a question mark instead of reading past the array.
const char *ZelLocalParticipantCallStateName(ZelUint32 state)
{
    static const char *const kNames[] = {"IDLE",       "AUTHORIZING", "WAITLOCALANSWER", "DELAYANSWER",
                                         "CONNECTING", "CONNECTED",   "DISCONNECTING",   "TERMINATED"};
    return state < 8 ? kNames[state] : "?";
}

// On failure the parts already copied are destroyed in reverse order, so after a null return there
// is nothing to destruct. The session reference is taken last, when no step can fail any more, and
// belongs to the copy alone.
ZelLocalParticipantIncomingCall *ZelLocalParticipantIncomingCallConstructCopy(
    ZelLocalParticipantIncomingCall *call, const ZelLocalParticipantIncomingCall *source)
{
    if (ZelUriConstructCopy(&call->callerUri, &source->callerUri) == nullptr)
        return nullptr;
    if (ZelStringConstructCopy(&call->callerName, &source->callerName) == nullptr)
    {
        ZelUriDestruct(&call->callerUri);
        return nullptr;
    }
    if (ZelVector_ZelStringConstructCopy(&call->conferenceList, &source->conferenceList) == nullptr)
    {
        ZelStringDestruct(&call->callerName);
        ZelUriDestruct(&call->callerUri);
        return nullptr;
    }
    call->session = source->session;
    if (call->session != nullptr)
        ZelScxpSessionAddReference(call->session);
    return call;
}

// Drops the record's own session reference. The one behind lp->session is separate, so destroying
// a record does not end the call.
void ZelLocalParticipantIncomingCallDestruct(ZelLocalParticipantIncomingCall *call)
{
    if (call->session != nullptr)
        ZelScxpSessionRelease(call->session);
    call->session = nullptr;
    ZelVector_ZelStringDestruct(&call->conferenceList);
    ZelStringDestruct(&call->callerName);
    ZelUriDestruct(&call->callerUri);
}

// Construction ---------------------------------------------------------------------------

ZelLocalParticipant *ZelLocalParticipantConstruct(ZelLocalParticipant *lp, const char *name,
                                                  ZelScxpSignalingStackHandle signalingStack, const ZelUri *uri,
                                                  ZelBool useIce, const ZelString *stunServer,
                                                  ZelTimerManager *timerManager, ZelSecurityFactory *secureMedia,
                                                  void *userData, ZelAllocator *allocator, ZelInt32 *status)
{
    *status = 2;
    // The status stays 2 until a later step changes it: 1 means that the media session could not
    // be constructed, 0 is success. Each failure undoes the steps before it in reverse order, so a
    // null return leaves nothing to destruct.
    lp->allocator = allocator;
    lp->signalingStack = signalingStack;
    lp->hasExplicitUri = uri != nullptr ? 1 : 0;
    ZelVector_ZelUriConstructDefault(&lp->uris, allocator);
    if (uri != nullptr)
        ZelVector_ZelUriPushBack(&lp->uris, uri);
    else
        (*signalingStack)->GetListenerUris(signalingStack, &lp->uris);
    // Without a URI there is nothing to register the listener on and nothing to form the media
    // session's cname from.
    if (ZelVector_ZelUriSize(&lp->uris) == 0)
    {
        ZelVector_ZelUriDestruct(&lp->uris);
        return nullptr;
    }
    if (ZelUriConstructCopy(&lp->uri, ZelVector_ZelUriAt(&lp->uris, 0)) == nullptr)
    {
        ZelVector_ZelUriDestruct(&lp->uris);
        return nullptr;
    }
    if (ZelStringConstructCStr(&lp->name, name != nullptr ? name : "", allocator) == nullptr)
    {
        ZelUriDestruct(&lp->uri);
        ZelVector_ZelUriDestruct(&lp->uris);
        return nullptr;
    }
    if (ZelMutexConstruct(&lp->lock) == nullptr)
    {
        ZelStringDestruct(&lp->name);
        ZelUriDestruct(&lp->uri);
        ZelVector_ZelUriDestruct(&lp->uris);
        return nullptr;
    }
    ZelString cname;
    ZelStringConstructDefault(&cname, allocator);
    // The participant's first URI, written as text, becomes the cname. The participant itself goes
    // along as the last argument and comes back to the forwarders as user.
    bool cnameOk = ZelUriFormat(&cname, &lp->uri) != nullptr;
    if (!cnameOk || ZelClientMediaSessionConstructWithSrtp(&lp->mediaSession, &cname, &lp->name, useIce, stunServer,
                                                           timerManager, secureMedia, allocator, lp) == nullptr)
    {
        ZelStringDestruct(&cname);
        ZelMutexDestruct(&lp->lock);
        ZelStringDestruct(&lp->name);
        ZelUriDestruct(&lp->uri);
        ZelVector_ZelUriDestruct(&lp->uris);
        *status = cnameOk ? 1 : 2;
        return nullptr;
    }
    ZelStringDestruct(&cname);
    lp->listener.ops = &g_zelLocalParticipantListenerOps;
    ZelVector_ZelLocalSourceConstructDefault(&lp->localSources, allocator);
    ZelVector_ZelIdentityConstructDefault(&lp->identities, allocator);
    // ok and setOk record how far the construction got, so the failure branch below destructs just
    // those tables that were built.
    bool ok = ZelGenericCommandHandlerTableConstruct(&lp->genericDataCallbacks, allocator, allocator) != nullptr;
    bool setOk = ok && ZelStringSetConstruct(&lp->peerGenericDataNames, allocator, allocator) != nullptr;
    lp->callState = ZEL_LP_IDLE;
    lp->session = nullptr;
    ZelStringConstructDefault(&lp->conferenceName, allocator);
    ZelStringConstructDefault(&lp->endpointId, allocator);
    bool semOk = false;
    // The identifier is appended to endpointId, so that string must exist first. The semaphore
    // comes last and starts at 1, which lets one thread at a time through: a clean-up or the
    // waiting destructor.
    if (setOk && LpGenerateLocalEndpointId(lp))
        semOk = ZelSemaphoreConstruct(&lp->endSemaphore, 1) != nullptr;
    if (!semOk)
    {
        ZelStringDestruct(&lp->endpointId);
        ZelStringDestruct(&lp->conferenceName);
        if (setOk)
            ZelStringSetDestruct(&lp->peerGenericDataNames);
        if (ok)
            ZelGenericCommandHandlerTableDestruct(&lp->genericDataCallbacks);
        ZelVector_ZelIdentityDestruct(&lp->identities);
        ZelVector_ZelLocalSourceDestruct(&lp->localSources);
        ZelClientMediaSessionDestruct(&lp->mediaSession);
        ZelMutexDestruct(&lp->lock);
        ZelStringDestruct(&lp->name);
        ZelUriDestruct(&lp->uri);
        ZelVector_ZelUriDestruct(&lp->uris);
        return nullptr;
    }
    lp->conference = nullptr;
    lp->previousConference = nullptr;
    lp->peer = nullptr;
    lp->nextSourceId = 1;
    lp->peerIsFocus = 0;
    lp->mediaResetFailed = 0;
    lp->holdCount = 0;
    lp->conferenceHeld = 0;
    lp->sessionHeld = 0;
    lp->reportEnd = 0;
    lp->endReason = 0;
    // Must come before the media callbacks are installed, because the forwarders decide by a null
    // test whether a slot is set.
    memset(&lp->callbacks, 0, sizeof lp->callbacks);
    lp->userData = userData;
    lp->capturer = nullptr;
    lp->renderer = nullptr;
    lp->unknownSourceCount = 0;
    lp->unknownRefusalLogged = 0;
    LpInstallMediaCallbacks(lp);
    ZelLocalParticipantAddIdentity(lp, "SarvoTechnology", "2.1");
    // Comes last: from here on the stack can deliver a session, and LpInitiated needs a finished
    // participant.
    LpRegisterListener(lp, &lp->listener);
    *status = 0;
    return lp;
}

void ZelLocalParticipantDestruct(ZelLocalParticipant *lp)
{
    // Comes first, so that no new incoming session takes the participant's place in IDLE while the
    // present call is being ended.
    LpRegisterListener(lp, nullptr);
    ZelMutexLock(&lp->lock);
    bool active = lp->callState != ZEL_LP_IDLE && !LpEnding(lp);
    ZelMutexUnlock(&lp->lock);
    if (active)
        ZelLocalParticipantDisconnect(lp);
    ZelMutexLock(&lp->lock);
    bool disconnecting = lp->callState == ZEL_LP_DISCONNECTING;
    // The extra hold keeps the call from reaching TERMINATED while the two objects are stopped
    // below. That also keeps the conference pointer valid, as the clean-up cannot retire it yet.
    if (disconnecting)
        lp->holdCount++;
    ZelClientConference *conference = lp->conference;
    ZelScxpSessionHandle session = LpTakeSessionLocked(lp);
    ZelMutexUnlock(&lp->lock);
    if (disconnecting)
    {
        // Both objects are stopped instead of waiting for the peer to confirm a leave or a
        // termination. The flags then show whether a completion has already accounted for each
        // hold; if not, it is dropped here.
        if (conference != nullptr)
            ZelClientConferenceStop(conference);
        ZelMutexLock(&lp->lock);
        if (lp->conferenceHeld)
        {
            lp->conferenceHeld = 0;
            lp->holdCount--;
        }
        ZelMutexUnlock(&lp->lock);
        if (session != nullptr)
            (*session)->Stop(session);
        ZelMutexLock(&lp->lock);
        if (lp->sessionHeld)
        {
            lp->sessionHeld = 0;
            lp->holdCount--;
        }
        ZelMutexUnlock(&lp->lock);
        // If no other operation is under way this is the last hold, and the clean-up runs on this
        // thread, callEnded included.
        LpReleaseHold(lp);
    }
    if (session != nullptr)
        ZelScxpSessionRelease(session);
    // Another thread may still hold the call (an operation under way) or be
    // running its clean-up: wait until the call is back in IDLE. An
    // operation stuck for good (a send that never returns) must not keep
    // the application's teardown from ending: past the bound it is logged
    // and the participant goes anyway.
    const ZelTime giveUp = ZelTimeGetCurrentMonotonicTime() + ZEL_LOCAL_PARTICIPANT_END_WAIT;
    for (;;)
    {
        // The state is read while the semaphore is held. LpCleanUp sets IDLE before it releases
        // the old session and the semaphore, so IDLE is seen here after that release has been
        // made. A thread that has reached TERMINATED but not yet taken the semaphore shows up as
        // not idle, and the loop goes round again.
        ZelSemaphoreWait(&lp->endSemaphore);
        ZelMutexLock(&lp->lock);
        bool idle = lp->callState == ZEL_LP_IDLE;
        ZelUint32 state = lp->callState;
        ZelInt32 holds = lp->holdCount;
        ZelMutexUnlock(&lp->lock);
        ZelSemaphoreRelease(&lp->endSemaphore);
        if (idle)
            break;
        if (ZelTimeGetCurrentMonotonicTime() >= giveUp)
        {
            LP_LOG(ZEL_LOG_LEVEL_ERROR,
                   "Call not ended %lld s into the destruction (state %s, %d holds left); destroying anyway",
                   (long long)(ZEL_LOCAL_PARTICIPANT_END_WAIT / ZEL_TIME_NS_PER_SEC),
                   ZelLocalParticipantCallStateName(state), (int)holds);
            break;
        }
        std::this_thread::yield();
    }
    // The last ended conference, which LpCleanUp parked and no later call has replaced.
    if (lp->previousConference != nullptr)
        LpFreeConference(lp, lp->previousConference);
    lp->previousConference = nullptr;
    ZelSemaphoreDestruct(&lp->endSemaphore);
    ZelStringDestruct(&lp->endpointId);
    ZelStringDestruct(&lp->conferenceName);
    ZelStringSetDestruct(&lp->peerGenericDataNames);
    ZelGenericCommandHandlerTableDestruct(&lp->genericDataCallbacks);
    ZelVector_ZelIdentityDestruct(&lp->identities);
    // A registered source and its sender reference each other; the source's
    // link goes first, the sender's reference goes as the media session
    // unregisters it.
    for (ZelUint32 i = 0; i < ZelVector_ZelLocalSourceSize(&lp->localSources); i++)
    {
        ZelLocalSourceImpl *impl = ZelVector_ZelLocalSourceAt(&lp->localSources, i)->impl;
        ZelMutexLock(&impl->lock);
        ZelClientSender *sender = impl->sender;
        // The link is cleared under the source's lock and the reference dropped after it, so a
        // sender going away does not do so inside that lock.
        impl->sender = nullptr;
        ZelMutexUnlock(&impl->lock);
        if (sender != nullptr)
            ZelClientSenderRemoveReference(sender);
    }
    ZelClientMediaSessionUnregisterAllLocalSources(&lp->mediaSession);
    ZelVector_ZelLocalSourceDestruct(&lp->localSources);
    ZelClientMediaSessionDestruct(&lp->mediaSession);
    ZelMutexDestruct(&lp->lock);
    ZelStringDestruct(&lp->name);
    ZelUriDestruct(&lp->uri);
    ZelVector_ZelUriDestruct(&lp->uris);
}

// The call ---------------------------------------------------------------------------------

ZelInt32 ZelLocalParticipantCall(ZelLocalParticipant *lp, const ZelUri *calleeUri)
{
    // Returns 0 once the session has been initiated, 1 when there is already a call, 2 when no
    // session could be created, 3 when the initiation failed and 4 when the media session could
    // not be prepared. A 0 says that the attempt has begun; how it ends comes through the
    // callbacks.
    ZelMutexLock(&lp->lock);
    if (lp->callState != ZEL_LP_IDLE)
    {
        ZelMutexUnlock(&lp->lock);
        return 1;
    }
    LpSetState(lp, ZEL_LP_CONNECTING);
    ZelStringAssign(&lp->conferenceName, &calleeUri->user);
    // LpCleanUp sets the flag when resetting the media session fails. A successful preparation
    // clears it; a failed one leaves it set, so the next call tries again.
    bool prepare = lp->mediaResetFailed != 0;
    ZelMutexUnlock(&lp->lock);

    ZelInt32 result = 0;
    ZelClientMediaSessionAddRtxFormats(&lp->mediaSession);
    LpSetIceOptions(lp, true);
    if (prepare)
    {
        if (!ZelClientMediaSessionPrepare(&lp->mediaSession))
            result = 4;
        else
        {
            ZelMutexLock(&lp->lock);
            lp->mediaResetFailed = 0;
            ZelMutexUnlock(&lp->lock);
        }
    }
    ZelScxpSessionHandle session = nullptr;
    if (result == 0)
    {
        session = (*lp->signalingStack)->CreateSession(lp->signalingStack, calleeUri, nullptr, &lp->listener);
        if (session == nullptr)
            result = 2;
        else
        {
            // Stored before Initiate, because LpSessionEstablished compares its session with this
            // field and drops an event that does not match.
            ZelMutexLock(&lp->lock);
            lp->session = session;  // the creation reference
            ZelScxpSessionAddReference(session);  // this call's own, until it returns
            ZelMutexUnlock(&lp->lock);
        }
    }
    if (result == 0)
    {
        ZelLocalParticipantUpdateCapabilities(lp);
        (*session)->SetLocalDisplayText(session, ZelStringCStr(&lp->name));
        if (lp->hasExplicitUri)
            (*session)->SetLocalUri(session, &lp->uri);
        (*session)->SetLocalEndpointId(session, ZelStringCStr(&lp->endpointId));
        ZelMutexLock(&lp->lock);
        // Copied under the lock, so the session reads a list that cannot change meanwhile.
        ZelVector_ZelIdentity identities;
        ZelVector_ZelIdentityConstructCopy(&identities, &lp->identities);
        ZelMutexUnlock(&lp->lock);
        (*session)->SetLocalIdentities(session, &identities);
        ZelVector_ZelIdentityDestruct(&identities);
        if (!(*session)->Initiate(session, nullptr))
            result = 3;
    }
    if (session != nullptr)
        ZelScxpSessionRelease(session);
    if (result != 0)
    {
        ZelMutexLock(&lp->lock);
        // Another thread may have begun the take-down since the lock was left, and then nothing
        // more is done. Otherwise, when no session was created, the count goes from 0 to 1 and
        // LpDisconnect brings it back to 0, so the participant is in IDLE again before the return.
        bool begin = lp->callState == ZEL_LP_CONNECTING;
        if (begin)
            LpBeginDisconnecting(lp, false, 0);
        ZelMutexUnlock(&lp->lock);
        if (begin)
            LpDisconnect(lp);
    }
    return result;
}

// Accepts a waiting call, or notes the answer while the incomingCall callback is still running.
// The record must carry the present session; one kept from an earlier call gives ZEL_FALSE.
ZelBool ZelLocalParticipantAnswer(ZelLocalParticipant *lp, const ZelLocalParticipantIncomingCall *call)
{
    ZelMutexLock(&lp->lock);
    if (call == nullptr || call->session != lp->session || lp->session == nullptr)
    {
        ZelMutexUnlock(&lp->lock);
        return ZEL_FALSE;
    }
    switch (lp->callState)
    {
    case ZEL_LP_AUTHORIZING:
        // Nothing is accepted yet. LpInitiated calls this function again after preparing the
        // capabilities, so ZEL_TRUE here means that the answer was noted, not that the session was
        // accepted.
        LpSetState(lp, ZEL_LP_DELAYANSWER);
        ZelMutexUnlock(&lp->lock);
        return ZEL_TRUE;
    case ZEL_LP_WAITLOCALANSWER:
    case ZEL_LP_DELAYANSWER:
        // Set before Accept is called, so a second answer from another thread lands in the default
        // branch and does not accept again.
        LpSetState(lp, ZEL_LP_CONNECTED);
        lp->holdCount++;
        break;
    default:
        ZelMutexUnlock(&lp->lock);
        return ZEL_TRUE;
    }
    ZelScxpSessionHandle session = LpTakeSessionLocked(lp);
    bool focus = lp->peerIsFocus != 0;
    ZelMutexUnlock(&lp->lock);

    bool ok = (*session)->Accept(session) != 0;
    if (ok && !focus)
        ok = ZelLpSetUpPeer_(lp, session);
    // The first name in the list is the conference to join; further names are not used. With an
    // empty list, a call from a focus goes on without a conference.
    if (ok && focus && ZelVector_ZelStringSize(&call->conferenceList) != 0)
    {
        ZelMutexLock(&lp->lock);
        ZelClientConference *conference = nullptr;
        // Accept ran unlocked, so the call may be ending by now. A conference stored after
        // LpBeginDisconnecting would have no hold, so none is made. ok then turns false, and
        // LpFail leaves the running take-down alone.
        if (lp->callState == ZEL_LP_CONNECTED)
        {
            conference =
                LpMakeConference(lp, ZelStringCStr(ZelVector_ZelStringAt(&call->conferenceList, 0)), false);
            lp->conference = conference;
        }
        ZelMutexUnlock(&lp->lock);
        ok = conference != nullptr && ZelClientConferenceStart(conference);
    }
    ZelScxpSessionRelease(session);
    if (!ok)
        LpFail(lp, 9);
    LpReleaseHold(lp);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

void ZelLocalParticipantReject(ZelLocalParticipant *lp)
{
    ZelMutexLock(&lp->lock);
    // A call can be rejected up to its answer; from DELAYANSWER on this does nothing, and
    // ZelLocalParticipantDisconnect is the way to end it. No callEnded follows a rejection.
    bool begin = lp->callState == ZEL_LP_AUTHORIZING || lp->callState == ZEL_LP_WAITLOCALANSWER;
    if (begin)
        LpBeginDisconnecting(lp, false, 0);
    ZelMutexUnlock(&lp->lock);
    if (begin)
        LpDisconnect(lp);
}

// Begins the take-down and returns. callEnded, with reason 0, can come before the return if
// nothing is left to wait for, or later on another thread. ZEL_FALSE means that there was no call
// or that it was already ending.
ZelBool ZelLocalParticipantDisconnect(ZelLocalParticipant *lp)
{
    ZelMutexLock(&lp->lock);
    if (lp->callState == ZEL_LP_IDLE || LpEnding(lp))
    {
        ZelMutexUnlock(&lp->lock);
        return ZEL_FALSE;
    }
    LpBeginDisconnecting(lp, true, 0);
    ZelMutexUnlock(&lp->lock);
    LpDisconnect(lp);
    return ZEL_TRUE;
}

// *peerIsFocus is written just when the call is connected; otherwise the caller's value stays as
// it was. A null pointer asks for the state alone.
ZelBool ZelLocalParticipantIsConnected(ZelLocalParticipant *lp, ZelBool *peerIsFocus)
{
    ZelMutexLock(&lp->lock);
    bool connected = lp->callState == ZEL_LP_CONNECTED;
    if (connected && peerIsFocus != nullptr)
        *peerIsFocus = lp->peerIsFocus;
    ZelMutexUnlock(&lp->lock);
    return connected ? ZEL_TRUE : ZEL_FALSE;
}

// The result is a snapshot and may be out of date on return; code that acts on the state has to
// test it under the lock.
ZelLocalParticipantCallState ZelLocalParticipantGetCallState(ZelLocalParticipant *lp)
{
    ZelMutexLock(&lp->lock);
    ZelLocalParticipantCallState s = lp->callState;
    ZelMutexUnlock(&lp->lock);
    return s;
}

ZelBool ZelLocalParticipantSetUri(ZelLocalParticipant *lp, const ZelUri *uri)
{
    // Unregisters under the old URIs, which must happen before they are overwritten, or the
    // registrations could no longer be found.
    LpRegisterListener(lp, nullptr);
    ZelUriAssign(&lp->uri, uri);
    if (ZelVector_ZelUriSize(&lp->uris) == 0)
        ZelVector_ZelUriPushBack(&lp->uris, uri);
    else
        ZelUriAssign(ZelVector_ZelUriAt(&lp->uris, 0), uri);
    // From now on LpRegisterListener uses lp->uri alone. A participant that was registered on
    // three listener URIs ends up on one; the second and third stay in uris without a
    // registration.
    lp->hasExplicitUri = 1;
    LpRegisterListener(lp, &lp->listener);
    return ZEL_TRUE;
}

// A null name counts as an empty one. The peer sees a new name when SetLocalDisplayText is next
// called, that is, with the next call placed or answer prepared.
ZelBool ZelLocalParticipantSetName(ZelLocalParticipant *lp, const char *name)
{
    ZelMutexLock(&lp->lock);
    bool ok = ZelStringAssignCStr(&lp->name, name != nullptr ? name : "") != nullptr;
    ZelMutexUnlock(&lp->lock);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}

// Does nothing for a null participant or when the application has set no sourceDestroyed callback.
void ZelLocalParticipantRaiseRemoteSourceDestroyed(ZelLocalParticipant *lp, const ZelRemoteParticipant *participant,
                                                   void *appData)
{
    if (lp != nullptr && lp->callbacks.sourceDestroyed != nullptr)
        lp->callbacks.sourceDestroyed(lp, const_cast<ZelRemoteParticipant *>(participant), appData, lp->userData);
}

// Makes the hold release available outside this file; it pairs with ZelLpHoldIfConnected_ and must
// be called without the lock.
void ZelLpReleaseHold_(ZelLocalParticipant *lp) { LpReleaseHold(lp); }

ZelScxpSessionHandle ZelLpTakeSession_(ZelLocalParticipant *lp) { return LpTakeSession(lp); }

// Under the lock: CONNECTED with the objects a request needs; takes a hold.
bool ZelLpHoldIfConnected_(ZelLocalParticipant *lp)
{
    if (lp->callState != ZEL_LP_CONNECTED)
        return false;
    // True obliges the caller to give the hold back with ZelLpReleaseHold_ after leaving the lock,
    // since the release takes the lock itself. After false there is no hold to give back.
    lp->holdCount++;
    return true;
}
