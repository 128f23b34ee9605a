#!/usr/bin/env python3
"""Writes the module's resources as a C++ source: the overlay icons (201 to
203 and 208, six sizes each), the menu icons (211, 212) and the version
block. The pictures are drawn here, anti-aliased, from a few shapes.

usage: make_resources.py OUTPUT.cpp
"""
import math
import struct
import sys
import zlib

OVERLAY_SIZES = (16, 24, 32, 48, 128, 256)
PNG_FROM = 128  # images this size and above are stored as PNG

# Colours (r, g, b).
BLUE = (0x1E, 0x88, 0xE5)
GREEN = (0x2E, 0xA0, 0x43)
RED = (0xD9, 0x30, 0x25)
GREY = (0x8A, 0x8F, 0x98)
WHITE = (0xFF, 0xFF, 0xFF)


def seg_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    if dx == 0 and dy == 0:
        return math.hypot(px - ax, py - ay)
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def badge(glyph, colour):
    """A disc in the lower-left half of the square with a white glyph; the
    shape function takes coordinates in the unit square."""

    def shape(x, y):
        cx, cy, r = 0.27, 0.73, 0.25
        d = math.hypot(x - cx, y - cy)
        if d > r:
            return None
        if d > r - 0.03:
            return WHITE  # a thin white rim keeps the badge apart from the icon below
        # glyph coordinates: the disc mapped to [-1, 1]
        if glyph(((x - cx) / r), ((y - cy) / r)):
            return WHITE
        return colour

    return shape


def check(u, v):
    return (seg_distance(u, v, -0.5, 0.05, -0.12, 0.42) < 0.14 or
            seg_distance(u, v, -0.12, 0.42, 0.5, -0.35) < 0.14)


def cross(u, v):
    return (seg_distance(u, v, -0.4, -0.4, 0.4, 0.4) < 0.14 or
            seg_distance(u, v, -0.4, 0.4, 0.4, -0.4) < 0.14)


def arrows(u, v):
    """Two arcs of a ring, each ending in a small head: the turning arrows."""
    d = math.hypot(u, v)
    a = math.atan2(v, u)
    on_ring = abs(d - 0.5) < 0.12 and not (-0.5 < a < 0.1 or 2.64 < a or a < -3.04)
    head_right = seg_distance(u, v, 0.5, 0.15, 0.5, 0.15) < 0.22 and v > 0.0 and d > 0.3
    head_left = seg_distance(u, v, -0.5, -0.15, -0.5, -0.15) < 0.22 and v < 0.0 and d > 0.3
    return on_ring or head_right or head_left


def bar(u, v):
    return abs(v) < 0.14 and abs(u) < 0.55


def share(x, y):
    nodes = ((0.25, 0.5), (0.75, 0.22), (0.75, 0.78))
    for nx, ny in nodes:
        if math.hypot(x - nx, y - ny) < 0.13:
            return BLUE
    if (seg_distance(x, y, *nodes[0], *nodes[1]) < 0.045 or
            seg_distance(x, y, *nodes[0], *nodes[2]) < 0.045):
        return BLUE
    return None


def cloud(x, y):
    parts = ((0.36, 0.58, 0.2), (0.58, 0.45, 0.24), (0.74, 0.62, 0.16))
    inside = any(math.hypot(x - cx, y - cy) < r for cx, cy, r in parts)
    inside = inside or (0.2 < x < 0.86 and 0.58 < y < 0.78)
    return BLUE if inside else None


def render(shape, size):
    """Rows top-down of (r, g, b, a), straight alpha, by supersampling."""
    samples = 4 if size < PNG_FROM else 2
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = shape((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                a = round(255 * hits / (samples * samples))
                row.append(tuple(round(acc[i] / hits) for i in range(3)) + (a,))
        rows.append(row)
    return rows


def dib_image(rows):
    size = len(rows)
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b''.join(struct.pack('<BBBB', p[2], p[1], p[0], p[3]) for row in reversed(rows) for p in row)
    mask_row = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def png_image(rows):
    size = len(rows)
    raw = b''.join(b'\0' + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def icon_file(shape, sizes):
    images = [(s, png_image(render(shape, s)) if s >= PNG_FROM else dib_image(render(shape, s))) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in images:
        out += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b''.join(data for _, data in images)


def version_node(key, value=b'', value_length=0, kind=1, children=()):
    body = key.encode('utf-16-le') + b'\0\0'
    out = bytearray(struct.pack('<HHH', 0, value_length, kind)) + body
    while len(out) % 4:
        out += b'\0'
    out += value
    for child in children:
        while len(out) % 4:
            out += b'\0'
        out += child
    struct.pack_into('<H', out, 0, len(out))
    return bytes(out)


def text_node(key, text):
    value = text.encode('utf-16-le') + b'\0\0'
    return version_node(key, value, len(value) // 2, 1)


def version_block():
    fixed = struct.pack('<13I', 0xFEEF04BD, 0x00010000, 0x00010000, 0x00000001, 0x00010000, 0x00000001,
                        0x3F, 0, 0x00040004, 2, 0, 0, 0)
    strings = [
        text_node('CompanyName', ''),
        text_node('FileDescription', ''),
        text_node('FileVersion', '1.0.0.1'),
        text_node('InternalName', 'ShellExtension.dll'),
        text_node('LegalCopyright', ''),
        text_node('OriginalFilename', 'QuorSyncShellExtension.dll'),
        text_node('ProductName', ''),
        text_node('ProductVersion', '1.0.0.1'),
    ]
    table = version_node('040904B0', children=strings)
    string_info = version_node('StringFileInfo', children=[table])
    translation = version_node('Translation', struct.pack('<HH', 0x0409, 0x04B0), 4, 0)
    var_info = version_node('VarFileInfo', children=[translation])
    return version_node('VS_VERSION_INFO', fixed, len(fixed), 0, [string_info, var_info])


def c_string(data):
    lines = []
    for i in range(0, len(data), 48):
        lines.append('    "' + ''.join('\\%03o' % b for b in data[i:i + 48]) + '"')
    return '\n'.join(lines) if lines else '    ""'


def main():
    resources = [
        (14, 201, icon_file(badge(bar, GREY), OVERLAY_SIZES)),
        (14, 202, icon_file(badge(check, GREEN), OVERLAY_SIZES)),
        (14, 203, icon_file(badge(arrows, BLUE), OVERLAY_SIZES)),
        (14, 208, icon_file(badge(cross, RED), OVERLAY_SIZES)),
        (14, 211, icon_file(share, (24,))),
        (14, 212, icon_file(cloud, (24,))),
        (16, 1, version_block()),
    ]
    out = ['// Generated by make_resources.py: the module\'s icons and version block.',
           '#include "Resources.h"', '', 'namespace shellext {', 'namespace {', '']
    for kind, ident, data in resources:
        out.append('const char kResource%d_%d[] =' % (kind, ident))
        out.append(c_string(data) + ';')
        out.append('')
    out.append('const win::ResourceEntry kEntries[] = {')
    for kind, ident, data in resources:
        out.append('    {%d, %d, reinterpret_cast<const uint8_t*>(kResource%d_%d), %d},' %
                   (kind, ident, kind, ident, len(data)))
    out += ['};', '', '}  // namespace', '',
            'std::span<const win::ResourceEntry> ResourceTable() { return kEntries; }', '',
            '}  // namespace shellext', '']
    with open(sys.argv[1], 'w') as f:
        f.write('\n'.join(out))


if __name__ == '__main__':
    main()
