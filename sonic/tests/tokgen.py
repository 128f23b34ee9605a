#!/usr/bin/python3
"""Renders sound tokens as 48 kHz 16-bit mono WAV files for the detector's
tests, from the token format alone: a preamble (symbols 1 and 17) and 31
data symbols, each a 2646-sample tone at (390 + 2s) x 46.875 Hz.

The data symbols are one Reed-Solomon block over GF(32) (x^5 + x^2 + 1):
r[0] the character count n, r[1..d] the characters as 5-bit digits of
N = sum(c_j << 6j) with d = ceil(6n / 5), and with k = d + 1 the parity at
x^k .. x^30 as x^k p(x), p = -x^-k m(x) mod g(x), g = prod (x - a^i),
i = 0 .. 30 - k. A symbol equal to the one before goes on air as symbol 32.

Usage: tokgen.py OUT.wav [options]; --symbols prints the data symbols,
--frequencies the tone frequencies (preamble included), one per line.
"""
import argparse
import math
import sys
import wave

import numpy as np

ALPHABET = "abcdefghijklmnopqrstuvwxyz@_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
RATE = 48000
SYMBOL_SAMPLES = 2646
N = 31

# GF(32) by its own tables, built here from the polynomial.
EXP = [0] * 62
LOG = [0] * 32
v = 1
for i in range(31):
    EXP[i] = EXP[i + 31] = v
    LOG[v] = i
    v <<= 1
    if v & 32:
        v ^= 0b100101


def mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def inv(a):
    return EXP[(31 - LOG[a]) % 31]


def poly_mod(num, den):
    """Remainder of num by den; lists of coefficients, lowest degree first."""
    num = list(num)
    dd = max(i for i, c in enumerate(den) if c)
    lead_inv = inv(den[dd])
    for i in range(len(num) - 1, dd - 1, -1):
        c = num[i]
        if c:
            f = mul(c, lead_inv)
            for j in range(dd + 1):
                num[i - dd + j] ^= mul(f, den[j])
    return num[:dd]


def generator(k):
    g = [1]
    for i in range(31 - k):
        root = EXP[i]
        out = [0] * (len(g) + 1)
        for j, c in enumerate(g):
            out[j + 1] ^= c
            out[j] ^= mul(c, root)
        g = out
    return g


def encode(text, count=None):
    values = [ALPHABET.index(ch) for ch in text]
    n = len(values)
    d = -(-6 * n // 5)
    big = 0
    for j, val in enumerate(values):
        big |= val << (6 * j)
    return encode_message([n if count is None else count] + [(big >> (5 * i)) & 31 for i in range(d)])


def encode_message(r):
    """The codeword whose k = len(r) data symbols are r."""
    k = len(r)
    if k >= N:
        return (r + [0] * N)[:N]
    g = generator(k)
    # x^-k is (x^(31-k)) because x^31 = 1 in this field's multiplicative
    # group of powers of x modulo g: g divides x^31 - 1.
    shifted = [0] * (31 - k) + r
    p = poly_mod(shifted, g)
    return r + p + [0] * (N - k - len(p))


def on_air(symbols, escape=True):
    """Data symbols as tones: a repeat of the previous tone becomes 32."""
    tones, prev = [], 17
    for s in symbols:
        t = 32 if escape and s == prev else s
        tones.append(t)
        prev = t
    return tones


def render(tones, amplitude, detune):
    out = []
    t = np.arange(SYMBOL_SAMPLES) / RATE
    for s in tones:
        f = (390 + 2 * s) * 46.875 + detune
        out.append(amplitude * np.sin(2 * math.pi * f * t))
    return np.concatenate(out) if out else np.zeros(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--token", default="abc12")
    ap.add_argument("--count", type=int, help="r[0] as sent (before parity)")
    ap.add_argument("--raw", help="data symbols as sent, comma-separated (no code)")
    ap.add_argument("--message", help="data symbols r[0..k-1], comma-separated, coded with k = their count")
    ap.add_argument("--wrong", default="", help="i:v or i:^v,... data symbols replaced or flipped after coding")
    ap.add_argument("--no-escape", action="store_true", help="send repeats as their own tone")
    ap.add_argument("--preamble", default="1,17")
    ap.add_argument("--cut", type=int, help="only the first CUT data symbols")
    ap.add_argument("--then", help="a second token after the first")
    ap.add_argument("--lead", type=float, default=0.3, help="seconds of silence (or noise) before")
    ap.add_argument("--tail", type=float, default=0.5)
    ap.add_argument("--amplitude", type=float, default=0.5)
    ap.add_argument("--detune", type=float, default=0.0)
    ap.add_argument("--noise-db", type=float, help="white noise this many dB below the tones")
    ap.add_argument("--noise-only", type=float, help="seconds of noise alone at --amplitude rms")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--symbols", action="store_true")
    ap.add_argument("--frequencies", action="store_true")
    a = ap.parse_args()

    rng = np.random.default_rng(a.seed)
    amp = a.amplitude * 32767

    def token_tones(text):
        if a.raw:
            data = [int(x) for x in a.raw.split(",")]
        else:
            if a.message:
                data = encode_message([int(x) for x in a.message.split(",")])
            else:
                data = encode(text, a.count)
            for item in filter(None, a.wrong.split(",")):
                i, val = item.split(":")
                # "^v" flips bits of the symbol coded there
                data[int(i)] = data[int(i)] ^ int(val[1:]) if val.startswith("^") else int(val)
        tones = on_air(data, not a.no_escape)
        if a.cut is not None:
            tones = tones[: a.cut]
        return data, [int(x) for x in a.preamble.split(",")] + tones

    if a.noise_only is not None:
        signal = rng.normal(0, amp, int(a.noise_only * RATE))
    else:
        data, tones = token_tones(a.token)
        if a.symbols:
            print("\n".join(str(s) for s in data))
        if a.frequencies:
            print("\n".join(repr((390 + 2 * s) * 46.875 + a.detune) for s in tones))
        parts = [np.zeros(int(a.lead * RATE)), render(tones, amp, a.detune)]
        if a.then:
            parts += [np.zeros(int(0.4 * RATE)), render(token_tones(a.then)[1], amp, a.detune)]
        parts.append(np.zeros(int(a.tail * RATE)))
        signal = np.concatenate(parts)
        if a.noise_db is not None:
            sigma = amp / math.sqrt(2) / 10 ** (a.noise_db / 20)
            signal = signal + rng.normal(0, sigma, len(signal))
    pcm = np.clip(np.round(signal), -32768, 32767).astype("<i2")
    with wave.open(a.out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
