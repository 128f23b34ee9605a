#!/usr/bin/env python3
"""A scripted HTTP CONNECT proxy for the web-proxy transport's tests.

It listens on 127.0.0.1 and prints {"listening": port} (with --echo it also
runs an echo service and prints {"echo": port} first). Connections are
served in the order they arrive, each by the next scenario of the file
named on the command line (a JSON list of scenarios; the last one serves
every further connection). A scenario is a list of steps:

  {"expect": "request"}        read one request header (through its empty
                               line); every request is printed as
                               {"conn": n, "request": text}
  {"check": "none"}            the last request has no Proxy-Authorization
  {"check": "Basic", "token": T}
                               ... has "Proxy-Authorization: Basic T"
  {"check": "NTLM", "type": 1} ... carries an NTLM NEGOTIATE_MESSAGE
  {"check": "NTLM", "type": 3, "nt_response": HEX, "user": U, "domain": D}
                               ... an AUTHENTICATE_MESSAGE with exactly that
                               NtChallengeResponse, user and domain
                               (MS-NLMP section 2.2.1.3)
  {"check": "Negotiate", "token": T}
                               ... has "Proxy-Authorization: Negotiate T"
  {"send": TEXT, "junk": J, "split": [positions], "each": true, "extra": X}
                               write J + TEXT + X, cut at the given byte
                               positions ("each": one byte per write)
  {"ntlm_challenge": HEX, "body": B}
                               a 407 whose Proxy-Authenticate carries an
                               NTLM CHALLENGE_MESSAGE with that server
                               challenge, and body B with its Content-Length
  {"tunnel": true}             connect to the destination of the last
                               CONNECT (loopback only) and relay both ways
  {"wait_stdin": true}         wait for a line on standard input (the test
                               says when it is ready)
  {"pause": seconds}           wait without reading (what arrives piles
                               up in the socket buffers)
  {"close": true}              close the connection

A failed check prints {"error": text, "conn": n}, answers 403 and closes.
Destinations outside loopback are refused with 403 and an error line.
"""

import argparse
import asyncio
import base64
import ipaddress
import json
import struct
import sys

SIGNATURE = b"NTLMSSP\x00"


def emit(record):
    print(json.dumps(record), flush=True)


def header_value(request, name):
    for line in request.split("\r\n")[1:]:
        key, sep, value = line.partition(":")
        if sep and key.strip().lower() == name.lower():
            return value.strip()
    return None


def security_buffer(message, at):
    length, _, offset = struct.unpack_from("<HHI", message, at)
    if offset + length > len(message):
        raise ValueError("security buffer outside the message")
    return message[offset:offset + length]


def check_ntlm(message, step):
    if message[:8] != SIGNATURE:
        return "no NTLMSSP signature"
    kind = struct.unpack_from("<I", message, 8)[0]
    if kind != step["type"]:
        return "message type %d, wanted %d" % (kind, step["type"])
    if kind != 3:
        return None
    # AUTHENTICATE_MESSAGE: LmChallengeResponseFields at 12,
    # NtChallengeResponseFields at 20, DomainNameFields at 28,
    # UserNameFields at 36.
    nt = security_buffer(message, 20)
    domain = security_buffer(message, 28).decode("utf-16-le")
    user = security_buffer(message, 36).decode("utf-16-le")
    if nt.hex() != step["nt_response"].lower():
        return "NtChallengeResponse %s" % nt.hex()
    if user != step.get("user", user):
        return "user %r" % user
    if domain != step.get("domain", domain):
        return "domain %r" % domain
    return None


def check(request, step):
    value = header_value(request, "Proxy-Authorization")
    scheme = step["check"]
    if scheme == "none":
        return None if value is None else "unexpected Proxy-Authorization"
    if value is None:
        return "no Proxy-Authorization"
    word, _, token = value.partition(" ")
    if word != scheme:
        return "scheme %s" % word
    if scheme in ("Basic", "Negotiate"):
        return None if token == step["token"] else "token %s" % token
    try:
        message = base64.b64decode(token, validate=True)
        return check_ntlm(message, step)
    except (ValueError, struct.error) as error:
        return "bad NTLM token: %s" % error


def challenge_message(server_challenge):
    # CHALLENGE_MESSAGE (MS-NLMP section 2.2.1.2): an empty target name,
    # NTLMSSP_NEGOTIATE_UNICODE | NTLMSSP_NEGOTIATE_NTLM, no target info.
    flags = 0x00000001 | 0x00000200
    return (SIGNATURE + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48) + struct.pack("<I", flags) +
            bytes.fromhex(server_challenge) + bytes(8) + struct.pack("<HHI", 0, 0, 48))


def loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


async def write_pieces(writer, data, cuts):
    start = 0
    for cut in sorted(c for c in cuts if 0 < c < len(data)) + [len(data)]:
        writer.write(data[start:cut])
        await writer.drain()
        start = cut
        if start < len(data):
            # A pause so that each piece leaves as its own segment.
            await asyncio.sleep(0.02)


def close_quietly(writer):
    try:
        writer.close()
    except Exception:
        pass


async def relay(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        close_quietly(writer)


class Proxy:
    def __init__(self, scenarios):
        self.scenarios = scenarios
        self.count = 0

    async def serve(self, reader, writer):
        number = self.count
        self.count += 1
        steps = self.scenarios[min(number, len(self.scenarios) - 1)]
        request = ""
        try:
            for step in steps:
                if "expect" in step:
                    raw = await reader.readuntil(b"\r\n\r\n")
                    request = raw.decode("latin-1")
                    emit({"conn": number, "request": request})
                elif "check" in step:
                    problem = check(request, step)
                    if problem is not None:
                        emit({"conn": number, "error": problem})
                        writer.write(b"HTTP/1.0 403 Forbidden\r\n\r\n")
                        await writer.drain()
                        break
                elif "send" in step:
                    data = (step.get("junk", "") + step["send"] + step.get("extra", "")).encode("latin-1")
                    cuts = range(1, len(data)) if step.get("each") else step.get("split", [])
                    await write_pieces(writer, data, list(cuts))
                elif "ntlm_challenge" in step:
                    token = base64.b64encode(challenge_message(step["ntlm_challenge"])).decode()
                    body = step.get("body", "")
                    text = ("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM %s\r\n"
                            "Content-Length: %d\r\n\r\n%s" % (token, len(body), body))
                    writer.write(text.encode("latin-1"))
                    await writer.drain()
                elif "tunnel" in step:
                    target = request.split("\r\n")[0].split(" ")[1]
                    host, _, port = target.rpartition(":")
                    if not loopback(host):
                        emit({"conn": number, "error": "destination %s refused" % target})
                        writer.write(b"HTTP/1.0 403 Forbidden\r\n\r\n")
                        await writer.drain()
                        break
                    up_reader, up_writer = await asyncio.open_connection(host.strip("[]"), int(port))
                    await asyncio.gather(relay(reader, up_writer), relay(up_reader, writer))
                    return
                elif "wait_stdin" in step:
                    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
                elif "pause" in step:
                    await asyncio.sleep(step["pause"])
                elif "close" in step:
                    break
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            close_quietly(writer)


async def echo(reader, writer):
    await relay(reader, writer)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", nargs="?")
    parser.add_argument("--echo", action="store_true")
    args = parser.parse_args()
    if args.echo:
        echo_server = await asyncio.start_server(echo, "127.0.0.1", 0)
        emit({"echo": echo_server.sockets[0].getsockname()[1]})
    if args.scenario is None:
        await asyncio.Event().wait()
        return
    with open(args.scenario) as f:
        scenarios = json.load(f)
    proxy = Proxy(scenarios)
    server = await asyncio.start_server(proxy.serve, "127.0.0.1", 0)
    emit({"listening": server.sockets[0].getsockname()[1]})
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
