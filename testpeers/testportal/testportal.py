#!/usr/bin/env python3
"""A portal test peer: an HTTP(S) server on 127.0.0.1 that answers SOAP
posts the way the portal does, for the client's HTTP stack and portal tests.

It prints {"listening": port} once it accepts connections, and then one JSON
line per request:

  {"request": n, "peer": [host, port], "tls": bool, "client_subject": text,
   "method": M, "path": P, "headers": [[name, value], ...],
   "soapaction": A, "agent": U, "content_type": C, "body": text,
   "errors": [text, ...]}

Checks (each failure goes into "errors", and --strict answers 400): the
method is POST, SOAPAction is present and quoted, the agent is the one
given with --agent, the content type is text/xml;charset=UTF-8 and a body
that is not empty is XML whose root is a SOAP 1.1 Envelope holding a Body.

Answers, by path (the query string picks variants):

  /fault/500[/...]?detail=D&text=T
                               500 with a SOAP fault (faultstring T, the
                               detail element D; no detail=: an empty detail)
  /redirect[/...]?to=URL       302 to URL (same or other host)
  /empty[/...]                 200 with no body
  /silent                      reads the request and never answers
  /malformed                   200 with text that is not XML
  /truncated                   200 whose Content-Length promises more than
                               is sent, then closes
  /download?size=N[&nolength]  N bytes of the pattern byte i = i % 251, with
                               Content-Length, or without (close-delimited)
  /download?size=N&hold=F      the first N/2 bytes, the rest once the file F
                               exists
  /echo                        200 with the request body
  /user/...                    Basic credentials (--user U:P) required:
                               401 with a challenge without them
  /fault/wrongpin[/...], /fault/locked[/...], /fault/full[/...],
  /fault/extension[/...]       500 with the portal's wrong-PIN, locked-room,
                               full-room and invalid-extension faults
  /list/<Reply>[/...]?n=N&total=T[&recorder=R]
                               the list reply <Reply> (SearchResponse,
                               GetParticipantsResponse, ...) holding total T
                               and N entities (and recorderID R)
  /features[/...]?known=N&names=A,B,...
                               GetPortalFeaturesResponse listing N of the
                               numbered features in turn, then those named,
                               each enabled
  /access[/...]?n=N            RoomAccessOptionsResponse with N options, the
                               four kinds in turn
  /logintype[/...]?type=T      LogInTypeResponse of type T
  /banner[/...]?attempts=N     the sign-in and welcome banner reply with N
                               sign-in attempts
  any other path               the canned reply replies/<R>.xml for the
                               query's reply=R, else replies/<SOAPAction>.xml,
                               else a minimal envelope with <OK>OK</OK>
                               (the portal's guest and user road: version,
                               sign-in, link, join, media)

Scenario steps (--answer ACTION=KIND[:COUNT], repeatable) answer the
requests whose SOAPAction is ACTION, before any path rule, COUNT times (every
time without COUNT), then fall through to the rules above. KIND is 401 (a
401 with a Basic challenge), notbound (500 with the portal's
endpoint-not-bound fault), silent (no answer, as /silent) or list (the
list reply named after the action, "Request" made "Response", holding 3
entities of a total of 250) or paged (that list reply holding the page the
request's start and limit ask for, of --paged-total entities, 250 unless
given, numbered from 1).

More kinds for the sign-in scenarios: 408 (a 408 status), 500 (a SOAP
fault with status 500), redirect-https (a 302 to the same address over
https), redirect-other (a 302 to another host) and gate (held until the
file named by --gate exists, then answered by the rules below). For the
features request: cdr (the features of replies/GetPortalFeaturesRequest.xml,
each enabled, CDR2_1 among them).

Options: --cert/--key serve TLS (else plain HTTP); with --both the port
speaks TLS to clients that start a handshake and plain HTTP to the others;
--client-ca F demands a client certificate issued under F; --port N listens
on N; --agent U; --user U:P; --strict; --guest-sm A makes the guest log-in
answer (logInGuest) name the manager address A; --guest-pak K and
--guest-pak2 K2 give that answer's access keys (pak "gpak" and no pak2
unless given); --user-sm A does the same for the user's log-in (logIn);
--gate F.
"""

import argparse
import base64
import json
import os
import re
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape as xml_escape
from http.server import BaseHTTPRequestHandler, HTTPServer

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
HERE = os.path.dirname(os.path.abspath(__file__))
REPLIES = os.path.join(HERE, "replies")

lock = threading.Lock()
counter = [0]


def emit(record):
    with lock:
        print(json.dumps(record), flush=True)


def envelope(inner):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<env:Envelope xmlns:env="%s">\n<env:Body>\n%s\n</env:Body>\n</env:Envelope>\n'
            % (SOAP_ENV, inner)).encode("utf-8")


def check_body(body):
    """Errors of a request body: a SOAP 1.1 Envelope holding a Body."""
    if not body:
        return []
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        return ["body is not XML: %s" % e]
    if root.tag != "{%s}Envelope" % SOAP_ENV:
        return ["root is %s, not the SOAP Envelope" % root.tag]
    if root.find("{%s}Body" % SOAP_ENV) is None:
        return ["the Envelope has no Body"]
    return []


def entity(i):
    return ("<Entity><entityID>%d</entityID><EntityType>Member</EntityType><displayName>Entity %d</displayName>"
            "<extension>%d</extension><description>d%d</description><MemberStatus>Online</MemberStatus></Entity>" % (i, i, 1000 + i, i))


def scripted_reply(path, query):
    """The generated replies of the scripts, or None for another path."""
    def arg(name, default):
        return query.get(name, [default])[0]
    ns = 'xmlns:ns1="http://portal.example.com/user/v1_1"'
    # The client appends its service path: only the first segments count.
    parts = path.split("/")
    head = "/" + parts[1] if len(parts) > 1 else path
    if head == "/list" and len(parts) > 2:
        name = parts[2]
        n, total, first = int(arg("n", "0")), int(arg("total", "0")), int(arg("from", "0"))
        recorder = "<recorderID>%s</recorderID>" % arg("recorder", "") if "recorder" in query else ""
        inner = "<total>%d</total>%s%s" % (total, recorder, "".join(entity(first + i + 1) for i in range(n)))
    elif head == "/features":
        # known=N lists N of the sixteen numbered features, in turn.
        numbered = ["ScheduledRoom2", "Guest", "IPCoutbound", "IPCinbound", "ModeratorURL", "TlsTunneling",
                    "LoginBanner", "WelcomeBanner", "EndpointPrivateChat", "EndpointPublicChat", "CDR2_1",
                    "EndpointDetails", "16TILES", "HTMLChangePswd", "RouterParticipantInformation",
                    "ModeratedConference"]
        names = [numbered[i % 16] for i in range(int(arg("known", "0")))]
        names += [x for x in arg("names", "").split(",") if x]
        name = "GetPortalFeaturesResponse"
        inner = "".join("<PortalFeature><feature>%s</feature><enable>true</enable></PortalFeature>"
                        % xml_escape(x) for x in names)
    elif head == "/access":
        kinds = ["roomURL", "extension", "PIN", "dial-in-Number"]
        name = "RoomAccessOptionsResponse"
        inner = "".join("<RoomAccessOption><accessOption>%s</accessOption><value>v%d</value></RoomAccessOption>"
                        % (kinds[i % 4], i) for i in range(int(arg("n", "1"))))
    elif head == "/logintype":
        name = "LogInTypeResponse"
        inner = "<LogInType>%s</LogInType><url>https://sso.portal.test/in</url>" % xml_escape(arg("type", "PORTAL"))
    elif head == "/banner":
        name = "getLoginAndWelcomeBannerResponse"
        attempts = "".join("<LoginAttempt><result>failed</result><sourceIPAddress>192.0.2.%d</sourceIPAddress>"
                           "<attemptTime>t%d</attemptTime></LoginAttempt>" % (i, i)
                           for i in range(int(arg("attempts", "0"))))
        inner = ("<loginBannerText>Authorised use only</loginBannerText><WelcomeBannerContent>"
                 "<welcomeBannerText>Welcome</welcomeBannerText>%s"
                 "<welcomeBannerPasswordExpiryDate>2027-01-01</welcomeBannerPasswordExpiryDate>"
                 "</WelcomeBannerContent>" % attempts)
    else:
        return None
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<env:Envelope xmlns:env="%s" %s>\n<env:Body>\n'
            '<ns1:%s>%s</ns1:%s>\n</env:Body>\n</env:Envelope>\n' % (SOAP_ENV, ns, name, inner, name)).encode("utf-8")


# The portal's faults for a wrong PIN, a locked room and a full room: detail
# element and fault text.
NAMED_FAULTS = {
    "/fault/wrongpin": ("WrongPinFault", "Wrong PIN"),
    "/fault/locked": ("ConferenceLockedFault", "ConferenceLockedFault"),
    "/fault/full": ("RoomIsFullFault", "Room is full"),
    "/fault/extension": ("", "Extension is invalid"),
}


def take_step(opts, action):
    """The scenario answer due for action, or None; counts it."""
    with lock:
        for step in opts.steps:
            if step["action"] == action and (step["count"] is None or step["count"] > 0):
                if step["count"] is not None:
                    step["count"] -= 1
                return step["kind"]
    return None


def parse_step(text):
    action, _, answer = text.partition("=")
    kind, _, count = answer.partition(":")
    if kind not in ("401", "notbound", "silent", "list", "paged", "408", "500", "redirect-https", "redirect-other",
                    "gate", "cdr"):
        raise argparse.ArgumentTypeError("unknown answer %r" % kind)
    return {"action": action, "kind": kind, "count": int(count) if count else None}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestPortal/1.0"

    def log_message(self, fmt, *args):
        pass

    def send(self, status, body, headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def handle_any(self):
        opts = self.server.options
        with lock:
            counter[0] += 1
            n = counter[0]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        action = self.headers.get("SOAPAction")
        errors = []
        if self.command != "POST":
            errors.append("method %s is not POST" % self.command)
        if action is None:
            errors.append("no SOAPAction")
        elif not (len(action) >= 2 and action.startswith('"') and action.endswith('"')):
            errors.append("SOAPAction %s is not quoted" % action)
        agent = self.headers.get("User-Agent")
        if opts.agent is not None and agent != opts.agent:
            errors.append("agent %r is not %r" % (agent, opts.agent))
        ctype = self.headers.get("Content-Type")
        if ctype != "text/xml;charset=UTF-8":
            errors.append("content type %r" % ctype)
        errors += check_body(body)
        subject = ""
        if isinstance(self.connection, ssl.SSLSocket):
            cert = self.connection.getpeercert()
            if cert:
                subject = ", ".join("%s=%s" % kv for rdn in cert.get("subject", ()) for kv in rdn)
        emit({"request": n, "peer": list(self.client_address), "tls": isinstance(self.connection, ssl.SSLSocket),
              "client_subject": subject, "method": self.command, "path": url.path,
              "headers": [[k, v] for k, v in self.headers.items()],
              "soapaction": action[1:-1] if action and len(action) >= 2 else action,
              "agent": agent, "content_type": ctype, "body": body.decode("utf-8", "replace"),
              "errors": errors})
        if errors and opts.strict:
            self.send(400, b"bad request\n")
            return
        path = url.path
        step = take_step(opts, action[1:-1] if action and len(action) >= 2 else "")
        if step == "401":
            self.send(401, b"", [("WWW-Authenticate", 'Basic realm="portal"')])
            return
        if step == "notbound":
            fault = ("<env:Fault>\n<faultcode>env:Server</faultcode>\n<faultstring>EndpointNotBoundFault"
                     "</faultstring>\n<detail>\n<EndpointNotBoundFault/>\n</detail>\n</env:Fault>")
            self.send(500, envelope(fault), [("Content-Type", "text/xml; charset=utf-8")])
            return
        if step == "408":
            self.send(408, b"", [("Content-Type", "text/plain")])
            return
        if step == "500":
            fault = ("<env:Fault>\n<faultcode>env:Server</faultcode>\n<faultstring>no such operation"
                     "</faultstring>\n<detail/>\n</env:Fault>")
            self.send(500, envelope(fault), [("Content-Type", "text/xml; charset=utf-8")])
            return
        if step in ("redirect-https", "redirect-other"):
            host = self.headers.get("Host", "127.0.0.1")
            if step == "redirect-other":
                host = "elsewhere.test"
            services = url.path[:url.path.find("/services/") + len("/services/")] if "/services/" in url.path else "/"
            self.send(302, b"", [("Location", "https://%s%s" % (host, services))])
            return
        if step == "gate":
            while opts.gate and not os.path.exists(opts.gate):
                time.sleep(0.01)
        if step == "silent":
            path = "/silent"
        if step == "cdr":
            # The canned features with CDR2_1 enabled.
            path = "/features"
            query = {"names": ["Guest,EndpointDetails,CDR2_1,ModeratorURL"]}
        if step == "list":
            path = "/list/" + action[1:-1].replace("Request", "Response")
            query = {"n": ["3"], "total": ["250"]}
        if step == "paged":
            # The page the request's filter asks for, of a list of
            # --paged-total entities numbered from 1.
            text = body.decode("utf-8", "replace")
            def number(name, default):
                found = re.search(r"<(?:[\w.-]+:)?%s>\s*(\d+)\s*<" % name, text)
                return int(found.group(1)) if found else default
            start, limit = number("start", 0), number("limit", 32)
            count = max(0, min(limit, opts.paged_total - start))
            path = "/list/" + action[1:-1].replace("Request", "Response")
            query = {"n": [str(count)], "total": [str(opts.paged_total)], "from": [str(start)]}
        if path.startswith("/user/") and opts.user:
            expected = "Basic " + base64.b64encode(opts.user.encode("utf-8")).decode("ascii")
            if self.headers.get("Authorization") != expected:
                self.send(401, b"", [("WWW-Authenticate", 'Basic realm="portal"')])
                return
        generated = scripted_reply(path, query)
        if generated is not None:
            self.send(200, generated, [("Content-Type", "text/xml; charset=utf-8")])
        elif path == "/fault/500" or path.startswith("/fault/500/") or "/".join(path.split("/")[:3]) in NAMED_FAULTS:
            named = NAMED_FAULTS.get("/".join(path.split("/")[:3]))
            detail = named[0] if named else query.get("detail", [""])[0] if "detail" in query else "GeneralFault"
            text = named[1] if named else query.get("text", ["General fault"])[0]
            inner = "\n<%s/>\n" % detail if detail else ""
            fault = ("<env:Fault>\n<faultcode>env:Server</faultcode>\n<faultstring>%s</faultstring>\n"
                     "<detail>%s</detail>\n</env:Fault>" % (xml_escape(text), inner))
            self.send(500, envelope(fault), [("Content-Type", "text/xml; charset=utf-8")])
        elif path == "/empty" or path.startswith("/empty/"):
            self.send(200, b"", [("Content-Type", "text/xml; charset=utf-8")])
        elif path == "/redirect" or path.startswith("/redirect/"):
            self.send(302, b"", [("Location", query.get("to", ["/"])[0])])
        elif path == "/silent":
            # Hold the connection open without a byte until the client goes.
            try:
                while self.connection.recv(1):
                    pass
            except OSError:
                pass
            self.close_connection = True
        elif path == "/malformed":
            self.send(200, b"<env:Envelope><unclosed>", [("Content-Type", "text/xml")])
        elif path == "/truncated":
            data = envelope("<OK>OK</OK>")
            self.send_response(200)
            self.send_header("Content-Length", str(len(data) + 100))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/download":
            size = int(query.get("size", ["0"])[0])
            data = bytes(i % 251 for i in range(size))
            if "nolength" in query:
                # A close-delimited body: HTTP/1.0 framing.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                for i in range(0, size, 4096):
                    self.wfile.write(data[i:i + 4096])
                self.wfile.flush()
                self.close_connection = True
            elif "hold" in query:
                # The first half, then the rest once the file named by hold
                # exists (at most a minute): a download caught mid-way.
                half = size // 2
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(size))
                self.end_headers()
                self.wfile.write(data[:half])
                self.wfile.flush()
                deadline = time.monotonic() + 60
                while not os.path.exists(query["hold"][0]) and time.monotonic() < deadline:
                    time.sleep(0.01)
                try:
                    self.wfile.write(data[half:])
                    self.wfile.flush()
                except OSError:
                    pass
                self.close_connection = True
            else:
                self.send(200, data, [("Content-Type", "application/octet-stream")])
        elif path == "/echo":
            self.send(200, body, [("Content-Type", "text/xml")])
        elif opts.guest_sm and action == '"logInGuest"':
            inner = ("<ns1:LogInAsGuestResponse><guestID>5117</guestID><isLocked>false</isLocked>"
                     "<hasPin>false</hasPin><smaddress>%s</smaddress><loctag>DEFAULT</loctag><un>guest5117</un>"
                     "<pak>%s</pak><portal>portal</portal><portalVersion>3.4.0</portalVersion>%s</ns1:LogInAsGuestResponse>"
                     % (xml_escape(opts.guest_sm), xml_escape(opts.guest_pak),
                        "<pak2>%s</pak2>" % xml_escape(opts.guest_pak2) if opts.guest_pak2 else ""))
            data = envelope(inner).replace(b"<env:Envelope ", b'<env:Envelope xmlns:ns1="http://portal.example.test/v1_1" ')
            self.send(200, data, [("Content-Type", "text/xml; charset=utf-8")])
        elif opts.user_sm and action == '"logIn"':
            inner = ("<ns1:LogInResponse><pak>user-pak-secret</pak><smaddress>%s</smaddress><loctag>EAST</loctag>"
                     "<pak2>user-pak2-secret</pak2></ns1:LogInResponse>" % xml_escape(opts.user_sm))
            data = envelope(inner).replace(b"<env:Envelope ", b'<env:Envelope xmlns:ns1="http://portal.example.test/v1_1" ')
            self.send(200, data, [("Content-Type", "text/xml; charset=utf-8")])
        else:
            name = action[1:-1] if action and len(action) >= 2 else ""
            if query.get("reply"):
                name = query["reply"][0]
            file = os.path.join(REPLIES, os.path.basename(name) + ".xml") if name else ""
            if file and os.path.isfile(file):
                with open(file, "rb") as f:
                    data = f.read()
            else:
                data = envelope("<OK>OK</OK>")
            self.send(200, data, [("Content-Type", "text/xml; charset=utf-8")])


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, options, context):
        self.options = options
        self.context = context
        HTTPServer.__init__(self, address, Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        return sock, address

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that fails it holds up no one else.
        if self.context is not None and self.options.both:
            try:
                first = request.recv(1, socket.MSG_PEEK)
            except OSError:
                return
            if first != b"\x16":
                Handler(request, client_address, self)
                return
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                emit({"tls_error": str(e), "peer": list(client_address)})
                return
        Handler(request, client_address, self)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--agent")
    parser.add_argument("--user")
    parser.add_argument("--strict", action="store_true")
    parser.add_argument("--answer", dest="steps", type=parse_step, action="append", default=[])
    parser.add_argument("--paged-total", type=int, default=250)
    parser.add_argument("--both", action="store_true")
    parser.add_argument("--guest-sm")
    parser.add_argument("--user-sm")
    parser.add_argument("--guest-pak", default="gpak")
    parser.add_argument("--guest-pak2")
    parser.add_argument("--gate")
    options = parser.parse_args()
    context = None
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(options.cert, options.key)
        if options.client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(options.client_ca)
    server = Server(("127.0.0.1", options.port), options, context)
    emit({"listening": server.server_address[1]})
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
