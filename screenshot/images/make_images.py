#!/usr/bin/env python3
"""Draws the screenshot library's images (ids 2051 to 2087) as PNG files and
writes a C++ source that embeds them.

usage: make_images.py <output folder>
Writes <folder>/<id>.png for each image and <folder>/ScreenResources.cpp.
"""
import io
import os
import sys

from PIL import Image, ImageDraw

BLUE = (0x2C, 0x98, 0xE5)
TILE = (0x2D, 0x8A, 0xE6)
GREY = (0x6B, 0x6B, 0x6B)
WHITE = (0xFF, 0xFF, 0xFF)
BACK = (0xF4, 0xF5, 0xF7)
EDGE = (0xC9, 0xCD, 0xD2)
SWATCHES = [(0xFC, 0x61, 0x51), (0xE8, 0xB0, 0x4F), (0x2D, 0x8A, 0xE6),
            (0x29, 0xCC, 0x29), (0x00, 0x00, 0x00), (0x66, 0x66, 0x66)]


def background(rows):
    image = Image.new("RGB", (311, 45 if rows == 1 else 81), BACK)
    d = ImageDraw.Draw(image)
    d.rectangle([0, 0, 310, image.height - 1], outline=EDGE)
    if rows == 2:
        d.line([4, 45, 306, 45], fill=EDGE)
    return image


def pictogram(index, selected):
    image = Image.new("RGBA", (32, 32), TILE + (255,) if selected else (255, 255, 255, 0))
    d = ImageDraw.Draw(image)
    ink = WHITE + (255,) if selected else GREY + (255,)
    if index == 0:    # rectangle
        d.rectangle([8, 9, 24, 23], outline=ink, width=2)
    elif index == 1:  # ellipse
        d.ellipse([7, 9, 25, 23], outline=ink, width=2)
    elif index == 2:  # arrow
        d.line([8, 24, 21, 11], fill=ink, width=2)
        d.polygon([(24, 8), (16, 10), (22, 16)], fill=ink)
    elif index == 3:  # freehand pen
        d.line([(7, 22), (12, 12), (18, 20), (25, 9)], fill=ink, width=2, joint="curve")
    elif index == 4:  # text
        d.rectangle([9, 8, 22, 10], fill=ink)
        d.rectangle([14, 8, 17, 23], fill=ink)
    elif index == 5:  # save
        d.rectangle([8, 8, 24, 24], outline=ink, width=2)
        d.rectangle([12, 8, 20, 13], fill=ink)
    elif index == 6:  # cancel
        d.line([9, 9, 23, 23], fill=ink, width=2)
        d.line([23, 9, 9, 23], fill=ink, width=2)
    else:             # finish
        d.line([(8, 16), (14, 22), (24, 10)], fill=ink, width=2)
    return image


def swatch(index, selected):
    image = Image.new("RGB", (18, 18), SWATCHES[index])
    if selected:
        ImageDraw.Draw(image).line([(4, 9), (8, 13), (14, 5)], fill=WHITE, width=2)
    return image


def dot(index, selected):
    radius = 2 + 2 * index
    image = Image.new("RGBA", (18, 18), (0xD6, 0xE9, 0xFA, 255) if selected else (255, 255, 255, 0))
    ImageDraw.Draw(image).ellipse([9 - radius, 9 - radius, 9 + radius - 1, 9 + radius - 1],
                                  fill=TILE + (255,) if selected else (0x33, 0x33, 0x33, 255))
    return image


def images():
    yield 2051, Image.new("RGB", (9, 9), BLUE)
    yield 2052, background(1)
    yield 2053, background(2)
    for i in range(8):
        yield 2054 + i, pictogram(i, False)
        yield 2062 + i, pictogram(i, True)
    for i in range(6):
        yield 2070 + i, swatch(i, False)
        yield 2076 + i, swatch(i, True)
    for i in range(3):
        yield 2082 + i, dot(i, False)
        yield 2085 + i, dot(i, True)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    entries = []
    for ident, image in sorted(images()):
        data = io.BytesIO()
        image.save(data, "PNG")
        data = data.getvalue()
        with open(os.path.join(folder, "%d.png" % ident), "wb") as out:
            out.write(data)
        entries.append((ident, data))
    lines = ["// Made by make_images.py: the library's PNG images by id.",
             "#include <cstddef>", "#include <cstdint>", "",
             "namespace voravadi {", ""]
    for ident, data in entries:
        lines.append("static const uint8_t kImage%d[] = {" % ident)
        for at in range(0, len(data), 16):
            lines.append("    " + ", ".join("0x%02X" % b for b in data[at:at + 16]) + ",")
        lines.append("};")
    lines += ["", "struct ImageResource {", "  int id;", "  const uint8_t* bytes;", "  size_t size;", "};", "",
              "extern const ImageResource kImageResources[] = {"]
    for ident, data in entries:
        lines.append("    {%d, kImage%d, sizeof(kImage%d)}," % (ident, ident, ident))
    lines += ["    {0, nullptr, 0},", "};", "", "}  // namespace voravadi", ""]
    with open(os.path.join(folder, "ScreenResources.cpp"), "w") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
