"""Self test of the simulated navigator: golden bytes of the line protocol and
a run of the simulator over a real pseudo-terminal."""

import os
import select
import socket
import tempfile
import struct
import subprocess
import sys
import termios
import time
import tty
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
# How long a wait for what the simulator does may last: only a hang reaches
# it. A wait ends at its event, so a loaded machine gets time and a passing
# test loses none.
PATIENCE = 120.0
sys.path.insert(0, HERE)
import navsim  # noqa: E402
import wire  # noqa: E402


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


class CrcTest(unittest.TestCase):
    def test_check_values(self):
        for data, expected in [(b"123456789", "4B 37"), (b"abc", "57 49"), (b"", "FF FF")]:
            with self.subTest(data=data):
                self.assertEqual(wire.crc_bytes(data), h(expected))


class PacketLayoutTest(unittest.TestCase):
    def test_newer_format_data_packet(self):
        # 0x41 -> 0xC1, number 0x1234, last part 0, acknowledgement requested,
        # format 0, data: type 12 and two bytes, padded to 8.
        body = h("41 C1 34 12 80 01 00 00 03 00 0C AA BB 00 00 00 00 00")
        expected = h("AC AC") + body + wire.crc_bytes(body)
        self.assertEqual(wire.build_new(0x41, 0xC1, 0x1234, 0x80, 1, 0, h("0C AA BB")), expected)
        self.assertEqual(len(expected), 14 + 8)

    def test_older_format_packet(self):
        body = h("0A 00 00 00  F0 FF FF FF  03 00  02 01 02 00 00 00 00 00")
        expected = h("7E 7E") + body + wire.crc_bytes(body)
        self.assertEqual(wire.build_old(wire.OLD_NAVIGATOR, wire.OLD_WORKBENCH, h("02 01 02")),
                         expected)

    def test_empty_data_has_no_padding(self):
        packet = wire.build_new(0x41, 0xC1, 7, 0x80, 0, 0xFF)
        self.assertEqual(len(packet), 14)
        self.assertEqual(packet[-2:], wire.crc_bytes(packet[2:12]))

    def test_acknowledgement(self):
        body = h("41 C1 05 00 82 02 00 00 00 00")
        self.assertEqual(wire.build_ack(0x41, 0xC1, 5, 0x02, 0),
                         h("AC AC") + body + wire.crc_bytes(body))

    def test_service_packets(self):
        rows = [
            ("echo request", wire.build_service(0x41, 0xC1, 9, wire.SUB_ECHO, False),
             "41 C1 09 00 80 05 00 FF 00 00"),
            ("echo reply", wire.build_service(0x41, 0xC1, 9, wire.SUB_ECHO, True),
             "41 C1 09 00 80 06 00 FF 00 00"),
            ("limits reply", wire.build_service(0x41, 0xC1, 2, wire.SUB_LIMITS, True,
                                                wire.limits_args(4096, 0xFFFFFFFF)),
             "41 C1 02 00 80 02 00 FF 09 00 01 00 10 00 00 FF FF FF FF 00 00 00 00 00 00 00"),
            ("state request", wire.build_service(0xC1, 0x00, 3, wire.SUB_STATE, False,
                                                 struct.pack("<I", 0x21)),
             "C1 00 03 00 80 01 00 FF 05 00 02 21 00 00 00 00 00 00"),
        ]
        for name, packet, body in rows:
            with self.subTest(name):
                self.assertEqual(packet, h("AC AC") + h(body) + wire.crc_bytes(h(body)))


class MessagePartsTest(unittest.TestCase):
    def test_three_parts_of_a_type_12_message(self):
        fmt, stream = wire.encode_stream(12, bytes(range(256)) + bytes(44))
        self.assertEqual((fmt, len(stream), stream[0]), (0, 301, 12))
        parts = wire.split_stream(stream, wire.part_data_size(128))
        self.assertEqual([(p, len(d)) for p, d in parts], [(0, 112), (1, 112), (0x82, 77)])

    def test_text_travels_without_type_byte(self):
        fmt, stream = wire.encode_stream(4, b"x" * 300)
        parts = wire.split_stream(stream, 112)
        self.assertEqual((fmt, [len(d) for _, d in parts]), (1, [112, 112, 76]))

    def test_formats(self):
        rows = [  # type, data, format, stream
            (42, h("0A 0B"), 4, "01 0A 0B"),
            (41, b"", 0, "29"),
            (40, h("82 00 00 00"), 3, "82 00 00 00"),
            (240, h("01 02"), 0, "F0 01 02"),
        ]
        for msg_type, data, fmt, stream in rows:
            with self.subTest(type=msg_type):
                self.assertEqual(wire.encode_stream(msg_type, data), (fmt, h(stream)))
                self.assertEqual(wire.decode_stream(fmt, h(stream)), (msg_type, data))

    def test_decoding_edges(self):
        rows = [  # format, stream, result
            (2, "00 05", (38, h("05"))), (2, "01", None),
            (4, "09", (50, b"")), (4, "0A", None),
            (1, "41 42 00 43", (4, b"AB")), (7, "00", None), (0, "", None),
        ]
        for fmt, stream, result in rows:
            with self.subTest(fmt=fmt, stream=stream):
                self.assertEqual(wire.decode_stream(fmt, h(stream)), result)

    def test_empty_stream_has_no_parts(self):
        self.assertEqual(wire.split_stream(b"", 112), [])


class DeframerTest(unittest.TestCase):
    def setUp(self):
        self.d = wire.Deframer()
        self.good = wire.build_new(0x41, 0xC1, 1, 0x80, 0, 0, h("0C 01 02"))

    def test_skipped_bytes_then_packet(self):
        events = self.d.feed(h("00 00") + self.good)
        self.assertEqual(events[0], ("skip", 2))
        self.assertEqual(events[1][1].data, h("0C 01 02"))

    def test_bad_crc_then_good(self):
        bad = bytearray(self.good)
        bad[13] ^= 1
        events = self.d.feed(bytes(bad) + self.good)
        self.assertEqual(events[0], ("bad", "crc", 1))
        self.assertEqual([e[0] for e in events].count("packet"), 1)

    def test_half_packet_waits(self):
        self.assertEqual(self.d.feed(self.good[:9]), [])
        self.assertEqual(self.d.feed(self.good[9:])[0][0], "packet")

    def test_too_long(self):
        head = h("AC AC 41 C1 00 00 80 00 00 00") + struct.pack("<H", 4083)
        self.assertEqual(self.d.feed(head + bytes(2))[0], ("bad", "long", 1))

    def test_older_format(self):
        packet = wire.build_old(wire.OLD_WORKBENCH, wire.OLD_NAVIGATOR, h("10") + bytes(61))
        p = self.d.feed(packet)[0][1]
        self.assertEqual((p.kind, p.sender, p.recipient, len(p.data)),
                         ("old", wire.OLD_WORKBENCH, wire.OLD_NAVIGATOR, 62))

    def test_prefix_may_be_arriving(self):
        self.assertEqual(self.d.feed(h("00 11 AC")), [("skip", 2)])
        self.assertEqual(bytes(self.d.buf), h("AC"))


class JoinerTest(unittest.TestCase):
    def test_out_of_order_parts(self):
        j = wire.Joiner()
        stream = h("0C") + bytes(range(200))
        packets = [wire.build_new(0xC1, 0x41, 3, part, 1, 0, data)
                   for part, data in wire.split_stream(stream, 80)]
        parsed = [wire.parse_one(p)[1] for p in packets]
        self.assertIsNone(j.add(parsed[2], 0))
        self.assertIsNone(j.add(parsed[0], 0))
        self.assertEqual(j.add(parsed[1], 0), (12, bytes(range(200))))


class VirtualTimeTest(unittest.TestCase):
    """The simulator's own time rules, on a clock the test moves."""

    def setUp(self):
        self.t = 1000.0
        patcher = mock.patch.object(navsim, "now", lambda: self.t)
        patcher.start()
        self.addCleanup(patcher.stop)
        self.sim = navsim.Simulator(navsim.parse_args(["--no-hello"]))
        self.addCleanup(self.sim.shutdown)
        self.nav = self.sim.devices["nav"]

    def at(self, ms):
        self.t = 1000.0 + ms / 1000.0
        self.sim.on_tick()
        out = bytes(self.sim.outbuf)
        self.sim.outbuf.clear()
        return out

    def test_repeats_unacknowledged_parts_then_gives_up(self):
        number, _ = self.sim.send_message(self.nav, 12, h("01 02"))
        first = self.at(0)
        self.assertEqual(wire.parse_one(first)[1].number, number)
        self.assertEqual(self.at(1999), b"")
        for ms in (2000, 2200, 5000):
            with self.subTest(ms=ms):
                self.assertEqual(self.at(ms), first)
        self.assertEqual(self.at(5001), b"")
        self.assertEqual(self.sim.cmd_sent([], {}, None), "OK 1 %d:dropped" % number)

    def test_an_acknowledged_part_is_not_repeated(self):
        number, _ = self.sim.send_message(self.nav, 12, bytes(200))
        self.at(0)
        self.sim.on_packet(wire.parse_one(wire.build_ack(0xC1, 0x41, number, 0, 0))[1])
        again = self.at(2000)
        self.assertEqual([wire.parse_one(again)[1].part], [0x81])
        self.sim.on_packet(wire.parse_one(wire.build_ack(0xC1, 0x41, number, 0x81, 0))[1])
        self.assertEqual(self.at(2200), b"")
        self.assertEqual(self.sim.cmd_sent([], {}, None), "OK 1 %d:acked" % number)

    def test_completed_numbers_are_remembered_for_five_seconds(self):
        packet = wire.parse_one(wire.build_new(0xC1, 0x41, 9, 0x80, wire.ACK_REQUEST, 0,
                                               h("0C 01 02 03")))[1]
        rows = [(0, 1), (4999, 1), (5000, 2)]  # time, messages recorded after it
        for ms, count in rows:
            with self.subTest(ms=ms):
                self.t = 1000.0 + ms / 1000.0
                self.sim.on_packet(packet)
                ack = wire.parse_one(bytes(self.sim.outbuf))[1]
                self.sim.outbuf.clear()
                self.assertEqual((ack.number, ack.flags), (9, wire.ACK_REPLY))
                self.assertEqual(len(self.sim.received), count)


def sent_messages(sim):
    """The whole messages the simulator sent since the last call, as (type, data)."""
    out = []
    rest = bytes(sim.outbuf)
    sim.outbuf.clear()
    joiner = wire.Joiner()
    for event in wire.Deframer().feed(rest):
        if event[0] != "packet":
            continue
        result = joiner.add(event[1], 0)
        if result not in (None, "error"):
            out.append(result)
    return out


class GreetingTest(unittest.TestCase):
    """A bench switched on in the middle of a session greets once."""

    def test_a_greeting_on_command_is_not_repeated(self):
        rows = [([], [(40, h("01 00")), (2, bytes(8)), (1, struct.pack("<II", 1, 10000))]),
                (["bench"], [(40, h("01 00"))])]  # hello command, what the first test gets
        for hello, expected in rows:
            with self.subTest(hello=hello):
                sim = navsim.Simulator(navsim.parse_args([]))
                self.addCleanup(sim.shutdown)
                self.assertEqual(sim.cmd_bench(["on"], {}, None), "OK")
                if hello:
                    sim.cmd_hello(hello, {}, None)
                    self.assertEqual([t for t, _ in sent_messages(sim)], [2, 1])
                fmt, stream = wire.encode_stream(40, h("01"))
                sim.on_packet(wire.parse_one(wire.build_new(0xC1, 0x81, 7, 0x80, 0, fmt, stream))[1])
                self.assertEqual(sent_messages(sim), expected)


class LogMaskTest(unittest.TestCase):
    """Parameter 261 and the console, message by message."""

    def make(self, *args):
        sim = navsim.Simulator(navsim.parse_args(["--no-hello"] + list(args)))
        self.addCleanup(sim.shutdown)
        return sim, sim.devices["nav"]

    def sent(self, sim):
        return sent_messages(sim)

    def test_request_write_and_lines(self):
        rows = [(7, "05010000020101ff00"), (5, "0501020101ff00")]  # header, answer to 19
        for header, answer in rows:
            with self.subTest(header=header):
                sim, nav = self.make("--mask-header", str(header), "--log-mask", "FF00")
                sim.record(nav, 17, 1, h("FF FF FF FF"))
                self.assertEqual(self.sent(sim), [])
                sim.record(nav, 19, 2, h("05 01 00 00"))
                self.assertEqual([(t, d.hex()) for t, d in self.sent(sim)], [(20, answer)])
                write = bytearray(h(answer))
                write[-2] = 0xF7
                sim.record(nav, 20, 3, bytes(write))
                self.assertEqual(sim.cmd_mask(["nav"], {}, None), "OK F700")
                self.assertEqual(sim.cmd_log(["nav", "3", "x"], {}, None), "OK dropped")
                self.assertTrue(sim.cmd_log(["nav", "2", "x"], {}, None).startswith("OK "))
                self.assertEqual(self.sent(sim)[0], (3, b"\x02x\r\n"))

    def test_console_answers_or_stays_silent(self):
        sim, nav = self.make()
        sim.record(nav, 4, 1, b"ver\r\n")
        self.assertEqual(self.sent(sim), [(4, b"done ver\r\n")])
        sim.cmd_console(["nav", "silent"], {}, None)
        sim.record(nav, 4, 2, b"ver\r\n")
        self.assertEqual(self.sent(sim), [])


class ParamStoreTest(unittest.TestCase):
    def test_fill_makes_records_of_their_ids(self):
        store = navsim.ParamStore()
        self.assertEqual(store.command(["fill", "0x101", "2", "3"]), "OK")
        self.assertEqual(store.command(["fill", "7", "1", "6", "2"]), "OK")
        self.assertEqual(store.show(), "layout=7 writes=echo record7=0:6:1:2:070000000700 "
                                       "record257=0:3:1:1:010100 record258=0:3:1:1:020100")
        self.assertEqual(store.record_bytes(7), h("07 00 00 00 06 01 02 07 00 00 00 07 00"))


class SwapTest(unittest.TestCase):
    """Another navigator put on the line: nothing of the first one stays."""

    DEMO = os.path.join(HERE, "demo")

    def make(self):
        sim = navsim.Simulator(navsim.parse_args(["--no-hello"]))
        self.addCleanup(lambda: sim.disks.close())
        sim.run_setup(os.path.join(self.DEMO, "device.cmds"))
        return sim

    def swap(self, sim, name, **opts):
        return sim.execute(" ".join(["swap", os.path.join(self.DEMO, name)] +
                                    ["%s=%s" % kv for kv in opts.items()]), None)

    def test_the_second_navigator_has_only_its_own(self):
        sim = self.make()
        nav = sim.devices["nav"]
        # The first navigator at work: a block written, a message owed an
        # acknowledgement, a file open, a mask changed, its number counted on.
        sim.record(nav, 12, 1, h("00 07 0102030405060708090A"))
        sim.send_message(nav, 19, b"", ack=True)
        sim.record(nav, 0x2A, 2, b"\x01at:readme.txt\x00")
        sim.cmd_mask(["nav", "0102"], {}, None)
        old_at = sim.execute("files root at:", None).split()[1]
        sent_messages(sim)
        self.assertEqual(self.swap(sim, "second.cmds"), "OK")
        # It greets as a navigator that just started, numbering from its start.
        greeting = sent_messages(sim)
        self.assertEqual([t for t, _ in greeting], [2, 1, 240])
        self.assertEqual(sim.execute("sent", None), "OK 3 1:sent 2:sent 3:sent")
        self.assertEqual(sim.execute("received", None), "OK 0")
        store = sim.execute("params show", None)
        self.assertIn("block0=7:EF03D707BF0B block1=7:A70F8F137717 block3=7:0B00160021002C00", store)
        self.assertNotIn("block2=", store)
        self.assertEqual(sim.execute("mask nav", None), "OK 3C00FF0000FF003C")
        self.assertTrue(sim.execute("selftest show", None).startswith("OK modules=0x11:1:1,0x15:1:1"))
        self.assertEqual(sim.execute("files open", None), "OK 0")
        self.assertFalse(os.path.exists(old_at))
        at = sim.execute("files root at:", None).split()[1]
        self.assertEqual(sorted(os.listdir(at)), ["CONFIG", "README.TXT", "RES.DAT"])
        self.assertEqual(os.listdir(os.path.join(at, "CONFIG")), ["LOOP.XML"])
        flash = b"Second demo navigator's own flash"
        self.assertEqual(sim.execute("flash read 0 %d" % len(flash), None), "OK " + flash.hex().upper())
        # Its tree is a stored block of the second description.
        rs = sim.execute("files root rs:", None).split()[1]
        with open(os.path.join(rs, "KW", "PTREE.QLZ"), "rb") as f:
            packed = f.read()
        with open(os.path.join(self.DEMO, "second", "Params_Tree.dscr"), "rb") as f:
            tree = f.read()
        self.assertEqual(packed, struct.pack("<BII", 0x4E, 9 + len(tree), len(tree)) + tree)
        # What the first one owed is never repeated by the second.
        for _ in range(40):
            sim.on_tick()
        self.assertEqual([t for t, _ in sent_messages(sim)], [])

    def test_back_to_the_first_with_a_flash_image(self):
        sim = self.make()
        self.assertEqual(self.swap(sim, "second.cmds"), "OK")
        with tempfile.NamedTemporaryFile() as image:
            image.write(b"\x11\x22\x33")
            image.flush()
            self.assertEqual(self.swap(sim, "device.cmds", flash=image.name), "OK")
        self.assertEqual(sim.execute("flash read 0 5", None), "OK 112233FFFF")
        self.assertIn("block2=7:C800F40120034C04", sim.execute("params show", None))
        self.assertEqual(sim.execute("mask nav", None), "OK FFFFFFFFFFFFFFFF")

    def test_a_refused_setup_or_missing_file_is_an_error_that_leaves_it_running(self):
        sim = self.make()
        with tempfile.NamedTemporaryFile("w", suffix=".cmds") as bad:
            bad.write("params block 0 7 0102\nbogus\n")
            bad.flush()
            answer = sim.execute("swap " + bad.name, None)
        self.assertTrue(answer.startswith("ERR ") and ":2: bogus" in answer, answer)
        self.assertTrue(self.swap(sim, "none.cmds").startswith("ERR no setup file"))
        self.assertEqual(sim.execute("swap", None), "ERR swap takes 1 to 1 words")
        self.assertTrue(sim.running)


class Workbench:
    """The workbench's end of the pty, driven by the tests."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "navsim.py")] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().split()
        assert line[0] == "PTY", line
        self.path = line[1]
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(self.fd)
        self.deframer = wire.Deframer()
        self.number = 100

    def close(self):
        try:
            self.command("quit")
        finally:
            self.proc.wait(PATIENCE)
            self.proc.stdin.close()
            self.proc.stdout.close()
            os.close(self.fd)

    def set_baud(self, rate):
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = getattr(termios, "B%d" % rate)
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def command(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().rstrip("\n")

    def write(self, data):
        os.write(self.fd, data)

    def packets(self, timeout=0.5, count=None):
        got = []
        end = time.monotonic() + timeout
        while time.monotonic() < end and (count is None or len(got) < count):
            r, _, _ = select.select([self.fd], [], [], max(0.0, end - time.monotonic()))
            if r:
                for e in self.deframer.feed(os.read(self.fd, 4096)):
                    if e[0] == "packet":
                        got.append(e[1])
        return got

    def echo(self, recipient=0):
        self.number += 1
        self.write(wire.build_service(0xC1, recipient, self.number, wire.SUB_ECHO, False))
        return self.number


class PtyTest(unittest.TestCase):
    def start(self, *args):
        wb = Workbench(*args)
        self.addCleanup(wb.close)
        return wb

    def test_answers_only_at_its_rate_then_greets(self):
        wb = self.start("--baud", "115200", "--mcu", "7,2")
        wb.set_baud(460800)
        wb.echo()
        self.assertEqual(wb.packets(0.4), [])
        self.assertEqual(wb.command("baud"), "OK 460800 115200")
        wb.set_baud(115200)
        number = wb.echo()
        got = wb.packets(PATIENCE, count=4)
        self.assertEqual((got[0].fmt, got[0].number, got[0].flags, got[0].sender,
                          got[0].recipient), (0xFF, number, 0x06, 0x41, 0xC1))
        self.assertEqual([(p.data[0], p.data[1:]) for p in got[1:]],
                         [(2, struct.pack("<II", 7, 2)), (1, struct.pack("<II", 43399, 10000)),
                          (240, struct.pack("<BBI", 1, 0, 0))])
        self.assertIn("wrong_baud_bytes=14", wb.command("stats"))

    def test_acknowledges_and_records_a_three_part_message(self):
        wb = self.start("--no-hello")
        data = bytes(range(256)) + bytes(44)
        fmt, stream = wire.encode_stream(12, data)
        parts = wire.split_stream(stream, 112)
        for part, chunk in reversed(parts):
            wb.write(wire.build_new(0xC1, 0x41, 0x500, part, wire.ACK_REQUEST, fmt, chunk))
        acks = wb.packets(PATIENCE, count=3)
        self.assertEqual(sorted((a.number, a.part, a.flags, a.fmt, a.data) for a in acks),
                         [(0x500, 0x80, 2, 0, b""), (0x500, 0x81, 2, 0, b""),
                          (0x500, 0x82, 2, 0, b"")])
        self.assertEqual(wb.command("received"), "OK 1 12/0/" + data.hex().upper())
        # A repeat of the completed message is acknowledged again, not recorded again.
        wb.write(wire.build_new(0xC1, 0x41, 0x500, parts[0][0], wire.ACK_REQUEST, fmt,
                                parts[0][1]))
        self.assertEqual(len(wb.packets(PATIENCE, count=1)), 1)
        self.assertEqual(wb.command("count 12 0"), "OK 1")

    def test_sends_out_of_order_and_damaged(self):
        wb = self.start("--no-hello")
        reply = wb.command("send nav 12 %s order=2,0,1" % ("55" * 300))
        self.assertRegex(reply, r"^OK \d+ 3$")
        got = wb.packets(PATIENCE, count=3)
        self.assertEqual([(p.part, len(p.data), p.flags) for p in got],
                         [(0x82, 77, 1), (0, 112, 1), (1, 112, 1)])
        for p in got:
            wb.write(wire.build_ack(0xC1, 0x41, p.number, p.part, p.fmt))
        end = time.monotonic() + PATIENCE
        while wb.command("sent") != "OK 1 %d:acked" % got[0].number and time.monotonic() < end:
            time.sleep(0.05)
        self.assertEqual(wb.command("sent"), "OK 1 %d:acked" % got[0].number)
        wb.command("send nav 3 0141 crc=bad")
        raw = b""
        end = time.monotonic() + PATIENCE
        while len(raw) < 22 and time.monotonic() < end:
            if select.select([wb.fd], [], [], 0.1)[0]:
                raw += os.read(wb.fd, 100)
        self.assertEqual(len(raw), 22)
        self.assertNotEqual(raw[-2:], wire.crc_bytes(raw[2:-2]))

    def test_services_and_withheld_acks(self):
        wb = self.start("--no-hello", "--limits", "4096,100000", "--bench")
        wb.write(wire.build_service(0xC1, 0, 4, wire.SUB_LIMITS, False,
                                    wire.limits_args(4096, 0xFFFFFFFF)))
        wb.write(wire.build_service(0xC1, 0, 5, wire.SUB_STATE, False, struct.pack("<I", 0x21)))
        got = wb.packets(PATIENCE, count=4)
        self.assertEqual(sorted((p.sender, p.number, p.flags, p.data) for p in got),
                         [(0x41, 4, 2, h("01") + wire.limits_args(4096, 100000)),
                          (0x41, 5, 2, b""),
                          (0x81, 4, 2, h("01") + wire.limits_args(4096, 100000)),
                          (0x81, 5, 2, b"")])
        self.assertEqual(wb.command("services"), "OK 2 limits/4/4096/4294967295 state/5/33")
        wb.command("noack on")
        # The bench would answer its test 1; only the withheld ack is looked at here.
        wb.command("benchtest answer 1 none")
        wb.write(wire.build_new(0xC1, 0x81, 9, 0x80, wire.ACK_REQUEST, 0, h("28 01")))
        self.assertEqual(wb.packets(0.4), [])
        self.assertEqual(wb.command("wait 40 1 %d" % (PATIENCE * 1000)), "OK 40/1/01")

    def test_a_packet_limit_too_small_for_a_part_leaves_it_speaking(self):
        wb = self.start()
        wb.write(wire.build_service(0xC1, 0x41, 4, wire.SUB_LIMITS, False, wire.limits_args(16, 512)))
        # The limits reply, then its greeting in parts of the size it had.
        got = wb.packets(PATIENCE, count=4)
        self.assertEqual([p.fmt for p in got], [0xFF, 0, 0, 0])
        self.assertEqual(wb.command("ping"), "OK pong")
        self.assertIn("bad_limits=1", wb.command("stats"))

    def test_paces_at_the_terminal_rate(self):
        wb = self.start("--no-hello", "--pace", "line")
        took = {}
        for rate in (9600, 115200):
            wb.set_baud(rate)
            wb.echo()
            self.assertEqual(len(wb.packets(PATIENCE, count=1)), 1)
            self.assertEqual(wb.command("pace"), "OK %d line" % rate)
            start = time.monotonic()
            parts = int(wb.command("send nav 12 %s ack=0" % ("55" * 2000)).split()[2])
            self.assertEqual(len(wb.packets(PATIENCE, count=parts)), parts)
            took[rate] = time.monotonic() - start
        # About 2300 bytes: 2.4 s at 9600 baud, 0.2 s at 115200; a busy
        # machine only makes either slower, and the faster one fails only
        # when it takes as long as the 9600 baud line would.
        self.assertGreater(took[9600], 2.0)
        self.assertLess(took[115200], 2.0)
        # At a low rate too the line hands over its chunks: 46 bytes at 2400 baud.
        wb.set_baud(2400)
        wb.echo()
        self.assertEqual(len(wb.packets(PATIENCE, count=1)), 1)
        wb.command("send nav 12 %s ack=0" % ("55" * 30))
        self.assertEqual(len(wb.packets(PATIENCE, count=1)), 1)
        self.assertEqual(wb.command("pace 4800"), "OK 4800")

    def test_system_messages(self):
        wb = self.start("--no-hello")
        rows = [
            ("sys nav 2 0x12345678 3", 2, struct.pack("<II", 0x12345678, 3)),
            ("sys nav 6 Main 1024 512 3 1234 100 5", 6,
             b"Main" + bytes(12) + struct.pack("<IIBHII", 1024, 512, 3, 1234, 100, 5)),
            ("sys nav 9 7 2 1 0 3", 9, struct.pack("<IIBBB", 7, 2, 1, 0, 3)),
            ("sys nav 14 0xABCDEF 0x00010002 1 7", 14, struct.pack("<QIII", 0xABCDEF, 0x10002, 1, 7)),
            ("sys nav 149 4", 149, h("04")),
            ("sys nav 240 1 2 0x01020304", 240, h("01 02 04 03 02 01")),
        ]
        for line, msg_type, data in rows:
            with self.subTest(line):
                self.assertRegex(wb.command(line), r"^OK \d+ 1$")
                p = wb.packets(PATIENCE, count=1)[0]
                self.assertEqual((p.fmt, p.data), (0, bytes((msg_type,)) + data))
        self.assertTrue(wb.command("sys nav 6").startswith("ERR"))
        self.assertTrue(wb.command("sys nav 2 1 2 3").startswith("ERR"))

    def test_older_format_navigator(self):
        wb = self.start("--format", "old", "--no-hello")
        wb.echo()
        p = wb.packets(PATIENCE, count=1)[0]
        self.assertEqual((p.kind, p.sender, p.recipient, p.data[0]),
                         ("old", wire.OLD_NAVIGATOR, wire.OLD_WORKBENCH, 1))
        wb.write(wire.build_old(wire.OLD_WORKBENCH, wire.OLD_NAVIGATOR, h("0F 01 00 00 00")))
        self.assertEqual(wb.command("wait 15 0 %d" % (PATIENCE * 1000)), "OK 15/0/01000000")

    def test_silent_and_faults(self):
        wb = self.start("--no-hello", "--bench")
        wb.command("silent on")
        wb.echo()
        self.assertEqual(wb.packets(0.3), [])
        wb.command("silent off")
        wb.command("silent on nav")
        wb.echo()
        # The bench's answer, and nothing from the navigator after it.
        got = wb.packets(PATIENCE, count=1) + wb.packets(0.3)
        self.assertEqual([p.sender for p in got], [0x81])
        wb.command("silent off")
        wb.command("bench off")
        wb.command("fault drop 1.0")
        wb.echo()
        self.assertEqual(wb.packets(0.3), [])
        wb.command("fault clear")
        self.assertEqual(wb.command("garbage 5"), "OK 5")
        self.assertEqual(wb.command("bogus"), "ERR unknown command bogus")
        self.assertEqual(wb.command("#7 ping"), "#7 OK pong")
        self.assertEqual(wb.command("#8"), "#8 ERR empty command")

    def test_bench_reset_makes_the_navigator_greet(self):
        wb = self.start("--bench", "--no-hello", "--mcu", "5,1")
        fmt, stream = wire.encode_stream(40, h("82 00 00 00"))
        wb.write(wire.build_new(0xC1, 0x81, 7, 0x80, 0, fmt, stream))
        got = wb.packets(PATIENCE, count=3)
        self.assertEqual([(p.sender, p.data[0]) for p in got], [(0x41, 2), (0x41, 1), (0x41, 240)])
        self.assertEqual(wb.command("received"), "OK 1 40/1/82000000")

    def test_send_options(self):
        wb = self.start("--no-hello")
        rows = [  # command, (number, part, flags, format, data)
            ("send nav 38 05 fmt=2 num=0x1234 ack=1", (0x1234, 0x80, 1, 2, h("00 05"))),
            ("send nav 42 0A0B to=0", (1, 0x80, 0, 4, h("01 0A 0B"))),
            ("send nav 4 414243", (2, 0x80, 1, 1, b"ABC")),
            ("send nav 40 01020304 psize=2 order=1", (3, 0x81, 0, 3, h("03 04"))),
        ]
        for line, expected in rows:
            with self.subTest(line):
                wb.command(line)
                p = wb.packets(PATIENCE, count=1)[0]
                self.assertEqual((p.number, p.part, p.flags, p.fmt, p.data), expected)
        self.assertEqual(wb.packets(0.2), [])

    def test_a_workbench_slow_to_read_gets_everything_later(self):
        # More than the pty holds: the rest waits in the simulator.
        wb = self.start("--no-hello")
        self.assertEqual(wb.command("burst nav 33 300 400 400 ack=0"), "OK 1 300")
        self.assertEqual(wb.command("ping"), "OK pong")
        got = wb.packets(PATIENCE, count=300 * 4)
        self.assertEqual(len({p.number for p in got}), 300)
        self.assertEqual(wb.command("ping"), "OK pong")

    def test_burst_of_self_describing_messages(self):
        wb = self.start("--no-hello", "--first-number", "0xFFFE")
        self.assertEqual(wb.command("burst nav 33 4 6 300 ack=0"), "OK 65534 4")
        joiner = wire.Joiner()
        got, done = [], []
        end = time.monotonic() + PATIENCE
        while len(done) < 4 and time.monotonic() < end:
            for p in wb.packets(PATIENCE, count=1):
                got.append(p)
                done += [r for r in (joiner.add(p, 0),) if r]
        self.assertEqual(sorted({p.number for p in got}), [0, 1, 65534, 65535])
        self.assertEqual(len(done), 4)
        for index, (msg_type, data) in enumerate(done):
            with self.subTest(index=index):
                number, size = struct.unpack_from("<IH", data)
                self.assertEqual((msg_type, number, size, len(data)), (33, index, size, size))
                self.assertEqual(data[6:], bytes((index + k) & 0xFF for k in range(6, size)))
        self.assertTrue(wb.command("burst nav 33 1 5 9").startswith("ERR"))

    def test_faults_on_what_it_receives(self):
        wb = self.start("--no-hello")
        wb.command("fault drop 1 rx")
        wb.echo(0x41)
        self.assertEqual(wb.packets(0.3), [])
        wb.command("fault drop 0 rx")
        wb.command("fault dup 1")
        wb.echo(0x41)
        self.assertEqual(len(wb.packets(0.2)), 0)  # every byte doubled: no packet survives
        end = time.monotonic() + PATIENCE
        while "tx_duplicated=" not in wb.command("stats") and time.monotonic() < end:
            time.sleep(0.05)
        self.assertIn("tx_duplicated=14", wb.command("stats"))
        wb.command("fault clear")
        number = wb.echo(0x41)
        self.assertEqual([p.number for p in wb.packets(PATIENCE, count=1)], [number])

    def test_control_socket_and_link(self):
        folder = tempfile.mkdtemp()
        control = os.path.join(folder, "ctl")
        link = os.path.join(folder, "ttyNAV")
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "navsim.py"),
                                 "--control", control, "--link", link],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.addCleanup(proc.wait, PATIENCE)
        self.addCleanup(proc.stdout.close)
        path = proc.stdout.readline().decode().split()[1]
        self.assertEqual(os.path.realpath(link), os.path.realpath(path))
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(control)
        replies = sock.makefile("rb")
        sock.sendall(b"ping\npty\nquit\n")
        self.assertEqual([replies.readline() for _ in range(3)],
                         [b"OK pong\n", ("OK %s\n" % path).encode(), b"OK bye\n"])
        replies.close()
        sock.close()
        proc.wait(PATIENCE)
        self.assertFalse(os.path.lexists(link))
        self.assertFalse(os.path.exists(control))


if __name__ == "__main__":
    unittest.main()
