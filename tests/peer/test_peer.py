#!/usr/bin/python3
"""Tests of the simulated-device peer, through a real netlab.

Each test class brings up its own lab, starts the peer on the device side
with a scenario of its own, and talks to it from the app side with small
clients made here. Needs root. Run one class: test_peer.py SearchTest
"""

import base64
import contextlib
import ctypes
import http.client
import json
import os
import re
import select
import shlex
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
PEER = HERE / "quorvel_peer.py"
NETLAB = HERE.parent / "tools" / "netlab"
PYTHON = "/usr/bin/python3"
GROUP = ("239.255.255.250", 1900)
UPNP = "{urn:schemas-upnp-org:device-1-0}"

_libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000
_lab_counter = 0


@contextlib.contextmanager
def netns(name):
    """Runs the block's socket creation and connects inside namespace `name` (this thread only)."""
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open(f"/run/netns/{name}", os.O_RDONLY)
    try:
        if _libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), f"setns {name}")
        yield
    finally:
        _libc.setns(own, CLONE_NEWNET)
        os.close(own)
        os.close(target)


class Lab:
    def __init__(self, devices):
        global _lab_counter
        _lab_counter += 1
        self.name = f"qp{os.getpid()}x{_lab_counter}"
        out = subprocess.run([str(NETLAB), "up", self.name, "--devices", str(devices)],
                             check=True, capture_output=True, text=True).stdout
        self.env = dict(shlex.split(line)[0].split("=", 1) for line in out.splitlines())
        self.app_addr = self.env["NETLAB_APP_ADDR"]
        self.device_addrs = self.env["NETLAB_DEVICE_ADDRS"].split()

    def app(self):
        return netns(self.env["NETLAB_APP_NS"])

    def exec(self, side, *cmd, **kw):
        return subprocess.run([str(NETLAB), "exec", self.name, side, *cmd], **kw)

    def down(self):
        subprocess.run([str(NETLAB), "down", self.name], check=False)


class PeerProcess:
    def __init__(self, lab, scenario, workdir):
        self.log_path = Path(workdir) / "peer.log"
        scenario_path = Path(workdir) / "scenario.json"
        scenario_path.write_text(json.dumps(scenario))
        self.proc = subprocess.Popen(
            [str(NETLAB), "exec", lab.name, "dev", PYTHON, str(PEER), "run", str(scenario_path),
             "--log", str(self.log_path), "--seed", "7"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 20)
        line = self.proc.stdout.readline() if ready else b""
        if line.strip() != b"READY":
            self.proc.kill()
            raise RuntimeError(f"peer did not start: {line!r} {self.proc.stderr.read()!r}")

    def events(self, kind=None):
        with open(self.log_path, encoding="utf-8") as f:
            events = [json.loads(line) for line in f]
        return [e for e in events if kind is None or e["event"] == kind]

    def stop(self, timeout=10):
        """SIGTERM, then the exit status (killed and None if it hangs)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()


def udp(bind=("", 0), broadcast=False, join=None, timeout=0.05):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    if broadcast:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(bind)
    if join:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(GROUP[0]) + socket.inet_aton(join))
    s.settimeout(timeout)
    return s


def collect(socks, seconds, start=None):
    """(seconds since start, socket index, data, sender) of everything received for `seconds`."""
    start = start if start is not None else time.monotonic()
    end = time.monotonic() + seconds
    got = []
    while (left := end - time.monotonic()) > 0:
        ready, _, _ = select.select(socks, [], [], left)
        for s in ready:
            data, sender = s.recvfrom(65536)
            got.append((time.monotonic() - start, socks.index(s), data, sender))
    return got


def msearch(st, mx=1, extra=""):
    return (f"M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nST:{st}\r\nMX:{mx}\r\n"
            f"MAN:\"ssdp:discover\"\r\n{extra}\r\n").encode("utf-8")


def headers(data):
    lines = data.decode("utf-8").split("\r\n")
    return lines[0], {k.strip().upper(): v.strip() for k, _, v in
                      (line.partition(":") for line in lines[1:] if line)}


class PeerCase(unittest.TestCase):
    """A lab with `DEVICES` addresses and a peer running `SCENARIO`, shared by the class."""

    DEVICES = 3
    SCENARIO = {"devices": []}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quorvel-peer-")
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.lab = Lab(cls.DEVICES)
        cls.addClassCleanup(cls.lab.down)
        cls.before_peer()
        cls.peer = PeerProcess(cls.lab, cls.SCENARIO, cls.tmp.name)
        cls.addClassCleanup(cls.peer.stop)

    @classmethod
    def before_peer(cls):
        pass

    def uuid_of(self, name):
        return self.device(name)["uuid"]

    def device(self, name):
        return next(d for d in self.SCENARIO["devices"] if d["name"] == name)

    def search(self, st, mx=1, wait=None, extra=""):
        """Sends one M-SEARCH from the app address; returns (time, data, sender) of the answers."""
        with self.lab.app():
            s = udp((self.lab.app_addr, 0))
        with s:
            start = time.monotonic()
            s.sendto(msearch(st, mx, extra), GROUP)
            got = collect([s], wait if wait is not None else mx + 1.0, start)
        return [(t, d, a) for t, _, d, a in got]


class SearchTest(PeerCase):
    DEVICES = 6
    SCENARIO = {"devices": [
        {"name": "tarvok", "uuid": "11111111-0000-4000-8000-000000000001", "address": "10.99.1.1",
         "product": "Tarvok-M1", "firmware": "4.7.9"},
        {"name": "noport", "uuid": "11111111-0000-4000-8000-000000000002", "address": "10.99.1.2",
         "product": "Nimbrel-X4", "firmware": "1.0.9", "location": "no_port"},
        {"name": "mipas", "uuid": "11111111-0000-4000-8000-000000000003", "address": "10.99.1.3",
         "product": "Bridge", "mipas_header": "1.0", "location": "relative",
         "server": "Linux/5.4 build 7 UPnP/1.0 Cam One/2.3", "extra_headers": ["X-Extra: {name}"]},
        {"name": "legacy", "kind": "legacy", "address": "10.99.1.4"},
        {"name": "silent", "uuid": "11111111-0000-4000-8000-000000000005", "address": "10.99.1.5",
         "search_answer": "none"},
        {"name": "notifier", "uuid": "11111111-0000-4000-8000-000000000006", "address": "10.99.1.6",
         "search_answer": "notify", "location": "absent", "server": None},
    ]}
    ANSWERING = {"10.99.1.1": "tarvok", "10.99.1.2": "noport", "10.99.1.3": "mipas"}

    def test_rootdevice_answers_carry_each_devices_headers(self):
        with self.lab.app():
            s = udp((self.lab.app_addr, 0))
            group = udp(("", 1900), join=self.lab.app_addr)
        with s, group:
            start = time.monotonic()
            searcher = list(s.getsockname()[:2])
            s.sendto(msearch("upnp:rootdevice", mx=1), GROUP)
            got = collect([s, group], 2.0, start)
        answers = {a[0]: (t, d, a) for t, i, d, a in got if i == 0}
        self.assertEqual(len(answers), len([g for g in got if g[1] == 0]), "one answer per device")
        self.assertEqual(set(answers), set(self.ANSWERING))
        expected = {
            "tarvok": {"LOCATION": "http://10.99.1.1:80/description/0.xml",
                       "SERVER": "Linux/6.1 UPnP/1.0 Tarvok-M1/4.7.9"},
            "noport": {"LOCATION": "http://10.99.1.2/description/1.xml",
                       "SERVER": "Linux/6.1 UPnP/1.0 Nimbrel-X4/1.0.9"},
            "mipas": {"LOCATION": "/description/2.xml", "MIPAS": "1.0", "X-EXTRA": "mipas",
                      "SERVER": "Linux/5.4 build 7 UPnP/1.0 Cam One/2.3"},
        }
        for addr, name in self.ANSWERING.items():
            with self.subTest(device=name):
                t, data, sender = answers[addr]
                self.assertEqual(sender, (addr, 1900))
                start_line, h = headers(data)
                self.assertEqual(start_line, "HTTP/1.1 200 OK")
                self.assertTrue(data.endswith(b"\r\n\r\n"))
                self.assertEqual(h["ST"], "upnp:rootdevice")
                self.assertEqual(h["USN"], f"uuid:{self.uuid_of(name)}::upnp:rootdevice")
                self.assertEqual(h["EXT"], "")
                for key, value in expected[name].items():
                    self.assertEqual(h[key], value, key)
                if "MIPAS" not in expected[name]:
                    self.assertNotIn("MIPAS", h)
        # The device that answers by announcement multicasts a NOTIFY instead.
        # Each answer was due within MX (1 s), as the device's log says: an
        # arrival time would count a busy machine's delays too.
        delays = [e["delay"] for e in self.peer.events("sent")
                  if e["what"] == "answer" and e["to"] == searcher]
        self.assertEqual(len(delays), len(self.ANSWERING), delays)
        self.assertTrue(all(0 <= d < 1.0 for d in delays), delays)
        notes = [(d, a) for t, i, d, a in got if i == 1 and a[0] == "10.99.1.6"]
        self.assertEqual(len(notes), 1)
        start_line, h = headers(notes[0][0])
        self.assertEqual(start_line, "NOTIFY * HTTP/1.1")
        self.assertEqual(h["NTS"], "ssdp:alive")
        self.assertEqual(h["USN"], f"uuid:{self.uuid_of('notifier')}::upnp:rootdevice")
        self.assertNotIn("LOCATION", h)
        self.assertNotIn("SERVER", h)

    def test_delays_are_random_and_below_mx(self):
        for _ in range(4):
            self.search("upnp:rootdevice", mx=2, wait=0)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            delays = [e["delay"] for e in self.peer.events("sent")
                      if e["what"] == "answer" and e["to"][0] == self.lab.app_addr]
            if len(delays) >= 12:
                break
            time.sleep(0.1)
        self.assertGreaterEqual(len(delays), 12)
        self.assertTrue(all(0 <= d < 2 for d in delays), delays)
        self.assertGreater(max(delays) - min(delays), 0.2, "delays are not spread")

    def test_search_targets(self):
        cases = [
            ("ssdp:all", 1, {a: 3 for a in self.ANSWERING}),
            ("uuid:11111111-0000-4000-8000-000000000002", 1, {"10.99.1.2": 1}),
            ("urn:schemas-upnp-org:device:Basic:1", 1, {a: 1 for a in self.ANSWERING}),
            ("urn:schemas-upnp-org:device:Nothing:1", 1, {}),
            ("upnp:rootdevice", "x", {}),   # UDA: an invalid MX is ignored
            ("upnp:rootdevice", 0, {a: 1 for a in self.ANSWERING}),
        ]
        for st, mx, expected in cases:
            with self.subTest(st=st, mx=mx):
                got = self.search(st, mx=mx, wait=1.5)
                counts = {}
                for _, _, sender in got:
                    counts[sender[0]] = counts.get(sender[0], 0) + 1
                self.assertEqual(counts, expected)
                if st == "ssdp:all":
                    sts = sorted(headers(d)[1]["ST"] for _, d, a in got if a[0] == "10.99.1.1")
                    self.assertEqual(sts, sorted(["upnp:rootdevice", "uuid:" + self.uuid_of("tarvok"),
                                                  "urn:schemas-upnp-org:device:Basic:1"]))


class DescriptionTest(PeerCase):
    DEVICES = 2
    A = "10.99.1.1"
    SCENARIO = {"devices": [
        {"name": "normal", "uuid": "22222222-0000-4000-8000-000000000000", "address": A,
         "friendlyName": "Caf\u00e9 & <Bar>", "product": "Pellix", "firmware": "6.0.1"},
        {"name": "not_found", "address": A, "description": "not_found"},
        {"name": "slow", "address": A, "description": "slow", "drip_bytes": 50, "drip_interval": 0.15},
        {"name": "oversized", "address": A, "description": "oversized", "oversized_bytes": 9 << 20},
        {"name": "malformed", "address": A, "description": "malformed"},
        {"name": "non_utf8", "address": A, "description": "non_utf8"},
        {"name": "redirect", "address": A, "description": "redirect"},
        {"name": "never", "address": A, "description": "never"},
        {"name": "refused", "address": A, "description": "refused", "http_port": 8081},
        {"name": "no_link", "address": "10.99.1.2", "presentationURL": None},
        {"name": "empty_link", "address": "10.99.1.2", "presentationURL": ""},
        {"name": "relative_link", "address": "10.99.1.2", "presentationURL": "/index.html"},
        {"name": "wide", "address": A, "description": "wide"},
    ]}

    def fetch(self, index, timeout=3.0, port=80, addr=A):
        """(status, final URL, body, seconds) of a GET, following redirects, no proxy."""
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        start = time.monotonic()
        with self.lab.app():
            try:
                with opener.open(f"http://{addr}:{port}/description/{index}.xml", timeout=timeout) as r:
                    return r.status, r.url, r.read(), time.monotonic() - start
            except urllib.error.HTTPError as e:
                return e.code, e.url, e.read(), time.monotonic() - start

    def parse(self, body):
        return {el.tag.replace(UPNP, ""): el.text for el in ET.fromstring(body).find(UPNP + "device")}

    def test_normal_description(self):
        status, _, body, _ = self.fetch(0)
        self.assertEqual(status, 200)
        fields = self.parse(body.decode("utf-8"))
        self.assertEqual(fields["friendlyName"], "Caf\u00e9 & <Bar>")
        self.assertEqual(fields["modelName"], "Pellix")
        self.assertEqual(fields["modelNumber"], "6.0.1")
        self.assertEqual(fields["UDN"], "uuid:22222222-0000-4000-8000-000000000000")
        self.assertEqual(fields["presentationURL"], "http://10.99.1.1:80/")

    def test_presentation_url_forms(self):
        for index, expected in [(9, None), (10, ""), (11, "/index.html")]:
            with self.subTest(index=index):
                status, _, body, _ = self.fetch(index, addr="10.99.1.2")
                self.assertEqual(status, 200)
                fields = self.parse(body)
                if expected is None:
                    self.assertNotIn("presentationURL", fields)
                else:
                    self.assertEqual(fields["presentationURL"] or "", expected)

    def test_broken_descriptions(self):
        status, _, body, _ = self.fetch(1)
        self.assertEqual(status, 404)

        status, _, body, _ = self.fetch(4)
        self.assertEqual(status, 200)
        with self.assertRaises(ET.ParseError):
            ET.fromstring(body)

        status, _, body, _ = self.fetch(5)
        self.assertEqual(status, 200)
        with self.assertRaises(UnicodeDecodeError):
            body.decode("utf-8")
        self.assertIn("Caf\u00e9", self.parse(body)["friendlyName"])  # valid Latin-1 document

        status, url, body, _ = self.fetch(6)
        self.assertEqual((status, url), (200, "http://10.99.1.1:80/description/6/final.xml"))
        self.assertEqual(self.parse(body)["friendlyName"], "redirect")

    def test_slow_and_oversized_bodies(self):
        status, _, body, seconds = self.fetch(2, timeout=1.0)  # each read is quick
        self.assertEqual(status, 200)
        self.assertGreater(seconds, (len(body) // 50 - 1) * 0.15)
        self.assertGreater(seconds, 1.0)
        self.assertEqual(self.parse(body)["friendlyName"], "slow")

        status, _, body, _ = self.fetch(3)
        self.assertEqual(status, 200)
        self.assertGreaterEqual(len(body), 9 << 20)
        self.assertEqual(self.parse(body)["friendlyName"], "oversized")

    def test_wide_description(self):
        status, _, body, _ = self.fetch(12)
        self.assertEqual(status, 200)
        # About 1 MB, and still within a reader's 1 MiB limit.
        self.assertGreater(len(body), 1_000_000)
        self.assertLess(len(body), 1 << 20)
        root = ET.fromstring(body)
        names = [child.tag for child in root]
        self.assertEqual(names.count(UPNP + "device"), 1)
        wide = [n for n in names if n.startswith(UPNP + "w")]
        self.assertEqual(len(wide), 100_000)
        self.assertEqual(len(set(wide)), 100_000, "the elements are distinct")
        self.assertTrue(all(child.text is None and len(child) == 0
                            for child in root if child.tag in wide[:10]))
        self.assertEqual(self.parse(body)["friendlyName"], "wide")

    def test_never_answers_and_refused(self):
        with self.assertRaises((socket.timeout, urllib.error.URLError)):
            self.fetch(7, timeout=1.0)
        with self.assertRaises(urllib.error.URLError) as caught:
            self.fetch(8, port=8081)
        self.assertIsInstance(caught.exception.reason, ConnectionRefusedError)

    def test_requests_are_logged(self):
        with self.lab.app():
            conn = http.client.HTTPConnection(self.A, 80, timeout=3)
            conn.request("GET", "/description/0.xml", headers={"X-Probe": "yes"})
        conn.getresponse().read()
        conn.close()
        probes = [e for e in self.peer.events("http") if "X-Probe: yes" in e["headers"]]
        self.assertEqual(len(probes), 1)
        self.assertEqual(probes[0]["request"], "GET /description/0.xml HTTP/1.1")
        self.assertEqual(probes[0]["device"], "normal")
        self.assertEqual(probes[0]["from"][0], self.lab.app_addr)


class LegacyTest(PeerCase):
    DEVICES = 3
    SCENARIO = {"devices": [
        {"name": "old", "kind": "legacy", "address": "10.99.1.1", "legacy_answer": "HELLO {name}",
         "legacy_repeat": 2, "legacy_interval": 0.3},
        {"name": "dual", "kind": "both", "address": "10.99.1.2"},
        {"name": "upnp", "address": "10.99.1.3"},
    ]}

    def request(self, payload_of_port, listeners=1):
        with self.lab.app():
            socks = [udp((self.lab.app_addr, 0), broadcast=True) for _ in range(listeners)]
        try:
            payload = payload_of_port(socks[-1].getsockname()[1])
            socks[0].sendto(payload, ("255.255.255.255", 8008))
            return payload, collect(socks, 0.8)
        finally:
            for s in socks:
                s.close()

    def test_broadcast_request_is_answered_by_legacy_devices(self):
        before = len(self.peer.events("sent"))
        payload, got = self.request(lambda port: b"DISCOVER_ZENTRIVOL_REQUEST %d" % port)
        answers = sorted((a, d) for _, _, d, a in got)
        self.assertEqual(answers, [(("10.99.1.1", 8008), b"HELLO old"), (("10.99.1.1", 8008), b"HELLO old"),
                                   (("10.99.1.2", 8008), b"ZENTRIVOL_DEVICE dual")])
        # Spaced by legacy_interval, as the device scheduled them (arrival
        # times may bunch up on a busy machine).
        repeats = sorted(e["delay"] for e in self.peer.events("sent")[before:]
                         if e["what"] == "legacy" and e["device"] == "old")
        self.assertEqual(repeats, [0, 0.3], "repeats are spaced by legacy_interval")
        logged = [e for e in self.peer.events("recv") if e["socket"] == "legacy"]
        self.assertEqual(base64.b64decode(logged[-1]["data"]), payload)

    def test_answers_go_to_the_port_named_in_the_request(self):
        _, got = self.request(lambda port: b"DISCOVER_ZENTRIVOL_REQUEST %d" % port, listeners=2)
        self.assertEqual({i for _, i, _, _ in got}, {1})
        self.assertEqual(len(got), 3)

    def test_malformed_requests_are_ignored(self):
        for make in [lambda p: b"DISCOVER_ZENTRIVOL_REQUEST %d\r\n" % p,
                     lambda p: b"DISCOVER_ZENTRIVOL_REQUEST  %d" % p,
                     lambda p: b"DISCOVER_ZENTRIVOL_REQUEST%d" % p,
                     lambda p: b"DISCOVER_ZENTRIVOL_REQUEST 0%d" % p,
                     lambda p: b"discover_zentrivol_request %d" % p,
                     lambda p: b"DISCOVER_ZENTRIVOL_REQUEST"]:
            payload, got = self.request(make)
            with self.subTest(payload=payload):
                self.assertEqual(got, [])


class SettingsTest(PeerCase):
    DEVICES = 6
    SCENARIO = {"devices": [
        {"name": "accept", "uuid": "33333333-0000-4000-8000-000000000001", "address": "10.99.1.1",
         "settings": "accept", "product": "Tarvok-M1", "firmware": "4.8.0"},
        {"name": "reject", "uuid": "33333333-0000-4000-8000-000000000002", "address": "10.99.1.2",
         "settings": "reject"},
        {"name": "by_notify", "uuid": "33333333-0000-4000-8000-000000000003", "address": "10.99.1.3",
         "settings": "accept_notify", "settings_delay": 0.3},
        {"name": "mute", "uuid": "33333333-0000-4000-8000-000000000004", "address": "10.99.1.4",
         "settings": "none"},
        {"name": "password", "uuid": "33333333-0000-4000-8000-000000000005", "address": "10.99.1.5",
         "settings": "accept", "settings_password": "s3cret;\u00fc"},
        {"name": "meddler", "uuid": "33333333-0000-4000-8000-000000000006", "address": "10.99.1.6",
         "settings": "reject", "settings_any_uuid": True},
    ]}

    def change(self, uuid, password=""):
        request = msearch(f"uuid:{uuid}", mx=2, extra=f"MIPAS:{password};0;10.0.0.5;255.255.255.0;0.0.0.0;\r\n")
        with self.lab.app():
            s = udp((self.lab.app_addr, 0))
            group = udp(("", 1900), join=self.lab.app_addr)
        with s, group:
            s.sendto(request, GROUP)
            got = collect([s, group], 1.0)
            return request, s.getsockname(), got

    def test_verdicts(self):
        # (device, password, verdict by unicast, verdict by NOTIFY); "meddler"
        # rejects every request, so only the named device's answers count here.
        cases = [("accept", "", "Accepted", None), ("reject", "", "Rejected", None),
                 ("by_notify", "", None, "Accepted"), ("mute", "", None, None),
                 ("password", "s3cret;\u00fc", "Accepted", None), ("password", "wrong", "Rejected", None)]
        for name, password, unicast, notify in cases:
            with self.subTest(device=name, password=password):
                addr = self.device(name)["address"]
                _, _, got = self.change(self.uuid_of(name), password)
                mine = [(i, d) for _, i, d, a in got if a[0] == addr and a[1] == 1900]
                verdicts = {i: headers(d) for i, d in mine}
                self.assertEqual(len(mine), len(verdicts), "one verdict per channel")
                expected = {i: v for i, v in ((0, unicast), (1, notify)) if v}
                self.assertEqual({i: h["MIPAS"] for i, (_, h) in verdicts.items()}, expected)
                for i, (start, h) in verdicts.items():
                    self.assertEqual(start, "NOTIFY * HTTP/1.1" if i else "HTTP/1.1 200 OK")
                    self.assertEqual(h["USN"], f"uuid:{self.uuid_of(name)}")

    def test_any_uuid_device_rejects_requests_for_others(self):
        _, _, got = self.change("44444444-0000-4000-8000-000000000000")
        got = [g for g in got if g[3][0] != self.lab.app_addr]  # our own request, looped back
        self.assertEqual(len(got), 1)
        _, i, data, sender = got[0]
        self.assertEqual((i, sender), (0, ("10.99.1.6", 1900)))
        self.assertEqual(headers(data)[1]["MIPAS"], "Rejected")
        self.assertEqual(headers(data)[1]["USN"], f"uuid:{self.uuid_of('meddler')}")

    def test_log_holds_the_exact_request(self):
        request, source, _ = self.change(self.uuid_of("mute"), "p\u00e4ss;word")
        recv = [e for e in self.peer.events("recv") if e["from"] == list(source)]
        self.assertEqual([base64.b64decode(e["data"]) for e in recv], [request])
        self.assertEqual(recv[0]["socket"], "ssdp")
        settings = [e for e in self.peer.events("settings") if e["from"] == list(source)]
        self.assertEqual(settings[0]["fields"], {"password": "p\u00e4ss;word", "dhcp": "0", "ip": "10.0.0.5",
                                                 "netmask": "255.255.255.0", "gateway": "0.0.0.0"})


class AnnouncementTest(PeerCase):
    DEVICES = 5
    FLOODERS = ("10.99.1.3", "10.99.1.4")
    FLAPPER = ("10.99.1.5", 1900)
    SCENARIO = {"devices": [
        {"name": "periodic", "uuid": "55555555-0000-4000-8000-000000000001", "address": "10.99.1.1",
         "notify_interval": 0.25, "notify_nts": "ssdp:byebye", "search_answer": "none"},
        {"name": "at_start", "uuid": "55555555-0000-4000-8000-000000000002", "address": "10.99.1.2",
         "notify_on_start": True, "mipas_header": "", "search_answer": "none"},
        {"name": "flapper", "uuid": "55555555-0000-4000-8000-000000000005", "address": "10.99.1.5",
         "flap_min": 0.1, "flap_max": 0.2, "search_answer": "none"},
    ]}

    @classmethod
    def before_peer(cls):
        # Listening from before the peer starts, so that its first announcements are kept.
        with cls.lab.app():
            group = udp(("", 1900), join=cls.lab.app_addr)
        cls.heard = []
        cls.listening = True

        def listen():
            with group:
                while cls.listening:
                    cls.heard += [(t, d, a) for t, _, d, a in collect([group], 0.1, start=0)]

        thread = threading.Thread(target=listen)
        thread.start()
        cls.addClassCleanup(thread.join)
        cls.addClassCleanup(setattr, cls, "listening", False)

    def test_start_and_periodic_announcements(self):
        time.sleep(1.5)
        by_sender = {}
        for _, data, sender in self.heard:
            if sender[0] not in self.FLOODERS and sender != self.FLAPPER:
                by_sender.setdefault(sender, []).append(data)
        self.assertEqual(set(by_sender), {("10.99.1.1", 1900), ("10.99.1.2", 1900)})
        self.assertEqual(len(by_sender[("10.99.1.2", 1900)]), 1)
        self.assertGreaterEqual(len(by_sender[("10.99.1.1", 1900)]), 4)
        start, h = headers(by_sender[("10.99.1.2", 1900)][0])
        self.assertEqual(start, "NOTIFY * HTTP/1.1")
        self.assertEqual((h["NT"], h["NTS"], h["MIPAS"]), ("upnp:rootdevice", "ssdp:alive", ""))
        self.assertEqual(h["LOCATION"], "http://10.99.1.2:80/description/1.xml")
        self.assertEqual(headers(by_sender[("10.99.1.1", 1900)][-1])[1]["NTS"], "ssdp:byebye")

    def test_flapping_device_leaves_and_comes_back_in_turn(self):
        time.sleep(1.5)
        heard = [headers(d)[1] for _, d, a in self.heard if a == self.FLAPPER]
        self.assertGreaterEqual(len(heard), 4)
        # It starts present, so its first word is a goodbye; then the two alternate.
        self.assertEqual([h["NTS"] for h in heard],
                         ["ssdp:byebye", "ssdp:alive"] * (len(heard) // 2) + ["ssdp:byebye"] * (len(heard) % 2))
        uuid = self.uuid_of("flapper")
        for h in heard:
            self.assertEqual(h["USN"], f"uuid:{uuid}::upnp:rootdevice")
            if h["NTS"] == "ssdp:byebye":
                self.assertNotIn("LOCATION", h)
            else:
                self.assertEqual(h["LOCATION"], "http://10.99.1.5:80/description/2.xml")
        # The log says the state it left the device in, change by change.
        changes = [e for e in self.peer.events("flap") if e["device"] == "flapper"]
        self.assertGreaterEqual(len(changes), len(heard))
        self.assertEqual([e["state"] for e in changes[:len(heard)]],
                         ["gone" if h["NTS"] == "ssdp:byebye" else "present" for h in heard])
        self.assertEqual({e["uuid"] for e in changes}, {uuid})

    def test_flood_mode(self):
        flood = subprocess.Popen([str(NETLAB), "exec", self.lab.name, "dev", PYTHON, str(PEER), "flood",
                                  "--from", "10.99.1.3", "--rate", "400", "--seconds", "1"],
                                 stdout=subprocess.PIPE, text=True)
        report, _ = flood.communicate(timeout=10)
        self.assertEqual(flood.returncode, 0)
        time.sleep(0.3)
        flooded = [(t, d) for t, d, a in self.heard if a[0] == "10.99.1.3"]
        self.assertGreaterEqual(len(flooded), 300)
        self.assertLessEqual(len(flooded), 400)
        self.assertEqual(len({d for _, d in flooded}), 1, "flood datagrams are identical")
        # Paced, not a burst: the last of 400 at 400 a second goes out 1 s in,
        # by the flood's own clock (arrival times may bunch up on a busy machine).
        seconds = float(re.fullmatch(r"sent 400 NOTIFY in ([0-9.]+) s\n", report).group(1))
        self.assertGreaterEqual(seconds, 0.99, "flood is paced, not a burst")

    def test_flood_of_distinct_usn_lines_from_many_senders(self):
        flood = subprocess.Popen([str(NETLAB), "exec", self.lab.name, "dev", PYTHON, str(PEER), "flood",
                                  "--from", self.FLOODERS[0], "--from", self.FLOODERS[1],
                                  "--to", f"{self.lab.app_addr}:1900", "--distinct", "--usn-lines", "300",
                                  "--non-utf8", "--rate", "200", "--seconds", "0.5"],
                                 stdout=subprocess.DEVNULL)
        self.assertEqual(flood.wait(10), 0)
        time.sleep(0.3)
        flooded = [(d, a) for _, d, a in self.heard if a[0] == self.FLOODERS[1]] + \
                  [(d, a) for _, d, a in self.heard if a[0] == self.FLOODERS[0] and b"X-FLOOD-NUMBER" in d]
        self.assertEqual(len(flooded), 100)
        self.assertEqual(len({d for d, _ in flooded}), 100, "every datagram differs")
        self.assertEqual({a[0] for _, a in flooded}, set(self.FLOODERS))
        not_text = {}
        for data, sender in flooded:
            self.assertLessEqual(len(data), 8192)
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                not_text[sender[0]] = not_text.get(sender[0], 0) + 1
            usn = [line for line in data.split(b"\r\n") if line.startswith(b"USN:")]
            self.assertEqual(len(usn), 300)
            self.assertTrue(all(line.count(b":") < 2 for line in usn), "no USN has a UUID field")
        self.assertEqual(not_text, {source: 25 for source in self.FLOODERS})


class RobustnessTest(PeerCase):
    DEVICES = 3
    SCENARIO = {"devices": [
        {"name": "hostile", "address": "10.99.1.1", "search_answer": "hostile", "response_delay": 0},
        {"name": "decent", "address": "10.99.1.2"},
        {"name": "swarm", "address": "10.99.1.3", "uuid": "66666666-0000-4000-8000-000000000000",
         "answers": 5, "server": "Linux/6.1 UPnP/1.0 Swarm-{answer}/1.0", "description": "never"},
    ]}

    def test_many_distinct_answers_from_one_address(self):
        got = self.search("upnp:rootdevice", mx=1, wait=1.5)
        swarm = [headers(d)[1] for _, d, a in got if a == ("10.99.1.3", 1900)]
        self.assertEqual(len(swarm), 5)
        swarm.sort(key=lambda h: h["SERVER"])
        self.assertEqual([h["SERVER"] for h in swarm],
                         [f"Linux/6.1 UPnP/1.0 Swarm-{k}/1.0" for k in range(5)])
        self.assertEqual([h["LOCATION"] for h in swarm],
                         [f"http://10.99.1.3:80/description/2.xml?answer={k}" for k in range(5)])
        uuids = [h["USN"].split("::")[0] for h in swarm]
        self.assertEqual(uuids[0], "uuid:66666666-0000-4000-8000-000000000000")
        self.assertEqual(len(set(uuids)), 5)
        # A search for one report's UUID is answered by that report alone.
        got = self.search(uuids[3], mx=1, wait=1.5)
        self.assertEqual([headers(d)[1]["SERVER"] for _, d, a in got if a[0] == "10.99.1.3"],
                         ["Linux/6.1 UPnP/1.0 Swarm-3/1.0"])

    def test_hostile_answers(self):
        got = self.search("upnp:rootdevice", mx=1, wait=1.5)
        hostile = [d for _, d, a in got if a[0] == "10.99.1.1"]
        self.assertGreaterEqual(len(hostile), 10)
        self.assertTrue(any(len(d) > 8192 for d in hostile))
        self.assertTrue(any(len(d.split(b"\r\n")) > 4000 for d in hostile))
        with self.assertRaises(UnicodeDecodeError):
            b"".join(hostile).decode("utf-8")
        self.assertEqual(len([a for _, _, a in got if a[0] == "10.99.1.2"]), 1)

    def test_survives_garbage(self):
        out = self.lab.exec("app", PYTHON, str(PEER), "hostile", "--from", self.lab.app_addr,
                            "--repeat", "3", capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        sizes = [e["size"] for e in self.peer.events("recv") if e["from"][0] == self.lab.app_addr]
        self.assertIn(60000, sizes)
        self.assertIn(0, sizes)
        got = self.search("upnp:rootdevice", mx=1, wait=1.5)
        self.assertEqual(len([a for _, _, a in got if a[0] == "10.99.1.2"]), 1)
        self.assertIsNone(self.peer.proc.poll())
        self.assertEqual(self.peer.events("error"), [])


class ShutdownTest(PeerCase):
    DEVICES = 1
    SCENARIO = {"devices": [{"name": "never", "address": "10.99.1.1", "description": "never",
                             "notify_interval": 0.1}]}

    def test_sigterm_ends_cleanly_with_a_connection_held_open(self):
        with self.lab.app():
            conn = socket.create_connection(("10.99.1.1", 80), timeout=3)
        with conn:
            conn.sendall(b"GET /description/0.xml HTTP/1.1\r\nHost: x\r\n\r\n")
            deadline = time.monotonic() + 5
            while not self.peer.events("http") and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(self.peer.events("http"))
            start = time.monotonic()
            self.assertEqual(self.peer.stop(timeout=10), 0)
            self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(self.peer.events()[-1]["event"], "stopped")


class ScenarioFileTest(unittest.TestCase):
    """Scenario validation; needs no network."""

    def check(self, scenario):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            f.write(scenario if isinstance(scenario, str) else json.dumps(scenario))
            f.flush()
            return subprocess.run([PYTHON, str(PEER), "check", f.name], capture_output=True, text=True)

    def test_shipped_scenarios_are_valid(self):
        files = sorted((HERE / "scenarios").glob("*.json"))
        self.assertTrue(files)
        for path in files:
            with self.subTest(path.name):
                out = subprocess.run([PYTHON, str(PEER), "check", str(path)], capture_output=True, text=True)
                self.assertEqual(out.returncode, 0, out.stderr)

    def test_mistakes_are_reported(self):
        ok = {"address": "10.99.1.1"}
        cases = [
            ("{not json", "quorvel_peer: "),
            ({"devices": [dict(ok, colour="red")]}, "unknown keys ['colour']"),
            ({"devices": [dict(ok, description="sometimes")]}, "description must be one of"),
            ({"devices": [dict(ok, settings="maybe")]}, "settings must be one of"),
            ({"devices": [{"address": "10.99.1"}]}, "address must be"),
            ({"devices": [dict(ok, http_port=70000)]}, "http_port out of range"),
            ({"devices": [dict(ok, extra_headers=["A: b\r\nC: d"])]}, "extra_headers"),
            ({"devices": [dict(ok, uuid="u"), {"address": "10.99.1.2", "uuid": "u"}]}, "uuid already used"),
            ({"devices": [dict(ok, response_delay=True)]}, "response_delay"),
            ({"devices": [dict(ok, answers=0)]}, "answers must be a whole number"),
            ({"devices": [dict(ok, answers=2.5)]}, "answers must be a whole number"),
            ({"devices": [dict(ok, flap_min=5, flap_max=1)]}, "flap_min must not exceed flap_max"),
            ({"device": []}, "'devices' list"),
        ]
        for scenario, message in cases:
            with self.subTest(scenario=scenario):
                out = self.check(scenario)
                self.assertEqual(out.returncode, 2)
                self.assertIn(message, out.stderr)
        self.assertEqual(self.check({"devices": [ok]}).returncode, 0)


if __name__ == "__main__":
    unittest.main()
