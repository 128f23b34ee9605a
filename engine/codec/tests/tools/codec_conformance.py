#!/usr/bin/env python3
"""The encoder's long conformance sweep, run by hand (not part of the test
suite): 640x360 and 1280x720 clips of 300 pictures made by ffmpeg's lavfi
sources are coded by zel_h264enc in every configuration below, and the
stream's pictures as ffmpeg decodes them must have exactly the MD5s of the
encoder's reconstruction, with no decoder warning. The layered
configurations are checked layer by layer with zel_h264dec (next to
zel_h264enc) and their base layer with ffmpeg, whose only warnings may be
about the upper layers' parameter sets.

    codec_conformance.py path/to/zel_h264enc [--frames N] [--sizes 640x360,1280x720]
"""
import argparse
import os
import subprocess
import sys
import tempfile

CONFIGS = [
    # name, zel_h264enc options
    ("cavlc_t1", ["-j", "1"]),
    ("cavlc_t4_mode2", ["-j", "4", "-t", "2"]),
    ("cabac_t4_mode3", ["-j", "4", "-c", "-t", "3"]),
    ("high_t4_mode4_rc", ["-j", "4", "-c", "-8", "3", "-t", "4", "-b", "1200"]),
    ("slices_t4_rc", ["-j", "4", "-c", "-s", "1200", "-b", "800"]),
    ("intra16_t2_idr60", ["-j", "2", "-i", "2", "-r", "60", "-q", "36"]),
    ("prefixed_mode3", ["-j", "3", "-t", "3", "-p"]),
    ("layers3_t4_mode3", ["-l", "3", "-j", "4", "-t", "3"]),
    ("layers2_cabac_high_t2_rc", ["-l", "2", "-j", "2", "-c", "-8", "1", "-b", "1200"]),
]
SOURCES = ["testsrc2", "mandelbrot"]


def frame_md5s(args):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-v", "warning"] + args + ["-f", "framemd5", "-"],
                         capture_output=True, text=True)
    md5s = [line.split(",")[-1].strip() for line in out.stdout.splitlines() if line and not line.startswith("#")]
    return md5s, out.stderr.strip(), out.returncode


def layer_sizes(w, h, layers):
    sizes = [(w, h)]
    for _ in range(layers - 1):
        sizes.insert(0, ((sizes[0][0] // 2) & ~1, (sizes[0][1] // 2) & ~1))
    return sizes


def picture_md5s(path, w, h):
    import hashlib
    size = w * h * 3 // 2
    with open(path, "rb") as f:
        data = f.read()
    return [hashlib.md5(data[i:i + size]).hexdigest() for i in range(0, len(data) - size + 1, size)]


def check_layers(decoder, stream, recon, w, h, layers):
    """The problems found in a layered stream, as text (empty: none)."""
    problems = []
    sizes = layer_sizes(w, h, layers)
    run = subprocess.run([decoder, "-l", str(layers), stream], capture_output=True, text=True)
    if run.returncode != 0:
        problems.append("zel_h264dec: " + run.stderr.strip()[:200])
    ours = [[] for _ in range(layers)]
    for line in run.stdout.splitlines():
        fields = [x.strip() for x in line.split(",")]
        if len(fields) == 4 and int(fields[1]) < layers:
            ours[int(fields[1])].append(fields[3])
    for layer, (lw, lh) in enumerate(sizes):
        own = picture_md5s(recon if layer == 0 else "%s.%d" % (recon, layer), lw, lh)
        if ours[layer] != own:
            problems.append("layer %d: %d/%d pictures equal" % (
                layer, sum(1 for x, y in zip(ours[layer], own) if x == y), len(own)))
        if layer == 0:
            decoded, warnings, rc = frame_md5s(["-threads", "1", "-f", "h264", "-i", stream, "-pix_fmt", "yuv420p"])
            # libavcodec passes over subset SPSs, so the upper layers' PPSs
            # (and the parameter sets read as extradata) draw warnings.
            benign = ("out of range", "Error decoding the extradata", "Last message repeated")
            other = [x for x in warnings.splitlines() if x and not any(b in x for b in benign)]
            if rc != 0 or other or decoded != own:
                problems.append("ffmpeg base layer: %d/%d pictures equal %s" % (
                    sum(1 for x, y in zip(decoded, own) if x == y), len(own), "; ".join(other)))
    return "; ".join(problems)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("encoder")
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--sizes", default="640x360,1280x720")
    a = parser.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for size in a.sizes.split(","):
            w, h = size.split("x")
            for source in SOURCES:
                clip = os.path.join(work, "%s_%s.yuv" % (source, size))
                subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "%s=size=%s:rate=30" % (source, size), "-frames:v", str(a.frames), "-pix_fmt",
                                "yuv420p", "-f", "rawvideo", clip], check=True)
                for name, options in CONFIGS:
                    stream = os.path.join(work, "out.264")
                    recon = os.path.join(work, "recon.yuv")
                    run = subprocess.run([a.encoder] + options + [clip, w, h, stream, recon], capture_output=True,
                                         text=True)
                    label = "%s %s %s" % (size, source, name)
                    if run.returncode != 0:
                        print("FAIL %s: encoder: %s" % (label, run.stderr.strip()))
                        failures += 1
                        continue
                    if "-l" in options:
                        layers = int(options[options.index("-l") + 1])
                        decoder = os.path.join(os.path.dirname(a.encoder), "zel_h264dec")
                        problems = check_layers(decoder, stream, recon, int(w), int(h), layers)
                        if problems:
                            print("FAIL %s: %s" % (label, problems))
                            failures += 1
                        else:
                            print("ok   %s (%d bytes)" % (label, os.path.getsize(stream)))
                        continue
                    decoded, warnings, rc = frame_md5s(["-threads", "1", "-probesize", "200M", "-i", stream, "-pix_fmt", "yuv420p"])
                    own, _, _ = frame_md5s(["-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", recon])
                    # Pictures graceful degradation dropped are in neither
                    # the stream nor the reconstruction; the encoder names
                    # each one.
                    dropped = sum(1 for line in run.stdout.splitlines() if line.endswith(" dropped"))
                    if rc != 0 or warnings or decoded != own or len(own) != a.frames - dropped:
                        print("FAIL %s: %d/%d pictures equal%s" % (
                            label, sum(1 for x, y in zip(decoded, own) if x == y), len(own),
                            ("; " + warnings) if warnings else ""))
                        failures += 1
                    else:
                        print("ok   %s (%d bytes%s)" % (label, os.path.getsize(stream),
                                                     ", %d dropped" % dropped if dropped else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
