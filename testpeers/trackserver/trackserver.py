#!/usr/bin/env python3
"""The tracking SDK's far end for tests: an HTTPS server on 127.0.0.1 (and a
plain HTTP one beside it) with scripted answers and a record of requests.

  trackserver.py --cert FILE --key FILE

Prints one JSON line {"https": port, "http": port} once both listen, then
reads commands from standard input, one JSON object a line, and answers each
with one JSON line on standard output:

  {"cmd": "script", "path": "/p", "status": 200, "body": "text",
   "delay": 1.5, "location": "https://...", "silence": false}
      Answers for requests to /p (any method, either server): after `delay`
      seconds (bounded to 10), `status` with `body`, a Location header when
      given; "{clock_ms}" in the body becomes the server's clock in
      milliseconds plus `clock_ahead_ms` (default 0), for the time
      service's answer; `silence` holds the connection without any answer (bounded to
      20 s) and then closes it. Unscripted paths answer 404.
      "frame": {"errorCode": n, "data": "text"} answers with the binary
      response frame instead of `body`: version 1, dataLen, type 1, flag
      0x29, two zero bytes, errorCode (signed 32-bit big-endian), the data.
  {"cmd": "upload", "key": "appkey", "secret": "32 hex digits"}
      What POST /upload is checked against. Every upload request gets an
      "upload" member in the record: {"problems": [...], "version",
      "dataLen", "type", "flag", "query", "groups": [{"eventId": n,
      "records": [[34 fields], ...]}, ...]}; no problems means the
      signature (x-k, x-t "3", x-s the HMAC-SHA1 under the secret of the
      body's lower-case MD5 hex), the frame and the gzip payload are sound.
  {"cmd": "requests"}
      {"requests": [{"server": "https"|"http", "method", "path",
                     "headers": [[name, value], ...], "body": base64}, ...]}
  {"cmd": "clear"}
      Forgets the record.
  {"cmd": "wait", "records": n, "timeout": s}
      Answers {"records": m} once the uploads recorded hold m >= n records
      in all, or when `timeout` seconds (bounded to 60) have passed.

The server ends when its standard input closes.
"""

import argparse
import base64
import gzip
import hashlib
import hmac
import struct
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time

MAX_DELAY = 10.0
MAX_SILENCE = 20.0

lock = threading.Lock()
changed = threading.Condition(lock)
scripts = {}
record = []
upload_check = {"key": "", "secret": ""}

RECORD_FIELDS = 34


def check_upload(headers, body, key, secret):
    """The upload as the collection service reads it."""
    problems = []
    seen = {k.lower(): v for k, v in headers.items()}
    if seen.get("x-k") != key:
        problems.append("x-k")
    if seen.get("x-t") != "3":
        problems.append("x-t")
    digest = hashlib.md5(body).hexdigest()
    expected = hmac.new(secret.encode(), digest.encode(), hashlib.sha1).hexdigest()
    if seen.get("x-s") != expected:
        problems.append("x-s")
    out = {"problems": problems, "groups": []}
    if len(body) < 8:
        problems.append("short frame")
        return out
    out.update(version=body[0], dataLen=int.from_bytes(body[1:4], "big"), type=body[4], flag=body[5])
    if out["dataLen"] != len(body) - 8:
        problems.append("dataLen")
    if body[6:8] != b"\0\0":
        problems.append("reserved")
    try:
        plain = gzip.decompress(body[8:])
    except (OSError, EOFError, ValueError):
        problems.append("gzip")
        return out
    if len(plain) < 2:
        problems.append("header block")
        return out
    length = int.from_bytes(plain[:2], "big")
    out["query"] = plain[2:2 + length].decode("latin-1")
    at = 2 + length
    while at < len(plain):
        if at + 8 > len(plain):
            problems.append("record header")
            break
        event_id, size = struct.unpack(">iI", plain[at:at + 8])
        text = plain[at + 8:at + 8 + size]
        if len(text) != size:
            problems.append("record length")
            break
        at += 8 + size
        records = []
        for one in text.split(b"\x01"):
            fields = one.decode("utf-8", "replace").split("||", RECORD_FIELDS - 1)
            if len(fields) != RECORD_FIELDS:
                problems.append("fields")
            records.append(fields)
        out["groups"].append({"eventId": event_id, "records": records})
    return out


def response_frame(error_code, data):
    payload = struct.pack(">i", int(error_code)) + data.encode()
    return bytes([1]) + len(payload).to_bytes(3, "big") + bytes([1, 0x29, 0, 0]) + payload


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_kind = "https"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        path = self.path.split("?", 1)[0]
        with lock:
            entry = {
                "server": self.server_kind,
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode(),
            }
            if path == "/upload" and self.command == "POST":
                entry["upload"] = check_upload(self.headers, body, upload_check["key"], upload_check["secret"])
            record.append(entry)
            changed.notify_all()
            script = dict(scripts.get(path, {"status": 404, "body": ""}))
        if script.get("silence"):
            end = time.monotonic() + MAX_SILENCE
            while time.monotonic() < end and not stopping.is_set():
                stopping.wait(0.2)
            self.close_connection = True
            return
        delay = min(float(script.get("delay", 0)), MAX_DELAY)
        if delay > 0:
            time.sleep(delay)
        body = script.get("body", "")
        if "{clock_ms}" in body:
            ahead = int(script.get("clock_ahead_ms", 0))
            body = body.replace("{clock_ms}", str(int(time.time() * 1000) + ahead))
        payload = body.encode()
        if "frame" in script:
            frame = script["frame"]
            payload = response_frame(frame.get("errorCode", 0), frame.get("data", ""))
        try:
            self.send_response(int(script.get("status", 200)))
            if script.get("location"):
                self.send_header("Location", script["location"])
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if payload and self.command != "HEAD":
                self.wfile.write(payload)
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_HEAD = answer


class PlainHandler(Handler):
    server_kind = "http"


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that refuses the certificate ends the handshake; that is
        # what some tests expect, not a fault of the server.
        pass


stopping = threading.Event()


def uploaded_records():
    """Records in every upload recorded (the caller holds the lock)."""
    return sum(len(group["records"]) for entry in record if "upload" in entry
               for group in entry["upload"]["groups"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = Server(("127.0.0.1", 0), PlainHandler)
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"https": secure.server_address[1], "http": plain.server_address[1]}), flush=True)

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            command = json.loads(line)
        except ValueError:
            print(json.dumps({"error": "not json"}), flush=True)
            continue
        kind = command.get("cmd")
        with lock:
            if kind == "script":
                scripts[command["path"]] = command
                reply = {"ok": True}
            elif kind == "upload":
                upload_check["key"] = command.get("key", "")
                upload_check["secret"] = command.get("secret", "")
                reply = {"ok": True}
            elif kind == "requests":
                reply = {"requests": list(record)}
            elif kind == "wait":
                changed.wait_for(lambda: uploaded_records() >= command.get("records", 1),
                                 min(float(command.get("timeout", 10)), 60.0))
                reply = {"records": uploaded_records()}
            elif kind == "clear":
                record.clear()
                reply = {"ok": True}
            else:
                reply = {"error": "unknown command"}
        print(json.dumps(reply), flush=True)
    stopping.set()


if __name__ == "__main__":
    main()
