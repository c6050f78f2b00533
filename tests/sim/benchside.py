"""The bench side of the simulator: the navigator's mode commands, its SD RAM
test and the test bench's answers to its type-40 tests, scripted through the
control channel (command `benchtest`)."""

import struct

MODE_QUERY = struct.pack("<I", 149)
BENCH_RESET = 0x82


class BenchSide:
    def __init__(self):
        self.mode = 0               # 0 normal, 1 test mode
        self.mode150 = "report"     # how type 150 is answered: report, record, restart, silent
        self.answers = {}           # test code -> list of answers; None: no answer
        self.sdram = [2, 3, 6, 1]   # progress codes after the SD RAM test was taken
        self.sdram_gap = 0.2
        self.restart_gap = 0.3

    # --- the line ------------------------------------------------------------

    def answer(self, sim, dev, msg_type, data):
        if dev.bench:
            if msg_type == 40 and data and data[0] != BENCH_RESET:
                self.bench_test(sim, dev, bytes(data))
            return
        if msg_type == 150 and len(data) >= 4:
            # Only the test mode and the way back from it are the bench's;
            # the fast transfer mode (2) and its restore are the disks'.
            wanted = struct.unpack_from("<I", data)[0]
            if wanted == 1 or (wanted == 0 and self.mode == 1):
                self.set_mode(sim, dev, wanted)
                return True
            return False
        elif msg_type == 149 or (msg_type == 40 and bytes(data[:4]) == MODE_QUERY):
            # One navigator mode: outside the test mode the disks answer 149
            # with the transfer mode.
            if msg_type == 149 and self.mode != 1:
                return False
            disks = getattr(sim, "disks", None)
            sim.send_message(dev, 149, bytes((self.mode if self.mode == 1 or disks is None else disks.mode,)))
            return True
        elif msg_type == 36:
            sim.send_message(dev, 36, b"\x00")
            self.sdram_run(sim, dev)

    def status(self, dev, run):
        dev.status = (run, self.mode, dev.status[2])
        return struct.pack("<BBI", *dev.status)

    def set_mode(self, sim, dev, mode):
        self.mode = mode
        dev.status = (dev.status[0], mode, dev.status[2])
        how = self.mode150
        if how == "report":
            sim.send_message(dev, 150, bytes((mode,)))
        elif how == "record":
            sim.send_message(dev, 40, bytes((129 if mode else 128, 0)))
        elif how == "restart":
            sim.send_message(dev, 2, struct.pack("<II", *dev.mcu))
            sim.later(self.restart_gap, lambda: sim.send_message(dev, 240, self.status(dev, 1)))

    def sdram_run(self, sim, dev):
        for i, code in enumerate(self.sdram):
            sim.later(self.sdram_gap * (i + 1),
                      lambda code=code: sim.send_message(dev, 240, self.status(dev, code)))

    def bench_test(self, sim, dev, data):
        code = data[0]
        script = self.answers.get(code, [(0, None)])
        if script is None:
            return
        for result, extra in script:
            payload = bytes((code, result)) if extra is None else bytes((code, result, extra))
            sim.send_message(dev, 40, payload)

    # --- control ---------------------------------------------------------------

    def show(self):
        answers = " ".join("%d=%s" % (c, "none" if s is None else ",".join(
            str(r) if e is None else "%d/%d" % (r, e) for r, e in s)) for c, s in sorted(self.answers.items()))
        return "OK mode=%d mode150=%s sdram=%s %s" % (
            self.mode, self.mode150, ",".join(map(str, self.sdram)), answers)

    def command(self, sim, args, opts, parse_int):
        if not args:
            return self.show()
        what = args[0]
        if what == "mode150" and len(args) == 2 and args[1] in ("report", "record", "restart", "silent"):
            self.mode150 = args[1]
        elif what == "mode" and len(args) == 2:
            self.mode = parse_int(args[1]) & 1
            nav = sim.devices["nav"]
            nav.status = (nav.status[0], self.mode, nav.status[2])
        elif what == "answer" and len(args) >= 3:
            code = parse_int(args[1])
            items = args[2:]
            if items == ["default"]:
                self.answers.pop(code, None)
            elif items == ["none"]:
                self.answers[code] = None
            else:
                script = []
                for item in items:
                    result, _, extra = item.partition("/")
                    script.append((parse_int(result) & 0xFF, parse_int(extra) & 0xFF if extra else None))
                self.answers[code] = script
        elif what == "sdram" and len(args) >= 2:
            self.sdram = [parse_int(a) & 0xFF for a in args[1:]]
            if "gap" in opts:
                self.sdram_gap = parse_int(opts["gap"]) / 1000.0
        elif what == "maskheader" and len(args) == 2 and args[1] in ("5", "7"):
            sim.devices["nav"].mask_header = int(args[1])
        elif what == "clear":
            self.__init__()
        else:
            return "ERR benchtest mode150 report|record|restart|silent | mode 0|1 | " \
                   "answer CODE R[/E]...|none|default | sdram CODE... [gap=MS] | maskheader 5|7 | clear"
        return self.show()
