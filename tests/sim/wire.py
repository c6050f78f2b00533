"""Packet codec of the simulated navigator, written independently of the
workbench so that a misreading of the line protocol cannot hide on both
sides at once.  Standard library only."""

import struct

PREFIX_NEW = b"\xac\xac"
PREFIX_OLD = b"\x7e\x7e"
HEADER_SIZE = 14          # prefix, 10 header bytes, CRC
MAX_NEW_PACKET = 4096
MAX_OLD_DATA = 1024

WORKBENCH = 0xC1
OLD_WORKBENCH = 0xFFFFFFF0
OLD_NAVIGATOR = 0x0000000A
OLD_BENCH = 0xEEEEEEE0

ACK_NONE, ACK_REQUEST, ACK_REPLY = 0, 1, 2
ECHO_FLAG = 1 << 2
FMT_SERVICE = 0xFF
LAST_PART = 0x80

SUB_ECHO, SUB_LIMITS, SUB_STATE = 0, 1, 2

# Types that always ask for acknowledgement of every part.
ALWAYS_ACKED = frozenset((4, 12, 19, 20, 21, 28, 29, 30))


def _make_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC_TABLE = _make_table()


def crc16(data):
    """CRC-16 with the reflected polynomial 0x8005, start 0xFFFF, no final XOR."""
    c = 0xFFFF
    for b in data:
        c = (c >> 8) ^ _CRC_TABLE[(c ^ b) & 0xFF]
    return c


def crc_bytes(data):
    """The CRC as it goes on the line: high byte first."""
    c = crc16(data)
    return bytes((c >> 8, c & 0xFF))


def padded(n):
    return (n + 7) // 8 * 8


def _pad(data):
    return bytes(data) + bytes(padded(len(data)) - len(data))


def build_new(sender, recipient, number, part, flags, fmt, data=b"", reserved=0):
    body = struct.pack("<BBHBBBBH", sender, recipient, number & 0xFFFF, part,
                       flags, reserved, fmt, len(data)) + _pad(data)
    return PREFIX_NEW + body + crc_bytes(body)


def build_old(sender, recipient, data):
    body = struct.pack("<IIH", sender, recipient, len(data)) + _pad(data)
    return PREFIX_OLD + body + crc_bytes(body)


def build_ack(sender, recipient, number, part, fmt):
    return build_new(sender, recipient, number, part | LAST_PART, ACK_REPLY, fmt)


def build_service(sender, recipient, number, sub, reply, args=b""):
    """A service packet; echo carries no data, the others the sub-command first."""
    flags = ACK_REPLY if reply else ACK_REQUEST
    if sub == SUB_ECHO:
        flags |= ECHO_FLAG
        data = b""
    else:
        data = bytes((sub,)) + bytes(args)
    return build_new(sender, recipient, number, LAST_PART, flags, FMT_SERVICE, data)


def limits_args(packet_size, message_size):
    return struct.pack("<II", packet_size & 0xFFFFFFFF, message_size & 0xFFFFFFFF)


# --- data formats: how a message's type travels in the part stream ---------

def encode_stream(msg_type, data, fmt=None):
    """Returns (format byte, logical stream) for a message."""
    if fmt is None:
        if msg_type == 4:
            fmt = 1
        elif msg_type == 40:
            fmt = 3
        elif 42 <= msg_type <= 50:
            fmt = 4
        else:
            fmt = 0
    data = bytes(data)
    if fmt in (1, 3):
        return fmt, data
    if fmt == 2:
        lead = (msg_type - 38) & 0xFF
    elif fmt == 4:
        lead = (msg_type - 41) & 0xFF
    else:
        lead = msg_type & 0xFF
    return fmt, bytes((lead,)) + data


def _signed(b):
    return b - 256 if b >= 128 else b


def decode_stream(fmt, stream):
    """Returns (type, data), or None for a stream that cannot be a message."""
    if fmt == 1:
        zero = stream.find(b"\x00")
        return 4, bytes(stream if zero < 0 else stream[:zero])
    if fmt == 3:
        return 40, bytes(stream)
    if not stream or fmt not in (0, 2, 4):
        return None
    lead = stream[0]
    if fmt == 0:
        return lead, bytes(stream[1:])
    if fmt == 2:
        if _signed(lead) > 0:
            return None
        return (lead + 38) & 0xFF, bytes(stream[1:])
    if _signed(lead) >= 10:
        return None
    return (lead + 41) & 0xFF, bytes(stream[1:])


def part_data_size(packet_size):
    return max(0, (packet_size - HEADER_SIZE) // 8 * 8)


def split_stream(stream, part_size):
    """The parts of a stream as (part byte, data) pairs; none for an empty stream."""
    if part_size <= 0:
        raise ValueError("part size must be positive")
    chunks = [stream[i:i + part_size] for i in range(0, len(stream), part_size)]
    if len(chunks) > 128:
        raise ValueError("message needs more than 128 parts")
    out = []
    for k, chunk in enumerate(chunks):
        out.append((k | (LAST_PART if k == len(chunks) - 1 else 0), bytes(chunk)))
    return out


# --- receiving ---------------------------------------------------------------

class Packet:
    """One packet cut from the line."""

    def __init__(self, kind, raw, **fields):
        self.kind = kind          # "new" or "old"
        self.raw = raw
        self.sender = fields.get("sender")
        self.recipient = fields.get("recipient")
        self.number = fields.get("number", 0)
        self.part = fields.get("part", LAST_PART)
        self.flags = fields.get("flags", 0)
        self.reserved = fields.get("reserved", 0)
        self.fmt = fields.get("fmt", 0)
        self.data = fields.get("data", b"")

    @property
    def ack_field(self):
        return self.flags & 3

    @property
    def echo_field(self):
        return (self.flags >> 2) & 3

    @property
    def part_index(self):
        return self.part & 0x7F

    @property
    def is_last(self):
        return bool(self.part & LAST_PART)

    def __repr__(self):
        if self.kind == "old":
            return "Packet(old %08X->%08X data=%s)" % (self.sender, self.recipient,
                                                       self.data.hex().upper())
        return ("Packet(new %02X->%02X num=%d part=%02X flags=%02X fmt=%02X data=%s)"
                % (self.sender, self.recipient, self.number, self.part, self.flags,
                   self.fmt, self.data.hex().upper()))


def parse_one(buf):
    """Looks at a buffer that starts with a prefix.

    Returns ("more", None) when the packet is not complete yet, ("bad", reason)
    for a packet that cannot be good (the caller skips one byte), or
    ("good", Packet)."""
    if len(buf) < HEADER_SIZE:
        return "more", None
    if buf[:2] == PREFIX_NEW:
        n = struct.unpack_from("<H", buf, 10)[0]
        size = HEADER_SIZE + padded(n)
        if size > MAX_NEW_PACKET:
            return "bad", "long"
        if len(buf) < size:
            return "more", None
        body = bytes(buf[2:size - 2])
        if crc_bytes(body) != bytes(buf[size - 2:size]):
            return "bad", "crc"
        sender, recipient, number, part, flags, reserved, fmt, _ = struct.unpack_from(
            "<BBHBBBBH", body, 0)
        return "good", Packet("new", bytes(buf[:size]), sender=sender, recipient=recipient,
                              number=number, part=part, flags=flags, reserved=reserved,
                              fmt=fmt, data=body[10:10 + n])
    sender, recipient, n = struct.unpack_from("<IIH", buf, 2)
    if n > MAX_OLD_DATA:
        return "bad", "long"
    size = HEADER_SIZE + padded(n)
    if len(buf) < size:
        return "more", None
    body = bytes(buf[2:size - 2])
    if crc_bytes(body) != bytes(buf[size - 2:size]):
        return "bad", "crc"
    return "good", Packet("old", bytes(buf[:size]), sender=sender, recipient=recipient,
                          data=body[10:10 + n])


class Deframer:
    """Cuts packets of both formats out of a byte stream.

    feed() returns a list of events: ("packet", Packet), ("bad", reason, byte
    count skipped) and ("skip", byte count) for bytes before any prefix."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data
        events = []
        while self.buf:
            a = self.buf.find(PREFIX_NEW)
            b = self.buf.find(PREFIX_OLD)
            cands = [p for p in (a, b) if p >= 0]
            if not cands:
                keep = 1 if self.buf[-1] in (PREFIX_NEW[0], PREFIX_OLD[0]) else 0
                skip = len(self.buf) - keep
                if skip:
                    events.append(("skip", skip))
                    del self.buf[:skip]
                break
            pos = min(cands)
            if pos:
                events.append(("skip", pos))
                del self.buf[:pos]
            status, value = parse_one(self.buf)
            if status == "more":
                break
            if status == "bad":
                events.append(("bad", value, 1))
                del self.buf[:1]
                continue
            events.append(("packet", value))
            del self.buf[:len(value.raw)]
        return events


class Joiner:
    """Joins the parts of one peer's messages (keyed by number)."""

    def __init__(self):
        self.pending = {}     # number -> [fmt, {index: data}, count or None, time]

    def add(self, packet, now):
        """Returns (type, data) when the packet completed a message, "error" for a
        joined stream that is no message, else None."""
        entry = self.pending.get(packet.number)
        if entry is None or entry[0] != packet.fmt:
            entry = [packet.fmt, {}, None, now]
            self.pending[packet.number] = entry
        if packet.is_last:
            entry[2] = packet.part_index + 1
            for k in [k for k in entry[1] if k >= entry[2]]:
                del entry[1][k]
        entry[1][packet.part_index] = packet.data
        entry[3] = now
        count = entry[2]
        if count is None or any(k not in entry[1] for k in range(count)):
            return None
        del self.pending[packet.number]
        # The lead byte and a text's end are looked for in the first part only;
        # the later parts follow whole.
        result = decode_stream(entry[0], entry[1][0])
        if result is None:
            return "error"
        return result[0], result[1] + b"".join(entry[1][k] for k in range(1, count))

    def expire(self, now, age):
        for number in [n for n, e in self.pending.items() if now - e[3] >= age]:
            del self.pending[number]
