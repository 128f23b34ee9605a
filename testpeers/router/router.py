#!/usr/bin/env python3
"""A router peer for the signalling tests: the lower layers of the router's
side of the request/response protocol, driven by a scenario.

It listens on 127.0.0.1 for TCP (packets framed with the 8-byte QZ header)
and UDP (one envelope per datagram), and with --tls CERT KEY also for TLS
(the same framing inside it, as a secured deployment's router is reached),
prints its address as the first JSON line ({"listening": {"tcp": port,
"udp": port, "tls": port}}), then runs the scenario: JSON lines read from
the file named last on the command line, one step each.

Steps:
  {"uri": "scxp:router"}            the router's own URI (srcUri it writes);
                                     "{tcp}", "{udp}" and "{tls}" stand for
                                     its ports; "far_uri" is the one the far
                                     end calls and is answered with (its
                                     framework reaches the router over TCP)
  {"expect": "request"|"response"|"ack", "body": "substring"}
                                     wait (at most "timeout" s, default 20)
                                     for such a message from the engine
  {"reply": "<body/>"}              answer the last expected request
  {"send": "<body/>"}               send a request with the router's own id
  {"resend": true}                  send the last request packet again, unchanged
  {"raw": "text"}                   send text as one packet, unchanged
  {"split": [5, 9]}                 write the next TCP frame in pieces,
                                     cut at these byte positions ("each":
                                     one byte per write)
  {"coalesce": true}                put the next two TCP packets in one write
  {"drop": "in"|"out", "nth": N}    drop the Nth datagram received / to be
                                     sent (1-based); "all": true drops every one
  {"duplicate": "out", "nth": N}    send the Nth datagram twice
  {"wait": ms}                      pause
  {"count": N}                      wait until N datagrams or frames arrived

Session-control steps (the SCXP layer above the envelope):
  {"scxp": {"auto": true, "long": false, "caps": "<caps>..</caps>"}}
                                     from here on every request is a SCXP
                                     commands document that the layer
                                     answers with one replies document, one
                                     reply per command; "auto" opens a
                                     session the engine initiates (200, then
                                     sAns with the caps fixture, then sAcc);
                                     "long" writes long element names
  {"scxp_expect": "sessionInitiate", "members": {"expires": "0"},
   "absent": ["capabilities"]}      wait for such a command (long name)
  {"scxp_reply": 403, "ack": "<pubAck>..</pubAck>", "late": ms}
                                     the reply to the next command; null
                                     sends no response at all
  {"scxp_send": "<sTerm/>", "result": 200}
                                     send a command in the router's dialog
                                     (or "dialog": [local, remote]) and wait
                                     for its reply's code; "{etag}" stands
                                     for the last entity tag the engine
                                     granted
  {"scxp_doc": "<commands ..>..</commands>", "codes": [404, 404]}
                                     send a whole commands document as it
                                     stands ("{from}" is the router's URI)
                                     and wait for the reply codes; with
                                     "codes": null no response may come: a
                                     probe command sent after it must be
                                     answered while the document still has
                                     no response
  {"scxp_settled": true}            wait until the session the layer
                                     answered on its own is accepted
  {"mute": true}                    answer nothing from here on

Membership steps (the CMCP layer inside the session: CMCP packet envelopes
travel as the content of genericCommands whose protocol is "CMCP"):
  {"cmcp_expect": "conferenceJoin", "dialog": "join", "members": {"conference": "c"},
   "absent": ["meshId"]}            wait for such a CMCP command (long name);
                                     an opening command (join, subscribe) gets
                                     the focus's own dialog id, and "dialog"
                                     names the dialog for later steps (default:
                                     "join", or the subscribed package)
  {"cmcp_reply": 200, "late": ms, "focus_id": false, "dialog": "join"}
                                     answer the last expected CMCP command
                                     (or the last one expected in that dialog);
                                     null sends no response at all;
                                     "focus_id": false leaves out the remote id
  {"cmcp_send": "<cAcc/>", "dialog": "join", "result": 200}
                                     send a command in a dialog and wait for
                                     its reply's code
  {"cmcp_notify": "participant", "document": "<content .../>", "result": 200}
                                     send a notify with the document as the
                                     event text in that package's dialog
  {"cmcp_generic": "ConfData", "content": "<doc/>", "source": "scxp:bob@h",
   "destination": "scxp:me@h", "dialog": "join", "result": 200}
                                     send generic data (a generic command of
                                     that protocol, the content as its text;
                                     no "source" is the focus's own data)
  {"cmcp_expect": "genericCommand", "attributes": {"protocol": "ConfData"},
   "save": "/path"}                  "attributes" checks the command's
                                     attributes; "save" writes its content
                                     text to the file
  {"cmcp_answer": {"conferenceShowSelected": 200, "subscribe": 200}, "accept": true}
                                     from here on answer these commands at
                                     once with the code, as a router does (a
                                     subscribe opens its package's dialog);
                                     "accept": true also accepts each
                                     answered conferenceJoin (<cAcc/>); the
                                     commands stay visible to cmcp_expect,
                                     which then answers nothing itself
  {"serve": true, "timeout": s}     keep answering until a TCP frame that
                                     reads "bye" arrives; one that reads
                                     "term" meanwhile ends the last session
                                     accepted (<sTerm/>)
Each CMCP document is also printed: {"cmcp": "in"|"out", "doc": text}.

Far participant steps (a far endpoint with real media behind the router;
testpeers/farend/, a program on the engine's own application framework):
  {"farend": {"program": "/path/farend", "name": "Far One",
              "uri": "scxp:farone@router.test", "record": "/path/far.jsonl",
              "audio": "PCMU", "tone_hz": 1000, "listen_hz": 700,
              "watch": "640x360", "secure": false, "log": "WARNING",
              "exact_sine": "1000:0.25:32000", "srtp_log": "/path/srtp.log",
              "timeout": 20}}
                                     start the far endpoint ("program"
                                     defaults to $QUORVEL_FAREND; "log"
                                     sends its engine log at that level to
                                     stderr; "exact_sine" is its
                                     --exact-sine; "secure" secures its
                                     media through stock libsrtp2, and
                                     "srtp_log" is its --srtp-log) and wait until it has called
                                     the router on a session of its own.
                                     From here the router presents it as a
                                     router does: when the engine calls, the
                                     far end's session is answered first
                                     with the engine's media description and
                                     sources, then the engine's with the far
                                     end's media description (connections,
                                     codecs, ICE; no sources) and the focus
                                     flag. Each later call of the engine's
                                     first has the far end call again (its
                                     "recall" line): fresh ICE credentials
                                     on both sides, and its subscription
                                     to "participant" the roster again. The far end's show commands of
                                     the engine's sources become show
                                     commands in the engine's session once
                                     it is accepted; the engine's
                                     conferenceShow of a far source (its
                                     hide: state "off") and its
                                     conferenceShowSelected with an audio
                                     count become show commands to the far
                                     end; the engine's later source lists
                                     reach the far end. Capability updates
                                     otherwise stay where they are: the
                                     router's own description never
                                     changes. Media go end to end between
                                     the engine and the far end (RTP, RTCP,
                                     ICE with the engine controlling),
                                     never through the router; the far
                                     end numbers its sources from 1001 so
                                     that their SSRCs never meet the
                                     engine's (a router would renumber
                                     them). It binds its media to the
                                     first IPv4 interface that is up and
                                     not the loopback, as the engine does.
                                     It sends a moving 640x360 test pattern
                                     (its frame number in a band of 16x16
                                     blocks at the top: testpeers/appcall's
                                     MakePicture and ReadFrameNumber) as
                                     H.264 SVC at 30 frame/s and a tone
                                     ("tone_hz") as PCMU: with "audio":
                                     "PCMU" its audio connection offers no
                                     other codec ("any" keeps RED and Speex
                                     too, and the engine then chooses); it
                                     watches the engine's camera at
                                     "watch" and takes its audio.
  {"farend_roster": true, "conference": "room", "etag": 1, "result": 200}
                                     notify the engine's "participant"
                                     subscription of a full roster holding
                                     the far participant ("uri", "name",
                                     the conference, its sources with the
                                     ids and types its session named)
  {"farend_wait": {"video": 30, "audio": 50, "timeout": 30}}
                                     wait until the far end has had at least
                                     that many video and audio frames from
                                     the engine (its progress lines)
  {"farend_stop": true, "timeout": 20}
                                     the far end leaves its session, writes
                                     its summary and exits; the step fails
                                     when it exits non-zero. A far end still
                                     running when the scenario ends is
                                     stopped so; a failed scenario kills it.
The far end's own lines are printed as {"farend": {...}}: {"ready": {"uri":
its signalling URI}}, {"codec": {"video": "H264-SVC", "audio": "PCMU"}}
(what it offers), {"called": 1} once its call has taken the controlled ICE
role ({"recalled": n} for a later call), {"event": "joinAck"} and its other callbacks,
{"progress": {"video": n, "matched": m, "audio": k}} at most once a second
while frames arrive, last {"summary": {"sent": {"video", "audio"},
"received": {"video", "matched", "unmatched", "min_psnr", "width",
"height", "last_frame", "audio", "audio_rate", "level_db", "tone_db"},
"events": [...]}}, then {"exit": status}. Its record file holds one JSON
line per decoded frame and per second of audio, in the order received:
  {"video": {"n": 12, "frame": 40, "w": 640, "h": 360, "md5": "<I420 planes>",
             "psnr": 41.20}}    (frame: the number read from the pattern's
                                 band, -1 when unreadable; psnr the lowest
                                 plane's against the pattern picture of
                                 that number; md5 of the Y, U and V rows)
  {"audio": {"frames": 50, "rate": 8000, "level_db": -32.17,
             "tone_db": -29.24}} (RMS level; tone_db: a sine's peak level
                                 at "listen_hz")
  {"sent": {"video": 300, "audio": 500}}    (at the end)
An engine whose camera plays testpeers/appcall's pattern pictures (a file
camera of MakePicture's pictures) is matched frame by frame.

Every packet sent and received is printed as a JSON line:
  {"dir": "in"|"out", "transport": "tcp"|"udp", "packet": text[, "dropped": true]}
The last line is {"done": true}, or {"error": text} with exit status 1.

Protocol rules kept: responses echo the engine's transaction id; dstUri is
the engine's srcUri; over UDP a repeated request is answered with the
byte-identical retained response and is not delivered again, and every
response received is acknowledged (<ack>) in the router's next packet.
"""

import asyncio
import copy
import json
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET


def emit(obj):
    sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def escape_attr(text):
    return text.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")


def frame(payload, last=True):
    return b"QZ\x00" + (b"\x00" if last else b"\x01") + struct.pack(">I", len(payload)) + payload


# Compact element names of the session-control documents and their long
# forms; the layer reads both and writes compact unless told otherwise.
SCXP_LONG = {
    "sInit": "sessionInitiate", "sAns": "sessionAnswer", "sAcc": "sessionAccept", "sRej": "sessionReject",
    "sTerm": "sessionTerminate", "sUpd": "sessionUpdate", "sub": "subscribe", "cUnsub": "unsubscribe",
    "noti": "notify", "pub": "publish", "genCmd": "genericCommand", "dt": "displayText",
    "conf": "conferenceList", "caps": "capabilities", "id": "identity", "exp": "expires", "ff": "focusFlag",
    "epId": "endpointId", "rsrc": "resource", "pkg": "package", "dur": "duration", "evt": "event", "et": "eTag",
    "cnt": "content", "sUpdAck": "sessionUpdateAck", "subAck": "subscribeAck", "pubAck": "publishAck",
    "verMis": "versionMismatch", "rsn": "reason", "ct": "content",
}

# The capabilities the router answers a session with.
SCXP_CAPS = "<caps><sup>audio video</sup><bw>2048</bw></caps>"


def scxp_name(element):
    tag = element.tag.split("}")[-1]
    return SCXP_LONG.get(tag, tag)


def scxp_child(element, name):
    for c in element:
        if scxp_name(c) == name:
            return c
    return None


def scxp_long_form(text):
    """The same document with every compact element name written long."""
    def repl(m):
        return m.group(1) + SCXP_LONG.get(m.group(2), m.group(2))
    return re.sub(r"(</?)([A-Za-z][A-Za-z0-9]*)", repl, text)


class Message:
    def __init__(self, kind, tid, body, packet, peer):
        self.kind = kind
        self.tid = tid
        self.body = body
        self.packet = packet
        self.peer = peer


class Peer:
    """Where an engine packet came from and how to answer it."""

    def __init__(self, router, transport, writer=None, address=None):
        self.router = router
        self.transport = transport
        self.writer = writer
        self.address = address
        self.engine_uri = ""
        self.far = False  # the far end's connection


class Router:
    def __init__(self, steps):
        self.steps = steps
        self.uri = "scxp:router"
        self.far_uri = None  # the far end's view of it (None: uri)
        self.next_id = 1
        self.inbox = asyncio.Queue()
        self.arrivals = 0
        self.arrived = asyncio.Condition()
        self.last_request = None
        self.last_peer = None
        self.last_sent = None
        self.pending_acks = []
        self.retained = {}  # (engine uri, id) -> response text
        self.answered = set()
        self.split = None
        self.coalesce = False
        self.held = None
        self.drop_in = set()
        self.drop_out = set()
        self.drop_all_in = False
        self.drop_all_out = False
        self.dup_out = set()
        self.udp_in = 0
        self.udp_out = 0
        self.udp = None
        self.scxp = None
        self.ports = (0, 0, 0)
        self.bye = asyncio.Event()
        self.farend = None

    # Receiving ---------------------------------------------------------------

    async def count_arrival(self):
        async with self.arrived:
            self.arrivals += 1
            self.arrived.notify_all()

    async def on_packet(self, text, peer):
        if text == "bye":
            self.bye.set()
            return
        if text == "term":
            if self.scxp is not None and self.scxp.session is not None:
                self.scxp.cmcp.tasks.append(asyncio.ensure_future(self.scxp.send(self.scxp.session, "<sTerm/>")))
            return
        try:
            root = ET.fromstring(text)
        except ET.ParseError as e:
            emit({"note": "unparsable packet: %s" % e})
            return
        peer.engine_uri = root.get("srcUri", "")
        far = self.farend is not None and self.farend.owns(peer.engine_uri)
        peer.far = far
        for child in root:
            tag = child.tag.split("}")[-1]
            if tag == "ack":
                await self.inbox.put(Message("ack", int(child.text or "0", 0), "", text, peer))
                continue
            if tag not in ("request", "response"):
                continue
            tid = int(child.get("transactionId", "0"), 0)
            body = "".join(ET.tostring(c, encoding="unicode") for c in child)
            if tag == "request" and peer.transport == "udp":
                key = (peer.engine_uri, tid)
                if key in self.retained:
                    await self.send_text(peer, self.retained[key])
                    continue
                if key in self.answered:
                    continue
                self.answered.add(key)
            if tag == "response" and peer.transport == "udp":
                self.pending_acks.append(tid)
            m = Message(tag, tid, body, text, peer)
            if far:
                await self.farend.on_message(m)
                continue
            if self.scxp is not None:
                await self.scxp.on_message(m)
                continue
            await self.inbox.put(m)

    # Sending -----------------------------------------------------------------

    def envelope(self, peer, messages):
        acks = ""
        if peer.transport == "udp":
            acks = "".join("<ack>%u</ack>" % a for a in self.pending_acks)
            self.pending_acks = []
        return '<packet srcUri="%s" dstUri="%s" version="2">%s%s</packet>' % (
            escape_attr(self.far_uri or self.uri if peer.far else self.uri), escape_attr(peer.engine_uri), acks,
            messages)

    async def send_text(self, peer, text):
        data = text.encode()
        if peer.transport == "udp":
            self.udp_out += 1
            n = self.udp_out
            dropped = self.drop_all_out or n in self.drop_out
            emit({"dir": "out", "transport": "udp", "packet": text, **({"dropped": True} if dropped else {})})
            if dropped:
                return
            self.udp.sendto(data, peer.address)
            if n in self.dup_out:
                self.udp.sendto(data, peer.address)
            return
        emit({"dir": "out", "transport": "tcp", "packet": text})
        out = frame(data)
        if self.coalesce:
            if self.held is None:
                self.held = out
                return
            out = self.held + out
            self.held = None
            self.coalesce = False
        if self.split:
            positions = range(1, len(out)) if self.split == "each" else self.split
            cuts = [0] + [p for p in positions if 0 < p < len(out)] + [len(out)]
            self.split = None
            for a, b in zip(cuts, cuts[1:]):
                peer.writer.write(out[a:b])
                await peer.writer.drain()
                await asyncio.sleep(0.002)
            return
        peer.writer.write(out)
        await peer.writer.drain()

    # Scenario ------------------------------------------------------------------

    async def expect(self, step):
        kind = step["expect"]
        body = step.get("body")
        deadline = asyncio.get_running_loop().time() + step.get("timeout", 20)
        while True:
            left = deadline - asyncio.get_running_loop().time()
            if left <= 0:
                raise RuntimeError("expected %s did not arrive" % kind)
            m = await asyncio.wait_for(self.inbox.get(), left)
            if m.kind == kind and (body is None or body in m.body):
                self.last_peer = m.peer
                if kind == "request":
                    self.last_request = m
                return

    def ports_in(self, text):
        return text.replace("{tcp}", str(self.ports[0])).replace("{udp}", str(self.ports[1])).replace(
            "{tls}", str(self.ports[2]))

    async def run(self):
        for step in self.steps:
            if "scxp_send" in step:
                await self.scxp.send_command(step)
            elif "scxp_doc" in step:
                await self.scxp.send_doc(step)
            elif "uri" in step:
                self.uri = self.ports_in(step["uri"])
                self.far_uri = self.ports_in(step["far_uri"]) if "far_uri" in step else None
            elif "expect" in step:
                await self.expect(step)
            elif "reply" in step:
                m = self.last_request
                text = self.envelope(m.peer, '<response transactionId="%u">%s</response>' % (m.tid, step["reply"]))
                if m.peer.transport == "udp":
                    self.retained[(m.peer.engine_uri, m.tid)] = text
                await self.send_text(m.peer, text)
            elif "send" in step:
                peer = self.last_peer
                tid = self.next_id
                self.next_id += 1
                text = self.envelope(peer, '<request transactionId="%u">%s</request>' % (tid, step["send"]))
                self.last_sent = (peer, text)
                await self.send_text(peer, text)
            elif "resend" in step:
                await self.send_text(*self.last_sent)
            elif "raw" in step:
                await self.send_text(self.last_peer, step["raw"])
            elif "split" in step:
                self.split = step["split"] if step["split"] == "each" else sorted(step["split"])
            elif "coalesce" in step:
                self.coalesce = True
            elif "drop" in step:
                target_all = step.get("all", False)
                if step["drop"] == "in":
                    self.drop_all_in = self.drop_all_in or target_all
                    if "nth" in step:
                        self.drop_in.add(step["nth"])
                else:
                    self.drop_all_out = self.drop_all_out or target_all
                    if "nth" in step:
                        self.drop_out.add(step["nth"])
            elif "duplicate" in step:
                self.dup_out.add(step["nth"])
            elif "scxp" in step:
                self.scxp = Scxp(self, step["scxp"])
            elif "scxp_expect" in step:
                await self.scxp.expect(step)
            elif "scxp_reply" in step:
                self.scxp.directives.append(step)
            elif "scxp_settled" in step:
                if self.scxp.answering is not None:
                    await asyncio.wait_for(self.scxp.answering, step.get("timeout", 20))
            elif "cmcp_expect" in step:
                await self.scxp.cmcp.expect(step)
            elif "cmcp_reply" in step:
                await self.scxp.cmcp.reply(step)
            elif "cmcp_send" in step:
                await self.scxp.cmcp.send_command(step["dialog"] if "dialog" in step else "join", step["cmcp_send"],
                                                  step.get("result"))
            elif "cmcp_generic" in step:
                await self.scxp.cmcp.generic(step)
            elif "cmcp_notify" in step:
                await self.scxp.cmcp.notify(step)
            elif "cmcp_answer" in step:
                self.scxp.cmcp.auto = dict(step["cmcp_answer"])
                self.scxp.cmcp.auto_accept = step.get("accept", False)
            elif "farend" in step:
                self.farend = FarEnd(self, step["farend"])
                await self.farend.start()
            elif "farend_roster" in step:
                await self.farend.roster(step)
            elif "farend_wait" in step:
                await self.farend.wait(step["farend_wait"])
            elif "farend_stop" in step:
                await self.farend.stop(step.get("timeout", 20))
            elif "serve" in step:
                await asyncio.wait_for(self.bye.wait(), step.get("timeout", 600))
                self.bye.clear()
            elif "mute" in step:
                self.scxp.mute = True
            elif "wait" in step:
                await asyncio.sleep(step["wait"] / 1000.0)
            elif "count" in step:
                async with self.arrived:
                    await asyncio.wait_for(self.arrived.wait_for(lambda: self.arrivals >= step["count"]),
                                           step.get("timeout", 20))
            else:
                raise RuntimeError("unknown step %r" % step)


class Scxp:
    """The router's session control: its own dialog table, one replies
    document per commands document, and the router's side of a session."""

    def __init__(self, router, options):
        self.router = router
        self.auto = options.get("auto", True)
        self.long = options.get("long", False)
        self.caps = options.get("caps", SCXP_CAPS)
        self.mute = False
        self.dialogs = {}  # router's id -> engine's id (0 until known)
        self.next_dialog = 100
        self.commands = asyncio.Queue()  # (long body name, element, local, remote)
        self.directives = []
        self.pending = {}  # transaction id -> future of the reply code
        self.pending_all = {}  # transaction id -> future of every reply code
        self.etag = ""  # the last entity tag the engine granted
        self.next_tid = 1000
        self.peer = None
        self.last_dialog = None
        self.answering = None
        self.session = None  # (router's id, engine's id) of the accepted session
        self.cmcp = Cmcp(self)

    def write(self, text):
        return scxp_long_form(text) if self.long else text

    def replies(self, replies):
        return self.write('<replies version="1"><from>%s</from>%s</replies>' % (self.router.uri, "".join(replies)))

    @staticmethod
    def reply(local, remote, code, ack=""):
        ids = "<local>%u</local>" % local + ("<remote>%u</remote>" % remote if remote else "")
        return '<reply result="%u"><dialogId>%s</dialogId>%s</reply>' % (code, ids, ack)

    async def on_message(self, m):
        self.peer = m.peer
        if m.kind == "response":
            tag = re.search(r"<(?:etag|eTag|et)>([^<]*)</", m.body)
            if tag:
                self.etag = tag.group(1)
            every = self.pending_all.pop(m.tid, None)
            if every is not None and not every.done():
                try:
                    every.set_result([int(c.get("result")) for c in ET.fromstring(m.body) if scxp_name(c) == "reply"])
                except (ET.ParseError, TypeError, ValueError):
                    every.set_result(None)
                return
            fut = self.pending.pop(m.tid, None)
            if fut is not None and not fut.done():
                try:
                    doc = ET.fromstring(m.body)
                    r = [c for c in doc if scxp_name(c) == "reply"]
                    if r:
                        ids = scxp_child(r[0], "dialogId")
                        mine, theirs = scxp_child(ids, "local"), scxp_child(ids, "remote")
                        if mine is not None and theirs is not None and self.dialogs.get(int(mine.text)) == 0:
                            self.dialogs[int(mine.text)] = int(theirs.text)
                            self.last_dialog = (int(mine.text), int(theirs.text))
                    fut.set_result(int(r[0].get("result")) if r else None)
                except (ET.ParseError, ValueError):
                    fut.set_result(None)
            return
        if m.kind != "request" or self.mute:
            return
        try:
            doc = ET.fromstring(m.body)
        except ET.ParseError:
            return
        if scxp_name(doc) != "commands" or doc.get("version") != "1":
            return  # no response, as the engine's stack does
        directive = self.directives.pop(0) if self.directives else None
        replies, opened = [], []
        far = self.router.farend
        for command in (c for c in doc if scxp_name(c) == "command"):
            dialog = scxp_child(command, "dialogId")
            local = int(scxp_child(dialog, "local").text)
            remote_el = scxp_child(dialog, "remote")
            body = [c for c in command if scxp_name(c) != "dialogId"][0]
            name = scxp_name(body)
            remote = int(remote_el.text) if remote_el is not None else 0
            code = 200
            if remote:
                if remote not in self.dialogs or self.dialogs[remote] not in (0, local):
                    code = 404
                elif name == "sessionTerminate":
                    del self.dialogs[remote]
            elif name in ("sessionInitiate", "subscribe", "publish"):
                remote = self.next_dialog
                self.next_dialog += 1
                self.dialogs[remote] = local
                opened.append((remote, local, body))
            else:
                code = 404
            if name == "genericCommand" and body.get("protocol") == "CMCP" and code == 200:
                self.session = (remote, local)
                content = scxp_child(body, "content")
                self.cmcp.received(content.text if content is not None and content.text else "")
                replies.append(self.reply(local, remote, code))
                continue
            if (far is not None and code == 200 and remote_el is not None and (remote, local) == self.session
                    and name in ("sessionInitiate", "sessionUpdate")):
                far.from_engine(name, body)
            ack = ""
            if directive is not None and not replies:
                if directive["scxp_reply"] is None:
                    # Unanswered, but still seen by the scenario.
                    await self.commands.put((name, body, local, remote))
                    replies = None
                    break
                code = directive["scxp_reply"]
                ack = directive.get("ack", "")
            if code != 200 and remote_el is None and remote in self.dialogs:
                # A refused opening command opens nothing.
                del self.dialogs[remote]
                opened = [o for o in opened if o[0] != remote]
                remote = 0
            replies.append(self.reply(local, remote, code, ack))
            await self.commands.put((name, body, local, remote))
        if replies is None:
            return
        text = '<response transactionId="%u">%s</response>' % (m.tid, self.replies(replies))
        if directive is not None and "late" in directive:
            await asyncio.sleep(directive["late"] / 1000.0)
        await self.router.send_text(m.peer, self.router.envelope(m.peer, text))
        far = self.router.farend
        for remote, local, body in opened:
            self.last_dialog = (remote, local)
            self.session = (remote, local)
            if far is not None and scxp_name(body) == "sessionInitiate":
                far.engine_caps = scxp_child(body, "capabilities")
            if self.auto and scxp_name(body) == "sessionInitiate" and scxp_child(body, "capabilities") is not None \
                    and (directive is None or directive["scxp_reply"] == 200):
                self.answering = asyncio.ensure_future(self.answer_session(remote, local))

    async def answer_session(self, remote, local):
        far = self.router.farend
        caps = self.caps
        if far is not None:
            # The far end has the engine's description first: the engine,
            # whose offer controls ICE, starts its checks once answered and
            # finds the far end ready for them.
            await far.answer()
            # The far end's media description, as the router's own.
            caps = await far.answer_caps()
        code = await self.send((remote, local), "<sAns><dt>router</dt>%s</sAns>" % caps)
        if code == 200:
            await self.send((remote, local), "<sAcc></sAcc>")
            if far is not None:
                far.engine_accepted.set()

    async def send(self, dialog, body):
        remote, local = dialog
        if not local:
            # An opening command: the engine's id comes with its reply.
            self.dialogs[remote] = 0
            self.last_dialog = (remote, 0)
        tid = self.next_tid
        self.next_tid += 1
        ids = "<local>%u</local>" % remote + ("<remote>%u</remote>" % local if local else "")
        doc = self.write('<commands version="1"><from>%s</from><command><dialogId>%s</dialogId>%s</command>'
                         '</commands>' % (self.router.uri, ids, body))
        fut = asyncio.get_running_loop().create_future()
        self.pending[tid] = fut
        text = '<request transactionId="%u">%s</request>' % (tid, doc)
        await self.router.send_text(self.peer, self.router.envelope(self.peer, text))
        try:
            return await asyncio.wait_for(fut, 35)
        except asyncio.TimeoutError:
            return None

    async def send_document(self, text):
        """Sends a commands document as it stands; the future of its reply codes."""
        tid = self.next_tid
        self.next_tid += 1
        fut = asyncio.get_running_loop().create_future()
        self.pending_all[tid] = fut
        request = '<request transactionId="%u">%s</request>' % (tid, text.replace("{from}", self.router.uri))
        await self.router.send_text(self.peer, self.router.envelope(self.peer, request))
        return fut

    async def send_doc(self, step):
        fut = await self.send_document(step["scxp_doc"])
        if step.get("codes", []) is None:
            # Requests on one connection are answered in order: once a later
            # probe has its answer, the document has had its chance.
            probe = await self.send_document('<commands version="1"><from>{from}</from><command><dialogId>'
                                             '<local>999</local><remote>999</remote></dialogId><sTerm></sTerm>'
                                             '</command></commands>')
            codes = await asyncio.wait_for(probe, step.get("timeout", 20))
            if codes != [404]:
                raise RuntimeError("probe answered %r" % codes)
            if fut.done():
                raise RuntimeError("%s answered %r" % (step["scxp_doc"], fut.result()))
            return
        codes = await asyncio.wait_for(fut, step.get("timeout", 20))
        if codes != step["codes"]:
            raise RuntimeError("codes %r to %s, expected %r" % (codes, step["scxp_doc"], step["codes"]))

    async def send_command(self, step):
        dialog = tuple(step["dialog"]) if "dialog" in step else self.last_dialog
        code = await self.send(dialog, step["scxp_send"].replace("{etag}", self.etag))
        if "result" in step and code != step["result"]:
            raise RuntimeError("reply %r to %s, expected %r" % (code, step["scxp_send"], step["result"]))

    async def expect(self, step):
        deadline = asyncio.get_running_loop().time() + step.get("timeout", 20)
        while True:
            left = deadline - asyncio.get_running_loop().time()
            if left <= 0:
                raise RuntimeError("expected %s did not arrive" % step["scxp_expect"])
            name, body, local, remote = await asyncio.wait_for(self.commands.get(), left)
            if name != step["scxp_expect"]:
                continue
            for member, value in step.get("members", {}).items():
                child = scxp_child(body, member)
                if child is None or (child.text or "") != value:
                    raise RuntimeError("%s: member %s is %r, expected %r" % (
                        name, member, None if child is None else child.text, value))
            for member in step.get("absent", []):
                if scxp_child(body, member) is not None:
                    raise RuntimeError("%s: member %s present" % (name, member))
            return


# Compact names of the membership documents and their long forms.
CMCP_LONG = {
    "cJoin": "conferenceJoin", "cAcc": "conferenceAccept", "cRej": "conferenceReject", "cShow": "conferenceShow",
    "cShowSel": "conferenceShowSelected", "cLeave": "conferenceLeave", "cRefer": "conferenceRefer",
    "sub": "subscribe", "cUnsub": "unsubscribe", "noti": "notify", "genc": "genericCommand",
    "c": "conference", "mid": "meshId", "rsrc": "resource", "pkg": "package", "dur": "duration", "evt": "event",
    "et": "eTag", "cnt": "content", "sid": "sourceId", "p": "params", "vid": "video", "aud": "audio",
    "app": "application", "gen": "generation", "ct": "count", "pl": "policy", "rsn": "reason", "auth": "authinfo",
}


def cmcp_name(element):
    tag = element.tag.split("}")[-1]
    return CMCP_LONG.get(tag, tag)


def cmcp_child(element, name):
    for c in element:
        if cmcp_name(c) == name:
            return c
    return None


def escape_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class Cmcp:
    """The focus's side of the membership protocol, carried in the session:
    its own dialog table and transaction numbers, replies to the engine's
    commands as the scenario says, and commands of its own."""

    def __init__(self, scxp):
        self.scxp = scxp
        self.engine_uri = ""  # the engine's source URI (with its tag)
        self.focus_uri = ""   # the URI the engine addresses (with the tag it drew)
        self.requests = []    # (transaction id, long name, element, engine's id, remote id or 0)
        self.arrived = asyncio.Condition()
        self.last = None
        self.last_in = {}     # dialog name -> the last command expected in it
        self.dialogs = {}     # name -> (focus id, engine id)
        self.next_dialog = 77
        self.next_tid = 1
        self.pending = {}     # transaction id -> future of the reply code
        self.tasks = []
        self.auto = {}        # long name -> the code it is answered with at once
        self.auto_accept = False

    def emit_doc(self, direction, doc):
        emit({"cmcp": direction, "doc": doc})

    def received(self, text):
        try:
            packet = ET.fromstring(text)
        except ET.ParseError as e:
            emit({"note": "unparsable CMCP packet: %s" % e})
            return
        self.engine_uri = packet.get("srcUri", self.engine_uri)
        self.focus_uri = packet.get("dstUri", self.focus_uri)
        for message in packet:
            kind = message.tag.split("}")[-1]
            tid = int(message.get("transactionId", "0"))
            body = "".join(ET.tostring(c, encoding="unicode") for c in message)
            self.emit_doc("in", body)
            try:
                doc = ET.fromstring(body)
            except ET.ParseError:
                continue
            if kind == "response":
                fut = self.pending.pop(tid, None)
                replies = [c for c in doc if cmcp_name(c) == "reply"]
                if fut is not None and not fut.done():
                    fut.set_result(int(replies[0].get("result")) if replies else None)
                continue
            if kind != "request" or doc.get("version") != "5":
                continue  # a wrong version gets no response
            for command in (c for c in doc if cmcp_name(c) == "command"):
                ids = cmcp_child(command, "dialogId")
                local = int(cmcp_child(ids, "local").text)
                remote_el = cmcp_child(ids, "remote")
                body_el = [c for c in command if cmcp_name(c) not in ("dialogId", "authinfo")][0]
                name = cmcp_name(body_el)
                remote = int(remote_el.text) if remote_el is not None else 0
                if self.scxp.router.farend is not None:
                    self.scxp.router.farend.from_cmcp(name, body_el)
                if name in self.auto:
                    remote = self.answer_at_once(tid, name, body_el, local, remote)
                self.requests.append((tid, name, body_el, local, remote))
        self.tasks.append(asyncio.ensure_future(self.notify_arrival()))

    def answer_at_once(self, tid, name, body, local, remote):
        """Answers a command the scenario left to the router; the focus's id
        of its dialog (a new one for an opening command)."""
        focus_id = remote
        code = self.auto[name]
        if name in ("conferenceJoin", "subscribe") and not remote and code == 200:
            focus_id = self.next_dialog
            self.next_dialog += 1
            package = cmcp_child(body, "package")
            label = "join" if name == "conferenceJoin" else (package.text if package is not None else "subscribe")
            self.dialogs[label] = (focus_id, local)
        ids = "<local>%u</local>" % local + ("<remote>%u</remote>" % focus_id if focus_id else "")
        doc = '<replies version="5"><from>%s</from><reply result="%u"><dialogId>%s</dialogId></reply></replies>' % (
            self.scxp.router.uri, code, ids)
        self.emit_doc("out", doc)
        accept = self.auto_accept and name == "conferenceJoin" and code == 200

        far = self.scxp.router.farend
        package = cmcp_child(body, "package") if name == "subscribe" else None
        # A later call's subscription to the participants has the far
        # participant's roster again, as the first call's had.
        reroster = (far is not None and far.roster_step is not None and code == 200 and package is not None
                    and package.text == "participant")

        async def answer():
            await self.tunnel(self.envelope("response", tid, doc))
            if accept:
                await self.send_command("join", "<cAcc/>")
            if reroster:
                await far.roster(far.roster_step)
        self.tasks.append(asyncio.ensure_future(answer()))
        return focus_id

    async def notify_arrival(self):
        async with self.arrived:
            self.arrived.notify_all()

    async def expect(self, step):
        wanted = step["cmcp_expect"]
        deadline = asyncio.get_running_loop().time() + step.get("timeout", 20)
        while True:
            found = next((r for r in self.requests if r[1] == wanted), None)
            if found is not None:
                self.requests.remove(found)
                break
            left = deadline - asyncio.get_running_loop().time()
            if left <= 0:
                raise RuntimeError("expected CMCP %s did not arrive" % wanted)
            async with self.arrived:
                try:
                    await asyncio.wait_for(self.arrived.wait(), left)
                except asyncio.TimeoutError:
                    pass
        tid, name, body, local, remote = found
        for member, value in step.get("members", {}).items():
            child = cmcp_child(body, member)
            if child is None or (child.text or "") != value:
                raise RuntimeError("%s: member %s is %r, expected %r" % (
                    name, member, None if child is None else child.text, value))
        for member in step.get("absent", []):
            if cmcp_child(body, member) is not None:
                raise RuntimeError("%s: member %s present" % (name, member))
        for attribute, value in step.get("attributes", {}).items():
            if body.get(attribute) != value:
                raise RuntimeError("%s: attribute %s is %r, expected %r" % (name, attribute, body.get(attribute), value))
        if "save" in step:
            content = cmcp_child(body, "content")
            with open(step["save"], "w") as f:
                f.write((content.text or "") if content is not None else "")
        focus_id = remote
        if name in ("conferenceJoin", "subscribe") and not remote:
            focus_id = self.next_dialog
            self.next_dialog += 1
            package = cmcp_child(body, "package")
            label = step.get("dialog", "join" if name == "conferenceJoin" else (package.text if package is not None
                                                                                  else "subscribe"))
            self.dialogs[label] = (focus_id, local)
        self.last = (tid, local, focus_id)
        for label, ids in self.dialogs.items():
            if ids == (focus_id, local):
                self.last_in[label] = self.last

    def envelope(self, kind, tid, doc):
        return '<packet srcUri="%s" dstUri="%s" version="2"><%s transactionId="%u">%s</%s></packet>' % (
            escape_attr(self.focus_uri), escape_attr(self.engine_uri), kind, tid, doc, kind)

    async def tunnel(self, text):
        if self.scxp.session is None:
            raise RuntimeError("no session to carry CMCP")
        body = '<genCmd protocol="CMCP"><cnt>%s</cnt></genCmd>' % escape_text(text)
        code = await self.scxp.send(self.scxp.session, body)
        if code != 200:
            emit({"note": "CMCP tunnel reply %r" % code})

    async def reply(self, step):
        tid, local, focus_id = self.last_in[step["dialog"]] if "dialog" in step else self.last
        code = step["cmcp_reply"]
        if code is None:
            return
        if "late" in step:
            await asyncio.sleep(step["late"] / 1000.0)
        ids = "<local>%u</local>" % local
        if focus_id and step.get("focus_id", True):
            ids += "<remote>%u</remote>" % focus_id
        doc = '<replies version="5"><from>%s</from><reply result="%u"><dialogId>%s</dialogId></reply></replies>' % (
            self.scxp.router.uri, code, ids)
        self.emit_doc("out", doc)
        await self.tunnel(self.envelope("response", tid, doc))

    async def send_command(self, dialog, body, result=None):
        focus_id, engine_id = self.dialogs[dialog]
        tid = self.next_tid
        self.next_tid += 1
        doc = ('<commands version="5"><from>%s</from><command><dialogId><local>%u</local><remote>%u</remote>'
               '</dialogId>%s</command></commands>') % (self.scxp.router.uri, focus_id, engine_id, body)
        fut = asyncio.get_running_loop().create_future()
        self.pending[tid] = fut
        self.emit_doc("out", doc)
        await self.tunnel(self.envelope("request", tid, doc))
        try:
            code = await asyncio.wait_for(fut, 35)
        except asyncio.TimeoutError:
            code = None
        if result is not None and code != result:
            raise RuntimeError("CMCP reply %r to %s, expected %r" % (code, body, result))
        return code

    async def notify(self, step):
        package = step["cmcp_notify"]
        body = "<noti><rsrc>%s</rsrc><pkg>%s</pkg><evt>%s</evt><et>%u</et></noti>" % (
            escape_text(step.get("resource", "conf@router")), package, escape_text(step["document"]),
            step.get("etag", 1))
        await self.send_command(step.get("dialog", package), body, step.get("result"))


    async def generic(self, step):
        attributes = ' protocol="%s"' % escape_attr(step["cmcp_generic"])
        for name in ("source", "destination"):
            if name in step:
                attributes += ' %s="%s"' % (name, escape_attr(step[name]))
        body = "<genc%s><cnt>%s</cnt></genc>" % (attributes, escape_text(step.get("content", "")))
        await self.send_command(step.get("dialog", "join"), body, step.get("result"))


def local_name(tag):
    return tag.split("}")[-1]


def plain_xml(element):
    """The element's text without namespace prefixes."""
    element = copy.deepcopy(element)
    for e in element.iter():
        e.tag = local_name(e.tag)
    return ET.tostring(element, encoding="unicode")


def caps_children(caps, *names):
    """The children of a capabilities element with one of these names
    (compact or long)."""
    return [c for c in caps if local_name(c.tag) in names]


SOURCE_NAMES = ("src", "sources")
RECEIVE_NAMES = ("rxsrc", "receiveSources")


class FarEnd:
    """The far participant behind the router: the far-end program (one app
    participant with real media) calls the router on a session of its own;
    the router hands each side the other's media description and passes
    show commands across, as a router presents its participants."""

    def __init__(self, router, options):
        self.router = router
        self.options = options
        self.name = options.get("name", "Far One")
        self.uri = options.get("uri", "scxp:farone@router.test")
        self.process = None
        self.own_uri = None          # the far end's signalling URI
        self.ready = asyncio.Event()
        self.opened = asyncio.Event()  # its session initiate arrived
        self.called = asyncio.Event()  # its call took the controlled ICE role
        self.peer = None
        self.session = None           # (router's id, far end's id)
        self.caps = None              # its capabilities element
        self.engine_caps = None       # the engine's, from its initiate
        self.answered = False
        self.recalling = False        # it was asked to call again
        self.roster_step = None       # the roster step, for later calls' subscriptions
        self.accepted = asyncio.Event()  # its session answered and accepted
        self.engine_accepted = asyncio.Event()  # the engine's, likewise
        self.pending = {}
        self.next_tid = 5000
        self.next_dialog = 500
        self.shown = set()            # far sources the engine has shown
        self.audio_shown = False
        self.progress = {"video": 0, "audio": 0}
        self.progressed = asyncio.Condition()
        self.summary = None
        self.reader = None
        self.tasks = []

    def owns(self, uri):
        return self.own_uri is not None and uri.split(";")[0] == self.own_uri.split(";")[0]

    async def start(self):
        program = self.options.get("program") or os.environ.get("QUORVEL_FAREND")
        if not program:
            raise RuntimeError("farend: no program (option \"program\" or QUORVEL_FAREND)")
        args = [program, "--router", self.router.far_uri or self.router.uri, "--name", self.name,
                "--audio", self.options.get("audio", "PCMU"),
                "--tone-hz", str(self.options.get("tone_hz", 1000)),
                "--listen-hz", str(self.options.get("listen_hz", 700))]
        if "record" in self.options:
            args += ["--record", self.options["record"]]
        if "watch" in self.options:
            args += ["--watch", self.options["watch"]]
        if self.options.get("secure"):
            args.append("--secure")
        if "srtp_log" in self.options:
            args += ["--srtp-log", self.options["srtp_log"]]
        if "log" in self.options:
            args += ["--log", self.options["log"]]
        if "exact_sine" in self.options:
            args += ["--exact-sine", self.options["exact_sine"]]
        self.process = await asyncio.create_subprocess_exec(
            *args, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE)
        self.reader = asyncio.ensure_future(self.read())
        timeout = self.options.get("timeout", 20)
        await asyncio.wait_for(self.ready.wait(), timeout)
        await asyncio.wait_for(self.opened.wait(), timeout)

    async def read(self):
        while True:
            line = await self.process.stdout.readline()
            if not line:
                break
            try:
                obj = json.loads(line)
            except ValueError:
                emit({"farend": {"text": line.decode("utf-8", "replace").rstrip()}})
                continue
            emit({"farend": obj})
            if "ready" in obj:
                self.own_uri = obj["ready"]["uri"]
                self.ready.set()
            if "called" in obj or "recalled" in obj:
                self.called.set()
            if "progress" in obj:
                async with self.progressed:
                    self.progress = obj["progress"]
                    self.progressed.notify_all()
            if "summary" in obj:
                self.summary = obj["summary"]

    async def wait(self, want):
        deadline = asyncio.get_running_loop().time() + want.get("timeout", 30)

        def enough():
            return all(self.progress.get(k, 0) >= v for k, v in want.items() if k in ("video", "audio"))
        async with self.progressed:
            while not enough():
                left = deadline - asyncio.get_running_loop().time()
                if left <= 0:
                    raise RuntimeError("far end got %r, wanted %r" % (self.progress, want))
                try:
                    await asyncio.wait_for(self.progressed.wait(), left)
                except asyncio.TimeoutError:
                    pass

    async def stop(self, timeout=20):
        if self.process is None:
            return
        if self.process.returncode is None:
            try:
                self.process.stdin.write(b"leave\n")
                await self.process.stdin.drain()
                self.process.stdin.close()
            except (ConnectionError, BrokenPipeError):
                pass
        try:
            code = await asyncio.wait_for(self.process.wait(), timeout)
        except asyncio.TimeoutError:
            self.process.kill()
            await self.process.wait()
            raise RuntimeError("the far end did not end")
        if self.reader is not None:
            await self.reader
        emit({"farend": {"exit": code}})
        self.process = None
        if code != 0:
            raise RuntimeError("the far end exited with %r" % code)

    def kill(self):
        if self.process is not None and self.process.returncode is None:
            self.process.kill()

    # The far end's session -------------------------------------------------------

    def reply(self, local, remote, code):
        ids = "<local>%u</local>" % local + ("<remote>%u</remote>" % remote if remote else "")
        return '<reply result="%u"><dialogId>%s</dialogId></reply>' % (code, ids)

    async def on_message(self, m):
        self.peer = m.peer
        if m.kind == "response":
            fut = self.pending.pop(m.tid, None)
            if fut is not None and not fut.done():
                try:
                    r = [c for c in ET.fromstring(m.body) if scxp_name(c) == "reply"]
                    fut.set_result(int(r[0].get("result")) if r else None)
                except (ET.ParseError, ValueError):
                    fut.set_result(None)
            return
        if m.kind != "request":
            return
        try:
            doc = ET.fromstring(m.body)
        except ET.ParseError:
            return
        if scxp_name(doc) != "commands":
            return
        replies = []
        for command in (c for c in doc if scxp_name(c) == "command"):
            dialog = scxp_child(command, "dialogId")
            local = int(scxp_child(dialog, "local").text)
            remote_el = scxp_child(dialog, "remote")
            body = [c for c in command if scxp_name(c) != "dialogId"][0]
            name = scxp_name(body)
            code = 200
            if remote_el is None:
                if name == "sessionInitiate" and (self.session is None or self.recalling):
                    self.recalling = False
                    remote = self.next_dialog
                    self.next_dialog += 1
                    self.session = (remote, local)
                    self.caps = scxp_child(body, "capabilities")
                    self.opened.set()
                else:
                    remote, code = 0, 404
            else:
                remote = int(remote_el.text)
                if self.session is None or (remote, local) != self.session:
                    code = 404
                elif name in ("sessionInitiate", "sessionUpdate"):
                    self.from_far(name, body)
            replies.append(self.reply(local, remote, code))
        text = '<response transactionId="%u"><replies version="1"><from>%s</from>%s</replies></response>' % (
            m.tid, self.router.far_uri or self.router.uri, "".join(replies))
        await self.router.send_text(m.peer, self.router.envelope(m.peer, text))

    async def send(self, body):
        if self.session is None or self.peer is None:
            return None
        remote, local = self.session
        tid = self.next_tid
        self.next_tid += 1
        doc = ('<commands version="1"><from>%s</from><command><dialogId><local>%u</local><remote>%u</remote>'
               '</dialogId>%s</command></commands>') % (self.router.far_uri or self.router.uri, remote, local, body)
        fut = asyncio.get_running_loop().create_future()
        self.pending[tid] = fut
        text = '<request transactionId="%u">%s</request>' % (tid, doc)
        await self.router.send_text(self.peer, self.router.envelope(self.peer, text))
        try:
            return await asyncio.wait_for(fut, 35)
        except asyncio.TimeoutError:
            return None

    def later(self, coroutine):
        self.tasks.append(asyncio.ensure_future(coroutine))

    async def send_accepted(self, body):
        """Sends once the far end's session is accepted (commands before
        that find it in the wrong state)."""
        await asyncio.wait_for(self.accepted.wait(), 60)
        return await self.send(body)

    async def answer_caps(self):
        """The capabilities the router answers the engine with: the far end's
        media description without its sources (the roster names them), and
        the focus flag."""
        await asyncio.wait_for(self.opened.wait(), 60)
        caps = copy.deepcopy(self.caps) if self.caps is not None else ET.Element("caps")
        for c in caps_children(caps, *(SOURCE_NAMES + RECEIVE_NAMES)):
            caps.remove(c)
        return plain_xml(caps) + "<ff>true</ff>"

    async def recall(self):
        """A later call of the engine's: the far end ends its call and calls
        again, with fresh ICE credentials, to be answered with the engine's
        new description (its first call's would answer the engine's checks
        436)."""
        self.accepted.clear()
        self.engine_accepted.clear()
        self.opened.clear()
        self.called.clear()
        self.shown = set()
        self.audio_shown = False
        self.recalling = True
        try:
            self.process.stdin.write(b"recall\n")
            await self.process.stdin.drain()
        except (ConnectionError, BrokenPipeError, AttributeError):
            return

    async def answer(self):
        """Answers the far end's session with the engine's description."""
        if self.answered:
            await self.recall()
        self.answered = True
        # The engine may call before the far end's own call has arrived, or
        # before that call has yielded the controlling role (an answer
        # before that would leave both ends controlling).
        await asyncio.wait_for(self.opened.wait(), 60)
        await asyncio.wait_for(self.called.wait(), 60)
        caps = plain_xml(self.engine_caps) if self.engine_caps is not None else SCXP_CAPS
        code = await self.send("<sAns><dt>%s</dt>%s</sAns>" % (escape_text(self.router.far_uri or self.router.uri),
                                                                caps))
        if code == 200:
            await self.send("<sAcc></sAcc>")
            self.accepted.set()
        else:
            emit({"note": "the far end refused the answer: %r" % code})

    def sources(self, kind=None):
        """(id, type, element) of the far end's sources."""
        found = []
        if self.caps is None:
            return found
        for src in caps_children(self.caps, *SOURCE_NAMES):
            if kind is None or src.get("type") == kind:
                found.append((int(src.get("id")), src.get("type"), src))
        return found

    # Across ----------------------------------------------------------------------

    def from_far(self, name, body):
        """A show command or a capability update of the far end's: shows go to
        the engine as show commands in its session; updates as updates."""
        caps = scxp_child(body, "capabilities")
        if caps is None or self.router.scxp is None:
            return
        shows = caps_children(caps, *RECEIVE_NAMES)
        if shows:
            text = "".join(plain_xml(s) for s in shows)

            async def show():
                # The engine's session takes shows once accepted.
                await asyncio.wait_for(self.engine_accepted.wait(), 60)
                await self.router.scxp.send(self.router.scxp.session,
                                            "<sInit><dt>router</dt><caps>%s</caps></sInit>" % text)
            self.later(show())
            return
        # A capability update: the router's own media description does not
        # change with it (applying one anew would stop the engine's media
        # until its checks ran again); its sources reach the engine by the
        # roster.
        if caps_children(caps, *SOURCE_NAMES):
            self.caps = caps

    def from_engine(self, name, body):
        """The engine's show commands or capability updates, passed to the
        far end once its session is answered."""
        caps = scxp_child(body, "capabilities")
        if caps is None or not self.answered:
            return
        shows = caps_children(caps, *RECEIVE_NAMES)
        sources = caps_children(caps, *SOURCE_NAMES)
        if not shows and not sources:
            return
        # The sources and shows only: the media description the far end
        # has stays the one it was answered with.
        text = "".join(plain_xml(c) for c in sources + shows)
        if name == "sessionInitiate":
            self.later(self.send_accepted("<sInit><dt>router</dt><caps>%s</caps></sInit>" % text))
        else:
            self.later(self.send_accepted("<sUpd><caps>%s</caps></sUpd>" % text))

    def show(self, source_id, params):
        if params is None:
            rx = '<rxsrc enabled="false"><sid>%u</sid></rxsrc>' % source_id
            self.shown.discard(source_id)
        else:
            rx = "<rxsrc><sid>%u</sid>%s</rxsrc>" % (source_id, params)
            self.shown.add(source_id)
        self.later(self.send_accepted("<sInit><dt>router</dt><caps>%s</caps></sInit>" % rx))

    def from_cmcp(self, name, body):
        """The engine's membership commands that choose what it receives."""
        if name == "conferenceShow":
            sid = cmcp_child(body, "sourceId")
            if sid is None or not any(s[0] == int(sid.text) for s in self.sources()):
                return
            state = cmcp_child(body, "state")
            params = cmcp_child(body, "params")
            if state is not None and state.text == "off":
                self.show(int(sid.text), None)
            else:
                self.show(int(sid.text), plain_xml(params).replace("<params", "<p").replace("</params>", "</p>")
                          if params is not None else "")
        elif name == "conferenceShowSelected":
            audio = cmcp_child(body, "audio")
            count = cmcp_child(audio, "count") if audio is not None else None
            if count is None:
                return
            wanted = int(count.text or "0") > 0
            if wanted != self.audio_shown:
                self.audio_shown = wanted
                for sid, _, _ in self.sources("audio"):
                    self.show(sid, "" if wanted else None)

    async def roster(self, step):
        if self.caps is None:
            raise RuntimeError("farend_roster before the far end's session")
        self.roster_step = step
        sources = "".join(plain_xml(src) for _, _, src in self.sources())
        document = ('<content version="1" status="full"><p><uri>%s</uri><dt>%s</dt><c>%s</c><dur>0</dur>'
                    '<evt>join</evt>%s</p></content>') % (escape_text(self.uri), escape_text(self.name),
                                                        escape_text(step.get("conference", "room")), sources)
        await self.router.scxp.cmcp.notify({"cmcp_notify": "participant", "document": document,
                                            "etag": step.get("etag", 1), "result": step.get("result")})


class UdpProtocol(asyncio.DatagramProtocol):
    def __init__(self, router):
        self.router = router

    def connection_made(self, transport):
        self.router.udp = transport

    def datagram_received(self, data, address):
        asyncio.ensure_future(self.handle(data, address))

    async def handle(self, data, address):
        r = self.router
        r.udp_in += 1
        text = data.decode("utf-8", "replace")
        dropped = r.drop_all_in or r.udp_in in r.drop_in
        emit({"dir": "in", "transport": "udp", "packet": text, **({"dropped": True} if dropped else {})})
        await r.count_arrival()
        if not dropped:
            await r.on_packet(text, Peer(r, "udp", address=address))


async def serve_tcp(router, reader, writer):
    peer = Peer(router, "tcp", writer=writer)
    buffered = b""
    parts = b""
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                return
            buffered += data
            while len(buffered) >= 8:
                if buffered[:3] != b"QZ\x00" or buffered[3] not in (0, 1):
                    raise RuntimeError("malformed frame header")
                length = struct.unpack(">I", buffered[4:8])[0]
                if len(buffered) < 8 + length:
                    break
                parts += buffered[8:8 + length]
                last = buffered[3] == 0
                buffered = buffered[8 + length:]
                if last:
                    text = parts.decode("utf-8", "replace")
                    parts = b""
                    emit({"dir": "in", "transport": "tcp", "packet": text})
                    await router.count_arrival()
                    await router.on_packet(text, peer)
    except (ConnectionError, RuntimeError) as e:
        emit({"note": "tcp: %s" % e})
    except asyncio.CancelledError:
        pass


async def main():
    argv = sys.argv[1:]
    tls = None
    if len(argv) == 4 and argv[0] == "--tls":
        import ssl
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(argv[1], argv[2])
        argv = argv[3:]
    if len(argv) != 1:
        sys.stderr.write("usage: router.py [--tls CERT KEY] SCENARIO.jsonl\n")
        return 2
    with open(argv[0]) as f:
        steps = [json.loads(line) for line in f if line.strip()]
    router = Router(steps)
    server = await asyncio.start_server(lambda r, w: serve_tcp(router, r, w), "127.0.0.1", 0)
    secure = None
    if tls is not None:
        secure = await asyncio.start_server(lambda r, w: serve_tcp(router, r, w), "127.0.0.1", 0, ssl=tls)
    loop = asyncio.get_running_loop()
    udp, _ = await loop.create_datagram_endpoint(lambda: UdpProtocol(router), local_addr=("127.0.0.1", 0))
    router.ports = (server.sockets[0].getsockname()[1], udp.get_extra_info("sockname")[1],
                    secure.sockets[0].getsockname()[1] if secure is not None else 0)
    listening = {"tcp": router.ports[0], "udp": router.ports[1]}
    if secure is not None:
        listening["tls"] = router.ports[2]
    emit({"listening": listening})
    try:
        await router.run()
    except Exception as e:  # a scenario that did not hold
        emit({"error": "%s: %s" % (type(e).__name__, e)})
        if router.farend is not None:
            router.farend.kill()
        return 1
    if router.farend is not None and router.farend.process is not None:
        # A scenario that did not stop it: it leaves now.
        try:
            await router.farend.stop()
        except RuntimeError as e:
            emit({"error": "RuntimeError: %s" % e})
            return 1
    # Let the last writes leave before the sockets close.
    await asyncio.sleep(0.05)
    emit({"done": True})
    server.close()
    if secure is not None:
        secure.close()
    udp.close()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
