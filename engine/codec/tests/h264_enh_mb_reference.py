#!/usr/bin/env python3
"""The reconstruction a decoder makes of an enhancement macroblock, from
its prediction, its levels and, with residual prediction, the residual of
the co-located macroblock of a layer of half the size (H.264 clauses
8.5.11, 8.5.12 and G.8.6.3), using the clause transcriptions of
h264_reconstruction_reference.py.

Usage: h264_enh_mb_reference.py TABLES_DIR < cases
Each input line: "predicted qpY qpC qx qy" then 384 prediction samples,
384 levels and 384 base residual samples (each as Y 16x16, Cb 8x8, Cr 8x8,
raster; the levels of every 4x4 block at their coefficient positions, a
chroma block's DC level at its first position). With predicted set,
quadrant (qx, qy) of the base residual is upsampled and added to the
residual. Output: the 384 reconstructed samples.
"""
import sys

from h264_reconstruction_reference import clip1, mb_residual, upsample_residual


def planes(values):
    out, at = [], 0
    for n in (16, 8, 8):
        out.append({(x, y): values[at + y * n + x] for y in range(n) for x in range(n)})
        at += n * n
    return out


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        predicted, qp, qpc, qx, qy = (int(v) for v in words[:5])
        values = [int(v) for v in words[5:]]
        pred, levels, base = planes(values[:384]), planes(values[384:768]), planes(values[768:1152])
        residual = mb_residual(levels, (qp, qpc, qpc), True)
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
