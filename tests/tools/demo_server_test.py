#!/usr/bin/env python3
"""The demo's server, twice at once and then once more: each comes up with accounts of its own
beside the other, and after SIGTERM no account, process or folder of it is left.

    demo_server_test.py <samba-demo-server>

Needs root (the server creates accounts and runs smbd); exits 77 (skipped) otherwise."""

import os
import pwd
import selectors
import signal
import subprocess
import sys
import time
import unittest

SERVER = None
MARKER = "smbtest harness "  # the comment field of the harness's accounts, then its pid


def accounts_of(pid):
    return sorted(p.pw_name for p in pwd.getpwall() if p.pw_gecos == f"{MARKER}{pid}")


def processes_naming(text):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if text in cmdline:
            found.append(f"{entry}: {cmdline}")
    return found


class DemoServer:
    def __init__(self):
        self.process = subprocess.Popen(
            [SERVER], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
        )
        self.conf = None
        self.said = ""

    def wait_ready(self, seconds=60):
        """The smb.conf the server printed with "ready", or None."""
        deadline = time.monotonic() + seconds
        with selectors.DefaultSelector() as sel:
            sel.register(self.process.stdout, selectors.EVENT_READ)
            while time.monotonic() < deadline:
                if sel.select(timeout=0.5):
                    line = self.process.stdout.readline()
                    if line.startswith("ready "):
                        self.conf = line[len("ready ") :].strip()
                        return self.conf
                    if not line:
                        break
        return None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            _, self.said = self.process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, self.said = self.process.communicate()
        return self.process.returncode


def smbd_answers(conf):
    r = subprocess.run(
        ["smbcontrol", f"--configfile={conf}", "--timeout=2", "smbd", "ping"],
        capture_output=True,
        text=True,
    )
    return "PONG" in r.stdout


class DemoServerTest(unittest.TestCase):
    def start(self):
        server = DemoServer()
        self.addCleanup(server.stop)
        return server

    def assert_ready(self, server):
        if server.wait_ready() is None:
            server.stop()
            self.fail(f"no ready line; it said:\n{server.said}")

    def assert_gone(self, server, names):
        self.assertEqual(server.stop(), 0, server.said)
        self.assertEqual(accounts_of(server.process.pid), [], server.said)
        for name in names:
            with self.assertRaises(KeyError, msg=name):
                pwd.getpwnam(name)
        folder = os.path.dirname(server.conf)
        self.assertFalse(os.path.exists(folder), folder)
        self.assertEqual(processes_naming(folder + "/"), [])

    def test_two_at_once_then_one_more(self):
        first, second = self.start(), self.start()
        for s in (first, second):
            self.assert_ready(s)
        self.assertNotEqual(first.conf, second.conf)
        names = {}
        for s in (first, second):
            self.assertTrue(smbd_answers(s.conf), s.conf)
            names[s] = accounts_of(s.process.pid)
            self.assertEqual(len(names[s]), 2, names[s])
            alice, bob = sorted(names[s])
            self.assertTrue(alice.startswith("demo-alice-") and bob.startswith("demo-bob-"))
            self.assertLessEqual(len(alice), 32)
        self.assertFalse(set(names[first]) & set(names[second]))

        self.assert_gone(first, names[first])
        self.assertTrue(smbd_answers(second.conf), "the second demo ended with the first")
        self.assert_gone(second, names[second])

        third = self.start()
        self.assert_ready(third)
        names[third] = accounts_of(third.process.pid)
        self.assertEqual(len(names[third]), 2)
        self.assert_gone(third, names[third])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SERVER = os.path.abspath(sys.argv.pop(1))
    if os.geteuid() != 0:
        print("skipped: needs root", file=sys.stderr)
        sys.exit(77)
    unittest.main()
