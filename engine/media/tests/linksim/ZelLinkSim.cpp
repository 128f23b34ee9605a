/*
 * Runs a media sender and receiver on virtual time over a simulated forward and reverse link, and
 * turns the run into rows, summary figures, output files and a comparison with a baseline. Sim
 * owns the clock, an event heap and the engine's timers; its main loop moves the clock to
 * whichever comes first, a timer or an event. Media leaves from Pace(), or for a shaped scenario
 * from Frame() through the shaper and from Audio(), crosses link 0 and reaches MediaArrived(); the
 * receiver's OnFeedback() sends a record over link 1, and FeedbackArrived() hands it to the
 * sender, whose rate drives the next packets. Sample() closes each 100 ms into a row, and
 * Summarise() works on the rows and collected delays once the loop has ended. The free functions
 * after Sim model the encoder, queue and send video packets, define the scenarios, and write and
 * judge results.
 */
#include "ZelLinkSim.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>

#include "ZelAba.h"
#include "ZelConnection.h"
#include "ZelMediaConnection.h"
#include "ZelProtocolConstants.h"
#include "ZelRateShaperSet.h"
#include "ZelRtpSessionTestSupport.h"
#include "ZelDataBuffer.h"
#include "ZelMediaPayload.h"
#include "ZelRand48.h"
#include "ZelRateTracker.h"
#include "ZelRtcpPacket.h"
#include "ZelRtpExtensionHeader.h"
#include "ZelString.h"
#include "ZelTime.h"
#include "ZelTimer.h"

namespace zellinksim {

namespace {

// Element ids that Pace() writes. Run() registers them in parser_ next to the media connection's
// own ids, so one parser serves both kinds of media packet.
constexpr uint32_t kTfrcId = 1;
constexpr uint32_t kSsqId = 2;
constexpr Time kBase = kSec;  // virtual time starts at 1 s: 0 means "none" to the engine
// Length of one row's interval. Times are in nanoseconds, as the 8e9 factors in the pacing sums
// show.
constexpr Time kSample = 100 * kMs;
// Summarise() leaves this much time after a capacity step out of the steady figures, so a segment
// of 5 s or less has no steady part.
constexpr Time kSettle = 5 * kSec;
// RtpArrived() tells video from audio by this SSRC, since only video bodies hold a capture time.
constexpr uint32_t kVideoSsrc = 0x56494445;
constexpr uint32_t kAudioSsrc = 0x41554449;
// The factor 50 in Audio() and AudioWireBps() is the packet rate that follows from this interval;
// the two must change together.
constexpr Time kAudioInterval = 20 * kMs;


// Chooses the receiver in Arrive() and what a loss means in Lost().
enum class Kind
{
    Media,
    Feedback,
    Cross
};

// What travels over a link. Events that carry no packet, such as a departure or a cross traffic
// tick, hold an empty one.
struct Packet
{
    Kind kind = Kind::Media;
    uint32_t bytes = 0;  // on the wire
    // Bytes the rate trackers count. The plain pacer leaves the link overhead out and TakeSends()
    // puts it in, which is why WireScale() has two cases.
    uint32_t payloadBytes = 0;
    // MediaArrived() takes now_ - sent as the one-way delay and dequeued - enqueued as the part of
    // it spent queueing.
    Time sent = 0, enqueued = 0, dequeued = 0;
    std::vector<uint8_t> data;  // media: extension block; feedback: RTCP bytes
    // Feedback values when not written as RTCP.
    uint32_t echoed = 0, receiveRate = 0, loss = 0, abaRate = 0, arrivalDiff = 0, type = 1;
    int32_t delayDiff = 0;
    uint64_t crossSeq = 0;
    bool rtp = false;  // media: data holds a whole RTP packet from the send path
};

// A thing to happen at a virtual time. Process() switches on type, and only an arrival makes use
// of the packet.
struct Event
{
    Time at;
    uint64_t order;  // ties break by scheduling order, so runs are reproducible
    int type;        // 0 depart, 1 arrive, 2 cross send, 3 AIMD ack, 4 AIMD loss
    // 0 is the forward link with the media, 1 the reverse link with the feedback; cross traffic
    // can run on either.
    int link;
    Packet packet;
};

// The standard heap functions keep the greatest element in front, so ordering by "later" brings
// the earliest event there. Of two events at the same time with orders 3 and 7, number 3 is taken
// first.
struct EventLater
{
    bool operator()(const Event &a, const Event &b) const
    {
        return a.at != b.at ? a.at > b.at : a.order > b.order;
    }
};

// A link of the path: the shared model plus the AIMD cross flow's state.
struct Link
{
    LinkModel<Packet> model;
    // AIMD window in packets. It grows by fractions and is cut to no less than 2; CrossSend()
    // drops the fraction, so 2.9 admits two packets.
    double cwnd = 2;
    // AIMD packets sent whose ack or loss event has not come yet.
    uint64_t inflight = 0;
    uint64_t crossSeq = 0;
    // Zero lies a full virtual second before the run. A loss event comes two propagation times
    // after the drop, so the first one passes the gap test in Process() and cuts the window.
    Time lastCut = 0;

    const LinkConfig &Cfg() const { return model.cfg; }
    uint64_t CapacityAt(Time t) const { return model.CapacityAt(t); }
};

class Sim;
Sim *g_sim = nullptr;

// One simulated run. The engine and the link models hold this object's address as callback
// context, so it must stay where it is, and as Run() moves result_ out and resets no counters, one
// object serves one run.
class Sim
{
public:
    Sim(const Scenario &s, uint32_t seed) : sc_(s)
    {
        // Both links and Uniform() draw from this one source, so the draws depend on the order of
        // events. The same scenario and seed repeat the run; an extra draw anywhere shifts the
        // ones after it.
        ZelRand48SourceConstruct(&rand_, seed, 0x5EED);
        auto next32 = [this] { return (uint32_t)ZelRand48Next(&rand_.state); };
        links_[0].model = LinkModel<Packet>(s.forward, kBase, next32);
        links_[1].model = LinkModel<Packet>(s.reverse, kBase, next32);
    }

    // Builds the engine objects, runs the loop until the next happening lies past the end, takes
    // everything down and then sums up. The order of setup and teardown matters, as the engine
    // objects lean on the clock hook and on timers_.
    Result Run()
    {
        clock_t cpuStart = std::clock();
        // Set before the hook goes in, so the engine's first reading is already 1 s and not the
        // "none" value 0.
        now_ = kBase;
        g_sim = this;
        // From here to the end of teardown the engine reads now_ instead of the real clock. The
        // timers are built after this line, so their due times lie on the same axis as the events.
        ZelTimeSetMonotonicHook(&Sim::Hook, this);
        ZelAllocator *alloc = ZelAllocatorGetDefault();
        ZelTimerManagerConstruct(&timers_, 8, 1, alloc);
        ZelTimerConstruct(&pacer_, &Sim::OnPace, this, &timers_);
        ZelTimerConstruct(&sampler_, &Sim::OnSample, this, &timers_);
        ZelString name;
        ZelStringConstructCStr(&name, "sender", alloc);
        // The sender gets no feedback callback, as it only takes records in; the receiver below
        // gets OnFeedback().
        ZelAbaConstruct(&sender_, nullptr, &name, this, alloc);
        ZelStringAssignCStr(&name, "receiver");
        ZelAbaConstruct(&receiver_, &Sim::OnFeedback, &name, this, alloc);
        ZelStringDestruct(&name);
        ZelAbaSetThresholds(&sender_, sc_.thresholdLevel);
        ZelAbaSetThresholds(&receiver_, sc_.thresholdLevel);
        ZelAbaSetFeedbackType(&receiver_, (ZelAbaFeedbackType)sc_.feedbackType);
        // Zero leaves the sender without a rate, and Pace() then uses 100 Mbit/s, or maxRate if
        // that is lower, until the adjustment has one.
        if (sc_.initialRate)
            ZelAbaSetSendRate(&sender_, sc_.initialRate);
        ZelRateTrackerConstruct(&sendTracker_, kSec, alloc);
        ZelRateTrackerConstruct(&receiveTracker_, kSec, alloc);
        // The array has no initialiser, so the ids that get no handler below are cleared first.
        memset(parser_, 0, sizeof(parser_));
        ZelRtpExtensionHeaderParserSetHandler(parser_, kTfrcId, ZelRtpExtensionHeaderParseTfrc, nullptr);
        ZelRtpExtensionHeaderParserSetHandler(parser_, kSsqId, ZelRtpExtensionHeaderParseSessionSeq, nullptr);
        ZelRtpExtensionHeaderParserSetHandler(parser_, ZEL_MEDIA_CONNECTION_TFRC_ID, ZelRtpExtensionHeaderParseTfrc,
                                              nullptr);
        ZelRtpExtensionHeaderParserSetHandler(parser_, ZEL_MEDIA_CONNECTION_SESSION_SEQ_ID,
                                              ZelRtpExtensionHeaderParseSessionSeq, nullptr);

        // Either the closed loop or the ideal pacer feeds the forward link. pacer_ is constructed
        // in both cases, so its destruction below needs no test.
        if (sc_.shaped)
            StartClosedLoop();
        else
            ZelTimerStart(&pacer_, 1);
        ZelTimerStart(&sampler_, kSample);
        // Cross traffic on either link starts with one tick and then keeps itself going: by its
        // rate, or for AIMD by its ack and loss events.
        for (int l = 0; l < 2; ++l)
            if (links_[l].Cfg().cross.kind != CrossKind::None)
                Schedule(now_ + 1, 2, l, Packet());

        const Time end = kBase + sc_.duration;
        for (;;)
        {
            // Runs the timers that are due and gives the time of the next one. The heap is looked
            // at after this, because timer callbacks enqueue packets and so schedule events that
            // may be the earliest.
            Time nextTimer = ZelTimerManagerExecute(&timers_, 0);
            Time nextEvent = heap_.empty() ? INT64_MAX : heap_.front().at;
            Time next = std::min(nextTimer, nextEvent);
            // What would happen after the end is dropped. Packets still queued or on their way
            // then count as sent but not received.
            if (next > end)
                break;
            // The one place where the clock moves during the loop. If only a timer is due, nothing
            // more happens in this pass and the next call to Execute fires it.
            now_ = next;
            // On a tie the event goes first; the timer then fires at the start of the next pass,
            // at the same now_.
            if (nextEvent <= nextTimer)
            {
                std::pop_heap(heap_.begin(), heap_.end(), EventLater());
                // Moved out before Process() runs, since that pushes new events and may reallocate
                // the heap.
                Event e = std::move(heap_.back());
                heap_.pop_back();
                Process(e);
            }
        }

        // The closed loop's timers, connections and shaper were built on timers_, and a flush
        // calls back into this object, so they go before the timer manager and the adjustment.
        if (sc_.shaped)
            StopClosedLoop();
        ZelTimerDestruct(&pacer_);
        ZelTimerDestruct(&sampler_);
        ZelTimerManagerDestruct(&timers_);
        ZelAbaDestruct(&sender_);
        ZelAbaDestruct(&receiver_);
        ZelRateTrackerDestruct(&sendTracker_);
        ZelRateTrackerDestruct(&receiveTracker_);
        // Taken out after the last destructor above, so that the engine sees virtual time until it
        // is gone.
        ZelTimeSetMonotonicHook(nullptr, nullptr);
        g_sim = nullptr;
        // Needs the complete rows, delay lists and counters, and no engine object.
        Summarise();
        // Processor time from setup to the end of the summary. It is real time used, so it differs
        // between runs that are otherwise identical.
        result_.summary.cpuSeconds = (double)(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        return std::move(result_);
    }

private:
    static ZelTime Hook(void *context) { return static_cast<Sim *>(context)->now_; }


    // Adds an event to the heap. The time must not lie before now_, because Run() sets the clock
    // to the event's time and would go backwards.
    void Schedule(Time at, int type, int link, Packet p)
    {
        heap_.push_back(Event{at, order_++, type, link, std::move(p)});
        std::push_heap(heap_.begin(), heap_.end(), EventLater());
    }

    // Carries out one event. Types 3 and 4 keep the AIMD flow's window; the others go straight to
    // the matching method.
    void Process(Event &e)
    {
        switch (e.type)
        {
        case 0:
            Depart(e.link);
            break;
        case 1:
            Arrive(e.link, e.packet);
            break;
        case 2:
            CrossSend(e.link);
            break;
        case 3:
        {
            Link &l = links_[e.link];
            // Guards the unsigned count against wrapping below zero, which would block the flow
            // for good.
            if (l.inflight)
                l.inflight--;
            // Additive increase: a window's worth of acks adds about one packet. From 2.0 the
            // first ack gives 2.5 and the second 2.9, still two packets; a third gives about 3.24
            // and opens another slot.
            l.cwnd += 1.0 / l.cwnd;
            CrossSend(e.link);
            break;
        }
        case 4:
        {
            Link &l = links_[e.link];
            if (l.inflight)
                l.inflight--;
            // One window cut per round trip, as a TCP-like flow reacts to a loss event.
            if (now_ - l.lastCut > 2 * l.Cfg().propagation)
            {
                // Multiplicative decrease with a floor: 5 becomes 2.5, and 3 becomes 2 rather than
                // 1.5.
                l.cwnd = std::max(2.0, l.cwnd / 2);
                l.lastCut = now_;
            }
            // Needed after a loss too. The flow has no timer of its own, so if the lost packet was
            // its last one in flight, this call is what starts it again.
            CrossSend(e.link);
            break;
        }
        }
    }

    // Offers a packet to a link. A refusal is a loss at the queue; if the model sets start, the
    // first departure is scheduled here and Depart() carries on from there.
    void Enqueue(int li, Packet p)
    {
        bool start = false;
        if (!links_[li].model.Offer(now_, std::move(p), &start))
        {
            Lost(li, p);
            return;
        }
        if (start)
            StartService(li);
    }

    // Schedules the end of the transmission now beginning. The packet itself stays in the link
    // model until Depart() takes it, so the event carries an empty one.
    void StartService(int li) { Schedule(now_ + links_[li].model.ServiceTime(now_), 0, li, Packet()); }

    // Ends one transmission. The model gives the packet, its arrival time and whether more are
    // waiting; a false return means that the packet was lost on the link and not at the queue.
    void Depart(int li)
    {
        Packet p;
        Time at = 0;
        bool more = false;
        if (links_[li].model.Depart(now_, &p, &at, &more))
            Schedule(at, 1, li, std::move(p));
        else
            Lost(li, p);
        // Tested for a lost packet as well, as otherwise one loss would stop the link with packets
        // still queued.
        if (more)
            StartService(li);
    }

    // Media losses go into the current row's count at the moment of the drop. An AIMD packet's
    // loss is reported to its flow two propagation times later. Lost feedback and constant or
    // on/off traffic leave no trace, and their senders do not react.
    void Lost(int li, const Packet &p)
    {
        if (p.kind == Kind::Media)
            intervalLost_++;
        else if (p.kind == Kind::Cross && links_[li].Cfg().cross.kind == CrossKind::Aimd)
            Schedule(now_ + 2 * links_[li].Cfg().propagation, 4, li, Packet());
    }

    // Cross traffic: constant and on/off senders tick at their rate; the
    // AIMD flow sends while its window allows and is clocked by its acks.
    void CrossSend(int li)
    {
        Link &l = links_[li];
        const CrossTraffic &c = l.Cfg().cross;
        Packet p;
        p.kind = Kind::Cross;
        // Configured packet size plus the link's overhead, so cross traffic takes up wire bytes as
        // media does.
        p.bytes = c.packetBytes + l.Cfg().overhead;
        p.sent = now_;
        if (c.kind == CrossKind::Aimd)
        {
            // Fills the window. inflight goes up before Enqueue(), so a refused packet holds its
            // slot until its loss event and the loop ends even when the queue is full.
            while (l.inflight < (uint64_t)l.cwnd)
            {
                l.inflight++;
                p.crossSeq = l.crossSeq++;
                Enqueue(li, p);
            }
            return;
        }
        // Time between packets at the configured rate: 1250 wire bytes at 1 Mbit/s are 10000 bits,
        // or 10 ms. A rate of zero is taken as 1 bit/s to keep the division finite.
        Time interval = (Time)((double)p.bytes * 8e9 / (double)std::max<uint64_t>(c.bps, 1));
        bool on = true;
        // The phase counts from the start of the run. With 10 s on and 10 s off, 13 s into the run
        // is off and 23 s is on again. If both lengths are zero the source stays on.
        if (c.kind == CrossKind::OnOff && c.on + c.off > 0)
            on = (now_ - kBase) % (c.on + c.off) < c.on;
        if (on)
            Enqueue(li, p);
        // The tick goes on through the off phase, as it is what finds the next on phase.
        Schedule(now_ + interval, 2, li, Packet());
    }

    // Sorts an arriving packet by kind. Media and feedback reach the engine; cross traffic ends
    // here.
    void Arrive(int li, Packet &p)
    {
        if (p.kind == Kind::Cross)
        {
            // Cross traffic on the forward link counts towards utilisation, since it uses the same
            // capacity as the media.
            if (li == 0)
                deliveredWireBytes_.push_back({now_, p.bytes});
            // The ack takes one propagation time back and does not queue on the other link, so
            // congestion there leaves the AIMD flow's clock alone.
            if (links_[li].Cfg().cross.kind == CrossKind::Aimd)
                Schedule(now_ + links_[li].Cfg().propagation, 3, li, Packet());
            return;
        }
        if (p.kind == Kind::Feedback)
        {
            FeedbackArrived(p);
            return;
        }
        MediaArrived(p);
    }

    static void OnPace(ZelTimer *, void *data) { static_cast<Sim *>(data)->Pace(); }
    static void OnSample(ZelTimer *, void *data) { static_cast<Sim *>(data)->Sample(); }

    // An ideal pacer: one packet, then the next after its bits at the rate.
    void Pace()
    {
        // Read afresh for each packet, so a rate changed by feedback takes effect from the next
        // packet on.
        uint32_t rate = ZelAbaGetSendRate(&sender_);
        if (rate == ZEL_ABA_RATE_NONE)
            rate = 100000000;
        // A maxRate of zero means no cap.
        if (sc_.maxRate && rate > sc_.maxRate)
            rate = sc_.maxRate;
        // Keeps the division below finite. At 1 bit/s a packet of 1200 bytes puts the next one
        // 9600 s away, which in practice halts the sender.
        if (rate == 0)
            rate = 1;
        Packet p;
        p.kind = Kind::Media;
        p.payloadBytes = sc_.packetBytes;
        p.bytes = sc_.packetBytes + links_[0].Cfg().overhead;
        p.sent = now_;
        ZelDataBuffer ext;
        ZelDataBufferConstruct(&ext, 16, ZelAllocatorGetDefault());
        // The sender's round trip time and the send time, both in microseconds. The time is cut to
        // 32 bits and wraps after about 4295 s of virtual time.
        ZelUint32 tfrc[2] = {ZelAbaGetRtt(&sender_), (ZelUint32)(now_ / 1000)};
        ZelRtpExtensionHeaderAddTfrc(tfrc, &ext, kTfrcId);
        ZelRtpExtensionHeaderAddSessionSeq(ZelAbaGetNextSessionSequenceNumber(&sender_), &ext, kSsqId);
        ZelRtpExtensionHeaderPad(&ext);
        const uint8_t *bytes = ZelDataBufferGetDataConst(&ext);
        p.data.assign(bytes, bytes + ZelDataBufferGetLength(&ext));
        ZelDataBufferDestruct(&ext);
        // Counts bits without the link overhead; WireScale() puts the overhead back when the rate
        // is held against a capacity.
        ZelRateTrackerUpdate(&sendTracker_, sc_.packetBytes * 8, now_);
        packetsSent_++;
        Enqueue(0, std::move(p));
        // 1200 bytes at 1 Mbit/s give 9.6 ms. The floor of one nanosecond keeps the clock moving
        // even at the highest rates.
        ZelTimerStart(&pacer_, std::max<Time>(1, (Time)((double)sc_.packetBytes * 8e9 / rate)));
    }

    // Books the delays and counts for the current row, then gives the packet's extension to the
    // receiver's adjustment together with the measured receive rate. Plain pacer packets carry
    // just the extension block; closed-loop packets are whole RTP packets and are parsed first.
    void MediaArrived(const Packet &p)
    {
        packetsReceived_++;
        intervalReceived_++;
        deliveredWireBytes_.push_back({now_, p.bytes});
        double oneWay = (double)(now_ - p.sent) / kMs;
        double queue = (double)(p.dequeued - p.enqueued) / kMs;
        queueDelays_.push_back(queue);
        intervalOneWay_ += oneWay;
        intervalQueue_ += queue;
        intervalCount_++;
        // Sample() uses the newest delay, not the interval's mean, for the true round trip time.
        lastOneWay_ = oneWay;

        ZelDataBuffer ext;
        if (p.rtp)
        {
            // RtpArrived() constructs ext only when it succeeds, so the early return leaves
            // nothing to destruct. The packet has already been counted as received by then.
            if (!RtpArrived(p, &ext))
                return;
        }
        else
            ZelDataBufferConstructWithBytes(&ext, p.data.data(), (ZelUint32)p.data.size(), ZelAllocatorGetDefault());
        ZelMediaPayload payload;
        ZelMediaPayloadConstruct(&payload, ZelAllocatorGetDefault());
        ZelRtpExtensionHeaderParserParseExtension(parser_, &ext, &payload);
        ZelMediaPayloadDescription *tfr = ZelMediaPayloadGet(&payload, ZEL_MEDIA_PAYLOAD_TFR);
        ZelMediaPayloadDescription *ssq = ZelMediaPayloadGet(&payload, ZEL_MEDIA_PAYLOAD_SSQ);
        // Updated before the rate is read below, so the rate given to the adjustment includes this
        // packet.
        ZelRateTrackerUpdate(&receiveTracker_, p.payloadBytes * 8, now_);
        // Two 32-bit words are needed; a packet without them counts in the trackers but does not
        // reach the adjustment.
        if (tfr && ZelDataBufferGetLength(&tfr->data) >= 8)
        {
            ZelUint32 tfrc[2];
            memcpy(tfrc, ZelDataBufferGetDataConst(&tfr->data), sizeof(tfrc));
            ZelUint32 seq = 0;
            // The sequence number is optional: without it the adjustment gets a null pointer and
            // still has the times to work with.
            bool haveSeq = ssq && ZelDataBufferGetLength(&ssq->data) >= 4;
            if (haveSeq)
                memcpy(&seq, ZelDataBufferGetDataConst(&ssq->data), sizeof(seq));
            ZelTransportReceiveRecord record = {now_, now_, now_, 0};
            ZelAbaRtpPacketReceived(&receiver_, tfrc, haveSeq ? &seq : nullptr, now_,
                                    ZelRateTrackerGetRate(&receiveTracker_, now_), &record);
        }
        ZelMediaPayloadDestruct(&payload);
        ZelDataBufferDestruct(&ext);
    }

    // The owner's side of the receiver's feedback callback: the record goes
    // out at once (so the delay it carries is 0) over the reverse link.
    static ZelBool OnFeedback(void *user, ZelUint32 echoed, ZelUint32 delay, ZelUint32 receiveRate, ZelUint32 loss,
                              ZelUint32 abaRate, ZelInt32 dd, ZelUint32 arrival, ZelAbaFeedbackType type)
    {
        // This runs as a static callback, so the simulation comes in through the user pointer
        // given to ZelAbaConstruct().
        Sim *s = static_cast<Sim *>(user);
        Packet p;
        p.kind = Kind::Feedback;
        p.echoed = echoed;
        p.receiveRate = receiveRate;
        p.loss = loss;
        p.abaRate = abaRate;
        p.delayDiff = dd;
        p.arrivalDiff = arrival;
        p.type = (uint32_t)type;
        // The loss rate is a fraction scaled by 2^32: 42949673 means about 0.01. It is kept for
        // the rows, which show the last value reported.
        s->lastLossEventRate_ = loss / 4294967296.0;
        s->feedbacks_++;
        // Size assumed for a record that is not written as RTCP. It decides how long the feedback
        // occupies the reverse link.
        uint32_t length = 40;
        if (s->sc_.wireFeedback)
        {
            ZelAllocator *alloc = ZelAllocatorGetDefault();
            ZelRtcpSubpacket sub;
            // Records whether sub was constructed, as it must be destructed in that case and no
            // other.
            bool built = false;
            if (type == ZEL_ABA_FEEDBACK_OLD)
                built = ZelRtcpRtpfbOldAbafbConstruct(&sub.oldAbafb, 1, echoed, delay, receiveRate, loss, abaRate,
                                                      alloc) != nullptr;
            else if (type == ZEL_ABA_FEEDBACK_ALBR)
                built = ZelRtcpPsfbAfbAlbrConstruct(&sub.albr, 1, abaRate, alloc) != nullptr;
            else
                built = ZelRtcpPsfbAfbAbafbConstruct(&sub.abafb, 1, echoed, delay, receiveRate, loss, abaRate, dd,
                                                     arrival, alloc) != nullptr;
            if (built)
            {
                ZelString wire;
                ZelStringConstructDefault(&wire, alloc);
                // With real bytes the packet has its true size on the link. If writing fails it
                // still crosses at the assumed size, with no bytes for the other end to parse.
                if (ZelRtcpSubpacketWritePacket(&sub, &wire, ZEL_FALSE))
                {
                    const uint8_t *b = (const uint8_t *)ZelStringCStr(&wire);
                    p.data.assign(b, b + ZelStringLength(&wire));
                    length = (uint32_t)p.data.size();
                }
                ZelStringDestruct(&wire);
                ZelRtcpSubpacketDestruct(&sub);
            }
        }
        p.payloadBytes = length;
        p.bytes = length + s->links_[1].Cfg().overhead;
        p.sent = s->now_;
        // Goes through the reverse link like other traffic, so feedback can be queued, delayed or
        // lost there.
        s->Enqueue(1, std::move(p));
        // Reports success even if the link refused the packet: the receiver is not told that its
        // feedback was lost.
        return ZEL_TRUE;
    }

    // Delivers a feedback packet to the sender's adjustment. Without wire feedback the values are
    // put straight into a record of the right type; with it, the RTCP bytes are parsed, so the
    // engine's writer and parser are exercised too.
    void FeedbackArrived(const Packet &p)
    {
        ZelAllocator *alloc = ZelAllocatorGetDefault();
        if (!sc_.wireFeedback)
        {
            // This type carries a finished rate, which is set directly instead of going through
            // the feedback calculation.
            if (p.type == ZEL_ABA_FEEDBACK_ALBR)
                ZelAbaSetSendRate(&sender_, p.abaRate);
            else if (p.type == ZEL_ABA_FEEDBACK_OLD)
            {
                ZelRtcpRtpfbOldAbafb fb;
                // The delay is 0 here and below, as OnFeedback() sends its record at once.
                ZelRtcpRtpfbOldAbafbConstruct(&fb, 1, p.echoed, 0, p.receiveRate, p.loss, p.abaRate, alloc);
                ZelAbaOldFeedbackReceived(&sender_, &fb);
            }
            else
            {
                ZelRtcpPsfbAfbAbafb fb;
                ZelRtcpPsfbAfbAbafbConstruct(&fb, 1, p.echoed, 0, p.receiveRate, p.loss, p.abaRate, p.delayDiff,
                                             p.arrivalDiff, alloc);
                ZelAbaFeedbackReceived(&sender_, &fb);
            }
            return;
        }
        ZelString wire;
        ZelStringConstructCStrLen(&wire, (const char *)p.data.data(), (ZelUint32)p.data.size(), alloc);
        ZelRtcpPacket packet;
        // Bytes that do not parse are dropped, and the sender keeps its rate until the next
        // feedback.
        if (ZelRtcpPacketConstructFromNetworkPacket(&packet, &wire, alloc))
        {
            for (ZelUint32 i = 0; i < ZelRtcpPacketGetCount(&packet); ++i)
            {
                ZelRtcpSubpacket *sub = ZelRtcpPacketGetSubpacket(&packet, i);
                // RTPFB format 30 is the old record. PSFB format 15 is application layer feedback,
                // where afbKind tells the adjustment's record (1) from the plain bitrate (2).
                // Other subpackets are passed over.
                if (sub->packetType == ZEL_RTCP_PT_RTPFB && sub->feedback.fmt == 30)
                    ZelAbaOldFeedbackReceived(&sender_, &sub->oldAbafb);
                else if (sub->packetType == ZEL_RTCP_PT_PSFB && sub->feedback.fmt == 15 && sub->afb.afbKind == 1)
                    ZelAbaFeedbackReceived(&sender_, &sub->abafb);
                else if (sub->packetType == ZEL_RTCP_PT_PSFB && sub->feedback.fmt == 15 && sub->afb.afbKind == 2)
                    ZelAbaSetSendRate(&sender_, sub->albr.bitrate);
            }
            ZelRtcpPacketDestruct(&packet);
        }
        ZelStringDestruct(&wire);
    }

    // Closes one interval: fills a row from the engine, the links and the interval counters,
    // clears the counters and starts the timer again.
    void Sample()
    {
        Row r;
        r.t = now_ - kBase;
        r.capacity = links_[0].CapacityAt(now_);
        r.sendRate = ZelRateTrackerGetRate(&sendTracker_, now_);
        r.receiveRate = ZelRateTrackerGetRate(&receiveTracker_, now_);
        uint32_t aba = ZelAbaGetSendRate(&sender_);
        // Without a rate the sender paces at the 100 Mbit/s the adjustment assumes.
        r.abaRate = aba == ZEL_ABA_RATE_NONE ? 100000000u : aba;
        uint32_t adv = ZelAbaGetReceiveRate(&receiver_);
        // No advertised rate yet shows as 0, so that the CSV does not hold the engine's marker
        // value.
        r.advertisedRate = adv == ZEL_ABA_RATE_NONE ? 0 : adv;
        // An interval without arrivals repeats the last means. Falling to zero would look like an
        // empty queue in the middle of a stall.
        if (intervalCount_)
        {
            lastRowOneWay_ = intervalOneWay_ / intervalCount_;
            lastRowQueue_ = intervalQueue_ / intervalCount_;
        }
        r.oneWayMs = lastRowOneWay_;
        r.queueMs = lastRowQueue_;
        r.queueBytes = links_[0].model.QueueBytes();
        // Loss is taken over packets whose fate was settled in this interval, not over those sent
        // in it: 2 lost and 98 received give 0.02. Nothing settled gives 0.
        uint64_t resolved = intervalLost_ + intervalReceived_;
        r.loss = resolved ? (double)intervalLost_ / resolved : 0;
        totalLost_ += intervalLost_;
        r.lossEventRate = lastLossEventRate_;
        // The adjustment keeps the round trip time in microseconds.
        r.rttMs = ZelAbaGetRtt(&sender_) / 1000.0;
        const Link &rev = links_[1];
        // Must come before the row is stored below, as it fills the shaper's columns and clears
        // their counters.
        SampleClosedLoop(r);
        // What a round trip takes on the simulated path, to hold against the engine's estimate:
        // the last one-way delay, the reverse propagation and the time to empty the reverse queue.
        // 3200 bytes queued at 256 kbit/s add 100 ms.
        r.trueRttMs = lastOneWay_ + (double)rev.Cfg().propagation / kMs +
                      (double)rev.model.QueueBytes() * 8e3 / (double)rev.CapacityAt(now_);
        result_.rows.push_back(r);
        intervalOneWay_ = intervalQueue_ = 0;
        intervalCount_ = intervalLost_ = intervalReceived_ = 0;
        ZelTimerStart(&sampler_, kSample);
    }

    // The closed loop's trackers count wire bytes already.
    double WireScale() const
    {
        // Factor from a tracked rate to a rate on the wire. With packets of 1200 bytes and 40
        // bytes of overhead it is 1240 / 1200, about 1.033.
        return sc_.shaped ? 1.0 : (double)(sc_.packetBytes + links_[0].Cfg().overhead) / sc_.packetBytes;
    }

    // The closed loop ---------------------------------------------------------------
    //
    // The simulator plays the client media session here: it owns the two
    // media connections (video and audio, over a transport that records what
    // their RTP sessions send, from which the packets go onto the simulated
    // link), the shaper set with the session's configurations, and the glue
    // that carries the bandwidth adjustment's rate to the shaper and the
    // encoder once per frame.

    bool MakeConnection(ZelMediaConnection *mc, ZelConnection *local, ZelConnection *remote, ZelUint32 sourceType,
                        const char *localAddress, const char *remoteAddress)
    {
        // Describes both ends, builds the media connection on the local one and gives it the
        // remote one. On false, mc holds nothing to destruct, and the caller's ready flag stays
        // false.
        ZelAllocator *alloc = ZelAllocatorGetDefault();
        auto describe = [&](ZelConnection *c, const char *address) {
            ZelVector_ZelTransportAddress rtp;
            ZelVectorConstructDefault(ZelTransportAddress)(&rtp, alloc);
            zelsessiontest::PushAddress(&rtp, &transport_.base, address);
            zelsessiontest::MakeDescription(c, sourceType, ZEL_PROFILE_AVPF, &rtp, nullptr, false);
            ZelVectorDestruct(ZelTransportAddress)(&rtp);
        };
        describe(local, localAddress);
        ZelMediaConnectionAddLocalExtensionHeaders(local, alloc);
        // The peer numbers the elements as this engine offers them.
        describe(remote, remoteAddress);
        // Noted before the first step that can fail, so StopClosedLoop() destructs both
        // descriptions even when no media connection came about.
        described_.push_back(local);
        described_.push_back(remote);
        ZelMediaConnectionAddLocalExtensionHeaders(remote, alloc);
        if (!ZelMediaConnectionConstruct(mc, &params_, local, "linksim@example.com", "linksim", 1, nullptr, nullptr,
                                         &reports_, alloc))
            return false;
        // mc is already constructed here, so it is destructed on the spot; the caller takes false
        // to mean that it was not built.
        if (!ZelMediaConnectionSetRemoteConnection(mc, remote, ZEL_FALSE))
        {
            ZelMediaConnectionDestruct(mc);
            return false;
        }
        // SendQueuedPacket() sends nothing through a connection that is not enabled.
        ZelMediaConnectionEnable(mc);
        return true;
    }

    // Builds the media session in steps, each tried only if the one before worked: video, audio,
    // shaper set, timers. The ready flags record how far it got, and StopClosedLoop() undoes just
    // that much.
    void StartClosedLoop()
    {
        ZelAllocator *alloc = ZelAllocatorGetDefault();
        // Kept in a member because both connections are given its address.
        params_ = {zelsessiontest::OnRtp, zelsessiontest::OnRtcp, zelsessiontest::OnError,
                   zelsessiontest::OnGathering, zelsessiontest::OnConnectivity, &timers_,
                   ZEL_RTCP_DEFAULT_REGULAR_INTERVAL, 90000, nullptr, alloc};
        loopReady_ = MakeConnection(&video_, &videoLocal_, &videoRemote_, ZEL_SOURCE_TYPE_VIDEO, "10.0.0.1:5000",
                                    "10.0.0.2:6000");
        audioReady_ = loopReady_ && MakeConnection(&audio_, &audioLocal_, &audioRemote_, ZEL_SOURCE_TYPE_AUDIO,
                                                   "10.0.0.1:5002", "10.0.0.2:6002");
        // The media session's configurations: index 0 video, 1 a placeholder,
        // 2 data; 3 and 4 are never made.
        ZelRateShaperConfig configs[ZEL_RATE_SHAPER_SET_NUM_MEDIA];
        // The slots not filled below stay all zero, which marks them as not configured.
        memset(configs, 0, sizeof(configs));
        configs[0] = {2000, {0xFFFFFFFF, 0xFFFFFFFF, 200, 150, 120, 100, 80, 60}, 0, 2, 2000, 1};
        configs[2] = {4000, {0xFFFFFFFF, 0xFFFFFFFF, 2500, 2000, 1800, 1600, 1200, 800}, 1, 2, 10000, 1};
        setReady_ = audioReady_ && ZelRateShaperSetConstruct(&set_, alloc, &timers_, this, &Sim::SendShaped,
                                                             &Sim::DropShaped, configs) != nullptr;
        // The run goes on to its end without frames or audio; the message is the sign that its
        // figures describe no media.
        if (!setReady_)
        {
            fprintf(stderr, "%s: the closed loop could not be built\n", sc_.name.c_str());
            return;
        }
        ZelRateShaperSetLabel(&set_, 0, "Camera 1");
        // The thresholds are scaled for the scenario's frame rate; at 30 frames per second the
        // reference is 60 ms.
        ZelRateShaperScaleDropThresholds(ZelRateShaperSetGetShaper(&set_, 0), ThresholdReferenceMs(sc_.video.fps));
        ZelRateShaperSetStart(&set_, 0);
        // The timer-lateness histogram of the run (on virtual time it shows
        // only what the minimum step and the lead make of the schedule).
        statsWereOn_ = ZelRateShaperDelayStatsEnabled();
        ZelRateShaperEnableDelayStats(1);
        // Clears the counts of earlier runs, which would otherwise show up in this run's
        // histogram.
        ZelRateShaperResetDelayStats();
        ZelTimerConstruct(&frameTimer_, &Sim::OnFrame, this, &timers_);
        ZelTimerConstruct(&audioTimer_, &Sim::OnAudio, this, &timers_);
        // The first frame sets the shaper's rate through Glue() before it feeds a packet, so no
        // separate start value is needed here.
        ZelTimerStart(&frameTimer_, 1);
        ZelTimerStart(&audioTimer_, 1);
        timersMade_ = true;
    }

    // Takes the closed loop down in the reverse of its building: timers, shaper set, media
    // connections, descriptions. Each step is guarded by its flag, so it also clears up after a
    // failed start.
    void StopClosedLoop()
    {
        if (timersMade_)
        {
            // Gone first, so that no frame can be fed to a shaper that is being flushed.
            ZelTimerDestruct(&frameTimer_);
            ZelTimerDestruct(&audioTimer_);
        }
        ZelRateShaperDelayHistograms stats;
        // Read before the statistics are put back to their old setting.
        if (ZelRateShaperGetDelayStats(&stats))
            for (uint32_t b = 0; b < ZEL_RATE_SHAPER_HISTOGRAM_BUCKETS; ++b)
                result_.summary.timerSkew[b] = stats.tmrSkew.bucket[b];
        // statsWereOn_ has a meaning only if the start got as far as reading it, and timersMade_
        // shows that.
        if (timersMade_)
            ZelRateShaperEnableDelayStats(statsWereOn_);
        if (setReady_)
        {
            // What is still queued at the end goes back through the drop
            // callback; it is not counted as a release drop.
            stopping_ = true;
            // Queued packets point to their media connection, so they are flushed while both
            // connections still exist.
            ZelRateShaperSetStopAndFlush(&set_, ZEL_RATE_SHAPER_SET_ALL);
            ZelRateShaperSetDestruct(&set_);
        }
        if (audioReady_)
            ZelMediaConnectionDestruct(&audio_);
        if (loopReady_)
            ZelMediaConnectionDestruct(&video_);
        // Last, since the media connections were constructed on these descriptions.
        for (ZelConnection *c : described_)
            ZelConnectionDestruct(c);
    }

    static void OnFrame(ZelTimer *, void *data) { static_cast<Sim *>(data)->Frame(); }
    static void OnAudio(ZelTimer *, void *data) { static_cast<Sim *>(data)->Audio(); }

    // The glue, once per frame (see ClosedLoopGlue).
    void Glue()
    {
        // The sender's rate covers audio and video together, so the audio's share on the wire is
        // taken off before the shaper gets the rest.
        GlueRates g = ClosedLoopGlue(sc_.video, ZelAbaGetSendRate(&sender_), AudioWireBps(), links_[0].Cfg().overhead);
        if (g.shaper != ZelRateShaperSetGetBitRate(&set_, 0))
            ZelRateShaperSetAssignBitRate(&set_, 0, g.shaper);
        // Used by CodeFrame() in the same call of Frame(), so a new rate shapes the very next
        // frame.
        encoderRate_ = g.encoder;
    }

    // Bits per second the audio takes on the wire. At 64 kbit/s a packet has 160 bytes of payload;
    // with 12, 16 and an overhead of 28 that is 216 bytes, or 86400 bit/s at 50 packets a second.
    uint64_t AudioWireBps() const
    {
        uint32_t payload = sc_.audioBps / 8 / 50;
        return sc_.audioBps ? (uint64_t)(payload + 12 + 16 + links_[0].Cfg().overhead) * 8 * 50 : 0;
    }

    // Codes one frame at the current rate and feeds its packets to the shaper one by one, all at
    // the same virtual time. Spreading them out is left to the shaper.
    void Frame()
    {
        Glue();
        const VideoSource &v = sc_.video;
        std::vector<VideoPacket> packets;
        CodeFrame(v, frameIndex_, encoderRate_, Uniform(), &packets);
        // Worked out from the frame number on the 90 kHz clock, so rounding does not add up over
        // the run. Frame 10 at 30 frames per second gets 30000.
        uint32_t rtpTs = (uint32_t)(frameIndex_ * 90000 / v.fps);
        for (const VideoPacket &vp : packets)
        {
            // Set around the feed alone, so DropShaped() can tell thinning during a feed from a
            // drop at release time.
            inFeed_ = true;
            // The sequence number is used up even if the feed is refused, so a refused packet
            // leaves a gap just as a lost one does.
            bool fed = FeedVideoPacket(&set_, &video_, vp, videoSeq_++, rtpTs, kVideoSsrc, now_);
            inFeed_ = false;
            if (!fed)
            {
                refused_++;
                intervalRefused_++;
            }
        }
        frameIndex_++;
        frames_++;
        ZelTimerStart(&frameTimer_, kSec / v.fps);
    }

    // Sends one audio packet past the shaper, straight through the media connection. The timer
    // keeps running with no audio configured, in which case a tick does nothing else.
    void Audio()
    {
        if (sc_.audioBps)
        {
            ZelAllocator *alloc = ZelAllocatorGetDefault();
            // Payload of one 20 ms packet: 64000 bit/s give 160 bytes. Very low rates still send
            // one byte.
            uint32_t n = std::max<uint32_t>(1, sc_.audioBps / 8 / 50);
            memset(scratch_, 0xA5, n);
            ZelRtpHeader h;
            ZelRtpHeaderConstruct(&h, alloc);
            h.payloadType = 0;
            h.sequenceNumber = audioSeq_++;
            // audioSeq_ has already moved on, so the first packet has sequence number 0 and
            // timestamp 160. A step of 160 in 20 ms is an 8 kHz clock.
            h.timestamp = audioSeq_ * 160u;
            h.ssrc = kAudioSsrc;
            ZelDataBuffer payload;
            ZelDataBufferConstructWithBytes(&payload, scratch_, n, alloc);
            // Audio is not shaped: the session sends it at once.
            if (ZelMediaConnectionSendRtp(&audio_, &h, nullptr, &payload, now_, -1, &sender_, nullptr))
            {
                audioPackets_++;
                // Puts the packet just recorded on the link at this very time; left for later, it
                // would be stamped with a later now_.
                TakeSends();
            }
            ZelDataBufferDestruct(&payload);
            ZelRtpHeaderDestruct(&h);
        }
        ZelTimerStart(&audioTimer_, kAudioInterval);
    }

    // What the RTP sessions handed their sockets goes onto the forward link
    // (RTCP is not modelled: the sessions are not started).
    void TakeSends()
    {
        // The records are swapped out under the lock and handled outside it, which keeps the lock
        // short and leaves the transport's list empty for the next send.
        std::vector<zelsessiontest::RecordedSend> sends;
        {
            std::lock_guard<std::mutex> lock(transport_.mutex);
            sends.swap(transport_.sends);
        }
        for (zelsessiontest::RecordedSend &r : sends)
        {
            if (r.rtcpSocket)
                continue;
            Packet p;
            p.kind = Kind::Media;
            p.rtp = true;
            // Overhead is included here, unlike in Pace(), so both trackers count wire bytes and
            // WireScale() is 1.
            p.payloadBytes = (uint32_t)r.bytes.size() + links_[0].Cfg().overhead;
            p.bytes = p.payloadBytes;
            // The time of release, not of capture. Time spent in the shaper is therefore missing
            // from the one-way delay and shows up in the shaper and end-to-end delays instead.
            p.sent = now_;
            p.data.assign(r.bytes.begin(), r.bytes.end());
            ZelRateTrackerUpdate(&sendTracker_, p.bytes * 8, now_);
            packetsSent_++;
            Enqueue(0, std::move(p));
        }
    }

    // The session's send callback: through the media connection's send path
    // while it is enabled; the packet is released in every case.
    static ZelBool SendShaped(void *user, void *packet, ZelUint32, ZelUint32)
    {
        // Called by the shaper when it releases a packet. Returns true, and counts the packet,
        // only if the connection really sent it.
        Sim *s = static_cast<Sim *>(user);
        ZelQueuedRtpPacket *q = static_cast<ZelQueuedRtpPacket *>(packet);
        // Sample time and category are read now because SendQueuedPacket() destroys the packet
        // whatever the outcome.
        Time sampled = q->sampleTime;
        uint8_t category = VideoPacketCategory(q);
        if (!SendQueuedPacket(q, &s->sender_))
            return ZEL_FALSE;
        double delay = (double)(s->now_ - sampled) / kMs;
        s->shaperDelays_.push_back(delay);
        s->intervalShaperDelay_ += delay;
        s->intervalReleased_++;
        s->result_.summary.sentByCategory[category]++;
        // The link must get the packet at its release time, as TakeSends() stamps what it finds
        // with now_.
        s->TakeSends();
        return ZEL_TRUE;
    }

    // The session's drop callback. A drop inside a feed is the shaper
    // thinning its queue; one from the pacing timer is a release drop.
    static void DropShaped(void *user, void *packet)
    {
        // The packet belongs to this callback, which destroys it at the end in every case, also
        // for drops that are not counted during the final flush.
        Sim *s = static_cast<Sim *>(user);
        ZelQueuedRtpPacket *q = static_cast<ZelQueuedRtpPacket *>(packet);
        // Read before the packet is destroyed below.
        uint8_t category = VideoPacketCategory(q);
        if (s->inFeed_)
        {
            s->result_.summary.thinningDrops[category]++;
            s->intervalThinning_++;
        }
        else if (!s->stopping_)
        {
            s->result_.summary.releaseDrops[category]++;
            s->intervalReleaseDrops_++;
        }
        ZelQueuedRtpPacketDestroy(q);
    }

    // The receiving end of a closed-loop packet: its RTP header is parsed
    // and its extension handed back for the adjustment's receiver; a video
    // packet's capture time gives its end-to-end delay. False when the bytes
    // are not RTP.
    bool RtpArrived(const Packet &p, ZelDataBuffer *ext)
    {
        // Parses the wire bytes into header and body. ext is constructed on success alone, and is
        // then the caller's to destruct.
        ZelAllocator *alloc = ZelAllocatorGetDefault();
        ZelDataBuffer wire, body;
        ZelDataBufferConstructWithBytes(&wire, p.data.data(), (ZelUint32)p.data.size(), alloc);
        ZelDataBufferConstruct(&body, 0, alloc);
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, alloc);
        bool ok = ZelRtpHeaderParse(&h, &wire, &body);
        if (ok)
        {
            // A copy, because the header and its extension are destructed before this method
            // returns.
            ZelDataBufferConstructCopy(ext, &h.extensionData);
            if (h.ssrc == kVideoSsrc && ZelDataBufferGetLength(&body) >= kVideoTag)
            {
                Time captured;
                // FeedVideoPacket() writes the capture time at offset 2, after the category and
                // intra bytes. It is copied bytewise, as the offset is not aligned for a 64-bit
                // value.
                memcpy(&captured, ZelDataBufferGetDataConst(&body) + 2, sizeof(captured));
                // Runs from capture to arrival, so it holds the wait in the shaper as well as the
                // forward link.
                endToEnd_.push_back((double)(now_ - captured) / kMs);
            }
        }
        ZelRtpHeaderDestruct(&h);
        ZelDataBufferDestruct(&body);
        ZelDataBufferDestruct(&wire);
        return ok;
    }

    // Fills the shaper's columns of a row and clears their counters. Without a working shaper set
    // the columns keep their defaults.
    void SampleClosedLoop(Row &r)
    {
        if (!setReady_)
            return;
        r.encoderRate = encoderRate_;
        r.shaperRate = ZelRateShaperSetGetBitRate(&set_, 0);
        // As with the link delays, an interval in which nothing was released repeats the last
        // mean.
        if (intervalReleased_)
            lastShaperDelay_ = intervalShaperDelay_ / intervalReleased_;
        r.shaperDelayMs = lastShaperDelay_;
        r.shaperBytes = 0;
        // Adds up the bytes over the video shaper's queues, as a row has one figure for them
        // together.
        for (ZelUint32 q = 0; q < ZEL_RATE_SHAPER_NUM_QUEUES; ++q)
        {
            ZelUint32 bytes = 0;
            ZelRateShaperSetGetQueueFill(&set_, 0, q, nullptr, nullptr, &bytes);
            r.shaperBytes += bytes;
        }
        r.dropLevel = ZelRateShaperGetDropLevel(ZelRateShaperSetGetShaper(&set_, 0));
        r.releaseDrops = intervalReleaseDrops_;
        r.thinningDrops = intervalThinning_;
        r.refusedFeeds = intervalRefused_;
        intervalShaperDelay_ = 0;
        intervalReleased_ = intervalReleaseDrops_ = intervalThinning_ = intervalRefused_ = 0;
    }

    // Scales a draw by 2^32 to a fraction for CodeFrame(). It comes from the links' source, so
    // frame sizes and link randomness share one sequence.
    double Uniform() { return ZelRand48Next(&rand_.state) / 4294967296.0; }


    void Summarise();

    Scenario sc_;
    ZelRand48Source rand_;
    Link links_[2];
    Time now_ = 0;
    uint64_t order_ = 0;
    // Kept in heap order by EventLater: push through Schedule() and pop as Run() does, or the
    // front is no longer the earliest event.
    std::vector<Event> heap_;
    ZelTimerManager timers_;
    ZelTimer pacer_, sampler_;
    ZelAba sender_, receiver_;
    ZelRateTracker sendTracker_, receiveTracker_;
    ZelRtpExtensionHeaderParser parser_[ZEL_RTP_EXTENSION_MAX_ID];
    Result result_;
    std::vector<std::pair<Time, uint32_t>> deliveredWireBytes_;  // forward link, media and cross traffic
    // One entry per media packet received, in milliseconds; the percentiles in the summary come
    // from here.
    std::vector<double> queueDelays_;
    // The interval sums are cleared with each row. The last... values outlive it, to fill rows in
    // which nothing arrived.
    double intervalOneWay_ = 0, intervalQueue_ = 0, lastRowOneWay_ = 0, lastRowQueue_ = 0, lastOneWay_ = 0;
    uint64_t intervalCount_ = 0, intervalLost_ = 0, intervalReceived_ = 0, totalLost_ = 0;
    uint64_t packetsSent_ = 0, packetsReceived_ = 0, feedbacks_ = 0;
    double lastLossEventRate_ = 0;

    // Closed loop.
    zelsessiontest::RecordingTransport transport_;
    zelsessiontest::Reports reports_;
    ZelRtpSessionParams params_{};
    ZelConnection videoLocal_, videoRemote_, audioLocal_, audioRemote_;
    ZelMediaConnection video_, audio_;
    ZelRateShaperSet set_;
    ZelTimer frameTimer_, audioTimer_;
    // Descriptions that were built and have to be destructed, in the order they were made.
    std::vector<ZelConnection *> described_;
    // How far StartClosedLoop() got; each of them implies those before it.
    bool loopReady_ = false, audioReady_ = false, setReady_ = false, timersMade_ = false;
    bool inFeed_ = false, stopping_ = false, statsWereOn_ = false;
    uint32_t encoderRate_ = 0;
    uint64_t frameIndex_ = 0, frames_ = 0, audioPackets_ = 0, refused_ = 0;
    uint16_t videoSeq_ = 1000, audioSeq_ = 0;
    uint8_t scratch_[2048];
    std::vector<double> shaperDelays_, endToEnd_;
    double intervalShaperDelay_ = 0, lastShaperDelay_ = 0;
    uint32_t intervalReleased_ = 0, intervalReleaseDrops_ = 0, intervalThinning_ = 0, intervalRefused_ = 0;
};

// Nearest-rank percentile, 0 for an empty list. The vector is taken by value because it is sorted
// here. For ten values, q = 0.5 gives floor(4.5 + 0.5) = index 5, and q = 0.95 gives index 9, the
// greatest.
double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)std::min<double>((double)v.size() - 1, std::floor(q * (double)(v.size() - 1) + 0.5));
    return v[i];
}

// Turns the rows and collected lists into the summary. The run is cut into segments at the forward
// link's capacity steps; each gets a utilisation, a variation and its gates, and each after the
// first a convergence time.
void Sim::Summarise()
{
    Summary &s = result_.summary;
    s.packetsSent = packetsSent_;
    s.packetsReceived = packetsReceived_;
    s.feedbacks = feedbacks_;
    // Packets still under way at the end count as lost here, so the fraction can be above zero on
    // a link without loss.
    s.lossFraction = packetsSent_ ? (double)(packetsSent_ - packetsReceived_) / packetsSent_ : 0;
    s.p50 = Percentile(queueDelays_, 0.50);
    s.p95 = Percentile(queueDelays_, 0.95);
    s.p99 = Percentile(queueDelays_, 0.99);
    if (sc_.shaped)
    {
        s.shaped = true;
        s.shaperP50 = Percentile(shaperDelays_, 0.50);
        s.shaperP95 = Percentile(shaperDelays_, 0.95);
        s.shaperP99 = Percentile(shaperDelays_, 0.99);
        s.endToEndP50 = Percentile(endToEnd_, 0.50);
        s.endToEndP95 = Percentile(endToEnd_, 0.95);
        s.endToEndP99 = Percentile(endToEnd_, 0.99);
        s.refusedFeeds = refused_;
        s.frames = frames_;
        s.audioPackets = audioPackets_;
        // CodeFrame() gives category 0 to the base layer of I-frames and 1 to that of other level
        // 0 frames. A single release drop in either fails the gate.
        uint64_t base = s.releaseDrops[0] + s.releaseDrops[1];
        s.sanity.push_back({"base_layer_release_drops", (double)base, 0, false, base == 0});
    }

    const std::vector<CapacityStep> &steps = sc_.forward.capacity;
    const double scale = WireScale();
    double allBits = 0, allCapacity = 0, cvSum = 0;
    int cvCount = 0;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        Time from = steps[i].at;
        // The next step ends a segment, so the steps must be in ascending time; the last segment
        // runs to the end of the scenario.
        Time to = i + 1 < steps.size() ? steps[i + 1].at : sc_.duration;
        // Capped at the segment's end. A segment with no steady part gets a capacity of 0 bits, so
        // its utilisation is 0 and its gate fails.
        Time steadyFrom = std::min(to, from + kSettle);
        double bits = 0;
        // Counts what arrived on the forward link, media and cross traffic, with the start
        // included and the end left out, so no packet falls into two segments.
        for (const auto &rb : deliveredWireBytes_)
            if (rb.first - kBase >= steadyFrom && rb.first - kBase < to)
                bits += rb.second * 8.0;
        // Bits the link could have carried in the steady part: 1 Mbit/s from 0 to 40 s gives 35
        // Mbit, as the first 5 s are left out.
        double capacityBits = (double)steps[i].bps * (double)(to - steadyFrom) / kSec;
        s.segmentUtilisation.push_back(capacityBits > 0 ? bits / capacityBits : 0);
        allBits += bits;
        allCapacity += capacityBits;

        std::vector<double> rates;
        // Stays at -1 if the rate does not settle within the segment.
        double converged = -1;
        // Start of the present stretch inside the band, or -1 while outside it.
        Time stableSince = -1;
        for (const Row &r : result_.rows)
        {
            if (r.t < from || r.t >= to)
                continue;
            if (r.t >= steadyFrom)
                rates.push_back(r.receiveRate * scale);
            double wire = r.receiveRate * scale;
            // Settled means between 80 % and 105 % of the capacity, measured on the wire.
            bool within = wire >= 0.8 * steps[i].bps && wire <= 1.05 * steps[i].bps;
            if (within && stableSince < 0)
                stableSince = r.t;
            else if (!within)
                stableSince = -1;
            // The rate must hold for a second, but the time reported is when the stretch began.
            // For a step at 40 s, in band from 43.2 s and still there at 44.2 s, the result is 3.2
            // s.
            if (converged < 0 && stableSince >= 0 && r.t - stableSince >= kSec)
                converged = (double)(stableSince - from) / kSec;
        }
        // The first segment follows no capacity change, so entry 0 belongs to step 1; Metrics()
        // numbers the entries to match.
        if (i > 0)
            s.convergence.push_back(converged);
        // Spread relative to the segment's own mean, so a change of capacity between segments does
        // not count as unsteadiness. A single sample has no spread and is left out.
        if (rates.size() > 1)
        {
            double mean = 0, var = 0;
            for (double x : rates)
                mean += x;
            mean /= rates.size();
            for (double x : rates)
                var += (x - mean) * (x - mean);
            var /= rates.size();
            if (mean > 0)
            {
                cvSum += std::sqrt(var) / mean;
                cvCount++;
            }
        }

        char name[96];
        snprintf(name, sizeof(name), "steady_utilisation_%zu", i);
        s.sanity.push_back({name, s.segmentUtilisation.back(), 0.7, true, s.segmentUtilisation.back() >= 0.7});
        // A start above the capacity (the 100 Mbit/s the adjustment assumes
        // without a rate) is judged like a drop.
        double startRate = (sc_.initialRate ? sc_.initialRate : 100000000.0) * scale;
        // Two more gates for a segment that begins with too high a rate, either because the
        // capacity fell or because the sender started above it.
        if ((i > 0 && steps[i].bps < steps[i - 1].bps) || (i == 0 && startRate > steps[0].bps))
        {
            // After a drop: the ABA rate on the wire below the new capacity
            // within 5 s, and the bottleneck queue under 50 ms within 10 s.
            // The queue counts as drained once it is under 50 ms after its
            // peak in the segment.
            double below = -1, drained = -1;
            Time peakAt = from;
            uint64_t peak = 0;
            // The strict comparison keeps the earliest row of the greatest queue, so draining is
            // looked for from there on.
            for (const Row &r : result_.rows)
                if (r.t >= from && r.t < to && r.queueBytes > peak)
                {
                    peak = r.queueBytes;
                    peakAt = r.t;
                }
            for (const Row &r : result_.rows)
            {
                if (r.t < from || r.t >= to)
                    continue;
                if (below < 0 && r.abaRate * scale < steps[i].bps)
                    below = (double)(r.t - from) / kSec;
                // Queue length as time at the new capacity: 6250 bytes at 1 Mbit/s are 50 ms and
                // do not pass yet. Rows before the peak are left out, since the queue is short
                // there for the wrong reason.
                if (drained < 0 && r.t >= peakAt && r.queueBytes * 8e3 / steps[i].bps < 50)
                    drained = (double)(r.t - from) / kSec;
            }
            snprintf(name, sizeof(name), "rate_below_capacity_s_%zu", i);
            // A value of -1 means that it did not happen in the segment, and fails the gate
            // although it is below the limit.
            s.sanity.push_back({name, below, 5, false, below >= 0 && below <= 5});
            snprintf(name, sizeof(name), "queue_drained_s_%zu", i);
            s.sanity.push_back({name, drained, 10, false, drained >= 0 && drained <= 10});
        }
    }
    // Total bits over total capacity, so long and fast segments weigh more than in a plain mean of
    // the segment figures.
    s.utilisation = allCapacity > 0 ? allBits / allCapacity : 0;
    s.cv = cvCount ? cvSum / cvCount : 0;
}

// Declared apart from its definition to carry the format attribute, with which the compiler checks
// the arguments against the format.
std::string Fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off, so long output is put together from several calls.
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

}  // namespace

// The encoder's share of the video rate: 4 % of headroom. The adjustment's
// cut after a capacity drop lands about 5 % below the rate the receiver
// measured, i.e. just under the new capacity; an encoder filling its rate
// exactly then leaves the bottleneck queue to drain at the few percent
// left, and it can stay near full for more than 10 s (one seed in five on
// the RFC 8867 section 5.1 path). Held 4 % below, the queue drains, while
// the receive rate stays close enough to the adjustment's rate for it to
// probe upwards by about 5 % a step.
constexpr double kEncoderShare = 0.96;

// Splits the adjustment's rate. Of 1,000,000 bit/s with 86,400 of audio, the shaper gets 913,600;
// with 1100-byte payloads and 28 bytes of overhead the encoder gets 0.96 * 1100 / 1156 of that,
// about 834,600.
GlueRates ClosedLoopGlue(const VideoSource &v, uint32_t abaRate, uint64_t audioWireBps, uint32_t wireOverhead)
{
    // Without a rate from the adjustment, the shaper's own initial rate is used, not the 100
    // Mbit/s of the plain pacer.
    uint64_t rate = abaRate == ZEL_ABA_RATE_NONE ? ZEL_RATE_SHAPER_INITIAL_BIT_RATE : abaRate;
    GlueRates g;
    // Compared before subtracting, as the unsigned difference would wrap when the audio alone
    // needs more than the rate.
    g.shaper = (uint32_t)(rate > audioWireBps ? rate - audioWireBps : 0);
    double perPacket = (double)v.maxPayload / (v.maxPayload + 12 + 16 + wireOverhead);
    // The lower limit holds even when the shaper has less than minRate. The encoder then produces
    // more than can leave, and it falls to the shaper to thin the queue.
    g.encoder = (uint32_t)std::clamp(kEncoderShare * perPacket * g.shaper, (double)v.minRate, (double)v.maxRate);
    return g;
}

namespace {

// Levels repeat every eight frames as 0 3 2 3 1 3 2 3, so half of the frames are on the highest
// level.
uint32_t TemporalLevel(uint64_t frame)
{
    return frame % 8 == 0 ? 0 : frame % 4 == 0 ? 1 : frame % 2 == 0 ? 2 : 3;
}

// Appends one layer of a frame, cut into packets. The marker goes on the final packet of the last
// layer, so a frame has one marker after both calls in CodeFrame().
void Packetise(const VideoSource &v, uint32_t bytes, uint8_t category, bool intra, bool lastLayer,
               std::vector<VideoPacket> *out)
{
    // Rounds up: 2500 bytes at 1100 a packet make three packets of 1100, 1100 and 300 bytes. A
    // short last one is raised to kVideoTag, as each packet has to hold the tag.
    uint32_t count = (bytes + v.maxPayload - 1) / v.maxPayload;
    for (uint32_t i = 0; i < count; ++i)
        out->push_back({std::max(kVideoTag, std::min(v.maxPayload, bytes - i * v.maxPayload)), category, intra,
                        lastLayer && i + 1 == count});
}

}  // namespace

// Models the encoder for one frame: works out its size from the rate, splits it into a base and an
// enhancement layer and packetises both. It keeps no state; frame number and random value come
// from the caller, so equal input gives equal packets.
void CodeFrame(const VideoSource &v, uint64_t frame, uint32_t encoderRate, double uniform,
               std::vector<VideoPacket> *out)
{
    // Categories by temporal level. Base layers take 1 to 4, with 0 kept for the I-frame's base;
    // enhancement layers take 5 to 7.
    static const uint8_t kBaseCategory[4] = {1, 2, 3, 4};
    static const uint8_t kEnhancementCategory[4] = {5, 5, 6, 7};
    out->clear();
    bool intra = frame % v.iFrameInterval == 0;
    // Counted from the last I-frame, so the level pattern starts anew there even if the interval
    // is not a multiple of eight.
    uint32_t level = TemporalLevel(frame % v.iFrameInterval);
    // The target covers the whole group, its I-frame included: a group of
    // N frames spends N - 1 + k steady frames.
    double group = (double)v.iFrameInterval / (v.iFrameInterval - 1 + v.iFrameFactor);
    // Size of a normal frame. At 1 Mbit/s, 30 frames per second, 300 frames a group and a factor
    // of 5: 4166.7 * 300 / 304 is about 4112 bytes, the I-frame takes about 20559, and the group
    // comes to 1,250,000 bytes, just 10 s at the rate.
    double steady = (double)encoderRate / 8 / v.fps * group;
    // A uniform value of 0 gives 1 - fluctuation, 0.5 gives the plain size and 1 would give 1 +
    // fluctuation, so the mean stays on target.
    double size = steady * (1 + v.fluctuation * (2 * uniform - 1)) * (intra ? v.iFrameFactor : 1);
    // Room for one tag in each layer, even at a rate near zero.
    uint32_t bytes = std::max<uint32_t>(2 * kVideoTag, (uint32_t)size);
    uint32_t base = (uint32_t)(bytes * v.baseShare);
    Packetise(v, base, intra ? 0 : kBaseCategory[level], intra, false, out);
    // The enhancement layer gets the remainder, so rounding the base down loses no bytes.
    Packetise(v, bytes - base, kEnhancementCategory[level], intra, true, out);
}

// Builds an RTP packet for one piece of a frame and gives it to the shaper. On true the shaper
// holds the packet until its send or drop callback takes it; on false nothing is left over.
bool FeedVideoPacket(ZelRateShaperSet *set, ZelMediaConnection *connection, const VideoPacket &vp, uint16_t seq,
                     uint32_t rtpTs, uint32_t ssrc, Time now)
{
    ZelAllocator *alloc = ZelAllocatorGetDefault();
    uint8_t body[2048];
    uint32_t n = std::min<uint32_t>(vp.bytes, sizeof(body));
    memset(body, 0, n);
    // The tag at the head of the body: category, intra flag, then capture time.
    // VideoPacketCategory() reads the first byte and RtpArrived() the time at offset 2, so the
    // layout must change in all three places.
    body[0] = vp.category;
    body[1] = vp.intra;
    memcpy(body + 2, &now, sizeof(now));
    ZelRtpHeader h;
    ZelRtpHeaderConstruct(&h, alloc);
    h.payloadType = 96;
    h.sequenceNumber = seq;
    h.timestamp = rtpTs;
    h.ssrc = ssrc;
    h.marker = vp.marker;
    ZelDataBuffer payload;
    ZelDataBufferConstructWithBytes(&payload, body, n, alloc);
    ZelQueuedRtpPacket *q = ZelQueuedRtpPacketCreate(connection, ZEL_SOURCE_TYPE_VIDEO, &h, nullptr, &payload, ssrc,
                                                     now, -1, vp.intra, nullptr, seq, alloc);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&h);
    if (!q)
        return false;
    // The size given to the shaper is the body plus the 12-byte RTP header.
    if (ZelRateShaperSetFeedPacket(set, 0, q, n + 12, rtpTs, seq, ZEL_RATE_SHAPER_QUEUE_NORM, vp.category, 1))
        return true;
    // A refused feed leaves the packet with the caller.
    ZelQueuedRtpPacketDestroy(q);
    return false;
}

// Reads back the category that FeedVideoPacket() wrote. The mask and the fallback of 7 for an
// empty payload keep the result between 0 and 7, as the callers index the per-category counters
// with it.
uint8_t VideoPacketCategory(const ZelQueuedRtpPacket *q)
{
    return ZelDataBufferGetLength(&q->payload) ? ZelDataBufferGetDataConst(&q->payload)[0] & 7 : 7;
}

// Sends a queued packet if its connection is enabled, and destroys it either way, so the caller
// must not touch q afterwards. A disabled connection gives false, like a failed send.
bool SendQueuedPacket(ZelQueuedRtpPacket *q, ZelAba *aba)
{
    ZelUint32 sent = 0;
    if (ZelMediaConnectionIsEnabled(q->connection))
        sent = ZelMediaConnectionSendRtp(q->connection, &q->header, q->hasExtension ? &q->extension : nullptr,
                                         &q->payload, q->sampleTime, q->precedence, aba,
                                         q->hasFecPackets ? &q->fecPackets : nullptr);
    // After the send, as that call works with pointers into the packet.
    ZelQueuedRtpPacketDestroy(q);
    return sent != 0;
}

// 1800 / fps rounded to the nearest, which is 1.8 frame times in milliseconds: 60 at 30 frames per
// second, 72 at 25. An fps of zero gives 60 as well.
uint32_t ThresholdReferenceMs(uint32_t fps)
{
    return fps ? (1800 + fps / 2) / fps : 60;
}

// Reads lines of "seconds bits-per-second", passing over empty lines and comments. Steps stay in
// file order, so the file must be in ascending time. A bad line or a file without steps gives
// false, and the steps read before a bad line stay in the vector.
bool ReadCapacityTrace(const std::string &path, std::vector<CapacityStep> *steps)
{
    std::ifstream in(path);
    if (!in)
        return false;
    steps->clear();
    double seconds;
    uint64_t bps;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        if (!(fields >> seconds >> bps) || seconds < 0)
            return false;
        // Rounded, because a decimal fraction of a second times kSec may come out just below the
        // whole number and would be cut one short.
        steps->push_back({(Time)std::llround(seconds * kSec), bps});
    }
    return !steps->empty();
}

// A new Sim for each run, so nothing carries over from one scenario or seed to the next.
Result Run(const Scenario &scenario, uint32_t seed)
{
    Sim sim(scenario, seed);
    return sim.Run();
}

// One line per row. The plot script in WriteOutputs() picks columns by number, such as 14 to 21
// for the shaper, so a column added or moved here means changing the numbers there.
std::string Csv(const Result &result)
{
    std::string out = "time_s,capacity_bps,send_bps,receive_bps,aba_bps,advertised_bps,one_way_ms,queue_ms,"
                      "queue_bytes,loss,loss_event_rate,rtt_ms,true_rtt_ms";
    const bool shaped = result.summary.shaped;
    out += shaped ? ",encoder_bps,shaper_bps,shaper_delay_ms,shaper_bytes,drop_level,release_drops,thinning_drops,"
                    "refused_feeds\n"
                  : "\n";
    for (const Row &r : result.rows)
    {
        out += Fmt("%.1f,%llu,%u,%u,%u,%u,%.3f,%.3f,%llu,%.4f,%.6f,%.3f,%.3f", (double)r.t / kSec,
                   (unsigned long long)r.capacity, r.sendRate, r.receiveRate, r.abaRate, r.advertisedRate, r.oneWayMs,
                   r.queueMs, (unsigned long long)r.queueBytes, r.loss, r.lossEventRate, r.rttMs, r.trueRttMs);
        out += shaped ? Fmt(",%u,%u,%.3f,%llu,%u,%u,%u,%u\n", r.encoderRate, r.shaperRate, r.shaperDelayMs,
                            (unsigned long long)r.shaperBytes, r.dropLevel, r.releaseDrops, r.thinningDrops,
                            r.refusedFeeds)
                      : "\n";
    }
    return out;
}

// Writes the summary as JSON by hand. The shaper's object appears for shaped runs alone, so a
// reader must allow for its absence.
std::string Json(const Scenario &scenario, uint32_t seed, const Result &result)
{
    const Summary &s = result.summary;
    std::string out = "{\n";
    out += Fmt("  \"scenario\": \"%s\",\n  \"seed\": %u,\n", scenario.name.c_str(), seed);
    out += Fmt("  \"utilisation\": %.4f,\n", s.utilisation);
    out += "  \"segment_utilisation\": [";
    for (size_t i = 0; i < s.segmentUtilisation.size(); ++i)
        out += Fmt("%s%.4f", i ? ", " : "", s.segmentUtilisation[i]);
    out += "],\n";
    out += Fmt("  \"queueing_delay_ms\": {\"p50\": %.3f, \"p95\": %.3f, \"p99\": %.3f},\n", s.p50, s.p95, s.p99);
    // An entry of -1 means that the rate did not settle in that segment.
    out += "  \"convergence_s\": [";
    for (size_t i = 0; i < s.convergence.size(); ++i)
        out += Fmt("%s%.1f", i ? ", " : "", s.convergence[i]);
    out += "],\n";
    out += Fmt("  \"coefficient_of_variation\": %.4f,\n", s.cv);
    out += Fmt("  \"loss_fraction\": %.5f,\n", s.lossFraction);
    out += Fmt("  \"packets_sent\": %llu,\n  \"packets_received\": %llu,\n  \"feedbacks\": %llu,\n",
               (unsigned long long)s.packetsSent, (unsigned long long)s.packetsReceived,
               (unsigned long long)s.feedbacks);
    out += Fmt("  \"cpu_seconds\": %.3f,\n", s.cpuSeconds);
    if (s.shaped)
    {
        auto list = [](const uint64_t *v, size_t n) {
            std::string text = "[";
            for (size_t i = 0; i < n; ++i)
                text += Fmt("%s%llu", i ? ", " : "", (unsigned long long)v[i]);
            return text + "]";
        };
        out += "  \"shaper\": {\n";
        out += Fmt("    \"queueing_delay_ms\": {\"p50\": %.3f, \"p95\": %.3f, \"p99\": %.3f},\n", s.shaperP50,
                   s.shaperP95, s.shaperP99);
        out += Fmt("    \"end_to_end_ms\": {\"p50\": %.3f, \"p95\": %.3f, \"p99\": %.3f},\n", s.endToEndP50,
                   s.endToEndP95, s.endToEndP99);
        // Eight entries, one for each value that VideoPacketCategory() can give.
        out += "    \"sent_by_category\": " + list(s.sentByCategory, 8) + ",\n";
        out += "    \"release_drops_by_category\": " + list(s.releaseDrops, 8) + ",\n";
        out += "    \"thinning_drops_by_category\": " + list(s.thinningDrops, 8) + ",\n";
        out += Fmt("    \"refused_feeds\": %llu,\n    \"frames\": %llu,\n    \"audio_packets\": %llu,\n",
                   (unsigned long long)s.refusedFeeds, (unsigned long long)s.frames,
                   (unsigned long long)s.audioPackets);
        out += "    \"timer_skew_histogram\": " + list(s.timerSkew, 12) + "\n  },\n";
    }
    out += "  \"sanity_gates\": [\n";
    for (size_t i = 0; i < s.sanity.size(); ++i)
    {
        const Gate &g = s.sanity[i];
        out += Fmt("    {\"name\": \"%s\", \"value\": %.3f, \"limit\": %.3f, \"pass\": %s}%s\n", g.name.c_str(),
                   g.value, g.limit, g.pass ? "true" : "false", i + 1 < s.sanity.size() ? "," : "");
    }
    out += "  ]\n}\n";
    return out;
}

namespace {

// A stream that failed to open ignores the write and stays failed, so the one test at the end
// covers a bad path as well.
bool WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return (bool)out;
}

// Runs gnuplot on the script without a shell, so paths are never parsed.
bool RunGnuplot(const std::string &script)
{
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0)
    {
        // Returns only if gnuplot could not be started.
        execlp("gnuplot", "gnuplot", script.c_str(), (char *)nullptr);
        // Ends the child without running the parent's exit handlers or flushing its copied output
        // buffers. The parent sees 127 as an exit status other than 0 and reports failure.
        _exit(127);
    }
    int status = 0;
    // Waiting also collects the child, so no zombie process is left behind.
    if (waitpid(pid, &status, 0) < 0)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// gnuplot takes the paths in single quotes: refuse one that would end them.
bool SafeForGnuplot(const std::string &path)
{
    return path.find('\'') == std::string::npos && path.find('\n') == std::string::npos;
}

}  // namespace

// Writes the CSV and JSON and, if asked, a gnuplot script and its picture, all named after the
// scenario. The directory must exist. The data files come first, so a failed plot gives false but
// leaves them in place.
bool WriteOutputs(const std::string &dir, const Scenario &scenario, uint32_t seed, const Result &result, bool plot)
{
    std::string base = dir + "/" + scenario.name;
    if (!WriteFile(base + ".csv", Csv(result)) || !WriteFile(base + ".json", Json(scenario, seed, result)))
        return false;
    if (!plot)
        return true;
    if (!SafeForGnuplot(base))
        return false;
    const bool shaped = result.summary.shaped;
    uint64_t top = 0;
    for (const CapacityStep &c : scenario.forward.capacity)
        top = std::max(top, c.bps);
    // Rates above twice the largest capacity (the 100 Mbit/s start) are cut
    // off so the interesting range stays readable.
    std::string script =
        "set terminal pngcairo noenhanced size 1200,1000\n"
        "set output '" + base + ".png'\n"
        "set datafile separator ','\n"
        "set key autotitle columnhead outside right\n"
        "set multiplot layout " + std::string(shaped ? "4" : "3") + ",1 title '" + scenario.name + "'\n"
        "set ylabel 'bit/s'\n"
        "set yrange [0:" + std::to_string(top * 2) + "]\n"
        "plot '" + base + ".csv' using 1:2 with lines, '' using 1:3 with lines, '' using 1:4 with lines, "
        "'' using 1:5 with lines, '' using 1:6 with lines" +
        std::string(shaped ? ", '' using 1:14 with lines, '' using 1:15 with lines" : "") + "\n"
        "set ylabel 'ms'\n"
        "set yrange [0:*]\n"
        "plot '" + base + ".csv' using 1:7 with lines, '' using 1:8 with lines, '' using 1:12 with lines, "
        "'' using 1:13 with lines\n"
        "set ylabel 'bytes / fraction'\n"
        "set y2tics\n"
        "set y2range [0:1]\n"
        "plot '" + base + ".csv' using 1:9 with lines axes x1y1, '' using 1:10 with lines axes x1y2, "
        "'' using 1:11 with lines axes x1y2\n" +
        std::string(shaped ? "unset y2tics\n"
                             "set ylabel 'ms / packets'\n"
                             "set yrange [0:*]\n"
                             "plot '" + base + ".csv' using 1:16 with lines, '' using 1:18 with steps, "
                             "'' using 1:19 with impulses, '' using 1:20 with impulses, '' using 1:21 with impulses\n"
                           : "") +
        "unset multiplot\n";
    // The script stays beside the data, so the plot can be made again by hand.
    if (!WriteFile(base + ".gp", script))
        return false;
    return RunGnuplot(base + ".gp");
}

// Builds the list of test paths. Most are copies of the first one with a few fields changed, so a
// change to base reaches them too.
std::vector<Scenario> Scenarios()
{
    std::vector<Scenario> all;
    // RFC 8867 section 5.1: one flow over a bottleneck whose capacity moves
    // 1 -> 2.5 -> 0.6 -> 1 Mbit/s at 0, 40, 60 and 80 s; 50 ms one way,
    // a 300 ms drop-tail queue, no loss, 100 s.
    Scenario base;
    base.name = "rfc8867_5_1";
    base.forward.capacity = {{0, 1000000}, {40 * kSec, 2500000}, {60 * kSec, 600000}, {80 * kSec, 1000000}};
    base.forward.queueLimitMs = 300;
    base.forward.propagation = 50 * kMs;
    base.reverse.capacity = {{0, 10000000}};
    base.reverse.propagation = 50 * kMs;
    all.push_back(base);

    // The base path at a constant 1 Mbit/s for 60 s, so that the one impairment added afterwards
    // is what shapes the result.
    auto steady = [&](const char *name) {
        Scenario s = base;
        s.name = name;
        s.duration = 60 * kSec;
        s.forward.capacity = {{0, 1000000}};
        return s;
    };
    Scenario s = steady("random_loss_1pct");
    s.forward.loss = LossModel::Bernoulli;
    s.forward.p = 0.01;
    all.push_back(s);
    s = steady("random_loss_5pct");
    s.forward.loss = LossModel::Bernoulli;
    s.forward.p = 0.05;
    all.push_back(s);
    // Bursty: mean burst of 4 packets; 1 % and 5 % of packets lost in the long run.
    s = steady("bursty_loss_1pct");
    s.forward.loss = LossModel::GilbertElliott;
    s.forward.r = 0.25;
    // With r the chance of leaving the lossy state, p = r * L / (1 - L) gives a long-run share p /
    // (p + r) of L. For L = 0.01 that is p = 0.002525, and 0.002525 / 0.252525 = 0.01.
    s.forward.p = 0.25 * 0.01 / 0.99;
    all.push_back(s);
    s = steady("bursty_loss_5pct");
    s.forward.loss = LossModel::GilbertElliott;
    s.forward.r = 0.25;
    s.forward.p = 0.25 * 0.05 / 0.95;
    all.push_back(s);
    s = steady("jitter_reorder");
    s.forward.jitter = 30 * kMs;
    s.forward.reorder = true;
    all.push_back(s);
    // The feedback shares a 256 kbit/s reverse path with on/off and AIMD traffic.
    s = steady("congested_feedback");
    s.reverse.capacity = {{0, 256000}};
    s.reverse.queueLimitMs = 500;
    s.reverse.cross.kind = CrossKind::Aimd;
    s.reverse.loss = LossModel::Bernoulli;
    s.reverse.p = 0.02;
    all.push_back(s);
    s = steady("cross_onoff");
    s.forward.capacity = {{0, 2000000}};
    // While on, this takes up to half of the 2 Mbit/s link, so the media has to give way and
    // recover every 10 s. Utilisation counts both flows.
    s.forward.cross = {CrossKind::OnOff, 1000000, 10 * kSec, 10 * kSec, 1200};
    all.push_back(s);
    // No initial bandwidth: the sender starts from the 100 Mbit/s the
    // bandwidth adjustment assumes while it has no rate.
    s = steady("startup_100m");
    s.duration = 30 * kSec;
    s.initialRate = 0;
    all.push_back(s);

    // The closed loop with the transmit shaper on the same paths: video of
    // varying frame sizes with I-frame bursts, audio beside it.
    auto shaped = [&](const char *from, const char *name) {
        // The scenario named must already be in the list, as the result is dereferenced at once.
        // It is copied here, before the caller's push_back can move the list's elements.
        Scenario c = *FindScenario(all, from);
        c.name = name;
        c.shaped = true;
        return c;
    };
    all.push_back(shaped("rfc8867_5_1", "shaped_rfc8867_5_1"));
    all.push_back(shaped("random_loss_1pct", "shaped_random_loss_1pct"));
    all.push_back(shaped("bursty_loss_5pct", "shaped_bursty_loss_5pct"));
    all.push_back(shaped("startup_100m", "shaped_startup_100m"));
    return all;
}

// The pointer leads into the caller's vector and holds only until that is changed or destroyed; an
// unknown name gives null.
const Scenario *FindScenario(const std::vector<Scenario> &all, const std::string &name)
{
    for (const Scenario &s : all)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Flattens a summary into named numbers for the baseline. CompareWithBaseline() chooses its
// tolerance by these names, so a new metric needs a rule there, or it is checked for nothing but
// being present.
std::map<std::string, double> Metrics(const Result &result)
{
    const Summary &s = result.summary;
    std::map<std::string, double> m;
    m["utilisation"] = s.utilisation;
    m["p95_queue_ms"] = s.p95;
    m["p99_queue_ms"] = s.p99;
    m["loss_fraction"] = s.lossFraction;
    m["cv"] = s.cv;
    // Numbered from 1, so the name matches the capacity step that the time belongs to.
    for (size_t i = 0; i < s.convergence.size(); ++i)
        m[Fmt("convergence_s_%zu", i + 1)] = s.convergence[i];
    for (const Gate &g : s.sanity)
        m["gate." + g.name] = g.pass ? 1 : 0;
    if (s.shaped)
    {
        m["shaper_p95_ms"] = s.shaperP95;
        m["shaper_p99_ms"] = s.shaperP99;
        m["end_to_end_p95_ms"] = s.endToEndP95;
    }
    return m;
}

// Reads lines of scenario, metric and value, adding to what the map holds; a repeated entry
// replaces the earlier one. A malformed line stops the reading with false, and entries read before
// it stay.
bool ReadBaseline(const std::string &path, std::map<std::string, std::map<std::string, double>> *baseline)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string scenario, metric;
        double value;
        if (!(fields >> scenario >> metric >> value))
            return false;
        (*baseline)[scenario][metric] = value;
    }
    return true;
}

// Tolerances leave room for deliberate small changes; a determinstic run
// of unchanged code reproduces the baseline exactly.
std::vector<std::string> CompareWithBaseline(const std::string &scenario, const std::map<std::string, double> &metrics,
                                             const std::map<std::string, double> &baseline)
{
    // Goes through the baseline, not the metrics: a metric that has vanished is a failure, while
    // one the baseline does not know is passed over.
    std::vector<std::string> failures;
    for (const auto &b : baseline)
    {
        auto it = metrics.find(b.first);
        if (it == metrics.end())
        {
            failures.push_back(scenario + ": " + b.first + " missing");
            continue;
        }
        double v = it->second, base = b.second;
        bool bad = false;
        const std::string &k = b.first;
        // The limits are one-sided, so an improvement is not reported. A delay of 40 ms in the
        // baseline allows up to 60; a convergence of 4 s allows up to 7 and fails on -1; a
        // baseline of -1 sets no limit on convergence.
        if (k.rfind("gate.", 0) == 0)
            bad = base > 0.5 && v < 0.5;  // a gate the baseline passed now misses
        else if (k == "utilisation")
            bad = v < base - 0.05;
        else if (k == "p95_queue_ms" || k == "p99_queue_ms" || k == "shaper_p95_ms" || k == "shaper_p99_ms" ||
                 k == "end_to_end_p95_ms")
            bad = v > base * 1.25 + 10;
        else if (k == "loss_fraction")
            bad = v > base + 0.01;
        else if (k == "cv")
            bad = v > base + 0.1;
        else if (k.rfind("convergence_s_", 0) == 0)
            bad = base >= 0 && (v < 0 || v > base + 3);
        if (bad)
            failures.push_back(Fmt("%s: %s regressed: %.4f against baseline %.4f", scenario.c_str(), k.c_str(), v, base));
    }
    return failures;
}

}  // namespace zellinksim
