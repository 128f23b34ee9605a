#!/usr/bin/env python3
"""Pictures with known motion: every sample of the output is the luma sample
that the quarter-sample vector (mvx, mvy) points at in the input picture, by
the fractional sample interpolation of H.264 clause 8.4.2.2.1 (6-tap half
samples, rounded averages for quarter samples, edge samples repeated outside
the picture).

usage: h264_motion_reference.py input width height output mvx mvy [mvx mvy ...]
input holds width x height luma bytes; output gets one picture per vector.
"""
import sys


def clip1(v):
    return 0 if v < 0 else 255 if v > 255 else v


def tap(a, b, c, d, e, f):
    return a - 5 * b + 20 * c + 20 * d - 5 * e + f


def predict(ref, w, h, mvx, mvy):
    def s(x, y):
        x = 0 if x < 0 else w - 1 if x > w - 1 else x
        y = 0 if y < 0 else h - 1 if y > h - 1 else y
        return ref[y * w + x]

    def b1(x, y):  # unrounded horizontal half sample right of (x, y)
        return tap(s(x - 2, y), s(x - 1, y), s(x, y), s(x + 1, y), s(x + 2, y), s(x + 3, y))

    def h1(x, y):  # unrounded vertical half sample below (x, y)
        return tap(s(x, y - 2), s(x, y - 1), s(x, y), s(x, y + 1), s(x, y + 2), s(x, y + 3))

    def b(x, y):
        return clip1((b1(x, y) + 16) >> 5)

    def hh(x, y):
        return clip1((h1(x, y) + 16) >> 5)

    def j(x, y):
        return clip1((tap(b1(x, y - 2), b1(x, y - 1), b1(x, y), b1(x, y + 1), b1(x, y + 2), b1(x, y + 3))
                      + 512) >> 10)

    def avg(p, q):
        return (p + q + 1) >> 1

    fx, fy = mvx & 3, mvy & 3
    out = bytearray(w * h)
    for y in range(h):
        for x in range(w):
            X, Y = x + (mvx >> 2), y + (mvy >> 2)
            G = s(X, Y)
            table = {
                (0, 0): lambda: G,
                (0, 1): lambda: avg(G, hh(X, Y)),
                (0, 2): lambda: hh(X, Y),
                (0, 3): lambda: avg(s(X, Y + 1), hh(X, Y)),
                (1, 0): lambda: avg(G, b(X, Y)),
                (1, 1): lambda: avg(b(X, Y), hh(X, Y)),
                (1, 2): lambda: avg(hh(X, Y), j(X, Y)),
                (1, 3): lambda: avg(hh(X, Y), b(X, Y + 1)),
                (2, 0): lambda: b(X, Y),
                (2, 1): lambda: avg(b(X, Y), j(X, Y)),
                (2, 2): lambda: j(X, Y),
                (2, 3): lambda: avg(j(X, Y), b(X, Y + 1)),
                (3, 0): lambda: avg(s(X + 1, Y), b(X, Y)),
                (3, 1): lambda: avg(b(X, Y), hh(X + 1, Y)),
                (3, 2): lambda: avg(j(X, Y), hh(X + 1, Y)),
                (3, 3): lambda: avg(hh(X + 1, Y), b(X, Y + 1)),
            }
            out[y * w + x] = table[(fx, fy)]()
    return out


def main(argv):
    path, w, h, out_path = argv[1], int(argv[2]), int(argv[3]), argv[4]
    vectors = [int(v) for v in argv[5:]]
    with open(path, 'rb') as f:
        ref = f.read()
    assert len(ref) == w * h
    with open(out_path, 'wb') as f:
        for i in range(0, len(vectors), 2):
            f.write(predict(ref, w, h, vectors[i], vectors[i + 1]))


if __name__ == '__main__':
    main(sys.argv)
