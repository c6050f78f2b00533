"""Self test of the simulated navigator's self-test answers, without a line."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import navselftest  # noqa: E402


class Sim:
    def __init__(self):
        self.out = []

    def send_message(self, dev, msg_type, data):
        self.out.append((msg_type, bytes(data)))


class SelfTestAnswersTest(unittest.TestCase):
    def setUp(self):
        self.st = navselftest.SelfTest()
        self.sim = Sim()

    def ask(self, msg_type, data=b""):
        self.sim.out.clear()
        self.st.answer(self.sim, None, msg_type, data)
        return self.sim.out

    def cmd(self, line):
        words = line.split()
        opts = dict(w.split("=", 1) for w in words if "=" in w)
        return self.st.command([w for w in words if "=" not in w], opts)

    def test_silent_until_set_up(self):
        self.assertEqual(self.ask(23), [])
        self.assertEqual(self.ask(15, struct.pack("<I", 0x60000)), [])

    def test_module_list_and_table(self):
        self.cmd("modules 0x10:1:1,0x11:0:1")
        (t, body), = self.ask(23)
        self.assertEqual((t, body), (24, b"\x01\x01\x10\x00\x00\x00\x00\x01\x11\x00\x00\x00"))
        (t, body), = self.ask(11, struct.pack("<I", 17))
        self.assertEqual((t, body), (12, b"\x11\x00\x10\x00\x00\x00\x01\x11\x00\x00\x00\x01"))
        self.assertEqual(self.ask(11, struct.pack("<I", 18)), [])
        self.cmd("list short")
        self.assertEqual(self.ask(23)[0][1], b"\x10\x00\x00\x00\x11\x00\x00\x00")
        self.cmd("list off")
        self.assertEqual(self.ask(23), [])

    def test_list_last_follows_the_next_result_lines(self):
        self.cmd("modules 0x10:1:1")
        self.cmd("line 0x10 0 COM6 Ok")
        self.cmd("list last")
        self.assertEqual(self.ask(23), [])
        self.assertEqual([t for t, _ in self.ask(15, struct.pack("<I", 0xAAFFAAFF))], [16, 24])
        self.assertEqual([t for t, _ in self.ask(15, struct.pack("<I", 0xAAFFAAFF))], [16])

    def test_state_script_repeats_its_last_status(self):
        self.cmd("state 1,-,0")
        statuses = []
        for _ in range(4):
            out = self.ask(15, struct.pack("<I", 0x60000))
            statuses.append(struct.unpack_from("<I", out[0][1], 60)[0] if out else None)
        self.assertEqual(statuses, [1, None, 0, 0])

    def test_result_lines_full_short_and_without_zero(self):
        self.cmd("line 0x10 0 COM6 Ok")
        self.cmd("line 0x13 4 ABCDEFGHIJKLMNOPQRSTUVWXYZ " + "t" * 40 + " size=61")
        self.cmd("lines silent 1")
        self.assertEqual(self.ask(15, struct.pack("<I", 0xAAFFAAFF)), [])
        (t1, a), (t2, b) = self.ask(15, struct.pack("<I", 0xAAFFAAFF))
        self.assertEqual((t1, t2, len(a), len(b)), (16, 16, 64, 61))
        self.assertEqual(a[4:9], b"COM6\0")
        self.assertEqual(b[4:24], b"ABCDEFGHIJKLMNOPQRST")
        self.assertEqual(b[24:60], b"t" * 36)

    def test_result_gives_one_module_another_verdict(self):
        self.cmd("line 0x10 0 COM6 Ok")
        self.cmd("line 0x13 0 GPS Ok")
        self.cmd("result 0x13 2 no antenna")
        (_, a), (_, b) = self.ask(15, struct.pack("<I", 0xAAFFAAFF))
        self.assertEqual(struct.unpack_from("<I", a, 60)[0], 0)
        self.assertEqual(b[4:8], b"GPS\0")
        self.assertEqual(b[24:35], b"no antenna\0")
        self.assertEqual(struct.unpack_from("<I", b, 60)[0], 2)
        with self.assertRaises(ValueError):
            self.cmd("result 0x99 1")


if __name__ == "__main__":
    unittest.main()
