#!/usr/bin/env python3
"""A conference-manager test peer: the lower layer of the manager side.

It listens on plain TCP or TLS on 127.0.0.1 (or dials an endpoint's
listener), reads and writes QZ frames ('Q', 'Z', 0, type, 32-bit big-endian
length, body) and prints every frame and event as one JSON line on stdout.
It never measures time: the tests drive the engine's clock.

Commands, one JSON object a line, come from a scenario file (--scenario),
from standard input and from the control socket (--control, a Unix socket
path):
  {"cmd": "send", "conn": N, "frames": ["hex", ...], "split": [pos, ...]}
      frames all QZ-framed in one buffer; written in one write, or in
      pieces cut at the given byte positions, each drained on its own
  {"cmd": "raw", "conn": N, "hex": "...", "split": [...]}   bytes as given
  {"cmd": "close", "conn": N}
  {"cmd": "accept"} / {"cmd": "refuse"}   refuse closes new connections at once
  {"cmd": "stall"} / {"cmd": "unstall"}   new TLS connections get no handshake
  {"cmd": "hold"} / {"cmd": "release"}    answers are kept / sent
  {"cmd": "dial", "host": "...", "port": N}   connect to an endpoint listener
  {"cmd": "quit"}
With --echo every received frame is answered with a frame of the same body.

With --epmp the frames are EPMP messages (epmp.py): every notification is
acknowledged unless a rule says otherwise, and these commands drive the
manager's side:
  {"cmd": "epmp", "conn": N, "type": "Command", "kind": "JoinConf",
   "fields": {...} or [[name, value], ...], "id": N, "sender": "...",
   "version": "2.0", "attribute": "name"}      send one message
  {"cmd": "epmp-rule", "kind": "Heartbeat" or "*", "count": N or "always",
   "answer": "now" | "later" | "never", "fields": {...}, "drop": [...],
   "as": "Join", "error": "BadMessage", "start_updates": false}
      how the next matching notifications are answered
  {"cmd": "epmp-release"}   sends the answers kept by "later" rules
  {"cmd": "epmp-clear"}     drops every rule
--transcript FILE writes every EPMP message as one normalised line.

With --epmp the peer also speaks YCAP inside the application messages
(ycaplayer.py: {"cmd": "ycap", ...} sends BindUser, LectureMode, MediaControl
and the other requests, answers are printed as "ycap" events and a BindUser
answer is checked with the manager's own function); --ycap-xsd validates
every received YCAP text against the schema.

--capture FILE records the IPv4 packets to and from the listening port on a
packet socket (root only) as a pcap file, closed at quit.
"""
import argparse
import asyncio
import json
import os
import socket
import ssl
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import epmp  # noqa: E402
import ycaplayer  # noqa: E402

HEADER = struct.Struct(">2sBBI")


def emit(**event):
    sys.stdout.write(json.dumps(event, sort_keys=True) + "\n")
    sys.stdout.flush()


def frame(body, ftype=0):
    return HEADER.pack(b"QZ", 0, ftype, len(body)) + body


class Peer:
    def __init__(self, args):
        self.args = args
        self.conns = {}
        self.next_id = 1
        self.refuse = False
        self.stall = False
        self.hold = False
        self.held = []
        self.done = asyncio.get_event_loop().create_future()
        self.tasks = set()  # the loop keeps only weak references to tasks
        self.capture = None
        self.epmp = None
        if args.epmp:
            self.epmp = epmp.Layer(self.epmp_send, emit, sender=args.sender, transcript=args.transcript,
                                   version=args.epmp_version)
            self.ycap = ycaplayer.Layer(self.epmp, emit, xsd=args.ycap_xsd)

    async def epmp_send(self, cid, body):
        await self.write(cid, frame(body), [])

    # --- TLS contexts -------------------------------------------------------

    def server_context(self):
        a = self.args
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        if a.client_ca:
            ctx.load_verify_locations(a.client_ca)
            ctx.verify_mode = ssl.CERT_REQUIRED
        if a.tls_version == "1.1":
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
            ctx.minimum_version = ssl.TLSVersion.TLSv1_1
            ctx.maximum_version = ssl.TLSVersion.TLSv1_1
        return ctx

    def client_context(self):
        a = self.args
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        if a.ca:
            ctx.load_verify_locations(a.ca)
        else:
            ctx.verify_mode = ssl.CERT_NONE
        if a.cert:
            ctx.load_cert_chain(a.cert, a.key)
        return ctx

    # --- connections -------------------------------------------------------

    async def serve(self, reader, writer):
        cid = self.next_id
        self.next_id += 1
        peer = writer.get_extra_info("peername")
        emit(event="accepted", conn=cid, peer="%s:%d" % peer[:2])
        if self.epmp:
            self.epmp.note_endpoint(cid, "%s:%d" % peer[:2])
        if self.refuse:
            emit(event="refused", conn=cid)
            writer.close()
            return
        if self.args.tls and self.stall:
            # Hold the TCP connection but never answer the ClientHello.
            emit(event="stalled", conn=cid)
            self.conns[cid] = writer
            await reader.read(1 << 20)
            return
        if self.args.tls:
            try:
                await writer.start_tls(self.server_context())
            except (ssl.SSLError, OSError) as e:
                emit(event="tls-failed", conn=cid, reason=str(e))
                writer.close()
                return
            emit(event="tls-open", conn=cid, version=writer.get_extra_info("ssl_object").version())
        await self.run(cid, reader, writer)

    async def run(self, cid, reader, writer):
        self.conns[cid] = writer
        buf = b""
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                emit(event="bytes", conn=cid, len=len(data))
                buf += data
                while len(buf) >= HEADER.size:
                    magic, zero, ftype, length = HEADER.unpack_from(buf)
                    if magic != b"QZ" or zero != 0 or ftype > 1:
                        emit(event="bad-header", conn=cid, hex=buf[:HEADER.size].hex())
                        buf = b""
                        break
                    if len(buf) < HEADER.size + length:
                        break
                    body = buf[HEADER.size:HEADER.size + length]
                    emit(event="frame", conn=cid, type=ftype, len=length, header=buf[:HEADER.size].hex(),
                         hex=body.hex(), text=body.decode("latin-1"))
                    buf = buf[HEADER.size + length:]
                    if self.args.echo:
                        await self.answer(cid, frame(body))
                    elif self.epmp and ftype == 0:
                        await self.epmp.received(cid, body)
        except (ConnectionError, ssl.SSLError) as e:
            emit(event="error", conn=cid, reason=str(e))
        emit(event="closed", conn=cid)
        self.conns.pop(cid, None)
        writer.close()

    async def answer(self, cid, data):
        if self.hold:
            self.held.append((cid, data))
            emit(event="held", conn=cid, len=len(data))
        else:
            await self.write(cid, data, [])

    async def write(self, cid, data, split):
        writer = self.conns.get(cid)
        if writer is None:
            emit(event="no-conn", conn=cid)
            return
        cuts = [0] + sorted(p for p in split if 0 < p < len(data)) + [len(data)]
        for a, b in zip(cuts, cuts[1:]):
            writer.write(data[a:b])
            await writer.drain()
        emit(event="sent", conn=cid, len=len(data), pieces=len(cuts) - 1)

    async def dial(self, host, port):
        ctx = self.client_context() if self.args.tls else None
        cid = self.next_id
        self.next_id += 1
        try:
            reader, writer = await asyncio.open_connection(host, port, ssl=ctx,
                                                           server_hostname=host if ctx else None)
        except (OSError, ssl.SSLError) as e:
            emit(event="dial-failed", conn=cid, reason=str(e))
            return
        emit(event="dialled", conn=cid, port=port)
        if self.epmp:
            self.epmp.note_endpoint(cid, "%s:%d" % writer.get_extra_info("peername")[:2])
        self.tasks.add(asyncio.ensure_future(self.run(cid, reader, writer)))

    # --- commands ----------------------------------------------------------

    async def command(self, line):
        line = line.strip()
        if not line:
            return
        try:
            c = json.loads(line)
        except ValueError:
            emit(event="bad-command", text=line)
            return
        cmd = c.get("cmd")
        if cmd == "send":
            data = b"".join(frame(bytes.fromhex(h), c.get("type", 0)) for h in c["frames"])
            await self.write(c["conn"], data, c.get("split", []))
        elif cmd == "raw":
            await self.write(c["conn"], bytes.fromhex(c["hex"]), c.get("split", []))
        elif cmd == "close":
            writer = self.conns.pop(c["conn"], None)
            if writer is not None:
                writer.close()
        elif cmd in ("accept", "refuse"):
            self.refuse = cmd == "refuse"
        elif cmd in ("stall", "unstall"):
            self.stall = cmd == "stall"
        elif cmd == "hold":
            self.hold = True
        elif cmd == "release":
            self.hold = False
            held, self.held = self.held, []
            for cid, data in held:
                await self.write(cid, data, [])
        elif cmd == "dial":
            await self.dial(c.get("host", "127.0.0.1"), c["port"])
        elif cmd == "epmp" and self.epmp:
            await self.epmp.command(c["conn"], c)
        elif cmd == "epmp-rule" and self.epmp:
            self.epmp.rules.append(c)
        elif cmd == "epmp-release" and self.epmp:
            await self.epmp.release()
        elif cmd == "ycap" and self.epmp:
            await self.ycap.command(c["conn"], c)
        elif cmd == "epmp-clear" and self.epmp:
            self.epmp.rules = []
        elif cmd == "quit":
            if not self.done.done():
                self.done.set_result(None)
            return
        else:
            emit(event="bad-command", text=line)
            return
        emit(event="done", cmd=cmd)

    async def read_stdin(self):
        loop = asyncio.get_event_loop()
        reader = asyncio.StreamReader()
        # The pipe's transport and protocol are kept: the event loop holds
        # only weak references, and a collected pipe leaves this task waiting
        # for good (its commands are then never read).
        self.stdin_pipe = await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            line = await reader.readline()
            if not line:
                break
            await self.command(line.decode())
        if not self.done.done():
            self.done.set_result(None)

    async def control(self, reader, writer):
        while True:
            line = await reader.readline()
            if not line:
                break
            await self.command(line.decode())
        writer.close()

    # --- capture -----------------------------------------------------------

    def start_capture(self, port):
        # Ethernet frames on lo: 14-byte header, then IPv4.
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
        # The kernel hands over only TCP segments to or from the port (a
        # classic BPF "tcp port N" program), so the other traffic on lo
        # neither floods this reader nor crowds its segments out of the
        # socket's buffer.
        program = [
            (0x28, 0, 0, 12),          # ldh [12]            ethertype
            (0x15, 0, 10, 0x0800),     # jeq IPv4 else drop
            (0x30, 0, 0, 23),          # ldb [23]            protocol
            (0x15, 0, 8, 6),           # jeq TCP else drop
            (0x28, 0, 0, 20),          # ldh [20]            fragment offset
            (0x45, 6, 0, 0x1FFF),      # jset -> drop
            (0xB1, 0, 0, 14),          # ldxb 4*([14]&0xf)   header length
            (0x48, 0, 0, 14),          # ldh [x+14]          source port
            (0x15, 2, 0, port),        # jeq port -> accept
            (0x48, 0, 0, 16),          # ldh [x+16]          destination port
            (0x15, 0, 1, port),        # jeq port -> accept else drop
            (0x06, 0, 0, 0x40000),     # accept
            (0x06, 0, 0, 0),           # drop
        ]
        import ctypes
        code = b"".join(struct.pack("HBBI", *op) for op in program)
        buf = ctypes.create_string_buffer(code)
        fprog = struct.pack("HL", len(program), ctypes.addressof(buf))
        s.setsockopt(socket.SOL_SOCKET, 26, fprog)  # SO_ATTACH_FILTER
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        s.bind(("lo", 0))
        s.setblocking(False)
        out = open(self.args.capture, "wb")
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))  # LINKTYPE_RAW
        out.flush()
        self.capture = (s, out)
        count = [0]

        def readable():
            while True:
                try:
                    data, addr = s.recvfrom(65535)
                except BlockingIOError:
                    return
                if addr[2] == socket.PACKET_OUTGOING:
                    continue  # lo shows each packet twice
                ip = data[14:]
                if len(ip) < 24 or ip[9] != 6:
                    continue
                ihl = (ip[0] & 15) * 4
                sport, dport = struct.unpack_from(">HH", ip, ihl)
                if port not in (sport, dport):
                    continue
                count[0] += 1
                out.write(struct.pack("<IIII", count[0], 0, len(ip), len(ip)) + ip)
                out.flush()

        asyncio.get_event_loop().add_reader(s.fileno(), readable)

    async def main(self):
        a = self.args
        if a.scenario:
            with open(a.scenario) as f:
                for line in f:
                    await self.command(line)
        if a.listen is not None:
            server = await asyncio.start_server(self.serve, "127.0.0.1", a.listen)
            port = server.sockets[0].getsockname()[1]
            if a.capture:
                self.start_capture(port)
            emit(event="listening", port=port, tls=bool(a.tls))
        if a.control:
            await asyncio.start_unix_server(self.control, a.control)
            emit(event="control", path=a.control)
        if a.dial:
            host, port = a.dial.rsplit(":", 1)
            await self.dial(host, int(port))
        self.stdin_task = asyncio.ensure_future(self.read_stdin())
        await self.done
        if self.capture:
            self.capture[1].close()
        if self.epmp:
            self.epmp.close()
        emit(event="quit")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--listen", type=int, help="port to listen on (0: any)")
    p.add_argument("--dial", help="host:port of an endpoint listener")
    p.add_argument("--tls", action="store_true")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--ca", help="CA file that verifies the endpoint's server certificate when dialling")
    p.add_argument("--client-ca", help="require a client certificate verified by this CA")
    p.add_argument("--tls-version", choices=["1.1", "default"], default="default")
    p.add_argument("--echo", action="store_true")
    p.add_argument("--scenario")
    p.add_argument("--control")
    p.add_argument("--capture")
    p.add_argument("--epmp", action="store_true", help="speak EPMP as the manager")
    p.add_argument("--sender", default="sm1", help="the manager's SenderId")
    p.add_argument("--epmp-version", default="1.6.2", help="the Version the manager's messages carry")
    p.add_argument("--transcript", help="file for the normalised EPMP transcript")
    p.add_argument("--ycap-xsd", help="YCAP20 schema every received YCAP text is validated against")
    args = p.parse_args()
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    loop.run_until_complete(Peer(args).main())


if __name__ == "__main__":
    main()
