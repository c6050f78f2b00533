#!/usr/bin/env python3
# Writes seed inputs, after their corpus tests' seeds, for the targets
# test_messages_fuzz, boot_reply_fuzz, listing_fuzz and file_send_fuzz, one
# folder each below the folder given:
#   python3 fuzz/seeds.py /tmp/seeds
#   LSAN_OPTIONS=suppressions=fuzz/lsan.supp build-fuzz/fuzz/listing_fuzz corpus /tmp/seeds/listing
# The windows make test_messages_fuzz slow under the leak check: run it with
# -detect_leaks=0, then its corpus once with the check (-runs=0).
import binascii, os, random, struct, sys
out = sys.argv[1]
def put(target, name, data):
    d = os.path.join(out, target); os.makedirs(d, exist_ok=True)
    open(os.path.join(d, name), 'wb').write(bytes(data))

# test_messages: header (state, mode, result, flags), then (type index, length, bytes).
first = [0, 1, 17, 0xFF, 3]
for flags in range(16):
    for state in range(7):
        for t in range(9):
            mode = (state + t) % 4
            b = bytearray([state, mode, (state + mode) % 7, flags])
            for length in range(0, 71, 7 if flags & 8 else 3):
                b += bytes([t, length])
                b += bytes([first[(length + state) % 5] if k == 0 else (k * 37 + length) & 0xFF for k in range(length)])
            put('test_messages', f'f{flags}s{state}t{t}', b)

# boot_reply: header (stage, step, phase, flags), replies split at '\n'.
page = bytes((i * 7) & 0xFF for i in range(512))
def uu(data): return binascii.b2a_uu(data, backtick=True).rstrip(b'\n')
seeds = [b"", b"0", b"5", b"23", b"15", b"OK", b"RESEND", b"Hello", b"Synchronized", b"369164085", b"2", b"12", b"-1",
         b"99999999999999999999", b"J", b"A 0", b"W 1073742336 512", b"R 0 512", b"C 0 1073742336 512",
         b"RAM:1073741824-1073807359 EXT:2684354560-2692743167", b"AT45:0-100", b"EXT:100-50", b"RAM:x-1", b"EXT:5",
         b":", b"-", b"RAM:-", b"M" * 200, b"M" * 61, b"\x55" * 300, b"\xff" * 3, b"M!!!!", b"_" + b"!" * 84]
lines = [uu(page[45 * i:45 * i + 45]) for i in range(11)] + [uu(page[495:512]), str(sum(page)).encode()]
for stage in range(13):
    for step in range(8):
        for phase in (0, 1, 2, 5, 12, 17):
            for flags in range(4):
                rnd = random.Random(stage * 1000 + step * 100 + phase * 4 + flags)
                body = rnd.sample(seeds, 4)
                if phase in (1, 2, 12, 17):
                    body = [b"0"] + lines + [b"OK"] + body
                put('boot_reply', f'g{stage}_{step}_{phase}_{flags}', bytes([stage, step, phase, flags]) + b"\n".join(body))

# listing: byte 0 the folder, then the reply.
def entry(size, attr, name, date=0x5A21, time=0x6C4F):
    return struct.pack('<IHHB', size, date, time, attr) + name[:13].ljust(13, b'\0')
a, d, label = entry(5, 0x20, b"A.BIN"), entry(0, 0x10, b"DIR"), entry(0, 0x08, b"VOLUME")
replies = [b"\0", b"\0" + a + d + label, b"\0sd:\0" + a, b"\0at:x/y\0" + a + d, b"\0sd:" + b"x" * 40,
           b"\0sd:\x7f\0" + a, b"\0" + b"\xff" * 22, b"\3", b"\0" + entry(1, 0x21, b"ABCDEFGHIJKLM") + entry(2, 0x10, b"..")]
for i, r in enumerate(replies):
    for f in range(3):
        put('listing', f'l{i}_{f}', bytes([f]) + r)

# file_send: byte 0 the direction, then (type, length, bytes).
size = b"\x01\x00" + struct.pack('<I', 10000) + b"\0" * 18
msgs = [(0x2A, b"\x00\x01"), (0x30, size), (0x2E, b"\x01\x00" + b"r" * 200), (0x2D, b"\x01\x00"),
        (0x2C, b"\x01\x00"), (0x2B, b"\x01\x00"), (0x96, b"\2"), (0x2E, b"\x01\x08"), (64, b"\x2a\0\0\0"), (65, b"\x2a\0\0\0")]
def rec(t, body): return bytes([t, len(body)]) + body
for up in (0, 1):
    put('file_send', f'up{up}_all', bytes([up]) + b"".join(rec(t, b) for t, b in msgs))
    put('file_send', f'up{up}_open_size_read', bytes([up]) + rec(*msgs[0]) + rec(*msgs[1]) + rec(*msgs[2]) * 4 + rec(*msgs[3]))
    put('file_send', f'up{up}_open_write', bytes([up]) + rec(*msgs[0]) + rec(0x2D, b"\x01\x00") * 3 + rec(*msgs[5]) + rec(*msgs[3]))
    for i, m in enumerate(msgs):
        put('file_send', f'up{up}_m{i}', bytes([up]) + rec(*msgs[0]) + rec(*m))
