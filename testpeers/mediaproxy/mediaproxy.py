#!/usr/bin/env python3
"""A media-proxy server for the tests of the tunnelled TCP and UDP transports.

It accepts control connections (plain TCP, or TLS with --cert/--key) on
127.0.0.1, reads one command per complete QZ packet (8-byte header: 'Q', 'Z',
0, 0 for a final packet, big-endian 32-bit length) and answers them:

  2001 Open TCP       connect to the named loopback destination: 20010
                      "0.0.0.0:0", or 20011 (also for anything not loopback:
                      this server never reaches off the machine); then 2002
                      is relayed to the destination, its bytes come back as
                      20020, its end as 20032
  2004 Create UDP     bind UDP on 127.0.0.1 at the asked port (0: any):
                      20040 "127.0.0.1:port", or 20041 "port"
  2005 Start UDP      20050; from then on each datagram arriving at the
                      socket goes to the client as 2007 (parameter = length
                      of the source text, then the text, then the datagram)
  2007 UDP data       the datagram goes to the named loopback address;
                      20100 when it cannot
  20091 Ping          20092 with the same parameter
  20042 Replace UDP   a known port moves that socket to the asking
                      connection: 20043; else 20044

A packet whose header is malformed (wrong magic, a continuation packet, a
length below 16 or above 16 MiB) closes the connection.

The first line printed is {"listening": port, "control": port}. Every command
received and sent is printed as a JSON line:
  {"conn": n, "dir": "in"|"out", "code": c, "parameter": p, "body": text}
(body as Latin-1 text), and {"conn": n, "event": "open"|"closed"}.

Faults, set with --fault name=value at start or as JSON lines on the control
socket (127.0.0.1, the "control" port; each line is answered {"ok": true}):
  {"ping": "answer"|"hold"|"drop"}    hold keeps answers until released
  {"ping_delay_ms": N}                answer pings N ms late (real time)
  {"release": "pings"}                send the held ping answers now
  {"open": "answer"|"hold"}           hold keeps Open TCP requests until released
  {"release": "opens"}                carry out the held Open TCP requests now
  {"create": "answer"|"refuse"|"silent"}
  {"start": "ok"|"fail"}              fail answers 20051
  {"replace": "ok"|"fail"}            fail answers 20044
  {"send": code, "conn": n, "parameter": p, "body": text}
                                      send any command (an empty 20020, a
                                      20100, an unexpected code); conn
                                      defaults to the newest connection
  {"close": n}                        close control connection n
  {"raw": hex, "conn": n}             write these bytes as they are (a
                                      frame cut short, an empty packet)
  {"certificate": [cert, key]}        present this certificate from the
                                      next TLS handshake on
  {"split": [5, 9]}                   write the next frame in pieces cut at
                                      these byte positions
"""

import argparse
import asyncio
import ipaddress
import json
import socket
import ssl
import struct
import sys

HEADER = struct.Struct(">4sI")
COMMAND = struct.Struct(">II8x")
LIMIT = 16 << 20


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def loopback_target(text):
    """(host, port) of a "host:port" text naming a loopback address, else None."""
    host, sep, port = text.rpartition(":")
    if not sep:
        return None
    host = host.strip("[]")
    try:
        if not ipaddress.ip_address(host).is_loopback:
            return None
        number = int(port, 10)
    except ValueError:
        return None
    if not 0 < number < 65536:
        return None
    return host, number


class UdpSocket(asyncio.DatagramProtocol):
    def __init__(self, server, owner):
        self.server = server
        self.owner = owner
        self.started = False
        self.transport = None
        self.port = 0

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if not self.started or self.owner is None or self.owner.closed:
            return
        source = ("%s:%d" % (addr[0], addr[1])).encode("latin-1")
        self.owner.send(2007, len(source), source + data)

    def error_received(self, exc):
        pass


class Control:
    def __init__(self, server, number, reader, writer):
        self.server = server
        self.number = number
        self.reader = reader
        self.writer = writer
        self.closed = False
        self.tunnel = None
        self.udp = None
        self.held_pings = []

    def send(self, code, parameter=0, body=b""):
        if self.closed:
            return
        emit({"conn": self.number, "dir": "out", "code": code, "parameter": parameter,
              "body": body.decode("latin-1")})
        packet = COMMAND.pack(code, parameter) + body
        frame = b"QZ\x00\x00" + struct.pack(">I", len(packet)) + packet
        cuts = self.server.split
        self.server.split = None
        if cuts:
            asyncio.ensure_future(self.write_pieces(frame, cuts))
        else:
            self.writer.write(frame)

    async def write_pieces(self, frame, cuts):
        start = 0
        for cut in sorted(cuts) + [len(frame)]:
            if cut <= start or start >= len(frame):
                continue
            self.writer.write(frame[start:cut])
            await self.writer.drain()
            await asyncio.sleep(0.01)
            start = cut

    def close(self):
        if self.closed:
            return
        self.closed = True
        emit({"conn": self.number, "event": "closed"})
        self.writer.close()
        if self.tunnel is not None:
            self.tunnel.close()

    async def run(self):
        emit({"conn": self.number, "event": "open"})
        try:
            while not self.closed:
                header = await self.reader.readexactly(8)
                magic, length = HEADER.unpack(header)
                if magic != b"QZ\x00\x00" or length < 16 or length > LIMIT:
                    emit({"conn": self.number, "event": "malformed"})
                    break
                packet = await self.reader.readexactly(length)
                code, parameter = COMMAND.unpack_from(packet)
                body = packet[16:]
                emit({"conn": self.number, "dir": "in", "code": code, "parameter": parameter,
                      "body": body.decode("latin-1")})
                await self.handle(code, parameter, body)
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, OSError):
            pass
        self.close()

    async def handle(self, code, parameter, body):
        faults = self.server.faults
        if code == 2001:
            if faults.get("open") == "hold":
                self.server.held_opens.append((self, body.decode("latin-1")))
            else:
                await self.open_tcp(body.decode("latin-1"))
        elif code == 2002:
            if self.tunnel is not None:
                self.tunnel.write(body)
        elif code == 2004:
            await self.create_udp(body)
        elif code == 2005:
            if faults.get("start") == "fail":
                self.send(20051)
            else:
                if self.udp is not None:
                    self.udp.started = True
                self.send(20050)
        elif code == 2007:
            self.udp_data(parameter, body)
        elif code == 20091:
            self.ping(parameter)
        elif code == 20042:
            target = self.server.udp_sockets.get(parameter)
            if target is None or faults.get("replace") == "fail":
                self.send(20044, parameter)
            else:
                target.owner = self
                self.udp = target
                self.send(20043, parameter)

    async def open_tcp(self, text):
        target = loopback_target(text)
        if target is None or self.tunnel is not None:
            self.send(20011)
            return
        try:
            reader, writer = await asyncio.open_connection(target[0], target[1])
        except OSError:
            self.send(20011)
            return
        self.tunnel = writer
        self.send(20010, 0, b"0.0.0.0:0")
        asyncio.ensure_future(self.relay(reader))

    async def relay(self, reader):
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                self.send(20020, 0, data)
        except (ConnectionError, OSError):
            pass
        self.send(20032)

    async def create_udp(self, body):
        mode = self.server.faults.get("create", "answer")
        if mode == "silent":
            return
        try:
            port = int(body.decode("latin-1"), 10)
        except ValueError:
            port = -1
        if mode == "refuse" or not 0 <= port < 65536:
            self.send(20041, 0, str(max(port, 0)).encode())
            return
        loop = asyncio.get_running_loop()
        try:
            _, protocol = await loop.create_datagram_endpoint(
                lambda: UdpSocket(self.server, self), local_addr=("127.0.0.1", port))
        except OSError:
            self.send(20041, 0, str(port).encode())
            return
        protocol.port = protocol.transport.get_extra_info("sockname")[1]
        self.server.udp_sockets[protocol.port] = protocol
        self.udp = protocol
        self.send(20040, 0, ("127.0.0.1:%d" % protocol.port).encode())

    def udp_data(self, parameter, body):
        target = None
        if parameter < len(body):
            target = loopback_target(body[:parameter].decode("latin-1").split(" ")[0])
        if target is None or self.udp is None:
            self.send(20100)
            return
        try:
            self.udp.transport.sendto(body[parameter:], target)
        except OSError:
            self.send(20100)

    def ping(self, sequence):
        faults = self.server.faults
        mode = faults.get("ping", "answer")
        if mode == "drop":
            return
        if mode == "hold":
            self.held_pings.append(sequence)
            return
        delay = int(faults.get("ping_delay_ms", 0))
        if delay > 0:
            asyncio.get_running_loop().call_later(delay / 1000.0, self.send, 20092, sequence)
        else:
            self.send(20092, sequence)


class Server:
    def __init__(self, faults, context=None):
        self.faults = faults
        self.context = context
        self.connections = {}
        self.udp_sockets = {}
        self.split = None
        self.next_number = 1
        self.held_opens = []

    async def accept(self, reader, writer):
        number = self.next_number
        self.next_number += 1
        control = Control(self, number, reader, writer)
        self.connections[number] = control
        await control.run()

    def newest(self):
        live = [c for c in self.connections.values() if not c.closed]
        return live[-1] if live else None

    def apply(self, order):
        for key in ("ping", "ping_delay_ms", "open", "create", "start", "replace"):
            if key in order:
                self.faults[key] = order[key]
        if order.get("release") == "pings":
            for control in list(self.connections.values()):
                held, control.held_pings = control.held_pings, []
                for sequence in held:
                    control.send(20092, sequence)
        if order.get("release") == "opens":
            held, self.held_opens = self.held_opens, []
            for control, text in held:
                asyncio.ensure_future(control.open_tcp(text))
        if "split" in order:
            self.split = list(order["split"])
        if "send" in order:
            control = self.connections.get(order.get("conn")) if "conn" in order else self.newest()
            if control is not None:
                control.send(int(order["send"]), int(order.get("parameter", 0)),
                             order.get("body", "").encode("latin-1"))
        if "raw" in order:
            control = self.connections.get(order.get("conn")) if "conn" in order else self.newest()
            if control is not None and not control.closed:
                emit({"conn": control.number, "dir": "out", "raw": order["raw"]})
                control.writer.write(bytes.fromhex(order["raw"]))
        if "certificate" in order and self.context is not None:
            self.context.load_cert_chain(order["certificate"][0], order["certificate"][1])
        if "close" in order:
            control = self.connections.get(order["close"])
            if control is not None:
                control.close()

    async def control_socket(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    self.apply(json.loads(line))
                    answer = {"ok": True}
                except (ValueError, TypeError, KeyError, OSError, ssl.SSLError) as error:
                    answer = {"ok": False, "error": str(error)}
                writer.write((json.dumps(answer) + "\n").encode())
                await writer.drain()
        except ConnectionError:
            pass
        writer.close()


def parse_faults(items):
    faults = {}
    for item in items or []:
        name, _, value = item.partition("=")
        faults[name] = value
    return faults


async def main():
    parser = argparse.ArgumentParser(description="media-proxy test server")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--fault", action="append", help="name=value, as the control lines")
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)
    server = Server(parse_faults(args.fault), context)
    listener = await asyncio.start_server(server.accept, "127.0.0.1", args.port, ssl=context)
    control = await asyncio.start_server(server.control_socket, "127.0.0.1", 0)
    emit({"listening": listener.sockets[0].getsockname()[1],
          "control": control.sockets[0].getsockname()[1]})
    await asyncio.gather(listener.serve_forever(), control.serve_forever())


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
