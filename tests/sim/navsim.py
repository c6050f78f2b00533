#!/usr/bin/env python3
"""Simulated navigator and test bench on a pseudo-terminal.

Prints "PTY <slave path>" as its first line, then serves control commands
(one reply line each) on stdin/stdout or on a Unix socket (--control PATH).
The commands are described in README.md next to this file."""

import argparse
import collections
import errno
import fcntl
import os
import random
import select
import signal
import socket
import struct
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootsim  # noqa: E402
import wire  # noqa: E402
import navdisks  # noqa: E402
import benchside  # noqa: E402
import navselftest  # noqa: E402

TICK = 0.2            # repetition step of our own unacknowledged parts
REPEAT_FROM = 2.0     # first repetition of an unacknowledged part
GIVE_UP = 5.0         # an unacknowledged message is given up
PACE_CHUNK = 16       # bytes a paced line hands over at once, as a UART's FIFO does
DONE_MEMORY = 5.0     # completed message numbers are remembered this long
PART_MAX_AGE = 2.0    # an incomplete message is forgotten

_BOTHER = 0o010000
_TCGETS2 = 0x802C542A

# Field layouts of the structured messages of the "sys" command.
LAYOUTS = {
    1: "<II",      # protocol identifier, version
    2: "<II",      # processor identifier, reset source
    5: "<BBH",     # load %, clock source, bus MHz
    6: "<IIBHII",  # after the 16-byte name: stack, used, priority, load, heap, descr.
    7: "<7I",      # heap size, heap used, five counters
    9: "<IIBBB",   # driver id, opens, state, work mode, open mode
    10: "<HHIII",  # timer id, state, time-out, counted, firings
    14: "<QIII",   # device id, group, state, driver id
    149: "<B",     # state
    150: "<B",     # state
    240: "<BBI",   # mode, state, status value
}


def now():
    return time.monotonic()


def parse_int(text):
    return int(text, 0)


# The most bytes one command may make up (garbage, a burst's messages).
MAX_BYTES = 1 << 20


def counted(text, usage, high=None, low=0):
    """A whole number of the command, refused with the command's usage outside low..high."""
    try:
        value = parse_int(text)
    except ValueError:
        raise ValueError(usage) from None
    if value < low or (high is not None and value > high):
        raise ValueError(usage)
    return value


def parse_hex_int(text):
    return int(text, 16)


def parse_hex(text):
    if text in ("-", ""):
        return b""
    return bytes.fromhex(text)


def hex_or_dash(data):
    return data.hex().upper() if data else "-"


def pack_fields(msg_type, args):
    """Builds the data of a structured message from decimal/0x arguments."""
    if msg_type not in LAYOUTS:
        raise ValueError("no layout for type %d" % msg_type)
    prefix = b""
    if msg_type == 6:
        if not args:
            raise ValueError("type 6 needs a task name")
        prefix = args[0].encode("cp1251")[:16].ljust(16, b"\x00")
        args = args[1:]
    fmt = LAYOUTS[msg_type]
    count = len(struct.unpack(fmt, bytes(struct.calcsize(fmt))))
    if len(args) > count:
        raise ValueError("type %d takes %d values" % (msg_type, count))
    values = [parse_int(a) for a in args] + [0] * (count - len(args))
    return prefix + struct.pack(fmt, *values)


class Device:
    """One simulated peer on the line: the navigator or the test bench."""

    def __init__(self, name, addr, bench, enabled):
        self.name = name
        self.addr = addr
        self.bench = bench
        self.enabled = enabled
        self.fmt = "new"
        self.limits = (128, 512)
        self.peer_packet = 128      # largest packet the workbench takes
        self.joiner = wire.Joiner()
        self.done = {}              # completed number -> time
        self.hello_armed = True
        self.ident = (1, 10000)
        self.mcu = (0, 0)
        self.status = (1, 0, 0)
        self.log_mask = bytearray(b"\xff" * 8)   # parameter 261: bit n = log n on
        self.mask_header = 7
        self.console = "answer"

    @property
    def flag(self):
        return 1 if self.bench else 0

    @property
    def old_address(self):
        return wire.OLD_BENCH if self.bench else wire.OLD_NAVIGATOR


class SentMessage:
    def __init__(self, packets, need_ack, t):
        self.packets = packets          # part index -> packet bytes
        self.need_ack = need_ack
        self.acked = set()
        self.time = t
        self.state = "pending" if need_ack and packets else "sent"


class Client:
    def __init__(self, rfd, wfile, sock=None):
        self.rfd = rfd
        self.wfile = wfile
        self.sock = sock
        self.inbuf = b""
        self.queue = collections.deque()
        self.wait = None                # (type, flag or None, deadline)
        self.tag = ""                   # "#word" of the command being answered


class ParamStore:
    """The navigator's parameter store: settings blocks, system information
    items, parameter records and their names, answered and written as the
    parameter messages ask."""

    def __init__(self):
        self.blocks = {}      # number -> (kind, bytes)
        self.items = {}       # id -> bytes (after the id)
        self.records = {}     # id -> [group, size, count, kind, bytes]
        self.names = {}       # id -> bytes (no zero)
        self.header = 7       # record header layout, 5 or 7
        self.block_writes = "echo"   # echo, silent or refuse
        self.junk = set()     # records, names, loop
        self.enabled = False  # answers only once a test set the store up

    def show(self):
        parts = ["layout=%d" % self.header, "writes=%s" % self.block_writes]
        for n in sorted(self.blocks):
            parts.append("block%d=%d:%s" % (n, self.blocks[n][0], hex_or_dash(self.blocks[n][1])))
        for i in sorted(self.items):
            parts.append("item%d=%s" % (i, hex_or_dash(self.items[i])))
        for i in sorted(self.records):
            g, size, count, kind, data = self.records[i]
            parts.append("record%d=%d:%d:%d:%d:%s" % (i, g, size, count, kind, hex_or_dash(data)))
        for i in sorted(self.names):
            parts.append("name%d=%s" % (i, self.names[i].decode("cp1251", "replace")))
        return " ".join(parts)

    def record_bytes(self, rid):
        g, size, count, kind, data = self.records[rid]
        head = struct.pack("<H", rid)
        if self.header == 7:
            head += struct.pack("<H", g)
        return head + bytes((size, count, kind)) + data

    @staticmethod
    def split(entries, limit):
        out, cur = [], b""
        for e in entries:
            if cur and len(cur) + len(e) > limit:
                out.append(cur)
                cur = b""
            cur += e
        if cur:
            out.append(cur)
        return out

    def answer(self, sim, dev, msg_type, data):
        if not self.enabled:
            return
        limit = max(16, dev.limits[1] - 1)
        if msg_type == 11 and len(data) >= 4:
            (arg,) = struct.unpack_from("<I", data)
            numbers = sorted(self.blocks) if arg == 0xFFFFFFFF else [arg] if arg in self.blocks else []
            for n in numbers:
                kind, body = self.blocks[n]
                sim.send_message(dev, 12, bytes((n, kind)) + body)
        elif msg_type == 15:
            for i in sorted(self.items):
                sim.send_message(dev, 16, struct.pack("<I", i) + self.items[i])
        elif msg_type in (19, 28) and len(data) >= 2:
            high = msg_type == 28
            wanted = []
            for k in range(0, len(data) - 1, 2):
                (rid,) = struct.unpack_from("<H", data, k)
                if rid == 0:
                    break
                wanted.append(rid)
            # Parameter 261, the log activity mask, is answered by the logs' own record.
            ids = [i for i in sorted(self.records) if (i >= 0xC000) == high and i != 261]
            if 0xFFFF not in wanted:
                ids = [i for i in ids if i in wanted]
            entries = [self.record_bytes(i) for i in ids]
            if "records" in self.junk:
                entries = [b"\x01\x00\x09\x09\x09\x09"]
            for chunk in self.split(entries, limit) or [b""]:
                if chunk:
                    sim.send_message(dev, 20 if not high else 29, chunk)
        elif msg_type in (21, 30):
            high = msg_type == 30
            entries = []
            for i in sorted(self.names):
                if (i >= 0xC000) == high:
                    entries.append(struct.pack("<H", i) + self.names[i] +
                                   (b"" if "names" in self.junk else b"\x00"))
            for chunk in self.split(entries, limit) or [b"\x00\x00\x00"]:
                sim.send_message(dev, 22 if not high else 31, chunk)
        elif msg_type in (20, 29):
            k = 0
            while k + self.header <= len(data):
                (rid,) = struct.unpack_from("<H", data, k)
                g = struct.unpack_from("<H", data, k + 2)[0] if self.header == 7 else rid >> 8
                size, count, kind = data[k + self.header - 3:k + self.header]
                end = k + self.header + size * count
                if end > len(data):
                    break
                self.records[rid] = [g, size, count, kind, bytes(data[k + self.header:end])]
                k = end
        elif msg_type == 12 and len(data) >= 2:
            n, kind = data[0], data[1]
            if self.block_writes == "refuse":
                old = self.blocks.get(n, (kind, b""))
                sim.send_message(dev, 12, bytes((n, old[0])) + old[1])
                return
            self.blocks[n] = (kind, bytes(data[2:]))
            if self.block_writes == "echo":
                sim.send_message(dev, 12, bytes(data))

    def command(self, args):
        what = args[0]
        if what == "show":
            return "OK " + self.show()
        if what == "clear":
            self.__init__()
            return "OK"
        if what == "off":
            self.enabled = False
            return "OK"
        if what == "on":
            self.enabled = True
            return "OK"
        # Each number within its field of the answers, so no later answer fails.
        if what == "block":
            usage = "params block N KIND HEX (N, KIND 0..255)"
            self.blocks[counted(args[1], usage, 0xFF)] = (counted(args[2], usage, 0xFF), parse_hex(args[3]))
        elif what == "item":
            self.items[counted(args[1], "params item ID HEX (ID 0..0xFFFFFFFF)", 0xFFFFFFFF)] = parse_hex(args[2])
        elif what == "record":
            usage = "params record ID GROUP SIZE COUNT KIND HEX (ID, GROUP 0..0xFFFF; the rest 0..255)"
            rid, group = counted(args[1], usage, 0xFFFF), counted(args[2], usage, 0xFFFF)
            size, count, kind = (counted(a, usage, 0xFF) for a in args[3:6])
            self.records[rid] = [group, size, count, kind, parse_hex(args[6])]
        elif what == "fill":
            # COUNT records from FIRST of one SIZE-byte element each, the id in their bytes.
            usage = "params fill FIRST COUNT SIZE [KIND] (ids to 0xFFFF; SIZE, KIND 0..255)"
            first, size = counted(args[1], usage, 0xFFFF), counted(args[3], usage, 0xFF)
            count = counted(args[2], usage, 0x10000 - first)
            kind = counted(args[4], usage, 0xFF) if len(args) > 4 else 1
            for rid in range(first, first + count):
                self.records[rid] = [0, size, 1, kind, (rid.to_bytes(4, "little") * size)[:size]]
        elif what == "name":
            self.names[counted(args[1], "params name ID TEXT (ID 0..0xFFFF)", 0xFFFF)] = \
                " ".join(args[2:]).encode("cp1251")
        elif what == "layout":
            self.header = 7 if parse_int(args[1]) == 7 else 5
        elif what == "writes":
            if args[1] not in ("echo", "silent", "refuse"):
                raise ValueError("writes echo|silent|refuse")
            self.block_writes = args[1]
        elif what == "junk":
            self.junk = set(args[1:])
        else:
            raise ValueError("params show|clear|block|item|record|fill|name|layout|writes|junk")
        self.enabled = True
        return "OK"


class Simulator:
    def __init__(self, opts):
        self.opts = opts
        self.rng = random.Random(opts.seed)
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        fl = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        self.slave_path = os.ttyname(self.slave)
        self.answer_baud = opts.baud
        self.params = ParamStore()
        self.disks = navdisks.Disks()
        self.bench_side = benchside.BenchSide()
        self.selftest = navselftest.SelfTest()
        self.last_speed = self.line_speed()
        self.devices = {
            "nav": Device("nav", opts.nav_addr, False, True),
            "bench": Device("bench", opts.bench_addr, True, opts.bench),
        }
        for dev in self.devices.values():
            dev.hello_armed = opts.hello
            dev.limits = opts.limits
        nav = self.devices["nav"]
        nav.fmt = opts.format
        nav.ident = opts.ident
        nav.mcu = opts.mcu
        nav.status = opts.status
        nav.mask_header = opts.mask_header
        nav.log_mask = bytearray(opts.log_mask)
        self.devices["bench"].fmt = opts.bench_format
        self.deframer = wire.Deframer()
        self.received = []          # (type, flag, number, data)
        self.services = []
        self.sent = {}              # (device name, number) -> SentMessage
        self.sent_order = []
        self.stats = collections.Counter()
        self.number = opts.first_number & 0xFFFF
        self.service_number = 1
        self.faults = {"tx": {}, "rx": {}}
        self.delay = 0.0
        self.silent = set()         # names of devices that send nothing
        self.noack = set()          # names of devices that withhold acknowledgements
        self.repeat = True
        self.outbuf = bytearray()
        self.delayed = []           # (due, bytes)
        self.scheduled = []         # (due, callable)
        self.clients = []
        self.listener = None
        self.running = True
        self.next_tick = now() + TICK
        self.verbose = opts.verbose
        # Below the application: the microcontroller's ISP and the navigator's
        # own boot loader over one memory; mode is app, isp, boot, format or reset.
        self.memory = bootsim.Memory()
        if opts.flash:
            with open(opts.flash, "rb") as f:
                image = f.read(bootsim.USER_FLASH)
            self.memory.flash[:len(image)] = image
        self.mode = "app"
        self.loader = None
        self.lines = {"R": False, "D": False}
        self.signals = []           # (line, level, tick or None) as the workbench set them
        self.boot = {"map": "default", "format": "11", "idle": opts.boot_idle / 1000.0,
                     "gap": 0.3}
        self.boot_input = 0.0       # last byte heard by the navigator's boot loader
        self.app_script = []        # what the application sends after a reset
        self.app_gap = 0.3
        self.res_header = None      # answer to type 26; None: from the resources
        self.reply_faults = []
        self.merged = b""
        self.txq = collections.deque()  # (due, bytes) of the boot loaders, in order
        # "line": the rate the workbench set on the terminal, as it changes.
        self.pace_line = opts.pace == "line"
        self.pace = 0 if self.pace_line else opts.pace
        self.tx_clock = self.rx_clock = 0.0
        self.rx_queue = bytearray()
        self.epoch = 0
        if opts.isp:
            self.enter("isp")
        self.state_word = 0         # the last state word the workbench sent
        self.next_monitor = now() + 1.0
        self.monitor = opts.monitor  # off: other tests see no records they did not ask for
        self.next_status = now() + opts.status_every / 1000.0

    # --- line ----------------------------------------------------------------

    def line_speed(self):
        """The baud rate the workbench set on the terminal, in bits per second."""
        try:
            attrs = termios.tcgetattr(self.slave)
        except termios.error:
            return 0
        speed = attrs[5]
        if speed == _BOTHER:
            buf = fcntl.ioctl(self.slave, _TCGETS2, bytes(44))
            return struct.unpack_from("<I", buf, 40)[0]
        for name in dir(termios):
            if name.startswith("B") and name[1:].isdigit() and getattr(termios, name) == speed:
                return int(name[1:])
        return 0

    def speed_ok(self):
        return not self.answer_baud or self.line_speed() == self.answer_baud

    def log(self, text):
        if self.verbose:
            sys.stderr.write("navsim: %s\n" % text)
            sys.stderr.flush()

    def _apply_faults(self, data, direction):
        f = self.faults[direction]
        if not f:
            return data
        out = bytearray()
        drop, flip, dup = f.get("drop", 0.0), f.get("flip", 0.0), f.get("dup", 0.0)
        for b in data:
            if drop and self.rng.random() < drop:
                self.stats["%s_dropped" % direction] += 1
                continue
            if flip:
                for bit in range(8):
                    if self.rng.random() < flip:
                        b ^= 1 << bit
                        self.stats["%s_flipped_bits" % direction] += 1
            out.append(b)
            if dup and self.rng.random() < dup:
                out.append(b)
                self.stats["%s_duplicated" % direction] += 1
        return bytes(out)

    def transmit(self, data, dev=None, raw=False):
        """Queues bytes a device sends, through the fault layer (raw: untouched)."""
        if not raw:
            if dev is not None and dev.name in self.silent:
                self.stats["silenced_bytes"] += len(data)
                return
            data = self._apply_faults(data, "tx")
            if not self.speed_ok():
                # What the workbench would read at another rate.
                data = bytes(self.rng.randrange(256) for _ in data)
                self.stats["garbled_bytes"] += len(data)
            if self.delay > 0:
                self.delayed.append((now() + self.delay, data))
                return
        self.outbuf += data

    def on_line_readable(self):
        try:
            data = os.read(self.master, 65536)
        except OSError as e:
            if e.errno in (errno.EAGAIN, errno.EIO):
                return
            raise
        if not data:
            return
        self.stats["rx_bytes"] += len(data)
        speed = self.note_speed()
        if self.answer_baud and speed != self.answer_baud:
            self.stats["wrong_baud_bytes"] += len(data)
            return
        if self.pace:
            self.rx_queue += data
            return
        self.take_line_bytes(data)

    def take_line_bytes(self, data):
        data = self._apply_faults(data, "rx")
        if self.mode == "reset":
            self.stats["reset_dropped"] += len(data)
            return
        if self.mode in ("isp", "boot"):
            self.boot_input = now()
            self.loader.feed(data)
            self.after_loader()
            return
        for event in self.deframer.feed(data):
            if event[0] == "skip":
                self.stats["skipped_bytes"] += event[1]
            elif event[0] == "bad":
                self.stats["bad_" + event[1]] += 1
                self.stats["skipped_bytes"] += 1
            else:
                self.stats["good_packets"] += 1
                self.log("rx %r" % (event[1],))
                self.on_packet(event[1])

    # --- receiving -------------------------------------------------------------

    def on_packet(self, p):
        t = now()
        if p.kind == "old":
            targets = [d for d in self.devices.values()
                       if d.enabled and d.old_address == p.recipient]
            if not targets or not p.data:
                self.stats["foreign_packets"] += 1
                return
            dev = targets[0]
            self.record(dev, p.data[0], None, p.data[1:])
            self.link_up(dev)
            return
        targets = [d for d in self.devices.values()
                   if d.enabled and (p.recipient == d.addr or p.recipient == 0)]
        if not targets:
            self.stats["foreign_packets"] += 1
            return
        if p.fmt == wire.FMT_SERVICE:
            self.on_service(p, targets)
            for dev in targets:
                self.link_up(dev)
            return
        dev = targets[0]
        if p.ack_field == wire.ACK_REPLY:
            self.on_ack(dev, p)
            if not p.data:
                return
        if dev.fmt != "new":
            self.stats["foreign_packets"] += 1
            return
        if p.ack_field == wire.ACK_REQUEST:
            if dev.name in self.noack:
                self.stats["acks_withheld"] += 1
            else:
                self.transmit(wire.build_ack(dev.addr, p.sender, p.number, p.part, p.fmt), dev)
                self.stats["acks_sent"] += 1
        for n in [n for n, when in dev.done.items() if t - when >= DONE_MEMORY]:
            del dev.done[n]
        if p.number in dev.done:
            self.stats["repeats_ignored"] += 1
            return
        dev.joiner.expire(t, PART_MAX_AGE)
        result = dev.joiner.add(p, t)
        if result == "error":
            self.stats["bad_messages"] += 1
        elif result is not None:
            dev.done[p.number] = t
            self.record(dev, result[0], p.number, result[1])
        self.link_up(dev)

    def on_service(self, p, targets):
        sub = p.data[0] if p.data else None
        request = p.ack_field == wire.ACK_REQUEST
        if p.echo_field == 1:
            self.services.append(("echo" if request else "echo-reply", p.number, ()))
            if request:
                for dev in targets:
                    if dev.fmt == "new":
                        self.transmit(wire.build_service(dev.addr, p.sender, p.number,
                                                         wire.SUB_ECHO, True), dev)
                    else:
                        # An older-format device has no echo; it answers with its identity.
                        self.send_old(dev, 1, struct.pack("<II", *dev.ident))
            return
        if p.ack_field == wire.ACK_REPLY:
            self.services.append(("reply", p.number, (hex_or_dash(p.data),)))
            return
        if sub == wire.SUB_LIMITS and len(p.data) >= 9:
            packet, message = struct.unpack_from("<II", p.data, 1)
            self.services.append(("limits", p.number, (packet, message)))
            for dev in targets:
                if dev.fmt != "new":
                    continue
                if wire.part_data_size(packet) > 0:
                    dev.peer_packet = packet
                else:
                    # Too small for any part: kept as before, so it can still speak.
                    self.stats["bad_limits"] += 1
                if request:
                    self.transmit(wire.build_service(dev.addr, p.sender, p.number,
                                                     wire.SUB_LIMITS, True,
                                                     wire.limits_args(*dev.limits)), dev)
            return
        if sub == wire.SUB_STATE and len(p.data) >= 5:
            self.state_word = struct.unpack_from("<I", p.data, 1)[0]
            self.services.append(("state", p.number, (self.state_word,)))
        else:
            self.services.append(("service", p.number, (hex_or_dash(p.data),)))
        if request:
            for dev in targets:
                if dev.fmt == "new":
                    self.transmit(wire.build_ack(dev.addr, p.sender, p.number, p.part, p.fmt),
                                  dev)

    def on_ack(self, dev, p):
        self.stats["acks_received"] += 1
        msg = self.sent.get((dev.name, p.number))
        if msg is None or msg.state != "pending":
            return
        msg.acked.add(p.part_index)
        msg.time = now()
        if all(k in msg.acked for k in msg.packets):
            msg.state = "acked"

    def record(self, dev, msg_type, number, data):
        self.received.append((msg_type, dev.flag, number, data))
        self.log("message %s type=%d num=%s data=%s" % (dev.name, msg_type, number,
                                                        hex_or_dash(data)))
        self.answer(dev, msg_type, data)
        taken = dev.name not in self.silent_devices() and self.bench_side.answer(self, dev, msg_type, data)
        if not dev.bench and dev.name not in self.silent_devices():
            self.params.answer(self, dev, msg_type, data)
            if not taken:
                self.disks.answer(self, dev, msg_type, data)
            self.selftest.answer(self, dev, msg_type, data)
        if dev.bench and msg_type == 40 and data[:1] == b"\x82":
            # The bench's reset command: the navigator starts a new session.
            nav = self.devices["nav"]
            self.scheduled.append((now() + 0.3, lambda: self.hello(nav)))

    # --- parameter 261 and the console ----------------------------------------

    def mask_record(self, dev):
        mask = bytes(dev.log_mask)
        if dev.mask_header == 7:
            head = struct.pack("<HHBBB", 261, 0, len(mask), 1, 1)
        else:
            head = struct.pack("<HBBB", 261, len(mask), 1, 1)
        return head + mask

    def store_records(self, dev, data):
        """A type-20 write: record 261 with one element replaces the mask."""
        size = dev.mask_header
        at = 0
        while at + size <= len(data):
            if size == 7:
                pid, _group, esize, count, _kind = struct.unpack_from("<HHBBB", data, at)
            else:
                pid, esize, count, _kind = struct.unpack_from("<HBBB", data, at)
            end = at + size + esize * count
            if end > len(data):
                return
            if pid == 261 and count == 1:
                dev.log_mask = bytearray(data[at + size:end])
            at = end

    def answer(self, dev, msg_type, data):
        if dev.fmt != "new":
            return
        if msg_type == 19:
            ids = [struct.unpack_from("<H", data, i)[0] for i in range(0, len(data) - 1, 2)]
            asked = ids[:ids.index(0) if 0 in ids else len(ids)]
            # 0xFFFF asks for all records, the mask's among them.
            if 261 in asked or (0xFFFF in asked and self.params.enabled):
                self.send_message(dev, 20, self.mask_record(dev))
        elif msg_type == 20:
            self.store_records(dev, data)
        elif msg_type == 26 and not dev.bench and self.mode == "app":
            self.send_message(dev, 27, self.resource_header())
        elif msg_type == 4 and dev.console == "answer":
            command = bytes(data).split(b"\r\n")[0]
            self.send_message(dev, 4, b"done " + command + b"\r\n")

    def log_on(self, dev, log_id):
        byte = log_id // 8
        return byte < len(dev.log_mask) and (dev.log_mask[byte] >> (log_id % 8)) & 1

    def link_up(self, dev):
        if dev.hello_armed and self.mode == "app":
            dev.hello_armed = False
            self.hello(dev)

    # --- sending ---------------------------------------------------------------

    def next_number(self):
        n = self.number
        self.number = (self.number + 1) & 0xFFFF
        return n

    def send_old(self, dev, msg_type, data, bad_crc=False):
        packet = wire.build_old(dev.old_address, wire.OLD_WORKBENCH, bytes((msg_type,)) + data)
        if bad_crc:
            packet = packet[:-1] + bytes((packet[-1] ^ 0xFF,))
        self.transmit(packet, dev)

    def send_message(self, dev, msg_type, data, ack=None, fmt=None, num=None, psize=None,
                     order=None, bad_crc=False, recipient=wire.WORKBENCH):
        """Sends one message from a device; returns (number or None, packets written)."""
        if dev.fmt == "old":
            self.send_old(dev, msg_type, data, bad_crc)
            return None, 1
        number = self.next_number() if num is None else num & 0xFFFF
        fmt_byte, stream = wire.encode_stream(msg_type, data, fmt)
        if psize is None:
            psize = wire.part_data_size(min(dev.limits[0], dev.peer_packet))
        parts = wire.split_stream(stream, psize)
        need_ack = (msg_type in wire.ALWAYS_ACKED) if ack is None else ack
        flags = wire.ACK_REQUEST if need_ack else wire.ACK_NONE
        packets = {}
        for part, chunk in parts:
            packet = wire.build_new(dev.addr, recipient, number, part, flags, fmt_byte, chunk)
            if bad_crc:
                packet = packet[:-1] + bytes((packet[-1] ^ 0xFF,))
            packets[part & 0x7F] = packet
        if order is None:
            order = list(range(len(parts)))
        for k in order:
            if k not in packets:
                raise ValueError("no part %d" % k)
        key = (dev.name, number)
        if key not in self.sent:
            self.sent_order.append(key)
        self.sent[key] = SentMessage(packets, need_ack, now())
        for k in order:
            self.transmit(packets[k], dev)
        if self.pace:
            # A paced line sends the parts once the bytes before them are out:
            # their acknowledgement is awaited from then on.
            self.sent[key].time = now() + len(self.outbuf) * 10.0 / self.pace
        return number, len(order)

    def numbers_from_start(self, dev):
        """A navigator that starts again numbers its messages from its start."""
        if getattr(self.opts, "renumber", False) and not dev.bench:
            self.number = self.opts.first_number & 0xFFFF

    def hello(self, dev):
        """What a device sends when it starts: a new session, its identity, its state."""
        if not dev.enabled:
            return
        self.numbers_from_start(dev)
        # One greeting per start: a device that greeted on command does not
        # greet again when it next hears the workbench.
        dev.hello_armed = False
        self.send_message(dev, 2, struct.pack("<II", *dev.mcu))
        self.send_message(dev, 1, struct.pack("<II", *dev.ident))
        if dev.fmt == "new" and not dev.bench:
            self.send_message(dev, 240, struct.pack("<BBI", *dev.status))

    def report_status(self):
        """--status-every: the running application's type-240 status, once
        the navigator has greeted the workbench."""
        dev = self.devices["nav"]
        if self.mode != "app" or not dev.enabled or dev.hello_armed or dev.fmt != "new" or dev.name in self.silent:
            return
        self.send_message(dev, 240, struct.pack("<BBI", *dev.status))

    def monitor_records(self):
        """Once a second, the system records the last state word asks for."""
        dev = self.devices["nav"]
        if not self.monitor or not dev.enabled or dev.name in self.silent:
            return
        word, opts, rng = self.state_word, self.opts, self.rng
        load = rng.randrange(5, 95)
        heap_size, heap_used = 65536, rng.randrange(8192, 49152)
        sysvars = struct.pack("<IIIIIII", heap_size, heap_used, 40, 16, 16,
                              len(opts.drivers), len(opts.timers))
        if word & 3:
            self.send_message(dev, 5, struct.pack("<BBH", load, 1, 48))
            for i, name in enumerate(opts.tasks):
                raw = name.encode("cp1251")[:16].ljust(16, b"\0")
                self.send_message(dev, 6, raw + struct.pack("<IIBHII", 1024, rng.randrange(100, 1000), i + 1,
                                                            rng.randrange(0, 3000), rng.randrange(0, 4096), i + 2))
            self.send_message(dev, 7, sysvars)
        if word & (1 << 2):
            for i, drv in enumerate(opts.drivers):
                self.send_message(dev, 9, struct.pack("<IIBBB", drv, rng.randrange(0, 100), i % 3, 1, 2))
        if word & (3 << 3):
            for i, ident in enumerate(opts.pnp):
                self.send_message(dev, 14, struct.pack("<QIII", ident, 0x00120034 + i, 1, 1))
        if word & (1 << 5):
            for i, timer in enumerate(opts.timers):
                self.send_message(dev, 10, struct.pack("<HHIII", timer, 1, 1000, rng.randrange(0, 1000), i))
        if word & (1 << 6):
            self.send_message(dev, 1, struct.pack("<II", *dev.ident))
            self.send_message(dev, 5, struct.pack("<BBH", load, 1, 48))
            self.send_message(dev, 7, sysvars)
            self.send_message(dev, 8, b"".join(v.encode()[:20].ljust(20, b"\0")
                                              for v in ("V1.2.3", "10.4.1", "GSM 7", "")))

    def on_tick(self):
        t = now()
        if self.mode == "boot" and self.loader is not None and self.loader.data is None and \
                not self.loader.commanded and t - self.boot_input > self.boot["idle"]:
            # Left alone after its greeting, the navigator's boot loader
            # starts the application; once commanded it stays.
            self.enter("app")
        if t >= self.next_monitor and self.mode == "app":
            self.next_monitor = t + 1.0
            self.monitor_records()
        if self.opts.status_every and t >= self.next_status:
            self.next_status = t + self.opts.status_every / 1000.0
            self.report_status()
        for key in self.sent_order:
            msg = self.sent[key]
            if msg.state != "pending":
                continue
            age = t - msg.time
            if age > GIVE_UP:
                msg.state = "dropped"
            elif age >= REPEAT_FROM and self.repeat:
                for k, packet in msg.packets.items():
                    if k not in msg.acked:
                        self.transmit(packet, self.devices[key[0]])
                        self.stats["parts_repeated"] += 1
        self.note_speed()

    def note_speed(self):
        speed = self.line_speed()
        if self.pace_line:
            self.pace = speed
        if speed != self.last_speed:
            # The workbench (re)started its link: greet it again once it speaks.
            self.last_speed = speed
            for dev in self.devices.values():
                dev.hello_armed = self.opts.hello
        return speed

    # --- below the application -----------------------------------------------------

    def resource_header(self):
        if self.res_header is not None:
            return self.res_header
        return self.memory.resources.read(0, 6)

    def enter(self, mode):
        """The processor starts anew in a mode; whatever it had queued is gone."""
        self.mode = mode
        self.epoch = getattr(self, "epoch", 0) + 1
        self.loader = None
        if mode == "reset":
            # Held in reset: what it had queued and what arrives is gone.
            self.txq.clear()
            self.merged = b""
            self.rx_queue.clear()
        self.log("mode %s" % mode)
        if mode == "isp":
            self.loader = bootsim.IspLoader(self.memory, self.loader_send)
        elif mode == "boot":
            self.boot_input = now()
            self.loader = bootsim.NavBootLoader(self.memory, self.loader_send, self.boot)
        elif mode == "format":
            self.start_format()
        elif mode == "app":
            self.start_app()
        if self.loader is not None:
            self.loader.hook = self.loader_hook

    def later(self, delay, action):
        epoch = self.epoch
        self.scheduled.append((now() + delay, lambda: epoch == self.epoch and action()))

    def fresh_session(self):
        nav = self.devices["nav"]
        nav.joiner = wire.Joiner()
        nav.done = {}
        nav.hello_armed = False
        self.deframer = wire.Deframer()
        return nav

    def start_app(self):
        """The application after a reset: its identity, then its states."""
        nav = self.fresh_session()
        # A restart loses the files the workbench had open.
        self.disks.restart()
        self.numbers_from_start(nav)
        self.send_message(nav, 2, struct.pack("<II", *nav.mcu))
        self.send_message(nav, 1, struct.pack("<II", *nav.ident))
        if not self.app_script:
            self.send_message(nav, 240, struct.pack("<BBI", *nav.status))
            return
        delay = 0.0
        for item in self.app_script:
            if item.startswith("wait:"):
                delay += parse_int(item[5:]) / 1000.0
                continue
            delay += self.app_gap
            if item == "log":
                action = (lambda: self.send_message(nav, 3, b"\x00initialising\r\n"))
            else:
                state = parse_int(item)
                action = (lambda s=state: self.send_message(nav, 240, struct.pack("<BBI", s, 0, 0)))
            self.later(delay, action)

    def start_format(self):
        """"G" accepted: the boot loader erases the outer flash and reports in
        binary messages, then waits for a reset."""
        nav = self.fresh_session()
        gap = self.boot["gap"]
        states = {"11": [8, 11], "6": [8, 6], "none": []}.get(self.boot["format"], [])
        for k, state in enumerate(states):
            self.later(gap * (k + 1),
                       lambda s=state: self.send_message(nav, 240, struct.pack("<BBI", s, 0, 0)))

    def set_line(self, name, level, tick=None):
        old = self.lines[name]
        self.lines[name] = level
        self.signals.append((name, level, tick))
        if name == "D" and level and not old:
            self.enter("reset")
        elif name == "D" and old and not level:
            # Reset released: RTS held selects the ISP, else the code in flash runs.
            if self.lines["R"]:
                self.enter("isp")
            elif self.memory.signature_present():
                self.enter("boot")
            else:
                self.enter("app")

    def after_loader(self):
        loader = self.loader
        if isinstance(loader, bootsim.IspLoader) and loader.started:
            self.enter("boot" if self.memory.signature_present() else "app")
        elif isinstance(loader, bootsim.NavBootLoader) and loader.formatting:
            self.enter("format")

    def take_fault(self, kinds, letter):
        for fault in self.reply_faults:
            if fault["kind"] in kinds and fault["cmd"] in ("*", letter.upper()):
                if fault.get("skip", 0) > 0:
                    fault["skip"] -= 1
                    continue
                fault["count"] -= 1
                if fault["count"] <= 0:
                    self.reply_faults.remove(fault)
                self.stats["faults_" + fault["kind"]] += 1
                return fault
        return None

    def loader_hook(self, kind, letter):
        fault = self.take_fault((kind,), letter)
        if fault is None:
            return None
        return fault.get("code", 1)

    def loader_send(self, letter, parts):
        """One answer of a boot loader, as tagged lines and blocks, through the
        reply faults."""
        answer = [k for k, _ in parts if k != "echo"]
        wanted = ["echo"] if any(k == "echo" for k, _ in parts) else []
        if answer:
            wanted += ["lose", "late", "repeat", "split", "pause", "merge", "garble", "long", "hello"]
        if any(k in ("sum", "block") for k, _ in parts):
            wanted.append("sum")
        fault = self.take_fault(wanted, letter) if wanted else None
        kind = fault["kind"] if fault else None
        parts = [list(p) for p in parts]
        first = next((p for p in parts if p[0] != "echo"), None)
        last = next((p for p in reversed(parts) if p[0] != "echo"), None)
        if kind == "lose":
            parts = [p for p in parts if p[0] == "echo"]
        elif kind == "repeat" and not fault.get("ms"):
            parts += [list(p) for p in parts if p[0] != "echo"]
        elif kind == "echo":
            p = next(p for p in parts if p[0] == "echo")
            p[1] = p[1][:-1] + b"#" if p[1] else b"#"
        elif kind == "sum":
            p = next(p for p in parts if p[0] in ("sum", "block"))
            if p[0] == "sum":
                p[1] = b"%d" % (int(p[1]) + 1)
            else:
                p[1] = p[1][:-1] + bytes((p[1][-1] ^ 0xFF,))
        elif kind == "garble":
            junk = bytearray(first[1])
            for k in range(len(junk)):
                junk[k] = 0x80 | self.rng.randrange(0x7F)
            first[1] = bytes(junk)
        elif kind == "long":
            first[1] = first[1] + b"X" * 70
        chunks = [p[1] if p[0] == "block" else p[1] + b"\r\n" for p in parts]
        data = b"".join(chunks)
        if kind == "merge":
            self.merged += data
            return
        data, self.merged = self.merged + data, b""
        if kind in ("split", "pause") and last is not None:
            # The pause falls inside the last line of the answer.
            cut = sum(len(c) for c in chunks[:parts.index(last)]) + max(1, len(last[1]) // 2)
            ms = fault.get("ms", 30 if kind == "split" else 200)
            self.emit(data[:cut])
            self.emit(data[cut:], ms / 1000.0)
        elif kind == "late":
            self.emit(data, fault.get("ms", 5000) / 1000.0)
        elif kind == "repeat" and fault.get("ms"):
            # The answer, then once more MS later.
            self.emit(data)
            again = [p for p in parts if p[0] != "echo"]
            self.emit(b"".join(p[1] if p[0] == "block" else p[1] + b"\r\n" for p in again),
                      fault["ms"] / 1000.0)
        elif kind == "hello":
            # The answer, then the boot loader restarts (watchdog, brown-out)
            # MS later and greets.
            self.emit(data)
            self.later(fault.get("ms", 0) / 1000.0, self.greet)
        else:
            self.emit(data)

    def greet(self):
        """A greeting on the line as a restarted boot loader gives it: in the
        navigator's boot loader the loader starts over, in any other mode the
        line only hears "Hello"."""
        if self.mode == "boot":
            self.enter("boot")
        else:
            self.emit(b"Hello\r\n")

    def emit(self, data, pause=0.0):
        if not data:
            return
        data = self._apply_faults(data, "tx")
        if not self.speed_ok():
            data = bytes(self.rng.randrange(256) for _ in data)
            self.stats["garbled_bytes"] += len(data)
        due = max([now()] + [d for d, _ in self.txq]) + pause
        self.txq.append((due, data))

    def allowance(self, clock_name, t):
        """Bytes the paced line moves by now, 10 bits each."""
        clock = getattr(self, clock_name)
        # No credit saved up beyond a short burst (a whole chunk at least).
        credit = max(0.004, (PACE_CHUNK + 8) * 10.0 / self.pace)
        if clock < t - credit:
            clock = t - credit
            setattr(self, clock_name, clock)
        return int((t - clock) * self.pace / 10.0)

    def dump(self, path, what="inner"):
        data = {"inner": lambda: bytes(self.memory.flash),
                "outer": lambda: self.memory.outer.read(0, self.memory.outer.used()),
                "res": lambda: self.memory.resources.read(0, self.memory.resources.used()),
                "ram": lambda: bytes(self.memory.ram)}[what]()
        with open(path, "wb") as f:
            f.write(data)
        return len(data)

    # --- control ---------------------------------------------------------------

    def device(self, name):
        dev = self.devices.get(name)
        if dev is None:
            raise ValueError("unknown device %r (nav or bench)" % name)
        return dev

    def entry(self, rec):
        return "%d/%d/%s" % (rec[0], rec[1], hex_or_dash(rec[3]))

    def matches(self, msg_type, flag):
        return [r for r in self.received
                if r[0] == msg_type and (flag is None or r[1] == flag)]

    @staticmethod
    def _flag_arg(args, i):
        if len(args) <= i or args[i] in ("*", "-"):
            return None
        return parse_int(args[i])

    SEND_OPTS = ("ack", "fmt", "num", "psize", "order", "to", "crc")
    # Words and options each command takes (None: any number, any option);
    # the forms of the commands handed on to the parts check themselves.
    TAKES = {
        "help": (0, 0, ()), "ping": (0, 0, ()), "pty": (0, 0, ()), "baud": (0, 1, ()),
        "hello": (0, 1, ()), "send": (2, 3, SEND_OPTS), "sys": (2, None, SEND_OPTS),
        "log": (2, None, SEND_OPTS), "mask": (1, 2, ()), "console": (1, 2, ()),
        "burst": (5, 5, SEND_OPTS + ("gap",)), "echo": (0, 1, ()), "raw": (0, 1, ()),
        "garbage": (1, 1, ()), "seed": (1, 1, ()), "fault": (1, 3, ()), "silent": (1, 2, ()),
        "noack": (1, 2, ()), "repeat": (1, 1, ()), "bench": (1, 1, ()), "format": (2, 2, ()),
        "limits": (1, 3, ()), "addr": (1, 2, ()), "received": (0, 1, ()), "count": (1, 2, ()),
        "last": (0, 2, ()), "wait": (1, 3, ()), "sent": (0, 0, ()), "monitor": (1, 1, ()),
        "stateword": (0, 0, ()), "services": (0, 0, ()), "stats": (0, 0, ()), "clear": (0, 0, ()),
        "lines": (0, None, ()), "signals": (0, 1, ()), "mode": (0, 1, ()), "boot": (0, None, ()),
        "app": (1, None, ("gap",)), "flash": (1, 3, ()), "dump": (1, 2, ()), "pace": (0, 1, ()),
        "quit": (0, 0, ()), "params": (1, None, ()), "files": (0, None, ()), "selftest": (0, None, ("size",)),
        "benchtest": (0, None, ("gap",)), "swap": (1, 1, ("flash",)), "replyfault": (0, 1, ("cmd", "count", "skip", "ms", "code")),
    }

    def execute(self, line, client):
        words = line.split()
        if not words:
            return "ERR empty command" if client.tag else None
        cmd, rest = words[0].lower(), words[1:]
        opts = dict(w.split("=", 1) for w in rest if "=" in w)
        args = [w for w in rest if "=" not in w]
        handler = getattr(self, "cmd_" + cmd.replace("-", "_"), None)
        if handler is None:
            return "ERR unknown command %s" % cmd
        low, high, known = self.TAKES.get(cmd, (0, None, None))
        if len(args) < low or (high is not None and len(args) > high):
            return "ERR %s takes %s" % (cmd, "%d to %s words" % (low, "any" if high is None else high))
        unknown = sorted(set(opts) - set(known)) if known is not None else []
        if unknown:
            return "ERR %s takes no option %s" % (cmd, ", ".join(unknown))
        try:
            return handler(args, opts, client)
        except (ValueError, IndexError, KeyError, struct.error) as e:
            return "ERR %s" % (str(e) or type(e).__name__)
        except Exception as e:  # noqa: BLE001 - a command must never end the simulator
            return "ERR %s: %s" % (type(e).__name__, e)

    def silent_devices(self):
        return getattr(self, "silent", set()) or set()

    def cmd_params(self, args, opts, client):
        return self.params.command(args)

    def cmd_files(self, args, opts, client):
        return self.disks.command(args)

    def cmd_benchtest(self, args, opts, client):
        return self.bench_side.command(self, args, opts, parse_int)

    def cmd_selftest(self, args, opts, client):
        return self.selftest.command(args, opts)

    def cmd_help(self, args, opts, client):
        names = sorted(n[4:].replace("_", "-") for n in dir(self) if n.startswith("cmd_"))
        return "OK " + " ".join(names)

    def cmd_ping(self, args, opts, client):
        return "OK pong"

    def cmd_pty(self, args, opts, client):
        return "OK " + self.slave_path

    def cmd_baud(self, args, opts, client):
        if args:
            self.answer_baud = 0 if args[0] == "any" else counted(args[0], "baud RATE|any")
            return "OK"
        return "OK %d %s" % (self.line_speed(), self.answer_baud or "any")

    def cmd_hello(self, args, opts, client):
        # A rate the workbench set and no tick has seen yet is seen now: this
        # greeting is the one due for it, not followed by a second.
        self.note_speed()
        names = ["nav", "bench"] if not args or args[0] == "all" else [args[0]]
        for dev in [self.device(name) for name in names]:
            self.hello(dev)
        return "OK"

    def _send_opts(self, opts):
        kw = {}
        if opts.get("crc", "good") not in ("good", "bad"):
            raise ValueError("crc=good|bad")
        if "ack" in opts:
            if opts["ack"] not in ("0", "1", "no", "yes", "off", "on"):
                raise ValueError("ack=0|1")
            kw["ack"] = opts["ack"] not in ("0", "no", "off")
        if "fmt" in opts:
            kw["fmt"] = parse_int(opts["fmt"])
        if "num" in opts:
            kw["num"] = parse_int(opts["num"])
        if "psize" in opts:
            kw["psize"] = parse_int(opts["psize"])
        if "order" in opts:
            kw["order"] = [parse_int(x) for x in opts["order"].split(",") if x != ""]
        if "to" in opts:
            kw["recipient"] = parse_int(opts["to"])
        kw["bad_crc"] = opts.get("crc", "good") == "bad"
        return kw

    def _reply_sent(self, result):
        number, count = result
        return "OK %s %d" % ("-" if number is None else number, count)

    def cmd_send(self, args, opts, client):
        dev = self.device(args[0])
        msg_type = parse_int(args[1])
        data = parse_hex(args[2]) if len(args) > 2 else b""
        return self._reply_sent(self.send_message(dev, msg_type, data, **self._send_opts(opts)))

    def cmd_sys(self, args, opts, client):
        dev = self.device(args[0])
        msg_type = parse_int(args[1])
        data = pack_fields(msg_type, args[2:])
        return self._reply_sent(self.send_message(dev, msg_type, data, **self._send_opts(opts)))

    def cmd_log(self, args, opts, client):
        dev = self.device(args[0])
        log_id = parse_int(args[1])
        text = " ".join(args[2:]).encode("cp1251")
        if not self.log_on(dev, log_id):
            self.stats["log_lines_dropped"] += 1
            return "OK dropped"
        return self._reply_sent(self.send_message(dev, 3, bytes((log_id,)) + text + b"\r\n",
                                                  **self._send_opts(opts)))

    def cmd_mask(self, args, opts, client):
        dev = self.device(args[0])
        if len(args) > 1:
            dev.log_mask = bytearray(parse_hex(args[1]))
        return "OK " + hex_or_dash(bytes(dev.log_mask))

    def cmd_console(self, args, opts, client):
        dev = self.device(args[0])
        if len(args) > 1:
            if args[1] not in ("answer", "silent"):
                raise ValueError("answer or silent")
            dev.console = args[1]
        return "OK " + dev.console

    def cmd_burst(self, args, opts, client):
        dev = self.device(args[0])
        msg_type = parse_int(args[1])
        count = counted(args[2], "burst DEV TYPE COUNT MIN MAX", MAX_BYTES)
        low, high = parse_int(args[3]), parse_int(args[4])
        if not 6 <= low <= high:
            raise ValueError("sizes must satisfy 6 <= MIN <= MAX")
        gap = counted(opts.pop("gap", "0"), "gap=MS") / 1000.0
        kw = self._send_opts(opts)
        first = self.number
        start = now()
        for index in range(count):
            size = self.rng.randint(low, high)
            data = struct.pack("<IH", index, size) + bytes((index + k) & 0xFF
                                                          for k in range(6, size))
            number = (first + index) & 0xFFFF
            send = (lambda d=data, n=number:
                    self.send_message(dev, msg_type, d, num=n, **kw))
            if gap > 0 and index:
                self.scheduled.append((start + index * gap, send))
            else:
                send()
        self.number = (first + count) & 0xFFFF
        return "OK %d %d" % (first, count)

    def cmd_echo(self, args, opts, client):
        dev = self.device(args[0] if args else "nav")
        number = self.service_number
        self.service_number = (self.service_number + 1) & 0xFFFF
        self.transmit(wire.build_service(dev.addr, wire.WORKBENCH, number, wire.SUB_ECHO, False),
                      dev)
        return "OK %d" % number

    def cmd_raw(self, args, opts, client):
        data = parse_hex(args[0]) if args else b""
        self.transmit(data, raw=True)
        return "OK %d" % len(data)

    def cmd_garbage(self, args, opts, client):
        count = counted(args[0], "garbage COUNT", MAX_BYTES)
        data = bytes(self.rng.randrange(256) for _ in range(count))
        self.transmit(data, raw=True)
        return "OK %d" % count

    def cmd_seed(self, args, opts, client):
        self.rng.seed(parse_int(args[0]))
        return "OK"

    def cmd_fault(self, args, opts, client):
        kind = args[0]
        if kind == "clear":
            self.faults = {"tx": {}, "rx": {}}
            self.delay = 0.0
            return "OK"
        if kind == "delay":
            self.delay = counted(args[1], "fault delay MS") / 1000.0
            return "OK"
        if kind not in ("drop", "flip", "dup"):
            raise ValueError("fault is drop, flip, dup, delay or clear")
        rate = float(args[1])
        if not 0.0 <= rate <= 1.0:
            raise ValueError("rate must lie in 0..1")
        direction = args[2] if len(args) > 2 else "tx"
        dirs = {"tx": ["tx"], "rx": ["rx"], "both": ["tx", "rx"]}[direction]
        for d in dirs:
            if rate:
                self.faults[d][kind] = rate
            else:
                self.faults[d].pop(kind, None)
        return "OK"

    def _on_off(self, args):
        if not args or args[0] not in ("on", "off"):
            raise ValueError("expected on or off")
        return args[0] == "on"

    def _switch(self, names, args):
        on = self._on_off(args)
        chosen = [self.device(args[1]).name] if len(args) > 1 else list(self.devices)
        for name in chosen:
            (names.add if on else names.discard)(name)
        return "OK"

    def cmd_silent(self, args, opts, client):
        return self._switch(self.silent, args)

    def cmd_noack(self, args, opts, client):
        return self._switch(self.noack, args)

    def cmd_repeat(self, args, opts, client):
        self.repeat = self._on_off(args)
        return "OK"

    def cmd_bench(self, args, opts, client):
        self.devices["bench"].enabled = self._on_off(args)
        return "OK"

    def cmd_format(self, args, opts, client):
        dev = self.device(args[0])
        if args[1] not in ("old", "new"):
            raise ValueError("format is old or new")
        dev.fmt = args[1]
        return "OK"

    def cmd_limits(self, args, opts, client):
        dev = self.device(args[0])
        if len(args) == 1:
            return "OK %d %d %d" % (dev.limits[0], dev.limits[1], dev.peer_packet)
        # A packet carries at least one part of 8 bytes.
        dev.limits = (counted(args[1], "limits DEV PACKET MESSAGE", low=wire.HEADER_SIZE + 8),
                      counted(args[2], "limits DEV PACKET MESSAGE", low=1))
        return "OK"

    def cmd_addr(self, args, opts, client):
        dev = self.device(args[0])
        if len(args) > 1:
            dev.addr = counted(args[1], "addr DEV 0..255", 0xFF)
        return "OK 0x%02X" % dev.addr

    def cmd_received(self, args, opts, client):
        if args:
            if args[0] != "clear":
                raise ValueError("received [clear]")
            self.received.clear()
            return "OK"
        return " ".join(["OK %d" % len(self.received)] + [self.entry(r) for r in self.received])

    def cmd_count(self, args, opts, client):
        return "OK %d" % len(self.matches(parse_int(args[0]), self._flag_arg(args, 1)))

    def cmd_last(self, args, opts, client):
        found = self.received
        if args:
            found = self.matches(parse_int(args[0]), self._flag_arg(args, 1))
        return "OK " + self.entry(found[-1]) if found else "ERR none"

    def cmd_wait(self, args, opts, client):
        msg_type = parse_int(args[0])
        flag = self._flag_arg(args, 1)
        ms = counted(args[2], "wait TYPE [FLAG] [MS]") if len(args) > 2 else 5000
        client.wait = (msg_type, flag, now() + ms / 1000.0)
        return self.check_wait(client)

    def check_wait(self, client):
        msg_type, flag, deadline = client.wait
        found = self.matches(msg_type, flag)
        if found:
            client.wait = None
            return "OK " + self.entry(found[0])
        if now() >= deadline:
            client.wait = None
            return "ERR timeout"
        return None

    def cmd_sent(self, args, opts, client):
        items = ["%d:%s" % (key[1], self.sent[key].state) for key in self.sent_order]
        return " ".join(["OK %d" % len(items)] + items)

    def cmd_monitor(self, args, opts, client):
        self.monitor = self._on_off([args[0].lower()])
        return "OK"

    def cmd_stateword(self, args, opts, client):
        return "OK %X" % self.state_word

    def cmd_services(self, args, opts, client):
        items = ["/".join([kind, str(number)] + [str(a) for a in extra])
                 for kind, number, extra in self.services]
        return " ".join(["OK %d" % len(items)] + items)

    def cmd_stats(self, args, opts, client):
        return " ".join(["OK"] + ["%s=%d" % kv for kv in sorted(self.stats.items())])

    def cmd_swap(self, args, opts, client):
        """Another navigator on the same line: everything the last one held
        goes, the setup file makes the new one, which then greets as a
        navigator that just started."""
        path = args[0]
        if not os.path.isfile(path):
            raise ValueError("no setup file %s" % path)
        image = b""
        if "flash" in opts:
            with open(opts["flash"], "rb") as f:
                image = f.read(bootsim.USER_FLASH)
        o = self.opts
        self.disks.close()
        self.params = ParamStore()
        self.disks = navdisks.Disks()
        self.selftest = navselftest.SelfTest()
        # Its mode is its own: a navigator starts in normal mode.
        self.bench_side.mode = 0
        nav = Device("nav", o.nav_addr, False, True)
        nav.fmt, nav.ident, nav.mcu, nav.status = o.format, o.ident, o.mcu, o.status
        nav.mask_header, nav.log_mask, nav.limits = o.mask_header, bytearray(o.log_mask), o.limits
        nav.hello_armed = False
        self.devices["nav"] = nav
        self.silent.discard("nav")
        self.noack.discard("nav")
        self.memory = bootsim.Memory()
        self.memory.flash[:len(image)] = image
        self.boot = {"map": "default", "format": "11", "idle": o.boot_idle / 1000.0, "gap": 0.3}
        self.app_script, self.app_gap, self.res_header = [], 0.3, None
        self.reply_faults, self.merged = [], b""
        # What the last one had owed or queued is gone with it; what is on
        # the wire already stays there.
        self.scheduled, self.txq = [], collections.deque()
        self.received, self.services = [], []
        self.sent, self.sent_order = {}, []
        self.state_word = 0
        self.deframer = wire.Deframer()
        self.mode, self.loader = "app", None
        self.epoch += 1
        failure = self.setup_failure(path)
        if failure:
            raise ValueError(failure)
        self.number = o.first_number & 0xFFFF
        self.hello(nav)
        return "OK"

    def cmd_clear(self, args, opts, client):
        self.received.clear()
        self.services.clear()
        self.sent.clear()
        self.sent_order.clear()
        self.stats.clear()
        return "OK"

    def cmd_lines(self, args, opts, client):
        """Modem line changes as the workbench made them: R1 D1 D0 R0 [@tick each]."""
        changes = []
        for word in args:
            name, _, tick = word.partition("@")
            if len(name) != 2 or name[0].upper() not in "RD" or name[1] not in "01":
                raise ValueError("line changes are R0, R1, D0, D1 (optionally @tick)")
            changes.append((name[0].upper(), name[1] == "1", parse_int(tick) if tick else None))
        for change in changes:
            self.set_line(*change)
        return "OK %s" % self.mode

    def cmd_signals(self, args, opts, client):
        if args:
            if args[0] != "clear":
                raise ValueError("signals [clear]")
            self.signals.clear()
            return "OK"
        items = ["%s%d%s" % (n, lv, "" if t is None else "@%d" % t) for n, lv, t in self.signals]
        return " ".join(["OK %d" % len(items)] + items)

    def cmd_mode(self, args, opts, client):
        if args:
            if args[0] not in ("app", "isp", "boot", "format", "reset"):
                raise ValueError("mode app|isp|boot|format|reset")
            self.enter(args[0])
        return "OK " + self.mode

    def cmd_boot(self, args, opts, client):
        """The navigator's boot loader: map TEXT|preset, format 11|6|none|unsupported,
        idle MS, gap MS."""
        if not args:
            return "OK map=%s format=%s idle=%d gap=%d" % (
                self.boot["map"], self.boot["format"], self.boot["idle"] * 1000, self.boot["gap"] * 1000)
        what = args[0]
        if what != "map" and len(args) != (1 if what == "hello" else 2):
            raise ValueError("boot map TEXT|format F|idle MS|gap MS|hello")
        if what == "map":
            if len(args) < 2:
                raise ValueError("boot map TEXT|default|noram|small|at45|noext")
            self.boot["map"] = " ".join(args[1:])
        elif what == "format":
            if args[1] not in ("11", "6", "none", "unsupported"):
                raise ValueError("format 11|6|none|unsupported")
            self.boot["format"] = args[1]
        elif what in ("idle", "gap"):
            self.boot[what] = counted(args[1], "boot %s MS" % what) / 1000.0
        elif what == "hello":
            self.greet()
        else:
            raise ValueError("boot map|format|idle|gap|hello")
        return "OK"

    def cmd_app(self, args, opts, client):
        """The application after a reset: states ITEM... [gap=MS] (numbers are
        type-240 states, log a type-3 line, wait:MS a pause), resheader HEX|auto."""
        what = args[0]
        if what == "states":
            gap = counted(opts["gap"], "gap=MS") / 1000.0 if "gap" in opts else self.app_gap
            usage = "app states STATE(0..255)|log|wait:MS ..."
            for item in args[1:]:
                if item.startswith("wait:"):
                    counted(item[5:], usage)
                elif item != "log":
                    counted(item, usage, 0xFF)
            self.app_script = list(args[1:])
            self.app_gap = gap
        elif what == "resheader":
            if len(args) != 2:
                raise ValueError("app resheader HEX|auto")
            self.res_header = None if args[1] == "auto" else parse_hex(args[1])
        else:
            raise ValueError("app states|resheader")
        return "OK"

    FAULT_KINDS = ("lose", "late", "repeat", "echo", "sum", "resend", "code", "garble", "long",
                   "split", "pause", "merge", "hello")

    def cmd_replyfault(self, args, opts, client):
        """Faults of the boot loaders' answers: KIND [cmd=LETTER] [count=N] [ms=MS] [code=N]."""
        if not args:
            items = ["%s/%s/%d" % (f["kind"], f["cmd"], f["count"]) for f in self.reply_faults]
            return " ".join(["OK %d" % len(items)] + items)
        if args[0] == "clear":
            self.reply_faults.clear()
            return "OK"
        if args[0] not in self.FAULT_KINDS:
            raise ValueError("fault kinds: " + " ".join(self.FAULT_KINDS))
        usage = "replyfault KIND [cmd=X] [count=N] [skip=N] [ms=MS] [code=N]"
        fault = {"kind": args[0], "cmd": opts.get("cmd", "*").upper(),
                 "count": counted(opts.get("count", "1"), usage, low=1)}
        for key in ("ms", "code", "skip"):
            if key in opts:
                fault[key] = counted(opts[key], usage)
        if fault["kind"] == "code" and "code" not in fault:
            raise ValueError("code=N needed")
        self.reply_faults.append(fault)
        return "OK"

    def cmd_flash(self, args, opts, client):
        """flash read ADDR COUNT | write ADDR HEX (inner: bits only clear;
        outer and resources: replaced) | erase | used."""
        what = args[0]
        if what == "read":
            data = self.memory.read(parse_int(args[1]), parse_int(args[2]), remap=False)
            if data is None:
                raise ValueError("not mapped")
            return "OK " + hex_or_dash(data)
        if what == "write":
            address, data = parse_int(args[1]), parse_hex(args[2])
            if address + len(data) <= bootsim.USER_FLASH:
                self.memory.program(address, data)
            else:
                region = self.memory.outer_region(address, len(data))
                if region is None:
                    raise ValueError("not mapped")
                region[0].write(region[1], data)
            return "OK"
        if what == "erase":
            self.memory.erase_sectors(0, len(bootsim.SECTORS) - 1)
            self.memory.outer.erase()
            self.memory.resources.erase()
            return "OK"
        if what == "used":
            return "OK outer=%d res=%d" % (self.memory.outer.used(), self.memory.resources.used())
        raise ValueError("flash read|write|erase|used")

    def cmd_dump(self, args, opts, client):
        what = args[1] if len(args) > 1 else "inner"
        if what not in ("inner", "outer", "res", "ram"):
            raise ValueError("dump PATH [inner|outer|res|ram]")
        return "OK %d" % self.dump(args[0], what)

    def cmd_pace(self, args, opts, client):
        if args:
            rate = 0 if args[0] in ("line", "off") else counted(args[0], "pace RATE|line|off", low=1)
            self.pace_line = args[0] == "line"
            self.pace = self.line_speed() if self.pace_line else rate
            if not self.pace:
                # Unpaced, what the line had queued is taken at once.
                data, self.rx_queue = bytes(self.rx_queue), bytearray()
                self.take_line_bytes(data)
        return "OK %d%s" % (self.pace, " line" if self.pace_line else "")

    def cmd_quit(self, args, opts, client):
        self.running = False
        return "OK bye"

    # --- main loop ---------------------------------------------------------------

    def reply(self, client, text):
        if client.tag:
            text = client.tag + " " + text
        try:
            client.wfile.write((text + "\n").encode())
            client.wfile.flush()
        except OSError:
            self.drop_client(client)

    def pump(self, client):
        while client in self.clients and client.wait is None and client.queue:
            line = client.queue.popleft()
            client.tag = ""
            if line.startswith("#"):
                client.tag, _, line = line.partition(" ")
            answer = self.execute(line, client)
            if answer is not None:
                self.reply(client, answer)

    def drop_client(self, client):
        if client in self.clients:
            self.clients.remove(client)
            if client.sock is not None:
                client.sock.close()
            elif not self.opts.control:
                self.running = False

    def on_client_readable(self, client):
        try:
            data = os.read(client.rfd, 65536)
        except OSError:
            data = b""
        if not data:
            self.drop_client(client)
            return
        client.inbuf += data
        *lines, client.inbuf = client.inbuf.split(b"\n")
        client.queue.extend(line.decode("utf-8", "replace").strip() for line in lines)
        self.pump(client)

    def start_control(self):
        if self.opts.control:
            try:
                os.unlink(self.opts.control)
            except FileNotFoundError:
                pass
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(self.opts.control)
            self.listener.listen(4)
        else:
            self.clients.append(Client(sys.stdin.fileno(), sys.stdout.buffer))

    def setup_failure(self, path):
        """The first refused command of a setup file, as "FILE:LINE: COMMAND:
        ANSWER", or None when every one was taken. A word @FILE (relative to
        the setup file) stands for that file's bytes in hexadecimal."""
        folder = os.path.dirname(os.path.abspath(path))
        quiet = Client(-1, None)
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                words = []
                for word in line.split():
                    if word.startswith("@"):
                        with open(os.path.join(folder, word[1:]), "rb") as data:
                            word = data.read().hex() or "-"
                    words.append(word)
                answer = self.execute(" ".join(words), quiet)
                if answer is None or not answer.startswith("OK"):
                    return "%s:%d: %s: %s" % (path, number, line, answer)
        return None

    def run_setup(self, path):
        """Runs the control commands of a setup file; the first refused one
        ends the simulator."""
        failure = self.setup_failure(path)
        if failure:
            raise SystemExit(failure)

    def run(self):
        # Ends through the finally below, so the link and the socket go too.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        for path in self.opts.setup:
            self.run_setup(path)
        self.start_control()
        if self.opts.link:
            try:
                os.unlink(self.opts.link)
            except FileNotFoundError:
                pass
            os.symlink(self.slave_path, self.opts.link)
        sys.stdout.write("PTY %s\n" % self.slave_path)
        sys.stdout.flush()
        try:
            while self.running:
                self.step()
        finally:
            self.shutdown()

    def step(self):
        t = now()
        deadlines = [self.next_tick] + [d for d, _ in self.delayed] + \
                    [d for d, _ in self.scheduled] + \
                    [c.wait[2] for c in self.clients if c.wait]
        if self.txq:
            deadlines.append(self.txq[0][0])
        if self.pace and self.outbuf:
            deadlines.append(self.tx_clock + self.tx_chunk() * 10.0 / self.pace)
        if self.pace and self.rx_queue:
            deadlines.append(self.rx_clock + 10.0 / self.pace)
        timeout = max(0.0, min(deadlines) - t)
        rlist = [self.master] + [c.rfd for c in self.clients]
        if self.listener is not None:
            rlist.append(self.listener)
        # Unpaced, bytes stay queued only while the workbench reads too slowly.
        wlist = [self.master] if self.outbuf and (not self.pace or self.allowance("tx_clock", t) >= self.tx_chunk()) else []
        readable, writable, _ = select.select(rlist, wlist, [], timeout)
        if self.master in readable:
            self.on_line_readable()
        for client in list(self.clients):
            if client.rfd in readable:
                self.on_client_readable(client)
        if self.listener is not None and self.listener in readable:
            sock, _ = self.listener.accept()
            self.clients.append(Client(sock.fileno(), sock.makefile("wb"), sock))
        t = now()
        if t >= self.next_tick:
            self.next_tick = t + TICK
            self.on_tick()
        for item in [x for x in self.delayed if x[0] <= t]:
            self.delayed.remove(item)
            self.outbuf += item[1]
        for item in [x for x in self.scheduled if x[0] <= t]:
            self.scheduled.remove(item)
            item[1]()
        while self.txq and self.txq[0][0] <= t:
            self.outbuf += self.txq.popleft()[1]
        if self.pace and self.rx_queue:
            n = self.allowance("rx_clock", t)
            if n > 0:
                data = bytes(self.rx_queue[:n])
                del self.rx_queue[:n]
                self.rx_clock += len(data) * 10.0 / self.pace
                self.take_line_bytes(data)

        for client in list(self.clients):
            if client.wait:
                answer = self.check_wait(client)
                if answer is not None:
                    self.reply(client, answer)
            self.pump(client)
        if self.outbuf and (self.master in writable or not wlist):
            self.flush_line()

    def tx_chunk(self):
        """Bytes the paced line waits for before it hands them over."""
        return max(1, min(PACE_CHUNK, len(self.outbuf)))

    def flush_line(self):
        chunk = self.outbuf
        if self.pace:
            n = self.allowance("tx_clock", now())
            if n < self.tx_chunk():
                return
            chunk = self.outbuf[:n]
        try:
            n = os.write(self.master, chunk)
        except OSError as e:
            if e.errno == errno.EAGAIN:
                return
            raise
        self.stats["tx_bytes"] += n
        if self.pace:
            self.tx_clock += n * 10.0 / self.pace
        del self.outbuf[:n]

    def shutdown(self):
        if self.opts.dump and not getattr(self, "dumped", False):
            self.dumped = True
            try:
                self.dump(self.opts.dump)
                for what in ("outer", "res"):
                    store = self.memory.outer if what == "outer" else self.memory.resources
                    if store.used():
                        self.dump("%s.%s" % (self.opts.dump, what), what)
            except OSError as e:
                sys.stderr.write("navsim: cannot write the dump: %s\n" % e)
        self.disks.close()
        if self.opts.link:
            try:
                if os.path.islink(self.opts.link):
                    os.unlink(self.opts.link)
            except OSError:
                pass
        if self.listener is not None:
            self.listener.close()
            try:
                os.unlink(self.opts.control)
            except OSError:
                pass
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def pair(text, count):
    values = tuple(parse_int(v) for v in text.split(","))
    if len(values) != count:
        raise argparse.ArgumentTypeError("expected %d comma-separated values" % count)
    return values


def parse_args(argv):
    p = argparse.ArgumentParser(description="Simulated navigator and test bench on a pty.")
    p.add_argument("--baud", type=parse_int, default=0,
                   help="answer only while the line runs at this rate (0: any)")
    p.add_argument("--format", choices=("new", "old"), default="new",
                   help="packet format of the navigator")
    p.add_argument("--bench", action="store_true", help="a test bench is on the line too")
    p.add_argument("--bench-format", choices=("new", "old"), default="new")
    p.add_argument("--nav-addr", type=parse_int, default=0x41)
    p.add_argument("--bench-addr", type=parse_int, default=0x81)
    p.add_argument("--limits", type=lambda t: pair(t, 2), default=(128, 512),
                   help="largest packet and message size, e.g. 4096,0xFFFFFFFF")
    p.add_argument("--ident", type=lambda t: pair(t, 2), default=(43399, 10000),
                   help="protocol identifier and version sent in type 1")
    p.add_argument("--mcu", type=lambda t: pair(t, 2), default=(0, 0),
                   help="processor identifier and reset source sent in type 2")
    p.add_argument("--status", type=lambda t: pair(t, 3), default=(1, 0, 0),
                   help="mode, state and value sent in type 240")
    p.add_argument("--mask-header", type=int, choices=(5, 7), default=7,
                   help="header size of the navigator's parameter records (parameter 261)")
    p.add_argument("--log-mask", type=parse_hex, default=b"\xff" * 8,
                   help="the navigator's log activity mask, hexadecimal (bit n: log n on)")
    p.add_argument("--no-hello", dest="hello", action="store_false",
                   help="send nothing of one's own when the link comes up")
    p.add_argument("--first-number", type=parse_int, default=1)
    p.add_argument("--renumber", action="store_true",
                   help="number the navigator's messages from --first-number again at each start, "
                        "as its firmware does")
    p.add_argument("--monitor", action="store_true",
                   help="send the system records that the state word asks for, once a second")
    p.add_argument("--tasks", type=lambda t: [x for x in t.split(",") if x], default=["IDLE", "GPS", "GSM"],
                   help="task names of the system records")
    p.add_argument("--drivers", type=lambda t: [parse_int(x) for x in t.split(",") if x], default=[1, 2])
    p.add_argument("--timers", type=lambda t: [parse_int(x) for x in t.split(",") if x], default=[3, 4])
    p.add_argument("--pnp", type=lambda t: [parse_hex_int(x) for x in t.split(",") if x], default=[0x12AB])
    p.add_argument("--seed", type=parse_int, default=1)
    p.add_argument("--control", metavar="PATH", help="Unix socket for commands (else stdin)")
    p.add_argument("--link", metavar="PATH", help="also make PATH a symbolic link to the pty")
    p.add_argument("--isp", action="store_true",
                   help="start in the microcontroller's ISP boot loader (no line signals needed)")
    p.add_argument("--pace", type=lambda t: t if t == "line" else parse_int(t), default=0,
                   help="move bytes no faster than this baud rate (line: the terminal's), 10 bits a byte, both ways")
    p.add_argument("--dump", metavar="PATH",
                   help="write the inner flash here at the end (outer flash and resources to PATH.outer, PATH.res)")
    p.add_argument("--flash", metavar="PATH", help="inner flash content at start (binary from 0)")
    p.add_argument("--boot-idle", type=parse_int, default=1500,
                   help="ms the navigator's boot loader waits for a command before the application starts")
    p.add_argument("--status-every", metavar="MS", type=parse_int, default=0,
                   help="the application reports its type-240 status every MS (0: only when it starts)")
    p.add_argument("--setup", metavar="PATH", action="append", default=[],
                   help="control commands run at start, one a line (a word @FILE: that file's bytes in hex)")
    p.add_argument("-v", "--verbose", action="store_true", help="log packets to stderr")
    return p.parse_args(argv)


def main(argv=None):
    opts = parse_args(sys.argv[1:] if argv is None else argv)
    Simulator(opts).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
