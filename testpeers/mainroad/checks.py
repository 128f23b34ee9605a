#!/usr/bin/env python3
"""The road's own checks on fixed inputs: what a loaded run changes (a
heartbeat, an answer overtaken, a concealed picture) passes, and what a
fault changes does not."""
import base64
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mainroad  # noqa: E402

EP = "716B580C36239278BDFF83B6940D21A9"


class NoLines:
    def tail(self, n):
        return []


class Lines(NoLines):
    def __init__(self, lines):
        self.lines = lines

    def tail(self, n):
        return self.lines[-n:]


def cmcp_in(body):
    return '<commands version="5"><command><dialogId><local>1</local><remote>2</remote></dialogId>%s' \
           '</command></commands>' % body


def whole_show(fps=15, bw=100000000, w=320, h=240, pref=31, sid=1001):
    return ("<cShow><sid>%d</sid><state>on</state><p><ws><w>%d</w><h>%d</h></ws><fps>%d</fps><pr>4294967295</pr>"
            "<pref>%d</pref><bw>%d</bw></p></cShow>" % (sid, w, h, fps, pref, bw))


def show_logged(fps=15, bw=100000000, name="Far One"):
    return ("12-30 08:19:28.564 INFO  ZelAppFramework Static Show requested for %s: 320x240x%d with 4294967295 pps "
            "and %d bps [ Media Socket/Timer loop, ZelAppRendererShowStatic, x.cpp:1 ]\n" % (name, fps, bw))


VERY_LOW = ("12-30 08:19:28.564 INFO  ZelAppFramework Very Low CPU - Increasing the decode FPS to max. Total = 1 "
            "increased = 1 [ Media Socket/Timer loop, ZelAppRendererApplyLowCpuUsage, x.cpp:1 ]\n")


def road(folder):
    r = mainroad.Road.__new__(mainroad.Road)
    r.run = folder
    r.peer_dir = folder
    r.portal = r.router = NoLines()
    r.failures, r.steps = [], []
    r.args = type("Args", (), {"json": True, "cycles": 1})()
    return r


def decoder_line(text):
    return "12-17 23:55:31.016 DEBUG ZelH264SvcDecoderPlugIn %s [ H264 Decoder (source 1001)-0, f, x.cpp:1 ]\n" % text


def shown(ts, decoded, rendered, interpolated=False):
    return decoder_line("Displaying %slevel 0 frame from source 1001 with timestamp %d at monotonic time 1.0: "
                        "%d layers decoded, %d rendered; current display clock rate 0."
                        % ("interpolated " if interpolated else "", ts, decoded, rendered))


class Checks(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        os.makedirs(os.path.join(self.folder.name, "video"))

    def write(self, name, lines):
        with open(os.path.join(self.folder.name, name), "w") as f:
            f.write("".join(lines))

    def test_concealed_pictures_counts_what_the_decoder_reported(self):
        cases = [
            ("clean", [shown(1, 2, 2), shown(2, 2, 2)], 0),
            ("a layer missing", [shown(1, 2, 2), shown(2, 1, 2)], 1),
            ("damaged until clean", [
                decoder_line("Level 2 frame from source 1001 with timestamp 3 completed 1 of 2 layers: its level's "
                             "pictures are concealed until a lower level's picture."),
                shown(3, 1, 2), shown(4, 2, 2),
                decoder_line("Level 0 frame from source 1001 with timestamp 5 has clean references again."),
                shown(5, 2, 2)], 2),
            ("flagged by the decoder", [
                decoder_line("Decoded image concealment flag true does not match frames complete (2 layers decoded, "
                             "2 rendered) for frame with timestamp 6 from source 1001"),
                shown(6, 2, 2), shown(7, 2, 2)], 1),
            ("flagged, not shown", [
                decoder_line("Decoded image concealment flag true does not match frames complete (2 layers decoded, "
                             "2 rendered) for frame with timestamp 6 from source 1001"),
                decoder_line("Not displaying level 0 frame from source 1001 with timestamp 6 at monotonic time 1.0: "
                             "decoded image info has display == false"),
                shown(7, 2, 2)], 0),
            ("interpolated", [shown(8, 2, 2, interpolated=True)], 1),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                self.write("video/video_log1.log", lines)
                self.assertEqual(road(self.folder.name).concealed_pictures(), expected)

    def test_frames_that_differ_are_allowed_only_as_concealed(self):
        known = {"a": 1, "b": 2, "c": 3}
        cases = [
            (["x", "a", "b", "c"], 0, True),    # before the first key frame
            (["a", "x", "c"], 0, False),
            (["a", "x", "c"], 1, True),
            (["a", "x", "y", "c"], 1, False),
            (["a", "c", "b"], 1, False),        # backward
        ]
        for hashes, concealed, passes in cases:
            with self.subTest(hashes=hashes, concealed=concealed):
                r = road(self.folder.name)
                r.compare_with_reconstruction("OUT 2811", hashes, known, concealed)
                self.assertEqual(not r.failures, passes, r.failures)

    def test_transcript_numbers_and_order_do_not_follow_timing(self):
        expected = [
            "manager SM> Command AppMsg #0 sender=sm1",
            "manager EP> Response AppMsg #0 sender={ep}",
            "manager EP> Notification AppEvent #1 sender={ep}",
            "manager SM> Acknowledgement AppEvent #1 sender=sm1",
            "manager EP> Notification Exit #2 sender={ep}",
        ]
        runs = {
            "as in golden": ["SM> Command AppMsg #0 sender=sm1", "EP> Response AppMsg #0 sender=" + EP,
                             "EP> Notification AppEvent #1 sender=" + EP, "SM> Acknowledgement AppEvent #1 sender=sm1",
                             "EP> Notification Exit #2 sender=" + EP],
            "heartbeat and overtaken answer": [
                "SM> Command AppMsg #0 sender=sm1", "EP> Notification Heartbeat #1 sender=" + EP,
                "SM> Acknowledgement Heartbeat #1 sender=sm1", "EP> Notification AppEvent #2 sender=" + EP,
                "SM> Acknowledgement AppEvent #2 sender=sm1", "EP> Response AppMsg #0 sender=" + EP,
                "EP> Notification Exit #3 sender=" + EP],
        }
        for name, lines in runs.items():
            with self.subTest(name):
                self.write("manager.transcript", [line + "\n" for line in lines])
                self.assertEqual(road(self.folder.name).peer_transcript(), expected)
        # A notification missing still shows.
        self.write("manager.transcript", [line + "\n" for line in runs["as in golden"] if "Exit" not in line])
        self.assertNotEqual(road(self.folder.name).peer_transcript(), expected)

    def test_what_the_resource_check_asks_again_is_left_out_and_nothing_else(self):
        watch = "<cShow><sid>1001</sid><state>on</state><p><ws><w>320</w><h>240</h></ws><fps>15</fps></p></cShow>"
        leave = "<cLeave><c>1001</c></cLeave>"
        expected = ["router  cmcp in " + cmcp_in(body) for body in (watch, whole_show(), leave)]
        high_end = "12-30 08:19:27.000 INFO  App           Found high end system [ t, f, x.cpp:1 ]\n"
        # (what the engine sent after its watch's first request, engine log,
        # the requests left out: frame rate and bandwidth)
        runs = {
            "as in golden": ([whole_show()], [], []),
            "bandwidth moved": ([whole_show(), whole_show(bw=4365678), whole_show(bw=4365678)], [],
                                [(15, 4365678), (15, 4365678)]),
            "very-low rung": ([whole_show(), whole_show(fps=30)], [], [(30, 100000000)]),
            "raised, then back": ([whole_show(), whole_show(fps=30, bw=4256602), whole_show(bw=3013065)], [],
                                  [(30, 4256602), (15, 3013065)]),
            "very-low rung, high end": ([whole_show(), whole_show(fps=60)], [high_end], [(60, 100000000)]),
        }
        wrong = {
            "60 when not high end": [whole_show(), whole_show(fps=60)],
            "another frame rate": [whole_show(), whole_show(fps=20)],
            "another size": [whole_show(), whole_show(w=640, h=360)],
            "another preference": [whole_show(), whole_show(pref=30)],
            "no bandwidth": [whole_show(), whole_show(bw=0)],
            "raised before the first": [whole_show(fps=30), whole_show()],
            "another source": [whole_show(), whole_show(sid=1002)],
        }
        runs.update({name: (shows, [], []) for name, shows in wrong.items()})
        self.write("manager.transcript", [])
        for name, (shows, log, resent) in runs.items():
            with self.subTest(name):
                self.write(os.path.join("video", "video_log.log"), log)
                r = road(self.folder.name)
                bodies = [watch] + shows + [leave]
                r.router = Lines([json.dumps({"cmcp": "in", "doc": cmcp_in(body)}) for body in bodies])
                lines = r.peer_transcript()
                if name in wrong:
                    self.assertNotEqual(lines, expected)
                else:
                    self.assertEqual(lines, expected)
                    self.assertEqual([(s["fps"], s["bw"]) for s in r.static_resends], resent)

    def test_every_whole_show_request_is_one_the_renderer_logged(self):
        first = mainroad.static_show("router  cmcp in " + cmcp_in(whole_show()))
        raised = mainroad.static_show("router  cmcp in " + cmcp_in(whole_show(fps=30, bw=4256602)))
        cases = [
            ("the first only", [first], [show_logged()], 0),
            ("raised after the very-low rung", [first, raised], [show_logged(), VERY_LOW, show_logged(30, 4256602)], 0),
            ("another participant's request aside", [first], [show_logged(name="Other"), show_logged()], 0),
            ("raised without the rung", [first, raised], [show_logged(), show_logged(30, 4256602)], 1),
            ("a request the renderer did not log", [first, raised], [show_logged(), VERY_LOW], 1),
            ("another bandwidth logged", [first], [show_logged(bw=4256602)], 1),
            ("no log", [first], [], 1),
        ]
        for name, shows, log, problems in cases:
            with self.subTest(name):
                found = mainroad.static_show_log_problems(shows, log, "Far One")
                self.assertEqual(len(found), problems, found)


def rtp(seq, payload, ssrc=1001, pt=96):
    return bytes([0x80, pt]) + seq.to_bytes(2, "big") + bytes(4) + ssrc.to_bytes(4, "big") + payload


def rtcp_rr(ssrc=1):
    return bytes([0x80, 201, 0, 1]) + ssrc.to_bytes(4, "big")


# An STAP-A of the engine's kind: SVC's PACSI unit, then an SPS.
STAP_A = bytes.fromhex("78" "0008" "7ec08007d6000000" "000a" "2742e01e95b8280bfe54")


def srtp(packet, tag=10, index=None):
    """What SRTP puts on the wire for packet: the header as it is, the rest
    turned into bytes that read as nothing, the SRTCP word, the tag."""
    head = 8 if index is not None else 12
    body = bytes((0x5A + 37 * i) & 0xFF for i in range(len(packet) - head))
    word = (0x80000000 | index).to_bytes(4, "big") if index is not None else b""
    return packet[:head] + body + word + bytes(range(1, tag + 1))


def log_line(direction, kind, ssrc, number, given, result):
    return "%s %s %d %d %d %s 80\n" % (direction, kind, ssrc, number, given, result)


class Wire(unittest.TestCase):
    SUITE = "AES_CM_128_HMAC_SHA1_80"

    def secured_call(self):
        """One RTP packet and one RTCP each way, as captured and as the far
        end's log holds them."""
        sent, got = rtp(7, STAP_A), rtp(3, STAP_A, ssrc=1)
        report_out, report_in = rtcp_rr(), rtcp_rr()
        wire = [srtp(sent), srtp(got), srtp(report_out, index=1), srtp(report_in, index=1)]
        log = [log_line("out", "P", 1001, 7, len(sent), len(wire[0])),
               log_line("in", "P", 1, 3, len(wire[1]), len(got)),
               log_line("out", "C", 1, 1, len(report_out), len(wire[2])),
               log_line("in", "C", 1, 1, len(wire[3]), len(report_in))]
        return wire, log, [sent, got, report_out, report_in]

    def test_the_secured_call_passes_and_each_fault_shows(self):
        wire, log, clear = self.secured_call()
        short_tag = list(wire)
        short_tag[1] = srtp(clear[1], tag=4)
        no_index = list(wire)
        no_index[3] = no_index[3][:-14] + bytes(4) + no_index[3][-10:]
        failed = list(log)
        failed[1] = log_line("in", "P", 1, 3, len(wire[1]), "ERR7")
        cases = [
            ("secured", wire, log, self.SUITE, []),
            ("media in the clear", clear, log, self.SUITE, ["did not open", "E flag", "H.264"]),
            ("a packet the far end's libsrtp2 did not open", wire, failed, self.SUITE,
             ["failed on 1 packets", "not the clear one's"]),
            ("a tag of another length", short_tag, log, self.SUITE, ["did not open"]),
            ("RTCP without the SRTCP index", no_index, log, self.SUITE, ["E flag"]),
            ("no RTCP", wire[:2], log, self.SUITE, ["0 RTCP"]),
            ("a suite the far end does not run", wire, log, "NULL", ["suite"]),
        ]
        for name, packets, lines, suite, faults in cases:
            with self.subTest(name):
                found, _ = mainroad.check_srtp_wire(packets, lines, suite)
                self.assertEqual(len(found), len(faults), found)
                for fault, text in zip(found, faults):
                    self.assertIn(text, fault)

    def test_h264_payloads_are_told_from_enciphered_ones(self):
        fu_start, fu_end = bytes([0x7C, 0x85]) + bytes(20), bytes([0x7C, 0x45]) + bytes(20)
        fu_middle = bytes([0x7C, 0x05]) + bytes(20)
        one_unit = bytes.fromhex("78" "000a" "2742e01e95b8280bfe54")
        cases = [
            ("STAP-A", [rtp(1, STAP_A)], 1),
            ("STAP-A whose units overrun it", [rtp(1, STAP_A[:-1])], 0),
            ("STAP-A of one unit", [rtp(1, one_unit)], 0),
            ("FU-A start and end", [rtp(1, fu_start), rtp(2, fu_end)], 2),
            ("FU-A start, middle and end", [rtp(1, fu_start), rtp(2, fu_middle), rtp(3, fu_end)], 3),
            ("one FU-A header alone", [rtp(1, fu_start)], 0),
            ("FU-A start and middle, no end", [rtp(1, fu_start), rtp(2, fu_middle)], 0),
            ("FU-A middle and end, no start", [rtp(1, fu_middle), rtp(2, fu_end)], 0),
            ("FU-A end before its start", [rtp(1, fu_end), rtp(2, fu_start)], 0),
            ("FU-A with a packet between", [rtp(1, fu_start), rtp(3, fu_end)], 0),
            ("FU-A fragments of two indicators", [rtp(1, fu_start), rtp(2, bytes([0x5C]) + fu_end[1:])], 0),
            ("FU-A fragments of two types", [rtp(1, fu_start), rtp(2, bytes([0x7C, 0x41]) + bytes(20))], 0),
            ("FU-A of a unit that travels whole", [rtp(1, bytes([0x7C, 0x87]) + bytes(20)),
                                                   rtp(2, bytes([0x7C, 0x47]) + bytes(20))], 0),
            ("enciphered", [srtp(rtp(1, STAP_A)), srtp(rtp(2, fu_start)), srtp(rtp(3, fu_end))], 0),
            ("RTCP and STUN", [rtcp_rr(), bytes([0, 1, 0, 0]) + bytes(16)], 0),
        ]
        for name, packets, expected in cases:
            with self.subTest(name):
                self.assertEqual(mainroad.h264_payloads(packets, 0), expected)


# The build whose srtppeer (stock libsrtp2) makes and opens the capture's
# packets: CMake names it; by hand, MAINROAD_BUILD=build-dir checks.py.
BUILD = os.environ.get("MAINROAD_BUILD", "")
ENGINE_KEY, FAR_KEY = bytes(range(16)) + bytes(range(100, 114)), bytes(range(50, 66)) + bytes(range(150, 164))


def offer(src_uri, key, candidates):
    """A session initiate of one video description: its RTP candidates,
    its RTCP ones a port up, and its SRTP key and salt."""
    def addrs(shift):
        return "".join('<addr foundation="H%d" transport="UDP"><val>%s</val></addr>'
                       % (n, ("[%s]:%d" if ":" in a else "%s:%d") % (a, p + shift)) for n, (a, p) in enumerate(candidates))
    keys = "<srtp><keys><salt>%s</salt><k>%s</k></keys></srtp>" % (base64.b64encode(key[16:]).decode(),
                                                                   base64.b64encode(key[:16]).decode())
    return ('<packet srcUri="%s" version="2"><request transactionId="1"><commands version="1"><command><sInit><caps>'
            '<con id="1" type="video" profile="AVPF"><comp type="RTP">%s</comp><comp type="RTCP/AVPF">%s</comp>%s'
            '</con></caps></sInit></command></commands></request></packet>' % (src_uri, addrs(0), addrs(1), keys))


def write_pcap(path, datagrams):
    """A capture (Ethernet, as on lo) of UDP datagrams (src, dst, payload)
    over IPv4 or IPv6, a millisecond apart."""
    records = []
    for n, (src, dst, payload) in enumerate(datagrams):
        udp = struct.pack(">HHHH", src[1], dst[1], 8 + len(payload), 0) + payload
        if ":" in src[0]:
            ip = struct.pack(">IHBB", 6 << 28, len(udp), 17, 64) + ipaddress_bytes(src[0]) + ipaddress_bytes(dst[0])
            frame = bytes(12) + b"\x86\xdd" + ip + udp
        else:
            head = struct.pack(">BBHHHBBH", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0) + ipaddress_bytes(
                src[0]) + ipaddress_bytes(dst[0])
            words = sum(struct.unpack(">10H", head))
            words = (words & 0xFFFF) + (words >> 16)
            head = head[:10] + struct.pack(">H", ~words & 0xFFFF) + head[12:]
            frame = bytes(12) + b"\x08\x00" + head + udp
        records.append(struct.pack("<IIII", 1, 1000 * n, len(frame), len(frame)) + frame)
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1) + b"".join(records))


def ipaddress_bytes(text):
    return mainroad.ipaddress.ip_address(text).packed


def protect(key, packets):
    """packets ("P" or "C", clear bytes) as stock libsrtp2 protects them
    with key, in one session."""
    lines = key.hex() + "\n" + "".join("%s %s\n" % (kind, p.hex()) for kind, p in packets)
    out = subprocess.run([os.path.join(BUILD, "bin", "srtppeer"), Wire.SUITE, "protect", "-"], input=lines,
                         capture_output=True, text=True, check=True).stdout.split()
    return [bytes.fromhex(line) for line in out]


class Capture(unittest.TestCase):
    ENGINE, ENGINE6, FAR = ("192.0.2.2", 40000), ("fd00::2", 50000), ("192.0.2.2", 42000)
    ELSEWHERE = ("192.0.2.2", 47000)

    def setUp(self):
        self.assertTrue(os.access(os.path.join(BUILD, "bin", "srtppeer"), os.X_OK),
                        "no srtppeer in MAINROAD_BUILD=%r" % BUILD)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def call(self):
        """A secured call's capture: the engine's video and its report to
        the far end, the far end's back, with the far end's log of them."""
        sent = [("P", rtp(7, STAP_A)), ("P", rtp(8, STAP_A)), ("C", rtcp_rr(1001))]
        got = [("P", rtp(3, STAP_A, ssrc=1)), ("C", rtcp_rr(1))]
        engine_wire, far_wire = protect(ENGINE_KEY, sent + [("P", rtp(9, STAP_A))]), protect(FAR_KEY, got)
        log = []
        for (kind, clear), wire in zip(sent, engine_wire):
            number = mainroad.media_packet(clear)[2] if kind == "P" else mainroad.srtcp_index(wire, 10)
            log.append(log_line("in", kind, mainroad.media_packet(clear)[1], number, len(wire), len(clear)))
        for (kind, clear), wire in zip(got, far_wire):
            number = mainroad.media_packet(clear)[2] if kind == "P" else mainroad.srtcp_index(wire, 10)
            log.append(log_line("out", kind, mainroad.media_packet(clear)[1], number, len(clear), len(wire)))
        rtcp = lambda a: (a[0], a[1] + 1)  # noqa: E731
        datagrams = [(self.ENGINE, self.FAR, engine_wire[0]), (self.FAR, self.ENGINE, far_wire[0]),
                     (self.ENGINE, self.FAR, engine_wire[1]), (rtcp(self.ENGINE), rtcp(self.FAR), engine_wire[2]),
                     (rtcp(self.FAR), rtcp(self.ENGINE), far_wire[1])]
        # The engine's next packet, which the far end's log does not hold.
        return datagrams, log, engine_wire[3]

    def road(self, datagrams, log):
        r = road(self.folder.name)
        r.build = BUILD
        r.suite = Wire.SUITE
        r.capture_file = os.path.join(self.folder.name, "lo.pcap")
        r.srtp_log = os.path.join(self.folder.name, "far-srtp.log")
        write_pcap(r.capture_file, datagrams)
        with open(r.srtp_log, "w") as f:
            f.write("".join(log))
        lines = [json.dumps({"farend": {"ready": {"uri": "scxp:far"}}}),
                 json.dumps({"dir": "in", "packet": offer("scxp:far", FAR_KEY, [self.FAR])}),
                 json.dumps({"dir": "in", "packet": offer("scxp:engine", ENGINE_KEY, [self.ENGINE, self.ENGINE6])})]
        r.router = type("Lines", (), {"tail": lambda self, n: lines})()
        return r

    def test_every_packet_of_the_call_opens_from_the_capture_and_only_the_call_counts(self):
        datagrams, log, unlogged = self.call()
        flipped = list(datagrams)
        src, dst, wire = flipped[2]
        flipped[2] = (src, dst, wire[:-1] + bytes([wire[-1] ^ 1]))
        # Another run's call on lo, on the port number of the engine's IPv6
        # candidate: its packets are not in this far end's log.
        other = (self.ENGINE[0], self.ENGINE6[1])
        stranger = [(other, self.ELSEWHERE, srtp(rtp(9, STAP_A, ssrc=3, pt=0))),
                    (self.ELSEWHERE, other, srtp(rtp(4, STAP_A, ssrc=1003, pt=0))),
                    (self.ELSEWHERE, self.ENGINE, srtp(rtp(5, STAP_A, ssrc=1003, pt=0)))]
        cases = [
            ("the call", datagrams, []),
            ("beside another run's call", stranger[:2] + datagrams + stranger[2:], []),
            ("a packet's tag flipped on the wire", flipped,
             ["did not open with the keys of their sender's offer: 192.0.2.2:40000 > 192.0.2.2:42000 RTP SSRC "
              "1001: 1 of 2, numbers 8 to 8"]),
            ("the engine's packet to another than the far end",
             datagrams + [(self.ENGINE, self.ELSEWHERE, unlogged)],
             ["did not open or make at that length: 192.0.2.2:40000 > 192.0.2.2:47000 RTP SSRC 1001: 1 of 1, "
              "numbers 9 to 9"]),
        ]
        for name, wire, faults in cases:
            with self.subTest(name):
                r = self.road(wire, log)
                r.check_srtp_capture()
                self.assertEqual(len(r.failures), len(faults), r.failures)
                for failure, text in zip(r.failures, faults):
                    self.assertIn(text, failure)

    def test_the_engine_silent_counts_its_own_addresses_only(self):
        _, log, _ = self.call()
        other = (self.ENGINE[0], self.ENGINE6[1])
        for name, wire, sent in [("silent beside another run's call", [(other, self.ELSEWHERE, rtcp_rr())], 0),
                                 ("a report sent", [(self.ENGINE6, ("fd00::3", 42000), rtcp_rr())], 1)]:
            with self.subTest(name):
                r = self.road(wire, log)
                self.assertEqual(len([d for d in r.captured_udp(sent_only=True) if mainroad.media_packet(d.payload)]),
                                 sent)


if __name__ == "__main__":
    unittest.main()
