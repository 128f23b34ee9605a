/*
 * Builds the operation tables through which code under test drives the fake session, membership
 * and stack. A handle points inside its double, so each operation first steps back by a fixed
 * offset to the owning object. Operations that send or change something append a short text line
 * to the double's calls, then answer with a flag the test has set; getters fill their output from
 * the test's fields. The stack's create operations hand out doubles queued by the test and store
 * the listener on them. No operation here calls a listener: the test does that itself, between the
 * stack's Enter and Leave when it stands in for a stack thread.
 */
#include "ZelParticipantTestDoubles.h"

#include <cstdio>

#include "ZelClientReceiver.h"
#include "ZelSource.h"
#include "ZelVectorImpl.h"

// The media session reaches receivers weakly; these tests use the real ones.
__attribute__((used)) static void *const g_participantTestsUseReceivers = (void *)&ZelClientReceiverCreate;

namespace zeltest {
namespace {

// Valid only for handles obtained from FakeSession::Handle(): the offset arithmetic checks
// nothing, and a handle from elsewhere would yield a pointer to unrelated memory.
FakeSession *S(ZelScxpSessionHandle h) { return FakeSession::From(h); }

// The release callback of the session's reference header. It only counts and frees nothing,
// because the test owns the double; a count of exactly 1 therefore shows that the references were
// given back once.
void SessionReleased(ZelRefCounted *header)
{
    // Two steps back are needed, since the header lies inside the record and the record inside the
    // double.
    auto *record = reinterpret_cast<ZelScxpSession *>(reinterpret_cast<char *>(header) -
                                                      offsetof(ZelScxpSession, refCount));
    FakeSession *s = reinterpret_cast<FakeSession *>(reinterpret_cast<char *>(record) - offsetof(FakeSession, record));
    s->released++;
}

ZelBool SetLocalCapabilities(ZelScxpSessionHandle h, const ZelSessionCapabilities *caps)
{
    // The names are joined by commas, and stay empty when extensionsPresent is zero, whatever the
    // vector holds. One source with the names Camera and Text gives "caps sources=1
    // names=Camera,Text".
    std::string names;
    for (ZelUint32 i = 0; caps->extensionsPresent && i < ZelVector_ZelStringSize(&caps->extensions); i++)
        names += std::string(i ? "," : "") + ZelStringCStr(ZelVector_ZelStringAt(&caps->extensions, i));
    S(h)->Call("caps sources=" + std::to_string(ZelVector_ZelSourceSize(&caps->sources)) + " names=" + names);
    return ZEL_TRUE;
}
void SetLocalDisplayText(ZelScxpSessionHandle h, const char *text) { S(h)->Call(std::string("name ") + text); }
void SetLocalUri(ZelScxpSessionHandle h, const ZelUri *) { S(h)->Call("uri"); }
void SetLocalIdentities(ZelScxpSessionHandle h, const ZelVector_ZelIdentity *ids)
{
    S(h)->Call("identities " + std::to_string(ZelVector_ZelIdentitySize(ids)));
}
void SetLocalEndpointId(ZelScxpSessionHandle h, const char *) { S(h)->Call("endpoint"); }
// Plays the peer's announcement from peerSourceIds, peerNames and focus.
ZelBool GetRemoteCapabilities(ZelScxpSessionHandle h, ZelSessionCapabilities *out)
{
    FakeSession *s = S(h);
    ZelVector_ZelSource sources;
    ZelVector_ZelSourceConstructDefault(&sources, s->allocator);
    for (ZelUint32 id : s->peerSourceIds)
    {
        ZelSource src;
        ZelSourceConstruct(&src, 0, id, s->allocator);
        ZelVector_ZelSourcePushBack(&sources, &src);
        ZelSourceDestruct(&src);
    }
    ZelSessionCapabilitiesSetSources(out, &sources);
    // Sources count as announced even when the list is empty, whereas an empty peerNames below
    // clears extensionsPresent: a peer with no sources differs from one that says nothing about
    // names.
    out->sourcesPresent = 1;
    ZelVector_ZelSourceDestruct(&sources);
    // Names are appended one by one, so whatever the caller's structure already held must go
    // first.
    ZelVector_ZelStringClear(&out->extensions);
    for (const std::string &n : s->peerNames)
    {
        ZelString str;
        ZelStringConstructCStr(&str, n.c_str(), s->allocator);
        ZelVector_ZelStringPushBack(&out->extensions, &str);
        ZelStringDestruct(&str);
    }
    out->extensionsPresent = s->peerNames.empty() ? 0 : 1;
    out->focus = s->focus ? 1 : 0;
    out->bandwidth = 2000000;
    out->valid = 1;
    return ZEL_TRUE;
}
ZelBool GetRemoteDisplayText(ZelScxpSessionHandle h, ZelString *out)
{
    return ZelStringAssignCStr(out, S(h)->remoteName.c_str()) != nullptr;
}
ZelBool GetRemoteUri(ZelScxpSessionHandle h, ZelString *out)
{
    return ZelStringAssignCStr(out, S(h)->remoteUri.c_str()) != nullptr;
}
// Fills two slots of the session table; the output string is left untouched and nothing is
// recorded.
ZelBool GetNothing(ZelScxpSessionHandle, ZelString *) { return ZEL_FALSE; }
ZelBool GetRemoteIdentities(ZelScxpSessionHandle, ZelVector_ZelIdentity *) { return ZEL_FALSE; }
ZelBool Initiate(ZelScxpSessionHandle h, const ZelVector_ZelString *)
{
    // Recorded before the answer is chosen, so a refused attempt is counted as well.
    S(h)->Call("initiate");
    return S(h)->initiateOk;
}
ZelBool Accept(ZelScxpSessionHandle h)
{
    S(h)->Call("accept");
    return S(h)->acceptOk;
}
// The answer comes from terminateSends, false by default. Even when it is true no completion
// follows by itself; the test must call the listener's TerminateCompleted.
ZelBool Terminate(ZelScxpSessionHandle h)
{
    S(h)->Call("terminate");
    return S(h)->terminateSends;
}
void Stop(ZelScxpSessionHandle h) { S(h)->Call("stop"); }
ZelBool AcceptUpdate(ZelScxpSessionHandle h, ZelBool accept)
{
    S(h)->Call(accept ? "accept-update" : "refuse-update");
    return ZEL_TRUE;
}
ZelBool ShowSource(ZelScxpSessionHandle h, ZelUint32 id, const ZelShowParameters *)
{
    S(h)->Call("show " + std::to_string(id));
    return ZEL_TRUE;
}
ZelBool HideSource(ZelScxpSessionHandle h, ZelUint32 id)
{
    S(h)->Call("hide " + std::to_string(id));
    return ZEL_TRUE;
}
ZelBool SendGenericCommand(ZelScxpSessionHandle h, const char *protocol, const char *content)
{
    S(h)->Call(std::string("generic ") + protocol + " " + content);
    // Call() has already released the session's mutex here, so a hook that blocks for good still
    // lets other threads record and count calls. sendOk is read only after the hook returns, so
    // the hook may change the answer.
    if (S(h)->onSend != nullptr)
        (*S(h)->onSend)();
    return S(h)->sendOk;
}
// Recorded exactly like a plain send. The callback is never invoked, so the caller learns only the
// result of the send.
ZelBool SendGenericCommandWithCallback(ZelScxpSessionHandle h, const char *protocol, const char *content, ZelUint32,
                                       ZelScxpGenericCommandCallback, void *)
{
    return SendGenericCommand(h, protocol, content);
}

// The entries are positional and must follow the member order of the interface. Several share a
// signature, such as GetRemoteDisplayText and GetRemoteUri, so swapping them would still compile.
const ZelScxpSessionInterface kSessionOps = {
    SetLocalCapabilities, SetLocalDisplayText, SetLocalUri, SetLocalIdentities, SetLocalEndpointId,
    GetRemoteCapabilities, GetRemoteDisplayText, GetRemoteUri, GetNothing, GetRemoteIdentities,
    GetNothing, Initiate, Accept, Terminate, Stop,
    AcceptUpdate, ShowSource, HideSource, SendGenericCommand, SendGenericCommandWithCallback,
};

FakeMembership *M(ZelCmcpMembershipHandle h) { return FakeMembership::From(h); }

// Here the header is a direct member of the double, so one step back is enough; as with sessions,
// the release is only counted.
void MembershipReleased(ZelRefCounted *header)
{
    auto *m = reinterpret_cast<FakeMembership *>(reinterpret_cast<char *>(header) - offsetof(FakeMembership, header));
    m->released++;
}
ZelBool MJoin(ZelCmcpMembershipHandle h)
{
    M(h)->Call("join");
    return M(h)->joinOk;
}
ZelBool MLeave(ZelCmcpMembershipHandle h)
{
    M(h)->Call("leave");
    return M(h)->leaveOk;
}
void MTerminate(ZelCmcpMembershipHandle h) { M(h)->Call("terminate"); }
ZelBool MUnused(ZelCmcpMembershipHandle) { return ZEL_FALSE; }
ZelBool MShowOn(ZelCmcpMembershipHandle h, ZelUint32 id, const ZelShowParameters *)
{
    M(h)->Call("on " + std::to_string(id));
    return ZEL_TRUE;
}
ZelBool MShowAuto(ZelCmcpMembershipHandle h, ZelUint32 id)
{
    M(h)->Call("auto " + std::to_string(id));
    return ZEL_TRUE;
}
ZelBool MShowOff(ZelCmcpMembershipHandle h, ZelUint32 id)
{
    M(h)->Call("off " + std::to_string(id));
    return ZEL_TRUE;
}
ZelBool MDynamicAudio(ZelCmcpMembershipHandle h, ZelUint32 n)
{
    M(h)->Call("audio " + std::to_string(n));
    return ZEL_TRUE;
}
ZelBool MShowSelected(ZelCmcpMembershipHandle h, const ZelInt32 *, const ZelUint8 *, ZelBool, const ZelShowParameters *,
                      ZelUint32 count, ZelBool fillRest)
{
    // Only the count and the fill flag are kept, not the selected ids: two sources with fillRest
    // set give "selected 2 hide-others".
    M(h)->Call("selected " + std::to_string(count) + (fillRest ? " hide-others" : ""));
    return ZEL_TRUE;
}
ZelBool MSelfView(ZelCmcpMembershipHandle h, ZelInt32 policy)
{
    M(h)->Call("self-view " + std::to_string(policy));
    return ZEL_TRUE;
}
ZelBool MDynamicView(ZelCmcpMembershipHandle h, ZelBool even)
{
    M(h)->Call(std::string("dynamic-view ") + (even ? "1" : "0"));
    return ZEL_TRUE;
}
ZelBool MGeneric(ZelCmcpMembershipHandle h, const char *source, const char *destination, const char *protocol,
                 const char *content)
{
    // A null source or destination is written as "-", which keeps the field positions fixed. The
    // protocol and content must not be null, as they are appended as C strings.
    M(h)->Call(std::string("generic ") + (source ? source : "-") + " " + (destination ? destination : "-") + " " +
               protocol + " " + content);
    return ZEL_TRUE;
}

const ZelCmcpMembershipOps kMembershipOps = {
    MJoin,         MLeave,        MTerminate, MUnused,   MUnused,      MShowOn,  MShowAuto,
    MShowOff,      MDynamicAudio, MShowSelected, MSelfView, MDynamicView, MGeneric,
};

FakeStack *St(ZelScxpSignalingStackHandle h)
{
    return reinterpret_cast<FakeStack *>(reinterpret_cast<char *>(const_cast<const ZelScxpSignalingStackInterface **>(h)) -
                                         offsetof(FakeStack, interface));
}

// Stops at the first text that does not parse; URIs pushed before it stay in the output.
ZelBool StackGetListenerUris(ZelScxpSignalingStackHandle h, ZelVector_ZelUri *out)
{
    for (const std::string &u : St(h)->listenerUris)
    {
        ZelUri uri;
        if (ZelUriConstructCStr(&uri, u.c_str(), St(h)->allocator) == nullptr)
            return ZEL_FALSE;
        ZelVector_ZelUriPushBack(out, &uri);
        ZelUriDestruct(&uri);
    }
    return ZEL_TRUE;
}
ZelScxpSessionHandle StackCreateSession(ZelScxpSignalingStackHandle h, const ZelUri *, const ZelTransportAddress *,
                                        ZelScxpSessionListener *listener)
{
    FakeStack *st = St(h);
    // An empty queue is how a test makes session creation fail.
    if (st->nextSessions.empty())
        return nullptr;
    FakeSession *s = st->nextSessions.front();
    st->nextSessions.erase(st->nextSessions.begin());
    s->record.listener = listener;
    return s->Handle();
}
ZelCmcpMembershipHandle StackCreateMembership(ZelScxpSignalingStackHandle h, const char *conference, void *tunnel,
                                              ZelCmcpMembershipListener *listener, const char *)
{
    FakeStack *st = St(h);
    // Noted before the null check, so a test can inspect the request even when no membership is
    // handed out.
    st->membershipConference = conference;
    st->membershipTunnel = tunnel;
    FakeMembership *m = st->nextMembership;
    if (m == nullptr)
        return nullptr;
    // Each membership is handed out once; a second creation gets null unless the test sets
    // another.
    st->nextMembership = nullptr;
    m->listener = listener;
    return m->Handle();
}
void *StackCreateSubscription(ZelScxpSignalingStackHandle, const ZelUri *, const ZelTransportAddress *, const char *,
                              const ZelVector_ZelString *, ZelScxpSubscriptionListener *)
{
    return nullptr;
}
void *StackCreatePublication(ZelScxpSignalingStackHandle, const ZelUri *, const ZelTransportAddress *,
                             ZelScxpPublicationOwnerListener *)
{
    return nullptr;
}
// Clearing the listener also shuts the gate of Enter and Leave. With two threads inside, inFlight
// is 2 and this call returns only after both have left. A thread must not clear the listener
// between its own Enter and Leave, or it would wait for itself. Setting a listener later does not
// reopen the gate.
ZelBool StackSetSessionListener(ZelScxpSignalingStackHandle h, ZelScxpSessionListener *listener, const ZelUri *uri)
{
    char text[256] = "";
    if (uri != nullptr)
        ZelUriToCStr(uri, text, sizeof text);
    FakeStack *st = St(h);
    std::unique_lock<std::mutex> g(st->gateMutex);
    st->listenerCalls.push_back(std::string(listener ? "set " : "clear ") + text);
    if (listener == nullptr)
    {
        // Closed before the wait, so that no new thread can enter while the count drains. The wait
        // gives up gateMutex, which Leave needs to lower the count.
        st->closed = true;
        st->gateIdle.wait(g, [st] { return st->inFlight == 0; });
    }
    return ZEL_TRUE;
}
void StackSetMemberListener(ZelScxpSignalingStackHandle, void *, void *) {}
void StackSetSubscriptionListener(ZelScxpSignalingStackHandle, ZelScxpNotifierListener *, void *) {}
void StackSetPublicationListener(ZelScxpSignalingStackHandle, ZelScxpPublicationListener *) {}

const ZelScxpSignalingStackInterface kStackOps = {
    StackGetListenerUris,   StackCreateSession,      StackCreateMembership,         StackCreateSubscription,
    StackCreatePublication, StackSetSessionListener, StackSetMemberListener,        StackSetSubscriptionListener,
    StackSetPublicationListener,
};

}  // namespace

FakeSession::FakeSession(ZelAllocator *a) : allocator(a)
{
    // Must come before the other assignments, which it would otherwise wipe out.
    memset(static_cast<void *>(&record), 0, sizeof record);
    ZelRefCountedConstruct(&record.refCount, SessionReleased);
    record.dialog.owner = &record.refCount;
    record.interface = &kSessionOps;
}

FakeMembership::FakeMembership()
{
    ZelRefCountedConstruct(&header, MembershipReleased);
    handle.refCount = &header;
    handle.ops = &kMembershipOps;
}

FakeStack::FakeStack(ZelAllocator *a) : interface(&kStackOps), allocator(a) {}

}  // namespace zeltest
