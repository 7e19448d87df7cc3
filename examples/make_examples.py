#!/usr/bin/env python3
"""Writes the example object, its images and its Morla files.

crate.lwo    a box of 6 quads on three surfaces (LWO2)
wood.tga     4x4 image for "Wood"; metal.tga for "Metal"; "Paint" has none
crate.txt    Morla version 2: UVs of every corner (channel 0)
crate.morla  Morla version 4: UVs and colours, channels 0 and 2
"""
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


def tga(colour):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 24, 0)
    b, g, r = (int(c * 255) for c in reversed(colour))
    return header + bytes([b, g, r]) * 16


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
    for channel, scale in ((0, 1.0), (2, 0.5)):
        lines += ["CHANNEL %d" % channel, "POLY_COUNT %d" % len(FACES)]
        for i, face in enumerate(FACES):
            lines += ["POLY %d" % i, "POLY_SURF %d" % FACE_SURF[i], "POLY_VERT_COUNT %d" % len(face)]
            for j, point in enumerate(face):
                u, v = CORNER_UV[j]
                x, y, z = POINTS[point]
                lines += ["VERT %d" % j, "VERT_UV %g %g" % (u * scale, v * scale),
                          "VERT_RGB %g %g %g" % ((x + 1) / 2, (y + 1) / 2, (z + 1) / 2)]
    return "\n".join(lines) + "\n"


def main():
    with open(os.path.join(HERE, "crate.lwo"), "wb") as f:
        f.write(lwo2())
    for name, colour, image in SURFACES:
        if image:
            with open(os.path.join(HERE, image), "wb") as f:
                f.write(tga(colour))
    with open(os.path.join(HERE, "crate.txt"), "w", newline="\n") as f:
        f.write(morla_v2())
    with open(os.path.join(HERE, "crate.morla"), "w", newline="\n") as f:
        f.write(morla_v4())


if __name__ == "__main__":
    main()
