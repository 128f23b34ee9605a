#!/usr/bin/env python3
"""The CABAC encoding engine of H.264 clause 9.3.4, written out plainly.

Usage: h264_cabac_encoder_reference.py TABLES_DIR < bins

Input: one or more sequences, each a first line "N" followed by N lines "pStateIdx valMPS" (the starting
contexts), then one line per bin: "d CTX BIN" (a decision with context CTX),
"b BIN" (bypass) or "t BIN" (terminate; a 1 ends the input). Output: per
sequence the bytes written, as hex on one line, the flush's stop bit and its alignment
zeros included.
"""
import sys


def read_csv(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#') or not line[0].isdigit():
                continue
            rows.append([int(v) for v in line.split(',')])
    return rows


class Encoder:
    def __init__(self, range_tab, trans):
        self.range_tab = range_tab
        self.trans = trans
        self.low = 0
        self.range = 510
        self.first_bit = True
        self.outstanding = 0
        self.bits = []

    def put_bit(self, b):
        if self.first_bit:
            self.first_bit = False
        else:
            self.bits.append(b)
        self.bits.extend([1 - b] * self.outstanding)
        self.outstanding = 0

    def renorm(self):
        while self.range < 256:
            if self.low < 256:
                self.put_bit(0)
            elif self.low >= 512:
                self.low -= 512
                self.put_bit(1)
            else:
                self.low -= 256
                self.outstanding += 1
            self.range <<= 1
            self.low <<= 1

    def decision(self, ctx, b):
        state, mps = ctx
        r_lps = self.range_tab[state][1 + ((self.range >> 6) & 3)]
        self.range -= r_lps
        if b != mps:
            self.low += self.range
            self.range = r_lps
            if state == 0:
                mps = 1 - mps
            state = self.trans[state][1]
        else:
            state = self.trans[state][2]
        self.renorm()
        return [state, mps]

    def bypass(self, b):
        self.low <<= 1
        if b:
            self.low += self.range
        if self.low >= 1024:
            self.put_bit(1)
            self.low -= 1024
        elif self.low < 512:
            self.put_bit(0)
        else:
            self.low -= 512
            self.outstanding += 1

    def terminate(self, b):
        self.range -= 2
        if b:
            self.low += self.range
            self.range = 2
            self.renorm()
            self.put_bit((self.low >> 9) & 1)
            self.bits.append((self.low >> 8) & 1)
            self.bits.append(1)
            while len(self.bits) % 8:
                self.bits.append(0)
        else:
            self.renorm()


def main():
    tables = sys.argv[1]
    range_tab = read_csv(tables + '/cabac_range_tab_lps.csv')
    trans = read_csv(tables + '/cabac_trans_idx.csv')
    lines = [l for l in sys.stdin.read().split('\n') if l.strip()]
    at = 0
    while at < len(lines):
        n = int(lines[at])
        contexts = [[int(v) for v in lines[at + 1 + i].split()] for i in range(n)]
        at += 1 + n
        enc = Encoder(range_tab, trans)
        while at < len(lines):
            f = lines[at].split()
            at += 1
            if f[0] == 'd':
                c = int(f[1])
                contexts[c] = enc.decision(contexts[c], int(f[2]))
            elif f[0] == 'b':
                enc.bypass(int(f[1]))
            else:
                enc.terminate(int(f[1]))
                if int(f[1]):
                    break
        out = bytearray()
        for i in range(0, len(enc.bits), 8):
            v = 0
            for b in enc.bits[i:i + 8]:
                v = (v << 1) | b
            out.append(v)
        print(out.hex())

main()
