#!/usr/bin/env python3
"""Reads the connectivity record (1204 bytes) and the communication-status
record (6 bytes) the engine gave its host and compares their fields with
the expected values.

    check_signin_records.py CONNECTIVITY_FILE STATUS_FILE EXPECTED_JSON

EXPECTED_JSON names fields of the connectivity record (texts, flags and the
proxy kind) and "status": the six flags. Prints "ok", or one line for each
difference, and exits 1 when there is one.
"""
import json
import struct
import sys

CONNECTIVITY = struct.Struct("<192s8sB64s190s128s256s40s128s8sB48sI128s8s")
FIELDS = ("managerAddress", "managerPort", "secure", "managerIdentity", "user", "portalAddress",
          "portalVersion", "locationTag", "mediaProxyHost", "mediaProxyPort", "guest",
          "externalAddress", "proxyKind", "reverseProxyHost", "reverseProxyPort")
STATUS = struct.Struct("<6B")


def text(raw):
    """A NUL-terminated text; what follows the NUL must be zero too."""
    head, _, rest = raw.partition(b"\0")
    return head.decode("latin-1"), rest.strip(b"\0") == b""


def main():
    connectivity = open(sys.argv[1], "rb").read()
    status = open(sys.argv[2], "rb").read()
    expected = json.loads(sys.argv[3])
    problems = []
    if CONNECTIVITY.size != 1204 or len(connectivity) != CONNECTIVITY.size:
        problems.append("connectivity record of %d bytes" % len(connectivity))
    if len(status) != STATUS.size:
        problems.append("status record of %d bytes" % len(status))
    if not problems:
        values = dict(zip(FIELDS, CONNECTIVITY.unpack(connectivity)))
        for name, value in values.items():
            if isinstance(value, bytes):
                value, clean = text(value)
                if not clean:
                    problems.append("%s: bytes after its end" % name)
            if name in expected and expected[name] != value:
                problems.append("%s: %r, expected %r" % (name, value, expected[name]))
        flags = list(STATUS.unpack(status))
        if "status" in expected and flags != expected["status"]:
            problems.append("status: %r, expected %r" % (flags, expected["status"]))
    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
