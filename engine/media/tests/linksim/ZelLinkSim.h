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
// records the receiver's callback produces over the reverse link.
// One thread; one simulation at a time (it installs the clock hook).
#ifndef ZEL_LINK_SIM_H
#define ZEL_LINK_SIM_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZelLinkModel.h"

namespace zellinksim {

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
};

struct Result
{
    std::vector<Row> rows;
    Summary summary;
};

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
