"""The demo navigator of run.sh: its setup file, its firmware folder, and the
preloaded modem lines that reach the simulator over its control socket."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "demo")
sys.path.insert(0, HERE)
sys.path.insert(0, DEMO)
import firmware  # noqa: E402
import navsim  # noqa: E402
from test_sim import PATIENCE, sent_messages  # noqa: E402


def demo_args():
    args = []
    with open(os.path.join(DEMO, "navsim.args"), encoding="utf-8") as f:
        for line in f:
            args += [w.replace("@DEMO@", DEMO) for w in line.split()]
    return args


class Demo:
    """The simulator on the demo's options, its commands on a control socket."""

    def __init__(self, folder, *extra):
        self.control = os.path.join(folder, "control")
        self.link = os.path.join(folder, "nav.pty")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "navsim.py")] + demo_args() +
                                     ["--control", self.control, "--link", self.link] + list(extra),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = self.proc.stdout.readline().decode().split()
        assert first and first[0] == "PTY", (first, self.proc.stderr.read())
        end = time.monotonic() + PATIENCE
        self.sock = None
        while self.sock is None:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(self.control)
            except OSError:
                self.sock.close()
                self.sock = None
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)
        self.replies = self.sock.makefile("r")

    def command(self, line):
        self.sock.sendall((line + "\n").encode())
        return self.replies.readline().rstrip("\n")

    def close(self):
        self.sock.close()
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stderr.close()


def preloaded(demo):
    """The environment of a program with the modem lines preloaded, on the demo's pty."""
    return dict(os.environ, LD_PRELOAD=os.environ["KESTRIN_PTYLINES"], KESTRIN_SIM_PTY=demo.link,
                KESTRIN_SIM_CONTROL=demo.control)


class DemoTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def start(self, *extra):
        demo = Demo(self.folder.name, *extra)
        self.addCleanup(demo.close)
        return demo

    def test_setup_fills_trees_values_disks_and_self_test(self):
        demo = self.start()
        store = demo.command("params show")
        self.assertIn("block1=7:64009001BC02E803", store)   # parameter 1 holds 100
        root = demo.command("files root rs:").split()[1]
        with open(os.path.join(HERE, "fixtures", "kw_ptree.qlz"), "rb") as f:
            with open(os.path.join(root, "KW", "PTREE.QLZ"), "rb") as g:
                self.assertEqual(g.read(), f.read())
        for disk in ("at:", "sd:", "rs:"):
            folder = demo.command("files root " + disk).split()[1]
            self.assertTrue(any(files for _, _, files in os.walk(folder)), disk)
        self.assertTrue(demo.command("selftest show").startswith("OK modules=0x10:1:1,0x13:1:1,0x14:1:1"))

    def test_a_names_load_gets_every_answer(self):
        # The tree editor's "Load names": the two series of names, then all
        # records below and from 0xC000, each asked once the one before is answered.
        sim = navsim.Simulator(navsim.parse_args(demo_args() + ["--no-hello", "--baud", "0"]))
        self.addCleanup(sim.shutdown)
        for path in sim.opts.setup:
            sim.run_setup(path)
        nav = sim.devices["nav"]
        names, kinds = {}, {}
        rows = [(21, 22, False), (30, 31, True), (19, 20, False), (28, 29, True)]  # request, answer, high
        for number, (request, answer, high) in enumerate(rows, 1):
            with self.subTest(request=request):
                sim.record(nav, request, number, b"\xff\xff\x00\x00")
                got = sent_messages(sim)
                self.assertTrue(got, "no answer")
                for msg_type, data in got:
                    self.assertEqual(msg_type, answer)
                    at = 0
                    while at < len(data):
                        rid = int.from_bytes(data[at:at + 2], "little")
                        if answer in (22, 31):
                            end = data.index(b"\x00", at + 2)
                            names[rid] = data[at + 2:end].decode("cp1251")
                            at = end + 1
                        else:
                            group, size, count, kind = struct.unpack_from("<HBBB", data, at + 2)
                            kinds[rid] = (group, kind)
                            at += 7 + size * count
                        self.assertEqual(rid >= 0xC000, high, hex(rid))
                    self.assertEqual(at, len(data))
        # Every record is named, and so is the group it hangs under.
        for rid, (group, kind) in kinds.items():
            self.assertTrue(names.get(rid), hex(rid))
            self.assertIn(group, names, hex(rid))

    def test_one_module_made_to_fail(self):
        demo = self.start()
        self.assertEqual(demo.command("selftest result 0x13 2 no antenna"), "OK")
        self.assertTrue(demo.command("selftest result 0x99 2").startswith("ERR"))

    def test_a_refused_setup_line_ends_the_simulator(self):
        bad = os.path.join(self.folder.name, "bad.cmds")
        with open(bad, "w") as f:
            f.write("ping\nselftest nonsense\n")
        proc = subprocess.run([sys.executable, os.path.join(HERE, "navsim.py"), "--setup", bad],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=PATIENCE)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"bad.cmds:2", proc.stderr)

    def test_firmware_folder(self):
        out = os.path.join(self.folder.name, "fw")
        image = os.path.join(self.folder.name, "image.bin")
        subprocess.run([sys.executable, os.path.join(DEMO, "firmware.py"), out, "--image", image], check=True)
        self.assertEqual(sorted(os.listdir(out)), ["Q80demo.hex", "Q80demo_pkg.zip", "Q80demo_values.vzq"])
        with open(image, "rb") as f:
            data = f.read()
        words = [int.from_bytes(data[k:k + 4], "little") for k in range(0, 32, 4)]
        self.assertEqual(sum(words) & 0xFFFFFFFF, 0)
        self.assertEqual(data.count(firmware.SIGNATURE), 2)

    @unittest.skipUnless(os.environ.get("KESTRIN_PTYLINES"), "the preload library's path is not set")
    def test_preloaded_modem_lines_reach_the_simulator(self):
        demo = self.start()
        script = ("import fcntl, os, struct, termios\n"
                  "fd = os.open(%r, os.O_RDWR | os.O_NOCTTY)\n"
                  "bit = lambda b: struct.pack('i', b)\n"
                  "fcntl.ioctl(fd, termios.TIOCMBIS, bit(termios.TIOCM_RTS))\n"
                  "fcntl.ioctl(fd, termios.TIOCMBIS, bit(termios.TIOCM_DTR))\n"
                  "fcntl.ioctl(fd, termios.TIOCMBIC, bit(termios.TIOCM_DTR))\n"
                  "got = struct.unpack('i', fcntl.ioctl(fd, termios.TIOCMGET, bit(0)))[0]\n"
                  "print(got & termios.TIOCM_RTS != 0, got & termios.TIOCM_DTR != 0)\n") % demo.link
        out = subprocess.run([sys.executable, "-c", script], env=preloaded(demo), capture_output=True,
                             timeout=PATIENCE)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split(), [b"True", b"False"])
        self.assertEqual(demo.command("signals").split()[1:], ["3", "R1", "D1", "D0"])
        # RTS still held when the reset was released: the ISP.
        self.assertEqual(demo.command("mode"), "OK isp")

    @unittest.skipUnless(os.environ.get("KESTRIN_PTYLINES"), "the preload library's path is not set")
    def test_a_line_change_after_the_simulator_started_again_reaches_the_new_one(self):
        # The program keeps the default action of SIGPIPE, as Kestrin does: a
        # write into the old simulator's connection would end it.
        first = self.start()
        script = ("import fcntl, os, signal, struct, sys, termios\n"
                  "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
                  "bit = lambda b: struct.pack('i', b)\n"
                  "fd = os.open(%r, os.O_RDWR | os.O_NOCTTY)\n"
                  "fcntl.ioctl(fd, termios.TIOCMBIS, bit(termios.TIOCM_RTS))\n"
                  "print('ready', flush=True)\n"
                  "sys.stdin.readline()\n"
                  "os.close(fd)\n"
                  "fd = os.open(%r, os.O_RDWR | os.O_NOCTTY)\n"
                  "fcntl.ioctl(fd, termios.TIOCMBIS, bit(termios.TIOCM_DTR))\n"
                  "print('done', flush=True)\n") % (first.link, first.link)
        child = subprocess.Popen([sys.executable, "-c", script], env=preloaded(first), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(child.kill)
        self.assertEqual(child.stdout.readline(), b"ready\n")
        self.assertEqual(first.command("signals").split()[1:], ["1", "R1"])
        # The cable pulled and plugged in again: the simulator stopped, and a
        # new one on the same socket and link.
        first.close()
        second = self.start()
        out, err = child.communicate(b"go\n", timeout=PATIENCE)
        self.assertEqual(child.returncode, 0, err)
        self.assertEqual(out, b"done\n")
        self.assertEqual(second.command("signals").split()[1:], ["1", "D1"])

    @unittest.skipUnless(os.environ.get("KESTRIN_PTYLINES"), "the preload library's path is not set")
    def test_a_late_answer_is_not_taken_for_the_next_line_change(self):
        # A control socket that answers the first change only once the second
        # has come, and the second never: the second waits for its own answer.
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        path = os.path.join(self.folder.name, "control")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(path)
        listener.listen(4)
        heard, connections = [], []

        def serve():
            while len(heard) < 2:
                conn, _ = listener.accept()
                self.addCleanup(conn.close)
                connections.append(conn)
                for line in conn.makefile("r"):
                    heard.append(line.strip())
                    if len(heard) == 2:
                        try:
                            connections[0].sendall(b"OK app\n")
                        except OSError:
                            pass
                        break
        server = threading.Thread(target=serve, daemon=True)
        server.start()
        script = ("import fcntl, os, struct, termios, time\n"
                  "fd = os.open(%r, os.O_RDWR | os.O_NOCTTY)\n"
                  "bit = lambda b: struct.pack('i', b)\n"
                  "fcntl.ioctl(fd, termios.TIOCMBIS, bit(termios.TIOCM_RTS))\n"
                  "start = time.monotonic()\n"
                  "fcntl.ioctl(fd, termios.TIOCMBIS, bit(termios.TIOCM_DTR))\n"
                  "print(time.monotonic() - start)\n") % os.ttyname(slave)
        env = dict(os.environ, LD_PRELOAD=os.environ["KESTRIN_PTYLINES"], KESTRIN_SIM_PTY=os.ttyname(slave),
                   KESTRIN_SIM_CONTROL=path)
        out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, timeout=PATIENCE)
        self.assertEqual(out.returncode, 0, out.stderr)
        server.join(PATIENCE)
        self.assertEqual(heard, ["lines R1", "lines D1"])
        # Its own answer never came: it waited its whole time for it (2 s).
        self.assertGreater(float(out.stdout), 1.5)

    def test_a_wrong_or_missing_argument_is_refused_and_changes_nothing(self):
        # Status reports off, so what the rows show stays as it was.
        demo = self.start("--baud", "0", "--status-every", "0")
        # Bytes queued on a slow paced line while the pace is changed.
        self.assertEqual(demo.command("pace 300"), "OK 300")
        line = os.open(demo.link, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, line)
        os.write(line, bytes(200))
        self.assertEqual(demo.command("signals clear"), "OK")
        self.assertEqual(demo.command("lines R1"), "OK app")
        rows = [  # the command, and what shows the state it must leave alone
            ("pace 0", "pace"), ("pace -1", "pace"), ("pace fast", "pace"), ("pace 300 600", "pace"),
            ("lines D1 X0", "signals"), ("lines D2", "signals"), ("lines D1 fast=1", "signals"),
            ("signals maybe", "signals"), ("mode sleep", "mode"), ("mode app isp", "mode"),
            ("addr nav 300", "addr nav"), ("addr nav -1", "addr nav"), ("addr", "addr nav"),
            ("limits nav 0 512", "limits nav"), ("limits nav 16 512", "limits nav"), ("limits nav 128", "limits nav"),
            ("baud -5", "baud"), ("baud fast", "baud"),
            ("boot idle -1", "boot"), ("boot idle", "boot"), ("boot format", "boot"), ("boot map", "boot"),
            ("boot gap 10 20", "boot"),
            ("received sometimes", "received"), ("clear all", "signals"), ("hello nav bench", "sent"),
            ("burst nav 20 -3 6 40", "sent"), ("burst nav 20 3 6 40 gap=-1", "sent"),
            ("send nav 20 00 ack=maybe", "sent"), ("send nav 20 00 crc=worse", "sent"),
            ("echo nav bench", "sent"), ("garbage -1", "sent"), ("garbage 99999999999", "sent"),
            ("params fill 1 99999999999 4", "params show"), ("params bogus", "params show"),
            ("params block 300 7 00", "params show"), ("params block 1 -7 00", "params show"),
            ("params item 0x100000000 00", "params show"), ("params record 70000 1 2 1 1 0a00", "params show"),
            ("params record 5 1 300 1 1 0a00", "params show"), ("params fill 1 3 300", "params show"),
            ("params fill 65535 2 4", "params show"), ("params name 70000 Speed", "params show"),
            ("app states 1 gap=soon", None), ("app states 1 300", None), ("app states bogus", None),
            ("app states wait:soon", None), ("app resheader", None), ("monitor maybe", None),
            ("fault delay -5", None), ("wait 20 * -1", None), ("dump /nonexistent/folder/image.bin", None),
            ("ping now", None), ("quit now", None),
            ("replyfault late mss=300", "replyfault"), ("replyfault late ms=-300", "replyfault"),
            ("replyfault lose count=0", "replyfault"), ("replyfault lose cmd=C R", "replyfault"),
            ("params block 1 7 00 kind=2", "params show"), ("files mode stuck now=1", "files mode"),
            ("selftest on gap=1", "selftest show"), ("benchtest clear size=1", "benchtest"),
        ]
        for command, show in rows:
            with self.subTest(command=command):
                before = demo.command(show) if show else None
                self.assertTrue(demo.command(command).startswith("ERR"))
                self.assertEqual(demo.command("ping"), "OK pong")
                if show:
                    self.assertEqual(demo.command(show), before)
        self.assertEqual(demo.command("pace off"), "OK 0")
        self.assertIsNone(demo.proc.poll())


if __name__ == "__main__":
    unittest.main()
