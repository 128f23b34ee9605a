// The link model: one direction of a path as a drop-tail bottleneck queue
// served at a capacity that follows a schedule, then random loss (Bernoulli
// or Gilbert-Elliott), propagation delay and jitter with or without
// reordering. The model holds the queue and decides; it keeps no clock and
// schedules nothing, so the virtual-time simulator (events on a heap) and the
// loopback relay (a real timer loop) drive the same code:
//
//   Offer(now, p)      the packet joins the queue, or false (tail drop);
//                      true with *startService when the server was idle
//   ServiceTime(now)   how long the head packet takes at the capacity now
//   Depart(now, &out)  the head leaves the server; false when the loss
//                      model took it, else out->arriveAt is its arrival
//
// Capacity steps are relative to the base time given at construction. All
// random draws come from the caller's 32-bit generator, in a fixed order
// (loss first, then jitter), so a seed replays a run. The model holds no
// engine code: the relay program uses it without linking the engine.
#ifndef ZEL_LINK_MODEL_H
#define ZEL_LINK_MODEL_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace zellinksim {

using Time = int64_t;  // nanoseconds
constexpr Time kMs = 1000000;
constexpr Time kSec = 1000000000;

struct CapacityStep
{
    Time at;
    uint64_t bps;
};

enum class LossModel
{
    None,
    Bernoulli,      // p
    GilbertElliott  // p good->bad, r bad->good, lossBad in bad, lossGood in good
};

enum class CrossKind
{
    None,
    Constant,
    OnOff,
    Aimd
};

struct CrossTraffic
{
    CrossKind kind = CrossKind::None;
    uint64_t bps = 0;        // constant and on/off rate
    Time on = 0, off = 0;    // on/off periods
    uint32_t packetBytes = 1200;
};

// One direction of the path.
struct LinkConfig
{
    std::vector<CapacityStep> capacity{{0, 1000000}};
    Time queueLimitMs = 300;    // drop-tail limit as queueing time at the current capacity; 0 = use bytes
    uint64_t queueLimitBytes = 0;
    Time propagation = 50 * kMs;
    Time jitter = 0;            // uniform extra delay 0..jitter
    bool reorder = false;       // jittered packets may overtake each other
    LossModel loss = LossModel::None;
    double p = 0, r = 0, lossBad = 1, lossGood = 0;
    uint32_t overhead = 28 + 10; // IPv4 + UDP, SRTP tag
    CrossTraffic cross;
};

// P carries its size on the wire in a member `bytes` and its queue times in
// `enqueued` and `dequeued`.
template <typename P>
class LinkModel
{
public:
    LinkModel() = default;
    LinkModel(const LinkConfig &config, Time base, std::function<uint32_t()> next32)
        : cfg(config), base_(base), next32_(std::move(next32))
    {
    }

    uint64_t CapacityAt(Time t) const
    {
        uint64_t c = cfg.capacity.empty() ? 1000000 : cfg.capacity.front().bps;
        for (const CapacityStep &s : cfg.capacity)
            if (base_ + s.at <= t)
                c = s.bps;
        return c ? c : 1;
    }

    // An empty queue always takes the packet: the limit bounds waiting, not
    // the size of one packet.
    bool Offer(Time now, P &&p, bool *startService)
    {
        *startService = false;
        p.enqueued = now;
        uint64_t cap = CapacityAt(now);
        bool drop = cfg.queueLimitMs > 0
                        ? (double)(queueBytes_ + p.bytes) * 8e9 / (double)cap > (double)(cfg.queueLimitMs * kMs)
                        : (cfg.queueLimitBytes && queueBytes_ + p.bytes > cfg.queueLimitBytes);
        if (drop && !queue_.empty())
            return false;
        queueBytes_ += p.bytes;
        queue_.push_back(std::move(p));
        if (!busy_)
        {
            busy_ = true;
            *startService = true;
        }
        return true;
    }

    Time ServiceTime(Time now) const
    {
        Time tx = (Time)((double)queue_.front().bytes * 8e9 / (double)CapacityAt(now));
        return std::max<Time>(tx, 1);
    }

    // The head packet leaves the server into *out; *more tells whether
    // another waits for service (else the server goes idle).
    bool Depart(Time now, P *out, Time *arriveAt, bool *more)
    {
        *out = std::move(queue_.front());
        queue_.pop_front();
        queueBytes_ -= out->bytes;
        out->dequeued = now;
        *more = !queue_.empty();
        busy_ = *more;
        if (RandomLoss())
            return false;
        Time delay = cfg.propagation;
        if (cfg.jitter > 0)
            delay += (Time)(Uniform() * (double)cfg.jitter);
        Time at = now + delay;
        if (!cfg.reorder)
            at = std::max(at, lastOut_);
        lastOut_ = at;
        *arriveAt = at;
        return true;
    }

    uint64_t QueueBytes() const { return queueBytes_; }
    bool Empty() const { return queue_.empty(); }

    LinkConfig cfg;

private:
    double Uniform() { return next32_() / 4294967296.0; }

    bool RandomLoss()
    {
        switch (cfg.loss)
        {
        case LossModel::None:
            return false;
        case LossModel::Bernoulli:
            return Uniform() < cfg.p;
        case LossModel::GilbertElliott:
            if (bad_ ? Uniform() < cfg.r : Uniform() < cfg.p)
                bad_ = !bad_;
            return Uniform() < (bad_ ? cfg.lossBad : cfg.lossGood);
        }
        return false;
    }

    Time base_ = 0;
    std::function<uint32_t()> next32_;
    std::deque<P> queue_;
    uint64_t queueBytes_ = 0;
    bool busy_ = false;
    bool bad_ = false;  // Gilbert-Elliott state
    Time lastOut_ = 0;
};

}  // namespace zellinksim

#endif  // ZEL_LINK_MODEL_H
