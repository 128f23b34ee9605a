#!/usr/bin/env python3
"""The road's own checks on fixed inputs: what a loaded run changes (a
heartbeat, an answer overtaken, a concealed picture) passes, and what a
fault changes does not."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mainroad  # noqa: E402

EP = "716B580C36239278BDFF83B6940D21A9"


class NoLines:
    def tail(self, n):
        return []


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


if __name__ == "__main__":
    unittest.main()
