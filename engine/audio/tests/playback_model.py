#!/usr/bin/env python3
"""An independent model of the playback mixer (look-ahead limiter) and the
playback volume stage with its soft knee, in integer arithmetic.

Written from the algorithms' description alone, so that the engine's code can
be checked against a second reading. Usage: playback_model.py INPUT OUTPUT

INPUT is a sequence of little-endian records, each starting with a 32-bit kind:
  1 mix:        rate, channels, count, inputs (u32 each), then inputs x count
                int16 samples, input after input
  2 configure:  volume percentage (u32), channels (i32)
  3 apply:      count (u32), then count int16 samples
  4 new mixer:  rate, channels (u32 each)
OUTPUT receives, in order, count int16 samples for every mix and every apply
record.
"""
import math
import struct
import sys
from array import array

UNITY = 1 << 23          # gains of the mixer, Q23
VOLUME_ONE = 1 << 30     # gains of the volume stage, Q30
MAX_SAMPLES = 1920       # the mixer's fixed sum and delay arrays
MAX_FRAMES = 960

# 10-ms block frames and 5-ms look-ahead frames per rate; anything else is
# treated as 48 kHz.
FORMATS = {8000: (80, 40), 11025: (110, 55), 16000: (160, 80), 22050: (220, 110),
           24000: (240, 120), 32000: (320, 160), 44100: (440, 220)}
OTHER = (480, 240)


def tdiv(a, b):
    """Integer division truncating toward zero, as the engine's C types do."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def clamp16(v):
    return 32767 if v > 32767 else -32768 if v < -32768 else v


def ramp(n):
    """The rising half-cosine of n entries, 0 to 1.0 in Q23, rounded half up."""
    return [math.floor(UNITY * (1 - math.cos(math.pi * i / (n - 1))) / 2 + 0.5) for i in range(n)]


class Mixer:
    def __init__(self, rate, channels):
        self.setup(rate, channels)

    def setup(self, rate, channels):
        frames, n = FORMATS.get(rate, OTHER)
        self.rate = rate
        self.channels = channels
        self.block = channels * frames
        self.fits = channels >= 1 and 2 * self.block - 1 <= MAX_SAMPLES
        self.n = n
        self.d = channels * n
        self.ramp = ramp(n)
        self.delay = [0] * self.d
        self.carried = [UNITY] * MAX_FRAMES
        self.pending = 0

    def mix(self, inputs, count, rate, channels):
        if rate != self.rate or channels != self.channels:
            self.setup(rate, channels)
        if not self.fits:
            return [0] * count
        out = [0] * count
        blocks = max(count // self.block, 1)
        previous = None
        for i in range(blocks):
            start = i * self.block
            length = count - start if i == blocks - 1 else self.block
            self.mix_block(inputs, out, start, length, previous)
            previous = start
        # The output runs the look-ahead behind its input.
        d = self.d
        if count >= d:
            newest = out[count - d:]
            out = self.delay + out[:count - d]
            self.delay = newest
        else:
            newest = out
            out = self.delay[:count]
            self.delay = self.delay[count:] + newest
        return out

    def mix_block(self, inputs, out, start, length, previous):
        ch = self.channels
        n = self.n
        frames = (length + ch - 1) // ch
        if inputs:
            sums = [max(-2**31, min(2**31 - 1, s))
                    for s in map(sum, zip(*[x[start:start + length] for x in inputs]))]
        else:
            sums = [0] * length

        if self.pending == 0 and (not sums or (min(sums) >= -32768 and max(sums) <= 32767)):
            # Nothing carried and nothing overloads: the plain sums.
            out[start:start + length] = sums
            for i in range(n):
                self.carried[i] = UNITY
            return

        g = UNITY
        first = -1
        last = 0
        pending_before = self.pending
        for j in range(frames):
            attenuate = self.pending > 0
            for c in range(ch):
                s = j * ch + c
                if s >= length:
                    break
                v = sums[s]
                if attenuate:
                    v = tdiv(v * self.carried[j], UNITY)
                sums[s] = v
                if v > 32767 or v < -32768:
                    g = min(g, (32767 * UNITY) // abs(v))
                    if first < 0:
                        first = j
                    last = j
                out[start + s] = clamp16(v)
            if attenuate:
                self.pending -= 1

        # The release gains used in this block are spent.
        if self.pending > 0:
            used = pending_before - self.pending
            self.carried[0:self.pending] = self.carried[used:used + self.pending]
            for i in range(self.pending, n):
                self.carried[i] = UNITY
        else:
            for i in range(n):
                self.carried[i] = UNITY
        if first < 0:
            return

        retro = max(0, n - first - 1)
        carry = last + n - frames
        env = [g + (self.ramp[i] * (UNITY - g)) // UNITY for i in range(n)]
        for j in range(frames):
            if j < first:
                gain = env[first - j] if first - j < n else UNITY
            elif j < last:
                gain = g
            else:
                gain = env[j - last] if j - last < n else UNITY
            for c in range(ch):
                s = j * ch + c
                if s >= length:
                    break
                out[start + s] = clamp16(tdiv(sums[s] * gain, UNITY))

        # Attack into the n frames before the block: the frame d frames before
        # the first overload takes env[d].
        if retro > 0:
            if previous is None:
                target, base = self.delay, 0
            else:
                target, base = out, previous + self.block - self.d
            for i in range(retro):
                p = base + (n - retro + i) * ch
                for c in range(ch):
                    target[p + c] = clamp16(tdiv(target[p + c] * env[n - 1 - i], UNITY))

        # Release into the following frames.
        if carry > 0:
            for i in range(carry):
                self.carried[i] = tdiv(self.carried[i] * env[frames - last + i], UNITY)
        else:
            self.carried = [UNITY] * MAX_FRAMES
        self.pending = max(carry, self.pending)


# Volume steps above 100 %: (highest percentage, gain, knee).
STEPS = [(112, 1202590842, 18000), (126, 1352914698, 20000), (141, 1513975971, 21000),
         (159, 1707249500, 22000), (177, 1900523028, 23000)]


class Volume:
    def __init__(self):
        self.enabled = True
        self.channels = 1
        self.gain = VOLUME_ONE
        self.peak = 32767
        self.knee = 16000
        self.range = 8000
        self.limit = 24000

    def configure(self, percentage, channels):
        if channels not in (1, 2):
            return False
        self.enabled = True
        self.channels = channels
        self.peak = 32767
        self.range = 8000
        if percentage <= 100:
            self.gain, self.knee = percentage * VOLUME_ONE // 100, 16000
        else:
            self.gain, self.knee = 2136746229, 24000
            for top, gain, knee in STEPS:
                if percentage <= top:
                    self.gain, self.knee = gain, knee
                    break
        self.limit = self.knee + self.range
        return True

    def apply(self, x):
        if not self.enabled:
            return list(x)
        y = [tdiv(v * self.gain, VOLUME_ONE) for v in x]
        block_peak = max([32767] + [abs(v) for v in y])
        if block_peak < self.peak:
            self.peak = (block_peak * 107374182 + self.peak * 966367642) >> 30
        else:
            self.peak = block_peak
        slope = (self.range << 30) // (self.peak - self.knee)
        offset = (VOLUME_ONE - slope) * self.knee
        out = []
        for v in y:
            if v > self.knee:
                v = tdiv(slope * v + offset, VOLUME_ONE)
            elif v < -self.knee:
                v = tdiv(slope * v - offset, VOLUME_ONE)
            out.append(32767 if v > 32767 else -32767 if v < -32767 else v)
        return out


def samples(data, offset, count):
    a = array('h')
    a.frombytes(data[offset:offset + 2 * count])
    if sys.byteorder != 'little':
        a.byteswap()
    return a.tolist()


def main():
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    result = array('h')
    mixer = Mixer(48000, 1)
    volume = Volume()
    pos = 0
    while pos < len(data):
        (kind,) = struct.unpack_from('<i', data, pos)
        pos += 4
        if kind == 1:
            rate, channels, count, inputs = struct.unpack_from('<4I', data, pos)
            pos += 16
            blocks = []
            for _ in range(inputs):
                blocks.append(samples(data, pos, count))
                pos += 2 * count
            result.extend(mixer.mix(blocks, count, rate, channels))
        elif kind == 2:
            percentage, channels = struct.unpack_from('<Ii', data, pos)
            pos += 8
            volume.configure(percentage, channels)
        elif kind == 3:
            (count,) = struct.unpack_from('<I', data, pos)
            pos += 4
            result.extend(volume.apply(samples(data, pos, count)))
            pos += 2 * count
        elif kind == 4:
            rate, channels = struct.unpack_from('<2I', data, pos)
            pos += 8
            mixer = Mixer(rate, channels)
        else:
            sys.exit('unknown record kind %d at byte %d' % (kind, pos - 4))
    if sys.byteorder != 'little':
        result.byteswap()
    with open(sys.argv[2], 'wb') as f:
        f.write(result.tobytes())


if __name__ == '__main__':
    main()
