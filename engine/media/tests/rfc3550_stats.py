#!/usr/bin/env python3
"""Reference for ZelRtcpMemberDataTest and ZelRtcpSessionTest.ReportBlocksFollowTheRfc3550Appendices.

A plain transcription of RFC 3550 appendix A.1 (update_seq without the
probation of new sources: the first packet is init_seq's and counts), A.3
(expected, lost and fraction lost) and A.8 (interarrival jitter, kept scaled
by 16 as in the appendix's integer form; the first packet only sets the
transit time).
Prints one report block per report point of TRACE; the test keeps the output
as literals.
"""

RTP_SEQ_MOD = 1 << 16
MAX_DROPOUT = 3000
MAX_MISORDER = 100
RATE = 90000

# (arrival in ms since the source was first heard, sequence, RTP timestamp),
# or "report".
TRACE = [
    (0, 65530, 1000), (20, 65531, 2800), (40, 65533, 4600), (60, 65532, 6400),
    (80, 65534, 8200), (100, 65535, 10000), (120, 0, 11800), (140, 1, 13600),
    "report",
    (160, 3, 15400), (180, 4, 17200), (200, 3004, 19000), (220, 3005, 20800),
    (240, 3006, 22600), "report",
    (260, 3010, 24400), (280, 3008, 26200), "report",
]


class Source:
    def __init__(self, seq):
        self.transit = None
        self.jitter = 0
        self.init_seq(seq)

    def init_seq(self, seq):
        self.base_seq = seq
        self.max_seq = seq
        self.bad_seq = RTP_SEQ_MOD + 1
        self.cycles = 0
        self.received = 0
        self.expected_prior = 0
        self.received_prior = 0

    def update_seq(self, seq, first):
        if first:
            self.received += 1
            return
        udelta = (seq - self.max_seq) % RTP_SEQ_MOD
        if udelta < MAX_DROPOUT:
            if seq < self.max_seq:
                self.cycles += RTP_SEQ_MOD
            self.max_seq = seq
        elif udelta <= RTP_SEQ_MOD - MAX_MISORDER:
            if seq == self.bad_seq:
                self.init_seq(seq)
            else:
                self.bad_seq = (seq + 1) % RTP_SEQ_MOD
                return
        self.received += 1

    def jitter_update(self, arrival_ms, timestamp):
        arrival = arrival_ms * RATE // 1000
        transit = (arrival - timestamp) & 0xFFFFFFFF
        if transit >= 1 << 31:
            transit -= 1 << 32
        # The first packet has no transit time to differ from.
        if self.transit is not None:
            d = abs(transit - self.transit)
            self.jitter += d - ((self.jitter + 8) >> 4)
        self.transit = transit

    def report(self):
        extended_max = self.cycles + self.max_seq
        expected = extended_max - self.base_seq + 1
        lost = expected - self.received
        expected_interval = expected - self.expected_prior
        self.expected_prior = expected
        received_interval = self.received - self.received_prior
        self.received_prior = self.received
        lost_interval = expected_interval - received_interval
        if expected_interval == 0 or lost_interval <= 0:
            fraction = 0
        else:
            fraction = (lost_interval << 8) // expected_interval
        return fraction, lost, extended_max, self.jitter >> 4


source = None
for event in TRACE:
    if event == "report":
        print("{%d, %d, %d, %d}," % source.report())
        continue
    arrival, seq, timestamp = event
    first = source is None
    if first:
        source = Source(seq)
    source.update_seq(seq, first)
    source.jitter_update(arrival, timestamp)
