#!/usr/bin/env python3
"""Integer model of the capture noise attenuator, written from its formulas.

Input (argv[1]): little-endian int32 header blocks, blockSize, frames, then
per frame `blocks` int32 decisions and blocks * blockSize int16 samples.
Output (argv[2]): per frame the int16 samples after attenuation, then one
int32 state per frame.
"""
import struct
import sys

LONG, SHORT, RAMP = 500, 80, 3200
TABLE = [round(10 ** (k / 10)) for k in range(93)]


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def dbfs(ms):
    if ms <= 0:
        return -96
    k = max(i for i in range(92) if TABLE[i] <= ms)
    return k - 96


class Model:
    def __init__(self):
        self.long = [0] * LONG
        self.short = [0] * SHORT
        self.lpos = self.spos = self.lsum = self.ssum = 0
        self.hang = 0
        self.state = 0
        self.count = 0
        self.noise = 25000000
        self.level = 73

    def add(self, decisions, samples, block_size):
        for b, d in enumerate(decisions):
            blk = samples[b * block_size:(b + 1) * block_size]
            e = sum(s * s for s in blk) // block_size
            if d == 0 or e < self.noise:
                if e >= self.noise:
                    self.noise = (self.noise * 4076 + e * 20) // 4096
                else:
                    self.noise = (self.noise * 3686 + e * 410) // 4096
        self.level = min(96, max(0, dbfs(self.noise) + 96))
        for d in decisions:
            d = 1 if d > 0 else 0
            self.lsum += d - self.long[self.lpos]
            self.long[self.lpos] = d
            self.lpos = (self.lpos + 1) % LONG
        for d in decisions:
            d = 1 if d > 0 else 0
            self.ssum += d - self.short[self.spos]
            self.short[self.spos] = d
            self.spos = (self.spos + 1) % SHORT
        self.count += len(decisions)

    def decide(self):
        if self.count < 100:
            return 0
        if self.lsum > 125 or self.ssum > 40:
            if self.state == 2:
                self.hang, self.state = RAMP, 3
                return 3
            if self.state == 3 and self.hang == 0:
                self.state = 0
        else:
            if self.state == 0:
                self.hang, self.state = 0, 1
                return 1
            if self.state == 1 and self.hang == RAMP:
                self.state = 2
                return 2
        return self.state

    def ramp(self):
        if self.state == 1:
            self.hang = min(self.hang + 1, RAMP)
            if self.hang == RAMP:
                self.state = 2
            return self.hang
        if self.state == 2:
            return RAMP
        if self.state == 3:
            self.hang = max(self.hang - 1, 0)
            if self.hang == 0:
                self.state = 0
            return self.hang
        return 0


def gain(level):
    if level < 20:
        return 2303
    if level < 30:
        return 1295
    if level < 40:
        return 728
    return 409


def main():
    data = open(sys.argv[1], 'rb').read()
    blocks, block_size, frames = struct.unpack_from('<3i', data, 0)
    off = 12
    m = Model()
    out, states = [], []
    n = blocks * block_size
    for _ in range(frames):
        decisions = list(struct.unpack_from('<%di' % blocks, data, off))
        off += 4 * blocks
        samples = list(struct.unpack_from('<%dh' % n, data, off))
        off += 2 * n
        m.add(decisions, samples, block_size)
        state = m.decide()
        states.append(state)
        if state > 0:
            g = gain(m.level)
            if state == 2:
                samples = [tdiv(s * g, 4096) for s in samples]
            elif state in (1, 3):
                for i, s in enumerate(samples):
                    r = m.ramp()
                    k = min(tdiv((RAMP - r) * (4096 - g) + 1600, RAMP), 4096 - g)
                    samples[i] = tdiv(s * (k + g), 4096)
        out.extend(max(-32768, min(32767, s)) for s in samples)
    with open(sys.argv[2], 'wb') as f:
        f.write(struct.pack('<%dh' % len(out), *out))
        f.write(struct.pack('<%di' % len(states), *states))


main()
