#!/usr/bin/env python3
"""Turns the codec's CSV tables into one C++ header and one source.

usage: generate_tables.py <tables.txt> <csv folder> <output folder>

Every entry of tables.txt ("file RxC type Name") becomes the constant
g_ZelH264<Name>: a [R][C] array of the entry's integer type when every column
holds integers, else an array of R row records whose integer columns have the
entry's type and whose text columns are const char *. The file's "# shape:"
and "# columns:" header lines and its data rows must agree with the entry;
anything else is refused with a message naming the file, and no output is
written. Outputs are rewritten only when their text changes, so an unchanged
table set rebuilds nothing.
"""

import os
import re
import sys

TYPES = {
    "int8": ("ZelInt8", -(1 << 7), (1 << 7) - 1),
    "uint8": ("ZelUint8", 0, (1 << 8) - 1),
    "int16": ("ZelInt16", -(1 << 15), (1 << 15) - 1),
    "uint16": ("ZelUint16", 0, (1 << 16) - 1),
    "int32": ("ZelInt32", -(1 << 31), (1 << 31) - 1),
    "uint32": ("ZelUint32", 0, (1 << 32) - 1),
}
INTEGER = re.compile(r"^-?[0-9]+$")
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
SHAPE = re.compile(r"^# shape: ([0-9]+) rows? x ([0-9]+) columns?\b")


class TableError(Exception):
    pass


def upper_name(name):
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name).upper()


def read_manifest(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            where = "%s:%d" % (path, number)
            if len(fields) != 4:
                raise TableError("%s: expected 'file RxC type Name'" % where)
            file, shape, ctype, name = fields
            match = re.match(r"^([0-9]+)x([0-9]+)$", shape)
            if not match:
                raise TableError("%s: shape %r is not RxC" % (where, shape))
            if ctype not in TYPES:
                raise TableError("%s: unknown type %r" % (where, ctype))
            if not IDENTIFIER.match(name):
                raise TableError("%s: name %r is not an identifier" % (where, name))
            entries.append((file, int(match.group(1)), int(match.group(2)), ctype, name))
    files = [e[0] for e in entries]
    if files != sorted(files) or len(set(files)) != len(files):
        raise TableError("%s: entries must be unique and in file-name order" % path)
    names = [e[4] for e in entries]
    if len(set(names)) != len(names):
        raise TableError("%s: two entries share a name" % path)
    return entries


def read_table(folder, file, rows, cols):
    path = os.path.join(folder, file)
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\r\n") for line in f]
    shape = [line for line in lines if line.startswith("# shape:")]
    columns = [line for line in lines if line.startswith("# columns:")]
    if len(shape) != 1 or len(columns) != 1:
        raise TableError("%s: needs exactly one '# shape:' and one '# columns:' line" % path)
    match = SHAPE.match(shape[0])
    if not match or (int(match.group(1)), int(match.group(2))) != (rows, cols):
        raise TableError("%s: header says %r, expected %d x %d" % (path, shape[0], rows, cols))
    names = columns[0][len("# columns:"):].strip().split(",")
    if len(names) != cols or len(set(names)) != cols or not all(IDENTIFIER.match(n) for n in names):
        raise TableError("%s: '# columns:' must name %d distinct identifiers" % (path, cols))
    data = []
    for number, line in enumerate(lines, 1):
        if line.startswith("#") or not line.strip():
            continue
        fields = line.split(",")
        if len(fields) != cols:
            raise TableError("%s:%d: %d fields, expected %d" % (path, number, len(fields), cols))
        data.append(fields)
    if len(data) != rows:
        raise TableError("%s: %d data rows, expected %d" % (path, len(data), rows))
    return names, data


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def generate(entries, folder):
    header = [
        "// Generated from engine/codec/common/tables by generate_tables.py: do not edit.",
        "#ifndef ZEL_H264_TABLES_H",
        "#define ZEL_H264_TABLES_H",
        "",
        '#include "ZelTypes.h"',
    ]
    source = [
        "// Generated from engine/codec/common/tables by generate_tables.py: do not edit.",
        '#include "ZelH264Tables.h"',
    ]
    for file, rows, cols, ctype, name in entries:
        names, data = read_table(folder, file, rows, cols)
        type_name, low, high = TYPES[ctype]
        text = [any(not INTEGER.match(row[c]) for row in data) for c in range(cols)]
        for c in range(cols):
            if text[c]:
                continue
            for row in data:
                if not low <= int(row[c]) <= high:
                    raise TableError("%s: %s value %s does not fit %s" % (file, names[c], row[c], ctype))
        macro = "ZEL_H264_" + upper_name(name)
        array = "g_ZelH264" + name
        header += ["", "// " + file, "#define %s_ROWS %du" % (macro, rows), "#define %s_COLS %du" % (macro, cols)]
        if not any(text):
            header += ["enum", "{"]
            header += ["    %s_%s = %d," % (macro, n.upper(), c) for c, n in enumerate(names)]
            header += ["};", "extern const %s %s[%d][%d];" % (type_name, array, rows, cols)]
            source += ["", "const %s %s[%d][%d] = {" % (type_name, array, rows, cols)]
            source += ["    {" + ", ".join(row) + "}," for row in data]
        else:
            record = "ZelH264%sRow" % name
            header += ["typedef struct %s" % record, "{"]
            header += [("    const char *%s;" if text[c] else "    " + type_name + " %s;") % n for c, n in enumerate(names)]
            header += ["} %s;" % record, "extern const %s %s[%d];" % (record, array, rows)]
            source += ["", "const %s %s[%d] = {" % (record, array, rows)]
            source += ["    {" + ", ".join(c_string(v) if text[c] else v for c, v in enumerate(row)) + "},"
                       for row in data]
        source.append("};")
    header += ["", "#endif  // ZEL_H264_TABLES_H"]
    return "\n".join(header) + "\n", "\n".join(source) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    manifest, folder, out = argv[1:]
    try:
        header, source = generate(read_manifest(manifest), folder)
    except (TableError, OSError) as error:
        print("generate_tables.py: %s" % error, file=sys.stderr)
        return 1
    os.makedirs(out, exist_ok=True)
    write_if_changed(os.path.join(out, "ZelH264Tables.h"), header)
    write_if_changed(os.path.join(out, "ZelH264Tables.cpp"), source)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
