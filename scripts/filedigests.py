"""File digests for the scripts that skip work whose inputs are unchanged
(cached-ctest, clang-check): a file is read again only when its size, times
or inode changed."""
import hashlib
import json
import os
import stat
import tempfile


def sha(data):
    return hashlib.sha256(data).hexdigest()


def read_json(path):
    """A record written by write_atomically; empty when missing or unreadable."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


class Digests:
    """Digests of files, kept in a JSON file between runs."""

    def __init__(self, path):
        self.path = path
        self.known = read_json(path)
        self.used = {}

    def file(self, path):
        try:
            st = os.stat(path)
        except OSError:
            return "missing"
        if stat.S_ISDIR(st.st_mode):
            return self.folder(path)
        stamp = [st.st_size, st.st_mtime_ns, st.st_ctime_ns, st.st_ino]
        # A file read earlier in this run (a test program many tests run)
        # or in an earlier one, unchanged since.
        old = self.used.get(path) or self.known.get(path)
        if old and old[0] == stamp:
            digest = old[1]
        else:
            try:
                with open(path, "rb") as f:
                    digest = hashlib.file_digest(f, "sha256").hexdigest()
            except OSError:
                return "unreadable"
        self.used[path] = [stamp, digest]
        return digest

    def folder(self, top, skipped_dirs=()):
        rows = []
        for root, dirs, files in os.walk(top):
            dirs[:] = sorted(d for d in dirs if d not in skipped_dirs)
            for name in sorted(files):
                full = os.path.join(root, name)
                rows.append(os.path.relpath(full, top) + " " + self.file(full))
        return sha("\n".join(rows).encode())

    def save(self):
        write_atomically(self.path, self.used)


def write_atomically(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".tmp")
    with os.fdopen(fd, "w") as f:
        json.dump(value, f, sort_keys=True)
    os.replace(tmp, path)
