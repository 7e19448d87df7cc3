#!/usr/bin/env python3
"""Writes the seed corpora: small well-formed sub-chunk bodies per target.

Run from anywhere: python3 fuzz/make_corpus.py. The output is committed, so
the replay tests and the fuzzers start from the same seeds. Regression inputs
found by fuzzing live beside the seeds under names starting with "crash-" or
"regress-" and are not touched here.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def u1(v): return struct.pack(">B", v & 0xFF)
def u2(v): return struct.pack(">H", v & 0xFFFF)
def u4(v): return struct.pack(">I", v & 0xFFFFFFFF)
def f4(v): return struct.pack(">f", v)
def vx(v): return u2(v) if v < 0xFF00 else u4(v | 0xFF000000)


def s0(text):
    b = text.encode("latin-1") + b"\0"
    return b + (b"\0" if len(b) % 2 else b"")


def sub(name, payload):
    return name.encode("ascii") + u2(len(payload)) + payload


CLIP = {
    "still": sub("STIL", s0("D:images/brick.tga")),
    "sequence": sub("ISEQ", u1(4) + u1(1) + u2(0) + u2(0) + u2(1) + u2(1) + s0("D:pics/wall") + s0(".tga")),
    "animation": sub("ANIM", s0("D:anim/walk.avi") + s0("AVI")) + sub("XREF", u4(2) + s0("other")),
    "levels": b"".join([
        sub("CONT", f4(0.5) + vx(0)), sub("BRIT", f4(1.0) + vx(3)), sub("SATR", f4(0.0) + vx(0x12345)),
        sub("HUE ", f4(0.25) + vx(0)), sub("GAMM", f4(2.2) + vx(1)), sub("NEGA", u2(1)),
        sub("CROP", f4(0.0) + f4(0.0) + f4(1.0) + f4(1.0)),
    ]),
    "composite": sub("STCC", u2(1) + u2(12) + s0("cycle")) + sub("ALPH", vx(2)) + sub("COMP", vx(0x20000) + f4(0.5) + vx(4)),
    "filters": sub("IFLT", s0("Blur") + u2(1) + bytes([1, 2, 3, 4, 5])) + sub("PFLT", s0("Sharpen") + u2(0)),
    "timing": sub("FLAG", u4(0x80000001)) + sub("TIME", f4(0.0) + f4(24.0) + f4(1.0)) + sub("AMOD", u2(2)),
    "mixed": sub("STIL", s0("tex/wood.tga")) + sub("ZZZZ", u4(7)) + sub("STIL", s0("C:x/y.iff")),
}

ENVELOPE = {
    "two-keys": sub("KEY ", f4(0.0) + f4(1.0)) + sub("KEY ", f4(1.0) + f4(2.0)),
    "spans": b"".join([
        sub("KEY ", f4(0.0) + f4(0.0)), sub("SPAN", b"TCB " + f4(0.1) + f4(0.2) + f4(0.3)),
        sub("KEY ", f4(1.0) + f4(5.0)), sub("SPAN", b"BEZ2" + f4(1) + f4(2) + f4(3) + f4(4)),
        sub("KEY ", f4(2.0) + f4(3.0)), sub("SPAN", b"LINE"),
    ]),
    "behaviours": sub("NAME", s0("Position.X")) + sub("PRE ", u2(1)) + sub("TYPE", u2(0x0301)) + sub("PRE ", u2(4)),
    "channel": sub("KEY ", f4(0.0) + f4(1.0)) + sub("CHAN", s0("Noise") + u2(1) + bytes([9, 8, 7])) + sub("POST", u2(2)),
}



def key(time, value, span=None, *parameters):
    out = sub("KEY ", f4(time) + f4(value))
    if span:
        out += sub("SPAN", span.encode("ascii") + b"".join(f4(p) for p in parameters))
    return out


def times(*values):
    """The curve target's prefix: a count byte, then the times as F4."""
    return u1(len(values)) + b"".join(f4(v) for v in values)


# Curve seeds: evaluation times, then an envelope body.
CURVE = {
    "linear-repeat": times(-3.5, 7.25) + sub("PRE ", u2(2)) + sub("POST", u2(3)) +
                     key(0, 0, "LINE") + key(2, 10, "LINE"),
    "tcb-offset": times(12.5, -40.0, 1e6) + sub("PRE ", u2(5)) + sub("POST", u2(4)) +
                  key(0, 1, "TCB ", 0.5, -0.5, 0.25) + key(0.75, 3, "TCB ") + key(2.5, -2, "TCB ", 0, 1, 0),
    "bez2": times(0.25, 0.5) + sub("POST", u2(1)) +
            key(0, 0, "BEZ2", 0, 0, 1 / 3, 0) + key(1, 1, "BEZ2", -1 / 3, 0, 1 / 3, 0) + key(3, 0, "BEZ2", -0.5, 1, 0, 0),
    "hermite-step": times(4.5) + sub("PRE ", u2(0)) + sub("POST", u2(7)) +
                    key(0, 0) + key(1, 3, "HERM", 1, 2) + key(2, -1, "BEZI", 0.5, 0.5) + key(4, 2, "STEP") + key(5, 5, "HERM"),
    "zero-length": times(5, -5) + sub("PRE ", u2(2)) + sub("POST", u2(4)) + key(1, 3) + key(1, 7),
    "far-times": times(1e30, -3e38, float("inf"), float("nan")) + sub("PRE ", u2(3)) + sub("POST", u2(3)) +
                 key(10, 0, "LINE") + key(12, 10, "LINE"),
}

# The vcl target's object: the crate of 8 points and 6 quads. Each seed is the
# flags byte of LoadVertexColorFile ('0' ... '3' use bits 1 and 2) and the
# text of the ".vcl" file beside the crate.
CRATE_FACES = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (2, 3, 7, 6), (1, 2, 6, 5), (3, 0, 4, 7)]


def crate_vcl(newline="\n", points=8, extra=""):
    lines = ["VCLFILE", "crate", "vertex colours", str(points), "24"]
    for q in range(8):
        faces = [f for f, face in enumerate(CRATE_FACES) if q in face]
        lines.append(str(len(faces)))
        lines += [f"{f} {q * 30} {f * 40} {255 - q} 255" for f in faces]
    return (newline.join(lines) + newline + extra).encode("ascii")


VCL = {
    "crate": b"0" + crate_vcl(),
    "crate-shared": b"1" + crate_vcl(),
    "crate-crlf-comments": b"3" + b"# colours\r\n\r\n" + crate_vcl("\r\n", extra="# end\r\n"),
    "crate-wrong-points": b"2" + crate_vcl(points=7),
    "crate-cut": b"1" + crate_vcl()[:120],
}


def chunk(name, payload):
    return name.encode("ascii") + u4(len(payload)) + payload + (b"\0" if len(payload) % 2 else b"")


def form(kind, chunks):
    body = kind.encode("ascii") + b"".join(chunks)
    return b"FORM" + u4(len(body)) + body


# Every chunk of the object has an even size: the version-2 reader takes no
# pad byte after an odd one.
BLOCK = sub("IMAP", s0("\x80") + sub("CHAN", b"COLR") + sub("OPAC", u2(0) + f4(1.0) + vx(0)) + sub("ENAB", u2(1))) + \
    sub("TMAP", sub("CNTR", f4(0) * 3 + vx(0)) + sub("SIZE", f4(1) * 3 + vx(0)) + sub("ROTA", f4(0) * 3 + vx(0))) + \
    sub("PROJ", u2(5)) + sub("IMAG", vx(1)) + sub("VMAP", s0("Texture")) + sub("FTPS", f4(1) * 9) + \
    sub("FUNC", s0("Fn") + bytes(range(10)))

SURFACE = sub("COLR", f4(0.8) * 3 + vx(1)) + sub("DIFF", f4(1.0) + vx(0)) + sub("SMAN", f4(1.56)) + \
    sub("BLOK", BLOCK) + sub("VCOL", f4(1.0) + vx(0) + b"RGBA" + s0("Colors"))

DUMP = {
    "rich": form("LWO2", [
        chunk("TAGS", s0("Skin")),
        chunk("LAYR", u2(0) + u2(0) + f4(0) * 3 + s0("one")),
        chunk("PNTS", f4(0) * 3 + f4(1) + f4(0) * 2 + f4(0) + f4(1) + f4(0)),
        chunk("VMAP", b"TXUV" + u2(2) + s0("Texture") + vx(0) + f4(0) * 2 + vx(1) + f4(1) + f4(0)),
        chunk("POLS", b"FACE" + u2(3) + vx(0) + vx(1) + vx(2)),
        chunk("PTAG", b"SURF" + vx(0) + u2(0)),
        chunk("VMAD", b"TXUV" + u2(2) + s0("Texture") + vx(2) + vx(0) + f4(0.5) * 2),
        chunk("CLIP", u4(1) + CLIP["still"] + CLIP["levels"]),
        chunk("CLIP", u4(2) + CLIP["sequence"] + sub("PFLT", s0("Sharpen") + u2(0) + bytes([1, 2]))),
        chunk("ENVL", u2(1) + ENVELOPE["spans"] + sub("CHAN", s0("Noise") + u2(1) + bytes([9, 8, 7, 6]))),
        chunk("SURF", s0("Skin") + s0("") + SURFACE),
    ]),
}


def outline(points, surface=0, lifted=False):
    """One polygon of the triangulate target: new corners at small integers."""
    body = bytes([len(points) | (0x40 if surface else 0) | (0x80 if lifted else 0)])
    for p in points:
        body += bytes([(p[0] + 64) & 0x7F, p[1] & 0xFF]) + (bytes([p[2] & 0xFF]) if lifted else b"")
    return body


def reuse(indices, surface=0):
    """One polygon over points made before (indices below 128)."""
    return bytes([len(indices) | (0x40 if surface else 0)]) + bytes(0x80 | i for i in indices)


TRIANGULATE = {
    "pentagon": bytes([0, 0, 0, 0]) + outline([(0, 0), (2, 0), (3, 2), (1, 3), (-1, 2)]),
    "u-shape": bytes([0, 2, 0, 0]) + outline([(0, 0), (3, 0), (3, 3), (2, 3), (2, 1), (1, 1), (1, 3), (0, 3)]),
    "l-and-quads": bytes([1, 1, 3, 0]) + outline([(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)])
    + outline([(5, 0), (6, 0), (6, 1), (5, 1)], 1),
    "bow-tie": bytes([2, 0, 0, 0]) + outline([(0, 0), (4, 4), (4, 0), (0, 4), (-2, 2)]),
    "comb": bytes([0, 3, 0, 1]) + outline([(0, -1), (9, -1)] + sum(
        ([(x + 1, 0), (x + 1, 3), (x, 3), (x, 0)] for x in range(8, -1, -2)), [])[1:-1]),
    "holed": bytes([4, 0, 0, 0]) + outline([(0, 0), (8, 0), (8, 8), (0, 8)])
    + outline([(2, 2), (2, 6), (6, 6), (6, 2)]) + reuse([0, 1, 2, 3, 0, 4, 5, 6, 7, 4]),
    "star": bytes([0, 1, 0, 0]) + bytes([0, 40]),
    "non-planar": bytes([0, 0, 0, 0]) + outline([(0, 0, 0), (4, 0, 8), (4, 4, -8), (2, 1, 3), (0, 4, 0)], lifted=True),
    "degenerate": bytes([0, 0, 0, 0]) + outline([(0, 0), (1, 0), (2, 0), (3, 0), (1, 0)]) + reuse([0, 0, 1, 1, 0])
    + outline([(5, 5), (6, 6), (5, 5), (6, 6)]),
    "hub": bytes([0, 1, 0, 2]) + outline([(0, 0)] + [(10, i) for i in range(12)])
    + b"".join(reuse([0, i, i + 1]) for i in range(1, 12)),
    "lines-and-points": bytes([0, 1, 2, 0]) + outline([(0, 0), (1, 0)]) + reuse([1, 2]) + outline([(2, 0)])
    + reuse([2]) + reuse([0], 1),
}


# ---- images: PNG, JPEG and TGA, small and whole, and the crafted kinds ----

import zlib


def png_chunk(kind, body):
    return u4(len(body)) + kind + body + u4(zlib.crc32(kind + body))


def png(w, h, colour, depth, rows, extra=b""):
    """rows: the filtered scanlines (filter byte first), joined."""
    ihdr = u4(w) + u4(h) + bytes([depth, colour, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra
            + png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


def jpeg_segment(marker, body):
    return bytes([0xFF, marker]) + u2(len(body) + 2) + body


# Every quantiser 1; one Huffman code of length 1 ("0") for symbol 0, which
# is a DC difference of 0 or an end of block: each block costs two bits.
JPEG_DQT = jpeg_segment(0xDB, bytes([0]) + bytes([1] * 64))
JPEG_DHT = (jpeg_segment(0xC4, bytes([0x00, 1] + [0] * 15 + [0]))
            + jpeg_segment(0xC4, bytes([0x10, 1] + [0] * 15 + [0])))


def jpeg_frame(marker, w, h, components):
    """components: (id, sampling) pairs, all on quantiser 0."""
    body = bytes([8]) + u2(h) + u2(w) + bytes([len(components)])
    for ident, sampling in components:
        body += bytes([ident, sampling, 0])
    return jpeg_segment(marker, body)


def jpeg_scan(ids, start=0, end=63, data=b"\x3f"):
    body = bytes([len(ids)]) + b"".join(bytes([i, 0x00]) for i in ids) + bytes([start, end, 0])
    return jpeg_segment(0xDA, body) + data


JPEG_GREY = (b"\xff\xd8" + JPEG_DQT + JPEG_DHT + jpeg_frame(0xC0, 8, 8, [(1, 0x11)])
             + jpeg_scan([1]) + b"\xff\xd9")
# 16 x 16 colour at 4:2:0: one unit of four luma blocks and two chroma ones.
JPEG_COLOUR = (b"\xff\xd8" + JPEG_DQT + JPEG_DHT
               + jpeg_frame(0xC0, 16, 16, [(1, 0x22), (2, 0x11), (3, 0x11)])
               + jpeg_scan([1, 2, 3], data=b"\x00\x0f") + b"\xff\xd9")
JPEG_PROGRESSIVE = (b"\xff\xd8" + JPEG_DQT + JPEG_DHT + jpeg_frame(0xC2, 8, 8, [(1, 0x11)])
                    + jpeg_scan([1], 0, 0, b"\x7f") + jpeg_scan([1], 1, 63, b"\x7f") + b"\xff\xd9")

def tga(map_type, image_type, w, h, bits, descriptor, body, map_length=0, map_bits=0):
    return (bytes([0, map_type, image_type]) + struct.pack("<HHB", 0, map_length, map_bits)
            + struct.pack("<HHHHBB", 0, 0, w, h, bits, descriptor) + body)


TGA = {
    "true-colour": tga(0, 2, 2, 2, 24, 0, bytes(range(12))),
    "true-colour-alpha-top-down": tga(0, 2, 2, 2, 32, 0x28, bytes(range(16))),
    "run-length": tga(0, 10, 4, 2, 24, 0, b"\x83\x10\x20\x30\x03" + bytes(range(12))),
    "colour-mapped": tga(1, 1, 3, 1, 8, 0, bytes([9, 8, 7, 6, 5, 4]) + bytes([0, 1, 0]), 2, 24),
    "colour-mapped-run-length": tga(1, 9, 4, 1, 8, 0, bytes([9, 8, 7, 6, 5, 4]) + b"\x81\x01\x81\x00", 2, 24),
    "grey": tga(0, 3, 2, 2, 8, 0x20, bytes([0, 80, 160, 240])),
    "grey-16": tga(0, 11, 2, 2, 16, 0, b"\x83\x80\xff"),
    "rgb15": tga(0, 2, 2, 1, 15, 0, bytes([0x1f, 0x00, 0xe0, 0x7f])),
    "header-23000-squared": tga(0, 2, 23000, 23000, 24, 0, b"\0" * 5),
}

IMAGE = {
    "png-rgba": png(2, 2, 6, 8, b"\x00" + bytes(range(8)) + b"\x01" + bytes(range(8))),
    "png-rgb": png(3, 1, 2, 8, b"\x04" + bytes(range(9))),
    "png-grey-16": png(2, 2, 0, 16, b"\x00\x00\x10\xff\x00\x02\x00\x01\x00\x10"),
    "png-grey-1": png(8, 2, 0, 1, b"\x00\xa5\x03\x5a"),
    "png-palette-transparent": png(4, 1, 3, 2, b"\x00\x1b",
                                   png_chunk(b"PLTE", bytes(range(12))) + png_chunk(b"tRNS", b"\x00\x80")),
    "png-grey-alpha-text": png(1, 2, 4, 8, b"\x00\x10\x20\x02\x05\x05",
                               png_chunk(b"tEXt", b"Comment\0seed") + png_chunk(b"gAMA", u4(45455))),
    "png-empty-data": b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", u4(4) + u4(4) + bytes([8, 6, 0, 0, 0]))
    + png_chunk(b"IDAT", b"") + png_chunk(b"IEND", b""),
    "jpeg-grey": JPEG_GREY,
    "jpeg-colour": JPEG_COLOUR,
    "jpeg-progressive": JPEG_PROGRESSIVE,
    "jpeg-huffman-over-256": b"\xff\xd8" + jpeg_segment(0xC4, bytes([0] + [255] * 16) + bytes([1] * 4080)),
    "jpeg-progressive-header-huge": b"\xff\xd8" + jpeg_frame(0xC2, 60000, 60000, [(1, 0x11)]) + jpeg_scan([1], 0, 0, b""),
    "tga-true-colour": TGA["true-colour"],
    "tga-run-length": TGA["run-length"],
}


def write(target, seeds, suffix=".bin"):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / f"seed-{name}{suffix}").write_bytes(data)


if __name__ == "__main__":
    write("clip", CLIP)
    write("triangulate", TRIANGULATE)
    write("envelope", ENVELOPE)
    write("curve", CURVE)
    write("dump", DUMP, ".lwo")
    write("vcl", VCL)
    write("image", IMAGE)
    write("tga", TGA, ".tga")
