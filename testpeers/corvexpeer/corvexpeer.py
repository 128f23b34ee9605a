#!/usr/bin/env python3
"""The tracking SDK's Corvex far end for tests: the reading of a session's
requests.

  corvexpeer.py --decode FILE...

Reads the files as the request frames of one session, in order, and prints
one JSON line a request: {"problems": [...], "version", "dataLen", "type",
"flag", "query", "groups": [{"eventId": n, "records": [[piece, ...], ...]},
...]}. A session keeps one string table (strings sent as literals with
indexing are appended, in the manner of RFC 7541) and one inflate stream
primed with the preset dictionary, tracking/network/CrvexDictionary.txt.
"""

import argparse
import json
import os
import sys
import zlib

DICTIONARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tracking", "network",
                          "CrvexDictionary.txt")


class Malformed(Exception):
    pass


def prefix_int(data, at, bits):
    """RFC 7541 section 5.1: (value, next offset)."""
    if at >= len(data):
        raise Malformed("integer past the end")
    full = (1 << bits) - 1
    value = data[at] & full
    at += 1
    if value < full:
        return value, at
    shift = 0
    while True:
        if at >= len(data) or shift > 35:
            raise Malformed("integer continuation")
        byte = data[at]
        at += 1
        value += (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


class Session:
    def __init__(self, dictionary):
        self.table = []
        self.inflate = zlib.decompressobj(wbits=15, zdict=dictionary)

    def string(self, data, at):
        """One coded string: (text, next offset)."""
        first = data[at]
        if first & 0x80:
            index, at = prefix_int(data, at, 7)
            if index >= len(self.table):
                raise Malformed("index %d of %d" % (index, len(self.table)))
            return self.table[index], at
        if first & 0xC0 == 0x40:
            indexing, bits = True, 6
        elif first & 0xE0 == 0x20:
            indexing, bits = False, 5
        else:
            raise Malformed("representation %02x" % first)
        length, at = prefix_int(data, at, bits)
        if at + length > len(data):
            raise Malformed("literal past the end")
        text = data[at:at + length].decode("utf-8", "replace")
        if indexing:
            self.table.append(text)
        return text, at + length

    def request(self, body):
        out = {"problems": [], "groups": []}
        if len(body) < 8:
            out["problems"].append("short frame")
            return out
        out.update(version=body[0], dataLen=int.from_bytes(body[1:4], "big"), type=body[4], flag=body[5])
        if out["dataLen"] != len(body) - 8:
            out["problems"].append("dataLen")
        try:
            plain = self.inflate.decompress(body[8:])
        except zlib.error as error:
            out["problems"].append("inflate: %s" % error)
            return out
        try:
            out["query"], at = self.string(plain, 0)
            # Event ids are taken as always present: a negative one, which
            # the sender leaves out, cannot be told from the length.
            while at < len(plain):
                event_id, at = prefix_int(plain, at, 8)
                size, at = prefix_int(plain, at, 8)
                end = at + size
                if end > len(plain):
                    raise Malformed("entry length")
                records, pieces = [], []
                while at < end:
                    if plain[at] == 0:
                        records.append(pieces)
                        pieces = []
                        at += 1
                        continue
                    text, at = self.string(plain[:end], at)
                    pieces.append(text)
                if pieces:
                    raise Malformed("record without its end")
                out["groups"].append({"eventId": event_id, "records": records})
        except Malformed as error:
            out["problems"].append(str(error))
        return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--decode", nargs="+", required=True)
    parser.add_argument("--dictionary", default=DICTIONARY)
    args = parser.parse_args()
    with open(args.dictionary, "rb") as f:
        session = Session(f.read())
    for path in args.decode:
        with open(path, "rb") as f:
            print(json.dumps(session.request(f.read())), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
