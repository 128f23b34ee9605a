// The link simulator: drives the engine's bandwidth adjustment over a
// simulated path on virtual time, so the whole loop (sender pacing at the
// ABA rate, TFRC and session-sequence elements, receiver trackers and
// feedback, sender rate) can be measured on a link with delay, loss and
// changing capacity, fast and reproducibly.
//
// A discrete-event heap runs on the engine's monotonic clock hook; the
// engine's timer manager is executed as virtual time advances (the sender's
// pacer and the sampler are its timers); every random draw comes from one
// seeded ZelRand48 source, so a seed gives the same run, byte for byte.
//
// Test support, not a peer: it links the engine and plays the owner of the
// two ZelAba objects (the media engine's role): it sends the feedback
// records the receiver's callback produces over the reverse link. In the
// closed loop (Scenario::shaped) it also plays the media session's sending
// side: a layered video source, the shaper set with the session's
// configurations, media connections over a recording transport whose sends
// go onto the forward link, and the glue between them.
// One thread; one simulation at a time (it installs the clock hook).
#ifndef ZEL_LINK_SIM_H
#define ZEL_LINK_SIM_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZelLinkModel.h"
#include "ZelMediaConnection.h"
#include "ZelRateShaperSet.h"

namespace zellinksim {

// The closed loop's video source, after the statistical model of RFC 8593
// section 4: the encoder follows its target rate from frame to frame
// within [minRate, maxRate], each frame's size fluctuates uniformly around
// the steady size, and every iFrameInterval frames an I-frame k times the
// size of a steady frame starts a new group; the steady size is chosen so
// that a group (N - 1 steady frames and the I-frame) averages the target.
// Each frame is coded in two spatial layers (the base with baseShare of
// the bytes) and four temporal levels (a dyadic pattern of 8 frames); the
// layers map onto the shaper's drop categories: the base layer at 1 (0 in
// an I-frame), the base layer of the higher temporal levels at 2 to 4, the
// enhancement layer at 5 to 7.
struct VideoSource
{
    uint32_t fps = 30;
    uint32_t iFrameInterval = 120;
    double iFrameFactor = 4;
    double fluctuation = 0.1;
    double baseShare = 0.6;
    uint32_t minRate = 100000, maxRate = 2500000;
    uint32_t maxPayload = 1200;
};

struct Scenario
{
    std::string name;
    Time duration = 100 * kSec;
    LinkConfig forward;
    LinkConfig reverse;
    uint32_t initialRate = 150000;    // the owner's initial send bandwidth; 0 leaves the ABA rate unset
    uint32_t maxRate = 0;             // media source cap; 0 = none
    uint32_t packetBytes = 1200;
    uint32_t feedbackType = 1;        // ZelAbaFeedbackType
    bool wireFeedback = true;         // write and read ABAFB records as RTCP bytes
    uint32_t thresholdLevel = 0;
    // The closed loop with the transmit shaper: video from the source above
    // through the shaper set and the media connection's send path, audio of
    // audioBps beside it unshaped (50 packets a second), as the media session
    // sends them. Off: the ideal pacer of packetBytes packets.
    bool shaped = false;
    VideoSource video;
    uint32_t audioBps = 32000;
};

// One CSV row, every 100 ms.
struct Row
{
    Time t;
    uint64_t capacity;
    uint32_t sendRate, receiveRate, abaRate, advertisedRate;
    double oneWayMs, queueMs;
    uint64_t queueBytes;
    double loss;          // fraction of media packets lost in the 100 ms
    double lossEventRate; // as last fed back
    double rttMs, trueRttMs;
    // Closed loop only.
    uint32_t encoderRate = 0, shaperRate = 0;
    double shaperDelayMs = 0;   // mean feed-to-release delay of the video released in the 100 ms
    uint64_t shaperBytes = 0;   // queued in the shaper's three queues
    uint32_t dropLevel = 0;
    uint32_t releaseDrops = 0, thinningDrops = 0, refusedFeeds = 0;  // in the 100 ms
};

struct Gate
{
    std::string name;
    double value;
    double limit;
    bool higherIsBetter;
    bool pass;
};

struct Summary
{
    double utilisation = 0;
    std::vector<double> segmentUtilisation;
    double p50 = 0, p95 = 0, p99 = 0;   // queueing delay, ms
    std::vector<double> convergence;    // s after each capacity step, -1 when never
    double cv = 0;                      // receive-rate coefficient of variation in steady parts
    double lossFraction = 0;
    uint64_t packetsSent = 0, packetsReceived = 0, feedbacks = 0;
    double cpuSeconds = 0;
    std::vector<Gate> sanity;
    // Closed loop only.
    bool shaped = false;
    double shaperP50 = 0, shaperP95 = 0, shaperP99 = 0;  // feed to release, ms
    double endToEndP50 = 0, endToEndP95 = 0, endToEndP99 = 0;  // capture to arrival, ms
    uint64_t releaseDrops[8] = {}, thinningDrops[8] = {}, sentByCategory[8] = {};
    uint64_t refusedFeeds = 0, frames = 0, audioPackets = 0;
    uint64_t timerSkew[12] = {};  // the shaper's timer-lateness histogram of the run
};

struct Result
{
    std::vector<Row> rows;
    Summary summary;
};

// The first payload bytes of a closed-loop video packet: category, intra
// flag, then the capture time (native order; both ends are one process).
constexpr uint32_t kVideoTag = 2 + sizeof(Time);

// One packet of a coded frame.
struct VideoPacket
{
    uint32_t bytes;  // payload
    uint8_t category;
    bool intra;
    bool marker;
};

// The packets of frame number frame at the encoder's rate; uniform is the
// frame's size draw in [0, 1).
void CodeFrame(const VideoSource &v, uint64_t frame, uint32_t encoderRate, double uniform,
               std::vector<VideoPacket> *out);

// The harness glue standing in for the media session: the bandwidth
// adjustment's rate (100 Mbit/s while it has none, as the shaper starts)
// less the unshaped audio on the wire becomes the video shaper's rate; the
// encoder aims at that rate less the RTP, extension and wire overhead of
// full packets and 4 % of headroom, within the source's range, so that the
// video on the wire nearly fills the rate the adjustment grants. Not much
// more headroom: the adjustment raises its rate only from what the receiver
// measures (at most 10 % above it a step, and only by 10 kbit/s once the
// receive rate lags its own rate by a tenth), so an encoder held 10 % below
// the rate keeps it from ever reaching a larger capacity. The shaper counts
// RTP bytes (header and payload), not the extension and wire overhead the
// adjustment's rate includes, so at this rate it drains an I-frame's burst
// with about 7 % to spare for full packets.
struct GlueRates
{
    uint32_t shaper, encoder;
};
GlueRates ClosedLoopGlue(const VideoSource &v, uint32_t abaRate, uint64_t audioWireBps, uint32_t wireOverhead);

// Wraps the packet in a queued RTP packet on connection (payload tagged with
// category, intra flag and capture time now) and feeds it to element 0 of
// set at NORM priority; false when refused (the packet is then released).
bool FeedVideoPacket(ZelRateShaperSet *set, ZelMediaConnection *connection, const VideoPacket &vp, uint16_t seq,
                     uint32_t rtpTs, uint32_t ssrc, Time now);
uint8_t VideoPacketCategory(const ZelQueuedRtpPacket *q);
// The session's send callback: through the connection's send path while it
// is enabled; the queued packet is released in every case. Whether it went.
bool SendQueuedPacket(ZelQueuedRtpPacket *q, ZelAba *aba);

// The reference a-delay from which the closed loop rescales the shaper's
// thresholds of categories 2 to 7: the session's configuration is written
// for 30 frames/s, where category 7 holds 60 ms (1.8 frame intervals); the
// reference keeps that many frame intervals at another frame rate.
uint32_t ThresholdReferenceMs(uint32_t fps);

// Reads "seconds bps" lines into a capacity schedule; false when unreadable.
bool ReadCapacityTrace(const std::string &path, std::vector<CapacityStep> *steps);

// Runs the scenario with the seed.
Result Run(const Scenario &scenario, uint32_t seed);

std::string Csv(const Result &result);
std::string Json(const Scenario &scenario, uint32_t seed, const Result &result);
// Writes <dir>/<name>.csv, .json and, through gnuplot, .png; false on failure.
bool WriteOutputs(const std::string &dir, const Scenario &scenario, uint32_t seed, const Result &result,
                  bool plot);

// The scenario set; Find returns null for an unknown name.
std::vector<Scenario> Scenarios();
const Scenario *FindScenario(const std::vector<Scenario> &all, const std::string &name);

// Baseline: "scenario metric value" lines. Regression gates compare a run's
// metrics with it; a failure text per regressed metric.
std::map<std::string, double> Metrics(const Result &result);
bool ReadBaseline(const std::string &path, std::map<std::string, std::map<std::string, double>> *baseline);
std::vector<std::string> CompareWithBaseline(const std::string &scenario, const std::map<std::string, double> &metrics,
                                             const std::map<std::string, double> &baseline);

}  // namespace zellinksim

#endif  // ZEL_LINK_SIM_H
