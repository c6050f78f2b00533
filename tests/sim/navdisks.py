"""The simulated navigator's disks "at:", "sd:" and "rs:" and its file
messages: open, size, read, write, seek, close, listing, delete, the
transfer mode and the resource-file header, with faults on command.

Each disk is a temporary folder; names on it are 8.3, looked up without
regard to case. Multi-byte fields are little-endian."""

import os
import random
import shutil
import struct
import tempfile
import time

DISKS = ("at:", "sd:", "rs:")

OPEN, CLOSE, SEEK, WRITE, READ, LIST, SIZE, DELETE = 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31
GET_MODE, SET_MODE = 0x95, 0x96
RES_HEADER_ASK, RES_HEADER = 0x1A, 0x1B

# Status bytes.
OK, ERROR, ALREADY_OPEN, BAD_NAME, CANNOT_OPEN, BAD_HANDLE, NOT_OPEN, TOO_LONG, EOF, NOT_ALLOWED, NO_CARD = range(11)

MAX_READ = 4096        # a longer read is refused with TOO_LONG
MAX_HANDLES = 8

ATTR_READ_ONLY, ATTR_HIDDEN, ATTR_SYSTEM, ATTR_VOLUME, ATTR_FOLDER, ATTR_ARCHIVE = 1, 2, 4, 8, 0x10, 0x20

_VALID_83 = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~")


def valid_83(name):
    """8.3: up to 8 characters, optionally a dot and up to 3 more."""
    if name in (".", "..") or not name:
        return False
    base, dot, ext = name.upper().partition(".")
    if not base or len(base) > 8 or len(ext) > 3 or (dot and not ext) or "." in ext:
        return False
    return all(c in _VALID_83 for c in base + ext)


def fat_date_time(t):
    lt = time.localtime(t)
    year = max(1980, min(2107, lt.tm_year))
    date = ((year - 1980) << 9) | (lt.tm_mon << 5) | lt.tm_mday
    tm = (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2)
    return date, tm


def entry_bytes(size, date, tm, attr, name):
    raw = name.encode("latin-1", "replace")[:13]
    return struct.pack("<IHHB", size & 0xFFFFFFFF, date, tm, attr) + raw.ljust(13, b"\x00")


class OpenFile:
    def __init__(self, path, write):
        self.path = path
        self.write = write
        self.data = bytearray() if write else bytearray(open(path, "rb").read())
        self.pos = 0


class Disks:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="navsim-disks-")
        self.folders = {}
        for disk in DISKS:
            path = os.path.join(self.root, disk[:2])
            os.mkdir(path)
            self.folders[disk] = path
        self.no_card = set()        # disks answering NO_CARD
        self.handles = {}           # handle -> OpenFile
        self.prefix = {"at:": True, "sd:": True, "rs:": False}  # listing starts with the folder name
        self.attrs = {}             # (disk, relative lower path) -> attributes (overrides)
        self.times = {}             # same key -> (date, time)
        self.labels = {"at:": "NAVIGATOR", "sd:": "SDCARD", "rs:": ""}
        self.mode = 0               # the transfer mode
        self.mode_answer = "reply"  # reply, status or both
        self.mode_restart = False   # a restart (greeting) after a mode change
        self.mode_stuck = False
        self.faults = []            # queued one-shot faults: (kind, argument)
        self.reply_free_at = 0.0    # replies go out in order, none before this
        self.enabled = True
        self.chaos = None           # (random generator, rate): a random fault per message
        self.drawn = None           # the fault drawn for the message at hand

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def restart(self):
        """What a restart of the navigator does: its open files are gone, and
        so are the replies it still owed, with the time they held the line."""
        self.handles.clear()
        self.reply_free_at = 0.0

    # --- names ------------------------------------------------------------

    def split(self, device_name):
        """(disk, [parts]) of a device name, or None when it is not one."""
        for disk in DISKS:
            if device_name.lower().startswith(disk):
                rest = device_name[len(disk):].replace("\\", "/")
                parts = [p for p in rest.split("/") if p]
                return disk, parts
        return None

    def find(self, disk, parts, create_last=False):
        """The host path of a device path, matching names without regard to
        case; None when a part is missing (the last may be new)."""
        path = self.folders[disk]
        for i, part in enumerate(parts):
            if not valid_83(part):
                return None
            match = None
            if os.path.isdir(path):
                for name in os.listdir(path):
                    if name.lower() == part.lower():
                        match = name
                        break
            if match is None:
                if create_last and i == len(parts) - 1:
                    return os.path.join(path, part.upper())
                return None
            path = os.path.join(path, match)
        return path

    def key(self, disk, parts):
        return disk, "/".join(p.lower() for p in parts)

    # --- faults -------------------------------------------------------------

    def take_fault(self, kinds):
        if self.drawn in kinds:
            kind, self.drawn = self.drawn, None
            return kind, self.chaos[2] if kind == "late" else 0
        for i, (kind, arg) in enumerate(self.faults):
            if kind in kinds:
                del self.faults[i]
                return kind, arg
        return None, None

    # --- messages -------------------------------------------------------------

    def answer(self, sim, dev, msg_type, data):
        if not self.enabled or msg_type not in (OPEN, CLOSE, SEEK, WRITE, READ, LIST, SIZE, DELETE,
                                                GET_MODE, SET_MODE, RES_HEADER_ASK):
            return
        self.drawn = None
        if self.chaos is not None and self.chaos[0].random() < self.chaos[1]:
            self.drawn = self.chaos[0].choice(("lose-request", "lose-reply", "late", "repeat"))
        kind, arg = self.take_fault(("lose-request",))
        if kind:
            return
        replies = self.handle(sim, dev, msg_type, bytes(data))
        kind, arg = self.take_fault(("lose-reply", "late", "repeat", "wrong-handle"))
        if kind == "lose-reply":
            return
        if kind == "wrong-handle":
            replies = [(t, (bytes(((d[0] + 1) & 0xFF,)) + d[1:]) if d and t != OPEN else d)
                       for t, d in replies]
        t = time.monotonic()
        due = max(t, self.reply_free_at)
        if kind == "late":
            due = max(due, t + arg / 1000.0)
        for reply_type, reply in replies:
            self.reply_free_at = due
            number = sim.next_number()
            copies = 2 if kind == "repeat" else 1

            def send(rt=reply_type, rd=reply, n=number, c=copies, epoch=getattr(sim, "epoch", 0)):
                # A navigator that restarted meanwhile never sends what it owed.
                if getattr(sim, "epoch", 0) != epoch:
                    return
                # A repeat carries the same number: the link must not deliver it twice.
                for _ in range(c):
                    sim.send_message(dev, rt, rd, num=n)
            if due <= t:
                send()
            else:
                sim.scheduled.append((due, send))

    def handle(self, sim, dev, msg_type, d):
        if msg_type == OPEN:
            return [(OPEN, self.open(d))]
        if msg_type == LIST:
            return [(LIST, self.listing(d))]
        if msg_type == DELETE:
            return [(DELETE, bytes((self.delete(d),)))]
        if msg_type == GET_MODE:
            return [(GET_MODE, bytes((self.mode,)))]
        if msg_type == SET_MODE:
            return self.set_mode(sim, dev, d)
        if msg_type == RES_HEADER_ASK:
            path = self.find("at:", ["res.dat"])
            header = open(path, "rb").read(6) if path and os.path.isfile(path) else b""
            return [(RES_HEADER, header.ljust(6, b"\x00"))]
        if not d:
            return []
        handle = d[0]
        f = self.handles.get(handle)
        if f is None:
            return [(msg_type, bytes((handle, BAD_HANDLE if msg_type != CLOSE else NOT_OPEN)))]
        if msg_type == SIZE:
            kind, _ = self.take_fault(("huge-size",))
            size = 0xFFFFFFF0 if kind else len(f.data)
            date, tm = fat_date_time(time.time())
            return [(SIZE, bytes((handle, OK)) + struct.pack("<IHHB", size, date, tm, ATTR_ARCHIVE)
                     + bytes(13))]
        if msg_type == READ:
            if len(d) < 5:
                return [(READ, bytes((handle, ERROR)))]
            (count,) = struct.unpack_from("<I", d, 1)
            if count > MAX_READ:
                return [(READ, bytes((handle, TOO_LONG)))]
            if f.pos >= len(f.data):
                return [(READ, bytes((handle, EOF)))]
            chunk = bytes(f.data[f.pos:f.pos + count])
            f.pos += len(chunk)
            return [(READ, bytes((handle, OK)) + chunk)]
        if msg_type == WRITE:
            if not f.write:
                return [(WRITE, bytes((handle, NOT_ALLOWED)))]
            block = d[1:]
            if len(f.data) < f.pos:
                f.data.extend(bytes(f.pos - len(f.data)))
            f.data[f.pos:f.pos + len(block)] = block
            f.pos += len(block)
            return [(WRITE, bytes((handle, OK)))]
        if msg_type == SEEK:
            if len(d) < 5:
                return [(SEEK, bytes((handle, ERROR)))]
            f.pos = struct.unpack_from("<I", d, 1)[0]
            return [(SEEK, bytes((handle, OK)))]
        if msg_type == CLOSE:
            del self.handles[handle]
            if f.write:
                with open(f.path, "wb") as out:
                    out.write(bytes(f.data))
            return [(CLOSE, bytes((handle, OK)))]
        return []

    @staticmethod
    def name_of(d, start):
        end = d.find(b"\x00", start)
        raw = d[start:] if end < 0 else d[start:end]
        return raw.decode("latin-1")

    def open(self, d):
        if len(d) < 2:
            return bytes((ERROR, 0xFF))
        write = d[0] == 6
        if d[0] not in (1, 6):
            return bytes((NOT_ALLOWED, 0xFF))
        where = self.split(self.name_of(d, 1))
        if where is None or not where[1]:
            return bytes((BAD_NAME, 0xFF))
        disk, parts = where
        if disk in self.no_card:
            return bytes((NO_CARD, 0xFF))
        path = self.find(disk, parts, create_last=write)
        if path is None:
            return bytes((BAD_NAME if write else CANNOT_OPEN, 0xFF))
        if os.path.isdir(path) or (not write and not os.path.isfile(path)):
            return bytes((CANNOT_OPEN, 0xFF))
        if write and self.attrs.get(self.key(disk, parts), 0) & ATTR_READ_ONLY:
            return bytes((CANNOT_OPEN, 0xFF))
        if any(h.path == path for h in self.handles.values()):
            return bytes((ALREADY_OPEN, 0xFF))
        free = [h for h in range(1, MAX_HANDLES + 1) if h not in self.handles]
        if not free:
            return bytes((ERROR, 0xFF))
        self.handles[free[0]] = OpenFile(path, write)
        return bytes((OK, free[0]))

    def listing(self, d):
        name = self.name_of(d, 0)
        where = self.split(name)
        if where is None:
            return bytes((BAD_NAME,))
        disk, parts = where
        if disk in self.no_card:
            return bytes((NO_CARD,))
        path = self.find(disk, parts)
        if path is None or not os.path.isdir(path):
            return bytes((BAD_NAME,))
        out = bytearray((OK,))
        if self.prefix.get(disk):
            out += name.encode("latin-1") + b"\x00"
        if not parts and self.labels.get(disk):
            date, tm = fat_date_time(time.time())
            out += entry_bytes(0, date, tm, ATTR_VOLUME, self.labels[disk][:11])
        for entry in sorted(os.listdir(path)):
            full = os.path.join(path, entry)
            key = self.key(disk, parts + [entry])
            folder = os.path.isdir(full)
            attr = self.attrs.get(key, ATTR_FOLDER if folder else ATTR_ARCHIVE)
            date, tm = self.times.get(key, fat_date_time(os.path.getmtime(full)))
            out += entry_bytes(0 if folder else os.path.getsize(full), date, tm, attr, entry.upper())
        return bytes(out)

    def delete(self, d):
        where = self.split(self.name_of(d, 0))
        if where is None or not where[1]:
            return BAD_NAME
        disk, parts = where
        if disk in self.no_card:
            return NO_CARD
        path = self.find(disk, parts)
        if path is None:
            return CANNOT_OPEN
        if any(h.path == path for h in self.handles.values()):
            return ALREADY_OPEN
        if self.attrs.get(self.key(disk, parts), 0) & ATTR_READ_ONLY:
            return NOT_ALLOWED
        if os.path.isdir(path):
            if os.listdir(path):
                return NOT_ALLOWED
            os.rmdir(path)
        else:
            os.remove(path)
        return OK

    def set_mode(self, sim, dev, d):
        wanted = struct.unpack_from("<I", d.ljust(4, b"\x00"))[0] & 0xFF
        if not self.mode_stuck:
            self.mode = wanted
        replies = []
        if self.mode_answer in ("reply", "both"):
            replies.append((SET_MODE, bytes((self.mode,))))
        status = (dev.status[0], self.mode, dev.status[2])
        dev.status = status
        if self.mode_answer in ("status", "both"):
            if self.mode_restart:
                sim.scheduled.append((time.monotonic() + 0.3, lambda: sim.hello(dev)))
            else:
                replies.append((240, struct.pack("<BBI", *status)))
        return replies

    # --- control --------------------------------------------------------------

    def command(self, args):
        what = args[0] if args else "show"
        if what == "root":
            disk = args[1] if len(args) > 1 else "sd:"
            if not disk.endswith(":"):
                disk += ":"
            return "OK " + self.folders[disk]
        if what in ("on", "off"):
            self.enabled = what == "on"
            return "OK"
        if what == "put":
            disk, parts = self.split(args[1])
            path = self.folders[disk]
            for part in parts[:-1]:
                path = os.path.join(path, part.upper())
                os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, parts[-1].upper()), "wb") as out:
                out.write(bytes.fromhex(args[2]) if len(args) > 2 and args[2] != "-" else b"")
            return "OK"
        if what == "mkdir":
            disk, parts = self.split(args[1])
            os.makedirs(os.path.join(self.folders[disk], *[p.upper() for p in parts]), exist_ok=True)
            return "OK"
        if what == "attr":
            disk, parts = self.split(args[1])
            self.attrs[self.key(disk, parts)] = int(args[2], 0)
            return "OK"
        if what == "time":
            disk, parts = self.split(args[1])
            self.times[self.key(disk, parts)] = (int(args[2], 0), int(args[3], 0))
            return "OK"
        if what == "label":
            self.labels[args[1]] = args[2] if len(args) > 2 else ""
            return "OK"
        if what == "prefix":
            self.prefix[args[1]] = args[2] == "on"
            return "OK"
        if what == "card":
            (self.no_card.discard if args[1] == "in" else self.no_card.add)("sd:")
            return "OK"
        if what == "mode":
            if len(args) > 1:
                if args[1] in ("reply", "status", "both"):
                    self.mode_answer = args[1]
                    self.mode_restart = "restart" in args[2:]
                elif args[1] in ("stuck", "free"):
                    self.mode_stuck = args[1] == "stuck"
                else:
                    self.mode = int(args[1], 0)
            return "OK %d %s%s%s" % (self.mode, self.mode_answer, " restart" if self.mode_restart else "",
                                     " stuck" if self.mode_stuck else "")
        if what == "fault":
            kind = args[1]
            if kind == "clear":
                self.faults.clear()
                return "OK"
            if kind not in ("lose-request", "lose-reply", "late", "repeat", "wrong-handle", "huge-size"):
                raise ValueError("fault lose-request|lose-reply|late MS|repeat|wrong-handle|huge-size|clear")
            arg = int(args[2], 0) if kind == "late" else 0
            count = int(args[3 if kind == "late" else 2], 0) if len(args) > (3 if kind == "late" else 2) else 1
            self.faults.extend([(kind, arg)] * count)
            return "OK"
        if what == "chaos":
            rate = float(args[2]) if len(args) > 2 else 0.0
            late = int(args[3], 0) if len(args) > 3 else 5000
            self.chaos = (random.Random(int(args[1], 0)), rate, late) if rate > 0 else None
            return "OK"
        if what == "open":
            return "OK %d" % len(self.handles)
        if what == "close-all":
            # What a restart of the navigator does to its open files.
            self.handles.clear()
            return "OK"
        if what == "show":
            return "OK mode=%d handles=%d faults=%d" % (self.mode, len(self.handles), len(self.faults))
        raise ValueError("files root|on|off|put|mkdir|attr|time|label|prefix|card|mode|fault|open|show")
