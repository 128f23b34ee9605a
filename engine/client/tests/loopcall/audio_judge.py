#!/usr/bin/env python3
"""Judges received audio against a reference, from outside the engine.

    audio_judge.py REFERENCE.wav RECEIVED.wav

Both are 16-bit mono PCM WAV files at the same rate. Prints one line:
"snr S segmental_snr G segments N" where S is the SNR in dB over the common
length and G the mean of the SNRs of its 20 ms segments, each held to
[-10, 35] dB (a segment without error counts 35, one without signal -10).
Uses the standard library only. Exit status 2 on unreadable or unlike input.
"""
import array
import math
import sys
import wave


def read(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getcomptype() != "NONE":
            raise ValueError(path + ": not 16-bit mono PCM")
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
        if sys.byteorder != "little":
            samples.byteswap()
        return w.getframerate(), samples


def decibels(signal, noise, clean, silent):
    """The SNR of the energies in dB: clean without noise, silent without signal."""
    if noise == 0:
        return clean
    if signal == 0:
        return silent
    return 10 * math.log10(signal / noise)


def judge(reference, received, rate):
    n = min(len(reference), len(received))
    segment = rate // 50
    signal_total = noise_total = 0.0
    segments = []
    for start in range(0, n - segment + 1, segment):
        signal = noise = 0.0
        for i in range(start, start + segment):
            signal += float(reference[i]) * reference[i]
            noise += float(reference[i] - received[i]) ** 2
        signal_total += signal
        noise_total += noise
        segments.append(max(-10.0, min(35.0, decibels(signal, noise, 35.0, -10.0))))
    snr = decibels(signal_total, noise_total, 99.0, -99.0)
    segmental = sum(segments) / len(segments) if segments else 0.0
    return snr, segmental, len(segments)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        rate, reference = read(argv[1])
        received_rate, received = read(argv[2])
    except (OSError, EOFError, ValueError, wave.Error) as e:
        sys.stderr.write("audio_judge: %s\n" % e)
        return 2
    if rate != received_rate or rate < 50:
        sys.stderr.write("audio_judge: the rates differ or are too low\n")
        return 2
    snr, segmental, count = judge(reference, received, rate)
    print("snr %.4f segmental_snr %.4f segments %d" % (snr, segmental, count))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
