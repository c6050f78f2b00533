"""Self test of the simulator's bench side: the navigator's mode commands and
SD RAM test and the bench's answers, answered directly, without a line."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchside  # noqa: E402
import navsim  # noqa: E402


class Dev:
    def __init__(self, bench):
        self.bench = bench
        self.status = (1, 0, 0)
        self.mcu = (0, 0)
        self.mask_header = 7


class Sim:
    def __init__(self):
        self.out = []
        self.pending = []
        self.devices = {"nav": Dev(False)}

    def send_message(self, dev, msg_type, data):
        self.out.append((msg_type, bytes(data)))

    def later(self, delay, action):
        self.pending.append((delay, action))

    def run_later(self):
        for _, action in sorted(self.pending, key=lambda p: p[0]):
            action()
        self.pending.clear()


class BenchSideTest(unittest.TestCase):
    def setUp(self):
        self.side = benchside.BenchSide()
        self.sim = Sim()
        self.nav = self.sim.devices["nav"]
        self.bench = Dev(True)

    def ask(self, dev, msg_type, data=b""):
        self.sim.out.clear()
        self.side.answer(self.sim, dev, msg_type, data)
        self.sim.run_later()
        return self.sim.out

    def control(self, line):
        words = line.split()[1:]  # the command name, as the simulator strips it
        opts = dict(w.split("=", 1) for w in words if "=" in w)
        return self.side.command(self.sim, [w for w in words if "=" not in w], opts, navsim.parse_int)

    def test_mode_commands_as_scripted(self):
        cases = [
            ("report", 1, [(150, b"\x01")]),
            ("record", 1, [(40, bytes((129, 0)))]),
            ("record", 0, [(40, bytes((128, 0)))]),
            ("restart", 1, [(2, bytes(8)), (240, struct.pack("<BBI", 1, 1, 0))]),
            ("silent", 0, []),
        ]
        for how, mode, expected in cases:
            with self.subTest(how=how, mode=mode):
                self.assertTrue(self.control("benchtest mode150 " + how).startswith("OK"))
                self.assertEqual(self.ask(self.nav, 150, struct.pack("<I", mode)), expected)
                self.assertEqual(self.nav.status[1], mode)
                # The mode query gets the mode report; type 149 outside the
                # test mode is left to the disks (the transfer mode).
                self.assertEqual(self.ask(self.nav, 40, struct.pack("<I", 149)), [(149, bytes((mode,)))])
                self.assertEqual(self.ask(self.nav, 149), [(149, bytes((mode,)))] if mode == 1 else [])

    def test_sdram_test_reports_its_progress(self):
        self.control("benchtest mode 1")
        self.control("benchtest sdram 2 5 gap=10")
        out = self.ask(self.nav, 36)
        self.assertEqual(out, [(36, b"\x00"), (240, struct.pack("<BBI", 2, 1, 0)), (240, struct.pack("<BBI", 5, 1, 0))])

    def test_bench_answers_as_scripted(self):
        self.assertEqual(self.ask(self.bench, 40, bytes((1,))), [(40, bytes((1, 0)))])
        self.control("benchtest answer 8 8/1 10/3 14")
        self.assertEqual(self.ask(self.bench, 40, bytes((8,))),
                         [(40, bytes((8, 8, 1))), (40, bytes((8, 10, 3))), (40, bytes((8, 14)))])
        self.control("benchtest answer 2 none")
        self.assertEqual(self.ask(self.bench, 40, bytes((2,))), [])
        self.control("benchtest answer 2 default")
        self.assertEqual(self.ask(self.bench, 40, bytes((2,))), [(40, bytes((2, 0)))])
        # The bench's reset is not a test; the navigator takes no bench test.
        self.assertEqual(self.ask(self.bench, 40, bytes((0x82,))), [])
        self.assertEqual(self.ask(self.nav, 40, bytes((1,))), [])

    def test_bad_commands(self):
        for line in ("benchtest mode150 maybe", "benchtest bogus", "benchtest maskheader 6"):
            with self.subTest(line=line):
                self.assertTrue(self.control(line).startswith("ERR"))
        self.control("benchtest maskheader 5")
        self.assertEqual(self.nav.mask_header, 5)


if __name__ == "__main__":
    unittest.main()
