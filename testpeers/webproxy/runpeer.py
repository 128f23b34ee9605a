#!/usr/bin/env python3
"""Starts one of the web-proxy tests' outside peers on 127.0.0.1 with a
free port and a private temporary folder, and prints {"listening": port}
once it accepts connections.

  runpeer.py tinyproxy [--user U --password P] --connect-port N
      tinyproxy in the foreground with its own configuration file: Basic
      authentication when a user is given, CONNECT only to port N, clients
      from 127.0.0.1 only.
      Nothing of a system-wide tinyproxy (its configuration, service, port
      or pid file) is used.
  runpeer.py socat --cert FILE --key FILE --to PORT
      socat terminating TLS and passing each connection on to
      127.0.0.1:PORT (the proxy behind it).

--port N listens on N (e.g. 443 inside a private network namespace) in
place of a free port.

The peer dies with this process (parent-death signal), so killing the
runner never leaves it behind. Its output goes to this process's stderr.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PR_SET_PDEATHSIG = 1


RUNNER = os.getpid()


def die_with_parent():
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    # A runner killed between the fork and the line above sends no signal:
    # the peer would outlive it, holding the runner's output open.
    if os.getppid() != RUNNER:
        os._exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def tinyproxy_command(folder, port, args):
    config = os.path.join(folder, "tinyproxy.conf")
    with open(config, "w") as f:
        f.write("Port %d\n" % port)
        f.write("Listen 127.0.0.1\n")
        f.write("Timeout 30\n")
        f.write("MaxClients 50\n")
        f.write("Allow 127.0.0.1\n")
        if args.user:
            f.write("BasicAuth %s %s\n" % (args.user, args.password))
        f.write("ConnectPort %d\n" % args.connect_port)
        f.write("LogLevel Info\n")
    return ["tinyproxy", "-d", "-c", config]


def socat_command(folder, port, args):
    listen = "openssl-listen:%d,bind=127.0.0.1,reuseaddr,fork,cert=%s,key=%s,verify=0" % (
        port, args.cert, args.key)
    return ["socat", listen, "tcp:127.0.0.1:%d" % args.to]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("peer", choices=["tinyproxy", "socat"])
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--connect-port", type=int)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--to", type=int)
    parser.add_argument("--port", type=int)
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="zel-webproxy-peer-")
    try:
        for attempt in range(10):
            port = args.port or free_port()
            make = tinyproxy_command if args.peer == "tinyproxy" else socat_command
            child = subprocess.Popen(make(folder, port, args), stdout=sys.stderr, stderr=sys.stderr,
                                     stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
            deadline = time.monotonic() + 20
            while child.poll() is None and time.monotonic() < deadline and not accepts(port):
                time.sleep(0.05)
            if child.poll() is None and accepts(port):
                # The peer has read its configuration: the folder can go
                # now, since the test ends this runner with SIGKILL.
                shutil.rmtree(folder, ignore_errors=True)
                print(json.dumps({"listening": port}), flush=True)
                child.wait()
                return 0
            child.kill()
            child.wait()
        print(json.dumps({"error": "peer did not start"}), flush=True)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
