#!/usr/bin/env python3
"""A tiny authoritative DNS server over UDP for the proxy-discovery tests,
meant to run inside a private network namespace as the only name server.

  dnsserver.py --port 53 --name wpad.example.test=127.0.0.1 [--name ...]

Each --name NAME=IPV4 answers A queries for NAME (any letter case) with
IPV4; other query types for a known name get an empty NOERROR answer, and
unknown names get NXDOMAIN (RFC 1035 section 4.1). Every query is printed
as {"query": name, "type": qtype} and {"listening": port} once bound.
"""

import argparse
import json
import socket
import struct
import sys

TYPE_A = 1
RCODE_NXDOMAIN = 3


def read_name(packet, offset):
    labels = []
    while True:
        if offset >= len(packet):
            raise ValueError("name runs past the packet")
        length = packet[offset]
        offset += 1
        if length == 0:
            return ".".join(labels), offset
        if length & 0xC0:
            raise ValueError("compressed names do not appear in questions here")
        labels.append(packet[offset:offset + length].decode("ascii", "replace"))
        offset += length


def answer(packet, names):
    if len(packet) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", packet[:6])
    if flags & 0x8000 or qdcount != 1:
        return None
    name, offset = read_name(packet, 12)
    if offset + 4 > len(packet):
        return None
    qtype, qclass = struct.unpack("!HH", packet[offset:offset + 4])
    question = packet[12:offset + 4]
    print(json.dumps({"query": name.lower(), "type": qtype}), flush=True)
    address = names.get(name.lower().rstrip("."))
    # QR, AA, RD copied, RA
    reply_flags = 0x8400 | (flags & 0x0100) | 0x0080
    records = b""
    count = 0
    if address is None:
        reply_flags |= RCODE_NXDOMAIN
    elif qtype == TYPE_A:
        records = struct.pack("!HHHIH", 0xC00C, TYPE_A, qclass, 60, 4) + socket.inet_aton(address)
        count = 1
    header = struct.pack("!HHHHHH", ident, reply_flags, 1, count, 0, 0)
    return header + question + records


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--name", action="append", default=[])
    args = parser.parse_args()
    names = {}
    for entry in args.name:
        name, _, address = entry.partition("=")
        names[name.lower().rstrip(".")] = address
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", args.port))
    print(json.dumps({"listening": sock.getsockname()[1]}), flush=True)
    while True:
        packet, peer = sock.recvfrom(4096)
        try:
            reply = answer(packet, names)
        except ValueError:
            reply = None
        if reply is not None:
            sock.sendto(reply, peer)


if __name__ == "__main__":
    sys.exit(main())
