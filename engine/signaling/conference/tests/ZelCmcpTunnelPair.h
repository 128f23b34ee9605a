// A pair of tunnel owners for the membership stack's tests: two stand-ins
// for SCXP sessions, one at each end of a conversation, that answer the
// session's operations 7 (the peer's URI) and 19 (send tunnelled data,
// completed later) and put every packet on a queue the test pumps. The test
// can deliver packets in any order, drop one (the sender's session reports
// it delivered and nothing answers), fail its send, or inject a text of its
// own into a stack as if it came through one end. An end with a stack
// attached hands the packets that reach it to that stack; otherwise they
// stay on the queue for the test to read and answer by hand.
//
// The pair must outlive the stacks that hold its ends: their tunnels keep
// references on the ends until the stacks are destructed.
#ifndef ZEL_CMCP_TUNNEL_PAIR_H
#define ZEL_CMCP_TUNNEL_PAIR_H

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ZelCmcpSignalingStack.h"
#include "ZelScxpSession.h"

namespace zelcmcptest {

// One packet in flight: sent through end `from` towards the other end.
struct Tunnelled
{
    int from = 0;
    std::string protocol;
    std::string text;
    ZelScxpGenericCommandCallback done = nullptr;
    void *context = nullptr;
};

class TunnelPair;

// One end: the session stand-in. Only the interface pointer and the
// reference count of the real session's layout are used.
struct TunnelEnd
{
    ZelScxpSession session{};
    ZelRefCounted refs{};
    TunnelPair *pair = nullptr;
    int index = 0;
    std::string peerUri;
    ZelCmcpSignalingStack *stack = nullptr;
    std::atomic<bool> refuseSends{false};
};

class TunnelPair
{
public:
    // peerOf0 is what end 0 reports as its peer's URI, peerOf1 the same for
    // end 1.
    TunnelPair(const std::string &peerOf0, const std::string &peerOf1);
    ~TunnelPair();
    TunnelPair(const TunnelPair &) = delete;
    TunnelPair &operator=(const TunnelPair &) = delete;

    ZelScxpSessionHandle Handle(int end) { return ZelScxpSessionGetInterface(&ends_[end].session); }
    // Packets that reach end go into stack (null: they stay queued).
    void Attach(int end, ZelCmcpSignalingStack *stack) { ends_[end].stack = stack; }
    // Operation 19 of end refuses every send while set.
    void RefuseSends(int end, bool refuse) { ends_[end].refuseSends = refuse; }
    // References the stack's tunnels hold on end.
    int References(int end) const { return __atomic_load_n(&ends_[end].refs.refCount, __ATOMIC_ACQUIRE) - 1; }

    size_t Pending();
    // The text of queued packet i ("" when there is none).
    std::string Peek(size_t i = 0);
    // Whether queued packet i is there and its text is text.
    bool PeekIs(size_t i, const std::string &text);
    // Removes packet i from the queue (its completion still to come).
    Tunnelled Take(size_t i = 0);
    // Completes packet i as delivered and hands it to the receiving end's
    // stack, if any; returns its text. With parsed, the stack gets that
    // packet in place of the text's parse.
    std::string Deliver(size_t i = 0, const ZelPacket *parsed = nullptr);
    // Delivers queued packets, and those they cause, until none is left
    // whose receiving end has a stack; at most limit packets.
    void DeliverAll(size_t limit = 1000);
    // Completes packet i as delivered; nothing receives it.
    std::string Drop(size_t i = 0);
    // Completes packet i as not delivered.
    std::string Fail(size_t i = 0);
    // Fails every queued packet (before the stacks go).
    void FailAll();
    // Hands text to end's stack as if it came through end.
    void Inject(int end, const std::string &text);

    // Called by the ends' operations.
    bool Send(int from, const char *protocol, const char *text, ZelUint32 length, ZelScxpGenericCommandCallback done,
              void *context);

private:
    TunnelEnd ends_[2];
    std::mutex mutex_;
    std::deque<Tunnelled> queue_;
};

// Pieces of a packet envelope text: the value of attribute name of the
// <packet> element, the transaction id of its request or response, and its
// message body (the text between the request or response tags).
std::string PacketAttribute(const std::string &packet, const char *name);
unsigned PacketTransactionId(const std::string &packet);
std::string PacketBody(const std::string &packet);
// The result codes of the replies in a packet, in order.
std::vector<std::string> ReplyCodes(const std::string &packet);
// An envelope answering packet with response body: source and destination
// swapped, the same transaction id.
std::string ResponseTo(const std::string &packet, const std::string &body);
// An envelope carrying a request from the side that received packet.
std::string RequestAfter(const std::string &packet, unsigned transactionId, const std::string &body);

}  // namespace zelcmcptest

#endif  // ZEL_CMCP_TUNNEL_PAIR_H
