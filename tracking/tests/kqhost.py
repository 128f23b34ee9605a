#!/usr/bin/env python3
"""libKqForPC.so driven from outside, through ctypes, as a host drives it.

  kqhost.py LIBRARY TRACKSERVER        runs the cases
  kqhost.py LIBRARY --host SCENARIO    one host process (used by the cases)

Every host runs in a process of its own (the SDK's start-up and shutdown
hold for the life of a process), its SDK folders under a private folder.
The store is read with Debian's sqlite3; the far end is
testpeers/trackserver over HTTPS on loopback.
"""

import base64
import ctypes
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import unittest

CONTENT_KEY = ("Kq0" * 86)[:256]
SECRET = "00112233445566778899aabbccddeeff"
FIELDS = ["IMEI", "IMSI", "BRAND", "DEVICE_MODEL", "RESOLUTION", "CARRIER", "ACCESS", "ACCESS_SUBTYPE",
          "CHANNEL", "APPKEY", "APPVERSION", "LL_USERNICK", "USERNICK", "LL_USERID", "USERID", "LANGUAGE",
          "OS", "OSVERSION", "SDKVERSION", "START_SESSION_TIMESTAMP", "KqDID", "RESERVE1", "RESERVE2",
          "RESERVE3", "RESERVE4", "RESERVE5", "RESERVES", "RECORD_TIMESTAMP", "PAGE", "EVENTID", "ARG1",
          "ARG2", "ARG3"]

LIBRARY = ""
TRACKSERVER = ""
PRIVATE_NICK = "nick-a1f9"
PRIVATE_ID = "uid-77c3"


# ---- the host side -------------------------------------------------------

def load(path):
    lib = ctypes.CDLL(path)
    text = ctypes.c_char_p
    for name, args in {
        "initKqPC": [text] * 4, "crossinitKqPC": [text] * 4, "customEvent": [text] * 3,
        "originalEvent": [text] * 6, "turnOnRealTimeDebug": [text], "turnOffRealTimeDebug": [],
        "updateUserAccountAndUserID": [text] * 2,
    }.items():
        getattr(lib, name).argtypes = args
        getattr(lib, name).restype = None
    return lib


CALLBACK = ctypes.CFUNCTYPE(None)


def finish(lib):
    """finiKqPC with a callback; returns once it ran, and how often."""
    done = threading.Event()
    calls = []

    def called():
        calls.append(1)
        done.set()

    callback = CALLBACK(called)
    lib.finiKqPC.argtypes = [CALLBACK]
    lib.finiKqPC(callback)
    done.wait(120)
    return len(calls)


def host(scenario):
    lib = load(LIBRARY)
    if scenario == "first":
        lib.customEvent(b"Chat", b"early", b"")
        lib.initKqPC(b"k", None, b"1.0", b"")
        lib.customEvent(b"Chat", b"emoji", b"")
    elif scenario == "version":
        lib.initKqPC(b"k", None, b"", b"")
        lib.customEvent(b"A", b"refused", b"")
        lib.initKqPC(b"k", None, b"1.0", b"c1")
        lib.crossinitKqPC(b"k", None, b"2.0", b"c2")
        lib.customEvent(b"A", b"stored", b"")
    elif scenario == "shutdown":
        lib.initKqPC(b"k", None, b"1.0", b"")
        workers = [threading.Thread(target=lambda: [lib.originalEvent(b"3001", b"P", b"a", b"b", b"c", b"")
                                                    for _ in range(500)]) for _ in range(4)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    elif scenario == "upload":
        # Uploads until told to end on standard input.
        lib.initKqPC(b"k", None, b"1.0", b"")
        lib.customEvent(b"Chat", b"first", b"")
        lib.turnOnRealTimeDebug(b"x*F*1")
        lib.turnOnRealTimeDebug(b"debug_key*F*abc")
        lib.customEvent(b"Chat", b"second", b"")
        print("ready", flush=True)
        sys.stdin.readline()
        return
    elif scenario == "cross":
        # One of the processes that share the key's store: its events, once
        # told to go, from four threads.
        lib.crossinitKqPC(b"k", None, b"1.0", b"")
        tag = os.environ["KQHOST_TAG"].encode()
        print("ready", flush=True)
        sys.stdin.readline()
        workers = [threading.Thread(target=lambda n=n: [lib.customEvent(b"Cross", b"%s-%d-%d" % (tag, n, i), b"")
                                                        for i in range(150)]) for n in range(4)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    elif scenario == "fini-in-flight":
        # Ends its process right after finiKqPC, while requests are under way.
        lib.initKqPC(b"k", None, b"1.0", b"")
        for number in range(int(os.environ.get("KQHOST_EVENTS", "1"))):
            lib.customEvent(b"Chat", b"event %d" % number, b"")
        print("ready", flush=True)
        sys.stdin.readline()
        # A callback of the C library's: it may run while the interpreter ends.
        callback = ctypes.cast(ctypes.CDLL(None).sched_yield, CALLBACK)
        lib.finiKqPC.argtypes = [CALLBACK]
        lib.finiKqPC(callback)
        print("finished", flush=True)
        return
    elif scenario in ("private", "private-debug"):
        # A cross-process start (its debug lines go to standard error) with a
        # signed-in user and a record that carries a property of its own.
        lib.crossinitKqPC(b"k", None, b"1.0", b"c")
        lib.updateUserAccountAndUserID(PRIVATE_NICK.encode(), PRIVATE_ID.encode())
        if scenario == "private-debug":
            lib.turnOnRealTimeDebug(b"debug_key*F*abc")
        lib.customEvent(b"Chat", b"sent", b"room*F*blue")
    elif scenario == "resume":
        lib.initKqPC(b"k", None, b"1.0", b"")
        print("ready", flush=True)
        sys.stdin.readline()
        return
    calls = finish(lib)
    if scenario == "shutdown":
        lib.customEvent(b"After", b"x", b"")
    print("callbacks %d" % calls, flush=True)


# ---- the cases -----------------------------------------------------------

def sanitizer_preload():
    """The sanitizer run-times the library was built with, for python3."""
    out = subprocess.run(["ldd", LIBRARY], capture_output=True, text=True).stdout
    return ":".join(re.findall(r"=> (\S*lib(?:asan|ubsan|tsan)\.so\S*)", out))


def decode(content):
    data = bytearray(base64.b64decode(content))
    key = CONTENT_KEY.encode()
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    for n in range(len(data)):
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        data[n] ^= s[(s[i] + s[j]) % 256]
    parts = data.decode().split("||")
    return dict(zip(FIELDS, parts))


class Server:
    def __init__(self, folder):
        pki = os.path.join(folder, "pki")
        new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
        run("req", "-x509", *new_key, "-keyout", pki + "-ca.key", "-out", pki + "-ca.pem", "-days", "2",
            "-subj", "/CN=kqhost CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
        with open(pki + "-ext.cnf", "w") as ext:
            ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        run("req", *new_key, "-keyout", pki + ".key", "-out", pki + ".csr", "-subj", "/CN=server")
        run("x509", "-req", "-in", pki + ".csr", "-CA", pki + "-ca.pem", "-CAkey", pki + "-ca.key",
            "-CAcreateserial", "-out", pki + ".pem", "-days", "2", "-extfile", pki + "-ext.cnf")
        self.ca = pki + "-ca.pem"
        self.process = subprocess.Popen([sys.executable, TRACKSERVER, "--cert", pki + ".pem", "--key", pki + ".key"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ports = json.loads(self.process.stdout.readline())
        self.command({"cmd": "upload", "key": "k", "secret": SECRET})
        self.command({"cmd": "script", "path": "/upload", "status": 200, "frame": {"errorCode": 0, "data": ""}})

    def command(self, value):
        self.process.stdin.write(json.dumps(value) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def uploads(self):
        return [r["upload"] for r in self.command({"cmd": "requests"})["requests"] if "upload" in r]

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)


class HostTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.folder.name, KQFORPC_CONTENT_KEY=CONTENT_KEY,
                        KQFORPC_TIME_SYNC_WAIT_MS="600000", KQFORPC_APP_SECRET=SECRET,
                        KQFORPC_UPLOAD_URL="https://127.0.0.1:9/upload",
                        KQFORPC_REPORT_URL="http://127.0.0.1:9/pclog",
                        KQFORPC_TIME_SERVICE_URL="http://127.0.0.1:9/time",
                        KQFORPC_UPLOAD_FIRST_DELAY_MS="600000", KQFORPC_UPLOAD_INTERVAL_MS="600000",
                        KQFORPC_REAL_TIME_INTERVAL_MS="600000",
                        ASAN_OPTIONS="detect_leaks=0", LD_PRELOAD=sanitizer_preload())

    def tearDown(self):
        self.folder.cleanup()

    def start(self, scenario, **env):
        return subprocess.Popen([sys.executable, __file__, LIBRARY, "--host", scenario], env=dict(self.env, **env),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def run_host(self, scenario):
        process = self.start(scenario)
        out, _ = process.communicate(timeout=240)
        self.assertEqual(process.returncode, 0, out)
        return out

    def store(self, query):
        found = glob.glob(os.path.join(self.folder.name, "kqForpc", "*", "KqForPC.db"))
        self.assertEqual(len(found), 1)
        return subprocess.run(["sqlite3", found[0], query], capture_output=True, text=True, check=True).stdout

    def records(self):
        # The stored text breaks its lines with CR LF: read it as hex.
        rows = self.store("select hex(content) from kq_log order by rowid").split()
        return [decode(bytes.fromhex(row)) for row in rows]

    def test_exports(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True, text=True).stdout
        symbols = {}
        for line in out.splitlines():
            address, _, name = line.split()
            symbols[name] = address
        header = open(os.path.join(os.path.dirname(__file__), "..", "public", "KqForPC.h")).read()
        declared = set(re.findall(r"^\w[\w\s*]*?\b(\w+)\(", header, re.M))
        self.assertEqual(len(declared), 47)
        self.assertEqual(set(symbols), declared)
        self.assertEqual(symbols["createDimension"], symbols["createDimensionValue"])

    def test_first_record(self):
        self.assertIn("callbacks 1", self.run_host("first"))
        records = self.records()
        self.assertEqual(len(records), 1)
        r = records[0]
        expected = {"EVENTID": "19999", "PAGE": "Chat", "ARG1": "emoji", "SDKVERSION": "1.3.0.4090", "CHANNEL": "-"}
        self.assertEqual({k: r[k] for k in expected}, expected)

    def test_empty_version_then_a_start_and_a_cross_start_ignored(self):
        self.run_host("version")
        records = self.records()
        self.assertEqual([(r["ARG1"], r["APPVERSION"], r["CHANNEL"]) for r in records], [("stored", "1.0", "c1")])

    def test_shutdown_keeps_every_event_and_a_new_process_uploads_them_once(self):
        self.assertIn("callbacks 1", self.run_host("shutdown"))
        self.assertEqual(self.store("select count(*) from kq_log where eventid='3001'").strip(), "2000")
        self.assertEqual(self.store("select count(*) from kq_log").strip(), "2000")
        server = Server(self.folder.name)
        try:
            resume = self.start("resume", KQFORPC_UPLOAD_URL="https://127.0.0.1:%d/upload" % server.ports["https"],
                                KQFORPC_CA_BUNDLE=server.ca, KQFORPC_UPLOAD_FIRST_DELAY_MS="200",
                                KQFORPC_UPLOAD_INTERVAL_MS="200")
            self.assertEqual(resume.stdout.readline().strip(), "ready")
            self.assertEqual(server.command({"cmd": "wait", "records": 2000, "timeout": 60})["records"], 2000)
            resume.communicate("end\n", timeout=60)
            uploads = server.uploads()
            self.assertTrue(all(not u["problems"] for u in uploads), uploads)
            self.assertEqual(sum(len(g["records"]) for u in uploads for g in u["groups"]), 2000)
        finally:
            server.close()

    def test_a_host_ending_its_process_right_after_fini_during_an_upload_ends_cleanly(self):
        server = Server(self.folder.name)
        # The upload's answer never comes, or comes while the process ends;
        # the time service is held too.
        answers = [{"silence": True}, {"delay": 0}, {"delay": 0.01}, {"status": 500}] * 5
        server.command({"cmd": "script", "path": "/time", "silence": True})
        try:
            for number, answer in enumerate(answers):
                server.command(dict({"cmd": "script", "path": "/upload", "status": 200,
                                     "frame": {"errorCode": 0, "data": ""}}, **answer))
                seen = len(server.uploads())
                host = self.start("fini-in-flight",
                                  KQFORPC_UPLOAD_URL="https://127.0.0.1:%d/upload" % server.ports["https"],
                                  KQFORPC_TIME_SERVICE_URL="https://127.0.0.1:%d/time" % server.ports["https"],
                                  KQFORPC_TIME_SYNC_WAIT_MS="0", KQFORPC_CA_BUNDLE=server.ca,
                                  KQFORPC_UPLOAD_FIRST_DELAY_MS="10", KQFORPC_UPLOAD_INTERVAL_MS="10",
                                  KQHOST_EVENTS="500")
                self.assertEqual(host.stdout.readline().strip(), "ready")
                for _ in range(600):
                    if len(server.uploads()) > seen:
                        break
                    threading.Event().wait(0.05)
                self.assertGreater(len(server.uploads()), seen, "no upload started")
                out, _ = host.communicate("go\n", timeout=60)
                self.assertEqual(host.returncode, 0, "round %d %s: %s" % (number, answer, out))
                self.assertIn("finished", out)
        finally:
            server.close()

    def test_no_record_is_lost_while_another_connection_holds_the_store(self):
        # Two processes with the same key write one store, and the sqlite3
        # CLI holds its write lock for a second meanwhile (one store file
        # for both: the key's own folder).
        self.run_host("first")
        path = glob.glob(os.path.join(self.folder.name, "kqForpc", "*", "KqForPC.db"))[0]
        before = int(self.store("select count(*) from kq_log").strip())
        hosts = [self.start("cross", KQHOST_TAG=tag) for tag in ("a", "b")]
        for host in hosts:
            self.assertEqual(host.stdout.readline().strip(), "ready")
        holder = subprocess.Popen(["sqlite3", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        holder.stdin.write("begin immediate;\nselect 'held';\n")
        holder.stdin.flush()
        self.assertEqual(holder.stdout.readline().strip(), "held")
        for host in hosts:
            host.stdin.write("go\n")
            host.stdin.flush()
        threading.Event().wait(1.0)
        holder.communicate("commit;\n", timeout=30)
        for host in hosts:
            out, _ = host.communicate(timeout=240)
            self.assertEqual(host.returncode, 0, out)
            self.assertIn("callbacks 1", out)
        args = [r["ARG1"] for r in self.records() if r["PAGE"] == "Cross"]
        self.assertEqual(len(args), 1200, "%d of 1200 records stored" % len(args))
        self.assertEqual(len(set(args)), 1200)
        self.assertEqual(int(self.store("select count(*) from kq_log").strip()), before + 1200)

    def test_real_time_debug_uploads_signed_with_the_debug_key(self):
        server = Server(self.folder.name)
        try:
            host = self.start("upload", KQFORPC_UPLOAD_URL="https://127.0.0.1:%d/upload" % server.ports["https"],
                              KQFORPC_CA_BUNDLE=server.ca, KQFORPC_REAL_TIME_INTERVAL_MS="300",
                              KQFORPC_UPLOAD_FIRST_DELAY_MS="1000")
            lines = [host.stdout.readline().strip() for _ in range(2)]
            self.assertEqual(lines, ["[Kq] configs is empty", "ready"])
            self.assertEqual(server.command({"cmd": "wait", "records": 2, "timeout": 30})["records"], 2)
            host.communicate("end\n", timeout=60)
            uploads = server.uploads()
            self.assertTrue(uploads)
            for u in uploads:
                self.assertEqual(u["problems"], [])
                self.assertEqual(u["flag"], 0x39)
                self.assertIn("&dk=abc", u["query"])
            args = sorted(rec[FIELDS.index("ARG1")] for u in uploads for g in u["groups"] for rec in g["records"])
            self.assertEqual(args, ["first", "second"])
        finally:
            server.close()

    def test_no_identifier_in_the_clear_and_the_debug_dump_masks_them(self):
        for scenario, dumped in (("private", False), ("private-debug", True)):
            with self.subTest(scenario=scenario):
                for old in glob.glob(os.path.join(self.folder.name, "kqForpc", "*", "KqForPC.db")):
                    os.remove(old)
                done = subprocess.run([sys.executable, __file__, LIBRARY, "--host", scenario], env=self.env,
                                      capture_output=True, text=True, timeout=240)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                records = [r for r in self.records() if r["ARG1"] == "sent"]
                self.assertEqual(len(records), 1)
                r = records[0]
                self.assertEqual((r["USERNICK"], r["USERID"]), (PRIVATE_NICK, PRIVATE_ID))
                printed = done.stdout + done.stderr
                for field in ("IMEI", "IMSI", "KqDID", "USERNICK", "LL_USERNICK", "USERID", "LL_USERID"):
                    if r[field] not in ("", "-"):
                        self.assertNotIn(r[field], printed, field)
                self.assertNotIn(PRIVATE_NICK, printed)
                self.assertNotIn(PRIVATE_ID, printed)
                # Only the host's debug switch shows the record, and then
                # with its own property but the identifiers masked.
                self.assertEqual("The original log format" in done.stderr, dumped, printed)
                self.assertEqual("room=blue" in printed, dumped, printed)


if __name__ == "__main__":
    LIBRARY = sys.argv[1]
    if len(sys.argv) > 3 and sys.argv[2] == "--host":
        host(sys.argv[3])
    else:
        TRACKSERVER = sys.argv[2]
        unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
