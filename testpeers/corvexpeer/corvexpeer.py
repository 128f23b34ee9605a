#!/usr/bin/env python3
"""The tracking SDK's Corvex far end for tests: the reading of a session's
requests.

  corvexpeer.py --decode FILE...
  corvexpeer.py --listen ADDR:PORT [--answer SPEC ...]

--listen takes connections of the loopback transport (a frame: its byte
count, 4 bytes big-endian, then its bytes), gathers each request from its
frames, prints "listening" once and then a JSON line a request, as --decode
does plus "session" (the connection's number from 0) and "frames" (the
transport frames' sizes), and answers in turn with the --answer SPECs, the
last one repeating: CODE or CODE:TEXT (an answer frame with that error code
and recvData TEXT), "none" (no answer), "close" (the connection ends) or
"late:CODE[:TEXT]" (the answer is held back and goes out on its own
connection when the next request arrives, a fifth of a second before that
request's answer).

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
import socket
import sys
import threading
import time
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


def answer_frame(code, text):
    data = code.to_bytes(4, "big", signed=True) + text.encode() + b"\0"
    return bytes([2]) + len(data).to_bytes(3, "big") + bytes([1, 0x2A, 0, 0]) + data


def read_exact(conn, count):
    out = b""
    while len(out) < count:
        got = conn.recv(count - len(out))
        if not got:
            return None
        out += got
    return out


def serve(conn, number, dictionary, answers, state, lock):
    session = Session(dictionary)
    request, sizes = b"", []
    with conn:
        while True:
            head = read_exact(conn, 4)
            if head is None:
                return
            body = read_exact(conn, int.from_bytes(head, "big"))
            if body is None:
                return
            request += body
            sizes.append(len(body))
            if len(request) < 8 or len(request) < 8 + int.from_bytes(request[1:4], "big"):
                continue
            out = session.request(request)
            out["session"], out["frames"] = number, sizes
            request, sizes = b"", []
            with lock:
                spec = answers[min(state["answered"], len(answers) - 1)]
                state["answered"] += 1
                late, state["late"] = state["late"], []
            if late:
                for held, frame in late:
                    # The client may have closed that session already, and
                    # its thread with it: the held answer then has nowhere
                    # to go, and this request is still answered.
                    try:
                        held.sendall(len(frame).to_bytes(4, "big") + frame)
                    except OSError:
                        pass
                time.sleep(0.2)
            # The answer goes first: the reader of the lines may be waiting
            # for it before it reads them.
            if spec.startswith("late:"):
                code, _, text = spec[5:].partition(":")
                with lock:
                    state["late"].append((conn, answer_frame(int(code), text)))
            elif spec not in ("close", "none"):
                code, _, text = spec.partition(":")
                frame = answer_frame(int(code), text)
                conn.sendall(len(frame).to_bytes(4, "big") + frame)
            with lock:
                print(json.dumps(out), flush=True)
            if spec == "close":
                return


def listen(address, dictionary, answers):
    host, _, port = address.rpartition(":")
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, int(port)))
    server.listen(16)
    print("listening", flush=True)
    state, lock, number = {"answered": 0, "late": []}, threading.Lock(), 0
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, number, dictionary, answers, state, lock), daemon=True).start()
        number += 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--decode", nargs="+")
    parser.add_argument("--listen")
    parser.add_argument("--answer", nargs="+", default=["0"])
    parser.add_argument("--dictionary", default=DICTIONARY)
    args = parser.parse_args()
    with open(args.dictionary, "rb") as f:
        dictionary = f.read()
    if args.listen:
        listen(args.listen, dictionary, args.answer)
        return 0
    session = Session(dictionary)
    for path in args.decode or []:
        with open(path, "rb") as f:
            print(json.dumps(session.request(f.read())), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
