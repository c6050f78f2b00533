"""The simulated navigator's self test as the workbench reads it: the module
table (settings block 17, type 12), the module list (type 23 answered by
presence records of type 24), the state item 0x60000 and one result line per
module (type 15 answered by system-information items of type 16).

Scripted through `selftest ...` commands; answers nothing until a test sets
it up. Multi-byte fields are little-endian."""

import struct

STATE_ITEM = 0x60000
RESULT_LINES = 0xAAFFAAFF
NAME_SIZE, TEXT_SIZE, ITEM_SIZE = 20, 36, 64


def item_bytes(item_id, name, text, status, size=ITEM_SIZE):
    """A system-information item; a name or text as long as its field has no
    zero; size below 64 cuts the item short (no status then)."""
    raw = struct.pack("<I", item_id)
    raw += name.encode("cp1251")[:NAME_SIZE].ljust(NAME_SIZE, b"\0")
    raw += text.encode("cp1251")[:TEXT_SIZE].ljust(TEXT_SIZE, b"\0")
    raw += struct.pack("<I", status & 0xFFFFFFFF)
    return raw[:size]


class SelfTest:
    def __init__(self):
        self.enabled = False
        self.modules = []        # (id, present, exists)
        self.list_answer = True  # type 23 answered with type 24
        self.block_answer = True  # type 11 with 17 answered with block 17
        self.list_short = False  # presence records without the present and exists bytes
        self.list_last = False   # the list held back until the next result lines are sent
        self.held_list = None
        self.states = []         # statuses of the next state items (the last repeats); None: silence
        self.lines = []          # (id, name, text, status, size)
        self.lines_silent = 0    # result-line requests still to leave unanswered
        self.asked = []          # what was asked: "block", "list", "state", "lines"

    def answer(self, sim, dev, msg_type, data):
        if not self.enabled:
            return
        arg = struct.unpack_from("<I", data)[0] if len(data) >= 4 else None
        if msg_type == 11 and arg == 17:
            self.asked.append("block")
            if self.block_answer:
                body = b"".join(struct.pack("<IB", m, e) for m, _p, e in self.modules)
                sim.send_message(dev, 12, bytes((17, 0)) + body)
        elif msg_type == 23:
            self.asked.append("list")
            if self.list_answer:
                if self.list_short:
                    body = b"".join(struct.pack("<I", m) for m, _p, _e in self.modules)
                else:
                    body = b"".join(struct.pack("<BBI", p, e, m) for m, p, e in self.modules)
                if self.list_last:
                    self.held_list = body
                else:
                    sim.send_message(dev, 24, body)
        elif msg_type == 15 and arg == STATE_ITEM:
            self.asked.append("state")
            status = None
            if self.states:
                status = self.states.pop(0) if len(self.states) > 1 else self.states[0]
            if status is not None:
                sim.send_message(dev, 16, item_bytes(STATE_ITEM, "SELF TEST", "", status))
        elif msg_type == 15 and arg == RESULT_LINES:
            self.asked.append("lines")
            if self.lines_silent > 0:
                self.lines_silent -= 1
                return
            for item_id, name, text, status, size in self.lines:
                sim.send_message(dev, 16, item_bytes(item_id, name, text, status, size))
            if self.held_list is not None:
                sim.send_message(dev, 24, self.held_list)
                self.held_list = None

    def show(self):
        mods = ",".join("%#x:%d:%d" % m for m in self.modules) or "-"
        return "modules=%s asked=%s" % (mods, ",".join(self.asked) or "-")

    def command(self, args, opts):
        """selftest on|off|clear|show
        selftest modules ID:PRESENT:EXISTS,...
        selftest list on|off|short|last    (answers to type 23; last: after the next result lines)
        selftest block on|off         (answers to type 11 with 17)
        selftest state S,S,...        (statuses of the next state items; '-' is silence)
        selftest line ID STATUS NAME [TEXT...] [size=N]
        selftest result ID STATUS [TEXT...]   (a module's line given another verdict)
        selftest lines clear|silent N"""
        what = args[0] if args else "show"
        if what == "show":
            return "OK " + self.show()
        if what == "clear":
            self.__init__()
            return "OK"
        if what == "off":
            self.enabled = False
            return "OK"
        self.enabled = True
        if what == "on":
            return "OK"
        if what == "modules":
            self.modules = []
            for entry in (args[1].split(",") if len(args) > 1 and args[1] != "-" else []):
                m, p, e = entry.split(":")
                self.modules.append((int(m, 0), int(p, 0), int(e, 0)))
        elif what == "list":
            self.list_answer = args[1] != "off"
            self.list_short = args[1] == "short"
            self.list_last = args[1] == "last"
        elif what == "block":
            self.block_answer = args[1] == "on"
        elif what == "state":
            self.states = [None if s == "-" else int(s, 0) for s in args[1].split(",")]
        elif what == "line":
            return self.add_line(args, opts)
        elif what == "result":
            return self.set_result(args)
        elif what == "lines":
            if args[1] == "clear":
                self.lines = []
            elif args[1] == "silent":
                self.lines_silent = int(args[2], 0)
            else:
                raise ValueError("selftest lines clear|silent N")
        else:
            raise ValueError("selftest on|off|clear|show|modules|list|block|state|line|result|lines")
        return "OK"

    def add_line(self, args, opts):
        item_id, status = int(args[1], 0), int(args[2], 0)
        name = args[3] if len(args) > 3 else ""
        text = " ".join(args[4:])
        size = int(opts.get("size", str(ITEM_SIZE)), 0)
        if not 0 < size <= ITEM_SIZE:
            raise ValueError("size 1..64")
        self.enabled = True
        self.lines.append((item_id, name, text, status, size))
        return "OK"

    def set_result(self, args):
        item_id, status = int(args[1], 0), int(args[2], 0)
        hits = [k for k, line in enumerate(self.lines) if line[0] == item_id]
        if not hits:
            raise ValueError("no result line of module %#x" % item_id)
        for k in hits:
            _id, name, text, _status, size = self.lines[k]
            self.lines[k] = (item_id, name, " ".join(args[3:]) if len(args) > 3 else text, status, size)
        return "OK"
