// The protocol stack, its remote entities, transactions and stack
// connections over an in-process transport, on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ZelStackTestSupport.h"

using namespace zelstacktest;

namespace {

// The two ends used throughout. The engine is always built as kLocal and the packets the tests
// deliver name kPeer as their source. The ports match the addresses the tests build: 5000 for the
// listener, 6000 for the peer.
const char *kLocal = "scxp:client@127.0.0.1:5000";
const char *kPeer = "scxp:router@127.0.0.1:6000";

// What a completion callback saw.
struct Completion
{
    // Guards both vectors, since one test moves the clock on a second thread. Tests index
    // responses or at directly only after Count has shown that an entry is there.
    std::mutex mutex;
    std::vector<std::string> responses;  // "<null>" for a failure
    std::vector<ZelTime> at;
    void Add(const ZelResponse *r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        responses.push_back(r != nullptr ? std::string(ZelResponseGetUnparsedCStr(r)) : "<null>");
        // Taken from the same virtual clock the tests advance, so a completion time can be
        // compared exactly. Entry i belongs to responses[i].
        at.push_back(ZelTimeGetCurrentMonotonicTime());
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return responses.size();
    }
};

// userData is the raw Completion pointer that was given to Send. It must outlive the transaction,
// because destroying the stack also completes requests that are still pending.
void OnCompletion(ZelTransaction *, const ZelResponse *response, void *userData)
{
    ((Completion *)userData)->Add(response);
}

// The application: counts requests and answers each with <pong/>, or
// declines when told to.
struct Application
{
    std::atomic<int> requests{0};
    // Read only while answer is true, because OnRequest tests answer first.
    bool decline = false;
    bool answer = true;
    // Transactions left unanswered because answer was false, kept so that a test can respond to
    // them later.
    std::vector<ZelTransaction *> held;
};

// Counts the request before choosing an outcome, so requests also includes the held and the
// declined ones. Repeats that the stack absorbs itself never get here, which is what the duplicate
// tests measure.
void OnRequest(ZelProtocolStack *, ZelRemoteEntity *remote, ZelTransaction *t, const ZelRequest *, void *userData)
{
    Application *app = (Application *)userData;
    app->requests++;
    if (!app->answer)
    {
        app->held.push_back(t);
        return;
    }
    if (app->decline)
    {
        // A null response is the explicit way to decline: it finishes the transaction without a
        // packet. Returning without any call, as in the branch above, leaves it open until the
        // stack gives up on the application.
        ZelRemoteEntitySendResponse(remote, nullptr, t);
        return;
    }
    ZelResponse response;
    ZelResponseConstructCStr(&response, "<pong/>", 0, ZelAllocatorGetDefault());
    ZelRemoteEntitySendResponse(remote, &response, t);
    // The response object stays the handler's own and is destructed here once the send call has
    // returned.
    ZelResponseDestruct(&response);
}

// Builds what the peer would send: kPeer is always the source, while dst and version can be varied
// to provoke the destination and version checks.
std::string PeerPacket(const std::string &body, const char *dst = kLocal, int version = 2)
{
    return std::string("<packet srcUri=\"") + kPeer + "\" dstUri=\"" + dst + "\" version=\"" +
           std::to_string(version) + "\">" + body + "</packet>";
}

// The mirror of PeerPacket, used as the expected output. Tests compare whole strings, so the
// attribute order and quoting here must match what the stack writes. src changes only after the
// engine has adopted another uri.
std::string EnginePacket(const std::string &body, const char *src = kLocal)
{
    return std::string("<packet srcUri=\"") + src + "\" dstUri=\"" + kPeer + "\" version=\"2\">" + body +
           "</packet>";
}

// Shared by the datagram, tunnel and, through StreamTest, the stream tests. A test builds a stack,
// drives it with Deliver and Advance, then looks at the transport's sends, the captured log and
// the completions.
class ProtocolStackTest : public StackFixture
{
protected:
    // A datagram stack whose messages leave at once, as the signalling
    // stacks configure it.
    void BuildDatagram(ZelTime sendDelay = 0)
    {
        ZelStackConfig config;
        ZelStackConfigConstructUnreliable(&config);
        config.sendDelay = sendDelay;
        Build(&udp_, config, kLocal);
        // OnRequest casts the stack's userData to Application, so both must be set before the
        // first request is delivered.
        ZelProtocolStackSetRequestHandler(&stack_, OnRequest);
        stack_.userData = &app_;
    }
    // Returns a counted reference that the test has to release. With an address given, the entity
    // can send before anything has been received from the peer.
    ZelRemoteEntity *Peer(ZelUint16 port = 6000)
    {
        Address a(udp_.get(), "127.0.0.1", port);
        return ZelProtocolStackGetRemoteByUri(&stack_, kPeer, udp_.get(), a.get());
    }
    // Returns null when the stack refuses the message, so callers assert on the result. The
    // request object is destructed right after the call, while done is kept by pointer until the
    // transaction ends.
    ZelTransaction *Send(ZelRemoteEntity *remote, const char *body, Completion *done)
    {
        ZelRequest request;
        ZelRequestConstructCStr(&request, body, 0, ZelAllocatorGetDefault());
        ZelTransaction *t = ZelRemoteEntitySendRequest(remote, &request, OnCompletion, done);
        ZelRequestDestruct(&request);
        return t;
    }
    // The raw bytes of each send in order, without time or destination, for comparing a whole
    // exchange at once.
    std::vector<std::string> Texts(FakeTransport *t)
    {
        std::vector<std::string> texts;
        for (const Sent &s : t->Sends())
            texts.push_back(s.bytes);
        return texts;
    }

    Application app_;
};

// Runs one unanswered request per random byte on a fresh stack, and checks when each copy leaves
// and when the request fails.
TEST_F(ProtocolStackTest, RetransmitsOnTheDatagramScheduleAndFailsAtTheRequestTimeout)
{
    // The random byte places a retransmission between the old and the
    // doubled estimate: 0 takes the old, 255 the doubled one.
    struct Case
    {
        // Pinned for the whole case, which makes the otherwise random spacing exact.
        ZelUint8 randomByte;
        // With byte 128 the second wait is 2 s plus 128/255 of the 2 s up to the doubled estimate,
        // about 3.004 s, so the third send falls at about 5.004 s.
        std::vector<ZelTime> sends;  // relative to the first
    } cases[] = {
        {0, {0, 2 * kSec, 4 * kSec, 8 * kSec}},
        {255, {0, 2 * kSec, 6 * kSec, 11 * kSec}},
        {128, {0, 2 * kSec, 2 * kSec + 2 * kSec + (2 * kSec) * 128 / 255, 0}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.randomByte);
        FixRandomByte(c.randomByte);
        BuildDatagram();
        ZelRemoteEntity *peer = Peer();
        ASSERT_NE(peer, nullptr);
        Completion done;
        ZelTime start = Now();
        ASSERT_NE(Send(peer, "<ping/>", &done), nullptr);
        // Stopping at 29 s and then adding one second shows that the failure comes at the 30 s
        // limit and not earlier, although the last resend went out long before.
        Advance(29 * kSec);
        EXPECT_EQ(done.Count(), 0u);
        Advance(1 * kSec);
        ASSERT_EQ(done.Count(), 1u);
        EXPECT_EQ(done.responses[0], "<null>");
        EXPECT_EQ(done.at[0] - start, 30 * kSec);
        std::vector<Sent> sends = udp_.Sends();
        // One original and three resends, then silence until the timeout.
        ASSERT_EQ(sends.size(), 4u);
        for (size_t i = 0; i < sends.size(); i++)
        {
            // A resend repeats the same transaction id and body, which is how the receiver
            // recognises a duplicate. The id is 1 in each case because the stack and its entity
            // are built anew.
            EXPECT_EQ(sends[i].bytes, EnginePacket("<request transactionId=\"1\"><ping/></request>"));
            EXPECT_EQ(sends[i].to, "127.0.0.1:6000");
            EXPECT_LE(sends[i].at - start, 20 * kSec);
            if (i > 0 && i < 3)
            {
                // Only the second and third sends are compared with the table. The fourth is
                // bounded below by its distance from the third.
                EXPECT_EQ(sends[i].at - start, c.sends[i]) << i;
            }
        }
        // The last wait lies between 4 s and 5 s: byte 0 gives 8 - 4 = 4 s, and byte 255 gives 11
        // - 6 = 5 s, less than a doubling of the previous 4 s would give.
        EXPECT_LE(sends[3].at - sends[2].at, 5 * kSec);
        EXPECT_GE(sends[3].at - sends[2].at, 4 * kSec);
        EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, "No response received for request 1").size(), 1u);
        ZelRemoteEntityRelease(peer);
        // The transport and the log outlive the stack here, so both are cleared for the next case.
        // Otherwise the counts of four sends and one log line would include the previous case.
        DestroyStack();
        udp_.ClearSends();
        log_->Clear();
    }
}

// Uses the datagram transport with the reliable settings, so the differences from the previous
// test come from the configuration and not from the transport.
TEST_F(ProtocolStackTest, StreamDefaultsSendOnceAndNeverAcknowledge)
{
    ZelStackConfig config;
    ZelStackConfigConstructReliable(&config);
    config.sendDelay = 0;
    // A message-oriented transport with the stream settings: one send, a
    // failure at 30 s, and a response that is not acknowledged.
    Build(&udp_, config, kLocal);
    Address a(udp_.get(), "127.0.0.1", 6000);
    ZelRemoteEntity *peer = ZelProtocolStackGetRemoteByUri(&stack_, kPeer, udp_.get(), a.get());
    Completion first, second;
    ASSERT_NE(Send(peer, "<a/>", &first), nullptr);
    Advance(30 * kSec);
    // Thirty seconds without an answer still give a single send, where the datagram settings would
    // have produced four.
    EXPECT_EQ(udp_.Sends().size(), 1u);
    ASSERT_EQ(first.Count(), 1u);
    EXPECT_EQ(first.responses[0], "<null>");
    ASSERT_NE(Send(peer, "<b/>", &second), nullptr);
    Deliver(&udp_, PeerPacket("<response transactionId=\"2\"><ok/></response>"));
    ASSERT_EQ(second.Count(), 1u);
    // The response is read back from its parsed form, so the empty element that was delivered
    // comes back as a start tag and an end tag.
    EXPECT_EQ(second.responses[0], "<ok></ok>");
    Completion third;
    udp_.ClearSends();
    ASSERT_NE(Send(peer, "<c/>", &third), nullptr);
    // No ack comes before the request, although response 2 has just been received. With the
    // datagram settings the next packet would start with one.
    EXPECT_EQ(Texts(&udp_), std::vector<std::string>{EnginePacket("<request transactionId=\"3\"><c/></request>")});
    ZelRemoteEntityRelease(peer);
    // The third request is still pending at this point, so its Completion has to be alive while
    // the stack is destroyed.
    DestroyStack();
}

// Follows request 7 through its life at the receiver: answered, answered again from the kept
// response, acknowledged, remembered by id only, and finally forgotten.
TEST_F(ProtocolStackTest, RepeatedRequestIsAnsweredFromTheRetainedResponseAndResponsesAreAcked)
{
    BuildDatagram();
    const std::string request = PeerPacket("<request transactionId=\"7\"><ping/></request>");
    const std::string answer = EnginePacket("<response transactionId=\"7\"><pong/></response>");
    Deliver(&udp_, request);
    EXPECT_EQ(app_.requests.load(), 1);
    // The peer lost the response and asks again.
    Deliver(&udp_, request);
    // The count stays at 1 while a second identical answer goes out: the stack replays the stored
    // response without asking the application.
    EXPECT_EQ(app_.requests.load(), 1);
    EXPECT_EQ(Texts(&udp_), (std::vector<std::string>{answer, answer}));

    // The engine's next packet acknowledges the response it received.
    ZelRemoteEntity *peer = ZelProtocolStackFindRemote(&stack_, kPeer);
    // The entity was created by the incoming packet, not by the test. The lookup gives a reference
    // that is released at the end and keeps the entity, with its statistics, alive meanwhile.
    ASSERT_NE(peer, nullptr);
    Completion done;
    // The engine numbers its own requests from 1, independently of the peer's id 7.
    ASSERT_NE(Send(peer, "<one/>", &done), nullptr);
    Deliver(&udp_, PeerPacket("<response transactionId=\"1\"><ok/></response>"));
    ASSERT_EQ(done.Count(), 1u);
    ASSERT_NE(Send(peer, "<two/>", &done), nullptr);
    std::vector<std::string> texts = Texts(&udp_);
    // Two copies of the answer, then the two requests. The ack does not travel alone but waits for
    // the next packet, here the fourth.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[3], EnginePacket("<ack>1</ack><request transactionId=\"2\"><two/></request>"));

    // Acknowledged, the response is forgotten but its id stays remembered
    // until the retention ends: a repeat is ignored, a later one is new.
    Deliver(&udp_, PeerPacket("<ack>7</ack>"));
    Deliver(&udp_, request);
    EXPECT_EQ(app_.requests.load(), 1);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, "Ignoring duplicate request 7 from " + std::string(kPeer) +
                                                 ". Response already acked.")
                  .size(),
              1u);
    // One second more than the 30 s for which the id is remembered. Request 2 is never answered,
    // so it is resent and times out in this span as well, which the remaining checks do not look
    // at.
    Advance(31 * kSec);
    Deliver(&udp_, request);
    EXPECT_EQ(app_.requests.load(), 2);
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&peer->transactions, &s);
    // One ack arrived for response 7, and one resend came from the repeat that was delivered
    // before that ack. The ignored repeat adds to neither.
    EXPECT_EQ(s.responsesAcked, 1u);
    EXPECT_EQ(s.responsesResent, 1u);
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

// Compares the two ways of sending nothing. Request 1 is declined and ends at once, while request
// 2 is held and ends when the stack stops waiting for the application.
TEST_F(ProtocolStackTest, DecliningSendsNothingAndSilenceTimesOut)
{
    BuildDatagram();
    ZelRemoteEntity *peer = Peer();
    app_.decline = true;
    Deliver(&udp_, PeerPacket("<request transactionId=\"1\"><x/></request>"));
    app_.decline = false;
    app_.answer = false;
    Deliver(&udp_, PeerPacket("<request transactionId=\"2\"><x/></request>"));
    EXPECT_TRUE(udp_.Sends().empty());
    Advance(29 * kSec);
    // The line names request 2 only, since the declined request was already finished and has no
    // timeout left to reach.
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Application did not respond to request 2").size(), 1u);
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&peer->transactions, &s);
    EXPECT_EQ(s.requestsIgnored, 1u);
    EXPECT_EQ(s.noAppResponse, 1u);
    // A late answer to the timed-out transaction is refused.
    for (ZelTransaction *t : app_.held)
    {
        // held contains only the transaction of request 2, because decline was switched off and
        // answer cleared between the two deliveries.
        ZelResponse response;
        ZelResponseConstructCStr(&response, "<late/>", 0, ZelAllocatorGetDefault());
        ZelRemoteEntitySendResponse(peer, &response, t);
        ZelResponseDestruct(&response);
    }
    EXPECT_TRUE(udp_.Sends().empty());
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

// Covers the ways a pending packet leaves or is kept from leaving: by reaching sixteen messages,
// by the send delay running out, and not at all for a message too big for any packet.
TEST_F(ProtocolStackTest, BatchesSixteenRequestsIntoOnePacketAndRefusesOversizedMessages)
{
    BuildDatagram(20 * kMs);
    ZelRemoteEntity *peer = Peer();
    Completion done;
    std::string body;
    for (int i = 1; i <= 15; i++)
    {
        ASSERT_NE(Send(peer, "<m/>", &done), nullptr);
        body += "<request transactionId=\"" + std::to_string(i) + "\"><m/></request>";
    }
    // The clock has not moved, so fifteen messages are still waiting for the 20 ms delay.
    EXPECT_TRUE(udp_.Sends().empty());
    ASSERT_NE(Send(peer, "<m/>", &done), nullptr);
    body += "<request transactionId=\"16\"><m/></request>";
    // The sixteenth message sends the packet immediately, again without moving the clock. The body
    // holds the requests in the order of their ids.
    EXPECT_EQ(Texts(&udp_), std::vector<std::string>{EnginePacket(body)});
    // Every queued request was reported sent with the packet.
    ZelTransactionStatistics s;
    ZelTransactionManagerGetStatistics(&peer->transactions, &s);
    EXPECT_EQ(s.requestsSent, 16u);

    // A lone message waits for the send delay.
    udp_.ClearSends();
    ASSERT_NE(Send(peer, "<n/>", &done), nullptr);
    EXPECT_TRUE(udp_.Sends().empty());
    Advance(20 * kMs);
    // The delay is far below the first retransmission time, so this one packet can only be the new
    // request and not a resend of the sixteen.
    EXPECT_EQ(udp_.Sends().size(), 1u);

    udp_.ClearSends();
    // The text alone is 70,000 characters, so no flush of the pending packet could make room for
    // it.
    std::string huge = "<big>" + std::string(70000, 'x') + "</big>";
    EXPECT_EQ(Send(peer, huge.c_str(), &done), nullptr);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Message exceeds maximum packet size").size(), 1u);
    // Waiting out the send delay shows that the refused message did not stay behind in the queue.
    Advance(20 * kMs);
    EXPECT_TRUE(udp_.Sends().empty());
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

TEST_F(ProtocolStackTest, MessageThatOverflowsThePendingPacketFlushesItFirst)
{
    ZelStackConfig config;
    ZelStackConfigConstructUnreliable(&config);
    // Each request element takes 84 characters, 47 of content and 37 of wrapper, and the packet
    // around it takes 101. One request makes 185 and fits in 200, two would make 269 and do not.
    config.maxPacketSize = 200;
    Build(&udp_, config, kLocal);
    ZelRemoteEntity *peer = Peer();
    Completion done;
    std::string a = "<a>" + std::string(40, 'a') + "</a>";
    std::string b = "<b>" + std::string(40, 'b') + "</b>";
    ASSERT_NE(Send(peer, a.c_str(), &done), nullptr);
    // The send delay keeps its default here, so the first message waits for company.
    EXPECT_TRUE(udp_.Sends().empty());
    // Queuing the second message pushes the first one out at once. The second then starts a new
    // packet, with its own delay.
    ASSERT_NE(Send(peer, b.c_str(), &done), nullptr);
    EXPECT_EQ(Texts(&udp_),
              std::vector<std::string>{EnginePacket("<request transactionId=\"1\">" + a + "</request>")});
    Advance(20 * kMs);
    EXPECT_EQ(Texts(&udp_).back(), EnginePacket("<request transactionId=\"2\">" + b + "</request>"));
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

// The version is checked before anything in the packet takes effect, while an unexpected
// destination uri is accepted and changes how the engine names itself from then on.
TEST_F(ProtocolStackTest, OtherVersionsAreDroppedAndAnotherDestinationUriIsAdopted)
{
    BuildDatagram();
    ZelRemoteEntity *peer = Peer();
    Completion done;
    ASSERT_NE(Send(peer, "<ping/>", &done), nullptr);
    // Version 1: not even the response is taken.
    Deliver(&udp_, PeerPacket("<response transactionId=\"1\"><ok/></response><request transactionId=\"3\"><x/></request>",
                              kLocal, 1));
    // The packet carried both a valid response and a new request. Neither took effect, so request
    // 1 stays open and can be answered by the next delivery.
    EXPECT_EQ(done.Count(), 0u);
    EXPECT_EQ(app_.requests.load(), 0);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR,
                         "Received packet with incompatible version 1 from " + std::string(kPeer))
                  .size(),
              1u);

    Deliver(&udp_, PeerPacket("<response transactionId=\"1\"><ok/></response>", "scxp:client@192.0.2.9:5000"));
    EXPECT_EQ(done.Count(), 1u);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, std::string(kPeer) + " thinks my uri is scxp:client@192.0.2.9:5000")
                  .size(),
              1u);
    udp_.ClearSends();
    ASSERT_NE(Send(peer, "<again/>", &done), nullptr);
    // The adopted uri is now the source of outgoing packets. The ack belongs to the response that
    // came in the same packet as the new uri.
    EXPECT_EQ(Texts(&udp_), std::vector<std::string>{EnginePacket(
                                "<ack>1</ack><request transactionId=\"2\"><again/></request>",
                                "scxp:client@192.0.2.9:5000")});
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

// On datagrams a peer is known by its uri and its address together. A packet that names a known
// uri but comes from another port must not reach the application or draw a reply.
TEST_F(ProtocolStackTest, DatagramNamingAKnownPeerFromAnotherAddressIsDropped)
{
    BuildDatagram();
    ZelRemoteEntity *peer = Peer(6000);
    Deliver(&udp_, PeerPacket("<request transactionId=\"1\"><x/></request>"), "127.0.0.1", 6001);
    EXPECT_EQ(app_.requests.load(), 0);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_WARNING,
                         "Dropped packet from 127.0.0.1:6001 claiming to be " + std::string(kPeer))
                  .size(),
              1u);
    EXPECT_TRUE(udp_.Sends().empty());
    Deliver(&udp_, PeerPacket("<request transactionId=\"1\"><x/></request>"), "127.0.0.1", 6000);
    // The second packet has the same transaction id as the dropped one and still counts as new, so
    // the dropped packet left no trace in the duplicate check.
    EXPECT_EQ(app_.requests.load(), 1);
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

// Sends broken XML along both receive paths, the datagram delivery and ProcessData, and checks
// that the parser is usable again for the next delivery.
TEST_F(ProtocolStackTest, SyntaxErrorsAreLoggedAndTheNextDeliveryIsProcessed)
{
    BuildDatagram();
    Deliver(&udp_, "<packet srcUri=\"x\"");
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Syntax Error").size(), 1u);

    // A message-oriented transport that delivers through ProcessData: each
    // delivery is a whole packet.
    FakeSocket *s = udp_.socket();
    ZelInt32 state = 0;
    Address from(udp_.get(), "127.0.0.1", 6000);
    ZelTransportConnection *c = ZelTransportSocketCreateConnection(&s->base, from.get(), nullptr, &state);
    // Plays the transport's part: the receiver returns its own context for the connection, and
    // that pointer has to accompany each later callback for it.
    void *sc = s->receiver->plugIn->NewConnection(s->receiver, &s->base, c, udp_.get());
    ASSERT_NE(sc, nullptr);
    std::string bad = PeerPacket("<request transactionId=\"1\"><x></request>");
    std::string good = PeerPacket("<request transactionId=\"2\"><x/></request>");
    // Takes the transport's callback lock around the direct calls, as the stream fixture does. It
    // is held to the end of the test.
    std::lock_guard<std::recursive_mutex> callbacks(udp_.callbackLock);
    s->receiver->plugIn->ProcessData(s->receiver, c, sc, (const ZelUint8 *)bad.data(), (ZelUint32)bad.size(), 0, 0);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Syntax Error: Line 1, Column").size(), 1u);
    s->receiver->plugIn->ProcessData(s->receiver, c, sc, (const ZelUint8 *)good.data(), (ZelUint32)good.size(), 0,
                                     0);
    // Only request 2 was dispatched. Request 1 has its start tag and id intact, but the mismatched
    // tag inside it discards the whole packet.
    EXPECT_EQ(app_.requests.load(), 1);
    // Bound to the peer, the connection carries the answer.
    EXPECT_EQ(Texts(&udp_), std::vector<std::string>{EnginePacket("<response transactionId=\"2\"><pong/></response>")});
}

TEST_F(ProtocolStackTest, SecretsAreMaskedInLoggedPackets)
{
    BuildDatagram();
    ZelRemoteEntity *peer = Peer();
    Completion done;
    ASSERT_NE(Send(peer, "<login><authinfo>s3cret</authinfo></login>", &done), nullptr);
    // Proves that a masked packet was really logged. Without it the loop would also pass if no
    // record mentioned the packet.
    bool masked = false;
    for (const zeltest::CapturedRecord &r : log_->Records())
    {
        // Checked on each record of any level, not only on the one that logs the sent packet.
        EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
        if (r.level == ZEL_LOG_LEVEL_SENT && r.message.find("<authinfo>***</authinfo>") != std::string::npos)
            masked = true;
    }
    EXPECT_TRUE(masked);
    // The packet itself is unchanged.
    EXPECT_NE(Texts(&udp_).at(0).find("<authinfo>s3cret</authinfo>"), std::string::npos);
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

TEST(ProtocolStackMaskTest, MasksTheContentOfEverySecretElement)
{
    // Each row pins one rule. A namespace prefix is ignored and attributes are kept, nested markup
    // is hidden with its parent, names match whole, so kk and keys stay readable, a self-closing
    // element hides nothing after it, an unclosed one is masked to the end, and a quoted angle
    // bracket does not end the tag.
    struct Case
    {
        std::string in, out;
    } cases[] = {
        {"<a><auth>x</auth></a>", "<a><auth>***</auth></a>"},
        {"<scel:key len=\"2\">abc</scel:key><salt>s</salt>", "<scel:key len=\"2\">***</scel:key><salt>***</salt>"},
        {"<pw/><password>p<i>q</i></password>", "<pw/><password>***</password>"},
        {"<k>1</k><kk>2</kk><keys>3</keys>", "<k>***</k><kk>2</kk><keys>3</keys>"},
        {"<password>open", "<password>***"},
        {"<key a='>'>v</key>", "<key a='>'>***</key>"},
        {"plain text", "plain text"},
    };
    // There is no fixture here to do this, so the test pairs initialise and uninitialise itself.
    ASSERT_TRUE(ZelProtocolStackInitialize());
    for (const Case &c : cases)
    {
        ZelString out;
        ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
        // A null state means that the text stands alone. Nothing is carried over from one row to
        // the next.
        EXPECT_TRUE(ZelProtocolStackMaskSecrets(c.in.data(), (ZelUint32)c.in.size(), &out, nullptr));
        EXPECT_EQ(std::string(ZelStringCStr(&out)), c.out) << c.in;
        ZelStringDestruct(&out);
    }
    // Pieces of one stream: the secret continues into the next piece.
    ZelStackConnectionMaskState state = {};
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    // The secret opens in the first piece, fills the second and closes in the third. The second
    // piece has no tag of its own, so only the carried state tells that it must be hidden.
    const char *pieces[] = {"<a><pw>ab", "cd", "ef</pw><b>ok</b>"};
    for (const char *p : pieces)
        ZelProtocolStackMaskSecrets(p, (ZelUint32)strlen(p), &out, &state);
    // Each piece writes its own three asterisks for its part of the secret, which makes nine. The
    // mask shows the number of pieces and not the length of the text.
    EXPECT_EQ(std::string(ZelStringCStr(&out)), "<a><pw>*********</pw><b>ok</b>");
    ZelStringDestruct(&out);
    ZelProtocolStackUninitialize();
}

TEST_F(ProtocolStackTest, StatisticsAfterAnExchangeAndRemotesStillHeldAtDestruction)
{
    // With 255 each wait uses the fully doubled estimate, which makes the resend count and the
    // final average predictable.
    FixRandomByte(255);
    BuildDatagram();
    ZelRemoteEntity *peer = Peer();
    Completion done;
    ASSERT_NE(Send(peer, "<one/>", &done), nullptr);
    // The first answer gives a sample of 120 ms. That sets the average to 120 and, as the report
    // below shows, the deviation to half of it, 60.
    Advance(120 * kMs);
    Deliver(&udp_, PeerPacket("<response transactionId=\"1\"><ok/></response>"));
    ASSERT_NE(Send(peer, "<two/>", &done), nullptr);
    // Timeouts of 360, 480 and 720 ms: three resends, then the answer, which
    // gives no sample but leaves the doubled estimate.
    Advance(2 * kSec);
    // The waits fit the average plus four deviations: 120 + 240 = 360, 240 + 240 = 480, 480 + 240
    // = 720. The resends therefore fall 360, 840 and 1560 ms after the send, all within the 2 s.
    Deliver(&udp_, PeerPacket("<response transactionId=\"2\"><ok/></response>"));
    Deliver(&udp_, PeerPacket("<request transactionId=\"9\"><x/></request>"));
    log_->Clear();
    ZelProtocolStackLogStatistics(&stack_);
    std::vector<zeltest::CapturedRecord> stats;
    for (const zeltest::CapturedRecord &r : log_->Records())
        if (r.category == ZelProtocolStackGetStatsLogCategory())
            stats.push_back(r);
    // One record for the one remote, selected by category so that other logging cannot disturb the
    // comparison.
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].level, ZEL_LOG_LEVEL_INFO);
    // One of the two requests was resent, three times in all, and both were answered. The average
    // is 480, the doubled estimate, because the late answer to a resent request is not used as a
    // sample. The response to request 9 is sent but not yet acknowledged.
    EXPECT_EQ(stats[0].message,
              "\nEntity: scxp:router@127.0.0.1:6000\n"
              "Connections/Failures                 0          0\n"
              "Requests Sent                        2\n"
              "    Resent/Total Resends             1          3\n"
              "    Send Failures                    0\n"
              "    Got Response/Timed Out           2          0\n"
              "    Response Time Avg/Dev          480         60 ms\n"
              "Requests Received                    1\n"
              "    Ignored/No App Response          0          0\n"
              "Responses Sent                       1\n"
              "    Resent/Total Resends             0          0\n"
              "    Send Failures                    0\n"
              "    Acked/Timed Out                  0          0\n");
    // The peer is deliberately not released first, so the stack has to stop it and leave it to its
    // holder, and says so in a warning.
    DestroyStack();
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_WARNING, "Remotes not deleted: 1").size(), 1u);
    // Stopped, the entity refuses every send.
    EXPECT_EQ(Send(peer, "<late/>", &done), nullptr);
    // With the stack gone there is nothing left to delete a released entity, so the test takes it
    // apart by hand in this order: stop, destruct, then free the memory.
    ZelRemoteEntityStop_(peer);
    ZelRemoteEntityDestruct(peer);
    ZelAllocatorDeallocate(ZelAllocatorGetDefault(), peer, sizeof(ZelRemoteEntity));
}

// Checks identity and lifetime of table entries, then the calls that must fail: setup after the
// start, a transport without a listener, and a tunnel on a stack without tunnel mode.
TEST_F(ProtocolStackTest, RemotesAreSharedByUriAndReleasedEntitiesLeaveTheTableAtOnce)
{
    BuildDatagram();
    ZelRemoteEntity *a = ZelProtocolStackGetRemoteByUri(&stack_, kPeer, udp_.get(), nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->hasAddress);
    Address addr(udp_.get(), "127.0.0.1", 6000);
    ZelRemoteEntity *b = ZelProtocolStackGetRemoteByUri(&stack_, kPeer, udp_.get(), addr.get());
    EXPECT_EQ(a, b);
    // The second lookup found the existing entity and filled in the address that the first one
    // lacked. Each lookup added a reference, hence two.
    EXPECT_TRUE(a->hasAddress);
    EXPECT_EQ(a->refs, 2);
    ZelRemoteEntityRelease(b);
    ZelRemoteEntityRelease(a);
    // The entity leaves the table with its last reference, even if its memory is freed later. The
    // next lookup therefore creates a new entity instead of reviving one that is going away.
    EXPECT_EQ(ZelProtocolStackFindRemote(&stack_, kPeer), nullptr);
    ZelRemoteEntity *c = ZelProtocolStackGetRemoteByUri(&stack_, kPeer, udp_.get(), nullptr);
    ASSERT_NE(c, nullptr);
    ZelRemoteEntityRelease(c);
    // The stack is already running. A second start is refused, and so is the listener added below.
    EXPECT_FALSE(ZelProtocolStackStart(&stack_));
    EXPECT_EQ(ZelProtocolStackAddListener(&stack_, kLocal, udp_.get(), addr.get()), nullptr);
    // A transport that was never added to the stack, so there is no local end from which a remote
    // could be reached.
    FakeTransport other(true, "OTHER");
    Address elsewhere(other.get(), "127.0.0.1", 1);
    EXPECT_EQ(ZelProtocolStackGetRemoteByUri(&stack_, "scxp:x", other.get(), elsewhere.get()), nullptr);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Cannot create remote: No listener found for OTHER").size(), 1u);
    EXPECT_EQ(ZelProtocolStackGetRemoteByTunnel(&stack_, "scxp:x", nullptr), nullptr);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Cannot create remote: Tunnel mode not configured").size(), 1u);
}

// Released remotes are deleted on another thread. The allocator's block count shows whether they
// are really gone when the wait returns.
TEST_F(ProtocolStackTest, WaitForReleasesReturnsOnceEveryReleasedRemoteIsDeleted)
{
    zeltest::CountingAllocator counting;
    ASSERT_NE(ZelProtocolStackConstruct(&stack_, &timers_, &app_, counting.get()), nullptr);
    // Construction is done here and not through Build, because the stack needs the counting
    // allocator. The fixture's flag therefore has to be set by hand.
    stackBuilt_ = true;
    ZelStackConfig config;
    ZelStackConfigConstructUnreliable(&config);
    ASSERT_TRUE(ZelProtocolStackAddTransport(&stack_, udp_.get(), &config));
    Address local(udp_.get(), "127.0.0.1", 5000);
    ASSERT_NE(ZelProtocolStackAddListener(&stack_, kLocal, udp_.get(), local.get()), nullptr);
    ASSERT_TRUE(ZelProtocolStackStart(&stack_));
    // Nothing queued: it returns at once.
    ZelProtocolStackWaitForReleases(&stack_);
    // Taken after the start, so the stack's own lasting allocations are part of the baseline and
    // only the remotes make a difference.
    const long before = counting.outstandingBlocks();
    // More entities than the release queue holds, so that releasing them
    // waits for the deleting thread too.
    std::vector<ZelRemoteEntity *> remotes;
    Address peer(udp_.get(), "127.0.0.1", 6000);
    for (int i = 0; i < 3 * (int)ZEL_PROTOCOL_STACK_RELEASE_QUEUE; i++)
    {
        std::string uri = "scxp:peer" + std::to_string(i) + "@127.0.0.1:6000";
        remotes.push_back(ZelProtocolStackGetRemoteByUri(&stack_, uri.c_str(), udp_.get(), peer.get()));
        ASSERT_NE(remotes.back(), nullptr);
    }
    // Makes sure that the remotes draw on the counted allocator. If they did not, the equality
    // after the wait would prove nothing.
    ASSERT_GT(counting.outstandingBlocks(), before);
    for (ZelRemoteEntity *remote : remotes)
        ZelRemoteEntityRelease(remote);
    ZelProtocolStackWaitForReleases(&stack_);
    // Read without the wait, this count would race with the deleting thread.
    EXPECT_EQ(counting.outstandingBlocks(), before);
    DestroyStack();
    EXPECT_EQ(counting.outstandingBlocks(), 0);
}

// Runs a small exchange with one request answered and one left open, then destroys the stack and
// expects no block to remain.
TEST_F(ProtocolStackTest, LeavesNothingAllocatedAfterAnExchange)
{
    zeltest::CountingAllocator counting;
    ASSERT_NE(ZelProtocolStackConstruct(&stack_, &timers_, &app_, counting.get()), nullptr);
    stackBuilt_ = true;
    ZelStackConfig config;
    ZelStackConfigConstructUnreliable(&config);
    config.sendDelay = 20 * kMs;
    ASSERT_TRUE(ZelProtocolStackAddTransport(&stack_, udp_.get(), &config));
    Address local(udp_.get(), "127.0.0.1", 5000);
    ASSERT_NE(ZelProtocolStackAddListener(&stack_, kLocal, udp_.get(), local.get()), nullptr);
    ZelProtocolStackSetRequestHandler(&stack_, OnRequest);
    ASSERT_TRUE(ZelProtocolStackStart(&stack_));
    ZelRemoteEntity *peer = Peer();
    Completion done;
    ASSERT_NE(Send(peer, "<one/>", &done), nullptr);
    ASSERT_NE(Send(peer, "<two/>", &done), nullptr);
    // The clock has not moved since the two sends, so they still sit in the pending packet when
    // request 1 is answered. The same delivery makes the engine queue an answer of its own.
    Deliver(&udp_, PeerPacket("<request transactionId=\"5\"><x/></request><response transactionId=\"1\"><ok/></response>"));
    // Twice the send delay, enough for the queued messages to leave but too short for a timeout,
    // so request 2 is still open.
    Advance(40 * kMs);
    EXPECT_EQ(app_.requests.load(), 1);
    EXPECT_EQ(done.Count(), 1u);
    ZelRemoteEntityRelease(peer);
    DestroyStack();
    // The pending request failed when its entity stopped.
    EXPECT_EQ(done.Count(), 2u);
    // The allocator is declared before the stack is built on it and read after the stack is gone,
    // so this covers the stack's own memory as well.
    EXPECT_EQ(counting.outstandingBlocks(), 0);
}

// Tunnel mode ------------------------------------------------------------------

struct TestTunnel
{
    // Must stay the first member: the stack passes this pointer back and the callbacks cast it to
    // TestTunnel.
    ZelRemoteEntityTunnel base;
    ZelRemoteEntity *remote;
    // These point into the test's TunnelLog and not into the tunnel, so the records can still be
    // read after the tunnel is destroyed.
    std::vector<std::string> *packets;
    std::vector<ZelVector_ZelVoidPtr *> *taken;
    // A pointer, so that the test can switch refusal on and off after the stack has created the
    // tunnel.
    bool *refuse;
    int *destroyed;
};

struct TunnelLog
{
    std::vector<std::string> packets;
    std::vector<ZelVector_ZelVoidPtr *> taken;
    bool refuse = false;
    int destroyed = 0;
};

// Lets MakeTunnel find the running test's log. It must be set before a remote is created, and it
// is cleared at the end because the log is a local of the test.
TunnelLog *gTunnelLog = nullptr;

// Accepting a packet also means taking its transaction list, which the test later hands back
// through ZelRemoteEntityTunnelSendComplete with the result.
ZelBool TunnelSend(ZelRemoteEntityTunnel *tunnel, const char *text, ZelUint32 length,
                   ZelVector_ZelVoidPtr *transactions)
{
    TestTunnel *t = (TestTunnel *)tunnel;
    // Refused before anything is recorded, so the packet and the list are not kept and there will
    // be no report for them.
    if (*t->refuse)
        return ZEL_FALSE;
    // Copies by length, so the record does not depend on the stack's buffer after this call.
    t->packets->push_back(std::string(text, length));
    t->taken->push_back(transactions);
    return ZEL_TRUE;
}

void TunnelDestroy(ZelRemoteEntityTunnel *tunnel)
{
    TestTunnel *t = (TestTunnel *)tunnel;
    (*t->destroyed)++;
    // Deleted through the derived type, matching the new in MakeTunnel. The counter above has to
    // be raised first, since its address is stored in the object.
    delete t;
}

const ZelRemoteEntityTunnelOps kTunnelOps = {TunnelSend, TunnelDestroy};

// Called by the stack for a new remote. The tunnel comes from new and not from the allocator
// offered, and it belongs to the stack until TunnelDestroy.
ZelRemoteEntityTunnel *MakeTunnel(ZelRemoteEntity *remote, void *, ZelAllocator *)
{
    TestTunnel *t = new TestTunnel{{&kTunnelOps}, remote, &gTunnelLog->packets, &gTunnelLog->taken,
                                   &gTunnelLog->refuse, &gTunnelLog->destroyed};
    return &t->base;
}

// In tunnel mode the stack has no transport. Packets leave through TunnelSend, delivery is
// reported later by the test, and incoming packets are passed in as text.
TEST_F(ProtocolStackTest, TunnelModeHandsPacketsToTheTunnelAndTakesItsReports)
{
    TunnelLog tunnel;
    gTunnelLog = &tunnel;
    ASSERT_NE(ZelProtocolStackConstruct(&stack_, &timers_, &app_, ZelAllocatorGetDefault()), nullptr);
    stackBuilt_ = true;
    ZelStackConfig config;
    ZelStackConfigConstructReliable(&config);
    config.sendDelay = 0;
    // Takes the place of adding a transport and a listener: the local uri, the settings and the
    // tunnel factory come in one call before the start.
    ASSERT_TRUE(ZelProtocolStackAddTunnel(&stack_, kLocal, &config, MakeTunnel));
    ZelProtocolStackSetRequestHandler(&stack_, OnRequest);
    ASSERT_TRUE(ZelProtocolStackStart(&stack_));
    ZelRemoteEntity *peer = ZelProtocolStackGetRemoteByTunnel(&stack_, kPeer, nullptr);
    ASSERT_NE(peer, nullptr);
    Completion delivered, lost, refused;
    ASSERT_NE(Send(peer, "<a/>", &delivered), nullptr);
    ASSERT_NE(Send(peer, "<b/>", &lost), nullptr);
    ASSERT_EQ(tunnel.packets.size(), 2u);
    EXPECT_EQ(tunnel.packets[0], EnginePacket("<request transactionId=\"1\"><a/></request>"));
    ZelRemoteEntityTunnelSendComplete(peer, ZEL_TRUE, tunnel.taken[0]);
    // The lists are matched by index: taken[0] belongs to request 1, which was delivered, and
    // taken[1] to request 2, which was lost.
    ZelRemoteEntityTunnelSendComplete(peer, ZEL_FALSE, tunnel.taken[1]);
    // A successful report only means that the packet left, so request 1 goes on waiting for its
    // response. The failed report ends request 2 at once, without the usual timeout.
    EXPECT_EQ(delivered.Count(), 0u);
    ASSERT_EQ(lost.Count(), 1u);
    EXPECT_EQ(lost.responses[0], "<null>");
    tunnel.refuse = true;
    // A refusal is known during the call, so Send itself fails instead of leaving a transaction to
    // be completed later.
    EXPECT_EQ(Send(peer, "<c/>", &refused), nullptr);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Send to " + std::string(kPeer) + " failed").size(), 1u);
    tunnel.refuse = false;
    ZelProtocolStackProcessPacketFromTunnel(&stack_, PeerPacket("<response transactionId=\"1\"><ok/></response>").c_str(),
                                            nullptr);
    ASSERT_EQ(delivered.Count(), 1u);
    EXPECT_EQ(delivered.responses[0], "<ok></ok>");
    ZelProtocolStackProcessPacketFromTunnel(&stack_, PeerPacket("<request transactionId=\"4\"><x/></request>").c_str(),
                                            nullptr);
    EXPECT_EQ(app_.requests.load(), 1);
    // The answer is the third recorded packet, not the fourth, because the refused one was never
    // recorded.
    ASSERT_EQ(tunnel.packets.size(), 3u);
    EXPECT_EQ(tunnel.packets[2], EnginePacket("<response transactionId=\"4\"><pong/></response>"));
    // Responses need their report too. It returns the last list the tunnel took before the peer is
    // released.
    ZelRemoteEntityTunnelSendComplete(peer, ZEL_TRUE, tunnel.taken[2]);
    ZelRemoteEntityRelease(peer);
    DestroyStack();
    EXPECT_EQ(tunnel.destroyed, 1);
    gTunnelLog = nullptr;
}

// The timer thread's resend of a request, held just before the message goes
// out again, while the response arrives on another thread and ends the
// request: the last transaction leaves the table and with it the table's
// reference on the peer. The resend still holds the request and the peer, so
// the peer (and its tunnel) is deleted only once the resend is over, which
// sends nothing for the ended request.
struct ResendGate
{
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the timer thread once it is inside the resend. The test must not deliver the response
    // before that.
    bool entered = false;
    // Set by the test to let the resend continue.
    bool go = false;
};
// The hook has no user data argument, so it finds its gate here.
ResendGate *gResendGate = nullptr;

void HoldResend(ZelTransaction *)
{
    std::unique_lock<std::mutex> hold(gResendGate->mutex);
    gResendGate->entered = true;
    gResendGate->changed.notify_all();
    // Waiting releases the mutex, so the test can take it to read entered and set go. Because go
    // is a flag and not only a signal, a release that comes before the wait is not lost.
    gResendGate->changed.wait(hold, [] { return gResendGate->go; });
}

TEST_F(ProtocolStackTest, AResendOnTheTimerThreadKeepsItsPeerUntilItIsOver)
{
    FixRandomByte(0);
    TunnelLog tunnel;
    gTunnelLog = &tunnel;
    ASSERT_NE(ZelProtocolStackConstruct(&stack_, &timers_, &app_, ZelAllocatorGetDefault()), nullptr);
    stackBuilt_ = true;
    ZelStackConfig config;
    // The unreliable settings are needed here, as the reliable ones never resend.
    ZelStackConfigConstructUnreliable(&config);
    config.sendDelay = 0;
    ASSERT_TRUE(ZelProtocolStackAddTunnel(&stack_, kLocal, &config, MakeTunnel));
    ASSERT_TRUE(ZelProtocolStackStart(&stack_));
    ZelRemoteEntity *peer = ZelProtocolStackGetRemoteByTunnel(&stack_, kPeer, nullptr);
    ASSERT_NE(peer, nullptr);
    Completion done;
    ASSERT_NE(Send(peer, "<ping/>", &done), nullptr);
    ASSERT_EQ(tunnel.packets.size(), 1u);
    // Hands back the first packet's list, so the report does not hold on to the request or the
    // peer during the check.
    ZelRemoteEntityTunnelSendComplete(peer, ZEL_TRUE, tunnel.taken[0]);
    // Only the request's table holds the peer now.
    ZelRemoteEntityRelease(peer);

    ResendGate gate;
    gResendGate = &gate;
    ZelTransactionSetResendHookForTest(HoldResend);
    // Two seconds is the first retransmission time, so this call runs into the resend and stays
    // blocked in HoldResend. It needs its own thread so that the test can go on.
    std::thread timer([&] { Advance(2 * kSec); });
    {
        // Only after this is it certain that the response overlaps with a resend already under
        // way.
        std::unique_lock<std::mutex> hold(gate.mutex);
        gate.changed.wait(hold, [&] { return gate.entered; });
    }
    ZelProtocolStackProcessPacketFromTunnel(
        &stack_, PeerPacket("<response transactionId=\"1\"><pong/></response>").c_str(), nullptr);
    // The request completes on this thread while the timer thread is still parked in its resend.
    ASSERT_EQ(done.Count(), 1u);
    EXPECT_EQ(done.responses[0], "<pong></pong>");
    // Lets any queued deletion finish first. Without it, a peer released too early might simply
    // not have been deleted yet, and the next check would pass by chance.
    ZelProtocolStackWaitForReleases(&stack_);
    EXPECT_EQ(tunnel.destroyed, 0) << "the peer went while its resend was under way";
    EXPECT_TRUE(log_->Find(ZEL_LOG_LEVEL_DEBUG, "Destructing remote").empty());
    {
        std::lock_guard<std::mutex> hold(gate.mutex);
        gate.go = true;
    }
    gate.changed.notify_all();
    // The timer thread uses both the hook and the gate, so it must have ended before either is
    // taken away.
    timer.join();
    ZelTransactionSetResendHookForTest(nullptr);
    gResendGate = nullptr;
    ZelProtocolStackWaitForReleases(&stack_);
    EXPECT_EQ(tunnel.destroyed, 1);
    // Still the first send alone: once released, the resend finds that its request has ended and
    // writes nothing.
    EXPECT_EQ(tunnel.packets.size(), 1u) << "the ended request went out again";
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_DEBUG, "Request 1 ended before its resend").size(), 1u);
    DestroyStack();
    EXPECT_TRUE(log_->Find(ZEL_LOG_LEVEL_WARNING, "Remotes not deleted").empty());
    gTunnelLog = nullptr;
}

// Stream connections --------------------------------------------------------------

class StreamTest : public ProtocolStackTest
{
protected:
    // The stream counterpart of BuildDatagram. Send and app_ come from the base class, so the same
    // handler and completions serve both kinds of stack.
    void BuildStream()
    {
        ZelStackConfig config;
        ZelStackConfigConstructReliable(&config);
        config.sendDelay = 0;
        Build(&tcp_, config, kLocal);
        ZelProtocolStackSetRequestHandler(&stack_, OnRequest);
        stack_.userData = &app_;
    }
    // An accepted connection from port.
    void *Accept(ZelTransportConnection **out, ZelUint16 port = 7000)
    {
        FakeSocket *s = tcp_.socket();
        Address remote(tcp_.get(), "127.0.0.1", port);
        ZelInt32 state;
        // Creates the connection object that a real transport would have accepted. The stack
        // learns of it only through the NewConnection call below.
        ZelTransportConnection *c = ZelTransportSocketCreateConnection(&s->base, remote.get(), nullptr, &state);
        *out = c;
        std::lock_guard<std::recursive_mutex> callbacks(tcp_.callbackLock);
        // Returns the stack's context for the connection. Data and ConnectionClosed need it
        // together with the connection stored in out.
        return s->receiver->plugIn->NewConnection(s->receiver, &s->base, c, tcp_.get());
    }
    // Delivers bytes just as they are, without framing, so a test can split a frame or join
    // several in one call.
    void Data(ZelTransportConnection *c, void *sc, const std::string &bytes)
    {
        FakeSocket *s = tcp_.socket();
        std::lock_guard<std::recursive_mutex> callbacks(tcp_.callbackLock);
        s->receiver->plugIn->ProcessData(s->receiver, c, sc, (const ZelUint8 *)bytes.data(), (ZelUint32)bytes.size(),
                                         0, 0);
    }
};

TEST_F(StreamTest, FramesArriveInPiecesAndErrorsStayInTheirFrame)
{
    BuildStream();
    // Held, the peer keeps the connection it is bound to between packets.
    ZelRemoteEntity *peer = ZelProtocolStackGetRemoteByUri(&stack_, kPeer, tcp_.get(), nullptr);
    ZelTransportConnection *c;
    void *sc = Accept(&c);
    ASSERT_NE(sc, nullptr);
    // One byte at a time: dispatched once, when the root closes.
    std::string frame = Frame(PeerPacket("<request transactionId=\"1\"><x/></request>"));
    // Stops one byte short of the end and checks after each byte that nothing has been dispatched
    // early.
    for (size_t i = 0; i + 1 < frame.size(); i++)
    {
        Data(c, sc, frame.substr(i, 1));
        ASSERT_EQ(app_.requests.load(), 0) << i;
    }
    Data(c, sc, frame.substr(frame.size() - 1));
    EXPECT_EQ(app_.requests.load(), 1);
    std::vector<Sent> sends = tcp_.Sends();
    ASSERT_EQ(sends.size(), 1u);
    // The answer goes back over the accepted connection. The peer was created without an address,
    // so it had no way to open one.
    EXPECT_EQ(sends[0].bytes, Frame(EnginePacket("<response transactionId=\"1\"><pong/></response>")));

    // Malformed XML: logged, and the next frame is processed.
    Data(c, sc, Frame(PeerPacket("<request transactionId=\"2\"><x></y></request>")) +
                    Frame(PeerPacket("<request transactionId=\"3\"><x/></request>")));
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Syntax Error: Line 1, Column").size(), 1u);
    // Request 2 is lost with its broken frame, but request 3 in the same delivery raises the count
    // from 1 to 2. The frame length tells where to resume.
    EXPECT_EQ(app_.requests.load(), 2);

    // A frame that ends inside an element dispatches nothing.
    log_->Clear();
    // The packet's end tag is missing. Request 4 is complete inside it but is still not
    // dispatched, because dispatch waits for the root element to close.
    Data(c, sc, Frame("<packet srcUri=\"" + std::string(kPeer) + "\" dstUri=\"a\" version=\"2\"><request transactionId=\"4\"><x/></request>"));
    std::vector<zeltest::CapturedRecord> errors = log_->Find(ZEL_LOG_LEVEL_ERROR, "Syntax Error: Line ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find(". XML: Missing end-tag(s)"), std::string::npos) << errors[0].message;
    EXPECT_EQ(app_.requests.load(), 2);

    // Two packets in one frame are both dispatched, in order.
    Data(c, sc, Frame(PeerPacket("<request transactionId=\"5\"><x/></request>") +
                      PeerPacket("<request transactionId=\"6\"><x/></request>")));
    // Two more than before, so a frame may carry more than one root element.
    EXPECT_EQ(app_.requests.load(), 4);
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

TEST_F(StreamTest, MalformedFrameHeaderClosesTheConnection)
{
    BuildStream();
    ZelTransportConnection *c;
    void *sc = Accept(&c);
    // The length of 9 is given explicitly because the text contains zero bytes. Without it the
    // string would end after its second character.
    Data(c, sc, std::string("XZ\0\0\0\0\0\1x", 9));
    // The fake keeps the connection object after closing it, so the flag can still be read.
    EXPECT_TRUE(((FakeConnection *)c)->destroyed);
}

// Silent connections are checked when a new one arrives. The first is exactly 10 s old at the
// second arrival and survives, and is one tick older at the third and is closed.
TEST_F(StreamTest, SilentConnectionIsClosedWhenALaterOneArrives)
{
    BuildStream();
    ZelTransportConnection *first, *second, *third;
    ASSERT_NE(Accept(&first, 7001), nullptr);
    Advance(10 * kSec);
    ASSERT_NE(Accept(&second, 7002), nullptr);
    EXPECT_FALSE(((FakeConnection *)first)->destroyed);
    Advance(1);
    ASSERT_NE(Accept(&third, 7003), nullptr);
    EXPECT_TRUE(((FakeConnection *)first)->destroyed);
    // The second connection is just as silent but only one tick old, so the limit applies to each
    // connection by its own age.
    EXPECT_FALSE(((FakeConnection *)second)->destroyed);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_WARNING, "No data received on connection from 127.0.0.1:7001. Closing.").size(),
              1u);
}

// Takes an outgoing connection through its states: pending with a queued request, completed,
// closed, and finally refused on the next attempt.
TEST_F(StreamTest, PeerWithAnAddressOpensItsOwnConnectionAndWaitsForIt)
{
    BuildStream();
    tcp_.connectState = ZEL_TRANSPORT_CONNECT_PENDING;
    Address a(tcp_.get(), "127.0.0.1", 6000);
    ZelRemoteEntity *peer = ZelProtocolStackGetRemoteByUri(&stack_, kPeer, tcp_.get(), a.get());
    Completion done, failed;
    ASSERT_NE(Send(peer, "<a/>", &done), nullptr);
    // The request is accepted and kept until the connection completes. The outbound connection
    // already exists at this point.
    EXPECT_TRUE(tcp_.Sends().empty());
    ASSERT_NE(peer->outbound, nullptr);
    tcp_.connectState = ZEL_TRANSPORT_CONNECT_CONNECTED;
    FakeSocket *s = tcp_.socket();
    // Reports the result as the transport would, with the outbound object as the context, and the
    // waiting request is sent from within this call.
    s->receiver->plugIn->ConnectComplete(s->receiver, peer->outbound->connection, peer->outbound, ZEL_TRUE);
    std::vector<Sent> sends = tcp_.Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(Unframe(sends[0].bytes), EnginePacket("<request transactionId=\"1\"><a/></request>"));
    // A connection that closes fails nothing by itself; the next send opens
    // another, and a refused one fails the request at once.
    s->receiver->plugIn->ConnectionClosed(s->receiver, peer->outbound->connection, peer->outbound);
    EXPECT_EQ(peer->outbound, nullptr);
    tcp_.connectState = ZEL_TRANSPORT_CONNECT_FAILED;
    EXPECT_EQ(Send(peer, "<b/>", &failed), nullptr);
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_ERROR, "Could not create connection to " + std::string(kPeer)).size(), 1u);
    // Request 1 was sent before its connection closed and no answer comes, so it ends only by its
    // own 30 s timeout.
    Advance(30 * kSec);
    ASSERT_EQ(done.Count(), 1u);
    EXPECT_EQ(done.responses[0], "<null>");
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

TEST_F(StreamTest, WaitingRequestFailsWhenTheConnectionNeverCompletes)
{
    BuildStream();
    tcp_.connectState = ZEL_TRANSPORT_CONNECT_PENDING;
    Address a(tcp_.get(), "127.0.0.1", 6000);
    ZelRemoteEntity *peer = ZelProtocolStackGetRemoteByUri(&stack_, kPeer, tcp_.get(), a.get());
    Completion done;
    ASSERT_NE(Send(peer, "<a/>", &done), nullptr);
    Advance(30 * kSec);
    ASSERT_EQ(done.Count(), 1u);
    // The log tells this case apart from a missing response: the request never left, so the
    // failure is put down to the connect.
    EXPECT_EQ(log_->Find(ZEL_LOG_LEVEL_INFO, "Connect failed for request 1").size(), 1u);
    ZelRemoteEntityRelease(peer);
    DestroyStack();
}

// A close callback that holds the peer's last reference while the stack is
// destroyed on another thread: destruction waits for it, and the peer it
// then releases is deleted, not left behind.
TEST_F(StreamTest, DestructionWaitsForACallbackHoldingTheLastReference)
{
    zeltest::CountingAllocator counting;
    ASSERT_NE(ZelProtocolStackConstruct(&stack_, &timers_, &app_, counting.get()), nullptr);
    stackBuilt_ = true;
    ZelStackConfig config;
    ZelStackConfigConstructReliable(&config);
    config.sendDelay = 0;
    ASSERT_TRUE(ZelProtocolStackAddTransport(&stack_, tcp_.get(), &config));
    Address local(tcp_.get(), "127.0.0.1", 5000);
    ASSERT_NE(ZelProtocolStackAddListener(&stack_, kLocal, tcp_.get(), local.get()), nullptr);
    ZelProtocolStackSetRequestHandler(&stack_, OnRequest);
    ASSERT_TRUE(ZelProtocolStackStart(&stack_));
    ZelRemoteEntity *peer = ZelProtocolStackGetRemoteByUri(&stack_, kPeer, tcp_.get(), nullptr);
    ZelTransportConnection *c;
    void *sc = Accept(&c);
    ASSERT_NE(sc, nullptr);
    // The packet binds the accepted connection to the peer, so that closing the connection gives
    // the callback a reference to it.
    Data(c, sc, Frame(PeerPacket("<request transactionId=\"1\"><x/></request>")));
    ASSERT_EQ(app_.requests.load(), 1);

    // The close callback stops inside the destruction of its connection,
    // the peer's reference in its hands.
    std::promise<void> entered, go;
    // A shared future can be copied into the lambda, which a plain one cannot.
    std::shared_future<void> goFuture = go.get_future().share();
    tcp_.onDestroyConnection = [&, goFuture](FakeConnection *f) {
        // Lets other connections pass. The promise may be fulfilled only once, and a second
        // set_value would throw.
        if (&f->base != c)
            return;
        entered.set_value();
        goFuture.wait();
    };
    std::thread closer([&] {
        FakeSocket *s = tcp_.socket();
        std::lock_guard<std::recursive_mutex> callbacks(tcp_.callbackLock);
        s->receiver->plugIn->ConnectionClosed(s->receiver, c, sc);
    });
    // From here on the callback is known to be inside the connection's destruction, so the release
    // below leaves it the last holder.
    entered.get_future().wait();
    ZelRemoteEntityRelease(peer);

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        // Called directly and on its own thread, since it is expected to block until the callback
        // returns.
        ZelProtocolStackDestruct(&stack_);
        destroyed = true;
    });
    // Either the destruction returns with the callback still inside, or it
    // says it waits for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!destroyed && log_->Find(ZEL_LOG_LEVEL_DEBUG, "Waiting for 1 transport callbacks").empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Checked before the callback is let go, as afterwards the destruction is free to finish.
    EXPECT_FALSE(destroyed) << "the stack went while a callback still held its peer";
    go.set_value();
    closer.join();
    destroyer.join();
    // The stack has already been destructed above, so the flag is cleared to keep the fixture from
    // doing it again.
    stackBuilt_ = false;
    // The lambda refers to locals of this test, so it must not stay in the transport.
    tcp_.onDestroyConnection = nullptr;
    EXPECT_TRUE(log_->Find(ZEL_LOG_LEVEL_WARNING, "Remotes not deleted").empty());
    // The peer released by the callback was deleted before the destruction ended, or its blocks
    // would still be counted.
    EXPECT_EQ(counting.outstandingBlocks(), 0);
}

}  // namespace
