"""Self test of the simulated navigator's disks: the file messages answered
directly, without a line."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import navdisks  # noqa: E402


class Dev:
    status = (1, 0, 0)


class Sim:
    def __init__(self):
        self.out = []
        self.scheduled = []
        self.n = 0

    def next_number(self):
        self.n += 1
        return self.n

    def send_message(self, dev, msg_type, data, num=None):
        self.out.append((msg_type, bytes(data), num))

    def hello(self, dev):
        self.out.append(("hello",))


class DisksTest(unittest.TestCase):
    def setUp(self):
        self.disks = navdisks.Disks()
        self.sim = Sim()
        self.dev = Dev()

    def tearDown(self):
        self.disks.close()

    def ask(self, msg_type, data):
        self.sim.out.clear()
        self.disks.answer(self.sim, self.dev, msg_type, data)
        return self.sim.out

    def test_write_then_read_back(self):
        (t, reply, _), = self.ask(0x2A, b"\x06sd:a.bin\x00")
        self.assertEqual(reply[0], 0)
        h = reply[1]
        self.assertEqual(self.ask(0x2D, bytes((h,)) + b"hello")[0][1], bytes((h, 0)))
        self.assertEqual(self.ask(0x2B, bytes((h,)))[0][1], bytes((h, 0)))
        h = self.ask(0x2A, b"\x01SD:A.BIN\x00")[0][1][1]
        size = self.ask(0x30, bytes((h,)))[0][1]
        self.assertEqual(len(size), 24)
        self.assertEqual(struct.unpack_from("<I", size, 2)[0], 5)
        self.assertEqual(self.ask(0x2E, bytes((h,)) + struct.pack("<I", 1000))[0][1], bytes((h, 0)) + b"hello")
        self.assertEqual(self.ask(0x2E, bytes((h,)) + struct.pack("<I", 1000))[0][1], bytes((h, 8)))

    def test_status_bytes(self):
        rows = [
            (b"\x06sd:toolongname.txt\x00", 3),
            (b"\x01sd:none.bin\x00", 4),
            (b"\x07sd:a.bin\x00", 9),
        ]
        for request, status in rows:
            with self.subTest(request=request):
                self.assertEqual(self.ask(0x2A, request)[0][1][0], status)
        self.assertEqual(self.ask(0x2B, b"\x09")[0][1], b"\x09\x06")
        self.disks.command(["card", "out"])
        self.assertEqual(self.ask(0x2F, b"sd:\x00")[0][1], b"\x0a")

    def test_listing_prefix_label_and_folders(self):
        self.disks.command(["put", "sd:routes/day/a.evt", "41"])
        reply = self.ask(0x2F, b"sd:routes\x00")[0][1]
        self.assertTrue(reply.startswith(b"\x00sd:routes\x00"))
        body = reply[len(b"\x00sd:routes\x00"):]
        self.assertEqual(len(body), 22)
        self.assertEqual(body[8], 0x10)
        self.assertEqual(body[9:12], b"DAY")
        root = self.ask(0x2F, b"sd:\x00")[0][1]
        self.assertEqual(root[5 + 8], 0x08)  # the volume label first
        self.disks.command(["prefix", "sd:", "off"])
        self.assertEqual(len(self.ask(0x2F, b"sd:routes\x00")[0][1]), 1 + 22)

    def test_mode_answers_and_faults(self):
        self.assertEqual(self.ask(0x96, struct.pack("<I", 2)), [(0x96, b"\x02", 1)])
        self.disks.command(["mode", "both"])
        answers = self.ask(0x96, struct.pack("<I", 0))
        self.assertEqual([a[0] for a in answers], [0x96, 240])
        self.assertEqual(answers[1][1][1], 0)
        self.disks.command(["mode", "stuck"])
        self.assertEqual(self.ask(0x96, struct.pack("<I", 2))[0][1], b"\x00")
        self.disks.command(["fault", "repeat"])
        twice = self.ask(0x95, b"")
        self.assertEqual(len(twice), 2)
        self.assertEqual(twice[0][2], twice[1][2])
        self.disks.command(["fault", "lose-request"])
        self.assertEqual(self.ask(0x95, b""), [])
        self.disks.command(["fault", "late", "500"])
        self.assertEqual(self.ask(0x95, b""), [])
        self.assertEqual(len(self.sim.scheduled), 1)

    def test_a_restart_owes_nothing(self):
        # A late reply holds back the ones after it, until the navigator restarts.
        self.disks.command(["fault", "late", "60000"])
        self.assertEqual(self.ask(0x95, b""), [])
        self.assertEqual(self.ask(0x95, b""), [])
        self.disks.restart()
        self.assertEqual(len(self.ask(0x95, b"")), 1)


if __name__ == "__main__":
    unittest.main()
