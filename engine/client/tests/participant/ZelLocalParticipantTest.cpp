// The local participant against in-process doubles of the SCXP stack and
// session: the call states and end reasons, holds against a late terminate
// completion, generic data, local sources and the direct-call peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelClientConference.h"
#include "ZelClientLibraryTest.h"
#include "ZelClientLog.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientSender.h"
#include "ZelCoreTestSupport.h"
#include "ZelLocalParticipant.h"
#include "ZelMediaConnection.h"
#include "ZelNetworkInterface.h"
#include "ZelParticipantTestDoubles.h"
#include "ZelTestCodecPlugIn.h"
#include "ZelTestSessionSupport.h"
#include "ZelTime.h"
#include "ZelTcpTransport.h"
#include "ZelTimer.h"
#include "ZelTransportManager.h"
#include "TestRegex.h"

namespace {

using zeltest::FakeMembership;
using zeltest::FakeSession;
using zeltest::FakeStack;
using zeltest::TestFormat;
using zeltest::TestTransport;
using zeltest::AddTestConnection;
using zeltest::StandardTestFormats;

// What the application heard, in order.
struct Events
{
    // Guards list alone. The other fields are plain: a test sets them before it makes the call
    // that leads to the callback reading them.
    std::mutex mutex;
    std::vector<std::string> list;
    ZelLocalParticipantIncomingCall *keep = nullptr;  // a copy for a later answer
    bool answerInside = false;
    // The index OnChoose returns. The default lies past the end of the short lists offered here,
    // which the participant treats as no usable choice and falls back to a format of its own.
    ZelUint32 chooseIndex = 0xFFFFFFFFu;
    ZelAllocator *allocator = nullptr;
    void Add(const std::string &e)
    {
        std::lock_guard<std::mutex> g(mutex);
        list.push_back(e);
    }
    // Swaps the list out, so each check sees just what was heard since the previous Take. Tests
    // also call it and drop the result, to clear the events of their set-up.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::string> out;
        out.swap(list);
        return out;
    }
};

// The user pointer is the address of the fixture's events, given to ZelLocalParticipantConstruct
// and handed back with each callback.
Events *Ev(void *user) { return static_cast<Events *>(user); }

// Records the caller first, then answers on the spot or copies the record for later; answerInside
// wins when both are set. The copy goes into storage the test has not constructed, and the test
// must destruct it. "answered" is added after the answer call returns, so an event raised within
// that call would stand before it in the list.
void OnIncoming(ZelLocalParticipant *lp, const ZelLocalParticipantIncomingCall *call, ZelBool focus, void *user)
{
    Ev(user)->Add(std::string("incoming ") + ZelStringCStr(&call->callerName) + (focus ? " focus" : ""));
    if (Ev(user)->answerInside)
        Ev(user)->Add(ZelLocalParticipantAnswer(lp, call) ? "answered" : "answer failed");
    else if (Ev(user)->keep != nullptr)
        ZelLocalParticipantIncomingCallConstructCopy(Ev(user)->keep, call);
}
void OnConnected(ZelLocalParticipant *, ZelBool focus, void *user)
{
    Ev(user)->Add(std::string("connected ") + (focus ? "1" : "0"));
}
// Drops the first number and keeps the reason, so "ended 5" in an expected list means end reason
// 5.
void OnEnded(ZelLocalParticipant *, ZelInt32, ZelInt32 reason, void *user)
{
    Ev(user)->Add("ended " + std::to_string(reason));
}
void OnJoined(ZelLocalParticipant *, void *user) { Ev(user)->Add("joined"); }
void OnPeerAdded(ZelLocalParticipant *, ZelRemoteParticipant *p, void *user)
{
    Ev(user)->Add(std::string("participant+ ") + ZelRemoteParticipantGetName(p));
}
void OnPeerRemoved(ZelLocalParticipant *, ZelRemoteParticipant *p, void *user)
{
    Ev(user)->Add(std::string("participant- ") + ZelRemoteParticipantGetName(p));
}
void OnSourceAdded(ZelLocalParticipant *, ZelRemoteParticipant *, ZelRemoteSource *s, void *user)
{
    Ev(user)->Add("source+ " + std::to_string(ZelRemoteSourceGetId(s)));
}
void OnSourceRemoved(ZelLocalParticipant *, ZelRemoteParticipant *, ZelRemoteSource *s, void *user)
{
    Ev(user)->Add("source- " + std::to_string(ZelRemoteSourceGetId(s)));
}
// A limit that the peer left out arrives as 0xFFFFFFFF and so prints as 4294967295.
void OnShown(ZelLocalParticipant *, ZelLocalSource *, ZelUint32 w, ZelUint32 h, ZelUint32 fps, void *user)
{
    Ev(user)->Add("shown " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(fps));
}
void OnHidden(ZelLocalParticipant *, ZelLocalSource *, void *user) { Ev(user)->Add("hidden"); }
// Notes how many formats it was offered, which lets a test see what was filtered out before the
// application was asked.
ZelUint32 OnChoose(ZelLocalParticipant *, ZelLocalSource *, const ZelVector_ZelMedia *list, void *user)
{
    Ev(user)->Add("choose " + std::to_string(ZelVector_ZelMediaSize(list)));
    return Ev(user)->chooseIndex;
}

// Holds one participant with its doubles. The tests play the part of the stack: they call the
// participant's session listener directly and, on return, check the state and the events, with no
// waiting in between.
class LocalParticipantTest : public zeltest::ClientLibraryTest
{
protected:
    LocalParticipantTest() : stack(alloc.get())
    {
        ZelTimerManagerConstruct(&timers, 8, 1, alloc.get());
        events.allocator = alloc.get();
    }
    // Order matters: the participant goes first, as it uses the timers and holds references to the
    // sessions, then the timers, then the fake sessions. The block count comes last, so a
    // reference or string that was not given back in any test of this fixture shows up here.
    ~LocalParticipantTest() override
    {
        // A test that destructs the participant itself must clear constructed, or it would be
        // destructed a second time here.
        if (constructed)
            ZelLocalParticipantDestruct(&lp);
        ZelTimerManagerDestruct(&timers);
        for (FakeSession *s : sessions)
            delete s;
        EXPECT_EQ(alloc.outstandingBlocks(), 0);
    }

    // An ASSERT in this helper returns from the helper alone and the calling test runs on;
    // constructed then stays false, so the destructor leaves lp untouched. The stack's listener
    // URIs have to be set before this call, because the participant registers for them while it is
    // constructed.
    void Construct(bool useIce = false)
    {
        ZelInt32 status = -1;
        ASSERT_NE(ZelLocalParticipantConstruct(&lp, "Me", stack.Handle(), nullptr, useIce ? ZEL_TRUE : ZEL_FALSE, nullptr,
                                               &timers, nullptr,
                                               &events, alloc.get(), &status),
                  nullptr);
        ASSERT_EQ(status, 0);
        constructed = true;
        // The callbacks go straight into the structure once it exists. chooseCodec is not among
        // them; the codec test installs it for itself.
        lp.callbacks.incomingCall = OnIncoming;
        lp.callbacks.callConnected = OnConnected;
        lp.callbacks.callEnded = OnEnded;
        lp.callbacks.conferenceJoined = OnJoined;
        lp.callbacks.participantAdded = OnPeerAdded;
        lp.callbacks.participantRemoved = OnPeerRemoved;
        lp.callbacks.sourceAdded = OnSourceAdded;
        lp.callbacks.sourceRemoved = OnSourceRemoved;
        lp.callbacks.localSourceShown = OnShown;
        lp.callbacks.localSourceHidden = OnHidden;
    }

    FakeSession *NewSession()
    {
        // The fixture keeps ownership until its destructor, so a test can still read released or
        // Refs, or send a late completion, after the participant has let go of the session.
        auto *s = new FakeSession(alloc.get());
        sessions.push_back(s);
        return s;
    }

    // An outgoing call that the peer answered: CONNECTED.
    FakeSession *Connect(bool focus = false, const char *callee = "scxp:peer@127.0.0.1:5071")
    {
        // The session must be queued before the call, since ZelLocalParticipantCall takes the next
        // one from the stack and returns 2 when there is none. focus is set first too: it decides
        // whether the established session becomes a direct call or a conference.
        FakeSession *s = NewSession();
        s->focus = focus;
        stack.nextSessions.push_back(s);
        ZelUri uri;
        ZelUriConstructCStr(&uri, callee, alloc.get());
        EXPECT_EQ(ZelLocalParticipantCall(&lp, &uri), 0);
        ZelUriDestruct(&uri);
        // The fake session does not establish itself. This call stands for the peer's answer, and
        // for a direct call the state is CONNECTED when it returns.
        Ops()->SessionEstablished(&lp.listener, s->Handle());
        return s;
    }

    // The participant's own listener table, the entry points a real session would use to report to
    // it.
    const ZelScxpSessionListenerOps *Ops() { return lp.listener.ops; }

    ZelLocalParticipantCallState State() { return ZelLocalParticipantGetCallState(&lp); }

    // Filters by level and by the client's log category, so records of other categories cannot
    // disturb the exact counts that some tests make.
    std::vector<std::string> Messages(ZelLogLevel level)
    {
        std::vector<std::string> out;
        for (const zeltest::CapturedRecord &r : log.Records())
            if (r.level == level && r.category == g_zelClientLogCategory)
                out.push_back(r.message);
        return out;
    }

    // Declared first because the stack's constructor takes its allocator from it; members are
    // destroyed in reverse order, so it also outlives the others.
    zeltest::CountingAllocator alloc;
    zeltest::CapturingListener log;
    ZelTimerManager timers;
    FakeStack stack;
    Events events;
    // Plain storage until Construct has run; constructed tells whether it holds a live
    // participant.
    ZelLocalParticipant lp;
    bool constructed = false;
    std::vector<FakeSession *> sessions;
};

TEST_F(LocalParticipantTest, RegistersForEveryListenerUriAndNamesItsStates)
{
    stack.listenerUris = {"scxp:me@127.0.0.1:5070", "scxp:me@127.0.0.1:5080"};
    Construct();
    EXPECT_EQ(stack.listenerCalls, (std::vector<std::string>{"set scxp:me@127.0.0.1:5070", "set scxp:me@127.0.0.1:5080"}));
    EXPECT_EQ(State(), ZEL_LP_IDLE);
    const char *names[] = {"IDLE",      "AUTHORIZING",   "WAITLOCALANSWER", "DELAYANSWER", "CONNECTING",
                           "CONNECTED", "DISCONNECTING", "TERMINATED",      "?"};
    // There are eight states, 0 to 7. Index 8 is one past the end and must give "?" instead of
    // reading beyond the names.
    for (ZelUint32 i = 0; i < 9; i++)
        EXPECT_STREQ(ZelLocalParticipantCallStateName(i), names[i]);
    // Destructed by hand, since the fixture's destructor runs too late for the test to look at the
    // calls. The last entry names the second URI, so clearing does not stop after the first.
    ZelLocalParticipantDestruct(&lp);
    constructed = false;
    EXPECT_EQ(stack.listenerCalls.back(), "clear scxp:me@127.0.0.1:5080");
}

TEST_F(LocalParticipantTest, EndpointIdJoinsHardwareBytesPortAndTime)
{
    Construct();
    std::string id = ZelStringCStr(&lp.endpointId);
    ASSERT_TRUE(quorveltest::Regex("^[0-9A-F]+:[0-9]+:[0-9]+$").Match(id)) << id;
    // The hardware part from the system's own files, in the interface list's
    // order, up to the first address with a non-zero byte.
    ZelVector_ZelNetworkInterface list;
    ZelVector_ZelNetworkInterfaceConstructDefault(&list, alloc.get());
    ASSERT_TRUE(ZelNetworkInterfaceGetInterfaces(&list, alloc.get()));
    std::string expected;
    bool unique = false;
    // All-zero addresses are added as well and do not end the loop. For example 00:00:00:00:00:00
    // followed by 02:42:ac:11:00:02 gives "000000" and then "242AC1102", and the loop stops there
    // because a non-zero byte was seen.
    for (ZelUint32 i = 0; i < ZelVector_ZelNetworkInterfaceSize(&list) && !unique; i++)
    {
        std::ifstream f(std::string("/sys/class/net/") + ZelStringCStr(&ZelVector_ZelNetworkInterfaceAt(&list, i)->name) +
                        "/address");
        std::string mac;
        f >> mac;
        // An interface listed without a hardware address adds nothing to the identifier.
        if (ZelVector_ZelNetworkInterfaceAt(&list, i)->physicalAddressLength == 0)
            continue;
        // Steps over two hex digits and a colon at a time. The bytes are printed without a leading
        // zero, so 02 becomes "2" and 00 becomes "0".
        for (size_t p = 0; p + 1 < mac.size() + 1; p += 3)
        {
            unsigned byte = std::stoul(mac.substr(p, 2), nullptr, 16);
            char hex[4];
            snprintf(hex, sizeof hex, "%X", byte);
            expected += hex;
            unique = unique || byte != 0;
        }
    }
    ZelVector_ZelNetworkInterfaceDestruct(&list);
    EXPECT_EQ(id.substr(0, id.find(':')), expected);
    EXPECT_EQ(id.substr(id.find(':') + 1, 4), "5070");
    // The last field is the wall-clock time in nanoseconds, taken during construction. One second
    // of tolerance leaves room for the interface listing and file reading done since.
    long long ns = std::stoll(id.substr(id.rfind(':') + 1));
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long nowNs = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
    EXPECT_LT(std::llabs(nowNs - ns), 1000000000LL);
    bool warned = false;
    for (const std::string &m : Messages(ZEL_LOG_LEVEL_WARNING))
        warned = warned || m == "No unique interface addresses found. Local id may not be unique.";
    // Compared both ways: the warning must be there when no interface gave a non-zero byte and
    // must be absent otherwise, whatever host the test runs on.
    EXPECT_EQ(warned, !unique);
}

TEST_F(LocalParticipantTest, DirectCallConnectsReportsPeerAndEndsOnRemoteHangUp)
{
    Construct();
    FakeSession *s = NewSession();
    // Set before the session is established, because that is when the participant reads the peer's
    // sources and reports them.
    s->peerSourceIds = {7, 9};
    stack.nextSessions.push_back(s);
    ZelUri uri;
    ZelUriConstructCStr(&uri, "scxp:peer@127.0.0.1:5071", alloc.get());
    ASSERT_EQ(ZelLocalParticipantCall(&lp, &uri), 0);
    EXPECT_EQ(ZelLocalParticipantCall(&lp, &uri), 1);  // not idle
    ZelUriDestruct(&uri);
    EXPECT_EQ(State(), ZEL_LP_CONNECTING);
    EXPECT_EQ(s->Count("initiate"), 1);
    EXPECT_EQ(s->Count("identities 1"), 1);  // "SarvoTechnology" "2.1"
    Ops()->SessionEstablished(&lp.listener, s->Handle());
    EXPECT_EQ(State(), ZEL_LP_CONNECTED);
    // The order is part of the contract: the call is reported first, then the participant, then
    // its sources, so the application knows the owner of a source before it hears of the source.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"connected 0", "participant+ Peer", "source+ 7", "source+ 9"}));
    ZelVector_ZelRemoteParticipant peers;
    ZelVector_ZelRemoteParticipantConstructDefault(&peers, alloc.get());
    EXPECT_TRUE(ZelLocalParticipantGetRemoteParticipants(&lp, &peers));
    EXPECT_EQ(ZelVector_ZelRemoteParticipantSize(&peers), 1u);
    ZelVector_ZelRemoteParticipantDestruct(&peers);

    // The peer hangs up; its terminate needs no answer of ours.
    Ops()->SessionTerminated(&lp.listener, s->Handle(), ZEL_SCXP_REASON_REMOTE_TERMINATED);
    EXPECT_EQ(State(), ZEL_LP_IDLE);
    // The reverse of the order at connection: sources leave before their participant, and the end
    // of the call comes last.
    EXPECT_EQ(events.Take(),
              (std::vector<std::string>{"source- 7", "source- 9", "participant- Peer", "ended 5"}));
    // Exactly one release: 0 would be a leaked session, 2 a reference given back twice.
    EXPECT_EQ(s->released.load(), 1);
}

// With ICE, an outgoing call prefers interfaces over candidate types and
// controls, an incoming one does neither; both discover NAT64 prefixes.
TEST_F(LocalParticipantTest, IceOptionsFollowTheCallsDirection)
{
    Construct(true);
    ASSERT_TRUE(lp.mediaSession.useIce);
    ZelIceMultimediaSession *ice = &lp.mediaSession.state->ice;
    struct Case
    {
        bool incoming;
        ZelBool before;
        ZelBool interfaceFirst;
    } cases[] = {
        {false, ZEL_FALSE, ZEL_TRUE},
        {true, ZEL_TRUE, ZEL_FALSE},
        {false, ZEL_FALSE, ZEL_TRUE},
    };
    for (const Case &c : cases)
    {
        ZelMutexLock(&ice->lock);
        // before is the opposite of the value expected, and NAT64 discovery starts switched off,
        // so a call that left an option alone would fail the checks below.
        ice->interfaceFirst = c.before;
        ice->nat64Discovery = ZEL_FALSE;
        ZelMutexUnlock(&ice->lock);
        FakeSession *s;
        if (c.incoming)
        {
            s = NewSession();
            events.answerInside = true;
            ASSERT_EQ(Ops()->Initiated(&lp.listener, s->Handle(), ZEL_FALSE, nullptr), 0);
        }
        else
            s = Connect();
        ASSERT_EQ(State(), ZEL_LP_CONNECTED) << c.incoming;
        EXPECT_EQ(ice->interfaceFirst, c.interfaceFirst) << c.incoming;
        EXPECT_EQ(ice->nat64Discovery, ZEL_TRUE) << c.incoming;
        // The caller controls; without a role no peer description applies.
        EXPECT_TRUE(ice->roleKnown) << c.incoming;
        // interfaceFirst doubles as the expected role: both are true for an outgoing call and
        // false for an incoming one.
        EXPECT_EQ(ice->controlling, c.interfaceFirst) << c.incoming;
        // Brings the participant back to IDLE for the next case. The third case repeats the first,
        // to show that an incoming call in between leaves nothing behind in the options.
        Ops()->SessionTerminated(&lp.listener, s->Handle(), ZEL_SCXP_REASON_REMOTE_TERMINATED);
        ASSERT_EQ(State(), ZEL_LP_IDLE);
    }
}

TEST_F(LocalParticipantTest, EndReasonsFollowTheTerminationReason)
{
    Construct();
    struct Case
    {
        ZelScxpTerminationReason reason;
        int expected;
    } cases[] = {
        {ZEL_SCXP_REASON_CONNECTION_FAILURE, 1}, {ZEL_SCXP_REASON_NO_RESPONSE, 2},
        {ZEL_SCXP_REASON_SESSION_EXPIRED, 2},    {ZEL_SCXP_REASON_REMOTE_BUSY, 3},
        {ZEL_SCXP_REASON_UNAUTHORIZED, 4},       {ZEL_SCXP_REASON_REMOTE_REJECTED, 4},
        {ZEL_SCXP_REASON_REMOTE_TERMINATED, 5},  {ZEL_SCXP_REASON_PROTOCOL_VIOLATION, 9},
        {ZEL_SCXP_REASON_MISC_REMOTE_ERROR, 9},
    };
    for (const Case &c : cases)
    {
        FakeSession *s = NewSession();
        stack.nextSessions.push_back(s);
        ZelUri uri;
        ZelUriConstructCStr(&uri, "scxp:peer@127.0.0.1:5071", alloc.get());
        ASSERT_EQ(ZelLocalParticipantCall(&lp, &uri), 0);
        ZelUriDestruct(&uri);
        // The session ends before it was ever established, so no connected or participant event
        // may appear, just the end. Several reasons share a number: no response and an expired
        // session both give 2, unauthorized and rejected both give 4.
        Ops()->SessionTerminated(&lp.listener, s->Handle(), c.reason);
        EXPECT_EQ(State(), ZEL_LP_IDLE) << c.reason;
        EXPECT_EQ(events.Take(), (std::vector<std::string>{"ended " + std::to_string(c.expected)})) << c.reason;
    }
}

TEST_F(LocalParticipantTest, FailedOutgoingCallsEndQuietly)
{
    Construct();
    ZelUri uri;
    ZelUriConstructCStr(&uri, "scxp:peer@127.0.0.1:5071", alloc.get());
    // Nothing was queued in the stack, so there is no session to call with and the result is 2.
    EXPECT_EQ(ZelLocalParticipantCall(&lp, &uri), 2);  // no session
    EXPECT_EQ(State(), ZEL_LP_IDLE);
    FakeSession *s = NewSession();
    // Here a session exists but will not start. The result is 3, and the session must still be
    // terminated and released once, as nobody else would do it.
    s->initiateOk = false;
    stack.nextSessions.push_back(s);
    EXPECT_EQ(ZelLocalParticipantCall(&lp, &uri), 3);
    EXPECT_EQ(State(), ZEL_LP_IDLE);
    EXPECT_EQ(s->Count("terminate"), 1);
    EXPECT_EQ(s->released.load(), 1);
    ZelUriDestruct(&uri);
    // The caller learns of both failures from the return value; an "ended" event on top would
    // report a call the application never had.
    EXPECT_TRUE(events.Take().empty());
}

TEST_F(LocalParticipantTest, LateTerminateCompletionAfterCleanUpChangesNothing)
{
    Construct();
    FakeSession *s = Connect();
    // Makes the fake's terminate wait for an answer. Without it Disconnect ends in IDLE at once,
    // as the incoming-call test shows; with it the participant stays DISCONNECTING until
    // TerminateCompleted.
    s->terminateSends = true;
    events.Take();
    EXPECT_TRUE(ZelLocalParticipantDisconnect(&lp));
    // A second hang-up while the first is pending is refused and starts nothing new.
    EXPECT_FALSE(ZelLocalParticipantDisconnect(&lp));
    EXPECT_EQ(State(), ZEL_LP_DISCONNECTING);
    Ops()->TerminateCompleted(&lp.listener, s->Handle());
    EXPECT_EQ(State(), ZEL_LP_IDLE);
    // Reason 0 stands for an end from our own side, unlike the 5 given when the peer hangs up.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"participant- Peer", "ended 0"}));
    // Late: the same completion again, and one for a session never ours.
    Ops()->TerminateCompleted(&lp.listener, s->Handle());
    // A session the participant has never seen. Its completion must be told apart by the handle
    // and ignored.
    FakeSession *other = NewSession();
    Ops()->TerminateCompleted(&lp.listener, other->Handle());
    Ops()->SessionTerminated(&lp.listener, s->Handle(), ZEL_SCXP_REASON_REMOTE_TERMINATED);
    EXPECT_EQ(State(), ZEL_LP_IDLE);
    EXPECT_TRUE(events.Take().empty());
    EXPECT_EQ(s->released.load(), 1);
}

TEST_F(LocalParticipantTest, DestroyingDuringACallEndsItWithReasonZero)
{
    Construct();
    FakeSession *s = Connect();
    s->terminateSends = true;  // the completion never comes: destruction stops the session
    events.Take();
    // The end events are delivered from inside the destruct call, so the callbacks' user data must
    // outlive the participant. Here that is the fixture's events.
    ZelLocalParticipantDestruct(&lp);
    constructed = false;
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"participant- Peer", "ended 0"}));
    EXPECT_EQ(s->Count("stop"), 1);
    EXPECT_EQ(s->released.load(), 1);
}

TEST_F(LocalParticipantTest, IncomingCallsAnsweredInsideOrLaterAndRefusedWhenBusy)
{
    Construct();
    // Answered inside the callback: connected once the offer was prepared.
    events.answerInside = true;
    FakeSession *a = NewSession();
    // 0 means the participant took the session; a session offered while it is busy gets 2, as
    // checked below.
    EXPECT_EQ(Ops()->Initiated(&lp.listener, a->Handle(), ZEL_FALSE, nullptr), 0);
    EXPECT_EQ(State(), ZEL_LP_CONNECTED);
    {
        // The fake's list of calls is read under its own lock, in a block of its own so that the
        // lock is free again before the participant next calls into the session.
        std::lock_guard<std::mutex> g(a->mutex);
        // rfind with position 0 is a "starts with" test, as the entry goes on with the offered
        // sources and names.
        auto caps = std::find_if(a->calls.begin(), a->calls.end(),
                                 [](const std::string &c) { return c.rfind("caps", 0) == 0; });
        auto accept = std::find(a->calls.begin(), a->calls.end(), "accept");
        ASSERT_NE(accept, a->calls.end());
        // Our capabilities must be in place before the accept goes out. If there were no "caps"
        // entry, find_if would give end(), whose offset is the size of the list and so never below
        // that of accept, and the check would fail as well.
        EXPECT_LT(caps - a->calls.begin(), accept - a->calls.begin());
    }
    // An answered incoming call gives no "connected" event; the application knows from its own
    // answer.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"incoming Peer", "answered", "participant+ Peer"}));
    // A second incoming session while busy.
    FakeSession *b = NewSession();
    EXPECT_EQ(Ops()->Initiated(&lp.listener, b->Handle(), ZEL_FALSE, nullptr), 2);
    // A refused session must not be held on to: its reference count is what it was before the
    // offer.
    EXPECT_EQ(b->Refs(), 1);
    ASSERT_TRUE(ZelLocalParticipantDisconnect(&lp));
    EXPECT_EQ(State(), ZEL_LP_IDLE);
    events.Take();

    // Answered later, from another thread; an older call's record is refused.
    events.answerInside = false;
    // Left unconstructed: OnIncoming fills each through keep when its call comes in, and both are
    // destructed at the end of the test.
    ZelLocalParticipantIncomingCall first, kept;
    events.keep = &first;
    FakeSession *c = NewSession();
    EXPECT_EQ(Ops()->Initiated(&lp.listener, c->Handle(), ZEL_FALSE, nullptr), 0);
    EXPECT_EQ(State(), ZEL_LP_WAITLOCALANSWER);
    ZelLocalParticipantReject(&lp);
    EXPECT_EQ(State(), ZEL_LP_IDLE);
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"incoming Peer"}));  // no end event for a rejection
    events.keep = &kept;
    FakeSession *d = NewSession();
    EXPECT_EQ(Ops()->Initiated(&lp.listener, d->Handle(), ZEL_FALSE, nullptr), 0);
    // The record belongs to the rejected session c while d is waiting. Answering must match the
    // record to the current call, or a late click on an old call would accept a new one.
    EXPECT_FALSE(ZelLocalParticipantAnswer(&lp, &first));
    bool answered = false;
    // The join orders the write of answered before the read below, so the flag needs no atomic.
    std::thread t([&] { answered = ZelLocalParticipantAnswer(&lp, &kept); });
    t.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(State(), ZEL_LP_CONNECTED);
    EXPECT_TRUE(ZelLocalParticipantAnswer(&lp, &kept));  // connected: no effect
    // Still one accept: the repeated answer returned true but did not reach the session.
    EXPECT_EQ(d->Count("accept"), 1);
    ZelLocalParticipantIncomingCallDestruct(&first);
    ZelLocalParticipantIncomingCallDestruct(&kept);
    EXPECT_EQ(c->Refs(), 1);  // only the stack's reference is left
}

// Set if the replaced callback runs after all. It is a global because CameraFirst is registered
// without user data.
bool g_cameraFirst = false;
ZelBool CameraFirst(const char *, const char *, ZelUint32, void *, void *)
{
    g_cameraFirst = true;
    return ZEL_TRUE;
}
ZelBool CameraSecond(const char *, const char *text, ZelUint32, void *user, void *)
{
    static_cast<std::vector<std::string> *>(user)->push_back(text);
    return ZEL_TRUE;
}

TEST_F(LocalParticipantTest, GenericDataGoesOnlyToNamesTheCurrentPeerAnnounced)
{
    Construct();
    std::vector<std::string> received;
    ASSERT_TRUE(ZelLocalParticipantRegisterGenericDataCallback(&lp, "Camera", CameraFirst, nullptr));
    // Registering the same name again replaces the earlier callback and its user data; CameraFirst
    // must not run from here on.
    ASSERT_TRUE(ZelLocalParticipantRegisterGenericDataCallback(&lp, "Camera", CameraSecond, &received));
    EXPECT_EQ(ZelLocalParticipantSendGenericData(&lp, "Camera", "x", 1), 2);  // not connected

    FakeSession *s = NewSession();
    s->peerNames = {"Camera"};
    stack.nextSessions.push_back(s);
    ZelUri uri;
    ZelUriConstructCStr(&uri, "scxp:peer@127.0.0.1:5071", alloc.get());
    ASSERT_EQ(ZelLocalParticipantCall(&lp, &uri), 0);
    // The name appears once in the capabilities even though it was registered twice.
    EXPECT_EQ(s->Count("caps sources=0 names=Camera"), 1);
    Ops()->SessionEstablished(&lp.listener, s->Handle());
    Ops()->GenericCommandReceived(&lp.listener, s->Handle(), "Camera", "pan", 3);
    EXPECT_FALSE(g_cameraFirst);
    EXPECT_EQ(received, (std::vector<std::string>{"pan"}));
    // The results used in this test: 0 is sent, 1 is a name the peer did not announce, 2 is no
    // call of the right kind, 3 is a session that failed to send.
    EXPECT_EQ(ZelLocalParticipantSendGenericData(&lp, "Camera", "tilt", 4), 0);
    EXPECT_EQ(s->Count("generic Camera tilt"), 1);
    EXPECT_EQ(ZelLocalParticipantSendGenericData(&lp, "Other", "x", 1), 1);
    EXPECT_EQ(ZelLocalParticipantSendConferenceGenericData(&lp, nullptr, "ConfData", "x"), 2);  // direct call
    s->sendOk = false;
    EXPECT_EQ(ZelLocalParticipantSendGenericData(&lp, "Camera", "x", 1), 3);
    ASSERT_TRUE(ZelLocalParticipantDisconnect(&lp));

    // The next peer announced nothing: the earlier peer's name does not count.
    FakeSession *t = NewSession();
    stack.nextSessions.push_back(t);
    ASSERT_EQ(ZelLocalParticipantCall(&lp, &uri), 0);
    ZelUriDestruct(&uri);
    Ops()->SessionEstablished(&lp.listener, t->Handle());
    EXPECT_EQ(ZelLocalParticipantSendGenericData(&lp, "Camera", "x", 1), 1);
    EXPECT_EQ(t->Count("generic"), 0);
}

TEST_F(LocalParticipantTest, IdentitiesAcceptOnlyTheirCharacterSet)
{
    Construct();
    struct Case
    {
        // Letters, digits, '_', '+', '-' and '.' pass. A space, a semicolon and the two non-ASCII
        // bytes in "n\xc3\xa9" are refused, and "2 0" shows that the version is checked as well as
        // the name.
        const char *name;
        const char *version;
        bool ok;
    } cases[] = {
        {"Sarvo_AppFramework", "2.0", true}, {"a+b-c.d", "1", true}, {"with space", "1", false},
        {"name", "2 0", false},              {"n\xc3\xa9", "1", false}, {"semi;colon", "1", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZelLocalParticipantAddIdentity(&lp, c.name, c.version) != 0, c.ok) << c.name << " " << c.version;
    // Two of the six cases are accepted, and the participant adds one itself: 2 + 1 = 3. A refused
    // identity leaves nothing in the list.
    EXPECT_EQ(ZelVector_ZelIdentitySize(&lp.identities), 3u);  // with the participant's own
}

// Adds the "TEST" codec and one video connection, which is what a video source needs to be added.
// There is no audio connection, and one test relies on that.
class LocalSourceTest : public LocalParticipantTest
{
protected:
    void SetUp() override
    {
        Construct();
        // The test codec's state is shared by the whole process, so what an earlier test left
        // there has to be cleared.
        zeltest::TestCodec().Reset();
        ZelClientMediaSessionRegisterEncoderPlugIn(&lp.mediaSession, "TEST", &zeltest::g_testEncoderOps, 0);
        ZelClientMediaSessionRegisterDecoderPlugIn(&lp.mediaSession, "TEST", &zeltest::g_testDecoderOps, 0);
        ASSERT_NE(AddTestConnection(&lp.mediaSession, &transport, ZEL_SOURCE_TYPE_VIDEO, StandardTestFormats()),
                  nullptr);
    }
    // Destroys the participant here and not in the base destructor: transport is a member of this
    // class and would already be gone by then, with the connection's sockets still on it.
    void TearDown() override
    {
        // A test may call TearDown itself when its own locals must outlive the participant. The
        // framework's later call then finds constructed false and returns.
        if (!constructed)
            return;
        for (ZelLocalSource &s : made)
        {
            // made also holds sources that were refused or that the test has removed already, so
            // the result is not checked.
            ZelLocalParticipantRemoveLocalSource(&lp, &s);
            ZelLocalSourceDestruct(&s);
        }
        made.clear();
        // The connections' sockets live on the transport.
        ZelLocalParticipantDestruct(&lp);
        constructed = false;
    }
    ZelLocalSource *Make(ZelUint32 type, const char *name)
    {
        made.emplace_back();
        ZelLocalSourceCreate(&made.back(), type, name, nullptr, &lp, alloc.get());
        return &made.back();
    }
    TestTransport transport;
    // A deque, because Make hands out pointers to its elements: adding at the end of a deque
    // leaves them valid, while a growing vector would move the elements.
    std::deque<ZelLocalSource> made;
};

TEST_F(LocalSourceTest, IdentifiersComeInPairsAndNeedAConnection)
{
    ZelLocalSource *a = Make(ZEL_SOURCE_TYPE_VIDEO, "cam");
    ZelLocalSource *audio = Make(ZEL_SOURCE_TYPE_AUDIO, "mic");
    ZelLocalSource *b = Make(ZEL_SOURCE_TYPE_VIDEO, "screen");
    EXPECT_EQ(ZelLocalParticipantAddLocalSource(&lp, a), 0);
    EXPECT_EQ(ZelLocalParticipantAddLocalSource(&lp, audio), 1);  // no audio connection
    EXPECT_EQ(ZelLocalParticipantAddLocalSource(&lp, b), 0);
    EXPECT_EQ(a->impl->description.id, 1u);
    EXPECT_EQ(a->impl->description.secondaryId, 2u);
    EXPECT_EQ(b->impl->description.id, 5u);  // 3 and 4 went to the refused source
    EXPECT_EQ(b->impl->description.secondaryId, 6u);
    // Each sender's audio-level entry goes by its source's name.
    EXPECT_STREQ(ZelStringCStr(&a->impl->sender->energyCandidate.name), "cam");
    EXPECT_STREQ(ZelStringCStr(&b->impl->sender->energyCandidate.name), "screen");
    ZelVector_ZelLocalSource list;
    ZelVector_ZelLocalSourceConstructDefault(&list, alloc.get());
    EXPECT_TRUE(ZelLocalParticipantGetLocalSources(&lp, &list));
    // The two video sources; the refused audio source was not kept.
    EXPECT_EQ(ZelVector_ZelLocalSourceSize(&list), 2u);
    ZelVector_ZelLocalSourceDestruct(&list);
    // Removal through the source itself must reach the participant's list too: identifier 1 is no
    // longer found, while 5 still is.
    ZelLocalSourceRemoveFromParticipant(a);
    ZelLocalSource found{nullptr};
    EXPECT_FALSE(ZelLocalParticipantFindLocalSource(&lp, 1, &found));
    EXPECT_TRUE(ZelLocalParticipantFindLocalSource(&lp, 5, &found));
    ZelLocalSourceDestruct(&found);
}

TEST_F(LocalSourceTest, ShowAndHideRequestsFromThePeer)
{
    ZelLocalSource *a = Make(ZEL_SOURCE_TYPE_VIDEO, "cam");
    ASSERT_EQ(ZelLocalParticipantAddLocalSource(&lp, a), 0);
    FakeSession *s = Connect();
    events.Take();
    ZelShowParameters only{};
    // The flags decide what counts as present, not the field values. The frame rate field is 0
    // here, but its flag is not set, so the callback gets 4294967295 and not 0.
    only.flags = ZEL_SHOW_PARAMETERS_WINDOW_SIZE;
    only.width = 640;
    only.height = 360;
    Ops()->RemoteShowSource(&lp.listener, s->Handle(), 1, &only);
    // No parameters at all is the same as every limit absent, hence three times 4294967295 in the
    // event.
    Ops()->RemoteShowSource(&lp.listener, s->Handle(), 1, nullptr);
    Ops()->RemoteShowSource(&lp.listener, s->Handle(), 42, nullptr);  // unknown: ignored
    Ops()->RemoteHideSource(&lp.listener, s->Handle(), 1);
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"shown 640x360 4294967295",
                                                        "shown 4294967295x4294967295 4294967295", "hidden"}));
    std::vector<std::string> info = Messages(ZEL_LOG_LEVEL_INFO);
    auto has = [&](const std::string &m) { return std::find(info.begin(), info.end(), m) != info.end(); };
    // The log line carries the limits when the request had parameters, and ends after the name
    // when it had none.
    EXPECT_TRUE(has("Showing local source \"cam\". (640x360, 4294967295 fps)"));
    EXPECT_TRUE(has("Showing local source \"cam\"."));
    EXPECT_TRUE(has("Hiding local source \"cam\"."));
}

ZelConnection PeerConnection(ZelAllocator *a, const std::vector<TestFormat> &formats);

// The "TEST" encoder with the show limits it is given recorded, in the
// order it is given them.
std::vector<std::vector<ZelUint32>> g_serverParams;
// One row per call, ten values: minimum width and height, width and height, then the minimum
// before the limit for frame rate, pixel rate and bandwidth. Nothing is passed on to the test
// encoder.
void RecordServerParams(ZelCodecInstanceHead *, ZelCodecSize minimumSize, ZelCodecSize size, ZelUint32 minimumFps,
                        ZelUint32 fps, ZelUint32 minimumPixelRate, ZelUint32 pixelRate, ZelUint32 minimumBandwidth,
                        ZelUint32 bandwidth)
{
    g_serverParams.push_back({minimumSize.width, minimumSize.height, size.width, size.height, minimumFps, fps,
                              minimumPixelRate, pixelRate, minimumBandwidth, bandwidth});
}
// Declared ahead because the two need each other: the create function below points instances at
// this table, and the table's initialiser names that function.
extern const ZelEncoderPlugInOps g_recordingEncoderOps;
ZelCodecInstanceHead *CreateRecordingEncoder(const ZelSource *source, const ZelMedia *format, void *owner,
                                             ZelUint32 data, ZelAllocator *allocator)
{
    // The test encoder builds the instance with its own table in the header. The table pointer is
    // replaced afterwards, or later calls would go past RecordServerParams. A failed creation is
    // passed on as null.
    ZelCodecInstanceHead *head = zeltest::g_testEncoderOps.create(source, format, owner, data, allocator);
    if (head != nullptr)
        head->ops = &g_recordingEncoderOps;
    return head;
}
// A copy of the test encoder's table with two entries replaced, so the rest behaves as in the
// other tests.
const ZelEncoderPlugInOps g_recordingEncoderOps = [] {
    ZelEncoderPlugInOps ops = zeltest::g_testEncoderOps;
    ops.create = CreateRecordingEncoder;
    ops.setServerParams = RecordServerParams;
    return ops;
}();

// Finding a sender gives a reference, which is handed back after the flag was read under the
// sender's lock. An unknown identifier also reads as false.
bool Enabled(ZelClientMediaSession *session, ZelUint32 id)
{
    ZelClientSender *sender = ZelClientMediaSessionFindSender(session, id);
    if (sender == nullptr)
        return false;
    ZelMutexLock(&sender->lock);
    bool enabled = sender->enabled != 0;
    ZelMutexUnlock(&sender->lock);
    ZelClientSenderRemoveReference(sender);
    return enabled;
}

// Repeats the base set-up with the recording encoder in place of the plain one. It does not call
// the base SetUp, which would construct the participant a second time and register the plain
// encoder under the same name.
class LocalSourceLimitsTest : public LocalSourceTest
{
protected:
    void SetUp() override
    {
        Construct();
        zeltest::TestCodec().Reset();
        // The recorded rows are global, so those of an earlier test must go before the first
        // comparison.
        g_serverParams.clear();
        ZelClientMediaSessionRegisterEncoderPlugIn(&lp.mediaSession, "TEST", &g_recordingEncoderOps, 0);
        ZelClientMediaSessionRegisterDecoderPlugIn(&lp.mediaSession, "TEST", &zeltest::g_testDecoderOps, 0);
        ASSERT_NE(AddTestConnection(&lp.mediaSession, &transport, ZEL_SOURCE_TYPE_VIDEO, StandardTestFormats()),
                  nullptr);
    }
};

// A show request's values reach the encoder, each present one as given and
// each absent one as its default; the source starts sending.
TEST_F(LocalSourceLimitsTest, ShowRequestsPassTheirLimitsToTheEncoder)
{
    ZelLocalSource *a = Make(ZEL_SOURCE_TYPE_VIDEO, "cam");
    ASSERT_EQ(ZelLocalParticipantAddLocalSource(&lp, a), 0);
    FakeSession *s = Connect();
    // The peer receives "TEST": the source gets its encoder.
    ZelVector_ZelConnection peer;
    ZelVector_ZelConnectionConstructDefault(&peer, alloc.get());
    ZelConnection conn = PeerConnection(alloc.get(), {{96, "TEST"}});
    ZelVector_ZelConnectionPushBack(&peer, &conn);
    ZelConnectionDestruct(&conn);
    ZelLocalParticipantNegotiateCodecs(&lp, &peer);
    ZelVector_ZelConnectionDestruct(&peer);
    ZelShowParameters window{};
    window.flags = ZEL_SHOW_PARAMETERS_WINDOW_SIZE;
    window.width = 640;
    window.height = 360;
    // The pixel rates fit the sizes: 1280 x 720 x 30 = 27648000 for the limit and 320 x 180 x 5 =
    // 288000 for the minimum. The values differ from one another, so two swapped arguments would
    // show in the recorded row.
    ZelShowParameters all = {0x3FF, 1, 1280, 720, 30, 27648000, 1500000, 320, 180, 5, 288000, 64000, 1};
    // Adding the source, connecting and choosing a codec do not start it; the peer has to ask for
    // it first.
    EXPECT_FALSE(Enabled(&lp.mediaSession, 1));
    Ops()->RemoteShowSource(&lp.listener, s->Handle(), 1, &window);
    EXPECT_TRUE(Enabled(&lp.mediaSession, 1));
    Ops()->RemoteShowSource(&lp.listener, s->Handle(), 1, &all);
    const ZelUint32 kAll = 0xFFFFFFFFu;
    // An absent minimum arrives as 0 and an absent limit as 0xFFFFFFFF. The whole record is
    // compared, so a further call to set limits, during the negotiation for instance, would fail
    // the test too.
    EXPECT_EQ(g_serverParams,
              (std::vector<std::vector<ZelUint32>>{
                  {0, 0, 640, 360, 0, kAll, 0, kAll, 0, kAll},
                  {320, 180, 1280, 720, 5, 30, 288000, 27648000, 64000, 1500000},
              }));
    Ops()->RemoteHideSource(&lp.listener, s->Handle(), 1);
    EXPECT_FALSE(Enabled(&lp.mediaSession, 1));
}

ZelConnection PeerConnection(ZelAllocator *a, const std::vector<TestFormat> &formats)
{
    ZelConnection c;
    ZelConnectionConstruct(&c, 1, ZEL_SOURCE_TYPE_VIDEO, ZEL_PROFILE_AVPF, a);
    ZelVector_ZelMedia list;
    ZelVector_ZelMediaConstructDefault(&list, a);
    for (const TestFormat &f : formats)
    {
        ZelMedia m;
        ZelMediaConstruct(&m, f.payloadType, f.name.c_str(), a);
        m.clockRate = f.clockRate;
        // apt names the payload type an "rtx" format repairs, as 96 does in {98, "rtx", 96}. A
        // negative value means the format has none, and aptPresent keeps that apart from a real
        // payload type 0.
        if (f.apt >= 0)
        {
            m.apt = (ZelUint32)f.apt;
            m.aptPresent = 1;
        }
        // The list keeps its own copy, so the local format is destructed in each round; the same
        // holds for the list once the connection has it.
        ZelVector_ZelMediaPushBack(&list, &m);
        ZelMediaDestruct(&m);
    }
    ZelConnectionSetReceiveMedia(&c, &list);
    ZelVector_ZelMediaDestruct(&list);
    return c;
}

TEST_F(LocalSourceTest, CodecChoiceFallsBackAndStopsTheEncoderWhenNothingFits)
{
    ZelLocalSource *a = Make(ZEL_SOURCE_TYPE_VIDEO, "cam");
    ASSERT_EQ(ZelLocalParticipantAddLocalSource(&lp, a), 0);
    lp.callbacks.chooseCodec = OnChoose;
    struct Case
    {
        std::vector<TestFormat> offer;
        ZelUint32 choose;
        bool encoder;
        int listed;       // what the callback was shown
        ZelUint32 sends;  // the payload type selected
    } cases[] = {
        // The callback's choice is honoured.
        {{{96, "TEST"}, {97, "TEST"}, {98, "rtx", 96}}, 1, true, 2, 97},
        // Outside the list: the first format that can be selected.
        {{{96, "TEST"}, {98, "rtx", 96}, {100, "ulpfec"}}, 7, true, 1, 96},
        // Only repair formats and refused ones: the encoder stops.
        {{{100, "ulpfec"}, {98, "rtx", 96}, {111, "NOPE"}}, 0, false, 1, 0},
    };
    // The cases run in order on one source. The third therefore begins with the encoder chosen in
    // the second, and has to lose it. Its list shows one format, "NOPE", as "rtx" and "ulpfec" are
    // held back; no encoder is registered for it, so choosing index 0 gives nothing.
    for (const Case &c : cases)
    {
        events.chooseIndex = c.choose;
        ZelVector_ZelConnection peer;
        ZelVector_ZelConnectionConstructDefault(&peer, alloc.get());
        ZelConnection conn = PeerConnection(alloc.get(), c.offer);
        ZelVector_ZelConnectionPushBack(&peer, &conn);
        ZelConnectionDestruct(&conn);
        ZelLocalParticipantNegotiateCodecs(&lp, &peer);
        ZelVector_ZelConnectionDestruct(&peer);
        EXPECT_EQ(events.Take(), (std::vector<std::string>{"choose " + std::to_string(c.listed)}));
        ZelClientSender *sender = ZelClientMediaSessionFindSender(&lp.mediaSession, 1);
        ASSERT_NE(sender, nullptr);
        // Gives the encoder out for use, to be returned with ZelClientSenderReleaseEncoder, or
        // null when the sender has none.
        ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender);
        EXPECT_EQ(encoder != nullptr, c.encoder);
        if (encoder != nullptr)
        {
            ZelMedia sent;
            // Built with payload type 0 and no name, so a 96 or 97 found afterwards can only have
            // come from the sender.
            ZelMediaConstruct(&sent, 0, "", alloc.get());
            EXPECT_TRUE(ZelClientSenderGetMedia(sender, &sent));
            EXPECT_EQ(sent.payloadType, c.sends);
            ZelMediaDestruct(&sent);
            ZelClientSenderReleaseEncoder(sender, encoder);
        }
        ZelClientSenderRemoveReference(sender);
    }
}

TEST_F(LocalParticipantTest, UnknownSsrcsOfADirectCallAreBounded)
{
    Construct();
    Connect();
    events.Take();
    int registered = 0;
    // Offers 10000 different SSRCs, 1000 to 10999, as a peer sending random ones might. Sources
    // are registered up to the limit and the rest are refused.
    for (ZelUint32 ssrc = 1000; ssrc < 11000; ssrc++)
        registered += ZelLocalParticipantOnUnknownSource(&lp.mediaSession, ssrc, ZEL_SOURCE_TYPE_VIDEO, 96, &lp) ? 1 : 0;
    EXPECT_EQ(registered, (int)ZEL_LOCAL_PARTICIPANT_MAX_UNKNOWN_SSRCS);
    int refusals = 0;
    for (const std::string &m : Messages(ZEL_LOG_LEVEL_WARNING))
        refusals += m.find("Refusing remote source") == 0 ? 1 : 0;
    // Thousands are refused but one warning is logged, so a flood of SSRCs does not become a flood
    // of log lines.
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(events.Take().size(), ZEL_LOCAL_PARTICIPANT_MAX_UNKNOWN_SSRCS);
    // A conference call registers nothing for unknown SSRCs.
    ZelLocalParticipantDisconnect(&lp);
    EXPECT_FALSE(ZelLocalParticipantOnUnknownSource(&lp.mediaSession, 5, ZEL_SOURCE_TYPE_VIDEO, 96, &lp));
}

}  // namespace

namespace {

// A connection description of the video type: two components, each with a
// 127.0.0.1 address on transport, or none when transport is null.
ZelConnection Described(ZelAllocator *a, ZelUint32 profile, ZelTransport *transport)
{
    ZelConnection c;
    ZelConnectionConstruct(&c, 1, ZEL_SOURCE_TYPE_VIDEO, profile, a);
    for (ZelUint32 type = 0; type < 2; type++)
    {
        ZelVector_ZelTransportAddress addresses;
        ZelVector_ZelTransportAddressConstructDefault(&addresses, a);
        if (transport != nullptr)
        {
            ZelTransportAddress address;
            ZelTransportAddressConstructFromString(&address, transport, "127.0.0.1:0", 11);
            ZelVector_ZelTransportAddressPushBack(&addresses, &address);
            ZelTransportAddressDestruct(&address);
        }
        ZelComponent k;
        ZelComponentConstruct(&k, type, &addresses, a);
        ZelConnectionAddComponent(&c, &k);
        ZelComponentDestruct(&k);
        ZelVector_ZelTransportAddressDestruct(&addresses);
    }
    return c;
}

TEST_F(LocalParticipantTest, MediaConnectionsNeedTheFeedbackProfileAndAddresses)
{
    // A local of the test, so it is gone before the fixture's destructor runs. That is why the
    // participant is destructed at the end of this test and not left to the fixture.
    TestTransport transport;
    Construct();
    struct Case
    {
        ZelUint32 profile;
        bool addresses;
        ZelInt32 expected;
    } cases[] = {
        {ZEL_PROFILE_AVP, true, 2},
        // No "UDP" and "TCP" transports are registered for address-less
        // components: the host's interfaces are not looked at.
        {ZEL_PROFILE_AVPF, false, 3},
        {ZEL_PROFILE_AVPF, true, 0},
    };
    for (const Case &c : cases)
    {
        ZelConnection d = Described(alloc.get(), c.profile, c.addresses ? transport.Get() : nullptr);
        EXPECT_EQ(ZelLocalParticipantAddMediaConnection(&lp, &d), c.expected) << c.profile << c.addresses;
        ZelConnectionDestruct(&d);
    }
    std::vector<std::string> errors = Messages(ZEL_LOG_LEVEL_ERROR);
    // One error for three cases: the wrong profile is refused without this message, and the last
    // case succeeds.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "No network interfaces found"), 1);
    EXPECT_NE(ZelClientMediaSessionGetMediaConnection(&lp.mediaSession, ZEL_SOURCE_TYPE_VIDEO), nullptr);
    // The connection offered carries the default header extensions and
    // feedback messages, which the description given had none of.
    ZelVector_ZelConnection offered;
    ZelVector_ZelConnectionConstructDefault(&offered, alloc.get());
    EXPECT_TRUE(ZelClientMediaSessionGetConnections(&lp.mediaSession, &offered));
    std::vector<ZelUint32> ids;
    std::vector<std::string> feedback;
    // Guards the access to element 0. With any other count the two lists stay empty and the
    // comparisons below fail, so nothing is passed over.
    if (ZelVector_ZelConnectionSize(&offered) == 1)
    {
        const ZelConnection *video = ZelVector_ZelConnectionAt(&offered, 0);
        for (ZelUint32 i = 0; i < ZelVector_ZelRtpExtensionHeaderSize(&video->extensionHeaders); i++)
            ids.push_back(ZelVector_ZelRtpExtensionHeaderAt(&video->extensionHeaders, i)->id);
        for (ZelUint32 i = 0; i < ZelVector_ZelFeedbackMessageSize(&video->feedbackMessages); i++)
            feedback.push_back(ZelStringCStr(&ZelVector_ZelFeedbackMessageAt(&video->feedbackMessages, i)->name));
    }
    EXPECT_EQ(ids, (std::vector<ZelUint32>{6, 7}));
    EXPECT_EQ(feedback, (std::vector<std::string>{"abafb", "albr"}));
    ZelVector_ZelConnectionDestruct(&offered);
    EXPECT_TRUE(ZelLocalParticipantRemoveMediaConnection(&lp, ZEL_SOURCE_TYPE_VIDEO));
    // The first removal took the connection away, so there is none left of this type.
    EXPECT_FALSE(ZelLocalParticipantRemoveMediaConnection(&lp, ZEL_SOURCE_TYPE_VIDEO));
    ZelLocalParticipantDestruct(&lp);
    constructed = false;
}

// Address-less components take the usable interface addresses on the
// registered "UDP" transport, then on "TCP"; both must be there. The media
// connection binds the first.
TEST_F(LocalParticipantTest, AddressLessComponentsTakeTheInterfacesOnUdpThenTcp)
{
    TestTransport transport;
    ASSERT_TRUE(transport.ok);
    ZelTcpTransport tcp;
    // Uses the socket engine of the test transport's loop, so it must be destructed before that
    // transport goes; the end of the test does so.
    ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&transport.loop), alloc.get()),
              nullptr);
    // The default manager is shared by the whole process. What is registered here has to be taken
    // out at the end, as the previous test counts on neither transport being there.
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    ASSERT_NE(manager, nullptr);
    // What the host offers: its interface addresses that are up and not
    // loopback.
    ZelVector_ZelNetworkInterface interfaces;
    ZelVector_ZelNetworkInterfaceConstructDefault(&interfaces, alloc.get());
    EXPECT_TRUE(ZelNetworkInterfaceGetInterfaces(&interfaces, alloc.get()));
    ZelUint32 usable = 0;
    for (ZelUint32 i = 0; i < ZelVector_ZelNetworkInterfaceSize(&interfaces); i++)
    {
        const ZelNetworkInterface *n = ZelVector_ZelNetworkInterfaceAt(&interfaces, i);
        usable += n->up && n->type != ZEL_NETWORK_INTERFACE_TYPE_LOOPBACK ? 1 : 0;
    }
    ZelVector_ZelNetworkInterfaceDestruct(&interfaces);

    Construct();
    // "UDP" alone, "TCP" alone, then both.
    ZelInt32 results[3];
    // Round 0 registers UDP, round 1 takes it out and registers TCP, and round 2 adds UDP again,
    // so both are there for the first time. The rounds with one transport must fail with 3.
    for (int i = 0; i < 3; i++)
    {
        if (i != 1)
            EXPECT_TRUE(ZelTransportManagerRegisterTransport(manager, transport.Get()));
        else
        {
            ZelTransportManagerUnregisterTransport(manager, transport.Get());
            EXPECT_TRUE(ZelTransportManagerRegisterTransport(manager, ZelTcpTransportGetTransport(&tcp)));
        }
        ZelConnection d = Described(alloc.get(), ZEL_PROFILE_AVPF, nullptr);
        results[i] = ZelLocalParticipantAddMediaConnection(&lp, &d);
        ZelConnectionDestruct(&d);
    }
    EXPECT_EQ(results[0], 3);
    EXPECT_EQ(results[1], 3);
    // On a host without a usable interface there is no address to take, so even with both
    // transports the result is 3 and the number of errors rises from 2 to 3.
    EXPECT_EQ(results[2], usable != 0 ? 0 : 3);
    std::vector<std::string> errors = Messages(ZEL_LOG_LEVEL_ERROR);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "No network interfaces found"), usable != 0 ? 2 : 3);
    if (results[2] == 0)
    {
        ZelVector_ZelConnection offered;
        ZelVector_ZelConnectionConstructDefault(&offered, alloc.get());
        EXPECT_TRUE(ZelClientMediaSessionGetConnections(&lp.mediaSession, &offered));
        EXPECT_EQ(ZelVector_ZelConnectionSize(&offered), 1u);
        if (ZelVector_ZelConnectionSize(&offered) == 1)
        {
            const ZelConnection *video = ZelVector_ZelConnectionAt(&offered, 0);
            EXPECT_EQ(ZelVector_ZelComponentSize(&video->components), 2u);
            for (ZelUint32 k = 0; k < ZelVector_ZelComponentSize(&video->components); k++)
            {
                const ZelComponent *c = ZelVector_ZelComponentAt(&video->components, k);
                EXPECT_NE(ZelVector_ZelTransportAddressSize(&c->addresses), 0u) << k;
                if (ZelVector_ZelTransportAddressSize(&c->addresses) != 0) {
                    // UDP was registered after TCP in the last round, yet its address comes first.
                    // The order is therefore fixed by the participant and does not follow the
                    // registration.
                    EXPECT_EQ(ZelVector_ZelTransportAddressAt(&c->addresses, 0)->transport, transport.Get()) << k;
                }
            }
        }
        ZelVector_ZelConnectionDestruct(&offered);
    }
    // The participant goes first, as its connection uses the transports; then both are
    // unregistered, and the TCP transport is destructed last.
    ZelLocalParticipantDestruct(&lp);
    constructed = false;
    ZelTransportManagerUnregisterTransport(manager, transport.Get());
    ZelTransportManagerUnregisterTransport(manager, ZelTcpTransportGetTransport(&tcp));
    ZelTcpTransportDestruct(&tcp);
}

}  // namespace

namespace {

// The first remote source of the direct-call peer, with a reference.
bool FirstPeerSource(ZelLocalParticipant *lp, ZelRemoteSource *out, ZelAllocator *a)
{
    // Gives true only when there is exactly one peer and it has a source. On false, out was not
    // constructed and must not be destructed.
    ZelVector_ZelRemoteParticipant peers;
    ZelVector_ZelRemoteParticipantConstructDefault(&peers, a);
    ZelLocalParticipantGetRemoteParticipants(lp, &peers);
    bool found = false;
    if (ZelVector_ZelRemoteParticipantSize(&peers) == 1)
    {
        ZelVector_ZelRemoteSource sources;
        ZelVector_ZelRemoteSourceConstructDefault(&sources, a);
        ZelRemoteParticipantGetRemoteSources(ZelVector_ZelRemoteParticipantAt(&peers, 0)->impl, &sources);
        // Takes a reference of its own, since the one in the list goes with the list a line later.
        // The caller has to destruct the result.
        if (ZelVector_ZelRemoteSourceSize(&sources) != 0)
            found = ZelRemoteSourceConstructCopy(out, ZelVector_ZelRemoteSourceAt(&sources, 0)) != nullptr;
        ZelVector_ZelRemoteSourceDestruct(&sources);
    }
    ZelVector_ZelRemoteParticipantDestruct(&peers);
    return found;
}

TEST_F(LocalParticipantTest, RemoteSourceRequestsGoThroughTheSessionOfADirectCall)
{
    Construct();
    FakeSession *s = NewSession();
    s->peerSourceIds = {7};
    stack.nextSessions.push_back(s);
    ZelUri uri;
    ZelUriConstructCStr(&uri, "scxp:peer@127.0.0.1:5071", alloc.get());
    ASSERT_EQ(ZelLocalParticipantCall(&lp, &uri), 0);
    ZelUriDestruct(&uri);
    Ops()->SessionEstablished(&lp.listener, s->Handle());
    ZelRemoteSource source;
    ASSERT_TRUE(FirstPeerSource(&lp, &source, alloc.get()));
    EXPECT_TRUE(ZelRemoteSourceShow(&source, nullptr));
    EXPECT_EQ(ZelRemoteSourceSetAuto(&source), 0);  // only a conference can
    EXPECT_TRUE(ZelRemoteSourceHide(&source));
    EXPECT_EQ(s->Count("show 7"), 1);
    EXPECT_EQ(s->Count("hide 7"), 1);

    // A remote update: the peer's sources follow its capabilities, and an
    // offer is answered with ours.
    s->peerSourceIds = {7, 8};
    s->peerNames = {"Camera"};
    events.Take();
    Ops()->RemoteUpdated(&lp.listener, s->Handle(), ZEL_TRUE);
    // Source 7 was known already and is not reported again; just the new one is. A peer's list is
    // compared with the earlier one, not rebuilt.
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"source+ 8"}));
    EXPECT_EQ(s->Count("accept-update"), 1);
    ZelLocalParticipantRegisterGenericDataCallback(&lp, "Camera", nullptr, nullptr);
    // The peer announced no names when the call began. Names that arrive with an update count as
    // much as those present at the start.
    EXPECT_EQ(ZelLocalParticipantSendGenericData(&lp, "Camera", "x", 1), 0);

    ASSERT_TRUE(ZelLocalParticipantDisconnect(&lp));
    // No call: no session and no conference to carry a request.
    EXPECT_FALSE(ZelRemoteSourceShow(&source, nullptr));
    EXPECT_FALSE(ZelRemoteSourceHide(&source));
    // The test's reference outlived the call: the source stays valid while its requests return
    // false, and it has to be given back before the fixture counts the blocks.
    ZelRemoteSourceDestruct(&source);
}

TEST_F(LocalParticipantTest, ConferenceJoinResultsMapToEndReasons)
{
    Construct();
    struct Case
    {
        ZelInt32 result;
        std::vector<std::string> heard;
    } cases[] = {
        {0, {"connected 1", "joined"}}, {1, {"ended 2"}}, {3, {"ended 4"}},
        {4, {"ended 6"}},               {5, {"ended 7"}}, {2, {"ended 9"}},
    };
    // A conference keeps its membership until it is destroyed at the next
    // call's clean-up.
    std::deque<FakeMembership> memberships;
    for (const Case &c : cases)
    {
        // emplace_back on a deque leaves the earlier elements in place, which matters here because
        // the participant may still hold a pointer to the previous membership.
        FakeMembership &membership = memberships.emplace_back();
        stack.nextMembership = &membership;
        FakeSession *s = Connect(true, "scxp:room@127.0.0.1:5071");
        // A listener on the membership shows that the participant built a conference for the
        // session, which it does because of the focus flag.
        ASSERT_NE(membership.listener, nullptr);
        // The conference's own requests reach the membership.
        membership.listener->ops->OnJoinResult(membership.listener, membership.Handle(), c.result);
        // In a conference the connected event waits for the join result. A failed join therefore
        // reports just its end reason, never "connected 1" first, whereas a direct call is
        // reported as soon as its session is established.
        EXPECT_EQ(events.Take(), c.heard) << c.result;
        if (c.result == 0)
        {
            ZelLocalParticipantSetDynamicAudio(&lp, 2);
            ZelLocalParticipantRequestSelectedParticipants(&lp, 4);
            ZelLocalParticipantSetSelfViewPolicy(&lp, 7);  // out of range: sent as 0
            EXPECT_TRUE(ZelLocalParticipantShowSelected(&lp, nullptr, nullptr, ZEL_TRUE, nullptr, 3, ZEL_TRUE));
            EXPECT_EQ(membership.Calls(), (std::vector<std::string>{"join", "audio 2", "self-view 0",
                                                                    "selected 3 hide-others"}));
            // Leaving: the conference leaves first, the session ends after.
            ASSERT_TRUE(ZelLocalParticipantDisconnect(&lp));
            EXPECT_EQ(membership.Calls().back(), "leave");
            // The session carries the conference's own messages, so it must stay up until the
            // leave has been confirmed by OnLeft.
            EXPECT_EQ(s->Count("terminate"), 0);
            membership.listener->ops->OnLeft(membership.listener, membership.Handle(), ZEL_TRUE);
            EXPECT_EQ(s->Count("terminate"), 1);
            EXPECT_EQ(events.Take(), (std::vector<std::string>{"ended 0"}));
        }
        // A failed join brings the participant back to IDLE by itself; only the successful case
        // had to be disconnected.
        EXPECT_EQ(State(), ZEL_LP_IDLE) << c.result;
    }
    // Before the memberships go out of scope: the participant may still hold the last one, and its
    // reference has to be back before the counts are read.
    ZelLocalParticipantDestruct(&lp);
    constructed = false;
    for (FakeMembership &m : memberships)
        EXPECT_EQ(m.header.refCount, 0);  // every reference given back
}

}  // namespace

namespace {

TEST_F(LocalParticipantTest, DestroyingDuringAConferenceStopsTheConferenceAndTheSession)
{
    Construct();
    FakeMembership membership;
    stack.nextMembership = &membership;
    FakeSession *s = Connect(true, "scxp:room@127.0.0.1:5071");
    membership.listener->ops->OnJoinResult(membership.listener, membership.Handle(), 0);
    events.Take();
    ZelLocalParticipantDestruct(&lp);
    constructed = false;
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"ended 0"}));
    // Unlike a normal hang-up, destruction does not wait for OnLeft: the leave is followed at once
    // by the membership's terminate, and the session is stopped.
    EXPECT_EQ(membership.Calls(), (std::vector<std::string>{"join", "leave", "terminate"}));
    EXPECT_EQ(s->Count("stop"), 1);
    EXPECT_EQ(membership.header.refCount, 0);
    EXPECT_EQ(s->released.load(), 1);
}

}  // namespace

namespace {

// Reads the count of sending video sources under the lock that guards it in the media session.
ZelUint32 VideoSending(ZelLocalParticipant *lp)
{
    ZelMutexLock(&lp->mediaSession.state->localLock);
    ZelUint32 n = lp->mediaSession.state->sendingCount[ZEL_SOURCE_TYPE_VIDEO];
    ZelMutexUnlock(&lp->mediaSession.state->localLock);
    return n;
}

// Leaving a conference empties its roster, and with nobody left to send to
// every local sender stops at once, while the call itself still runs.
TEST_F(LocalSourceTest, LeavingAConferenceStopsEveryLocalSender)
{
    // Local to this test while the participant keeps using it, so the participant has to go before
    // the function returns. That is the reason for the explicit TearDown at the end.
    FakeMembership membership;
    ZelLocalSource *cam = Make(ZEL_SOURCE_TYPE_VIDEO, "cam");
    ASSERT_EQ(ZelLocalParticipantAddLocalSource(&lp, cam), 0);
    stack.nextMembership = &membership;
    Connect(true, "scxp:room@127.0.0.1:5071");
    membership.listener->ops->OnJoinResult(membership.listener, membership.Handle(), 0);
    ASSERT_NE(lp.conference, nullptr);
    // Starts the sender directly, without a show request, so there is something running for the
    // leave to stop.
    EXPECT_TRUE(ZelClientMediaSessionStartSource(&lp.mediaSession, cam->impl->description.id));
    EXPECT_EQ(VideoSending(&lp), 1u);
    // Leaves through the conference itself and not with Disconnect. The participant is not hanging
    // up, so the state stays CONNECTED and the senders must stop because the roster is empty.
    EXPECT_TRUE(ZelClientConferenceLeave(lp.conference));
    EXPECT_EQ(State(), ZEL_LP_CONNECTED);
    EXPECT_EQ(VideoSending(&lp), 0u);
    // The connection follows its senders: with none of them sending, it is switched off as well.
    EXPECT_FALSE(ZelMediaConnectionIsEnabled(ZelClientMediaSessionGetMediaConnection(&lp.mediaSession,
                                                                                     ZEL_SOURCE_TYPE_VIDEO)));
    // The membership goes with the participant, before this test's end.
    TearDown();
}

// A source still added when the participant goes: the source and its sender
// hold each other, and both must still be freed.
TEST_F(LocalSourceTest, SourcesStillAddedAtDestructionAreFreed)
{
    ZelLocalSource *a = Make(ZEL_SOURCE_TYPE_VIDEO, "cam");
    ASSERT_EQ(ZelLocalParticipantAddLocalSource(&lp, a), 0);
    // Gives up the test's own reference while the participant still has the source. Taking it out
    // of made keeps TearDown from removing it, so the participant's destruction alone has to break
    // the cycle.
    ZelLocalSourceDestruct(a);
    made.pop_back();
    // TearDown destroys the participant; the fixture checks that nothing
    // is left allocated.
}

}  // namespace
