#!/usr/bin/env python3
"""Instruction counts per 10-ms block of the capture conditioning stages and
their peers, from callgrind runs of audio_conditioning_bench.

Each benchmark runs alone under callgrind; the profile's call records give
the inclusive instruction count of every call into the stage (or into the
peer library's entry point) and the number of such calls, so set-up and the
benchmark loop itself are left out.

    bench/audio_conditioning_callgrind.py build/bin/audio_conditioning_bench
"""
import os
import re
import subprocess
import sys
import tempfile

RATES = [16000, 32000, 48000]

# Benchmark name -> the function whose calls are counted.
ENTRIES = [
    ("BM_EngineSuppressor", "ZelAudioNoiseSuppressorRun"),
    ("BM_SpeexDenoise", "speex_preprocess_run"),
    ("BM_WebRtcNs", "webrtc::AudioProcessingImpl::ProcessStream(webrtc::AudioFrame*)"),
    ("BM_EngineAgc", "ZelAudioOldAgcProcess"),
    ("BM_SpeexAgc", "speex_preprocess_run"),
    ("BM_WebRtcAgc", "webrtc::AudioProcessingImpl::ProcessStream(webrtc::AudioFrame*)"),
    ("BM_EngineVad", "ZelAudioVoiceDetectorProcess"),
    ("BM_SpeexVad", "speex_preprocess_run"),
    ("BM_WebRtcVad", "webrtc::AudioProcessingImpl::ProcessStream(webrtc::AudioFrame*)"),
]

NAME = re.compile(r"^c?fn=\((\d+)\)(?: (.*))?$")


def per_call(profile, function):
    """Inclusive Ir per call of function, summed over every call site."""
    names = {}
    calls = cost = 0
    pending = None  # calls of a matching call record whose cost line follows
    target = None
    with open(profile) as f:
        for line in f:
            line = line.rstrip("\n")
            m = NAME.match(line)
            if m:
                if m.group(2) is not None:
                    names[m.group(1)] = m.group(2)
                if line.startswith("cfn="):
                    target = names.get(m.group(1), "")
                    # C++ names come demangled with their parameter lists;
                    # a function given without one matches any.
                    if "(" not in function:
                        target = target.split("(", 1)[0]
                continue
            if line.startswith("calls="):
                pending = int(line.split("=", 1)[1].split()[0]) if target == function else None
                continue
            if pending is not None:
                fields = line.split()
                # Position (one or more numbers, or relative +n/-n/*) then Ir.
                if len(fields) >= 2:
                    calls += pending
                    cost += int(fields[1])
                pending = None
                target = None
    return cost / calls if calls else None, calls


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = sys.argv[1]
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for bench, function in ENTRIES:
            for i, rate in enumerate(RATES):
                name = f"{bench}/{i}"
                out = os.path.join(tmp, f"{bench}.{i}.out")
                subprocess.run(
                    ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, binary,
                     f"--benchmark_filter=^{name}$", "--benchmark_min_time=0.5"],
                    check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                results[(bench, rate)] = per_call(out, function)
    print(f"{'stage':<22}" + "".join(f"{r // 1000:>10} kHz" for r in RATES) + "   (instructions per 10 ms)")
    for bench, _ in ENTRIES:
        row = f"{bench:<22}"
        for rate in RATES:
            ir, calls = results[(bench, rate)]
            row += f"{ir:>14,.0f}" if ir is not None else f"{'-':>14}"
        print(row)
    print()
    for ours, peer in [("BM_EngineSuppressor", "BM_SpeexDenoise"), ("BM_EngineSuppressor", "BM_WebRtcNs"),
                       ("BM_EngineAgc", "BM_SpeexAgc"), ("BM_EngineAgc", "BM_WebRtcAgc"),
                       ("BM_EngineVad", "BM_SpeexVad"), ("BM_EngineVad", "BM_WebRtcVad")]:
        row = f"{ours} / {peer}:"
        for rate in RATES:
            a, b = results[(ours, rate)][0], results[(peer, rate)][0]
            row += f"  {a / b:.2f}" if a and b else "  -"
        print(row)


if __name__ == "__main__":
    main()
