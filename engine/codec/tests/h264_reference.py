#!/usr/bin/env python3
"""Reference results of the H.264 scaling, inverse transform and weighted
prediction processes, written from the standard's clauses:

  8.5.12.1  scaling of 4x4 residual coefficients (flat weight matrices)
  8.5.12.2  4x4 inverse transform
  8.5.13.1  scaling of 8x8 residual coefficients (flat weight matrices)
  8.5.13.2  8x8 inverse transform
  8.4.2.3   explicit weighted sample prediction, one list (8.4.2.3.2)

usage: h264_reference.py <tables folder> <cases> <results>

Each line of <cases> is an operation name, its parameters and its input
values; the matching line of <results> holds the output values. Blocks are
given row by row: entry y*n + x is column x of row y. Python integers do not
overflow, so the clauses' arithmetic is used as written.
"""

import os
import sys


def read_csv(folder, name):
    rows = []
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            rows.append([int(v) for v in line.split(",")])
    return rows


def clip1(x):
    return min(max(x, 0), 255)


def clip3(lo, hi, x):
    return min(max(x, lo), hi)


class Tables:
    def __init__(self, folder):
        # Rows "m, v0, v1, v2" and "m, v0..v5", m = qP % 6.
        self.v4 = {row[0]: row[1:] for row in read_csv(folder, "dequant_norm_adjust_4x4.csv")}
        self.v8 = {row[0]: row[1:] for row in read_csv(folder, "dequant_norm_adjust_8x8.csv")}

    def norm_adjust_4x4(self, m, i, j):
        v = self.v4[m]
        if i % 2 == 0 and j % 2 == 0:
            return v[0]
        if i % 2 == 1 and j % 2 == 1:
            return v[1]
        return v[2]

    def norm_adjust_8x8(self, m, i, j):
        v = self.v8[m]
        if i % 4 == 0 and j % 4 == 0:
            return v[0]
        if i % 2 == 1 and j % 2 == 1:
            return v[1]
        if i % 4 == 2 and j % 4 == 2:
            return v[2]
        if (i % 4 == 0 and j % 2 == 1) or (i % 2 == 1 and j % 4 == 0):
            return v[3]
        if (i % 4 == 0 and j % 4 == 2) or (i % 4 == 2 and j % 4 == 0):
            return v[4]
        return v[5]


def as_block(values, n):
    # c[i][j]: i the column, j the row.
    return [[values[j * n + i] for j in range(n)] for i in range(n)]


def as_values(block, n):
    return [block[i][j] for j in range(n) for i in range(n)]


def scale_4x4(tables, qp, c):
    """8.5.12.1 with weightScale4x4 = Flat_4x4_16, every coefficient by the
    AC rule (the DC of Intra16x16 and chroma blocks is scaled elsewhere)."""
    d = [[0] * 4 for _ in range(4)]
    for i in range(4):
        for j in range(4):
            level_scale = 16 * tables.norm_adjust_4x4(qp % 6, i, j)
            if qp >= 24:
                d[i][j] = (c[i][j] * level_scale) << (qp // 6 - 4)
            else:
                d[i][j] = (c[i][j] * level_scale + 2 ** (3 - qp // 6)) >> (4 - qp // 6)
    return d


def transform_4x4(d, rows_first=True):
    """8.5.12.2. The clause transforms each row (the values d[0..3][j] of row
    j) and then each column of the result; rows_first=False exchanges the two
    passes, the other evaluation order the codec supports."""

    def one(x):
        e0 = x[0] + x[2]
        e1 = x[0] - x[2]
        e2 = (x[1] >> 1) - x[3]
        e3 = x[1] + (x[3] >> 1)
        return [e0 + e3, e1 + e2, e1 - e2, e0 - e3]

    f = [[0] * 4 for _ in range(4)]
    if rows_first:
        for j in range(4):
            out = one([d[i][j] for i in range(4)])
            for i in range(4):
                f[i][j] = out[i]
        g = [[0] * 4 for _ in range(4)]
        for i in range(4):
            out = one([f[i][j] for j in range(4)])
            for j in range(4):
                g[i][j] = out[j]
    else:
        for i in range(4):
            out = one([d[i][j] for j in range(4)])
            for j in range(4):
                f[i][j] = out[j]
        g = [[0] * 4 for _ in range(4)]
        for j in range(4):
            out = one([f[i][j] for i in range(4)])
            for i in range(4):
                g[i][j] = out[i]
    return [[(g[i][j] + 32) >> 6 for j in range(4)] for i in range(4)]


def scale_8x8(tables, qp, c):
    """8.5.13.1 with weightScale8x8 = Flat_8x8_16."""
    d = [[0] * 8 for _ in range(8)]
    for i in range(8):
        for j in range(8):
            level_scale = 16 * tables.norm_adjust_8x8(qp % 6, i, j)
            if qp >= 36:
                d[i][j] = (c[i][j] * level_scale) << (qp // 6 - 6)
            else:
                d[i][j] = (c[i][j] * level_scale + 2 ** (5 - qp // 6)) >> (6 - qp // 6)
    return d


def transform_8x8(d):
    """8.5.13.2: each row, then each column of the result, then (x + 32) >> 6."""

    def one(x):
        e = [0] * 8
        e[0] = x[0] + x[4]
        e[1] = -x[3] + x[5] - x[7] - (x[7] >> 1)
        e[2] = x[0] - x[4]
        e[3] = x[1] + x[7] - x[3] - (x[3] >> 1)
        e[4] = (x[2] >> 1) - x[6]
        e[5] = -x[1] + x[7] + x[5] + (x[5] >> 1)
        e[6] = x[2] + (x[6] >> 1)
        e[7] = x[3] + x[5] + x[1] + (x[1] >> 1)
        f = [0] * 8
        f[0] = e[0] + e[6]
        f[1] = e[1] + (e[7] >> 2)
        f[2] = e[2] + e[4]
        f[3] = e[3] + (e[5] >> 2)
        f[4] = e[2] - e[4]
        f[5] = (e[3] >> 2) - e[5]
        f[6] = e[0] - e[6]
        f[7] = e[7] - (e[1] >> 2)
        return [f[0] + f[7], f[2] + f[5], f[4] + f[3], f[6] + f[1],
                f[6] - f[1], f[4] - f[3], f[2] - f[5], f[0] - f[7]]

    g = [[0] * 8 for _ in range(8)]
    for j in range(8):
        out = one([d[i][j] for i in range(8)])
        for i in range(8):
            g[i][j] = out[i]
    m = [[0] * 8 for _ in range(8)]
    for i in range(8):
        out = one([g[i][j] for j in range(8)])
        for j in range(8):
            m[i][j] = out[j]
    return [[(m[i][j] + 32) >> 6 for j in range(8)] for i in range(8)]


def weighted(log_wd, w, o, samples):
    """8.4.2.3.2, predFlagL0 = 1 and predFlagL1 = 0."""
    if log_wd >= 1:
        return [clip1(((s * w + 2 ** (log_wd - 1)) >> log_wd) + o) for s in samples]
    return [clip1(s * w + o) for s in samples]


def run(tables, fields):
    op, args = fields[0], [int(v) for v in fields[1:]]
    if op == "inv4row":
        return as_values(transform_4x4(as_block(args, 4), True), 4)
    if op == "inv4col":
        return as_values(transform_4x4(as_block(args, 4), False), 4)
    if op == "inv8":
        return as_values(transform_8x8(as_block(args, 8)), 8)
    if op == "deq4":
        return as_values(scale_4x4(tables, args[0], as_block(args[1:], 4)), 4)
    if op == "deq8":
        return as_values(scale_8x8(tables, args[0], as_block(args[1:], 8)), 8)
    if op == "wp":
        return weighted(args[0], args[1], args[2], args[3:])
    raise ValueError("unknown operation " + op)


def main(argv):
    tables = Tables(argv[1])
    with open(argv[2], encoding="utf-8") as cases, open(argv[3], "w", encoding="utf-8") as results:
        for line in cases:
            if line.strip():
                results.write(" ".join(str(v) for v in run(tables, line.split())) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
