#!/usr/bin/env python3
"""Writes the demo firmware folder: a HEX image of the inner flash, a ZIP
package holding another build of it and a values package of the demo's model
(its image, and its resources with the demo's parameters tree, so that values
can be added to it), each with the platform record the folder scan reads
(device type 5).

    python3 firmware.py FOLDER [--image PATH]

--image also writes the HEX file's bytes as they land in the flash."""

import argparse
import os
import struct
import zipfile

IMAGE_SIZE = 0x1000
DEVICE_TYPE = 5
SIGNATURE = b"Platform Vorel\x00"


def image(date, seed, boot_signature=False):
    data = bytearray((k * 7 + seed) & 0xFF for k in range(IMAGE_SIZE))
    if boot_signature:
        # An image with blocks behind it (here the resources) names the
        # navigator's own boot loader, which writes them, and its start.
        data[0x20:0x2C] = struct.pack("<III", 0x3AD0C4F2, 0, 0)
    vectors = [0x40001000, 0x000000C1, 0x000000C5, 0x000000C9, 0x000000CD, 0, 0x000000D5, 0x000000D9]
    # The word at 0x14 makes the eight vector words sum to 0, as the run writes it.
    vectors[5] = (-sum(vectors)) & 0xFFFFFFFF
    data[0:32] = struct.pack("<8I", *vectors)
    record = SIGNATURE + struct.pack("<I", DEVICE_TYPE) + bytes(range(1, 11)) + date.ljust(12, b" ") + SIGNATURE
    assert len(record) == 56
    data[0x100:0x100 + len(record)] = record
    return bytes(data)


def intel_hex(data, base=0):
    lines = []
    for at in range(0, len(data), 16):
        chunk = data[at:at + 16]
        address = base + at
        body = bytes((len(chunk), address >> 8 & 0xFF, address & 0xFF, 0)) + chunk
        lines.append(":%s%02X" % (body.hex().upper(), -sum(body) & 0xFF))
    lines.append(":00000001FF")
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def qlz_stored(data):
    """One QuickLZ level-3 block holding the bytes as they are."""
    if len(data) < 216:
        header = bytes((0x4C, 3 + len(data), len(data)))
    else:
        header = struct.pack("<BII", 0x4E, 9 + len(data), len(data))
    return header + data


def pack(members):
    """A PACK container (magic, directory offset and size, the members' bytes,
    then one 64-byte record each: name, offset, size) as one QuickLZ block."""
    body, records = b"", b""
    for name, data in members:
        records += name.encode("ascii").ljust(56, b"\0") + struct.pack("<II", 12 + len(body), len(data))
        body += data
    return qlz_stored(b"PACK" + struct.pack("<II", 12 + len(body), len(records)) + body + records)


def values_package(tree):
    """The model of device type 5: its resources member holds the parameters
    tree the values must match."""
    resources = pack([("kw/ptree.qlz", qlz_stored(tree))])
    return pack([("main.hex", intel_hex(image(b"DEC 01 2026", 5, boot_signature=True))), ("resQ9R.qlz", resources)])


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("folder")
    p.add_argument("--image", metavar="PATH")
    opts = p.parse_args()
    os.makedirs(opts.folder, exist_ok=True)
    hex_image = image(b"DEC 15 2026", 3)
    with open(os.path.join(opts.folder, "Q80demo.hex"), "wb") as f:
        f.write(intel_hex(hex_image))
    with zipfile.ZipFile(os.path.join(opts.folder, "Q80demo_pkg.zip"), "w", zipfile.ZIP_STORED) as z:
        z.comment = b"Demo package: the inner flash of the Q80 demo navigator."
        z.writestr("main.hex", intel_hex(image(b"NOV 30 2026", 9)))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "Params_Tree.dscr"), "rb") as f:
        tree = f.read()
    with open(os.path.join(opts.folder, "Q80demo_values.vzq"), "wb") as f:
        f.write(values_package(tree))
    if opts.image:
        with open(opts.image, "wb") as f:
            f.write(hex_image)


if __name__ == "__main__":
    main()
