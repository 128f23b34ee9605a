#!/usr/bin/env python3
"""The main road: a page joins a loopback conference as a guest.

    mainroad.py --build DIR [--seconds N] [--json] [--run-dir D]
                [--kill-router] [--keep] [--clear] [--clear-far-end]

Starts, on 127.0.0.1 with ephemeral ports, a test CA made with the openssl
command, the test portal over HTTPS (its guest log-in names the manager over
TLS and carries fresh access keys), the conference-manager test peer over
TLS (registration, a bind whose challenge answer is checked against the
guest's access key, the join command naming the router, the leave) and the
router test peer (a SCXP session, the CMCP membership whose roster holds one
far participant, subscriptions; reached over TLS). A guest session whose
manager the portal names with TLS is secured by the product: the far end
then secures its media through stock libsrtp2, and with --capture every
media packet on the wire is checked to be SRTP that it opened and that
stock libsrtp2 opens from the capture with the keys of its sender's offer
(the call's packets are told by address and port: other runs share lo).
--clear runs a deployment whose portal names the manager without TLS (a
clear call: TCP to the manager and the router, plain RTP); --clear-far-end a
secured session whose far end offers no crypto, which the engine must end
without sending media. The CA goes into "ca-certificates-base.crt"
of a fresh run folder, which is also the programs' working folder, HOME and
XDG folders; the devices are synthetic. Then cef-host runs QuorvelHelper
with the page (page.js); every peer started here is stopped by its own
process id when the run ends or fails.

Without --json one line per step is printed; --json prints the page's JSON
lines. --kill-router kills the router peer once the far participant's frames
(or, without media, the conference) are there: the page must still see the
conference end and the helper exit 0. The exit code is 0 when every check
passed.
"""
import argparse
import base64
import collections
import hashlib
import inspect
import ipaddress
import json
import math
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(PEERS, "confmanager"))
import challenge  # noqa: E402

ROOM_KEY = "Rk1001"
ROOM = "1001"
GUEST = "Guest 1"
FAR_NAME = "Far One"
FAR_URI = "scxp:far.one@127.0.0.1"
YCAP20 = "http://schemas.example.com/YCAP20.xsd"
# Fields of the engine's configuration record the add-on sets after starting.
CONFIG_CAMERA_SELECTED = 19252
CONFIG_SELF_VIEW_POLICY = 22804
CONFIG_AUTO_SIGN_IN = 22764
# The microphone's sound: the engine's echo suppression and gain control
# (configuration words) and the synthetic microphone's 1 kHz tone at a
# quarter of full scale, as a sine's peak level.
CONFIG_ECHO_CANCELLATION = 22744
CONFIG_GAIN_CONTROL = 22756
MIC_PEAK = 0.25
MIC_TONE_DB = 20 * math.log10(MIC_PEAK)
# A sender's first RTCP sender report comes with the first regular report
# after its first RTP packet: 2.5 to 5 s into the media (RFC 3550 intervals,
# the first one halved; the report sent at the call's start precedes the
# media). A capture of a run this long must hold one.
SR_SECONDS = 6


# The IN event that starts watching a participant's video, and its record:
# the participant's URI, then the size, frame rate and options wanted.
WATCH_VIDEO_SOURCE = 3210
# The request that sets the watched frames' pixel format (a four-character code).
WATCH_FRAME_FORMAT = 102521


def rtcp_compound_is_whole(data):
    """Whether a datagram is RTCP packets of version 2 (sender report to
    payload-specific feedback) whose length fields fill it exactly."""
    at = 0
    while at < len(data):
        if len(data) - at < 4 or data[at] >> 6 != 2 or not 200 <= data[at + 1] <= 206:
            return False
        at += 4 * (((data[at + 2] << 8) | data[at + 3]) + 1)
    return len(data) >= 8 and at == len(data)


# --- the media on the wire ---------------------------------------------------

SRTP_TAG = {"AES_CM_128_HMAC_SHA1_80": 10, "AES_256_CM_HMAC_SHA1_80": 10, "AES_CM_128_HMAC_SHA1_32": 4,
            "AES_256_CM_HMAC_SHA1_32": 4}


def rtp_payload_offset(p):
    """Where an RTP packet's payload starts (after CSRCs and extension), or
    None when the header does not fit."""
    offset = 12 + 4 * (p[0] & 15)
    if p[0] & 0x10:
        if len(p) < offset + 4:
            return None
        offset += 4 + 4 * int.from_bytes(p[offset + 2:offset + 4], "big")
    return offset if offset <= len(p) else None


def media_packet(p):
    """("P", ssrc, sequence number) for RTP, ("C", ssrc, None) for RTCP,
    None for anything else on the media ports (STUN, the router's UDP)."""
    if len(p) < 8 or p[0] >> 6 != 2:
        return None
    if 200 <= p[1] <= 206:
        return ("C", int.from_bytes(p[4:8], "big"), None)
    if len(p) < 12:
        return None
    return ("P", int.from_bytes(p[8:12], "big"), int.from_bytes(p[2:4], "big"))


def h264_unit_type(t):
    """A NAL unit type a packet may carry: H.264's own and SVC's (its
    prefix and extension units among them, and its PACSI, 30)."""
    return 1 <= t <= 23 or t == 30


# The units a stream fragments: slices (non-IDR, IDR, SVC extension); the
# parameter sets, SEI, prefix and PACSI units are small and travel whole.
FRAGMENTED_TYPES = (1, 5, 20)


def h264_stap_a(payload):
    """Whether payload is an STAP-A whose NAL units, at least two, each
    with a clear header, fill it exactly (what the engine's video packets
    are: PACSI, prefix and slice, or a unit and a held tail)."""
    if len(payload) < 4 or payload[0] & 0x80 or payload[0] & 31 != 24:
        return False
    at, units = 1, 0
    while at + 2 <= len(payload):
        size = int.from_bytes(payload[at:at + 2], "big")
        at += 2
        if size == 0 or at + size > len(payload) or payload[at] & 0x80 or not h264_unit_type(payload[at] & 31):
            return False
        at += size
        units += 1
    return at == len(payload) and units >= 2


def h264_fu_a(payload):
    """(FU indicator, inner type, start, end) of an FU-A payload whose
    header could be a slice's fragment, else None."""
    if len(payload) < 3 or payload[0] & 0x80 or payload[0] & 31 != 28:
        return None
    start, end, reserved, inner = payload[1] & 0x80, payload[1] & 0x40, payload[1] & 0x20, payload[1] & 31
    if (start and end) or reserved or inner not in FRAGMENTED_TYPES:
        return None
    return (payload[0], inner, bool(start), bool(end))


def h264_payloads(packets, tag=0):
    """How many RTP payloads read as H.264: an STAP-A that two or more
    units fill, or the fragments of one whole FU-A unit (its start, any
    middles and its end in consecutive packets of one source, all with the
    same FU indicator and inner type). tag: the bytes an SRTP packet ends
    with; a payload reads as H.264 with them or without (a clear packet
    has none).
    Ciphertext reads so by chance: an STAP-A of two units about once in
    10^9 payloads of some 1,000 bytes (its type byte 1 in 64, then two
    16-bit sizes that land on its end and two unit headers, 3 in 8 each;
    tried with and without the tag); a start and end pair about once in
    3.6 x 10^8 pairs (type byte 1 in 64, start header 3 in 256, the same
    indicator 1 in 256, end header of that type 1 in 256). A secured run
    of a few seconds sends about a thousand RTP packets: about once in
    3 x 10^5 runs. One FU-A fragment alone, or an STAP-A of one unit,
    would read so about once in 2,000 runs, so neither counts."""
    found = 0
    runs = {}  # ssrc -> (last sequence number, FU indicator, inner type, packets) of an open FU-A unit
    for p in packets:
        kind = media_packet(p)
        if kind is None or kind[0] != "P":
            continue
        offset = rtp_payload_offset(p)
        if offset is None:
            continue
        payload = p[offset:]
        _, ssrc, number = kind
        fu = h264_fu_a(payload)
        run = runs.pop(ssrc, None)
        if h264_stap_a(payload) or (tag and h264_stap_a(payload[:-tag])):
            found += 1
            continue
        if fu is None:
            continue
        indicator, inner, start, end = fu
        if start:
            runs[ssrc] = (number, indicator, inner, 1)
        elif run and (run[0] + 1) & 0xFFFF == number and run[1:3] == (indicator, inner):
            if end:
                found += run[3] + 1
            else:
                runs[ssrc] = (number, indicator, inner, run[3] + 1)
    return found


def srtcp_index(p, tag):
    """The SRTCP index of a protected RTCP packet whose tag is tag bytes
    long (the word before the tag), None when the word's E flag is not set
    or the packet is too short to carry one."""
    trailer = tag + 4
    if len(p) < 8 + trailer or not p[len(p) - trailer] & 0x80:
        return None
    return int.from_bytes(p[len(p) - trailer:len(p) - tag], "big") & 0x7FFFFFFF


def read_srtp_log(lines):
    """The far end's packet log (testpeers/farend/FarSrtp.h): per key
    (direction, kind, ssrc, number, bytes on the wire) the clear packet's
    lengths, or None where libsrtp2 failed; and the failures."""
    entries, failures = {}, []
    for line in lines:
        f = line.split()
        if len(f) != 7:
            continue
        direction, kind, ssrc, number, given, result, _ = f
        number = int(number)
        ok = not result.startswith("ERR")
        if direction == "in":
            key, clear = (direction, kind, int(ssrc), number, int(given)), int(result) if ok else None
        else:
            key, clear = (direction, kind, int(ssrc), number, int(result) if ok else -1), int(given)
        if not ok:
            failures.append(line.strip())
            clear = None
        entries.setdefault(key, []).append(clear)
    return entries, failures


def check_srtp_wire(packets, log_lines, suite, describe=None):
    """The secured call's media as captured (UDP payloads in order) against
    what the far end's stock libsrtp2 made of them: a list of faults
    (empty: every check held) and a summary of what was seen. A packet is
    the far end's (protected by it) or the engine's (opened by it) as the
    log holds it; the two sides' receive-only RTCP may share an SSRC.
    describe: given where in packets those are that the log does not hold,
    texts that name them."""
    faults = []
    tag = SRTP_TAG.get(suite)
    if tag is None:
        return ["the call's suite %r is not one the far end's libsrtp2 runs" % suite], {}
    entries, failures = read_srtp_log(log_lines)
    if failures:
        faults.append("the far end's libsrtp2 failed on %d packets (first: %s)" % (len(failures), failures[0]))
    seen = {"rtp": 0, "rtcp": 0, "unopened": 0, "wrong_length": 0, "no_index": 0}
    media, unopened = [], []
    for at, p in enumerate(packets):
        kind = media_packet(p)
        if kind is None:
            continue
        media.append(p)
        k, ssrc, number = kind
        trailer = tag if k == "P" else tag + 4
        if k == "C":
            seen["rtcp"] += 1
            number = srtcp_index(p, tag)
            if number is None:
                seen["no_index"] += 1
                continue
        else:
            seen["rtp"] += 1
        clears = entries.get(("in", k, ssrc, number, len(p))) or entries.get(("out", k, ssrc, number, len(p)))
        if not clears:
            seen["unopened"] += 1
            unopened.append(at)
            continue
        clear = clears.pop(0)
        if clear is None or len(p) != clear + trailer:
            seen["wrong_length"] += 1
    if seen["rtp"] == 0 or seen["rtcp"] == 0:
        faults.append("%d RTP and %d RTCP packets captured" % (seen["rtp"], seen["rtcp"]))
    if seen["unopened"]:
        faults.append("%d captured packets that the far end's libsrtp2 did not open or make at that length%s"
                      % (seen["unopened"], ": " + "; ".join(describe(unopened)) if describe else ""))
    if seen["wrong_length"]:
        faults.append("%d packets whose length is not the clear one's and the trailer (%d bytes on RTP, %d on RTCP)"
                      % (seen["wrong_length"], tag, tag + 4))
    if seen["no_index"]:
        faults.append("%d RTCP packets without the SRTCP E flag and index" % seen["no_index"])
    seen["h264"] = h264_payloads(media, tag)
    if seen["h264"]:
        faults.append("%d RTP payloads read as clear H.264" % seen["h264"])
    return faults, seen


# --- who is who on the wire ----------------------------------------------------

# A UDP datagram as captured: when (seconds into the capture), from and to
# (address, port), and its payload.
Datagram = collections.namedtuple("Datagram", "time src dst payload")


def media_endpoint(text):
    """(address, port) of a candidate written "host:port" or "[host]:port",
    the address as ipaddress (and tshark) writes it; None for anything
    else."""
    m = re.fullmatch(r"\[?([^\[\]]+?)\]?:(\d+)", text.strip())
    if not m:
        return None
    try:
        return (ipaddress.ip_address(m.group(1)).compressed, int(m.group(2)))
    except ValueError:
        return None


def endpoint_text(endpoint):
    address, port = endpoint
    return ("[%s]:%d" if ":" in address else "%s:%d") % (address, port)


def offer_media(packet):
    """The media descriptions of a session initiate, in order: for each,
    the (address, port) of its candidates and the SRTP master key and salt
    it announces as one hex text (None without)."""
    found = []
    for con in re.findall(r"<con\b.*?</con>", packet, re.S):
        addresses = {e for e in map(media_endpoint, re.findall(r"<addr\b[^>]*><val>([^<]*)</val>", con)) if e}
        srtp = re.search(r"<srtp>.*?</srtp>", con, re.S)
        key = salt = None
        if srtp:
            key = re.search(r"<k>([^<]*)</k>", srtp.group(0))
            salt = re.search(r"<salt>([^<]*)</salt>", srtp.group(0))
        master = None
        if key and salt:
            try:
                master = (base64.b64decode(key.group(1)) + base64.b64decode(salt.group(1))).hex()
            except ValueError:
                pass
        found.append((addresses, master))
    return found


def call_datagrams(datagrams, engine, far, sent_only=False):
    """The datagrams of the engine's media: those sent from one of its
    media addresses (engine: a set of (address, port)) and, unless
    sent_only, those sent to one from one of the far end's (far). Other
    programs on the machine share lo, and a port number alone names no
    socket: the port of the engine's IPv6 candidate may at the same time
    be another run's IPv4 media port."""
    return [d for d in datagrams if d.src in engine or (not sent_only and d.dst in engine and d.src in far)]


def unopened_srtp(datagrams, keys, suite, program):
    """Where in datagrams the RTP and RTCP packets are that stock libsrtp2
    (program: srtppeer) does not open with the master key and salt their
    sender's media description announced (keys: (address, port) to the
    key's hex text; a sender without one opens nothing). Each key's packets
    go through one session in the order captured, as at their receiver."""
    failed, sessions = [], {}
    for at, d in enumerate(datagrams):
        if media_packet(d.payload) is None:
            continue
        key = keys.get(d.src)
        if key is None:
            failed.append(at)
        else:
            sessions.setdefault(key, []).append(at)
    for key, ats in sessions.items():
        lines = "".join("%s %s\n" % (media_packet(datagrams[at].payload)[0], datagrams[at].payload.hex())
                        for at in ats)
        answers = subprocess.run([program, suite, "unprotect", "-"], input=key + "\n" + lines,
                                 capture_output=True, text=True).stdout.splitlines()
        failed += [at for n, at in enumerate(ats) if n >= len(answers) or answers[n].startswith("ERR")]
    return sorted(failed)


def describe_flows(datagrams, ats, tag):
    """The datagrams at ats by flow (sender, receiver, RTP or RTCP, SSRC),
    one text each: how many of the flow's captured packets they are, their
    first and last sequence number (RTP) or SRTCP index, and when they
    were captured."""
    flows = {}
    for at, d in enumerate(datagrams):
        kind = media_packet(d.payload)
        if kind is None:
            continue
        flow = flows.setdefault((d.src, d.dst, kind[0], kind[1]), {"all": 0, "these": []})
        flow["all"] += 1
        flow["these"].append(at)
    chosen = set(ats)
    texts = []
    for (src, dst, k, ssrc), flow in flows.items():
        these = [at for at in flow["these"] if at in chosen]
        if not these:
            continue
        numbers = [media_packet(datagrams[at].payload)[2] if k == "P" else srtcp_index(datagrams[at].payload, tag)
                   for at in these]
        texts.append("%s > %s %s SSRC %d: %d of %d, numbers %s to %s, %.3f to %.3f s"
                     % (endpoint_text(src), endpoint_text(dst), "RTP" if k == "P" else "RTCP", ssrc, len(these),
                        flow["all"], numbers[0], numbers[-1], datagrams[these[0]].time, datagrams[these[-1]].time))
    return texts


def watch_record(uri, width, height):
    record = bytearray(288)
    data = uri.encode()[:256]
    record[0:len(data)] = data
    for offset, value in ((268, width), (272, height), (276, 15), (280, 5)):
        record[offset:offset + 4] = value.to_bytes(4, "little")
    return bytes(record)


def fnv1a_units(text):
    """FNV-1a over a text's UTF-16 code units, low byte first (as the page)."""
    h = 0x811C9DC5
    for unit in text.encode("utf-16-le"):
        h ^= unit
        h = (h * 0x01000193) & 0xFFFFFFFF
    return h


# --- peers ------------------------------------------------------------------

class Peer:
    """A child process whose standard output lines are kept and watched."""

    def __init__(self, name, argv, cwd, env, log_path, stdin=False):
        self.name = name
        self.lines = []
        self.lock = threading.Condition()
        self.watchers = []
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=self.log,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, text=True,
                                     bufsize=1, start_new_session=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            self.log.write(line + "\n")
            self.log.flush()
            with self.lock:
                self.lines.append(line)
                watchers = list(self.watchers)
                self.lock.notify_all()
            for w in watchers:
                try:
                    w(line)
                except Exception as e:  # a watcher's fault must not stop the reader
                    sys.stderr.write("%s watcher: %r\n" % (self.name, e))
        with self.lock:
            self.lock.notify_all()

    def watch(self, function):
        with self.lock:
            self.watchers.append(function)
            seen = list(self.lines)
        for line in seen:
            function(line)

    def wait_for(self, test, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for line in self.lines:
                    value = test(line)
                    if value is not None:
                        return value
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.thread.is_alive()):
                    return None
                self.lock.wait(min(left, 0.5))

    def write(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def tail(self, n=8):
        with self.lock:
            return self.lines[-n:]

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.kill(self.proc.pid, signal.SIGTERM)
                self.proc.wait(5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.kill(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()
        self.thread.join(5)
        self.log.close()


def json_line(line):
    try:
        value = json.loads(line)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


# --- certificates -------------------------------------------------------------

def make_certificates(folder):
    """A test CA and a server certificate for 127.0.0.1 and localhost."""
    os.makedirs(folder, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Main Road Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    # Issued by the same CA for another host name only: a client that checks
    # host names refuses it on 127.0.0.1.
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.csr",
            "-subj", "/CN=other.test")
    with open(os.path.join(folder, "other.ext"), "w") as f:
        f.write("subjectAltName=DNS:other.test\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "other.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "other.pem", "-days", "2", "-extfile", "other.ext")
    return {name: os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key", "other.pem",
                                                            "other.key")}


def cached_certificates(folder, build):
    """make_certificates' files, made once a day per build (in
    <build>/.test-files, beside the test programs' own cache) and copied
    into folder. The set is made in a temporary folder and renamed into
    place, so runs at the same time see a whole set or none."""
    recipe = "mainroad certificates\n%s\nday %d\n" % (inspect.getsource(make_certificates),
                                                         int(time.time()) // 86400)
    root = os.path.join(os.path.abspath(build), ".test-files")
    entry = os.path.join(root, "mainroad-" + hashlib.sha256(recipe.encode()).hexdigest()[:32])

    def ready():
        try:
            with open(os.path.join(entry, ".recipe")) as f:
                return f.read() == recipe
        except OSError:
            return False
    try:
        if not ready():
            os.makedirs(root, exist_ok=True)
            work = tempfile.mkdtemp(prefix="making-", dir=root)
            try:
                make_certificates(work)
                with open(os.path.join(work, ".recipe"), "w") as f:
                    f.write(recipe)
                os.rename(work, entry)
            except OSError:
                pass
            finally:
                shutil.rmtree(work, ignore_errors=True)
        if not ready():
            raise OSError("no cached certificates")
    except OSError:
        return make_certificates(folder)
    shutil.copytree(entry, folder, ignore=shutil.ignore_patterns(".recipe"), dirs_exist_ok=True)
    return {name: os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server.key", "other.pem",
                                                            "other.key")}


# --- the road -----------------------------------------------------------------

class Road:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.peers = []
        self.failures = []
        self.steps = []
        self.page = []          # the page's JSON lines
        self.host_lines = []    # cef-host's other lines
        self.events = queue.Queue()
        self.marks = {}
        self.t0 = time.monotonic()
        self.pak = os.urandom(6).hex()
        self.pak2 = os.urandom(8).hex()
        self.pin = "%010d" % (int.from_bytes(os.urandom(5), "big") % 10000000000)
        self.bind_challenge = os.urandom(6).hex()
        self.bind_answer = None
        self.conf_log = None
        self.media = False
        # The product secures a guest's call when the portal names its
        # manager with TLS: the road's deployment does unless --clear.
        self.secured = not getattr(args, "clear", False)
        self.suite = None
        self.cpu_joined = self.cpu_ended = None

    # What the user sees.
    def step(self, name, text):
        self.steps.append((name, text))
        if not self.args.json:
            print("%-11s %s" % (name, text), flush=True)

    def fail(self, text):
        self.failures.append(text)
        if not self.args.json:
            print("%-11s %s" % ("FAILED", text), flush=True)

    def mark(self, name):
        self.marks.setdefault(name, time.monotonic())

    # Folders and environment.
    def prepare(self):
        if self.args.run_dir:
            self.run = os.path.abspath(self.args.run_dir)
            if os.path.exists(self.run):
                shutil.rmtree(self.run)
            os.makedirs(self.run)
        else:
            self.run = tempfile.mkdtemp(prefix="mainroad-")
        self.peer_dir = os.path.join(self.run, "peers")
        os.makedirs(self.peer_dir)
        self.certs = cached_certificates(os.path.join(self.peer_dir, "certs"), self.args.build)
        shutil.copy(self.certs["ca.pem"], os.path.join(self.run, "ca-certificates-base.crt"))
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update({
            "HOME": self.run,
            "XDG_CONFIG_HOME": os.path.join(self.run, "config"),
            "XDG_DATA_HOME": os.path.join(self.run, "data"),
            "XDG_CACHE_HOME": os.path.join(self.run, "cache"),
            "XDG_STATE_HOME": os.path.join(self.run, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.run, "runtime"),
            "QUORVEL_MEDIA_BACKEND": "synthetic",
            "QUORVEL_SYNTHETIC_DEVICES": "camera,microphone,speaker",
        })
        # The synthetic camera plays the far end's pattern, so that what the
        # far end decodes of it is matched picture by picture.
        farend = os.path.join(self.build, "bin", "farend")
        if os.access(farend, os.X_OK):
            camera = os.path.join(self.peer_dir, "camera.yuy2")
            subprocess.run([farend, "--write-camera", camera], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
            env["QUORVEL_SYNTHETIC_CAMERA_FRAMES"] = camera
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(env[key], exist_ok=True)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        self.env = env
        self.peer_env = dict(os.environ)
        self.peer_env["PYTHONUNBUFFERED"] = "1"

    # The certificate a peer serves: another host name's for the one that
    # --wrong-name names.
    def cert(self, peer):
        return self.certs["other.pem" if self.args.wrong_name == peer else "server.pem"]

    def key(self, peer):
        return self.certs["other.key" if self.args.wrong_name == peer else "server.key"]

    def start(self, name, argv, stdin=False):
        peer = Peer(name, argv, self.peer_dir, self.peer_env, os.path.join(self.peer_dir, name + ".log"), stdin)
        self.peers.append(peer)
        return peer

    def start_peers(self):
        py = sys.executable
        # The manager over TLS; the portal's guest log-in names it so, and
        # a guest session whose manager is reached over TLS is secured:
        # signalling to the router over TLS too, media over SRTP. --clear
        # runs a deployment whose manager the portal names without TLS.
        tls = ["--tls", "--cert", self.cert("manager"), "--key", self.key("manager")] if self.secured else []
        self.manager = self.start("manager", [py, "-u", os.path.join(PEERS, "confmanager", "confmanager.py"),
                                              "--listen", "0", "--epmp"] + tls + ["--transcript",
                                              os.path.join(self.peer_dir, "manager.transcript")], stdin=True)
        port = self.manager.wait_for(lambda l: (json_line(l) or {}).get("port")
                                     if (json_line(l) or {}).get("event") == "listening" else None, 20)
        if not port:
            raise RoadError("manager did not start", self.manager)
        self.manager_port = port
        # The router with the far participant.
        scenario = os.path.join(self.peer_dir, "router.scenario")
        with open(scenario, "w") as f:
            f.write(self.router_scenario())
        tls = ["--tls", self.cert("router"), self.key("router")] if self.secured else []
        self.router = self.start("router", [py, "-u", os.path.join(PEERS, "router", "router.py")] + tls + [scenario])
        ports = self.router.wait_for(lambda l: (json_line(l) or {}).get("listening"), 20)
        if not ports:
            raise RoadError("router did not start", self.router)
        self.router_port = ports["tcp"]
        # Where the engine reaches it: over TLS in a secured session.
        self.router_engine_port = ports.get("tls", ports["tcp"])
        # The portal over HTTPS.
        self.portal = self.start("portal", [py, "-u", os.path.join(PEERS, "testportal", "testportal.py"),
                                            "--cert", self.cert("portal"), "--key", self.key("portal"),
                                            "--guest-sm", "sm1@127.0.0.1:%d%s" % (port, ";transport=tls"
                                                                                  if self.secured else ""),
                                            "--guest-pak", self.pak, "--guest-pak2", self.pak2])
        portal_port = self.portal.wait_for(lambda l: (json_line(l) or {}).get("listening"), 20)
        if not portal_port:
            raise RoadError("portal did not start", self.portal)
        self.portal_url = "https://127.0.0.1:%d/" % portal_port
        self.portal_port = portal_port
        self.step("portal", "%s ready (test CA)" % self.portal_url)
        self.manager.watch(self.on_manager)
        self.portal.watch(self.on_portal)

    def far_end_program(self):
        """The far participant with real media: the router peer's far-end
        steps and the far-end program, when both are there."""
        with open(os.path.join(PEERS, "router", "router.py")) as f:
            steps = '"farend" in step' in f.read()
        program = os.path.join(self.build, "bin", "farend")
        return program if steps and os.access(program, os.X_OK) else None

    def router_scenario(self):
        self.far_record = os.path.join(self.peer_dir, "far.jsonl")
        program = self.far_end_program()
        self.media = program is not None
        self.srtp_log = os.path.join(self.peer_dir, "far-srtp.log")
        if self.media:
            steps = [
                {"uri": self.router_uri("{tls}", "{tcp}"), "far_uri": "scxp:127.0.0.1:{tcp};transport=TCP"},
                {"scxp": {}},
                {"farend": {"program": program, "name": FAR_NAME, "uri": FAR_URI, "record": self.far_record,
                            "audio": "PCMU",
                            "tone_hz": 1000, "listen_hz": 1000, "timeout": 60,
                            "exact_sine": "1000:%s:32000" % MIC_PEAK,
                            "secure": self.secured and not self.args.clear_far_end,
                            "srtp_log": self.srtp_log}},
                {"cmcp_answer": {"conferenceJoin": 200, "conferenceShowSelected": 200, "conferenceShow": 200,
                                 "subscribe": 200, "unsubscribe": 200, "conferenceLeave": 200,
                                 "genericCommand": 200}, "accept": True},
                {"scxp_expect": "sessionInitiate", "timeout": 60},
                {"scxp_settled": True, "timeout": 60},
                {"cmcp_expect": "subscribe", "members": {"package": "participant"}, "timeout": 60},
                {"farend_roster": True, "conference": ROOM, "etag": 1, "result": 200},
                {"serve": True, "timeout": self.serve_seconds()},
                {"farend_stop": True, "timeout": 20},
            ]
            return "".join(json.dumps(s) + "\n" for s in steps)
        return self.signalling_scenario()

    def router_uri(self, tls_port, tcp_port):
        """The router's URI as the engine knows it: over TLS when the
        session is secured."""
        if self.secured:
            return "scxp:127.0.0.1:%s;transport=TLS" % tls_port
        return "scxp:127.0.0.1:%s;transport=TCP" % tcp_port

    def call_security(self):
        """How the joined call is secured, as the engine's offer says; a
        secured session whose offer has no usable crypto (or a clear one
        whose offer has) fails."""
        self.suite = self.offered_suite() if self.media else None
        if self.secured and self.media and self.suite not in SRTP_TAG:
            self.fail("conference: the session is secured but the engine offered %s" % (self.suite or "no SRTP crypto"))
        elif not self.secured and self.suite:
            self.fail("conference: a clear session, but the engine offered %s" % self.suite)
        return ("secured: %s" % self.suite if self.suite else "secured") if self.secured else "clear"

    def offered_suite(self):
        """The SRTP suite of the engine's own media description (its
        session initiate to the router), None when it has no crypto."""
        packet = self.engine_offer()
        if packet:
            m = re.search(r"<enc><meth>([^<]*)</meth><mode>([^<]*)</mode><kl>(\d+)</kl></enc><auth><meth>([^<]*)"
                          r"</meth><mode>([^<]*)</mode><kl>\d+</kl><tl>(\d+)</tl></auth>", packet)
            if not m:
                return None
            if (m.group(1), m.group(2), m.group(4), m.group(5)) != ("AES", "CM", "SHA-1", "HMAC"):
                return "%s/%s/%s %s/%s/%s" % m.group(1, 2, 3, 4, 5, 6)
            return "AES_%s_HMAC_SHA1_%s" % ({"128": "CM_128", "256": "256_CM"}.get(m.group(3), m.group(3)),
                                             m.group(6))
        return None

    # The processor time of the engine's process (cef-host's helper that
    # holds it), so that the secured call's cost shows beside the clear one's.
    def engine_cpu(self):
        host = getattr(self, "host", None)
        if host is None:
            return None
        children = {}
        total, found = 0, False
        try:
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    # The program's name: a helper's main thread renames
                    # itself, and the process's comm with it.
                    with open("/proc/%s/cmdline" % entry, "rb") as f:
                        comm = os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
                except OSError:
                    continue
                children.setdefault(int(fields[1]), []).append((int(entry), comm, int(fields[11]) + int(fields[12])))
        except OSError:
            return None
        todo = [host.proc.pid]
        while todo:
            for pid, comm, ticks in children.get(todo.pop(), []):
                todo.append(pid)
                if comm.startswith("QuorvelHelper"):
                    total += ticks
                    found = True
        return total / os.sysconf("SC_CLK_TCK") if found else None

    def serve_seconds(self):
        """How long the router serves: the whole run's bound, every cycle's
        join and leave included."""
        return max(300, int((self.args.seconds + 90) * self.args.cycles))

    def signalling_scenario(self):
        roster = ('<content version="1" status="full"><p><uri>%s</uri><dt>%s</dt><c>%s</c><dur>0</dur>'
                  '<evt>join</evt></p></content>' % (FAR_URI, FAR_NAME, ROOM))
        steps = [
            {"uri": self.router_uri("{tls}", "{tcp}")},
            {"scxp": {"caps": "<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>"}},
            # The membership's commands are answered as they come: the join
            # may arrive before the session's acceptance is answered.
            {"cmcp_answer": {"conferenceJoin": 200, "subscribe": 200, "unsubscribe": 200, "conferenceLeave": 200,
                             "conferenceShowSelected": 200}, "accept": True},
            {"scxp_expect": "sessionInitiate", "timeout": 60},
            {"scxp_settled": True, "timeout": 60},
            {"cmcp_expect": "subscribe", "members": {"package": "participant"}, "timeout": 60},
            {"cmcp_notify": "participant", "document": roster, "result": 200},
            {"serve": True, "timeout": self.serve_seconds()},
        ]
        return "".join(json.dumps(s) + "\n" for s in steps)

    # The manager's side: bind the guest once registered, join once the
    # portal was asked to.
    def on_manager(self, line):
        e = json_line(line)
        if not e or e.get("event") != "epmp":
            return
        kind, mtype = e.get("kind"), e.get("type")
        if e.get("dir") == "EP>" and mtype == "Notification" and kind == "Join":
            self.manager_conn = e.get("conn")
            self.events.put(("registered", None))
        elif e.get("dir") == "EP>" and mtype == "Response" and kind == "StartUpdates":
            # Registered and updating: the manager binds the guest.
            bind = ('<YCAP20:Root xmlns:YCAP20="%s"><Request><RequestID>61</RequestID><BindUser>'
                    '<Username>guest5117</Username><Challenge>%s</Challenge><UserProfile>'
                    '<DisplayName>%s</DisplayName><Language>EN</Language></UserProfile></BindUser></Request>'
                    '</YCAP20:Root>' % (YCAP20, self.bind_challenge, GUEST))
            self.manager_command("AppMsg", {"AppMsg": base64.b64encode(bind.encode()).decode()})
        elif e.get("dir") == "EP>" and kind == "AppEvent":
            text = base64.b64decode((e.get("fields") or {}).get("AppEventMsg", "")).decode("utf-8", "replace")
            m = re.search(r"<ChallengeResponse>([^<]*)</ChallengeResponse>", text)
            if m:
                self.events.put(("bound", m.group(1)))
        elif e.get("dir") == "EP>":
            self.events.put(("manager", kind))

    def manager_command(self, kind, fields):
        self.manager.write(json.dumps({"cmd": "epmp", "conn": getattr(self, "manager_conn", 1),
                                       "type": "Command", "kind": kind, "fields": fields}))

    def on_portal(self, line):
        e = json_line(line)
        if e and "request" in e:
            action = (e.get("soapaction") or "").strip('"')
            self.events.put(("portal", action))
            if action == "joinConferenceGuest":
                self.manager_command("JoinConf", {
                    "ConferenceId": ROOM, "DisplayName": "Room " + ROOM, "Resume": "false", "RouterId": "r1",
                    "RouterAddress": self.router_uri(self.router_engine_port, self.router_engine_port)})
        elif e and "tls_error" in e:
            self.events.put(("portal-tls", e["tls_error"]))

    # The page.
    def run_host(self):
        page = os.path.join(self.run, "road.js")
        # With the router killed the page waits for the conference's end
        # instead of leaving.
        config = {"portal": self.portal_url, "name": GUEST, "roomKey": ROOM_KEY, "pin": self.pin,
                  "seconds": 120 if self.args.kill_router else self.args.seconds, "cycles": self.args.cycles,
                  "giveUp": 5 if self.args.wrong_name or self.args.clear_far_end else 0}
        with open(page, "w") as f, open(os.path.join(HERE, self.args.page)) as src:
            f.write("var ROAD = %s;\n" % json.dumps(config))
            f.write(src.read())
        argv = [os.path.join(self.build, "bin", "cef-host"), "--helper", self.helper_path(), "--type", "renderer",
                "--url", "app://quorvel/road.html", "--page", page, "--until-console", "road done",
                "--timeout", str(int((self.args.seconds + (120 if self.args.kill_router else 60)) * 1000 * self.args.cycles))]
        self.host = Peer("cef-host", argv, self.run, self.env, os.path.join(self.peer_dir, "cef-host.log"))
        self.peers.append(self.host)
        self.host.watch(self.on_host)

    def helper_path(self):
        if self.args.stage == 2:
            # The renderer helper that lives beside the stand-in engine.
            return os.path.join(self.build, "bin", "videoaddon", "videoaddon_test_helper")
        return os.path.join(self.build, "bin", "QuorvelHelper")

    def on_host(self, line):
        e = json_line(line)
        if not e:
            return
        if e.get("event") == "console":
            record = json_line(e.get("text", ""))
            if record is None:
                self.host_lines.append(e)
                return
            self.page.append(record)
            if self.args.json:
                print(json.dumps(record), flush=True)
            self.events.put(("page", record))
        elif e.get("event") == "exit":
            self.events.put(("exit", e))
        else:
            self.host_lines.append(e)

    # The run: follows the events and prints the steps.
    def follow(self):
        deadline = time.monotonic() + (self.args.seconds + 90) * self.args.cycles
        seen_portal = []
        frames = {}
        far_id = None
        join_asked = None
        exit_event = None
        killed = False
        while exit_event is None:
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail("no end within %d s" % (self.args.seconds + 90))
                break
            try:
                kind, value = self.events.get(timeout=min(left, 1.0))
            except queue.Empty:
                continue
            if kind == "portal":
                if value not in seen_portal:
                    seen_portal.append(value)
                if value == "logInGuest":
                    self.step("guest", '"%s" signed in at the portal' % GUEST)
            elif kind == "portal-tls":
                self.fail("portal TLS: %s" % value)
            elif kind == "registered":
                self.mark("registered")
            elif kind == "bound":
                expected = challenge.answer(self.pak2, self.bind_challenge,
                                            len(self.pak2) if len(self.pak2) < 17 else 64)
                if value == expected:
                    self.step("manager", "registered and bound")
                else:
                    self.fail("manager: the bind's challenge answer is not the guest key's")
            elif kind == "exit":
                exit_event = value
            elif kind == "page":
                name = value.get("callback")
                if value.get("call") == "sarvoJoinConf":
                    join_asked = time.monotonic()
                if name == "onSarvoInitComplete":
                    if (value.get("value") or {}).get("code") == 0:
                        self.step("engine", "initialised")
                    else:
                        self.fail("engine: init complete %s" % json.dumps(value.get("value")))
                elif name == "onSarvoJoinedIn":
                    self.mark("joined")
                    self.cpu_joined = (time.monotonic(), self.engine_cpu())
                    took = time.monotonic() - join_asked if join_asked else 0
                    if took > 10:
                        self.fail("conference: joined %.1f s after the join was asked (10 s at most)" % took)
                    self.step("conference", "joined room %s (%s; %.1f s after the join was asked)"
                              % (ROOM, self.call_security(), took))
                elif name == "onSarvoJoinFail":
                    if self.args.wrong_name:
                        self.step("conference", "join failed %s, as it must" % json.dumps(value.get("value")))
                    else:
                        self.fail("conference: join failed %s" % json.dumps(value.get("value")))
                elif name == "onSarvoUserEnter":
                    v = value.get("value") or {}
                    self.step("participant", '"%s" entered' % v.get("name"))
                    if v.get("name") == FAR_NAME:
                        far_id = v.get("uri")
                        # The page names a participant by the FNV-1a of its URI.
                        if far_id != "%u" % fnv1a_bytes(FAR_URI):
                            self.fail('participant: id %s is not the FNV-1a of "%s"' % (far_id, FAR_URI))
                elif name == "onSarvoRender":
                    frames.setdefault(value.get("id"), []).append(value)
                    self.mark("first-frame")
                elif name == "onConferenceEnd":
                    self.mark("ended")
                    self.cpu_ended = (time.monotonic(), self.engine_cpu())
                elif name == "OnSarvoConfLog":
                    self.conf_log = value.get("value")
                if self.args.kill_router and not killed and (name == "onSarvoJoinedIn"):
                    threading.Timer(1.0, self.kill_router).start()
                    killed = True
        self.exit_event = exit_event
        self.frames = frames
        self.far_id = far_id

    def check_media(self):
        """The far participant's frames on the page, and what the far end
        got from the engine (its record)."""
        frames = self.frames.get(self.far_id) or []
        joined = self.marks.get("joined")
        # With the router killed a second after joining, the far end's key
        # frame may never be asked for: frames are checked when they came,
        # and the first frame's time is not held to the bound.
        killed = self.args.kill_router
        if not frames:
            if killed:
                self.step("video", 'no frame from "%s" before the router was killed' % FAR_NAME)
            else:
                self.fail('video: no frame from "%s"' % FAR_NAME)
        else:
            first, last = frames[0], frames[-1]
            bad = [f for f in frames if f.get("units") != f.get("width", 0) * f.get("height", 0) * 2]
            if bad:
                self.fail("video: %d frames whose unit count is not width x height x 2" % len(bad))
            span = last["t"] - first["t"]
            fps = (len(frames) - 1) / span if span > 0 else 0
            join_t = next((p["t"] for p in self.page if p.get("callback") == "onSarvoJoinedIn"), None)
            after = first["t"] - join_t if join_t is not None else 0
            self.step("video", '%dx%d from "%s": %d frames, %.1f fps, first %.1f s after joining'
                      % (first["width"], first["height"], FAR_NAME, len(frames), fps, after))
            # The bound is the AddressSanitizer build's: ThreadSanitizer's
            # road (long.sh) looks for races, and runs the far end's
            # encoder several times slower.
            if after > 2 and not killed and not self.thread_sanitizer():
                self.fail("video: the first frame came %.1f s after joining (2 s at most)" % after)
        self.step("audio", "not checked here: the page has no audio callback (the far end's tone plays on "
                           "the null speaker)")
        self.check_far_end()
        _, fnv = self.reconstructions()
        if frames or not killed:
            self.compare_with_reconstruction("the page", [f["fnv"] for f in frames if "fnv" in f], fnv)

    def thread_sanitizer(self):
        """Whether the build is ThreadSanitizer's (its CMake cache says)."""
        try:
            with open(os.path.join(self.build, "CMakeCache.txt")) as f:
                return any(line.strip() == "QUORVEL_SANITIZE:STRING=thread" for line in f)
        except OSError:
            return False

    def check_far_end(self):
        """What the far end decoded of the engine's camera and microphone
        (its record)."""
        video, audio_frames, tone, per_second = 0, 0, [], 0
        self.recon = []
        pictures = []
        try:
            with open(self.far_record) as f:
                for line in f:
                    e = json.loads(line)
                    if "recon" in e:
                        self.recon.append(e["recon"])
                    elif "video" in e:
                        video += 1
                        pictures.append(e["video"])
                    elif "audio" in e:
                        # A running count, one line a second.
                        audio_frames = max(audio_frames, e["audio"].get("frames", 0))
                        # The first line comes once a full second has come:
                        # the frames' length follows.
                        per_second = per_second or e["audio"].get("frames", 0)
                        tone.append(e["audio"].get("tone_db", -99))
        except (OSError, ValueError) as e:
            self.fail("far end: no record (%s)" % e)
            return
        # The record writes audio once a full second has come; the far
        # end's summary counts every frame.
        srtp = None
        for line in self.router.tail(10 ** 6):
            summary = ((json_line(line) or {}).get("farend") or {}).get("summary")
            if summary:
                audio_frames = max(audio_frames, (summary.get("received") or {}).get("audio", 0))
                srtp = summary.get("srtp")
        if self.secured:
            self.check_far_srtp(srtp)
        seconds = audio_frames / per_second if per_second else 0
        # The microphone's 1 kHz tone is shown, not checked: what arrives
        # of it is far below the level sent (see README).
        self.step("far end", 'got %d video frames and %.1f s of audio from "%s" (1 kHz tone at %s dB)'
                  % (video, seconds, GUEST, max(tone) if tone else "no"))
        if self.args.kill_router:
            # The router's death cuts the far end's call short: what came is
            # matched, nothing more is asked.
            self.check_camera_pictures(pictures, required=False)
        elif video == 0 or audio_frames == 0:
            self.fail("far end: nothing received of the engine's camera or microphone")
        else:
            self.check_camera_pictures(pictures)
        if not self.args.kill_router:
            self.check_far_tone()

    def check_far_srtp(self, srtp):
        """The far end's stock libsrtp2 made and opened every packet of the
        secured call with the keys of the signalling (its summary)."""
        if not srtp and self.args.kill_router:
            self.step("far end", "no SRTP counts: the router's death ended the far end before its summary")
            return
        if not srtp:
            self.fail("far end: a secured call, but no SRTP counts in its summary")
            return
        failed = srtp.get("protect_failed", 0) + srtp.get("unprotect_failed", 0) + srtp.get("before_keys", 0)
        text = ("libsrtp2 (%s) protected %d RTP and %d RTCP packets, opened %d and %d; %d failed"
                % (srtp.get("suite"), srtp.get("protected", 0), srtp.get("protected_rtcp", 0),
                   srtp.get("unprotected", 0), srtp.get("unprotected_rtcp", 0), failed))
        if failed or (not self.args.kill_router and not (srtp.get("unprotected") and srtp.get("protected"))):
            self.fail("far end: " + text)
        else:
            self.step("far end", text)

    # The microphone's tone at the far end ----------------------------------

    def mic_processing(self):
        """Stage 1 switches the engine's echo suppression and gain control
        off, so that what the microphone plays reaches the far end as it
        is (with them on, a tone that never pauses is taken for noise or
        for the far end's echo and lowered by 20 dB and more)."""
        return {str(CONFIG_ECHO_CANCELLATION): 0, str(CONFIG_GAIN_CONTROL): 0}

    def check_far_tone(self):
        """The far end's record, second by second: in stage 1 every whole
        second after the first holds the microphone's 1 kHz sine through
        G.711, within 3 dB of its level and 30 dB above what is left once
        the sine is taken out, and sample for sample as the engine's own
        PCMU encoder codes the microphone's samples (its 8000-Hz conversion
        and G.711, computed by the far end: "exact_mismatch" 0). Stage 3
        (the add-on switches the processing on) shows it."""
        seconds = []
        try:
            with open(self.far_record) as f:
                for line in f:
                    e = json.loads(line).get("audio")
                    if e:
                        seconds.append((e.get("tone_db", -120), e.get("tone_fit_db", -120),
                                        e.get("exact_mismatch")))
        except (OSError, ValueError) as e:
            self.fail("far end: no record (%s)" % e)
            return
        # The first second holds the call's start; the far end's summary
        # gives its last second of audio (the record may hold no second
        # whole second in a short run).
        judged = seconds[1:]
        for line in self.router.tail(10 ** 6):
            got = (((json_line(line) or {}).get("farend") or {}).get("summary") or {}).get("received") or {}
            if "tone_fit_db" in got:
                judged.append((got.get("tone_db", -120), got["tone_fit_db"], got.get("exact_mismatch")))
        if self.args.stage == 1:
            text = ", ".join("%.1f dB (fit %.0f dB, %s samples off)" % (t[0], t[1], "?" if t[2] is None else t[2])
                             for t in judged) or "none"
        else:
            text = ", ".join("%.1f dB (fit %.0f dB)" % t[:2] for t in judged) or "none"
        if self.args.stage != 1:
            self.step("audio", "microphone's tone at the far end, after the engine's voice processing: %s" % text)
            return
        bad = [t for t in judged if abs(t[0] - MIC_TONE_DB) > 3 or t[1] < 30 or t[2] != 0]
        if not judged or bad:
            self.fail("audio: the microphone's tone (%.1f dB) at the far end, second by second: %s"
                      % (MIC_TONE_DB, text))
        else:
            self.step("audio", 'the microphone\'s %.1f dB tone from "%s" at the far end through G.711, bit-exact, '
                               'second by second: %s' % (MIC_TONE_DB, GUEST, text))

    def check_camera_pictures(self, pictures, required=True):
        """The far end's decoded pictures of the engine's camera, which plays
        the pattern's pictures 0 to 29 in a loop: after the first that
        matches its pattern picture (the far end reads the number in its band
        and measures the PSNR against that picture), every readable one
        matches. (The loop is too short for an order: the encoder may take
        one picture in many.)"""
        if "QUORVEL_SYNTHETIC_CAMERA_FRAMES" not in self.env:
            return
        matched, unmatched, unreadable = 0, [], 0
        for p in pictures:
            if p.get("frame", -1) < 0:
                unreadable += 1
            elif p.get("psnr", 0) >= 30:
                matched += 1
            elif matched:
                unmatched.append(p)
        if matched == 0 and (required or pictures):
            self.fail("far end: none of %d pictures of the engine's camera matches the pattern" % len(pictures))
        elif unmatched:
            self.fail("far end: %d pictures of the engine's camera do not match the pattern (first: %s)"
                      % (len(unmatched), json.dumps(unmatched[0])))
        else:
            self.step("camera", "%d of %d pictures the far end decoded match the engine's camera pattern "
                                "(%d unreadable)" % (matched, len(pictures), unreadable))

    def reconstructions(self):
        """The far end's encoder reconstructions: MD5 of the planes and FNV-1a
        of their ARGB, each to its pattern number."""
        md5 = {r["md5"]: r.get("frame") for r in getattr(self, "recon", [])}
        fnv = {r["argb_fnv"]: r.get("frame") for r in getattr(self, "recon", [])}
        return md5, fnv

    def compare_with_reconstruction(self, what, hashes, known, concealed=0):
        """Every hash from the first that equals one of the far end's
        reconstructions on must equal one: the decoder starts at a key
        frame, and shows from there exactly what the encoder coded. Only a
        picture the decoder concealed differs (a part of the stream that it
        did not get in time): concealed is how many it said it showed, and
        at most that many may differ."""
        if not known:
            self.fail("%s: the far end recorded no reconstruction" % what)
            return
        first = next((i for i, h in enumerate(hashes) if h in known), None)
        if first is None:
            self.fail("%s: none of %d frames equals a reconstruction of the far end's encoder" % (what, len(hashes)))
            return
        wrong = [i for i in range(first, len(hashes)) if hashes[i] not in known]
        numbers = [known[h] for h in hashes[first:] if h in known]
        backward = sum(1 for a, b in zip(numbers, numbers[1:]) if a is not None and b is not None and b < a)
        # Each later cycle's call has the far end call again, and its
        # pattern start again from its first picture.
        if len(wrong) > concealed or backward > self.args.cycles - 1:
            self.fail("%s: %d of %d frames after the first key frame differ from the encoder's reconstruction "
                      "(the decoder concealed %d), %d go backward"
                      % (what, len(wrong), len(hashes) - first, concealed, backward))
        else:
            self.step("frames", "%s: %d frames equal the far end encoder's reconstruction (%d before the first key "
                                "frame%s)" % (what, len(hashes) - first - len(wrong), first,
                                              "; %d differ, of %d the decoder concealed" % (len(wrong), concealed)
                                              if wrong else ""))

    def concealed_pictures(self):
        """How many pictures the engine's video decoder showed concealed, by
        its log (the run's folder "video"): shown with fewer layers decoded
        than rendered, reported concealed by the decoder itself, shown while
        a lost picture damaged its references, or made up between two
        decoded ones."""
        count = 0
        damaged = set()     # sources whose references a lost picture damaged
        flagged = set()     # sources whose next shown picture the decoder flagged
        for line in self.engine_log_lines():
            if "ZelH264SvcDecoderPlugIn" not in line:
                continue
            m = re.search(r"from source (\d+)", line)
            source = m.group(1) if m else None
            if "pictures are concealed until a lower level's picture" in line:
                damaged.add(source)
            elif "has clean references again" in line:
                damaged.discard(source)
            elif "Decoded image concealment flag true" in line:
                flagged.add(source)
            elif "Not displaying" in line:
                flagged.discard(source)
            else:
                m = re.search(r"Displaying (interpolated )?.*: (\d+) layers decoded, (\d+) rendered", line)
                if m:
                    if m.group(1) or int(m.group(2)) < int(m.group(3)) or source in damaged | flagged:
                        count += 1
                    flagged.discard(source)
        return count

    def check_out_frames(self):
        """Stage 1: the OUT 2811 frames (I420) against the reconstructions'
        MD5s."""
        import hashlib
        hashes = []
        for e in self.host_out:
            if e.get("out") != 2811:
                continue
            block = bytes.fromhex(e.get("hex") or "")
            if len(block) < 296:
                self.fail("frames: an OUT 2811 block of %d bytes" % len(block))
                continue
            w, h, fourcc, size = (int.from_bytes(block[o:o + 4], "little") for o in (276, 280, 284, 288))
            if block[284:288] != b"I420" or size != w * h * 3 // 2 or len(block) < 292 + size:
                self.fail("frames: OUT 2811 of %dx%d %r with %d bytes" % (w, h, block[284:288], size))
                continue
            hashes.append(hashlib.md5(block[292:292 + size]).hexdigest())
        md5, _ = self.reconstructions()
        self.compare_with_reconstruction("OUT 2811", hashes, md5, self.concealed_pictures())

    def end_router(self):
        """Ends the router's serving (a TCP frame reading "bye"), so that its
        far end leaves and writes its record."""
        import socket
        import struct
        try:
            with socket.create_connection(("127.0.0.1", self.router_port), timeout=5) as c:
                c.sendall(b"QZ\x00\x00" + struct.pack(">I", 3) + b"bye")
            self.router.proc.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            pass

    def start_capture(self):
        """tshark on lo for the portal's, the manager's and the router's
        ports, from before the page starts."""
        self.capture_file = os.path.join(self.peer_dir, "lo.pcapng")
        legs = {self.portal_port, self.manager_port, self.router_port, self.router_engine_port}
        ports = " or ".join(["tcp port %d" % p for p in sorted(legs)]
                            + ["udp"])
        self.capture = subprocess.Popen(["tshark", "-i", "lo", "-f", ports, "-w", self.capture_file],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                        start_new_session=True)
        for line in self.capture.stderr:
            if "Capturing on" in line:
                break
        threading.Thread(target=self.capture.stderr.read, daemon=True).start()

    def tls_legs(self):
        legs = [self.portal_port]
        if self.secured:
            legs += [self.manager_port, self.router_engine_port]
        return legs

    def tls_decode_as(self):
        """tshark finds TLS on these legs by its heuristic only when no
        dissector claims one of the connection's ports: an ephemeral port
        some protocol has registered (on either side) would have the leg's
        records read as that protocol and counted as plain. Every port of
        every connection to a TLS leg is decoded as TLS."""
        legs = self.tls_legs()
        out = subprocess.run(["tshark", "-r", self.capture_file, "-Y",
                              " || ".join("tcp.port == %d" % p for p in legs),
                              "-T", "fields", "-e", "tcp.srcport", "-e", "tcp.dstport"],
                             capture_output=True, text=True).stdout
        ports = set(legs)
        for line in out.splitlines():
            ports.update(int(f) for f in line.split() if f.isdigit())
        args = []
        for p in sorted(ports):
            args += ["-d", "tcp.port==%d,tls" % p]
        return args

    def malformed_packets(self):
        """Packets tshark calls malformed, but for one limit of its RTCP
        dissector: it stops at an application-layer feedback message of a
        type it does not know (the engine's own) and then counts the packets
        after it in the compound (a NACK, when one was due) as excess
        length. Such a compound counts as whole when its packets, walked by
        their own length fields, are all RTCP of version 2 and fill the
        datagram exactly, and tshark has nothing else to say of it."""
        out = subprocess.run(["tshark", "-r", self.capture_file, "-o", "rtp.heuristic_rtp:TRUE",
                              "-o", "rtcp.heuristic_rtcp:TRUE"] + self.tls_decode_as()
                             + ["-Y", "_ws.malformed", "-T", "fields",
                              "-E", "aggregator=|", "-e", "udp.payload", "-e", "_ws.expert.message"],
                             capture_output=True, text=True).stdout
        known = ("Unknown Application Layer Feedback Type", "Incorrect RTCP packet length information")
        malformed = 0
        for line in out.splitlines():
            if not line.strip():
                continue
            payload, _, messages = line.partition("\t")
            if not (messages and all(m.startswith(known) for m in messages.split("|"))
                    and rtcp_compound_is_whole(bytes.fromhex(payload))):
                malformed += 1
        return malformed

    def check_capture(self):
        self.capture.send_signal(signal.SIGINT)
        try:
            self.capture.wait(20)
        except subprocess.TimeoutExpired:
            self.capture.kill()
            self.capture.wait()

        decode_as = self.tls_decode_as()

        def count(display):
            # The media ports are the ICE candidates': RTP and RTCP are
            # found by their headers.
            out = subprocess.run(["tshark", "-r", self.capture_file, "-o", "rtp.heuristic_rtp:TRUE",
                                  "-o", "rtcp.heuristic_rtcp:TRUE"] + decode_as + ["-Y", display],
                                 capture_output=True, text=True).stdout
            return len([l for l in out.splitlines() if l.strip()])
        legs = [("portal", self.portal_port)]
        if self.secured:
            legs += [("manager", self.manager_port), ("router", self.router_engine_port)]
        for name, port in legs:
            hello = count("tcp.port == %d && tls.handshake.type == 1" % port)
            data = count("tcp.port == %d && tls.app_data" % port)
            # A retransmitted segment is not dissected again: its bytes
            # were TLS the first time.
            plain = count("tcp.port == %d && tcp.len > 0 && !tls && !tcp.analysis.retransmission" % port)
            if hello == 0 or data == 0 or plain:
                self.fail("capture: %s leg: %d client hellos, %d TLS records, %d plain segments"
                          % (name, hello, data, plain))
        if self.media and self.args.clear_far_end:
            self.check_engine_silent()
        elif self.media and self.secured:
            self.check_srtp_capture()
        elif self.media:
            rtp, sr, rr, sdes = (count(d) for d in ("rtp", "rtcp.pt == 200", "rtcp.pt == 201", "rtcp.pt == 202"))
            if rtp == 0 or rr == 0 or sdes == 0:
                self.fail("capture: media: %d RTP packets, %d RTCP with a receiver report, %d with SDES"
                          % (rtp, rr, sdes))
            elif sr == 0 and self.args.seconds >= SR_SECONDS:
                self.fail("capture: media: %d RTP packets but no RTCP sender report in %g s" % (rtp, self.args.seconds))
            else:
                self.step("capture", "%d RTP packets; RTCP: %d with a sender report, %d with a receiver report, "
                                     "%d with SDES" % (rtp, sr, rr, sdes))
            # The clear call shows what the secured one's H.264 check looks
            # for: the engine's and the far end's video payloads read so.
            h264 = h264_payloads([d.payload for d in self.captured_udp()])
            if h264 == 0:
                self.fail("capture: no clear RTP payload reads as H.264")
            else:
                self.step("capture", "clear media: %d RTP payloads read as H.264 (STAP-A or FU-A)" % h264)
        malformed = self.malformed_packets()
        if malformed:
            self.fail("capture: %d malformed packets" % malformed)
        else:
            self.step("capture", "TLS to the %s, no malformed packet (tshark on lo)"
                      % ("portal, the manager and the router" if self.secured else "portal"))

    def call_media(self):
        """The media addresses the engine's offers name, the far end's, and
        the SRTP master key (with its salt, as hex) each address's
        description announced, from the first description naming it."""
        engine, far, keys = set(), set(), {}
        for from_engine, packet in self.offers():
            for addresses, key in offer_media(packet):
                (engine if from_engine else far).update(addresses)
                for address in addresses:
                    if key:
                        keys.setdefault(address, key)
        return engine, far, keys

    def captured_udp(self, sent_only=False):
        """The datagrams of the engine's media as captured, in order (see
        call_datagrams): other runs on the machine share lo. An ICMP error
        quoting a datagram is not one."""
        out = subprocess.run(["tshark", "-r", self.capture_file, "-Y", "udp && !icmp && !icmpv6", "-T", "fields",
                              "-e", "frame.time_relative", "-e", "ip.src", "-e", "ipv6.src", "-e", "udp.srcport",
                              "-e", "ip.dst", "-e", "ipv6.dst", "-e", "udp.dstport", "-e", "udp.payload"],
                             capture_output=True, text=True).stdout
        found = []
        for line in out.splitlines():
            fields = line.split("\t")
            if len(fields) != 8 or not fields[3].isdigit() or not fields[6].isdigit():
                continue
            t, src4, src6, sport, dst4, dst6, dport, payload = fields
            found.append(Datagram(float(t or 0), media_endpoint("[%s]:%s" % (src4 or src6, sport)),
                                  media_endpoint("[%s]:%s" % (dst4 or dst6, dport)), bytes.fromhex(payload)))
        engine, far, _ = self.call_media()
        return call_datagrams(found, engine, far, sent_only)

    def check_srtp_capture(self):
        """Every media packet on the wire is SRTP that the far end's stock
        libsrtp2 opened (or made), and that stock libsrtp2 opens from the
        capture with the keys of its sender's offer."""
        try:
            with open(self.srtp_log) as f:
                log = f.readlines()
        except OSError as e:
            self.fail("capture: no SRTP log of the far end (%s)" % e)
            return
        datagrams = self.captured_udp()
        tag = SRTP_TAG.get(self.suite)
        faults, seen = check_srtp_wire([d.payload for d in datagrams], log, self.suite,
                                       lambda ats: describe_flows(datagrams, ats, tag))
        if tag is not None:
            srtppeer = os.path.join(self.build, "bin", "srtppeer")
            refused = unopened_srtp(datagrams, self.call_media()[2], self.suite, srtppeer)
            if refused:
                faults.append("%d captured packets that stock libsrtp2 did not open with the keys of their sender's "
                              "offer: %s" % (len(refused), "; ".join(describe_flows(datagrams, refused, tag))))
        for fault in faults:
            self.fail("capture: SRTP: %s" % fault)
        if not faults:
            self.step("capture", "SRTP (%s): %d RTP packets, each the clear length + %d bytes, %d RTCP with the "
                                 "SRTCP index and tag; the far end's libsrtp2 opened every one, and opens every one "
                                 "from the capture with its sender's keys; no payload reads as H.264"
                      % (self.suite, seen["rtp"], SRTP_TAG[self.suite], seen["rtcp"]))

    def report_cpu(self):
        if not self.cpu_joined or not self.cpu_ended or self.cpu_joined[1] is None or self.cpu_ended[1] is None:
            return
        seconds = self.cpu_ended[0] - self.cpu_joined[0]
        used = self.cpu_ended[1] - self.cpu_joined[1]
        if seconds > 0:
            self.step("cpu", "the engine's process: %.2f s of processor time per second of call (%.1f s in %.1f s; "
                             "%s)" % (used / seconds, used, seconds,
                                      "secured: %s" % self.suite if self.secured else "clear"))

    def kill_router(self):
        self.step("router", "killed mid-call")
        try:
            os.kill(self.router.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def offers(self):
        """The session initiates the router took in, in order, each as
        (whether the engine's, the packet): the far end's are told by its
        URI."""
        far_uri = None
        for line in self.router.tail(10 ** 6):
            e = json_line(line) or {}
            if (e.get("farend") or {}).get("ready"):
                far_uri = e["farend"]["ready"].get("uri")
            packet = e.get("packet") if e.get("dir") == "in" else None
            if not packet or ("<sInit>" not in packet and "<sessionInitiate>" not in packet):
                continue
            yield not far_uri or 'srcUri="%s"' % far_uri not in packet, packet

    def engine_offer(self):
        """The engine's own first session initiate to the router, or None."""
        return next((packet for engine, packet in self.offers() if engine), None)

    def finish_unsecured(self):
        """A secured session whose far end offers no SRTP crypto: the engine
        ends the call with its error, the page never has the conference,
        and the helper still exits 0."""
        names = [p.get("callback") for p in self.page if p.get("callback")]
        if self.suite is None:
            self.suite = self.offered_suite()
        if self.suite not in SRTP_TAG:
            self.fail("conference: the session is secured but the engine offered %s" % (self.suite or "no crypto"))
        text = "The peer's media description has no usable SRTP crypto data; ending the secured call"
        logged = any(text in line for line in self.engine_log_lines())
        if "onSarvoJoinedIn" in names:
            self.fail("conference: joined although the far end offers no SRTP crypto")
        elif not logged:
            self.fail('conference: not joined, but the engine never logged "%s"' % text)
        else:
            self.step("conference", 'not joined: the engine offered %s, the far end no crypto, and the engine '
                                    'ended the call ("%s")' % (self.suite, text))
        if self.exit_event is None or self.exit_event.get("code") != 0:
            self.fail("helper exited %s" % json.dumps(self.exit_event))
        else:
            self.step("helper", "exited 0")

    def check_engine_silent(self):
        """Not one RTP or RTCP packet left the engine's media addresses
        (those its offers named) of a call it could not secure."""
        addresses = self.call_media()[0]
        if not addresses:
            self.fail("capture: the engine's offer names no media address")
            return
        sent = len([d for d in self.captured_udp(sent_only=True) if media_packet(d.payload)])
        if sent:
            self.fail("capture: %d RTP or RTCP packets from the engine's media addresses in a call it could not "
                      "secure" % sent)
        else:
            self.step("capture", "no RTP or RTCP packet from the engine's %d media addresses" % len(addresses))

    def finish_wrong_name(self):
        """A peer whose certificate names another host: the engine refused
        the connection before a message went over it, and the page's join
        failed (or was given up) without the conference."""
        names = [p.get("callback") for p in self.page if p.get("callback")]
        if "onSarvoJoinedIn" in names:
            self.fail("conference: joined although the %s's certificate names another host" % self.args.wrong_name)
        if self.args.wrong_name == "portal":
            requests = [l for l in self.portal.tail(10 ** 6) if (json_line(l) or {}).get("request")]
            if requests:
                self.fail("portal: %d requests reached a portal whose certificate names another host" % len(requests))
            else:
                self.step("portal", "refused: its certificate names other.test, no request was sent")
        else:
            lines = [json_line(l) or {} for l in self.manager.tail(10 ** 6)]
            opened = [e for e in lines if e.get("event") == "tls-open"]
            frames = [e for e in lines if e.get("event") in ("frame", "epmp")]
            if not opened:
                self.fail("manager: the engine never connected")
            elif frames:
                self.fail("manager: %d messages went over a connection to a manager whose certificate names "
                          "another host" % len(frames))
            else:
                self.step("manager", "refused: its certificate names other.test, %d connections closed before a "
                                     "message" % len(opened))
        if self.exit_event is None or self.exit_event.get("code") != 0:
            self.fail("helper exited %s" % json.dumps(self.exit_event))
        else:
            self.step("helper", "exited 0")

    def finish(self):
        if self.args.wrong_name:
            self.finish_wrong_name()
            return
        if self.args.clear_far_end:
            self.finish_unsecured()
            return
        names = [p.get("callback") for p in self.page if p.get("callback")]
        if not self.media:
            self.step("video", "not checked: the router peer has no far participant with media")
            self.step("audio", "not checked: no far media")
            self.step("far end", "not checked: no far media")
        else:
            self.check_media()
        self.report_cpu()
        if "onConferenceEnd" in names and "OnSarvoConfLog" in names:
            self.step("left", "conference ended, statistics report sent (%s)" % self.conf_log_summary())
            if self.args.cycles > 1:
                joined, ended = names.count("onSarvoJoinedIn"), names.count("onConferenceEnd")
                if joined == ended == self.args.cycles:
                    self.step("cycles", "%d joins and leaves in one helper process" % joined)
                else:
                    self.fail("cycles: %d joins and %d ends of %d" % (joined, ended, self.args.cycles))
        elif "onConferenceEnd" in names:
            self.fail("left: no statistics report after the conference ended")
        for wanted in ("onSarvoInitComplete", "onSarvoJoinedIn", "onSarvoUserEnter", "onConferenceEnd"):
            if wanted not in names:
                self.fail("page: no %s" % wanted)
        if self.exit_event is None:
            self.fail("helper did not exit")
        else:
            code = self.exit_event.get("code")
            if code == 0:
                self.step("helper", "exited 0")
            else:
                self.fail("helper exited %s" % json.dumps(self.exit_event))
        self.check_secrets()
        self.compare_golden("peers.txt", self.peer_transcript(), "peer transcripts")
        self.check_static_resends()
        self.compare_golden("page.txt", self.page_callbacks(), "the page's callbacks")

    def page_callbacks(self):
        """The page's callbacks in order, without its log lines and frames
        (their number follows the media's timing) and with a participant's
        repeated entries (the roster's refreshes) collapsed. The far
        participant's sources come and go on the media's own thread: they
        are a strand of their own, after the rest."""
        names, sources = [], []
        for p in self.page:
            name = p.get("callback")
            if name in (None, "onSarvoLog", "onSarvoRender"):
                continue
            if name.startswith("OnRemoteSource"):
                sources.append("sources " + name)
                continue
            if names and names[-1] == name and name in ("onSarvoUserEnter", "OnParticipantsLimit"):
                continue
            names.append(name)
        return names + sources

    def conf_log_summary(self):
        """The report's parts (receive and send statistics, each Base64 of
        zlib-compressed JSON lines) checked; what they hold, counted."""
        import zlib
        text = (self.conf_log or {}).get("log", "") if isinstance(self.conf_log, dict) else ""
        # name=value pairs joined by "&", the values Base64 as they stand.
        parts = {}
        for pair in text.split("&") if text else []:
            name, _, value = pair.partition("=")
            parts[name] = [value]
        if not parts:
            self.fail("left: the statistics report has no parts")
            return "no parts"
        counts = []
        for name in sorted(parts):
            value = parts[name][0]
            if not value:
                counts.append("%s empty" % name)
                continue
            try:
                data = zlib.decompress(base64.b64decode(value))
                lines = [json.loads(line) for line in data.decode().splitlines() if line.strip()]
            except Exception as e:  # noqa: BLE001
                self.fail("left: %s does not decode into JSON lines (%s)" % (name, e))
                continue
            counts.append("%s %d lines" % (name, len(lines)))
        return ", ".join(counts)

    # --- stage 1: the engine test host plays the add-on ---------------------

    def run_engine_host(self):
        record = bytearray(604)

        def put(offset, size, text):
            data = text.encode()[:size - 1]
            record[offset:offset + len(data)] = data
        put(0, 257, self.portal_url)
        put(257, 128, ROOM_KEY)
        put(385, 128, GUEST)
        put(513, 17, self.pin)
        record[532:536] = (2).to_bytes(4, "little")
        video = os.path.join(self.run, "video") + "/"
        os.makedirs(video, exist_ok=True)
        log = {"folder": video, "prefix": "video_log", "maxSize": 0x500000,
               "filter": "fatal error warning debug@App debug@AppGui debug@AppEvents info@AppEpmpClient info@ZelApp "
                         "info@AppWebProxy info@App info@AppEvents info@ZelAppFramework debug@ZelH264SvcDecoderPlugIn"}
        # What the add-on does: initialise, start with its profile, adjust
        # the configuration, send the room link; leave after the time in
        # the conference; stop and uninitialise.
        script = [
            dict(op="initialize", **log),
            dict(op="start", profile={"appDataSubPath": "", "registryKey": "", "productName": "Quorvel",
                                      "productFolder": "", "makerFolder": "", "certificateFolder1": ".\\",
                                      "certificateFolder2": ".\\"}, **log),
            {"op": "configure", "int32": {str(CONFIG_CAMERA_SELECTED): 0, str(CONFIG_SELF_VIEW_POLICY): 1,
                                          str(CONFIG_AUTO_SIGN_IN): 0, **self.mic_processing()}},
            {"op": "event", "id": 1604, "hex": bytes(record).hex()},
            {"op": "awaitOut", "id": 1200, "timeoutMs": 30000},
            # The roster: the add-on asks for the participants on each change.
            {"op": "awaitOut", "id": 1202, "timeoutMs": 30000},
            {"op": "request", "id": 101600, "hex": ""},
            {"op": "request", "id": 101503, "hex": "00" * 7712},
            # Frames as I420, as the add-on asks once the conference is active.
            {"op": "request", "id": WATCH_FRAME_FORMAT, "hex": b"I420".hex()},
            # The page watches the entering participant at 320x240.
            {"op": "event", "id": WATCH_VIDEO_SOURCE, "hex": watch_record(FAR_URI, 320, 240).hex()},
            {"op": "wait", "ms": int(self.args.seconds * 1000)},
        ]
        # On a loaded machine the far participant's first key frame can come
        # after that time; the stay then lasts until it comes, so that there
        # are frames to check.
        if self.media:
            script.append({"op": "awaitOut", "id": 2811, "timeoutMs": 30000})
        script += [
            {"op": "event", "id": 201, "hex": ""},
            {"op": "awaitOut", "id": 1201, "timeoutMs": 30000},
            # The conference's end (1201) comes before the engine clears the
            # call, and the clearing is what tells the manager the endpoint
            # left (its EndpointChanged); 1203 comes once it is done. A stop
            # on 1201 races that report to the manager client's queue and,
            # when it wins, the Exit goes first and the report is dropped.
            {"op": "awaitOut", "id": 1203, "timeoutMs": 30000},
            {"op": "stop"},
            {"op": "uninitialize"},
        ]
        path = os.path.join(self.run, "enginehost.script")
        with open(path, "w") as f:
            f.write("".join(json.dumps(c) + "\n" for c in script))
        library = os.path.join(self.build, "bin", "libSarvoClientDll.so")
        argv = [os.path.join(self.build, "bin", "enginehost"), library, path]
        self.host = Peer("enginehost", argv, self.run, self.env, os.path.join(self.peer_dir, "enginehost.log"))
        self.peers.append(self.host)

    def follow_engine_host(self):
        deadline = time.monotonic() + self.args.seconds + 120
        while self.host.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        if self.host.proc.poll() is None:
            self.fail("the engine test host did not end")
        self.host.thread.join(5)
        lines = [json_line(line) for line in self.host.tail(10 ** 6)]
        self.host_out = [e for e in lines if e is not None]
        for e in self.host_out:
            if "out" not in e:
                continue
            if e["out"] == 2305 and len(e["hex"]) >= 16:
                stage = int.from_bytes(bytes.fromhex(e["hex"][8:16]), "little")
                if stage == 2:
                    self.step("guest", '"%s" signed in' % GUEST)
            elif e["out"] == 1200:
                self.step("conference", "joined room %s (%s)" % (ROOM, self.call_security()))
        results = [e for e in self.host_out if "result" in e]
        for e in results:
            if e["result"] in ("initialize", "start") and e.get("value") is not True:
                self.fail("engine: %s returned %s" % (e["result"], e.get("value")))
            if e["result"] == "awaitOut" and e.get("value") is not True:
                self.fail("engine: an awaited OUT event did not come")
        if self.host.proc.returncode != 0:
            self.fail("the engine test host exited %s" % self.host.proc.returncode)

    def out_summary(self, events):
        """The OUT events that make the road, in order: stages of the room
        link, manager statuses, the join and its progress, call states, the
        conference, participants and sources, frames; repeats of statuses,
        progress and frames collapsed."""
        out = []
        groups = {}

        def word(e, at):
            block = bytes.fromhex(e.get("hex") or "")
            return int.from_bytes(block[at:at + 4], "little") if len(block) >= at + 4 else None
        for e in events:
            i = e["out"]
            if i == 2305:
                line = "2305 stage %s result %s" % (word(e, 4), word(e, 0))
            elif i in (400, 2500, 1202):
                line = "%d %s" % (i, word(e, 0))
            elif i in (900, 901, 1200, 1201, 1203, 1210, 1211, 2811, 100):
                line = "%d" % i
            else:
                continue
            group = ("room link" if i == 2305 else "manager" if i == 400 else "sources" if i in (1210, 1211)
                     else "frames" if i == 2811 else "call")
            lines = groups.setdefault(group, [])
            # A status the host already has may come again as the manager
            # client stops (its own stop, the closed connection): one line.
            if i in (400, 901, 2811) and line in lines[-1:]:
                continue
            lines.append(line)
        # Each strand in its own order: the portal's, the manager's and the
        # call's events come from their own threads and interleave as they
        # run, as do the far participant's sources and frames with the
        # call's progress. How many frames came follows the media's timing:
        # they are one line.
        for group in ("room link", "manager", "call", "sources", "frames"):
            out += ["%-9s %s" % (group, line) for line in groups.get(group, [])]
        return out

    def finish_engine_host(self):
        outs = [e for e in self.host_out if "out" in e]
        summary = self.out_summary(outs)
        self.compare_golden("stage1.txt", summary, "stage 1 OUT sequence")
        if self.args.update_golden:
            with open(os.path.join(HERE, "golden", "stage1-out.jsonl"), "w") as f:
                for e in self.host_out:
                    if e.get("out") == 2811:
                        continue  # frames follow the media's timing; the replay fires none
                    if "out" in e or e.get("result") in ("start", "event", "request"):
                        f.write(json.dumps(e) + "\n")
        self.check_secrets()
        self.compare_golden("peers.txt", self.peer_transcript(), "peer transcripts")
        self.check_static_resends()

    def compare_golden(self, name, lines, what):
        golden = os.path.join(HERE, "golden", name)
        with open(os.path.join(self.peer_dir, name), "w") as f:
            f.write("\n".join(lines) + "\n")
        if self.args.update_golden:
            with open(golden, "w") as f:
                f.write("\n".join(lines) + "\n")
            return
        if not self.args.golden:
            return
        with open(golden) as f:
            expected = f.read().splitlines()
        if expected != lines:
            import difflib
            diff = list(difflib.unified_diff(expected, lines, "golden", "this run", lineterm="", n=1))
            self.fail("%s differs from golden/%s\n%s" % (what, name, "\n".join(diff[:40])))
        else:
            self.step("golden", "%s equals golden/%s (%d lines)" % (what, name, len(lines)))

    # --- stage 2: the add-on against the stand-in engine --------------------

    def run_replay(self):
        """The stand-in engine fires stage 1's OUT events: those after the
        start once started, those after the room link once the page joins,
        those after the watch once the page watches the far participant,
        the rest once it leaves."""
        phases = {"SarvoClientStart": [], "SarvoClientSendEvent:1604": [],
                  "SarvoClientSendEvent:%d" % WATCH_VIDEO_SOURCE: [], "SarvoClientSendEvent:201": []}
        # The script's IN events in order: the room link, the watch, the leave.
        events = [name for name in phases if name != "SarvoClientStart"]
        phase = None
        answers = []
        with open(os.path.join(HERE, "golden", "stage1-out.jsonl")) as f:
            for line in f:
                e = json.loads(line)
                if e.get("result") == "request":
                    answers.append(e)
                elif e.get("result") == "start":
                    phase = "SarvoClientStart"
                elif e.get("result") == "event":
                    phase = events.pop(0)
                elif "out" in e and phase is not None and e["out"] != 2811:
                    phases[phase].append({"out": e["out"], "hex": e["hex"]} if e["hex"] else {"out": e["out"]})
        script = os.path.join(self.run, "stubengine.script")
        with open(script, "w") as f:
            for on, fire in phases.items():
                f.write(json.dumps({"on": on, "fire": fire}) + "\n")
            # The engine's answers to the add-on's requests (the participants).
            for request, e in zip((101600, 101503), answers):
                f.write(json.dumps({"request": request, "result": e["value"], "hex": e["hex"]}) + "\n")
        self.env["QUORVEL_STUBENGINE_SCRIPT"] = script
        self.env["QUORVEL_STUBENGINE_RECORD"] = os.path.join(self.run, "stubengine.jsonl")
        self.portal_url = "https://127.0.0.1:1/"
        self.run_host()

    def finish_replay(self):
        self.compare_golden("page.txt", self.page_callbacks(), "the page's callbacks")
        if self.exit_event is None or self.exit_event.get("code") != 0:
            self.fail("helper exited %s" % json.dumps(self.exit_event))
        else:
            self.step("helper", "exited 0")

    def peer_transcript(self):
        """What the peers saw, normalised: ids by order of appearance,
        heartbeats (timing) and the endpoint's own id and version left out."""
        out = []
        for line in self.portal.tail(10 ** 6):
            e = json_line(line)
            if e and "request" in e:
                out.append("portal  %s %s" % ("https" if e.get("tls") else "http",
                                               (e.get("soapaction") or "").strip('"')))
        # The manager numbers messages by order of appearance, heartbeats
        # included; with them left out, the rest are numbered again, or a
        # heartbeat that a slow run fits in would shift every later number.
        numbers = {}
        manager = []

        def renumber(match):
            return "#%d" % numbers.setdefault(match.group(1), len(numbers))
        with open(os.path.join(self.peer_dir, "manager.transcript")) as f:
            for line in f:
                line = line.rstrip("\n")
                if " Heartbeat " in line:
                    continue
                line = re.sub(r"#(\d+)", renumber, line, count=1)
                line = re.sub(r"sender=[0-9A-F]{32}", "sender={ep}", line)
                line = re.sub(r"Version=\$Name: [^$]*\$", "Version={version}", line)
                line = re.sub(r"(AppMsg|AppEventMsg)=(\S+)", lambda m: "%s=%s" % (m.group(1), ycap_summary(m.group(2))),
                              line)
                line = re.sub(r"RouterAddress=scxp:127\.0\.0\.1:\d+", "RouterAddress=scxp:127.0.0.1:{router}", line)
                manager.append(line)
        # The endpoint answers a command on the thread that received it,
        # while what the command set off (the bind's answer, an AppEvent)
        # goes out from another: each answer is put right after its command.
        for answer in [line for line in manager if line.startswith("EP> Response ")]:
            command = "SM> Command " + answer.split(" ", 2)[2].split(" sender=")[0] + " "
            asked = next((i for i, line in enumerate(manager) if line.startswith(command)), None)
            if asked is not None:
                manager.remove(answer)
                manager.insert(asked + 1, answer)
        out += ["manager " + line for line in manager]
        dialogs = {}
        scxp, cmcp = [], []
        far_uri = None

        def dialog(match):
            return "%s>%s<" % (match.group(1), dialogs.setdefault(match.group(2), len(dialogs) + 1))
        for line in self.router.tail(10 ** 6):
            e = json_line(line)
            if not e:
                continue
            if (e.get("farend") or {}).get("ready"):
                far_uri = e["farend"]["ready"].get("uri")
            if "packet" in e and e.get("dir") in ("in", "out"):
                # The guest's session only: the far end's own session (and
                # the offers the router passes on to it) follow the media's
                # timing.
                ends = re.search(r'srcUri="([^"]*)" dstUri="([^"]*)"', e["packet"])
                if ends and far_uri in ends.groups():
                    continue
                for name in re.findall(r"<(sInit|sAns|sAcc|sTerm|sRej|sUpd)\b", e["packet"]):
                    line = "router  scxp %s %s" % (e["dir"], name)
                    # The far participant's sources reach the guest as one
                    # offer each, sent as the far end opens them: how many
                    # and when follows the media's timing, so the first
                    # stands for them all.
                    if line == "router  scxp out sInit" and line in scxp:
                        continue
                    if not (scxp and scxp[-1] == line):
                        scxp.append(line)
            elif "cmcp" in e:
                doc = e["doc"]
                if doc.startswith("<replies"):
                    continue
                doc = re.sub(r"<from>[^<]*</from>", "", doc)
                doc = re.sub(r"(local|remote)>(\d+)<", dialog, doc)
                doc = re.sub(r"&lt;content.*?&lt;/content&gt;|&lt;content.*", "{roster}", doc)
                doc = re.sub(r"<evt>.*?</evt>", "<evt>{roster}</evt>", doc)
                cmcp.append("router  cmcp %s %s" % (e["cmcp"], doc))
        # What the resource check asked again follows the run's timing
        # (fold_static_resends); check_static_resends reports it.
        self.static_shows = [show for show in map(static_show, cmcp) if show]
        cmcp, self.static_resends = fold_static_resends(cmcp, self.engine_top_fps())
        # The session's and the membership's commands each in their order
        # (the two interleave as the threads run).
        return out + scxp + cmcp

    def engine_log_lines(self):
        """The lines of the engine's log (the run's folder "video"), oldest
        file first."""
        folder = os.path.join(self.run, "video")
        for name in sorted(n for n in os.listdir(folder) if n.endswith(".log")):
            with open(os.path.join(folder, name), errors="replace") as f:
                yield from f

    def engine_top_fps(self):
        """The frame rate that the processor ladder's very-low rung raises
        windows to: 60 on what the engine found a high-end machine."""
        return 60 if any("Found high end system" in line for line in self.engine_log_lines()) else 30

    def check_static_resends(self):
        """Reports the show requests that the resource check sent again (left
        out of the golden comparison). With the renderer's log (stage 1, whose
        log keeps the application framework's info lines) every whole show
        request for the far participant must be one that the renderer logged,
        a raised frame rate after the very-low rung."""
        resent = self.static_resends
        if resent:
            self.step("shows", "the resource check asked for source %d again: %s"
                      % (resent[0]["sid"], ", ".join("%d fps at %d bps" % (s["fps"], s["bw"]) for s in resent)))
        if self.args.stage != 1:
            return
        sid = self.static_shows[0]["sid"] if self.static_shows else None
        far = [show for show in self.static_shows if show["sid"] == sid]
        for problem in static_show_log_problems(far, self.engine_log_lines(), FAR_NAME):
            self.fail("shows: " + problem)

    def check_secrets(self):
        """No file the programs wrote holds the access keys, the bind's
        answer or the PIN (the peers' own records are left out)."""
        secrets = {"access key": self.pak2, "first access key": self.pak, "PIN": self.pin}
        answer = challenge.answer(self.pak2, self.bind_challenge, len(self.pak2))
        secrets["challenge answer"] = answer
        found = []
        self.files_checked = 0
        for top, dirs, files in os.walk(self.run):
            if os.path.abspath(top).startswith(self.peer_dir):
                continue
            for name in files:
                path = os.path.join(top, name)
                if name == "road.js":
                    continue
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                self.files_checked += 1
                for what, secret in secrets.items():
                    if secret.encode() in data:
                        found.append("%s in %s" % (what, os.path.relpath(path, self.run)))
        for f in found:
            self.fail("secret: " + f)
        if not found:
            self.step("secrets", "no file of the run holds the access keys, the challenge answer or the PIN "
                                 "(%d files)" % self.files_checked)

    def stop_all(self):
        capture = getattr(self, "capture", None)
        if capture is not None and capture.poll() is None:
            capture.kill()
            capture.wait()
        for peer in reversed(self.peers):
            peer.stop()

    def report_failure(self):
        for peer in self.peers:
            for line in peer.tail(6):
                print("  %-9s %s" % (peer.name, line[:300]), file=sys.stderr)


def ycap_summary(text):
    """A YCAP text carried in Base64, named by its request or answer."""
    try:
        doc = base64.b64decode(text).decode("utf-8", "replace")
    except ValueError:
        return "{not base64}"
    kind = "request" if "<Request>" in doc else "answer" if "<Response>" in doc else "message"
    name = re.search(r"<(BindUser|UnbindUser|[A-Z][A-Za-z]*Request)>", doc)
    return "{%s %s}" % (name.group(1) if name else "YCAP", kind)


# A show request for one source with the renderer's whole allocation (as
# opposed to a watch's first request, which names only its size and rate).
STATIC_SHOW = re.compile(r"<cShow><sid>(?P<sid>\d+)</sid><state>on</state>"
                         r"<p><ws><w>(?P<w>\d+)</w><h>(?P<h>\d+)</h></ws><fps>(?P<fps>\d+)</fps>"
                         r"<pr>(?P<pr>\d+)</pr><pref>(?P<pref>\d+)</pref><bw>(?P<bw>\d+)</bw></p></cShow>")
# The renderer's log of each such request, and of the processor ladder's
# very-low rung, which raises every window's frame rate to the top.
STATIC_SHOW_LOGGED = re.compile(r"Static Show requested for (?P<name>.*): (?P<w>\d+)x(?P<h>\d+)x(?P<fps>\d+) "
                                r"with (?P<pr>\d+) pps and (?P<bw>\d+) bps")
VERY_LOW_RAISE = "Very Low CPU - Increasing the decode FPS to max"


def static_show(line):
    """The fields of a cmcp line that the guest sent with a whole show
    request, as integers, or None."""
    m = STATIC_SHOW.search(line) if line.startswith("router  cmcp in ") else None
    return {k: int(v) for k, v in m.groupdict().items()} if m else None


def fold_static_resends(lines, top_fps):
    """The transcript without the show requests that the renderer's resource
    check sends again for a statically watched source, and those requests.
    Once a call has lasted the check's interval (5 s), each check that finds
    the received bandwidth or the processor load moved runs the allocation
    again, and the allocation asks for every static window again: the
    bandwidth is then the newly averaged one, and the frame rate the watch's
    or, once the processor ladder's very-low rung was taken (the machine's
    load below the low threshold while nothing is cut), the top rate
    (30 frames a second, 60 on a high-end machine). Whether a run lasts that
    long and what it measures follow its timing; anything else in a request
    after the first (another size, pixel rate, preference or frame rate) is
    kept, so that the golden comparison shows it."""
    first, kept, resent = {}, [], []
    for line in lines:
        show = static_show(line)
        settled = first.get(show["sid"]) if show else None
        if show and settled is None:
            first[show["sid"]] = show
        elif show and all(show[k] == settled[k] for k in ("w", "h", "pr", "pref")) and \
                show["fps"] in (settled["fps"], top_fps) and show["bw"] > 0:
            resent.append(show)
            continue
        kept.append(line)
    return kept, resent


def static_show_log_problems(shows, log_lines, name):
    """What the engine's log (with the application framework's info lines)
    does not bear out of the whole show requests the guest sent for one
    source (shows: the first, then those sent again, in order): each is the
    renderer's own static request with the same values, and one above the
    first's frame rate follows the very-low rung."""
    logged, raised, problems = [], False, []
    for line in log_lines:
        if VERY_LOW_RAISE in line:
            raised = True
        m = STATIC_SHOW_LOGGED.search(line)
        if m and m.group("name") == name:
            logged.append(({k: int(v) for k, v in m.groupdict().items() if k != "name"}, raised))
    fields = ("w", "h", "fps", "pr", "bw")
    sent = [tuple(s[k] for k in fields) for s in shows]
    asked = [tuple(s[k] for k in fields) for s, _ in logged]
    if sent != asked:
        problems.append("the guest sent whole show requests %s, the renderer logged %s" % (sent, asked))
    for show, after_raise in logged[1:]:
        if show["fps"] > logged[0][0]["fps"] and not after_raise:
            problems.append("a show request at %d frames a second (first %d) before the very-low rung"
                            % (show["fps"], logged[0][0]["fps"]))
    return problems


def fnv1a_bytes(text):
    h = 0x811C9DC5
    for b in text.encode():
        h ^= b
        h = (h * 0x01000193) & 0xFFFFFFFF
    return h


class RoadError(Exception):
    def __init__(self, text, peer=None):
        super().__init__(text)
        self.peer = peer


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", required=True)
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--json", action="store_true")
    p.add_argument("--run-dir")
    p.add_argument("--kill-router", action="store_true")
    p.add_argument("--keep", action="store_true", help="keep the run folder")
    p.add_argument("--golden", action="store_true", help="compare the peers' transcripts with golden/peers.txt")
    p.add_argument("--update-golden", action="store_true", help="write golden/peers.txt from this run")
    p.add_argument("--wrong-name", choices=("portal", "manager"),
                   help="that peer serves a certificate of the test CA for another host name: the engine must "
                        "refuse the connection")
    p.add_argument("--capture", action="store_true",
                   help="capture lo with tshark (root) and check the TLS legs and that no packet is malformed")
    p.add_argument("--clear", action="store_true",
                   help="a deployment whose manager the portal names without TLS: the product's call is then "
                        "clear (signalling over TCP, media over plain RTP)")
    p.add_argument("--clear-far-end", action="store_true",
                   help="the far end offers no SRTP crypto in a secured session: the engine must end the call "
                        "with an error and send no media packet")
    p.add_argument("--cycles", type=int, default=1, help="join and leave this many times in one helper process")
    p.add_argument("--page", default="page.js", help="the page script, beside this file")
    p.add_argument("--stage", type=int, choices=(1, 2, 3), default=3,
                   help="1: the engine test host plays the add-on; 2: the add-on against the stand-in engine "
                        "replaying stage 1's transcript; 3: the whole chain (default)")
    args = p.parse_args()

    def stop(signum, frame):
        raise RoadError("stopped by signal %d" % signum)
    # A test's time-out ends the harness with SIGTERM: the peers still stop.
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    road = Road(args)
    ok = False
    try:
        road.prepare()
        if args.stage == 2:
            road.run_replay()
            road.follow()
            road.finish_replay()
        elif args.stage == 1:
            road.start_peers()
            road.run_engine_host()
            road.follow_engine_host()
            if road.media:
                road.end_router()
                road.check_far_end()
                road.check_out_frames()
            road.finish_engine_host()
        else:
            road.start_peers()
            if args.capture:
                road.start_capture()
            road.run_host()
            road.follow()
            # The far end's record is read once the router has ended its
            # serving; a refused peer (or a call the engine could not
            # secure) leaves the router waiting for a session that never
            # comes, and nothing of it is read.
            if road.media and not args.kill_router and not args.wrong_name and not args.clear_far_end:
                road.end_router()
            road.finish()
            if args.capture:
                road.check_capture()
        ok = not road.failures
    except RoadError as e:
        road.fail(str(e))
    except subprocess.CalledProcessError as e:
        road.fail("%s: %s" % (" ".join(e.cmd[:2]), (e.stderr or b"").decode(errors="replace").strip()))
    finally:
        road.stop_all()
        if not ok:
            road.report_failure()
            print("run folder: %s" % getattr(road, "run", "?"), file=sys.stderr)
        elif not args.keep and not args.run_dir:
            shutil.rmtree(road.run, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
