#!/usr/bin/env python3
"""The MD5s of the encoder's streams and reconstructions over a fixed set of
configurations, run by hand around a change that must leave the output as
it was (a faster form of the same decisions): record them with the old
zel_h264enc, then compare the new one's against them.

    encoder_stream_hashes.py path/to/zel_h264enc > before.md5
    encoder_stream_hashes.py path/to/zel_h264enc --compare before.md5

The clips are 30 pictures of ffmpeg's lavfi testsrc2 at 640x368 and
1280x720. Each is coded with 1 and 3 spatial layers, CAVLC and CABAC, 1 and
4 threads (fixed thread ranges, -e, so that several threads give the same
stream run after run) and temporal modes 0 and 3, with rate control on;
then a few intra, 8x8 transform, fixed QP and slice size configurations
of the smaller clip.
"""
import argparse
import concurrent.futures
import hashlib
import os
import subprocess
import sys
import tempfile

CLIPS = [("640x368", 800), ("1280x720", 2000)]
EXTRA = ["-i 0", "-i 0 -c", "-i 2", "-8 1 -c", "-8 3", "-i 0 -8 2 -c -l 2", "-q 40 -c", "-q 12 -c -s 1200"]


def digest(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("encoder")
    parser.add_argument("--compare", help="a file this program wrote before")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        runs = []
        for size, kbps in CLIPS:
            clip = os.path.join(work, size + ".yuv")
            subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=%s:rate=30" % size,
                            "-frames:v", "30", "-pix_fmt", "yuv420p", "-f", "rawvideo", clip], check=True)
            width, height = size.split("x")
            for layers in (1, 3):
                for cabac in ("", "-c"):
                    for threads in (1, 4):
                        for temporal in (0, 3):
                            options = "-e -j %d -t %d %s -l %d -b %d" % (threads, temporal, cabac, layers, kbps)
                            runs.append((size + " " + " ".join(options.split()), options, clip, width, height))
            if size == "640x368":
                runs += [(size + " " + extra, extra, clip, width, height) for extra in EXTRA]

        def run(entry):
            name, options, clip, width, height = entry
            stem = os.path.join(work, hashlib.md5(name.encode()).hexdigest())
            done = subprocess.run([args.encoder] + options.split() + [clip, width, height, stem + ".264",
                                                                      stem + ".rec"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if done.returncode != 0:
                return "%s | failed (%d)" % (name, done.returncode)
            return "%s | %s %s" % (name, digest(stem + ".264"), digest(stem + ".rec"))

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            lines = list(pool.map(run, runs))
    if not args.compare:
        print("\n".join(lines))
        return 0
    with open(args.compare) as f:
        before = [line.rstrip("\n") for line in f if line.strip()]
    differ = [(a, b) for a, b in zip(before, lines) if a != b]
    for a, b in differ:
        print("before: %s\nnow:    %s" % (a, b))
    if len(before) != len(lines):
        print("%d configurations before, %d now" % (len(before), len(lines)))
    same = not differ and len(before) == len(lines)
    print("identical" if same else "%d differ" % len(differ))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
