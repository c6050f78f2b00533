#!/usr/bin/env python3
"""Packs a file as one stored QuickLZ block (level 3, 9-byte header, not
compressed), as the navigator keeps a tree on its resource disk.

    python3 tests/sim/qlzstore.py SOURCE TARGET"""

import struct
import sys

STORED_LONG_LEVEL3 = 0x4E   # bit 6 always set, level 3, 9-byte header, stored


def stored_block(data):
    return struct.pack("<BII", STORED_LONG_LEVEL3, 9 + len(data), len(data)) + data


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    with open(argv[2], "wb") as f:
        f.write(stored_block(data))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
