#!/usr/bin/env python3
"""The reconstruction a decoder makes of an enhancement macroblock, from
its prediction, its levels and, with residual prediction, the residual of
the co-located macroblock of a layer of half the size (H.264 clauses
8.5.11, 8.5.12 and G.8.6.3), using the clause transcriptions of
h264_reconstruction_reference.py.

Usage: h264_enh_mb_reference.py TABLES_DIR < cases
Each input line: "kind qpY qpC qx qy", then for kind 0 and 1 384 prediction
samples, 384 levels and 384 base residual samples (each as Y 16x16, Cb 8x8,
Cr 8x8, raster; the levels of every 4x4 block at their coefficient
positions, a chroma block's DC level at its first position). Kind 1 adds
quadrant (qx, qy) of the base residual, upsampled, to the residual. Kind 2
predicts from a base macroblock of half the size instead (G.8.6.2): nine
usable flags of it and its neighbours (rows, then columns, -1..1), its
samples with a macroblock's margin all round (Y 48x48, Cb 24x24, Cr 24x24),
then the 384 levels. Kind plus 10: the luma levels are those of four 8x8
transform blocks (each quadrant's 64 at their coefficient positions,
8.5.13). Output: the 384 reconstructed samples.
"""
import os
import sys

import h264_reference
from h264_reconstruction_reference import (clip1, construct_not_available, mb_residual, read_table, upsample,
                                           upsample_residual)


def planes(values):
    out, at = [], 0
    for n in (16, 8, 8):
        out.append({(x, y): values[at + y * n + x] for y in range(n) for x in range(n)})
        at += n * n
    return out


def intra_base_prediction(values, qx, qy, filters):
    """The upsampled prediction of kind 2 and where its levels start."""
    usable, at = values[:9], 9
    pred = []
    for mb in (16, 8, 8):
        p = {}
        for y in range(-mb, 2 * mb):
            for x in range(-mb, 2 * mb):
                p[x, y] = values[at]
                at += 1
        built = construct_not_available(p, mb, usable, -mb // 8 - 2, mb + mb // 8 + 2)
        pred.append(upsample(built, mb, qx, qy, filters[0], filters[1], mb == 16))
    flat = pred[0] + pred[1] + pred[2]
    return planes(flat), at


def main():
    folder = sys.argv[1]
    tables = h264_reference.Tables(folder)
    filters = ({r[0]: {-1: r[1], 0: r[2], 1: r[3], 2: r[4]}
                for r in read_table(os.path.join(folder, "svc_upsample_luma_filter.csv"))},
               {r[0]: {0: r[1], 1: r[2]} for r in read_table(os.path.join(folder, "svc_upsample_chroma_filter.csv"))})
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        kind, qp, qpc, qx, qy = (int(v) for v in words[:5])
        transform8x8, kind = kind >= 10, kind % 10
        values = [int(v) for v in words[5:]]
        predicted = kind == 1
        if kind == 2:
            pred, at = intra_base_prediction(values, qx, qy, filters)
            levels, base = planes(values[at:at + 384]), planes([0] * 384)
        else:
            pred, levels, base = planes(values[:384]), planes(values[384:768]), planes(values[768:1152])
        residual = mb_residual(levels, (qp, qpc, qpc), True)
        if transform8x8:
            for q in range(4):
                ox, oy = 8 * (q % 2), 8 * (q // 2)
                c = [[levels[0][ox + i, oy + j] for j in range(8)] for i in range(8)]
                r = h264_reference.transform_8x8(h264_reference.scale_8x8(tables, qp, c))
                for i in range(8):
                    for j in range(8):
                        residual[0][ox + i, oy + j] = r[i][j]
        out = []
        for plane, n in enumerate((16, 8, 8)):
            up = upsample_residual(base[plane], n, qx, qy) if predicted else None
            for y in range(n):
                for x in range(n):
                    r = residual[plane][x, y] + (up[x, y] if up else 0)
                    out.append(clip1(pred[plane][x, y] + r))
        print(" ".join(map(str, out)))


if __name__ == "__main__":
    main()
