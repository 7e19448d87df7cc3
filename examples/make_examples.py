#!/usr/bin/env python3
"""Writes the example object, its images and its Morla files.

crate.lwo    a box of 6 quads on three surfaces (LWO2)
wood.tga     256 x 256 wood grain for "Wood"
metal.tga    256 x 256 labelled grid for "Metal" (cells A1 to H8, A1 at the
             bottom left, where u = 0 and v = 0); "Paint" names no image
crate.txt    Morla version 2: UVs of every corner (channel 0)
crate.morla  Morla version 4: channel 0 gives UVs and colours, channel 2 the
             same UVs and no colours; every face shows its whole image

Only the standard library: the images are run-length TGA files written here.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

POINTS = [(-1, -1, -1), (1, -1, -1), (1, 1, -1), (-1, 1, -1),
          (-1, -1, 1), (1, -1, 1), (1, 1, 1), (-1, 1, 1)]
FACES = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (2, 3, 7, 6), (1, 2, 6, 5), (3, 0, 4, 7)]
FACE_SURF = [0, 0, 1, 1, 2, 2]
SURFACES = [("Wood", (0.6, 0.4, 0.2), "wood.tga"), ("Metal", (0.7, 0.7, 0.75), "metal.tga"),
            ("Paint", (0.8, 0.1, 0.1), None)]
CORNER_UV = [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]


def s0(text):
    b = text.encode() + b"\0"
    return b + (b"\0" if len(b) % 2 else b"")


def chunk(cid, body):
    return cid + struct.pack(">I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def sub(cid, body):
    return cid + struct.pack(">H", len(body)) + body


def lwo2():
    tags = b"".join(s0(name) for name, _, _ in SURFACES)
    layr = struct.pack(">HH", 0, 0) + struct.pack(">3f", 0, 0, 0) + s0("crate")
    pnts = b"".join(struct.pack(">3f", *p) for p in POINTS)
    bbox = struct.pack(">6f", -1, -1, -1, 1, 1, 1)
    pols = b"FACE" + b"".join(struct.pack(">H", 4) + struct.pack(">4H", *f) for f in FACES)
    ptag = b"SURF" + b"".join(struct.pack(">HH", i, s) for i, s in enumerate(FACE_SURF))
    surfs = b""
    for name, colour, _ in SURFACES:
        body = sub(b"COLR", struct.pack(">3fH", *colour, 0)) + sub(b"DIFF", struct.pack(">fH", 1.0, 0))
        surfs += chunk(b"SURF", s0(name) + s0("") + body)
    form = b"LWO2" + chunk(b"TAGS", tags) + chunk(b"LAYR", layr) + chunk(b"PNTS", pnts) + \
        chunk(b"BBOX", bbox) + chunk(b"POLS", pols) + chunk(b"PTAG", ptag) + surfs
    return b"FORM" + struct.pack(">I", len(form)) + form


SIZE = 256

# 3 x 5 glyphs for the grid's labels, one string of 15 bits per character.
GLYPHS = {
    "A": "010101111101101", "B": "110101110101110", "C": "011100100100011", "D": "110101101101110",
    "E": "111100110100111", "F": "111100110100100", "G": "011100101101011", "H": "101101111101101",
    "1": "010110010010111", "2": "110001010100111", "3": "110001010001110", "4": "101101111001001",
    "5": "111100110001110", "6": "011100110101010", "7": "111001010010010", "8": "010101010101010",
}


def tga(pixels):
    """Run-length TGA (type 10), 24 bits, top row first; pixels: rows of (r, g, b)."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, SIZE, SIZE, 24, 0x20)
    out = bytearray(header)
    for row in pixels:
        x = 0
        while x < SIZE:
            run = 1
            while x + run < SIZE and run < 128 and row[x + run] == row[x]:
                run += 1
            if run > 1:
                r, g, b = row[x]
                out += bytes([0x80 | (run - 1), b, g, r])
                x += run
                continue
            start = x
            while x < SIZE and x - start < 128 and (x + 1 >= SIZE or row[x + 1] != row[x]):
                x += 1
            out.append(x - start - 1)
            for r, g, b in row[start:x]:
                out += bytes([b, g, r])
    return bytes(out)


def wood():
    """Rings around a centre off the image, bent by a slow wave: grain."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            dx, dy = x - SIZE * 0.5, y + SIZE * 1.5
            ring = math.sqrt(dx * dx * 0.02 + dy * dy) * 0.18 + 2.5 * math.sin(x * 0.045 + y * 0.004)
            t = round((math.sin(ring) * 0.5 + 0.5) ** 2.5 * 10) / 10  # bands, which also run-length well
            row.append((int(170 - 70 * t), int(112 - 52 * t), int(60 - 32 * t)))
        rows.append(row)
    return rows


def grid():
    """8 x 8 cells in two greys with dark lines, each labelled column A-H and
    row 1-8 from the bottom left."""
    cell = SIZE // 8
    rows = [[(0, 0, 0)] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            cx, cy = x // cell, 7 - y // cell
            light = (cx + cy) % 2 == 0
            colour = (200, 204, 210) if light else (150, 156, 166)
            if x % cell == 0 or y % cell == 0:
                colour = (40, 44, 52)
            rows[y][x] = colour
    scale = 3
    for cy in range(8):
        for cx in range(8):
            label = "ABCDEFGH"[cx] + str(cy + 1)
            left = cx * cell + (cell - (len(label) * 4 - 1) * scale) // 2
            top = (7 - cy) * cell + (cell - 5 * scale) // 2
            for k, ch in enumerate(label):
                bits = GLYPHS[ch]
                for gy in range(5):
                    for gx in range(3):
                        if bits[gy * 3 + gx] == "1":
                            for sy in range(scale):
                                for sx in range(scale):
                                    rows[top + gy * scale + sy][left + (k * 4 + gx) * scale + sx] = (20, 40, 120)
    return rows


IMAGES = {"wood.tga": wood, "metal.tga": grid}


def morla_v2():
    lines = ["2", str(len(SURFACES))]
    lines += [name for name, _, _ in SURFACES]
    lines += [image or "NULL" for _, _, image in SURFACES]
    lines.append(str(len(FACES)))
    for i, face in enumerate(FACES):
        lines.append("%d %d" % (i, len(face)))
        lines += ["%g %g" % uv for uv in CORNER_UV]
    return "\n".join(lines) + "\n"


def morla_v4():
    lines = ["# Morla file: UVs and colours of crate.lwo", "4", "VERSION 4",
             "SURFACE_COUNT %d" % len(SURFACES)]
    for i, (name, _, image) in enumerate(SURFACES):
        lines += ["SURFACE %d" % i, "SURFACE_NAME", name, "CLAMP 0", "SURFACE_IMAGE_FILE", image or "NULL"]
    # Channel 2 (diffuse) repeats channel 0's UVs, so the later channel
    # replaces nothing a user would miss, and carries no colours, so channel
    # 0's stay.
    for channel, colours in ((0, True), (2, False)):
        lines += ["CHANNEL %d" % channel, "POLY_COUNT %d" % len(FACES)]
        for i, face in enumerate(FACES):
            lines += ["POLY %d" % i, "POLY_SURF %d" % FACE_SURF[i], "POLY_VERT_COUNT %d" % len(face)]
            for j, point in enumerate(face):
                u, v = CORNER_UV[j]
                x, y, z = POINTS[point]
                lines += ["VERT %d" % j, "VERT_UV %g %g" % (u, v)]
                if colours:
                    lines.append("VERT_RGB %g %g %g" % ((x + 1) / 2, (y + 1) / 2, (z + 1) / 2))
    return "\n".join(lines) + "\n"


def main():
    with open(os.path.join(HERE, "crate.lwo"), "wb") as f:
        f.write(lwo2())
    for name, make in IMAGES.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(tga(make()))
    with open(os.path.join(HERE, "crate.txt"), "w", newline="\n") as f:
        f.write(morla_v2())
    with open(os.path.join(HERE, "crate.morla"), "w", newline="\n") as f:
        f.write(morla_v4())


if __name__ == "__main__":
    main()
