"""Self test of the simulated boot loaders: the ISP's dialogue and return
codes, its flash model, the navigator's own boot loader, the line signals,
the reply faults, pacing and the flash dump."""

import binascii
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tty
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bootsim  # noqa: E402
import navsim  # noqa: E402
import wire  # noqa: E402
from test_sim import PATIENCE  # noqa: E402

MAP_USER = bytes.fromhex("0C009FE50110A0E3001080E50EE081E11EFF2FE140C01FE0")
MAP_BOOT = bytes.fromhex("0C009FE50010A0E3001080E50EE081E11EFF2FE140C01FE0")


class UuencodeTest(unittest.TestCase):
    def test_lines_match_the_standard_encoder(self):
        for data in [bytes(45), bytes(range(45)), b"\xff" * 17, b"A", bytes(range(200, 224)), b""]:
            with self.subTest(n=len(data)):
                line = bootsim.uu_line(data)
                self.assertEqual(line, binascii.b2a_uu(data, backtick=True).rstrip(b"\n"))
                self.assertEqual(bootsim.uu_decode(line), data)

    def test_ram_programs_and_their_sums(self):
        self.assertEqual((sum(MAP_USER), sum(MAP_BOOT)), (2837, 2836))
        self.assertEqual(len(bootsim.uu_line(MAP_USER)), 33)


class Harness(unittest.TestCase):
    """The simulator in-process; the test moves its clock."""

    def setUp(self):
        self.t = 5000.0
        patcher = mock.patch.object(navsim, "now", lambda: self.t)
        patcher.start()
        self.addCleanup(patcher.stop)

    def make(self, *args):
        self.sim = navsim.Simulator(navsim.parse_args(["--no-hello"] + list(args)))
        self.addCleanup(self.sim.shutdown)
        return self.sim

    def out(self, ms=0):
        """What went to the line by ms from now (the clock moves on)."""
        self.t += ms / 1000.0
        self.sim.on_tick()
        for due, action in [x for x in self.sim.scheduled if x[0] <= self.t]:
            self.sim.scheduled.remove((due, action))
            action()
        while self.sim.txq and self.sim.txq[0][0] <= self.t:
            self.sim.outbuf += self.sim.txq.popleft()[1]
        data = bytes(self.sim.outbuf)
        self.sim.outbuf.clear()
        return data

    def talk(self, data):
        self.sim.take_line_bytes(data)
        return self.out()

    def cmd(self, line):
        return self.sim.execute(line, None)

    def isp(self, *args):
        self.make("--isp", *args)
        self.assertEqual(self.talk(b"?"), b"Synchronized\r\n")
        self.assertEqual(self.talk(b"Synchronized\r\n"), b"Synchronized\r\nOK\r\n")
        self.assertEqual(self.talk(b"12000\r\n"), b"12000\r\nOK\r\n")
        self.talk(b"A 0\r\n")

    def write_ram(self, address, data):
        self.assertEqual(self.talk(b"W %d %d\r\n" % (address, len(data))), b"0\r\n")
        out = b""
        for k in range(0, len(data), 45):
            out += self.talk(bootsim.uu_line(data[k:k + 45]) + b"\r\n")
        return out + self.talk(b"%d\r\n" % sum(data))

    def read(self, address, count):
        out = self.talk(b"R %d %d\r\n" % (address, count))
        lines = out.split(b"\r\n")
        self.assertEqual(lines[0], b"0")
        data = b"".join(bootsim.uu_decode(line) for line in lines[1:-2])
        self.assertEqual(int(lines[-2]), sum(data))
        self.talk(b"OK\r\n")
        return data


class IspTest(Harness):
    def test_return_codes(self):
        self.isp()
        rows = [
            (b"E 0 27", b"15"), (b"C 0 1073742336 512", b"15"), (b"G 0 A", b"15"),
            (b"U 94748", b"16"), (b"U", b"12"), (b"X 1", b"1"), (b"A 2", b"12"),
            (b"U 23130", b"0"),
            (b"E 0 27", b"9"), (b"P 5 3", b"7"), (b"P 0 28", b"7"), (b"P 0 27", b"0"),
            (b"C 0 1073742336 100", b"6"), (b"C 128 1073742336 512", b"3"),
            (b"C 0 1073742338 512", b"2"), (b"C 516096 1073742336 512", b"5"),
            (b"C 0 1073774592 512", b"4"),
            (b"W 1073742337 4", b"13"), (b"W 1073742336 3", b"6"), (b"W 1073741824 4", b"14"),
            (b"R 1 4", b"13"), (b"R 0 6", b"6"), (b"R 3758096384 4", b"14"),
            (b"M 0 4 3", b"6"), (b"I 0 27", b"0"), (b"B 1000 1", b"17"), (b"B 9600 3", b"18"),
            (b"E 0 27", b"0"), (b"C 0 1073742336 512", b"9"),
            (b"P 8 8", b"0"), (b"C 0 1073742336 256", b"9"),
        ]
        for line, code in rows:
            with self.subTest(line=line):
                self.assertEqual(self.talk(line + b"\r\n").split(b"\r\n")[0], code)

    def test_identity_and_version(self):
        self.isp()
        self.assertEqual(self.talk(b"J\r\n"), b"0\r\n369164085\r\n")
        self.assertEqual(self.talk(b"K\r\n"), b"0\r\n2\r\n12\r\n")

    def test_echo_until_echo_off(self):
        self.make("--isp")
        self.talk(b"?")
        self.talk(b"Synchronized\r\n12000\r\n")
        self.assertEqual(self.talk(b"J\r\n"), b"J\r\n0\r\n369164085\r\n")
        self.assertEqual(self.talk(b"A 0\r\n"), b"A 0\r\n0\r\n")
        self.assertEqual(self.talk(b"J\r\n"), b"0\r\n369164085\r\n")

    def test_page_written_copied_and_read_back(self):
        self.isp()
        page = bytes((k * 7) & 0xFF for k in range(512))
        self.talk(b"U 23130\r\n")
        self.assertEqual(self.write_ram(0x40000200, page), b"OK\r\n")
        self.assertEqual(self.talk(b"P 0 27\r\nE 1 27\r\nP 0 27\r\n"), b"0\r\n0\r\n0\r\n")
        self.assertEqual(self.talk(b"C 4096 1073742336 512\r\n"), b"0\r\n")
        self.assertEqual(self.read(4096, 512), page)
        self.assertEqual(self.talk(b"M 4096 1073742336 512\r\n"), b"0\r\n")
        self.assertEqual(self.talk(b"I 1 1\r\n"), b"8\r\n4096\r\n%d\r\n" % struct.unpack("<I", page[:4]))

    def test_bits_only_clear_until_erased(self):
        self.isp()
        self.talk(b"U 23130\r\n")
        for value, expected in [(0xF0, 0xF0), (0x0F, 0x00)]:
            self.write_ram(0x40000200, bytes([value]) * 256)
            self.talk(b"P 2 2\r\nC 8192 1073742336 256\r\n")
            self.assertEqual(self.read(8192, 4), bytes([expected]) * 4)
        self.talk(b"P 2 2\r\nE 2 2\r\n")
        self.assertEqual(self.read(8192, 4), b"\xff" * 4)

    def test_vectors_read_as_the_boot_blocks_until_remapped(self):
        self.isp()
        self.cmd("flash write 0 " + ("11" * 64))
        self.assertEqual(self.read(0, 64), bootsim.BOOT_VECTORS)
        self.talk(b"U 23130\r\n")
        for program, expected in [(MAP_USER, b"\x11" * 64), (MAP_BOOT, bootsim.BOOT_VECTORS)]:
            self.assertEqual(self.write_ram(0x40000200, program), b"OK\r\n")
            self.assertEqual(self.talk(b"G 1073742336 A\r\n"), b"0\r\n")
            self.assertEqual(self.read(0, 64), expected)

    def test_bad_sums_are_resent(self):
        self.isp()
        data = bytes(range(24))
        self.talk(b"W 1073742336 24\r\n" + bootsim.uu_line(data) + b"\r\n")
        self.assertEqual(self.talk(b"1\r\n"), b"RESEND\r\n")
        self.assertEqual(self.talk(bootsim.uu_line(data) + b"\r\n%d\r\n" % sum(data)), b"OK\r\n")
        out = self.talk(b"R 1073742336 24\r\n")
        self.assertEqual(self.talk(b"RESEND\r\n"), out[3:])
        self.assertEqual(self.talk(b"OK\r\n"), b"")

    def test_sums_after_every_twenty_lines(self):
        self.isp()
        lines = self.talk(b"R 0 1024\r\n").split(b"\r\n")
        self.assertEqual((len(lines), lines[-2]), (23, b"%d" % sum(self.sim.memory.read(0, 900))))
        rest = self.talk(b"OK\r\n").split(b"\r\n")
        self.assertEqual(len(rest), 5)
        self.assertEqual(bootsim.uu_decode(rest[0])[:1], b"\xff")

    def test_escape_drops_a_partial_line_and_the_data_phase(self):
        self.isp()
        self.assertEqual(self.talk(b"W 1073742336 24\r\n"), b"0\r\n")
        self.assertEqual(self.talk(b"M\x1bJ\r\n"), b"0\r\n369164085\r\n")
        self.make("--isp")
        self.talk(b"?")
        self.talk(b"Synchronized\r\n12000\r\n")
        self.assertEqual(self.talk(b"\x1bJ\r\n"), b"J\r\n0\r\n369164085\r\n")


class LineSignalTest(Harness):
    def test_entries_by_reset_and_select(self):
        signature = struct.pack("<I", bootsim.SIGNATURE).hex()
        rows = [
            ("R1 D1 D0 R0", False, "isp", b""),
            ("D1 D0", False, "app", None),
            ("D1 D0", True, "boot", b"Hello\r\n"),
            ("R1 D1 R0 D0", True, "boot", b"Hello\r\n"),
        ]
        for lines, loader, mode, greeting in rows:
            with self.subTest(lines=lines, loader=loader):
                self.make()
                if loader:
                    self.cmd("flash write 32 " + signature)
                self.assertEqual(self.cmd("lines " + lines), "OK " + mode)
                out = self.out()
                if greeting is None:
                    self.assertEqual(wire.parse_one(out)[1].data[:1], b"\x02")
                else:
                    self.assertEqual(out, greeting)

    def test_input_during_reset_is_dropped(self):
        self.make("--isp")
        self.cmd("lines R1 D1")
        self.assertEqual(self.talk(b"?"), b"")
        self.cmd("lines D0")
        self.assertEqual(self.talk(b"?"), b"Synchronized\r\n")
        self.assertEqual(self.cmd("signals"), "OK 3 R1 D1 D0")


class NavBootTest(Harness):
    def boot(self, *commands):
        self.make()
        self.cmd("flash write 32 " + struct.pack("<I", bootsim.SIGNATURE).hex())
        for c in commands:
            self.assertTrue(self.cmd(c).startswith("OK"), c)
        self.cmd("lines D1 D0")
        self.assertEqual(self.out(), b"Hello\r\n")

    def block(self, data):
        return data + struct.pack("<H", wire.crc16(data))

    def test_maps(self):
        rows = [("default", b"RAM:1073774592-1073807359 EXT:2684354560-2701131775"),
                ("noram", b"EXT:2684354560-2701131775"),
                ("at45", b"RAM:1073774592-1073807359 AT45:2684354560-2701131775"),
                ("RAM:1-2 EXT:x-5", b"RAM:1-2 EXT:x-5")]
        for preset, line in rows:
            with self.subTest(preset=preset):
                self.boot("boot map " + preset)
                self.assertEqual(self.talk(b"F\r\n"), b"0\r\n" + line + b"\r\n")

    def test_binary_write_copy_and_read(self):
        self.boot()
        data = bytes((k * 13) & 0xFF for k in range(4096))
        self.assertEqual(self.talk(b"W 1073774592 4096\r\n"), b"0\r\n")
        self.assertEqual(self.talk(self.block(data)), b"0\r\n")
        self.assertEqual(self.talk(b"C 2684358656 1073774592 4096\r\n"), b"0\r\n")
        for address in (0xA0001000, 0xF0001000):
            self.assertEqual(self.talk(b"R %d 100\r\n" % address), b"0\r\n" + self.block(data[:100]))
        self.talk(b"C 3758096384 1073774592 4096\r\n")
        self.assertEqual(self.cmd("flash read 3758096384 4"), "OK " + data[:4].hex().upper())

    def test_an_outer_copy_erases_every_page_it_touches(self):
        self.boot()
        self.cmd("flash write 2684354560 " + "11" * 0x3000)
        data = bytes((k * 7) & 0xFF for k in range(4096))
        self.talk(b"W 1073774592 4096\r\n")
        self.talk(self.block(data))
        # From the middle of page 0 into page 1: both pages lose the rest.
        self.assertEqual(self.talk(b"C %d 1073774592 4096\r\n" % 0xA0000800), b"0\r\n")
        expected = b"\xff" * 0x800 + data + b"\xff" * 0x800 + b"\x11" * 0x1000
        self.assertEqual(self.sim.memory.outer.read(0, 0x3000), expected)

    def test_echoed_block_and_bad_crc(self):
        self.boot()
        self.assertEqual(self.talk(b"A 1\r\n"), b"0\r\n")
        bad = bytearray(self.block(bytes(16)))
        bad[-1] ^= 1
        self.assertEqual(self.talk(b"W 1073774592 16\r\n"), b"W 1073774592 16\r\n0\r\n")
        self.assertEqual(self.talk(bytes(bad)), bytes(bad) + b"20\r\n")

    def test_inner_sectors_need_a_prepare(self):
        self.boot()
        self.assertEqual(self.talk(b"E 4 27\r\nP 4 27\r\nE 4 27\r\n"), b"9\r\n0\r\n0\r\n")
        self.assertTrue(self.sim.memory.signature_present())

    def test_format_reports_erasing_then_reboot(self):
        for fmt, states in [("11", [8, 11]), ("6", [8, 6]), ("unsupported", None)]:
            with self.subTest(fmt=fmt):
                self.boot("boot format " + fmt)
                self.cmd("flash write 2684354560 00")
                answer = self.talk(b"G\r\n")
                if states is None:
                    self.assertEqual(answer, b"23\r\n")
                    continue
                self.assertEqual((answer, self.sim.mode), (b"0\r\n", "format"))
                self.assertEqual(self.sim.memory.outer.used(), 0)
                got = [wire.parse_one(self.out(300))[1].data for _ in states]
                self.assertEqual([(d[0], d[1]) for d in got], [(240, s) for s in states])

    def test_left_alone_it_starts_the_application(self):
        self.boot("app states 3 log 1 gap=100")
        self.assertEqual(self.out(1400), b"")
        first = self.out(200)
        self.assertEqual(self.sim.mode, "app")
        self.assertEqual(wire.parse_one(first)[1].data[:1], b"\x02")
        later = [wire.parse_one(self.out(100))[1].data[:2] for _ in range(3)]
        self.assertEqual(later, [b"\xf0\x03", b"\x03\x00", b"\xf0\x01"])

    def test_a_probe_holding_a_line_end_is_no_command(self):
        # The link's search probes the line while the loader waits; a probe
        # whose number is 10 ends a "line" of binary bytes.
        self.boot()
        probe = b"\xac\xac\xc1\x00\x0a\x00\x80\x05\xff\x00\x00\xd6\x05"
        self.talk(probe)
        self.out(1600)
        self.assertEqual(self.sim.mode, "app")

    def test_a_command_keeps_it_waiting(self):
        self.boot()
        self.talk(b"F\r\n")
        self.out(5000)
        self.assertEqual(self.sim.mode, "boot")


class ReplyFaultTest(Harness):
    def test_faults_on_the_next_matching_answer(self):
        rows = [
            ("lose cmd=J", b"J\r\n", b""),
            ("code cmd=J code=5", b"J\r\n", b"5\r\n"),
            ("repeat", b"J\r\n", b"0\r\n369164085\r\n0\r\n369164085\r\n"),
            ("long cmd=J", b"J\r\n", b"0" + b"X" * 70 + b"\r\n369164085\r\n"),
            ("sum cmd=R", b"R 0 4\r\n", b"0\r\n" + bootsim.uu_line(bootsim.BOOT_VECTORS[:4]) +
             b"\r\n%d\r\n" % (sum(bootsim.BOOT_VECTORS[:4]) + 1)),
            ("resend cmd=W", b"W 1073742336 4\r\n$````````\r\n0\r\n", b"0\r\nRESEND\r\n"),
        ]
        for fault, line, expected in rows:
            with self.subTest(fault=fault):
                self.isp()
                self.assertEqual(self.cmd("replyfault " + fault), "OK")
                self.assertEqual(self.talk(line), expected)
                self.assertEqual(self.cmd("replyfault"), "OK 0")

    def test_wrong_echo(self):
        self.make("--isp")
        self.talk(b"?")
        self.cmd("replyfault echo")
        self.assertEqual(self.talk(b"Synchronized\r\n"), b"Synchronize#\r\nOK\r\n")

    def test_pauses_late_and_merged_answers(self):
        self.isp()
        self.cmd("replyfault pause ms=200 cmd=J")
        self.assertEqual(self.talk(b"J\r\n"), b"0\r\n3691")
        self.assertEqual(self.out(199), b"")
        self.assertEqual(self.out(1), b"64085\r\n")
        self.cmd("replyfault late ms=300")
        self.assertEqual(self.talk(b"J\r\n"), b"")
        self.assertEqual(self.out(300), b"0\r\n369164085\r\n")
        self.cmd("replyfault merge")
        self.assertEqual(self.talk(b"J\r\n"), b"")
        self.assertEqual(self.talk(b"A 0\r\n"), b"0\r\n369164085\r\n0\r\n")

    def test_skipped_answers_and_a_repeat_later(self):
        self.isp()
        self.cmd("replyfault repeat cmd=J skip=1 ms=300")
        self.assertEqual(self.talk(b"J\r\n"), b"0\r\n369164085\r\n")
        self.assertEqual(self.talk(b"J\r\n"), b"0\r\n369164085\r\n")
        self.assertEqual(self.out(299), b"")
        self.assertEqual(self.out(1), b"0\r\n369164085\r\n")
        self.assertEqual(self.cmd("replyfault"), "OK 0")

    def test_greeting_behind_an_answer_restarts_the_boot_loader(self):
        NavBootTest.boot(self)
        self.assertEqual(self.talk(b"A 1\r\n"), b"0\r\n")
        self.cmd("replyfault hello cmd=F")
        answer = self.talk(b"F\r\n")
        self.assertTrue(answer.startswith(b"F\r\n0\r\nRAM:"), answer)
        self.assertTrue(answer.endswith(b"\r\nHello\r\n"), answer)
        # The restarted loader has its echo off again.
        self.assertEqual(self.talk(b"A 1\r\n"), b"0\r\n")
        self.assertEqual(self.cmd("boot hello"), "OK")
        self.assertEqual(self.out(), b"Hello\r\n")
        self.isp()
        self.cmd("boot hello")
        self.assertEqual(self.out(), b"Hello\r\n")
        self.assertEqual(self.talk(b"J\r\n"), b"0\r\n369164085\r\n")

    def test_garbled_code_is_no_number(self):
        self.isp()
        self.cmd("replyfault garble cmd=P")
        code = self.talk(b"P 0 0\r\n").split(b"\r\n")[0]
        self.assertTrue(code and all(b >= 0x80 for b in code))


class ApplicationTest(Harness):
    def test_resource_header_answers_type_26(self):
        rows = [("auto", "0102030405FF"), ("AABBCCDDEEFF", "AABBCCDDEEFF")]
        for header, expected in rows:
            with self.subTest(header=header):
                self.make()
                self.cmd("flash write 3758096384 0102030405")
                self.cmd("app resheader " + header)
                self.sim.record(self.sim.devices["nav"], 26, 1, b"")
                packet = wire.parse_one(self.out())[1]
                self.assertEqual(packet.data[:7].hex().upper(), "1B" + expected)


class PeerTest(unittest.TestCase):
    """The ISP on its own, as the outside-peer seam starts it."""

    def test_paced_isp_with_link_and_dump(self):
        folder = tempfile.mkdtemp()
        link, dump = os.path.join(folder, "tty"), os.path.join(folder, "flash.bin")
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "navsim.py"), "--isp",
                                 "--link", link, "--pace", "115200", "--dump", dump],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        fd = None

        def until(ending, seconds=PATIENCE):
            got = b""
            end = time.monotonic() + seconds
            while not got.endswith(ending) and time.monotonic() < end:
                select.select([fd], [], [], 0.2)
                try:
                    got += os.read(fd, 4096)
                except BlockingIOError:
                    pass
            return got

        try:
            self.assertTrue(proc.stdout.readline().startswith(b"PTY "))
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(fd)
            os.write(fd, b"?")
            self.assertEqual(until(b"\r\n"), b"Synchronized\r\n")
            os.write(fd, b"Synchronized\r\n12000\r\nA 0\r\n")
            until(b"A 0\r\n0\r\n")
            start = time.monotonic()
            os.write(fd, b"R 0 900\r\n")
            got = until(b"%d\r\n" % sum(bootsim.BOOT_VECTORS + b"\xff" * 836))
            elapsed = time.monotonic() - start
            # 20 data lines and the sum, 10 bits a byte at 115200 baud.
            line_time = (len(got) + 10) * 10 / 115200.0
            self.assertEqual(len(got.split(b"\r\n")), 23)
            # Paced, not all at once; how much slower a busy machine makes it is
            # no fault of the pace.
            self.assertGreater(elapsed, line_time * 0.9)
        finally:
            if fd is not None:
                os.close(fd)
            proc.send_signal(signal.SIGTERM)
            proc.wait(PATIENCE)
            proc.stdin.close()
            proc.stdout.close()
        with open(dump, "rb") as f:
            self.assertEqual(f.read(), b"\xff" * bootsim.USER_FLASH)
        self.assertFalse(os.path.lexists(link))


if __name__ == "__main__":
    unittest.main()
