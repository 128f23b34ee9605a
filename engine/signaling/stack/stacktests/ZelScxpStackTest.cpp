// The SCXP stack, its dialogs and sessions over an in-process datagram
// transport on the virtual clock, with the peer's packets written by hand.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "TestRegex.h"
#include "ZelScxpSession.h"
#include "ZelScxpSignalingStack.h"
#include "ZelScxpSubscription.h"
#include "ZelStackTestSupport.h"
#include "ZelTransportManager.h"

using namespace zelstacktest;

namespace {

// Both constants carry a user part. The stack writes its own URI back in the from element of its
// documents, so expected texts use this exact string, while packets name the peer by the shorter
// form from PeerKey.
const char *kLocalUri = "scxp:client@127.0.0.1:5000;transport=SCXPUDP";
const char *kPeerUri = "scxp:router@127.0.0.1:6000;transport=SCXPUDP";

// What the session listener was told, in order.
struct Recorder
{
    // Must stay the first member: RecorderOf turns the listener pointer into a Recorder by a plain
    // cast, without subtracting an offset.
    ZelScxpSessionListener base;
    std::mutex mutex;
    std::vector<std::string> events;
    // Returned by the Initiated callback. Zero accepts the incoming session; 1 makes the stack
    // answer the initiate with 403.
    ZelInt32 initiatedResult = 0;
    ZelScxpSessionHandle incoming = nullptr;  // with a reference, from Initiated

    void Add(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    // Returns a copy made under the lock, so a test can compare it without holding the mutex.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

Recorder *RecorderOf(ZelScxpSessionListener *l)
{
    return (Recorder *)l;
}

// The entries are positional, so their order must follow the members of ZelScxpSessionListenerOps.
// The lambdas capture nothing, which lets them convert to plain function pointers; the recorder is
// reached through the listener argument instead. The texts they add are what the tests compare
// word for word.
const ZelScxpSessionListenerOps kRecorderOps = {
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle s, ZelBool focus, const ZelVector_ZelString *) -> ZelInt32 {
        Recorder *r = RecorderOf(l);
        r->Add(std::string("Initiated(") + (focus ? "focus" : "") + ")");
        if (r->initiatedResult == 0)
        {
            // The extra reference keeps the handle usable after the callback returns; TearDown
            // gives it back. There is one slot, so a test should accept no more than one incoming
            // session. A refused session takes no reference and leaves the slot alone.
            ZelScxpSessionAddReference(s);
            r->incoming = s;
        }
        return r->initiatedResult;
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle) { RecorderOf(l)->Add("SessionEstablished"); },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelScxpTerminationReason reason) {
        RecorderOf(l)->Add(std::string("SessionTerminated(") + ZelScxpTerminationReasonToCStr(reason) + ")");
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle) { RecorderOf(l)->Add("TerminateCompleted"); },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelBool offer) {
        RecorderOf(l)->Add(std::string("RemoteUpdated(") + (offer ? "true" : "false") + ")");
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelBool accepted) {
        RecorderOf(l)->Add(std::string("ReinitiateAnswered(") + (accepted ? "true" : "false") + ")");
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelUint32 id, const ZelShowParameters *) {
        RecorderOf(l)->Add("RemoteShowSource(" + std::to_string(id) + ")");
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, ZelUint32 id) {
        RecorderOf(l)->Add("RemoteHideSource(" + std::to_string(id) + ")");
    },
    [](ZelScxpSessionListener *l, ZelScxpSessionHandle, const char *protocol, const char *content, ZelUint32 length) {
        // The content is taken by its length and not as a terminated string.
        RecorderOf(l)->Add(std::string("GenericCommandReceived(") + protocol + "," + std::string(content, length) + ")");
    },
};

// A commands document of the peer.
std::string Commands(const std::string &commands, const std::string &attributes = "version=\"1\"")
{
    // The attributes argument replaces the default text as a whole, so a caller that adds an
    // attribute has to repeat the version as well.
    return "<commands " + attributes + "><from>" + kPeerUri + "</from>" + commands + "</commands>";
}

// The ids are seen from the peer: local is the peer's dialog id and remote is the one this stack
// gave out. Command(7, 1, body) therefore yields local 7 and remote 1. A remote of 0 leaves the
// element out, as in a command that opens a dialog.
std::string Command(ZelUint32 local, ZelUint32 remote, const std::string &body)
{
    std::string id = "<dialogId><local>" + std::to_string(local) + "</local>";
    if (remote != 0)
        id += "<remote>" + std::to_string(remote) + "</remote>";
    return "<command>" + id + "</dialogId>" + body + "</command>";
}

// A reply keeps the ids in the order of the command it answers. The stack answers Command(7, 1,
// ...) with Reply(7, 1, 200), whereas the peer acknowledges the stack's dialog 1 with Reply(1, 7,
// 200). The same helper thus builds both the peer's input and the expected output.
std::string Reply(ZelUint32 local, ZelUint32 remote, int result, const std::string &body = "")
{
    std::string id = "<dialogId><local>" + std::to_string(local) + "</local>";
    if (remote != 0)
        id += "<remote>" + std::to_string(remote) + "</remote>";
    return "<reply result=\"" + std::to_string(result) + "\">" + id + "</dialogId>" + body + "</reply>";
}

// The from element names the peer, so this wraps what the peer sends. Documents expected from the
// stack are spelled out in the tests with kLocalUri.
std::string Replies(const std::string &replies)
{
    return std::string("<replies version=\"1\"><from>") + kPeerUri + "</from>" + replies + "</replies>";
}

// Runs one stack per test against a scripted peer at port 6000. A test injects packets with Peer,
// PeerRequest or PeerResponse, reads what went out with Sent, and checks the callbacks through
// recorder_. A fresh stack numbers its dialogs and its requests from 1, and many tests hard-code
// those numbers.
class ScxpStackTest : public StackFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelScxpSignalingStackInitialize());
        StackFixture::SetUp();
        FixRandomByte(0);
        // The transport has to be registered before a URI naming SCXPUDP can be resolved; an
        // unregistered name fails with "No transport registered for".
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), udp.get()));
        recorder_.base.ops = &kRecorderOps;
        ASSERT_NE(ZelScxpSignalingStackConstruct(&scxp_, &timers_, ZelAllocatorGetDefault()), nullptr);
        // A failed ASSERT leaves SetUp early, yet gtest still runs TearDown. The flag is set after
        // the constructor succeeded, so TearDown does not destruct a stack that was never
        // constructed.
        built_ = true;
        ZelUri uri;
        ZelUriConstructCStr(&uri, kLocalUri, ZelAllocatorGetDefault());
        Address local(udp.get(), "127.0.0.1", 5000);
        ASSERT_TRUE(ZelScxpSignalingStackAddListener(&scxp_, &uri, local.get()));
        ZelUriDestruct(&uri);
        ASSERT_TRUE(ZelScxpSignalingStackStart(&scxp_));
        Api()->SetSessionListener(ZelScxpSignalingStackGetInterface(&scxp_), &recorder_.base, nullptr);
    }
    void TearDown() override
    {
        // Sessions are stopped and their references dropped while the stack still exists. After
        // that come the stack, the transport registration and the base fixture, and the
        // library-wide uninitialize is last, the reverse of SetUp.
        if (recorder_.incoming != nullptr)
        {
            (*recorder_.incoming)->Stop(recorder_.incoming);
            ZelScxpSessionRelease(recorder_.incoming);
        }
        for (ZelScxpSessionHandle s : sessions_)
        {
            (*s)->Stop(s);
            ZelScxpSessionRelease(s);
        }
        if (built_)
            ZelScxpSignalingStackDestruct(&scxp_);
        ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), udp.get());
        StackFixture::TearDown();
        ZelScxpSignalingStackUninitialize();
    }
    const ZelScxpSignalingStackInterface *Api() { return scxp_.interface; }

    // The peer's datagram.
    void Peer(const std::string &message, const char *src = nullptr, ZelUint16 port = 6000)
    {
        // Without a source the packet comes from the usual peer. To play a different peer, a test
        // has to pass both a source URI and the matching port, because the two are set
        // independently.
        std::string from = src != nullptr ? src : PeerKey();
        Deliver(&udp, "<packet srcUri=\"" + from + "\" dstUri=\"" + kLocalUri + "\" version=\"2\">" + message +
                          "</packet>",
                "127.0.0.1", port);
    }
    // The peer numbers its transactions separately from the stack, so request 1 of the peer and
    // request 1 of the stack can both occur in one test.
    void PeerRequest(ZelUint32 id, const std::string &commands, const char *src = nullptr, ZelUint16 port = 6000)
    {
        Peer("<request transactionId=\"" + std::to_string(id) + "\">" + commands + "</request>", src, port);
    }
    // The id must be that of the stack's own request being answered, the number Sent shows after
    // "request ".
    void PeerResponse(ZelUint32 id, const std::string &replies)
    {
        Peer("<response transactionId=\"" + std::to_string(id) + "\">" + replies + "</response>");
    }
    // The key under which the stack knows the peer (no user part).
    std::string PeerKey() { return "scxp:127.0.0.1:6000;transport=SCXPUDP"; }

    // The request and response bodies the stack sent since the last call,
    // each as "request N: body" or "response N: body".
    std::vector<std::string> Sent()
    {
        // Each call moves seen_ past the sends it looked at, so tests also call it and drop the
        // result just to forget earlier traffic.
        std::vector<std::string> out;
        std::vector<zelstacktest::Sent> all = udp.Sends();
        // The lazy body together with the back-reference ends each match at the first closing tag
        // of the same kind, so a datagram holding several messages gives several entries. A
        // datagram with no request or response gives none.
        static const quorveltest::Regex message("<(request|response) transactionId=\"(\\d+)\">(.*?)</\\1>");
        for (size_t i = seen_; i < all.size(); i++)
            for (const std::vector<std::string> &m : message.FindAll(all[i].bytes))
                out.push_back(m[1] + " " + m[2] + ": " + m[3]);
        // Taken from the snapshot and not from the transport, so a datagram sent after the
        // snapshot is still reported by the next call.
        seen_ = all.size();
        return out;
    }

    // The handle's reference belongs to sessions_, and TearDown stops and releases it; tests must
    // not release it themselves. The result is null when creation fails. Nothing is sent before
    // Initiate.
    ZelScxpSessionHandle NewSession()
    {
        ZelUri uri;
        ZelUriConstructCStr(&uri, kPeerUri, ZelAllocatorGetDefault());
        ZelScxpSessionHandle s = Api()->CreateSession(ZelScxpSignalingStackGetInterface(&scxp_), &uri, nullptr,
                                                      &recorder_.base);
        ZelUriDestruct(&uri);
        if (s != nullptr)
            sessions_.push_back(s);
        return s;
    }

    // An engine-initiated session the peer has acknowledged with dialog 7.
    ZelScxpSessionHandle Established()
    {
        // Has to be the first session of a test, since transaction 1 and dialog 1 are fixed below.
        // It uses up the peer's transactions 1 and 2, so callers go on with 3. The handshake's
        // events stay in the recorder, which is why most callers clear it next.
        ZelScxpSessionHandle s = NewSession();
        EXPECT_TRUE((*s)->Initiate(s, nullptr));
        Sent();
        // This reply teaches the session that the peer's id is 7. The two commands that follow
        // carry 7 as sender and 1 as target, and are matched against that pair.
        PeerResponse(1, Replies(Reply(1, 7, 200)));
        PeerRequest(1, Commands(Command(7, 1, "<sAns><dt>router</dt><caps></caps></sAns>")));
        PeerRequest(2, Commands(Command(7, 1, "<sAcc></sAcc>")));
        Sent();
        return s;
    }

    // The name has to equal the transport parameter in the URIs, as that is how the stack finds
    // this transport.
    FakeTransport udp{true, "SCXPUDP"};
    ZelScxpSignalingStack scxp_;
    bool built_ = false;
    Recorder recorder_;
    // Holds one reference for each session made by NewSession.
    std::vector<ZelScxpSessionHandle> sessions_;
    size_t seen_ = 0;
};

TEST_F(ScxpStackTest, AnswersCommandsThatReachNoDialog)
{
    // The second reply carries a remote id of 1, unlike the others: the refused initiate was given
    // a dialog id before it failed, and the reply still reports it. The other cases create no
    // dialog, so their replies have no remote element.
    struct Case
    {
        std::string command;
        std::string reply;
    } cases[] = {
        // A dialog id this side never gave out.
        {Command(3, 9, "<sTerm></sTerm>"), Reply(3, 9, 404)},
        // An initiate without capabilities cannot open a session.
        {Command(4, 0, "<sInit><dt>x</dt></sInit>"), Reply(4, 1, 407)},
        // A subscription nobody listens for.
        {Command(5, 0, "<sub><rsrc>r</rsrc><pkg>p</pkg><dur>60</dur></sub>"), Reply(5, 0, 501)},
        // A body that opens no dialog.
        {Command(6, 0, "<sAcc></sAcc>"), Reply(6, 0, 404)},
    };
    ZelUint32 id = 1;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.command);
        PeerRequest(id, Commands(c.command));
        std::string expected = "response " + std::to_string(id) + ": <replies version=\"1\"><from>" + kLocalUri +
                               "</from>" + c.reply + "</replies>";
        EXPECT_EQ(Sent(), std::vector<std::string>{expected});
        id++;
    }
    // The refused initiate left no dialog behind.
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&scxp_.dialogs), 0u);
}

TEST_F(ScxpStackTest, AtomicDocumentsStopAtTheFirstFailure)
{
    // Both commands name unknown dialogs and would each fail with 404, so the number of replies
    // shows how far the stack went through the document.
    const std::string two = Command(3, 9, "<sTerm></sTerm>") + Command(4, 8, "<sTerm></sTerm>");
    PeerRequest(1, Commands(two));
    EXPECT_EQ(Sent(), std::vector<std::string>{"response 1: <replies version=\"1\"><from>" + std::string(kLocalUri) +
                                               "</from>" + Reply(3, 9, 404) + Reply(4, 8, 404) + "</replies>"});
    // With atomic set to 2 the reply for dialog 4 is missing, because processing ended at the
    // failure for dialog 3.
    PeerRequest(2, Commands(two, "atomic=\"2\" version=\"1\""));
    EXPECT_EQ(Sent(), std::vector<std::string>{"response 2: <replies version=\"1\"><from>" + std::string(kLocalUri) +
                                               "</from>" + Reply(3, 9, 404) + "</replies>"});
}

TEST_F(ScxpStackTest, DeclinesUnreadableDocumentsAndOtherVersions)
{
    PeerRequest(1, Commands(Command(3, 9, "<sTerm></sTerm>"), "version=\"2\""));
    PeerRequest(2, "<commands version=\"1\"><from>x</from></commands>");
    PeerRequest(3, "<notScxp/>");
    // None of the three gets a response, not even a negative one. The log is the one place where
    // they can be told apart.
    EXPECT_EQ(Sent(), std::vector<std::string>{});
    // The message names the peer by the key from the packet, without the user part, and not by the
    // URI in the document's from element.
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Invalid SCXP version used by " + PeerKey()).size(), 1u);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Could not parse request 2").size(), 1u);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Could not parse request 3").size(), 1u);
}

TEST_F(ScxpStackTest, EngineInitiatedSessionIsEstablished)
{
    ZelScxpSessionHandle s = NewSession();
    ASSERT_NE(s, nullptr);
    (*s)->SetLocalEndpointId(s, "ep-1");
    ASSERT_TRUE((*s)->Initiate(s, nullptr));
    // The peer's id is unknown at this point, so the dialog id holds the local part alone. The
    // endpoint id set above comes out in epId, and dt is empty because no display text was set.
    EXPECT_EQ(Sent(), std::vector<std::string>{
                          std::string("request 1: <commands version=\"1\"><from>") + kLocalUri +
                          "</from><command><dialogId><local>1</local></dialogId><sInit><dt></dt><caps><bw>0</bw></caps>"
                          "<ff>false</ff><to>" + kPeerUri + "</to><epId>ep-1</epId></sInit></command></commands>"});
    PeerResponse(1, Replies(Reply(1, 7, 200)));
    PeerRequest(1, Commands(Command(7, 1, "<sAns><dt>router</dt><caps></caps></sAns>")));
    PeerRequest(2, Commands(Command(7, 1, "<sAcc><epId>r-1</epId></sAcc>")));
    std::string ok = std::string("<replies version=\"1\"><from>") + kLocalUri + "</from>" + Reply(7, 1, 200) +
                     "</replies>";
    EXPECT_EQ(Sent(), (std::vector<std::string>{"response 1: " + ok, "response 2: " + ok}));
    // The 200 for the initiate causes no event by itself. The answer produces RemoteUpdated, with
    // false because it is not an offer, and the accept produces SessionEstablished.
    EXPECT_EQ(recorder_.Events(), (std::vector<std::string>{"RemoteUpdated(false)", "SessionEstablished"}));
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    // The endpoint id came with the accept and the display text with the answer. One string serves
    // both calls, and the exact match on "router" shows that the second call replaces the earlier
    // content.
    EXPECT_TRUE((*s)->GetRemoteEndpointId(s, &text));
    EXPECT_STREQ(ZelStringCStr(&text), "r-1");
    EXPECT_TRUE((*s)->GetRemoteDisplayText(s, &text));
    EXPECT_STREQ(ZelStringCStr(&text), "router");
    ZelStringDestruct(&text);
}

TEST_F(ScxpStackTest, NegativeInitiateRepliesEndTheSessionWithTheirReason)
{
    struct Case
    {
        int code;  // 0: no response at all
        const char *event;
    } cases[] = {
        {403, "SessionTerminated(remote rejected)"}, {520, "SessionTerminated(remote busy)"},
        {404, "SessionTerminated(misc local error)"}, {500, "SessionTerminated(misc remote error)"},
        {0, "SessionTerminated(no response)"},
    };
    // Serves as both transaction and dialog id. Every case creates one session that sends one
    // request, so the two counters rise together: the third case is answered with transaction 3
    // and dialog 3.
    ZelUint32 transaction = 1;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.code);
        // The sessions share one recorder, so the previous case's event has to go first.
        recorder_.events.clear();
        ZelScxpSessionHandle s = NewSession();
        ASSERT_TRUE((*s)->Initiate(s, nullptr));
        // A code of 0 leaves the initiate unanswered and moves the virtual clock on by 31 s, by
        // which time the request has given up and the session reports that no response came.
        if (c.code != 0)
            PeerResponse(transaction, Replies(Reply(transaction, 0, c.code)));
        else
            Advance(31 * kSec);
        EXPECT_EQ(recorder_.Events(), std::vector<std::string>{c.event});
        transaction++;
    }
}

TEST_F(ScxpStackTest, RouterInitiatedSessionIsAnsweredAndAccepted)
{
    // The ff element set to true is what reaches the listener as the focus flag, seen at the end
    // as "Initiated(focus)".
    PeerRequest(1, Commands(Command(5, 0, "<sInit><dt>router</dt><caps></caps><ff>true</ff><to>" +
                                              std::string(kLocalUri) + "</to></sInit>")));
    EXPECT_EQ(Sent(), std::vector<std::string>{std::string("response 1: <replies version=\"1\"><from>") + kLocalUri +
                                               "</from>" + Reply(5, 1, 200) + "</replies>"});
    ASSERT_NE(recorder_.incoming, nullptr);
    ZelScxpSessionHandle s = recorder_.incoming;
    EXPECT_FALSE((*s)->Accept(s));  // nothing answered yet
    ZelSessionCapabilities caps;
    ZelSessionCapabilitiesConstructDefault(&caps, ZelAllocatorGetDefault());
    // Setting capabilities on a session the peer opened sends the answer. Accept refuses before
    // that and succeeds afterwards, so this order is required of callers.
    EXPECT_TRUE((*s)->SetLocalCapabilities(s, &caps));
    ZelSessionCapabilitiesDestruct(&caps);
    EXPECT_TRUE((*s)->Accept(s));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Both requests go out without waiting for a response in between. The remote id 5 was learned
    // from the initiate, so the stack can address the peer's dialog at once.
    EXPECT_EQ(sent[0], std::string("request 1: <commands version=\"1\"><from>") + kLocalUri +
                           "</from><command><dialogId><local>1</local><remote>5</remote></dialogId><sAns><dt></dt>"
                           "<caps><bw>0</bw></caps></sAns></command></commands>");
    EXPECT_EQ(sent[1], std::string("request 2: <commands version=\"1\"><from>") + kLocalUri +
                           "</from><command><dialogId><local>1</local><remote>5</remote></dialogId><sAcc><epId>"
                           "</epId></sAcc></command></commands>");
    // The peer has replied to neither the answer nor the accept here, and SessionEstablished has
    // not been reported.
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"Initiated(focus)"});
}

TEST_F(ScxpStackTest, RefusedIncomingSessionLeavesTheTable)
{
    // Makes the Initiated callback refuse. No reference is taken then, so recorder_.incoming stays
    // null.
    recorder_.initiatedResult = 1;
    PeerRequest(1, Commands(Command(5, 0, "<sInit><dt>router</dt><caps></caps></sInit>")));
    EXPECT_EQ(Sent(), std::vector<std::string>{std::string("response 1: <replies version=\"1\"><from>") + kLocalUri +
                                               "</from>" + Reply(5, 1, 403) + "</replies>"});
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&scxp_.dialogs), 0u);
    // Without any listener the initiate is a client error.
    Api()->SetSessionListener(ZelScxpSignalingStackGetInterface(&scxp_), nullptr, nullptr);
    PeerRequest(2, Commands(Command(6, 0, "<sInit><dt>router</dt><caps></caps></sInit>")));
    // The second refused initiate is given id 2 although dialog 1 has already left the table: ids
    // are not handed out again. The code is 400 here, against 403 when a listener said no.
    EXPECT_EQ(Sent(), std::vector<std::string>{std::string("response 2: <replies version=\"1\"><from>") + kLocalUri +
                                               "</from>" + Reply(6, 2, 400) + "</replies>"});
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&scxp_.dialogs), 0u);
}

TEST_F(ScxpStackTest, CommandsReachADialogOnlyFromItsOwnPeerAndSender)
{
    Established();
    recorder_.events.clear();
    // The right dialog, but the sender's id differs from the one it learned.
    PeerRequest(3, Commands(Command(8, 1, "<sTerm></sTerm>")));
    // The right ids from another peer.
    PeerRequest(1, Commands(Command(7, 1, "<sTerm></sTerm>")), "scxp:127.0.0.1:6001;transport=SCXPUDP", 6001);
    // The second request reuses the peer's transaction number 1 from Established, but it comes
    // from port 6001 and is answered on its own.
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(Reply(8, 1, 404)), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(Reply(7, 1, 404)), std::string::npos) << sent[1];
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{});
    // The peer's own terminate ends it; a repeat finds no dialog.
    PeerRequest(4, Commands(Command(7, 1, "<sTerm></sTerm>")));
    // The first terminate removed the dialog, so the identical command now gets 404, and the
    // listener is told once and not twice.
    PeerRequest(5, Commands(Command(7, 1, "<sTerm></sTerm>")));
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(Reply(7, 1, 200)), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(Reply(7, 1, 404)), std::string::npos) << sent[1];
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"SessionTerminated(remote terminated)"});
}

TEST_F(ScxpStackTest, RefreshesOncePerWatchdogPeriodWhileThePeerAnswers)
{
    Established();
    recorder_.events.clear();
    int refreshes = 0;
    ZelUint32 next = 3;
    for (int step = 0; step < 17; step++)  // four watchdog periods and a tick
    {
        // One tick at a time, so that each refresh is answered before the next watchdog check.
        // With one long advance the peer would look mute. The loop covers 17 * 7.5 s = 127.5 s:
        // refreshes fall due at 37.5, 67.5, 97.5 and 127.5 s, one tick after each 30 s watchdog.
        Advance(7500 * kMs);
        for (const std::string &m : Sent())
        {
            // A match of rfind at position 0 is a prefix test: during this time the stack may send
            // requests and nothing else.
            ASSERT_EQ(m.rfind("request ", 0), 0u) << m;
            // A refresh is an initiate on the existing dialog with an expiry of 0 and no
            // capabilities.
            EXPECT_NE(m.find("<sInit><dt></dt><exp>0</exp></sInit>"), std::string::npos) << m;
            refreshes++;
            // Skips the eight characters of "request "; stoul then stops at the colon, so "request
            // 3: ..." gives 3.
            ZelUint32 id = (ZelUint32)std::stoul(m.substr(8));
            PeerResponse(id, Replies(Reply(1, 7, 200)));
            next++;
        }
    }
    EXPECT_EQ(refreshes, 4);
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{});
}

TEST_F(ScxpStackTest, AMutePeerEndsTheSessionOnTheWatchdog)
{
    Established();
    recorder_.events.clear();
    // Passes two 30 s watchdog periods. The first still counts the handshake as a sign of life;
    // the second finds that nothing was heard since, and ends the session.
    Advance(61 * kSec);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Terminating session on watchdog expiry").size(), 1u);
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"SessionTerminated(session expired)"});
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&scxp_.dialogs), 0u);
}

TEST_F(ScxpStackTest, ARefreshNackEndsTheSessionAtOnce)
{
    Established();
    recorder_.events.clear();
    // The first tick after the watchdog found the peer alive sends.
    Advance(37500 * kMs);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Any answer proves the peer is there, but a 404 says it no longer knows the dialog. The
    // session therefore ends here without waiting for the next watchdog, though with the same
    // "session expired" reason.
    PeerResponse((ZelUint32)std::stoul(sent[0].substr(8)), Replies(Reply(1, 7, 404)));
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Terminating session on Refresh NACK (Unknown dialog)").size(), 1u);
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"SessionTerminated(session expired)"});
}

TEST_F(ScxpStackTest, TerminateWhileInitiatingCompletesOnTheInitiateReply)
{
    ZelScxpSessionHandle s = NewSession();
    ASSERT_TRUE((*s)->Initiate(s, nullptr));
    Sent();
    EXPECT_TRUE((*s)->Terminate(s));
    // Terminate reports success but sends nothing: the initiate is unanswered, so the peer's
    // dialog id is not known yet and the request is held.
    EXPECT_EQ(Sent(), std::vector<std::string>{});
    PeerResponse(1, Replies(Reply(1, 7, 200)));
    // Even though the reply brings id 7, no terminate command follows. The session simply
    // completes, with neither SessionEstablished nor SessionTerminated reported.
    EXPECT_EQ(Sent(), std::vector<std::string>{});
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"TerminateCompleted"});
}

TEST_F(ScxpStackTest, TerminateIsAcknowledged)
{
    ZelScxpSessionHandle s = Established();
    recorder_.events.clear();
    EXPECT_TRUE((*s)->Terminate(s));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The ids are now seen from the stack, so its own 1 is local and the peer's 7 is remote.
    EXPECT_NE(sent[0].find("<dialogId><local>1</local><remote>7</remote></dialogId><sTerm></sTerm>"),
              std::string::npos)
        << sent[0];
    PeerResponse((ZelUint32)std::stoul(sent[0].substr(8)), Replies(Reply(1, 7, 200)));
    EXPECT_EQ(recorder_.Events(), std::vector<std::string>{"TerminateCompleted"});
    // A session that has completed its termination refuses a second one.
    EXPECT_FALSE((*s)->Terminate(s));
}

TEST_F(ScxpStackTest, ShowHideAndGenericCommands)
{
    ZelScxpSessionHandle s = Established();
    recorder_.events.clear();
    ZelShowParameters show;
    // All-zero parameters give the empty p element expected below.
    memset(&show, 0, sizeof show);
    EXPECT_TRUE((*s)->ShowSource(s, 42, &show));
    EXPECT_TRUE((*s)->HideSource(s, 43));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    // Showing and hiding have no command of their own. Both travel as an initiate on the running
    // dialog whose capabilities hold one rxsrc, and hiding is marked by enabled being false.
    EXPECT_NE(sent[0].find("<sInit><dt></dt><caps><rxsrc><sid>42</sid><p></p></rxsrc></caps></sInit>"),
              std::string::npos)
        << sent[0];
    EXPECT_NE(sent[1].find("<rxsrc enabled=\"false\"><sid>43</sid></rxsrc>"), std::string::npos) << sent[1];
    // The router's show command and a generic command of another protocol.
    PeerRequest(3, Commands(Command(7, 1, "<sInit><dt>r</dt><caps><rxsrc><sid>5</sid></rxsrc>"
                                          "<rxsrc enabled=\"false\"><sid>6</sid></rxsrc></caps></sInit>") +
                            Command(7, 1, "<genCmd protocol=\"cmcp\"><cnt>hello</cnt></genCmd>")));
    // Events follow document order, across the sources of one command and across commands. A
    // source without the enabled attribute counts as shown.
    EXPECT_EQ(recorder_.Events(), (std::vector<std::string>{"RemoteShowSource(5)", "RemoteHideSource(6)",
                                                            "GenericCommandReceived(cmcp,hello)"}));
}

TEST_F(ScxpStackTest, MembershipPacketsTravelInsideTheSession)
{
    // The handle itself names the tunnel when the membership stack looks up its remote entity, so
    // the same remote URI could be reached through another session as a separate lookup.
    ZelScxpSessionHandle s = Established();
    // The membership stack's request goes out as a genericCommand "CMCP".
    ZelRemoteEntity *member = ZelProtocolStackGetRemoteByTunnel(&scxp_.cmcpStack.protocolStack, "cmcp:focus", s);
    ASSERT_NE(member, nullptr);
    // The callback gets a raw pointer to this object, so it has to outlive the transaction. A null
    // response is recorded as "<null>" and would show up in the final comparison.
    struct Result
    {
        std::mutex mutex;
        std::vector<std::string> responses;
    } result;
    ZelRequest request;
    ZelRequestConstructCStr(&request, "<join/>", 0, ZelAllocatorGetDefault());
    ASSERT_NE(ZelRemoteEntitySendRequest(
                  member, &request,
                  [](ZelTransaction *, const ZelResponse *r, void *data) {
                      Result *out = (Result *)data;
                      std::lock_guard<std::mutex> lock(out->mutex);
                      out->responses.push_back(r != nullptr ? ZelResponseGetUnparsedCStr(r) : "<null>");
                  },
                  &result),
              nullptr);
    ZelRequestDestruct(&request);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The inner packet is escaped text: the less-than sign and the quotes are replaced, while the
    // greater-than sign stays as it is. Its transaction id 1 belongs to the membership stack and
    // is unrelated to the id of the outer request.
    EXPECT_NE(sent[0].find("<remote>7</remote></dialogId><genCmd protocol=\"CMCP\"><cnt>&lt;packet srcUri=&quot;" +
                           std::string(kLocalUri) + "&quot; dstUri=&quot;cmcp:focus&quot; version=&quot;2&quot;>"
                           "&lt;request transactionId=&quot;1&quot;>&lt;join/>&lt;/request>&lt;/packet></cnt>"
                           "</genCmd>"),
              std::string::npos)
        << sent[0];
    // This acknowledges the carrying command and nothing more. The join's own response arrives
    // later, inside a command from the peer.
    PeerResponse((ZelUint32)std::stoul(sent[0].substr(8)), Replies(Reply(1, 7, 200)));
    // The focus's response comes back the same way; "cmcp" in lower case is
    // the application's.
    PeerRequest(3, Commands(Command(7, 1, "<genCmd protocol=\"CMCP\"><cnt>&lt;packet srcUri=\"cmcp:focus\" dstUri=\"" +
                                              std::string(kLocalUri) + "\" version=\"2\">&lt;response "
                                              "transactionId=\"1\">&lt;ok/>&lt;/response>&lt;/packet></cnt></genCmd>")));
    // The carrying command gets its own 200 from the session, whatever the packet inside it
    // contains.
    EXPECT_NE(Sent().back().find(Reply(7, 1, 200)), std::string::npos);
    {
        std::lock_guard<std::mutex> lock(result.mutex);
        // The element was sent as an empty tag and comes back as an open and close pair, since the
        // text is written out anew from the parsed response. The entry is compared as text, so the
        // form matters.
        EXPECT_EQ(result.responses, std::vector<std::string>{"<ok></ok>"});
    }
    ZelRemoteEntityRelease(member);
}

TEST_F(ScxpStackTest, DialogIdsCountUpAcrossKinds)
{
    ZelScxpSessionHandle a = NewSession();
    ZelScxpSessionHandle b = NewSession();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The id is fixed at creation, before Initiate is called. Tests that hard-code dialog 1 or 2
    // depend on this.
    EXPECT_EQ(ZelScxpSessionFromHandle(a)->dialog.localId, 1u);
    EXPECT_EQ(ZelScxpSessionFromHandle(b)->dialog.localId, 2u);
}

TEST_F(ScxpStackTest, ResolvesScxpUris)
{
    // The first case differs from a good URI in the case of its scheme alone, so the scheme is
    // compared case-sensitively. The other errors concern a missing transport parameter and one
    // that names nothing registered.
    struct Case
    {
        const char *uri;
        const char *error;  // nullptr: resolved
    } cases[] = {
        {"SCXP:router@127.0.0.1:6000;transport=SCXPUDP", "Invalid URI. Not SCXP"},
        {"scxp:router@127.0.0.1:6000", "URI does not specify a transport"},
        {"scxp:router@127.0.0.1:6000;transport=NONE", "No transport registered for NONE"},
        {"scxp:other@127.0.0.1:6000;transport=SCXPUDP", nullptr},
    };
    ZelUri peer;
    ZelUriConstructCStr(&peer, kPeerUri, ZelAllocatorGetDefault());
    ZelRemoteEntity *first = GetRemoteByUri(nullptr, &peer, &scxp_);
    ZelUriDestruct(&peer);
    ASSERT_NE(first, nullptr);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.uri);
        ZelUri uri;
        ZelUriConstructCStr(&uri, c.uri, ZelAllocatorGetDefault());
        ZelRemoteEntity *r = GetRemoteByUri(nullptr, &uri, &scxp_);
        ZelUriDestruct(&uri);
        if (c.error != nullptr)
        {
            EXPECT_EQ(r, nullptr);
            // The log is not cleared between cases, but each case expects a different text, so a
            // count of one stays exact.
            EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, c.error).size(), 1u);
        }
        else
        {
            // Users at one host, port and transport share the entity.
            EXPECT_EQ(r, first);
            // Each successful lookup hands out a reference of its own, even when it returns the
            // same entity, and each has to be released.
            ZelRemoteEntityRelease(r);
        }
    }
    ZelRemoteEntityRelease(first);
}

// Event packages ---------------------------------------------------------------------

struct EventRecorder
{
    // Four listeners share this object and no more than one can sit at its start, so the From
    // functions below subtract the member's offset instead of casting directly as RecorderOf does.
    ZelScxpSubscriptionListener subscriber;
    ZelScxpPublicationOwnerListener owner;
    ZelScxpNotifierListener notifier;
    ZelScxpPublicationListener receiver;
    std::mutex mutex;
    std::vector<std::string> events;
    // These results are returned by the callbacks and choose the stack's reply. Zero accepts; a 2
    // becomes 471 for a notify and 470 for a subscribe.
    ZelInt32 notifyResult = 0;
    ZelInt32 subscribeResult = 0;
    ZelInt32 publishResult = 0;
    void Add(const std::string &e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
};

// Valid only for a pointer to the subscriber member of an EventRecorder; the other three do the
// same for their own member.
EventRecorder *FromSubscriber(ZelScxpSubscriptionListener *l)
{
    return (EventRecorder *)((char *)l - offsetof(EventRecorder, subscriber));
}
EventRecorder *FromOwner(ZelScxpPublicationOwnerListener *l)
{
    return (EventRecorder *)((char *)l - offsetof(EventRecorder, owner));
}
EventRecorder *FromNotifier(ZelScxpNotifierListener *l)
{
    return (EventRecorder *)((char *)l - offsetof(EventRecorder, notifier));
}
EventRecorder *FromReceiver(ZelScxpPublicationListener *l)
{
    return (EventRecorder *)((char *)l - offsetof(EventRecorder, receiver));
}

// The failure reason is recorded as its number, so the tests compare against the numeric values of
// the enumeration. The notify callback's return value decides the reply to the peer.
const ZelScxpSubscriptionListenerOps kSubscriberOps = {
    [](ZelScxpSubscriptionListener *l, ZelScxpSubscriptionHandle, const char *resource, const char *event) {
        FromSubscriber(l)->Add(std::string("NotifyReceived(") + resource + "," + event + ")");
        return FromSubscriber(l)->notifyResult;
    },
    [](ZelScxpSubscriptionListener *l, ZelScxpSubscriptionHandle, ZelBool success) {
        FromSubscriber(l)->Add(std::string("Unsubscribed(") + (success ? "true" : "false") + ")");
    },
    [](ZelScxpSubscriptionListener *l, ZelScxpSubscriptionHandle, ZelScxpSubscriptionFailure reason) {
        FromSubscriber(l)->Add("SubscriptionFailed(" + std::to_string((int)reason) + ")");
    },
};
// Failure is the one thing recorded here, so a successful publish leaves no event behind.
const ZelScxpPublicationOwnerListenerOps kOwnerOps = {
    [](ZelScxpPublicationOwnerListener *l, ZelScxpPublicationHandle, ZelScxpPublicationFailure reason) {
        FromOwner(l)->Add("PublicationFailed(" + std::to_string((int)reason) + ")");
    },
};
// A subscribe is recorded with the number of resources it named, an unsubscribe with the package
// alone.
const ZelScxpNotifierListenerOps kNotifierOps = {
    [](ZelScxpNotifierListener *l, ZelScxpNotifierHandle, const ZelUri *, const char *package,
       const ZelVector_ZelString *resources) {
        FromNotifier(l)->Add(std::string("SubscribeReceived(") + package + "," +
                             std::to_string(ZelVector_ZelStringSize(resources)) + ")");
        return FromNotifier(l)->subscribeResult;
    },
    [](ZelScxpNotifierListener *l, ZelScxpNotifierHandle, const ZelUri *, const char *package,
       const ZelVector_ZelString *) { FromNotifier(l)->Add(std::string("UnsubscribeReceived(") + package + ")"); },
};
// A first publish and a later modification arrive in separate callbacks, and both return
// publishResult.
const ZelScxpPublicationListenerOps kReceiverOps = {
    [](ZelScxpPublicationListener *l, const ZelPresenceRecord *) {
        FromReceiver(l)->Add("PublishReceived");
        return FromReceiver(l)->publishResult;
    },
    [](ZelScxpPublicationListener *l, const ZelPresenceRecord *) {
        FromReceiver(l)->Add("PublicationModified");
        return FromReceiver(l)->publishResult;
    },
    [](ZelScxpPublicationListener *l, const char *entity) {
        FromReceiver(l)->Add(std::string("PublicationRemoved(") + entity + ")");
    },
};

// Adds subscriptions and publications to the same stack and peer. All four listener roles are
// recorded in events_, but the notifier and receiver roles have to be registered by the test that
// needs them.
class ScxpEventTest : public ScxpStackTest
{
protected:
    void SetUp() override
    {
        ScxpStackTest::SetUp();
        events_.subscriber.ops = &kSubscriberOps;
        events_.owner.ops = &kOwnerOps;
        events_.notifier.ops = &kNotifierOps;
        events_.receiver.ops = &kReceiverOps;
    }
    void TearDown() override
    {
        // Subscriptions and publications are given back before the base class destructs the stack
        // they belong to.
        for (ZelScxpSubscriptionHandle s : subscriptions_)
        {
            (*s)->Stop(s);
            ZelScxpSubscriptionRelease(s);
        }
        for (ZelScxpPublicationHandle p : publications_)
            ZelScxpPublicationRelease(p);
        ScxpStackTest::TearDown();
    }
    // An empty resource list still gives a handle; it is Subscribe that refuses it. The package is
    // fixed to "conf", and the reference is held by subscriptions_.
    ZelScxpSubscriptionHandle NewSubscription(std::vector<const char *> resources)
    {
        ZelVector_ZelString list;
        ZelVector_ZelStringConstructDefault(&list, ZelAllocatorGetDefault());
        for (const char *r : resources)
        {
            ZelString text;
            ZelStringConstructCStr(&text, r, ZelAllocatorGetDefault());
            ZelVector_ZelStringPushBack(&list, &text);
            ZelStringDestruct(&text);
        }
        ZelUri uri;
        ZelUriConstructCStr(&uri, kPeerUri, ZelAllocatorGetDefault());
        auto s = (ZelScxpSubscriptionHandle)Api()->CreateSubscription(ZelScxpSignalingStackGetInterface(&scxp_), &uri,
                                                                      nullptr, "conf", &list, &events_.subscriber);
        ZelUriDestruct(&uri);
        ZelVector_ZelStringDestruct(&list);
        if (s != nullptr)
            subscriptions_.push_back(s);
        return s;
    }
    ZelScxpPublicationHandle NewPublication()
    {
        ZelUri uri;
        ZelUriConstructCStr(&uri, kPeerUri, ZelAllocatorGetDefault());
        auto p = (ZelScxpPublicationHandle)Api()->CreatePublication(ZelScxpSignalingStackGetInterface(&scxp_), &uri,
                                                                    nullptr, &events_.owner);
        ZelUriDestruct(&uri);
        if (p != nullptr)
            publications_.push_back(p);
        return p;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(events_.mutex);
        return events_.events;
    }
    // The one reply of the last response the stack sent.
    std::string LastReply()
    {
        // Consumes everything sent since the last read and looks at the last message alone, so a
        // test that expects several messages must use Sent.
        std::vector<std::string> sent = Sent();
        if (sent.empty())
            return "<none>";
        // The space after "reply" keeps the pattern from matching the enclosing replies element.
        // The match is greedy and would span several replies, so this suits single-reply
        // documents. Without a match the whole message is returned, which makes the failure
        // readable.
        static const quorveltest::Regex reply("<reply .*</reply>");
        std::vector<std::string> m;
        return reply.Search(sent.back(), &m) ? m[0] : sent.back();
    }

    EventRecorder events_;
    std::vector<ZelScxpSubscriptionHandle> subscriptions_;
    std::vector<ZelScxpPublicationHandle> publications_;
};

TEST_F(ScxpEventTest, SubscriberReceivesNotifiesAndUnsubscribes)
{
    ZelScxpSubscriptionHandle s = NewSubscription({"room-1", "room-2"});
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE((*s)->Subscribe(s));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<dialogId><local>1</local></dialogId><sub><rsrc>room-1</rsrc><rsrc>room-2</rsrc><pkg>conf"
                           "</pkg><dur>3600</dur></sub>"),
              std::string::npos)
        << sent[0];
    // A notify while subscribing reaches the listener; result 2 is a syntax error.
    events_.notifyResult = 2;
    // The sender id 9 in the commands below reaches the stack before any reply to the subscribe
    // has introduced it, and the notify is still delivered.
    const std::string notify = "<noti><rsrc>room-1</rsrc><pkg>conf</pkg><evt>e</evt><et>t</et></noti>";
    PeerRequest(1, Commands(Command(9, 1, notify)));
    EXPECT_EQ(LastReply(), Reply(9, 1, 471));
    // Unsubscribe before the acknowledgement waits for it; notifies are
    // then ignored.
    EXPECT_TRUE((*s)->Unsubscribe(s));
    // The unsubscribe is held back until the subscribe is acknowledged, since the notifier's id
    // has to be confirmed first.
    EXPECT_EQ(Sent(), std::vector<std::string>{});
    PeerRequest(2, Commands(Command(9, 1, notify)));
    EXPECT_EQ(LastReply(), Reply(9, 1, 200));
    PeerResponse(1, Replies(Reply(1, 9, 200)));
    // The acknowledgement releases the held command, now addressed to the remote id 9 it carried.
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<remote>9</remote></dialogId><cUnsub><rsrc>room-1</rsrc><rsrc>room-2</rsrc><pkg>conf</pkg>"
                           "</cUnsub>"),
              std::string::npos)
        << sent[0];
    PeerResponse(2, Replies(Reply(1, 9, 200)));
    // Two notifies arrived but one is listed: the second got a 200 without reaching the listener.
    EXPECT_EQ(Events(), (std::vector<std::string>{"NotifyReceived(room-1,e)", "Unsubscribed(true)"}));
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&scxp_.dialogs), 0u);
}

TEST_F(ScxpEventTest, SubscriptionFailuresCarryTheirReason)
{
    struct Case
    {
        int code;
        // The numeric value of ZelScxpSubscriptionFailure, in the form the listener records it.
        int reason;
    } cases[] = {{403, 3}, {470, 4}, {472, 5}, {404, 7}, {500, 8}, {200, 2}};
    ZelUint32 transaction = 1;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.code);
        events_.events.clear();
        ZelScxpSubscriptionHandle s = NewSubscription({"r"});
        ASSERT_TRUE((*s)->Subscribe(s));
        // A 200 without the notifier's id breaks the protocol.
        PeerResponse(transaction, Replies(Reply(transaction, 0, c.code)));
        // The 200 fails as well, with reason 2, because Reply leaves out the remote id when it is
        // 0 and the subscriber would have no dialog to address.
        EXPECT_EQ(Events(), std::vector<std::string>{"SubscriptionFailed(" + std::to_string(c.reason) + ")"});
        transaction++;
    }
    // Without resources nothing is sent.
    ZelScxpSubscriptionHandle empty = NewSubscription({});
    ASSERT_NE(empty, nullptr);
    Sent();
    // With no resources both calls return false instead of sending an empty list. The Sent call
    // above drops the earlier subscribes so the final check sees this handle alone.
    EXPECT_FALSE((*empty)->Subscribe(empty));
    EXPECT_FALSE((*empty)->Unsubscribe(empty));
    EXPECT_EQ(Sent(), std::vector<std::string>{});
}

TEST_F(ScxpEventTest, NotifierOffersTheSubscriptionToTheListener)
{
    // Without this registration the same subscribe would be answered with 501.
    Api()->SetSubscriptionListener(ZelScxpSignalingStackGetInterface(&scxp_), &events_.notifier, nullptr);
    const std::string subscribe = "<sub><rsrc>a</rsrc><rsrc>b</rsrc><pkg>conf</pkg><dur>60</dur></sub>";
    PeerRequest(1, Commands(Command(4, 0, subscribe)));
    EXPECT_EQ(LastReply(), Reply(4, 1, 200));
    // A second subscribe on the dialog is not offered again.
    PeerRequest(2, Commands(Command(4, 1, subscribe)));
    EXPECT_EQ(LastReply(), Reply(4, 1, 200));
    PeerRequest(3, Commands(Command(4, 1, "<cUnsub><rsrc>a</rsrc><pkg>conf</pkg></cUnsub>")));
    EXPECT_EQ(LastReply(), Reply(4, 1, 200));
    // Two subscribes were accepted but one is listed. The 2 is the number of resources in the
    // first.
    EXPECT_EQ(Events(), (std::vector<std::string>{"SubscribeReceived(conf,2)", "UnsubscribeReceived(conf)"}));
    // A refusing listener ends the notifier.
    events_.subscribeResult = 2;
    PeerRequest(4, Commands(Command(5, 0, subscribe)));
    EXPECT_EQ(LastReply(), Reply(5, 2, 470));
    // An empty table shows that both notifiers are gone: the refused one, and the earlier one,
    // ended by an unsubscribe that named just one of its two resources.
    EXPECT_EQ(ZelUnordered_ZelUint__ZelVoidPtrSize(&scxp_.dialogs), 0u);
}

TEST_F(ScxpEventTest, ReceiverGrantsTagsAndExpiries)
{
    // Registers the receiving side. The publishes below share dialog 3/1, and each change must
    // name the tag granted last.
    Api()->SetPublicationListener(ZelScxpSignalingStackGetInterface(&scxp_), &events_.receiver);
    const std::string presence = "<presence entity=\"pres:ep@example.com\"></presence>";
    // The tag counter is process-wide: read the first tag and count from it.
    PeerRequest(1, Commands(Command(3, 0, "<pub>" + presence + "</pub>")));
    std::string first = LastReply();
    std::vector<std::string> m;
    ASSERT_TRUE(quorveltest::Regex("<etag>zel-(\\d+)</etag>").Search(first, &m)) << first;
    int tag = std::stoi(m[1]);
    // A publish without an expiry is granted 1800.
    EXPECT_EQ(first, Reply(3, 1, 200, "<pubAck><etag>zel-" + std::to_string(tag) + "</etag><expire>1800</expire>"
                                      "</pubAck>"));
    // The cases depend on each other. If the first tag is 5, the expiry of 600 is refused with a
    // minimum of 900 and 5 stays valid; 10000 is cut to 7200 and the tag becomes 6; a wrong tag
    // gets 402 and changes nothing; expiry 0 with tag 6 removes the publication, so repeating it
    // gives 404.
    struct Case
    {
        std::string publish;
        std::string reply;
    } cases[] = {
        {"<pub><ifMatch>zel-" + std::to_string(tag) + "</ifMatch><expire>600</expire>" + presence + "</pub>",
         Reply(3, 1, 408, "<pubAck><minExpire>900</minExpire></pubAck>")},
        {"<pub><ifMatch>zel-" + std::to_string(tag) + "</ifMatch><expire>10000</expire>" + presence + "</pub>",
         Reply(3, 1, 200, "<pubAck><etag>zel-" + std::to_string(tag + 1) + "</etag><expire>7200</expire></pubAck>")},
        {"<pub><ifMatch>wrong</ifMatch>" + presence + "</pub>", Reply(3, 1, 402)},
        {"<pub><ifMatch>zel-" + std::to_string(tag + 1) + "</ifMatch><expire>0</expire></pub>", Reply(3, 1, 200)},
        {"<pub><ifMatch>zel-" + std::to_string(tag + 1) + "</ifMatch><expire>0</expire></pub>", Reply(3, 1, 404)},
    };
    ZelUint32 transaction = 2;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.publish);
        PeerRequest(transaction++, Commands(Command(3, 1, c.publish)));
        EXPECT_EQ(LastReply(), c.reply);
    }
    // The refused publishes do not reach the listener. The removal carried no presence document,
    // so the entity name comes from what was published earlier.
    EXPECT_EQ(Events(), (std::vector<std::string>{"PublishReceived", "PublicationModified",
                                                  "PublicationRemoved(pres:ep@example.com)"}));
}

TEST_F(ScxpEventTest, PublisherNamesTheReceiversTagAfterTheFirstPublish)
{
    ZelScxpPublicationHandle p = NewPublication();
    ASSERT_NE(p, nullptr);
    ZelUri uri;
    ZelUriConstructCStr(&uri, "pres:ep@example.com", ZelAllocatorGetDefault());
    ZelPresenceRecord record;
    ZelPresenceRecordConstructFromUri(&record, &uri, ZelAllocatorGetDefault());
    ZelUriDestruct(&uri);
    ASSERT_TRUE((*p)->Publish(p, &record));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // There is no tag to match until the receiver has granted one.
    EXPECT_EQ(sent[0].find("<ifMatch>"), std::string::npos) << sent[0];
    PeerResponse(1, Replies(Reply(1, 6, 200, "<pubAck><etag>zel-77</etag><expire>1800</expire></pubAck>")));
    ASSERT_TRUE((*p)->Publish(p, &record));
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The tag is sent back exactly as received, together with the dialog id 6 from the same reply.
    EXPECT_NE(sent[0].find("<remote>6</remote></dialogId><pub><ifMatch>zel-77</ifMatch>"), std::string::npos)
        << sent[0];
    // A refusal is final.
    PeerResponse(2, Replies(Reply(1, 6, 403)));
    // The refusal is reported once, and the publication then rejects further calls.
    EXPECT_EQ(Events(), std::vector<std::string>{"PublicationFailed(3)"});
    EXPECT_FALSE((*p)->Publish(p, nullptr));
    ZelPresenceRecordDestruct(&record);
    // A command addressed to a publisher breaks the protocol.
    ZelScxpPublicationHandle q = NewPublication();
    // On a new publication a null record is accepted and a request is sent. This one is dialog 2,
    // and transaction 3, because the stack's request numbers run on across dialogs.
    ASSERT_TRUE((*q)->Publish(q, nullptr));
    Sent();
    PeerResponse(3, Replies(Reply(2, 8, 200, "<pubAck><etag>zel-78</etag></pubAck>")));
    PeerRequest(1, Commands(Command(8, 2, "<sTerm></sTerm>")));
    // The dialog exists and both ids match, so the answer is 402 and not the 404 given for an
    // unknown dialog.
    EXPECT_EQ(LastReply(), Reply(8, 2, 402));
}

}  // namespace
