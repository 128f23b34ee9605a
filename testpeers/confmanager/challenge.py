#!/usr/bin/env python3
"""The manager's side of the bind challenge: the answer an endpoint must give.

    challenge.py KEY CHALLENGE LENGTH [MULTIPLIER]

prints the expected answer: LENGTH pairs of lower-case hexadecimal digits.
Both texts are brought to LENGTH characters (cut, or repeated from their
start); a key stream of one byte a position comes from the key (its first
256 characters): the first byte from the sum of the key's characters, each
next one from the previous byte and the next key character, each through
the multiplier reduced to a byte. The default challenge and multiplier are
the project's values, the same ones the engine uses by default.
"""
import sys

DEFAULT_CHALLENGE = "QvR7c2Lx9Tb"
DEFAULT_MULTIPLIER = 167


def answer_length(key):
    """How many pairs the endpoint sends: the key's length below 17, else 64."""
    n = len(key.encode("latin-1"))
    return n if n < 17 else 64


def answer(key, challenge, length, multiplier=DEFAULT_MULTIPLIER):
    key = key.encode("latin-1")[:256]
    challenge = challenge.encode("latin-1")
    if not key or not challenge or length == 0:
        return ""
    keys = [key[i % len(key)] for i in range(length)]
    stream = (sum(keys) * multiplier) & 0xFF
    out = []
    for i in range(length):
        if i:
            stream = ((stream + keys[i]) * multiplier) & 0xFF
        out.append("%02x" % (stream ^ challenge[i % len(challenge)]))
    return "".join(out)


if __name__ == "__main__":
    args = sys.argv[1:]
    print(answer(args[0], args[1] or DEFAULT_CHALLENGE, int(args[2]),
                 int(args[3]) if len(args) > 3 else DEFAULT_MULTIPLIER))
