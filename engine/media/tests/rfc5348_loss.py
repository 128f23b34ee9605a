#!/usr/bin/env python3
"""Reference for ZelLossEventTrackerTest.RatesFollowRfc5348.

A plain transcription of RFC 5348 section 5.1 (a packet is lost once
NDUPACK = 3 packets with a higher sequence number have arrived; its loss time
is interpolated between the received packets around it), 5.2 (a loss more
than one RTT after the start of the current loss event starts a new one; the
RTT is the one carried by the first packet received after the loss), 5.3
(loss intervals) and 5.4 (the average loss interval over n = 8 weighted
intervals). The history discounting of 5.5 and the synthesis of the first
interval of 6.3.1 are left out: the interval before the first loss counts
from the first packet. The rate is printed as a fraction of 2^32 (truncated;
0xFFFFFFFF when every interval is one packet long), which the test keeps as
literals.
"""

MOD = 1 << 24
NDUPACK = 3
W = [10, 10, 10, 10, 8, 6, 4, 2]  # 1, 1, 1, 1, 0.8, 0.6, 0.4, 0.2 times 10


def rate(trace):
    received = {}      # unwrapped seq -> (arrival ns, rtt us)
    lost = set()
    events = []        # [first lost seq, start time, rtt]
    first = highest = None
    for seq, arrival, rtt in trace:
        if highest is None:
            u = seq
            first = highest = u
        else:
            d = (seq - highest) % MOD
            u = highest + d if d < MOD // 2 else highest - ((highest - seq) % MOD)
        if u < first or u in received or u in lost:
            continue
        received[u] = (arrival, rtt)
        highest = max(highest, u)
        for m in range(first, highest):
            if m in received or m in lost:
                continue
            if sum(1 for r in received if r > m) < NDUPACK:
                continue
            lost.add(m)
            before = max(r for r in received if r < m)
            after = min(r for r in received if r > m)
            tb, ta = received[before][0], received[after][0]
            num = (m - before) * (ta - tb)
            q = abs(num) // (after - before)
            tloss = tb + (q if num >= 0 else -q)
            if events and tloss <= events[-1][1] + events[-1][2] * 1000:
                continue
            events.append([m, tloss, received[after][1]])
    if not events:
        return 0
    # Intervals, newest first: the open one, the closed ones, and the one
    # before the first loss, which runs from the first packet.
    starts = [first] + [e[0] for e in events]
    ends = [s - 1 for s in starts[1:]] + [highest]
    lengths = [e - s + 1 for s, e in zip(starts, ends)][::-1][:9]
    k = len(lengths) - 1
    i0 = sum(W[i] * lengths[i] for i in range(k))
    i1 = sum(W[i] * lengths[i + 1] for i in range(k))
    w = sum(W[:k])
    i = max(i0, i1)
    return 0xFFFFFFFF if i == w else (w << 32) // i


MS = 1000000


def seqs(numbers, rtt_ms=100, spacing_ms=10, base=0):
    """Each number arrives at its position in the list times the spacing."""
    return [((base + n) % MOD, (i + 1) * spacing_ms * MS, rtt_ms * 1000) for i, n in enumerate(numbers)]


def by_seq(numbers, rtt_ms=100, spacing_ms=10, base=0):
    """Each number arrives at its own number times the spacing (reordering
    shows as arrival order only)."""
    return [((base + n) % MOD, (n + 1) * spacing_ms * MS, rtt_ms * 1000) for n in numbers]


def without(n, *gone):
    return [x for x in range(1, n + 1) if x not in gone]


TRACES = {
    "InOrder": seqs(range(1, 51)),
    "GapsOfOne": seqs(without(100, 20, 60)),
    "GapOfEight": by_seq(without(100, *range(11, 19)), rtt_ms=50),
    "LateFills": seqs([x for x in range(1, 31) if x not in (10, 20)][:10] + [10] +
                      [x for x in range(12, 31) if x != 20]),
    "ReorderWithinThree": by_seq([1, 2, 3, 5, 4, 6, 9, 7, 8, 10, 11, 13, 12, 14] + without(60, *range(1, 15), 40)),
    "EventsWithinOneRtt": by_seq(without(80, 20, 25), rtt_ms=100),
    "EventsMoreThanOneRttApart": by_seq(without(80, 20, 25), rtt_ms=40),
    "TenEventsFillTheHistory": seqs([x for x in range(1, 160) if x % 13 != 0], rtt_ms=20),
    "WrapAt24Bits": by_seq(without(40, 14, 22), base=MOD - 20),
    "EveryOtherLost": by_seq(list(range(1, 40, 2)) + [40, 41, 42], rtt_ms=1),
}

if __name__ == "__main__":
    for name, trace in TRACES.items():
        print(f'    {{"{name}", {{', end="")
        print(", ".join(f"{{{s}u, {a}, {r}u}}" for s, a, r in trace), end="")
        print(f"}}, {rate(trace)}u}},")
