#!/usr/bin/env python3
"""Reads CAVLC residual blocks the way a decoder of scalable slices does
(H.264 clauses 9.2 and G.9.2.1), independently of the encoder's tables code.

Usage: h264_cavlc_restricted_reference.py TABLES_DIR < blocks
Each input line: nc_class max_num_coeff start end restricted hex_bytes.
Each output line: the levels of scan positions start..end, then the bits
read, or "error" where the bits do not parse.
"""
import sys

from h264_reference import read_csv


class Bits:
    def __init__(self, data):
        self.bits = "".join(format(b, "08b") for b in data)
        self.pos = 0

    def read(self, n):
        if self.pos + n > len(self.bits):
            raise ValueError("past the end")
        v = int(self.bits[self.pos:self.pos + n] or "0", 2)
        self.pos += n
        return v

    def vlc(self, codes):
        for n in range(0, 17):
            word = self.bits[self.pos:self.pos + n]
            if len(word) == n and word in codes:
                self.pos += n
                return codes[word]
        raise ValueError("no code")


class Tables:
    def __init__(self, folder):
        self.coeff_token = {}
        for nc, t1, tc, length, code in read_csv(folder, "cavlc_coeff_token.csv"):
            self.coeff_token.setdefault(nc, {})[format(code, "0%db" % length)] = (t1, tc)
        self.tz_4x4 = {}
        for idx, tz, length, code in read_csv(folder, "cavlc_total_zeros_4x4.csv"):
            self.tz_4x4.setdefault(idx, {})[format(code, "0%db" % length)] = tz
        self.tz_dc = {}
        for idx, tz, length, code in read_csv(folder, "cavlc_total_zeros_chroma_dc_420.csv"):
            self.tz_dc.setdefault(idx, {})[format(code, "0%db" % length)] = tz
        self.run_before = {}
        for zl, run, length, code in read_csv(folder, "cavlc_run_before.csv"):
            self.run_before.setdefault(zl, {})[format(code, "0%db" % length)] = run
        # (trailing_ones, total_coeff) -> coeffTokenIdx per column nC 0, 2, 4.
        self.token_idx = [{}, {}, {}]
        for t1, tc, i0, i2, i4 in read_csv(folder, "svc_coeff_token_idx.csv"):
            for column, idx in enumerate((i0, i2, i4)):
                self.token_idx[column][(t1, tc)] = idx


def read_block(t, bits, nc_class, max_num_coeff, start, end, restricted):
    span = end - start + 1
    remap = restricted and max_num_coeff != 4 and span < 16
    if remap:
        nc_class = min(nc_class, 2)
    t1, tc = bits.vlc(t.coeff_token[nc_class])
    if remap:
        # The decoded pair's index is a rank among the pairs the span holds.
        column = t.token_idx[nc_class]
        target = column[(t1, tc)]
        dx, dy = span + 1, min(4, span + 1)
        valid = sorted((idx, pair) for pair, idx in column.items() if pair[1] < dx and pair[0] < dy)
        t1, tc = valid[target][1]
    levels = []
    if tc:
        suffix_length = 1 if tc > 10 and t1 < 3 else 0
        for i in range(tc):
            if i < t1:
                levels.append(-1 if bits.read(1) else 1)
                continue
            prefix = 0
            while bits.read(1) == 0:
                prefix += 1
            if prefix == 14 and suffix_length == 0:
                size = 4
            elif prefix >= 15:
                size = prefix - 3
            else:
                size = suffix_length
            code = (min(15, prefix) << suffix_length) + (bits.read(size) if size else 0)
            if prefix >= 15 and suffix_length == 0:
                code += 15
            if prefix >= 16:
                code += (1 << (prefix - 3)) - 4096
            if i == t1 and t1 < 3:
                code += 2
            level = (code + 2) >> 1 if code % 2 == 0 else (-code - 1) >> 1
            levels.append(level)
            if suffix_length == 0:
                suffix_length = 1
            if abs(level) > (3 << (suffix_length - 1)) and suffix_length < 6:
                suffix_length += 1
    coeffs = [0] * span
    if tc == 0:
        return coeffs
    total_zeros = 0
    if tc < span:
        if max_num_coeff == 4 or (remap and span <= 4):
            idx = tc + 4 - span if remap else tc
            total_zeros = bits.vlc(t.tz_dc[idx])
        else:
            idx = tc + 16 - span if remap and span < 15 else tc
            total_zeros = bits.vlc(t.tz_4x4[idx])
    zeros_left = total_zeros
    runs = []
    for i in range(tc - 1):
        run = bits.vlc(t.run_before[min(zeros_left, 7)]) if zeros_left > 0 else 0
        runs.append(run)
        zeros_left -= run
    runs.append(zeros_left)
    pos = -1
    for i in range(tc - 1, -1, -1):
        pos += runs[i] + 1
        if pos >= span:
            raise ValueError("past the block")
        coeffs[pos] = levels[i]
    return coeffs


def main(argv):
    t = Tables(argv[1])
    for line in sys.stdin:
        if not line.strip():
            continue
        nc, max_num, start, end, restricted, data = line.split()
        bits = Bits(bytes.fromhex(data))
        try:
            coeffs = read_block(t, bits, int(nc), int(max_num), int(start), int(end), int(restricted) != 0)
            print(" ".join(str(c) for c in coeffs), bits.pos)
        except (ValueError, IndexError, KeyError):
            print("error")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
