#!/usr/bin/env python3
"""Publishes a sync-state block and status databases the way the client
does, runs shellexthost against the module and checks its JSON lines.

Usage: run_host.py <shellexthost> <module>
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
from multiprocessing import shared_memory

HEADER = 2104
SLOT = 1032


def block(roots, change_stamp=0, status_stamp=1, count=None):
    data = bytearray(HEADER + SLOT * len(roots))
    struct.pack_into("<IIII", data, 0, 0x4C454853, 0x004B4D4C, HEADER, 2)
    struct.pack_into("<q", data, 16, change_stamp)
    struct.pack_into("<Q", data, 1048, status_stamp)
    struct.pack_into("<i", data, 1064, len(roots) if count is None else count)
    for i, root in enumerate(roots):
        encoded = root.encode("utf-16-le")
        data[1080 + SLOT * i:1080 + SLOT * i + len(encoded)] = encoded
    return bytes(data)


def publish(data):
    name = "QuorDriveShellSharedObj%d" % os.geteuid()
    try:  # a block left by an earlier, interrupted run
        stale = shared_memory.SharedMemory(name=name)
        stale.close()
        stale.unlink()
    except FileNotFoundError:
        pass
    shm = shared_memory.SharedMemory(name=name, create=True, size=len(data))
    shm.buf[:len(data)] = data
    return shm


def host(program, module, *args):
    result = subprocess.run([program, module, *args], capture_output=True, text=True, check=True)
    return [json.loads(line) for line in result.stdout.splitlines()]


failures = []


def check(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))
    print("%s %s" % ("ok  " if got == want else "FAIL", what))


def main():
    program, module = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as top:
        os.environ["XDG_RUNTIME_DIR"] = top
        root = os.path.join(top, "Drive")
        for folder in ("pending", "clean", ".cache/DBFiles"):
            os.makedirs(os.path.join(root, folder))
        for name in ("pending/a.txt", "none.txt"):
            open(os.path.join(root, name), "w").close()
        subprocess.run(["sqlite3", os.path.join(root, ".cache/DBFiles/syncstatus.db"),
                        "create table SyncStatus(path text, status integer);"
                        "insert into SyncStatus values('pending/a.txt', 1), ('pending/b.txt', 4),"
                        " ('clean/c.txt', 7);"], check=True)

        lines = host(program, module, "classes")
        by_class = {line["class"]: line for line in lines if "class" in line}
        for name in ("error", "ignore", "done", "syncing", "menu"):
            check("class object for " + name, by_class[name]["hr"], "0x00000000")
            check("held class object keeps " + name, by_class[name]["unloadWhileHeld"], "0x00000001")
        check("unknown class", by_class["other"]["hr"], "0x80040111")
        check("done aggregates", by_class["done"]["aggregated"], "0x00000000")
        check("syncing refuses aggregation", by_class["syncing"]["aggregated"], "0x80040110")
        check("overlay indexes", [by_class[n]["index"] for n in ("syncing", "done", "ignore", "error")],
              [-203, -202, -201, -208])
        check("overlay flags and priority", {(by_class[n]["flags"], by_class[n]["priority"])
                                             for n in ("syncing", "done", "ignore", "error")}, {(3, 2)})
        check("icon file is the module", by_class["done"]["iconFile"], os.path.realpath(module))
        check("nothing left at the end", lines[-1], {"canUnloadNow": "0x00000000"})

        paths = [os.path.join(root, p) for p in ("pending", "clean", "pending/a.txt", "none.txt", ".cache")]
        shm = publish(block([root + "/"], change_stamp=1524, status_stamp=9))
        try:
            overlays = {line["path"][len(root) + 1:]: [k for k in ("error", "ignore", "done", "syncing") if line[k]]
                        for line in host(program, module, "overlays", *paths)}
            check("overlays", overlays, {"pending": ["error"], "clean": ["done"], "pending/a.txt": ["syncing"],
                                         "none.txt": [], ".cache": ["ignore"]})
            menus = {line["path"]: line["items"] for line in host(program, module, "menu", root, paths[2], top)}
            check("root menu", menus[root], ["-", "Cancel Sync", "Share", "-"])
            check("file menu", menus[paths[2]], ["-", "Show history version", "-"])
            check("menu of the folder above", menus[top],
                  ["-", "Sync to Quor Driver (disabled)", "Share (disabled)", "-"])

            # A block claiming 2^31 - 1 roots in 3,000 bytes.
            shm.close()
            shm.unlink()
            shm = publish(block([root + "/"], count=0x7FFFFFFF)[:3000])
            check("huge count reads slot 0 only", host(program, module, "overlays", paths[0])[0]["error"], True)
        finally:
            shm.close()
            shm.unlink()
        lines = host(program, module, "overlays", paths[0])
        check("no block, no overlay", [k for k in ("error", "ignore", "done", "syncing") if lines[0][k]], [])
        lines = host(program, module, "menu", paths[2])
        check("no block, no menu for a file", lines[0]["items"], [])
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
