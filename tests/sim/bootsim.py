"""The navigator's microcontroller below its application: the LPC2000-family
serial ISP boot loader (text lines, uuencoded data with decimal sums) and the
navigator's own boot loader in the first flash sectors (text commands, binary
blocks with CRC-16), over one memory model.

Written from the microcontroller's published ISP description and the
navigator's boot-loader dialogue; nothing here comes from the workbench."""

import struct

import wire

PART_ID = 0x1600FF35            # LPC2378
BOOT_VERSION = (2, 12)          # major, minor
UNLOCK_CODE = 23130
USER_FLASH = 0x7E000            # sectors 0..27; the boot block sits above
RAM_START, RAM_END = 0x40000000, 0x40008000
ISP_RAM_FIRST = 0x40000200      # the ISP keeps 0x40000000..0x400001FF for itself
MEMMAP_REGISTER = 0xE01FC040
COPY_SIZES = (256, 512, 1024, 4096)
LINE_BYTES = 45
LINES_PER_SUM = 20
SIGNATURE = 0x3AD0C4F2          # first word of the navigator's boot loader at 32
OUTER_FLASH, OUTER_ALIAS, OUTER_SIZE = 0xA0000000, 0xF0000000, 0x1000000
RESOURCES, RESOURCES_SIZE = 0xE0000000, 0x1000000
NAV_RAM, NAV_RAM_END = 0x40008000, 0x40010000
ESC = 0x1B

# Return codes of the published ISP.
CMD_SUCCESS, INVALID_COMMAND, SRC_ADDR_ERROR, DST_ADDR_ERROR = 0, 1, 2, 3
SRC_ADDR_NOT_MAPPED, DST_ADDR_NOT_MAPPED, COUNT_ERROR, INVALID_SECTOR = 4, 5, 6, 7
SECTOR_NOT_BLANK, SECTOR_NOT_PREPARED, COMPARE_ERROR, BUSY = 8, 9, 10, 11
PARAM_ERROR, ADDR_ERROR, ADDR_NOT_MAPPED, CMD_LOCKED, INVALID_CODE = 12, 13, 14, 15, 16
INVALID_BAUD_RATE, INVALID_STOP_BIT = 17, 18
# The navigator's boot loader adds these.
CRC_FAILED, NOT_ALL_READ, COPY_ERROR, NOT_SUPPORTED = 20, 21, 22, 23

# The boot block's exception vectors, seen at 0x00..0x3F while it is mapped there.
BOOT_VECTORS = bytes.fromhex("18F09FE5" * 8) + struct.pack("<8I", *[0x7FFFE000 + 4 * i for i in range(8)])


def sectors():
    """(first address, size) of the 28 sectors: 8 of 4 KB, 14 of 32 KB, 6 of 4 KB."""
    out, at = [], 0
    for count, size in ((8, 0x1000), (14, 0x8000), (6, 0x1000)):
        for _ in range(count):
            out.append((at, size))
            at += size
    return out


SECTORS = sectors()


def sector_of(address):
    for n, (first, size) in enumerate(SECTORS):
        if first <= address < first + size:
            return n
    return -1


def uu_char(value):
    return 0x60 if value == 0 else value + 0x20


def uu_line(data):
    """One uuencoded line: the length character, then 4 characters per 3 bytes."""
    out = bytearray([uu_char(len(data))])
    padded = bytes(data) + bytes(-len(data) % 3)
    for k in range(0, len(padded), 3):
        a, b, c = padded[k:k + 3]
        for v in (a >> 2, ((a & 3) << 4) | (b >> 4), ((b & 15) << 2) | (c >> 6), c & 63):
            out.append(uu_char(v))
    return bytes(out)


def uu_decode(line):
    """Bytes of a uuencoded line, or None when it is malformed."""
    if not line:
        return None
    n = (line[0] - 0x20) & 63
    body = line[1:]
    groups = (n + 2) // 3
    if len(body) < groups * 4 or any(c < 0x20 or c > 0x60 for c in body[:groups * 4]):
        return None
    out = bytearray()
    for g in range(groups):
        v = [(c - 0x20) & 63 for c in body[4 * g:4 * g + 4]]
        out += bytes(((v[0] << 2) | (v[1] >> 4), ((v[1] & 15) << 4) | (v[2] >> 2),
                      ((v[2] & 3) << 6) | v[3]))
    return bytes(out[:n])


def parse_number(text):
    try:
        return int(text, 10)
    except (TypeError, ValueError):
        return None


class SparseFlash:
    """Large memory kept in 4 KB pages, 0xFF where never written."""

    PAGE = 0x1000

    def __init__(self, size):
        self.size = size
        self.pages = {}

    def read(self, offset, count):
        out = bytearray()
        while count > 0:
            page, at = divmod(offset, self.PAGE)
            n = min(count, self.PAGE - at)
            data = self.pages.get(page)
            out += data[at:at + n] if data is not None else b"\xff" * n
            offset += n
            count -= n
        return bytes(out)

    def write(self, offset, data):
        """Replaces bytes, leaving the rest of their pages as they are."""
        k = 0
        while k < len(data):
            page, at = divmod(offset + k, self.PAGE)
            n = min(len(data) - k, self.PAGE - at)
            buf = self.pages.setdefault(page, bytearray(b"\xff" * self.PAGE))
            buf[at:at + n] = data[k:k + n]
            k += n

    def program(self, offset, data):
        """A copy of the boot loader: as a real outer flash does, every page
        the range touches is erased whole before the range is programmed."""
        if data:
            for page in range(offset // self.PAGE, (offset + len(data) - 1) // self.PAGE + 1):
                self.pages.pop(page, None)
        self.write(offset, data)

    def erase(self):
        self.pages.clear()

    def used(self):
        """Bytes up to the end of the last page ever written (0 when none)."""
        return (max(self.pages) + 1) * self.PAGE if self.pages else 0


class Memory:
    """Inner flash (bits only clear until erased), RAM, outer flash, resources."""

    def __init__(self):
        self.flash = bytearray(b"\xff" * USER_FLASH)
        self.ram = bytearray(RAM_END - RAM_START) + bytearray(NAV_RAM_END - NAV_RAM)
        self.outer = SparseFlash(OUTER_SIZE)
        self.resources = SparseFlash(RESOURCES_SIZE)
        self.memmap = 0             # 0: boot block vectors at 0; 1: user flash

    def ram_range(self, address, count, first=RAM_START):
        return first <= address and address + count <= NAV_RAM_END

    def read_ram(self, address, count):
        return bytes(self.ram[address - RAM_START:address - RAM_START + count])

    def write_ram(self, address, data):
        self.ram[address - RAM_START:address - RAM_START + len(data)] = data

    def program(self, address, data):
        """Inner flash: a write can only clear bits."""
        for k, b in enumerate(data):
            self.flash[address + k] &= b

    def erase_sectors(self, first, last):
        for n in range(first, last + 1):
            at, size = SECTORS[n]
            self.flash[at:at + size] = b"\xff" * size

    def outer_region(self, address, count):
        """(store, offset) of an outer-flash or resources range, or None."""
        for base, store in ((OUTER_FLASH, self.outer), (OUTER_ALIAS, self.outer),
                            (RESOURCES, self.resources)):
            if base <= address and address + count <= base + store.size:
                return store, address - base
        return None

    def read(self, address, count, remap=True, outer=True):
        """Bytes as the processor reads them; None where nothing is mapped
        (the ISP knows only the inner flash and RAM: outer False)."""
        if address + count <= USER_FLASH:
            data = bytearray(self.flash[address:address + count])
            if remap and self.memmap == 0 and address < 0x40:
                for k in range(count):
                    if address + k < 0x40:
                        data[k] = BOOT_VECTORS[address + k]
            return bytes(data)
        if self.ram_range(address, count):
            return self.read_ram(address, count)
        region = self.outer_region(address, count) if outer else None
        if region is not None:
            return region[0].read(region[1], count)
        return None

    def signature_present(self):
        return struct.unpack_from("<I", self.flash, 32)[0] == SIGNATURE

    def run_ram_program(self, address):
        """A RAM program that stores a constant into the memory-mapping control
        register and returns: the sim's only notion of executing code."""
        if not self.ram_range(address, 24):
            return False
        words = struct.unpack("<6I", self.read_ram(address, 24))
        # LDR r0,[pc,#12]; MOV r1,#v; STR r1,[r0]; ...; BX lr; .word MEMMAP
        if words[0] == 0xE59F000C and words[1] & 0xFFFFFF00 == 0xE3A01000 and \
                words[2] == 0xE5801000 and words[4] == 0xE12FFF1E and words[5] == MEMMAP_REGISTER:
            self.memmap = words[1] & 3
            return True
        return False


class Loader:
    """Common line handling of both boot loaders: lines end in LF (CR before it
    optional), ESC drops what was typed and any data phase and is not echoed.
    Output goes to send(unit) as units of tagged lines or raw bytes."""

    def __init__(self, memory, send):
        self.memory = memory
        self.send = send
        self.buf = bytearray()
        self.echo = True
        self.data = None            # the data phase under way, or None
        self.prepared = set()       # sectors a prepare opened for the next copy or erase
        self.command = "?"          # letter of the command being answered
        self.held = None            # parts gathered into one answer, or None
        # Faults that act inside the loader: hook("code", letter) gives a return
        # code to answer instead of running the command, hook("resend", letter)
        # makes a data sum fail.
        self.hook = lambda kind, letter: None

    def reply(self, *parts):
        if self.held is not None:
            self.held += parts
            return
        self.send(self.command, list(parts))

    def feed(self, data):
        for b in data:
            if self.data is not None and self.data.get("binary"):
                self.binary_byte(b)
                continue
            if b == ESC:
                self.buf.clear()
                self.data = None
                continue
            if b == 0x0A:
                line = bytes(self.buf).rstrip(b"\r")
                self.buf.clear()
                self.line(line)
            else:
                self.buf.append(b)
                if len(self.buf) > 4096:
                    self.buf.clear()
            self.after_byte()

    def after_byte(self):
        pass

    def binary_byte(self, b):
        pass

    def echo_part(self, line):
        return [("echo", line)] if self.echo else []

    def line(self, line):
        raise NotImplementedError

    def run_command(self, words, echo):
        """Runs a one-letter command and answers it (the echo, the return code,
        its data lines); gives the code."""
        handler = getattr(self, "cmd_" + words[0].upper(), None) if len(words[0]) == 1 else None
        forced = self.hook("code", self.command) if handler is not None else None
        if handler is None or forced is not None:
            code = INVALID_COMMAND if handler is None else forced
            self.reply(*echo, ("code", b"%d" % code))
            return code
        result = handler([parse_number(w) for w in words[1:]], words[1:])
        code, extra = (result, []) if isinstance(result, int) else result
        self.reply(*echo, ("code", b"%d" % code), *extra)
        return code

    @staticmethod
    def need(args, n):
        return len(args) == n and all(a is not None and a >= 0 for a in args)

    def cmd_A(self, args, words):
        """Echo off or on, from the next line on."""
        if not self.need(args, 1) or args[0] not in (0, 1):
            return PARAM_ERROR
        self.echo = bool(args[0])
        return CMD_SUCCESS

    def sector_range(self, args):
        if not self.need(args, 2):
            return PARAM_ERROR
        first, last = args
        if first > last or last >= len(SECTORS):
            return INVALID_SECTOR
        return None

    def cmd_P(self, args, words):
        bad = self.sector_range(args)
        if bad is not None:
            return bad
        self.prepared = set(range(args[0], args[1] + 1))
        return CMD_SUCCESS

    def cmd_E(self, args, words):
        bad = self.sector_range(args)
        if bad is not None:
            return bad
        if not set(range(args[0], args[1] + 1)) <= self.prepared:
            return SECTOR_NOT_PREPARED
        self.memory.erase_sectors(args[0], args[1])
        self.prepared = set()
        return CMD_SUCCESS


class IspLoader(Loader):
    """The microcontroller's ISP after entry: '?' for the automatic baud
    detection, "Synchronized", the crystal frequency, then commands."""

    def __init__(self, memory, send):
        super().__init__(memory, send)
        self.state = "autobaud"
        self.unlocked = False
        self.memory.memmap = 0
        self.started = None         # set to "user" when G runs user code

    def after_byte(self):
        if self.state == "autobaud" and b"?" in self.buf:
            self.buf.clear()
            self.command = "?"
            self.reply(("sync", b"Synchronized"))
            self.state = "synchronized"

    def line(self, line):
        if self.state == "autobaud":
            return
        if self.data is not None:
            self.data_line(line)
            return
        words = line.decode("latin-1").split()
        self.command = words[0] if words else ""
        echo = self.echo_part(line)
        if self.state == "synchronized":
            if line == b"Synchronized":
                self.state = "crystal"
                self.reply(*echo, ("code", b"OK"))
            return
        if self.state == "crystal":
            if parse_number(line.decode("latin-1")) is not None:
                self.state = "ready"
                self.reply(*echo, ("code", b"OK"))
            return
        if not words:
            return
        # The return code of R and its first data lines are one answer.
        self.held = []
        if self.run_command(words, echo) == CMD_SUCCESS and self.data is not None and \
                self.data["kind"] == "R":
            self.read_block()
        held, self.held = self.held, None
        self.reply(*held)

    # --- commands -------------------------------------------------------------

    def cmd_U(self, args, words):
        if not self.need(args, 1):
            return PARAM_ERROR
        if args[0] != UNLOCK_CODE:
            return INVALID_CODE
        self.unlocked = True
        return CMD_SUCCESS

    def cmd_B(self, args, words):
        if not self.need(args, 2):
            return PARAM_ERROR
        if args[0] not in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400):
            return INVALID_BAUD_RATE
        if args[1] not in (1, 2):
            return INVALID_STOP_BIT
        return CMD_SUCCESS

    def cmd_J(self, args, words):
        return CMD_SUCCESS, [("data", b"%d" % PART_ID)]

    def cmd_K(self, args, words):
        return CMD_SUCCESS, [("data", b"%d" % BOOT_VERSION[0]), ("data", b"%d" % BOOT_VERSION[1])]

    def words_and_count(self, args):
        """The checks W and R share: two numbers, word aligned."""
        if not self.need(args, 2):
            return PARAM_ERROR
        if args[0] % 4:
            return ADDR_ERROR
        if args[1] % 4:
            return COUNT_ERROR
        return None

    def cmd_W(self, args, words):
        bad = self.words_and_count(args)
        if bad is not None:
            return bad
        address, count = args
        if not self.memory.ram_range(address, count, ISP_RAM_FIRST) or address + count > RAM_END:
            return ADDR_NOT_MAPPED
        self.data = {"kind": "W", "address": address, "count": count, "done": 0,
                     "block": bytearray(), "lines": 0}
        return CMD_SUCCESS

    def cmd_R(self, args, words):
        bad = self.words_and_count(args)
        if bad is not None:
            return bad
        address, count = args
        if self.memory.read(address, count, outer=False) is None:
            return ADDR_NOT_MAPPED
        self.data = {"kind": "R", "address": address, "count": count, "done": 0,
                     "sent": 0, "await": False}
        return CMD_SUCCESS

    def cmd_E(self, args, words):
        if not self.unlocked:
            return CMD_LOCKED
        return Loader.cmd_E(self, args, words)

    def cmd_I(self, args, words):
        bad = self.sector_range(args)
        if bad is not None:
            return bad
        for n in range(args[0], args[1] + 1):
            at, size = SECTORS[n]
            for k in range(at, at + size, 4):
                if self.memory.flash[k:k + 4] != b"\xff\xff\xff\xff":
                    word = struct.unpack_from("<I", self.memory.flash, k)[0]
                    return SECTOR_NOT_BLANK, [("data", b"%d" % k), ("data", b"%d" % word)]
        return CMD_SUCCESS

    def cmd_C(self, args, words):
        if not self.unlocked:
            return CMD_LOCKED
        if not self.need(args, 3):
            return PARAM_ERROR
        flash, ram, count = args
        if count not in COPY_SIZES:
            return COUNT_ERROR
        if flash % 256:
            return DST_ADDR_ERROR
        if ram % 4:
            return SRC_ADDR_ERROR
        if flash + count > USER_FLASH:
            return DST_ADDR_NOT_MAPPED
        if not self.memory.ram_range(ram, count) or ram + count > RAM_END:
            return SRC_ADDR_NOT_MAPPED
        wanted = {sector_of(flash), sector_of(flash + count - 1)}
        if not wanted <= self.prepared:
            return SECTOR_NOT_PREPARED
        self.memory.program(flash, self.memory.read_ram(ram, count))
        self.prepared = set()
        return CMD_SUCCESS

    def cmd_M(self, args, words):
        if not self.need(args, 3):
            return PARAM_ERROR
        a, b, count = args
        if a % 4 or b % 4:
            return ADDR_ERROR
        if count % 4:
            return COUNT_ERROR
        x, y = self.memory.read(a, count, outer=False), self.memory.read(b, count, outer=False)
        if x is None or y is None:
            return ADDR_NOT_MAPPED
        for k in range(0, count, 4):
            if x[k:k + 4] != y[k:k + 4]:
                return COMPARE_ERROR, [("data", b"%d" % k)]
        return CMD_SUCCESS

    def cmd_G(self, args, words):
        if not self.unlocked:
            return CMD_LOCKED
        if len(args) != 2 or args[0] is None or words[1].upper() not in ("A", "T"):
            return PARAM_ERROR
        address = args[0]
        if address % (4 if words[1].upper() == "A" else 2):
            return ADDR_ERROR
        if self.memory.ram_range(address, 4):
            self.memory.run_ram_program(address)
            return CMD_SUCCESS
        if address < USER_FLASH:
            self.started = "user"
            return CMD_SUCCESS
        return ADDR_NOT_MAPPED

    # --- data phases ------------------------------------------------------------

    def data_line(self, line):
        d = self.data
        echo = self.echo_part(line)
        if d["kind"] == "W":
            left = d["count"] - d["done"] - len(d["block"])
            if d["lines"] < LINES_PER_SUM and left > 0:
                data = uu_decode(line)
                if data is None:
                    data = b""
                d["block"] += data[:left]
                d["lines"] += 1
                self.reply(*echo)
                return
            good = parse_number(line.decode("latin-1")) == sum(d["block"])
            if good and self.hook("resend", "W") is None:
                self.memory.write_ram(d["address"] + d["done"], bytes(d["block"]))
                d["done"] += len(d["block"])
                answer = b"OK"
            else:
                answer = b"RESEND"
            d["block"] = bytearray()
            d["lines"] = 0
            if d["done"] >= d["count"]:
                self.data = None
            self.reply(*echo, ("code", answer))
            return
        # R: the host answers each checksum with OK or RESEND.
        if not d["await"]:
            return
        if line == b"OK":
            d["done"] = d["sent"]
            d["await"] = False
            if d["done"] >= d["count"]:
                self.data = None
                self.reply(*echo)
                return
            self.reply(*echo)
            self.read_block()
        elif line == b"RESEND":
            d["sent"] = d["done"]
            d["await"] = False
            self.reply(*echo)
            self.read_block()
        else:
            self.reply(*echo)

    def read_block(self):
        d = self.data
        parts = []
        at = d["done"]
        end = min(d["count"], at + LINE_BYTES * LINES_PER_SUM)
        data = self.memory.read(d["address"] + at, end - at)
        for k in range(0, len(data), LINE_BYTES):
            parts.append(("data", uu_line(data[k:k + LINE_BYTES])))
        parts.append(("sum", b"%d" % sum(data)))
        d["sent"] = end
        d["await"] = True
        self.reply(*parts)


class NavBootLoader(Loader):
    """The navigator's own boot loader: greets with "Hello", echo off; text
    commands, binary blocks with a CRC-16/MODBUS behind them."""

    MAPS = {
        "default": "RAM:%d-%d EXT:%d-%d" % (NAV_RAM, NAV_RAM_END - 1, OUTER_FLASH, OUTER_FLASH + OUTER_SIZE - 1),
        "noram": "EXT:%d-%d" % (OUTER_FLASH, OUTER_FLASH + OUTER_SIZE - 1),
        "small": "RAM:%d-%d EXT:%d-%d" % (NAV_RAM, NAV_RAM_END - 1, OUTER_FLASH, OUTER_FLASH + 1023),
        "at45": "RAM:%d-%d AT45:%d-%d" % (NAV_RAM, NAV_RAM_END - 1, OUTER_FLASH, OUTER_FLASH + OUTER_SIZE - 1),
        "noext": "RAM:%d-%d" % (NAV_RAM, NAV_RAM_END - 1),
    }

    def __init__(self, memory, send, settings):
        super().__init__(memory, send)
        self.settings = settings    # map, format ("11", "6" or "unsupported")
        self.echo = False
        self.formatting = False     # "G" accepted: the sim switches to binary
        self.commanded = False      # a command came since the greeting
        self.command = "Hello"
        self.reply(("code", b"Hello"))

    def line(self, line):
        words = line.decode("latin-1").split()
        if not words:
            return
        # Only a command it knows holds it: a link probe's bytes may end a
        # "line" too, and get the invalid command's code.
        text = all(0x20 <= b < 0x7F for b in line)
        if text and len(words[0]) == 1 and hasattr(self, "cmd_" + words[0].upper()):
            self.commanded = True
        self.command = words[0]
        echo = self.echo_part(line)
        # The return code of R and its block are one answer.
        self.held = []
        if self.run_command(words, echo) == CMD_SUCCESS and self.data is not None and \
                self.data["kind"] == "R":
            d, self.data = self.data, None
            block = self.memory.read(d["address"], d["count"], remap=False)
            self.reply(("block", block + struct.pack("<H", wire.crc16(block))))
        held, self.held = self.held, None
        self.reply(*held)

    def cmd_F(self, args, words):
        text = self.settings.get("map", "default")
        return CMD_SUCCESS, [("data", self.MAPS.get(text, text).encode("latin-1"))]

    def cmd_G(self, args, words):
        if self.settings.get("format") == "unsupported":
            return NOT_SUPPORTED
        self.memory.outer.erase()
        self.formatting = True
        return CMD_SUCCESS

    def cmd_W(self, args, words):
        if not self.need(args, 2):
            return PARAM_ERROR
        address, count = args
        if count == 0 or count > 4096 or not self.memory.ram_range(address, count):
            return ADDR_NOT_MAPPED
        self.data = {"kind": "W", "binary": True, "address": address, "count": count,
                     "block": bytearray()}
        return CMD_SUCCESS

    def binary_byte(self, b):
        d = self.data
        d["block"].append(b)
        if len(d["block"]) < d["count"] + 2:
            return
        self.data = None
        block = bytes(d["block"])
        data, crc = block[:-2], struct.unpack("<H", block[-2:])[0]
        self.command = "W"
        parts = [("block", block)] if self.echo else []
        if wire.crc16(data) != crc:
            self.reply(*parts, ("code", b"%d" % CRC_FAILED))
            return
        self.memory.write_ram(d["address"], data)
        self.reply(*parts, ("code", b"%d" % CMD_SUCCESS))

    def cmd_C(self, args, words):
        if not self.need(args, 3):
            return PARAM_ERROR
        flash, ram, count = args
        if count not in COPY_SIZES:
            return COUNT_ERROR
        if not self.memory.ram_range(ram, count):
            return SRC_ADDR_NOT_MAPPED
        data = self.memory.read_ram(ram, count)
        if flash + count <= USER_FLASH:
            if flash % 256:
                return DST_ADDR_ERROR
            if not {sector_of(flash), sector_of(flash + count - 1)} <= self.prepared:
                return SECTOR_NOT_PREPARED
            self.memory.program(flash, data)
            self.prepared = set()
            return CMD_SUCCESS
        region = self.memory.outer_region(flash, count)
        if region is None:
            return COPY_ERROR
        region[0].program(region[1], data)
        return CMD_SUCCESS

    def cmd_R(self, args, words):
        if not self.need(args, 2):
            return PARAM_ERROR
        address, count = args
        if count == 0 or count > 4096 or self.memory.read(address, count, remap=False) is None:
            return ADDR_NOT_MAPPED
        self.data = {"kind": "R", "address": address, "count": count}
        return CMD_SUCCESS
