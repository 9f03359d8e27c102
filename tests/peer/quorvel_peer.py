#!/usr/bin/python3
"""Simulated network devices for Quorvel's tests, benchmarks and demo.

Written apart from the program (standard library only) so that it cannot share
the program's mistakes. Run it inside the device side of a netlab.

  quorvel_peer.py run SCENARIO.json --log FILE [--seed N]
      Bind every simulated device (SSDP answers, NOTIFY, description over
      HTTP, legacy answers, settings verdicts), print READY, run until
      SIGTERM or SIGINT. Every datagram received is logged to FILE as a JSON
      line (exact bytes in base64).
  quorvel_peer.py check SCENARIO.json
      Validate a scenario file and exit.
  quorvel_peer.py flood --from ADDR [--from ADDR ...] [--rate R] [--seconds S]
                        [--uuid U] [--server TEXT] [--location URL]
                        [--to ADDR[:PORT]] [--distinct] [--usn-lines N] [--non-utf8]
      Send a NOTIFY R times a second for S seconds, to the SSDP group (or to
      --to), from the given addresses in turn: one identical datagram, or
      every one different (--distinct), with N malformed USN lines, or every
      second one of each sender not UTF-8.
  quorvel_peer.py hostile --from ADDR [--repeat N] [--to ADDR[:PORT]]
      Send malformed datagrams (invalid UTF-8, truncated, over 8 KiB,
      thousands of header lines, ...) to the SSDP group (or to --to).

The scenario format is described in tests/peer/README.md.
"""

import argparse
import asyncio
import base64
import functools
import json
import random
import re
import resource
import signal
import socket
import sys
import time
import uuid as uuidlib
from xml.sax.saxutils import escape

SSDP_GROUP = "239.255.255.250"
SSDP_GROUP6_LINK = "ff02::c"
SSDP_GROUP6_SITE = "ff05::c"
SSDP_PORT = 1900
LEGACY_PORT = 8008
LEGACY_REQUEST = re.compile(rb"DISCOVER_ZENTRIVOL_REQUEST ([1-9][0-9]{0,4})")
# UDA 1.1: a device answers within MX seconds and treats larger MX as 5.
MX_CAP = 5
# Answers waiting for their delay; a storm of searches must not grow memory without bound.
MAX_PENDING = 200_000

KINDS = ("ssdp", "legacy", "both")
LOCATIONS = ("normal", "no_port", "relative", "garbage", "absent")
DESCRIPTIONS = ("normal", "not_found", "slow", "oversized", "malformed", "non_utf8",
                "redirect", "never", "refused", "wide")
SEARCH_ANSWERS = ("unicast", "notify", "both", "none", "hostile")
SETTINGS = ("accept", "reject", "accept_notify", "reject_notify", "none")
RECORDS = ("sent", "http")

DEFAULTS = {
    "name": None,                 # "device<index>"
    "kind": "ssdp",
    "address": None,              # required
    "address6": None,             # a second, IPv6 address of a dual-stack device
    "uuid": None,                 # derived from address and index
    "friendlyName": None,         # the name
    "manufacturer": "Simulated Devices",
    "manufacturerURL": "http://example.invalid/",
    "modelName": None,            # the product
    "modelNumber": None,          # the firmware
    "modelDescription": "Simulated device",
    "serialNumber": None,         # the index
    "deviceType": "urn:schemas-upnp-org:device:Basic:1",
    "presentationURL": "http://{addr}:{port}/",
    "description_extra": "",
    "product": "SimDevice",
    "firmware": "1.0",
    "server": "Linux/6.1 UPnP/1.0 {product}/{firmware}",
    "usn": None,                  # "uuid:{uuid}::{st}"
    "mipas_header": None,
    "extra_headers": [],
    "location": "normal",
    "location_text": None,
    "http_port": 80,
    "description": "normal",
    "drip_interval": 0.5,
    "drip_bytes": 16,
    "oversized_bytes": 16 * 1024 * 1024,
    "wide_elements": 100_000,
    "search_answer": "unicast",
    "search_via": "any",
    "answers": 1,
    "response_delay": None,       # random below MX
    "notify_on_start": False,
    "notify_interval": 0,
    "notify_nts": "ssdp:alive",
    "max_age": 1800,
    "flap_min": 0,                # leaves (byebye) and comes back (alive) at random
    "flap_max": 0,                # intervals in [flap_min, flap_max] s; 0 = stays
    "flap_until": 0,              # s after start when flapping stops; 0 = never
    "legacy_answer": "ZENTRIVOL_DEVICE {name}",
    "legacy_repeat": 1,
    "legacy_delay": 0,
    "legacy_interval": 0,
    "settings": "none",
    "settings_any_uuid": False,
    "settings_delay": 0,
    "settings_password": None,
    "record": list(RECORDS),
}
# Which M-SEARCH a device answers: any, or only one sent to its own address
# (UDA 1.1 unicast search: HOST names the device, no MX).
SEARCH_VIAS = ("any", "unicast")
ENUMS = {"kind": KINDS, "location": LOCATIONS, "description": DESCRIPTIONS,
         "search_answer": SEARCH_ANSWERS, "search_via": SEARCH_VIAS, "settings": SETTINGS}
NUMBERS = ("http_port", "drip_interval", "drip_bytes", "oversized_bytes", "wide_elements",
           "answers", "notify_interval", "legacy_repeat", "legacy_delay", "legacy_interval",
           "settings_delay", "max_age", "flap_min", "flap_max", "flap_until")
NULLABLE_TEXT = ("friendlyName", "manufacturer", "manufacturerURL", "modelName",
                 "modelNumber", "modelDescription", "serialNumber", "deviceType",
                 "presentationURL", "server", "usn", "mipas_header", "location_text",
                 "uuid", "name", "settings_password", "address6")


class ScenarioError(Exception):
    pass


class Device:
    """One simulated device: the scenario entry with its defaults filled in."""

    def __init__(self, index, entry):
        if not isinstance(entry, dict):
            raise ScenarioError(f"device {index}: not an object")
        unknown = set(entry) - set(DEFAULTS)
        if unknown:
            raise ScenarioError(f"device {index}: unknown keys {sorted(unknown)}")
        conf = dict(DEFAULTS)
        conf.update(entry)
        for key, allowed in ENUMS.items():
            if conf[key] not in allowed:
                raise ScenarioError(f"device {index}: {key} must be one of {allowed}")
        for key in NUMBERS:
            if isinstance(conf[key], bool) or not isinstance(conf[key], (int, float)) or conf[key] < 0:
                raise ScenarioError(f"device {index}: {key} must be a number >= 0")
        if conf["flap_min"] > conf["flap_max"]:
            raise ScenarioError(f"device {index}: flap_min must not exceed flap_max")
        for key in NULLABLE_TEXT:
            if conf[key] is not None and not isinstance(conf[key], str):
                raise ScenarioError(f"device {index}: {key} must be text or null")
        if conf["response_delay"] is not None and (
                isinstance(conf["response_delay"], bool)
                or not isinstance(conf["response_delay"], (int, float)) or conf["response_delay"] < 0):
            raise ScenarioError(f"device {index}: response_delay must be null or a number >= 0")
        if not (isinstance(conf["extra_headers"], list)
                and all(isinstance(h, str) and "\r" not in h and "\n" not in h
                        for h in conf["extra_headers"])):
            raise ScenarioError(f"device {index}: extra_headers must be a list of single lines")
        if not (isinstance(conf["record"], list) and set(conf["record"]) <= set(RECORDS)):
            raise ScenarioError(f"device {index}: record must be a list drawn from {RECORDS}")
        if is_ipv6(conf["address"]):
            if not valid_ipv6(conf["address"]):
                raise ScenarioError(f"device {index}: address is no IPv6 address")
            if conf["address6"] is not None:
                raise ScenarioError(f"device {index}: address6 is for a device with an IPv4 address")
            if conf["kind"] != "ssdp" or conf["settings"] != "none":
                raise ScenarioError(f"device {index}: the legacy and settings protocols are IPv4 only")
        else:
            try:
                socket.inet_aton(conf["address"])
                if conf["address"].count(".") != 3:
                    raise OSError
            except (OSError, TypeError):
                raise ScenarioError(
                    f"device {index}: address must be a dotted IPv4 or an IPv6 address") from None
        if conf["address6"] is not None and not valid_ipv6(conf["address6"]):
            raise ScenarioError(f"device {index}: address6 is no IPv6 address")
        if not 0 < conf["http_port"] < 65536 or int(conf["http_port"]) != conf["http_port"]:
            raise ScenarioError(f"device {index}: http_port out of range")
        if conf["answers"] < 1 or int(conf["answers"]) != conf["answers"]:
            raise ScenarioError(f"device {index}: answers must be a whole number >= 1")

        self.index = index
        self.conf = conf
        self.given = set(entry)  # null given means "leave out", not "use the default"
        self.addr = conf["address"]
        # Each family's address (None where the device has none); a
        # link-local IPv6 one carries its interface: fe80::1:2%qdev0.
        self.addr4 = None if is_ipv6(self.addr) else self.addr
        self.addr6 = self.addr if is_ipv6(self.addr) else conf["address6"]
        self.port = int(conf["http_port"])
        self.kind = conf["kind"]
        self.name = conf["name"] or f"device{index}"
        self.uuid = conf["uuid"] if conf["uuid"] is not None else str(
            uuidlib.uuid5(uuidlib.NAMESPACE_URL, f"quorvel-peer/{self.addr}/{index}"))
        self.path = f"/description/{index}.xml"
        self.final_path = f"/description/{index}/final.xml"
        self.vars = {"addr": url_host(self.addr), "port": str(self.port), "uuid": self.uuid,
                     "name": self.name, "index": str(index),
                     "product": conf["product"], "firmware": conf["firmware"]}

    def __getitem__(self, key):
        return self.conf[key]

    @property
    def speaks_ssdp(self):
        return self.kind in ("ssdp", "both")

    @property
    def speaks_legacy(self):
        return self.kind in ("legacy", "both")

    def answer_uuid(self, answer):
        """The UUID that the device's report number `answer` carries (0: the device's own)."""
        if answer == 0:
            return self.uuid
        return str(uuidlib.uuid5(uuidlib.NAMESPACE_URL, f"quorvel-peer/{self.uuid}/{answer}"))

    def fill(self, text, answer=0):
        """Replaces {addr}, {port}, {uuid}, {name}, {index}, {product}, {firmware} and
        {answer} (the report's number); other braces stay."""
        for key, value in self.vars.items():
            if key == "uuid":
                value = self.answer_uuid(answer)
            text = text.replace("{" + key + "}", value)
        return text.replace("{answer}", str(answer))

    def addresses(self):
        return [a for a in (self.addr4, self.addr6) if a is not None]

    def location(self, answer=0, ipv6=None):
        """The LOCATION of a report sent on IPv6 (or IPv4): the device's address of that family."""
        if self["location_text"] is not None:
            return self.fill(self["location_text"], answer)
        form = self["location"]
        host = url_host(self.addr if ipv6 is None else (self.addr6 if ipv6 else self.addr4))
        # Each of several reports names a description URL of its own.
        query = f"?answer={answer}" if self["answers"] > 1 else ""
        if form == "normal":
            return f"http://{host}:{self.port}{self.path}{query}"
        if form == "no_port":
            return f"http://{host}{self.path}{query}"
        if form == "relative":
            return self.path + query
        if form == "garbage":
            return f"not a url %%% {self.answer_uuid(answer)}"
        return None

    def usn(self, suffix, answer=0):
        if self["usn"] is not None:
            return self.fill(self["usn"], answer)
        uuid = self.answer_uuid(answer)
        return f"uuid:{uuid}::{suffix}" if suffix else f"uuid:{uuid}"

    def _common_headers(self, target_lines, usn_suffix, answer, ipv6=None):
        lines = []
        location = self.location(answer, ipv6)
        if location is not None:
            lines.append(f"LOCATION: {location}")
        if self["server"] is not None:
            lines.append(f"SERVER: {self.fill(self['server'], answer)}")
        lines += target_lines
        lines.append(f"USN: {self.usn(usn_suffix, answer)}")
        if self["mipas_header"] is not None:
            lines.append(f"MIPAS: {self.fill(self['mipas_header'], answer)}")
        lines.extend(self.fill(h, answer) for h in self["extra_headers"])
        return lines

    def search_response(self, st, answer=0, ipv6=None):
        suffix = "" if st.startswith("uuid:") else st
        lines = ["HTTP/1.1 200 OK", f"CACHE-CONTROL: max-age={self['max_age']}",
                 f"DATE: {time.strftime('%a, %d %b %Y %H:%M:%S GMT', time.gmtime())}", "EXT:"]
        lines += self._common_headers([f"ST: {st}"], suffix, answer, ipv6)
        return encode_lines(lines)

    def notify(self, nt="upnp:rootdevice", answer=0, ipv6=False):
        host = "[FF02::C]" if ipv6 else SSDP_GROUP
        lines = ["NOTIFY * HTTP/1.1", f"HOST: {host}:{SSDP_PORT}",
                 f"CACHE-CONTROL: max-age={self['max_age']}"]
        lines += self._common_headers([f"NT: {nt}", f"NTS: {self['notify_nts']}"], nt, answer,
                                      ipv6 if self.addr6 and self.addr4 else None)
        return encode_lines(lines)

    def byebye(self, nt="upnp:rootdevice", ipv6=False):
        host = "[FF02::C]" if ipv6 else SSDP_GROUP
        return encode_lines(["NOTIFY * HTTP/1.1", f"HOST: {host}:{SSDP_PORT}", f"NT: {nt}",
                             "NTS: ssdp:byebye", f"USN: {self.usn(nt)}"])

    def verdict(self, word, as_notify):
        # USN and MIPAS come first so that a SERVER or LOCATION quirk of this
        # device cannot hide the verdict from a reader that stops at a bad line.
        if as_notify:
            lines = ["NOTIFY * HTTP/1.1", f"HOST: {SSDP_GROUP}:{SSDP_PORT}",
                     f"NT: uuid:{self.uuid}", "NTS: ssdp:alive"]
        else:
            lines = ["HTTP/1.1 200 OK", "CACHE-CONTROL: max-age=1800", "EXT:",
                     f"ST: uuid:{self.uuid}"]
        lines += [f"USN: {self.usn('')}", f"MIPAS: {word}"]
        if self["server"] is not None:
            lines.append(f"SERVER: {self.fill(self['server'])}")
        return encode_lines(lines)

    def description_xml(self):
        """The UPnP description as text (UTF-8 unless a behaviour says otherwise)."""
        fields = [
            ("deviceType", self["deviceType"]),
            ("friendlyName", self["friendlyName"] if "friendlyName" in self.given else self.name),
            ("manufacturer", self["manufacturer"]),
            ("manufacturerURL", self["manufacturerURL"]),
            ("modelDescription", self["modelDescription"]),
            ("modelName", self["modelName"] if "modelName" in self.given else self["product"]),
            ("modelNumber", self["modelNumber"] if "modelNumber" in self.given else self["firmware"]),
            ("serialNumber", self["serialNumber"] if "serialNumber" in self.given else str(self.index)),
            ("UDN", f"uuid:{self.uuid}"),
            ("presentationURL", self["presentationURL"]),
        ]
        body = "".join(f"    <{tag}>{escape(self.fill(value))}</{tag}>\n"
                       for tag, value in fields if value is not None)
        return ('<?xml version="1.0" encoding="utf-8"?>\n'
                '<root xmlns="urn:schemas-upnp-org:device-1-0">\n'
                "  <specVersion>\n    <major>1</major>\n    <minor>0</minor>\n  </specVersion>\n"
                "  <device>\n" + body + self["description_extra"] + "  </device>\n</root>\n")


def is_ipv6(address):
    return isinstance(address, str) and ":" in address


def valid_ipv6(address):
    try:
        socket.inet_pton(socket.AF_INET6, address.partition("%")[0])
        return True
    except (OSError, TypeError):
        return False


def url_host(address):
    """An address as a URL names it: an IPv6 one in brackets, without its zone."""
    return f"[{address.partition('%')[0]}]" if is_ipv6(address) else address


def encode_lines(lines):
    return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8")


def load_scenario(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        raise ScenarioError(f"{path}: {e}") from None
    if not isinstance(data, dict) or not isinstance(data.get("devices"), list):
        raise ScenarioError(f"{path}: expected an object with a 'devices' list")
    unknown = set(data) - {"devices", "comment"}
    if unknown:
        raise ScenarioError(f"{path}: unknown keys {sorted(unknown)}")
    devices = []
    for i, entry in enumerate(data["devices"]):
        devices.append(Device(i, entry))
    seen = {}
    for d in devices:
        if d.speaks_ssdp and d.uuid in seen:
            raise ScenarioError(f"device {d.index}: uuid already used by device {seen[d.uuid]}")
        seen[d.uuid] = d.index
    return devices


def parse_message(data):
    """Start line and headers (lower-case names) of an SSDP text; never raises."""
    text = data.decode("latin-1")
    lines = re.split(r"\r\n|\n", text)
    headers = {}
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if sep:
            headers.setdefault(name.strip().lower(), value)
    return lines[0], headers


def mipas_fields(value):
    """password, dhcp, ip, mask, gateway of a MIPAS value (password may hold ';')."""
    # The text is the UTF-8 the program sent, read as Latin-1 above.
    value = value.encode("latin-1").decode("utf-8", "replace")
    parts = value.split(";")
    if len(parts) < 6 or parts[-1] != "":
        return None
    return {"password": ";".join(parts[:-5]), "dhcp": parts[-5], "ip": parts[-4],
            "netmask": parts[-3], "gateway": parts[-2]}


class Log:
    """JSON-lines event log; one line per event, flushed at once so tests can read it live."""

    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8", buffering=1)

    def write(self, event, **fields):
        record = {"event": event, "time": time.time(), "mono": time.monotonic()}
        record.update(fields)
        try:
            self._file.write(json.dumps(record, ensure_ascii=True) + "\n")
        except (OSError, ValueError):
            pass

    def datagram(self, where, data, sender):
        self.write("recv", socket=where, **{"from": list(sender[:2])}, size=len(data),
                   data=base64.b64encode(data).decode("ascii"),
                   text=data.decode("utf-8", "backslashreplace"))

    def close(self):
        self._file.close()


def udp_socket(addr, port, broadcast=False, group_member_of=()):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if hasattr(socket, "SO_REUSEPORT"):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    if broadcast:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    s.bind((addr, port))
    if addr:
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(addr))
        # Our own announcements must not come back as received datagrams.
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
    for member in group_member_of:
        try:
            s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                         socket.inet_aton(SSDP_GROUP) + socket.inet_aton(member))
        except OSError:
            pass  # already a member on that interface
    s.setblocking(False)
    return s


def udp_socket6(addr, port, groups=()):
    """An IPv6 socket on `addr` (empty: every address), member of `groups` on every
    interface but loopback; a device's own one sends its multicast out of its interface."""
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if hasattr(socket, "SO_REUSEPORT"):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    if addr:
        info = socket.getaddrinfo(addr, port, socket.AF_INET6, socket.SOCK_DGRAM)[0][4]
        s.bind(info)
        index = info[3] or lab_interface_index()
        if index:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_LOOP, 0)
    else:
        s.bind(("::", port))
    for group in groups:
        for index, name in socket.if_nameindex():
            if name == "lo":
                continue
            try:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                             socket.inet_pton(socket.AF_INET6, group) + index.to_bytes(4, sys.byteorder))
            except OSError:
                pass  # an interface without multicast, or already a member
    s.setblocking(False)
    return s


def lab_interface_index():
    """The first interface that is not loopback (the lab's device side has one)."""
    for index, name in socket.if_nameindex():
        if name != "lo":
            return index
    return 0


class Receiver(asyncio.DatagramProtocol):
    def __init__(self, peer, where, handler, scope):
        self.peer, self.where, self.handler, self.scope = peer, where, handler, scope
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, sender):
        self.peer.log.datagram(self.where, data, sender)
        try:
            self.handler(data, sender, self.scope)
        except Exception as e:  # garbage in must never stop the peer
            self.peer.log.write("error", socket=self.where, error=repr(e))

    def error_received(self, exc):
        self.peer.log.write("error", socket=self.where, error=repr(exc))


class Peer:
    def __init__(self, devices, log, rng):
        self.devices = devices
        self.log = log
        self.rng = rng
        self.ssdp_tx = {}     # address -> transport of its SSDP socket (port 1900)
        self.legacy_tx = {}   # address -> transport of its legacy socket (port 8008)
        self.transports = []
        self.servers = []
        self.tasks = set()
        self.pending = 0

    async def start(self):
        loop = asyncio.get_running_loop()
        ssdp_addrs = sorted({d.addr4 for d in self.devices if d.speaks_ssdp and d.addr4})
        ssdp_addrs6 = sorted({d.addr6 for d in self.devices if d.speaks_ssdp and d.addr6})
        legacy_addrs = sorted({d.addr for d in self.devices if d.speaks_legacy})
        all_addrs = sorted(set(ssdp_addrs) | set(legacy_addrs))

        async def endpoint(sock, where, handler, scope):
            transport, _ = await loop.create_datagram_endpoint(
                lambda: Receiver(self, where, handler, scope), sock=sock)
            self.transports.append(transport)
            return transport

        # One group member per device interface (joins after the first on an
        # interface fail harmlessly); it hears M-SEARCH and settings requests.
        await endpoint(udp_socket("", SSDP_PORT, group_member_of=all_addrs), "ssdp",
                       self.on_ssdp, None)
        await endpoint(udp_socket("", LEGACY_PORT, broadcast=True), "legacy", self.on_legacy, None)
        for addr in ssdp_addrs:
            self.ssdp_tx[addr] = await endpoint(udp_socket(addr, SSDP_PORT), f"ssdp@{addr}",
                                                self.on_ssdp, addr)
        if ssdp_addrs6:
            # Searches to either group; answered by every device with an IPv6 address.
            await endpoint(udp_socket6("", SSDP_PORT, (SSDP_GROUP6_LINK, SSDP_GROUP6_SITE)),
                           "ssdp6", self.on_ssdp6, None)
        for addr in ssdp_addrs6:
            self.ssdp_tx[addr] = await endpoint(udp_socket6(addr, SSDP_PORT), f"ssdp@{addr}",
                                                self.on_ssdp6, addr)
        for addr in legacy_addrs:
            self.legacy_tx[addr] = await endpoint(udp_socket(addr, LEGACY_PORT, broadcast=True),
                                                  f"legacy@{addr}", self.on_legacy, addr)

        sites = {}
        for d in self.devices:
            if d.speaks_ssdp and d["description"] != "refused":
                for addr in d.addresses():
                    sites.setdefault((addr, d.port), {})
        for d in self.devices:
            for addr in d.addresses():
                if (addr, d.port) in sites and d.speaks_ssdp:
                    sites[(addr, d.port)][d.path] = (d, False)
                    sites[(addr, d.port)][d.final_path] = (d, True)
        for (addr, port), paths in sites.items():
            server = await asyncio.start_server(
                lambda r, w, paths=paths: self.serve_http(r, w, paths), addr, port,
                reuse_address=True, backlog=1024)
            self.servers.append(server)

        for d in self.devices:
            if not d.speaks_ssdp:
                continue
            if d["notify_on_start"]:
                self.send_notify(d, 0)
            if d["notify_interval"] > 0:
                self.spawn(self.announce(d))
            if d["flap_max"] > 0:
                self.spawn(self.flap(d))

    def send_notify(self, device, delay, answer=0, leaving=False):
        """An announcement on each family the device has (a byebye when leaving)."""
        if device.addr4:
            data = device.byebye() if leaving else device.notify(answer=answer)
            self.send(device, data, (SSDP_GROUP, SSDP_PORT), "notify", delay)
        if device.addr6:
            data = device.byebye(ipv6=True) if leaving else device.notify(answer=answer, ipv6=True)
            self.send(device, data, (SSDP_GROUP6_LINK, SSDP_PORT), "notify", delay)

    async def flap(self, device):
        """Leaves and comes back at random; each change is logged, so that a soak can
        tell what state every device ended in."""
        loop = asyncio.get_running_loop()
        until = loop.time() + device["flap_until"] if device["flap_until"] > 0 else None
        present = True
        while True:
            await asyncio.sleep(self.rng.uniform(device["flap_min"], device["flap_max"]))
            if until is not None and loop.time() >= until:
                return
            present = not present
            self.send_notify(device, 0, leaving=not present)
            self.log.write("flap", device=device.name, uuid=device.uuid,
                           state="present" if present else "gone")

    def spawn(self, coro):
        task = asyncio.get_running_loop().create_task(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    def close(self):
        for t in self.transports:
            t.close()
        for s in self.servers:
            s.close()
        for t in list(self.tasks):
            t.cancel()

    def send(self, device, data, to, what, delay, legacy=False):
        own = device.addr6 if is_ipv6(to[0]) else device.addr4
        transport = (self.legacy_tx if legacy else self.ssdp_tx)[own]

        def fire():
            self.pending -= 1
            if transport.is_closing():
                return
            transport.sendto(data, to)
            if "sent" in device["record"]:
                self.log.write("sent", device=device.name, what=what, to=list(to),
                               delay=round(delay, 6), size=len(data))

        if self.pending >= MAX_PENDING:
            self.log.write("dropped", device=device.name, what=what)
            return
        self.pending += 1
        asyncio.get_running_loop().call_later(delay, fire)

    async def announce(self, device):
        while True:
            self.send_notify(device, 0)
            await asyncio.sleep(device["notify_interval"])

    def on_ssdp6(self, data, sender, scope):
        self.on_ssdp(data, sender, scope, ipv6=True)

    def on_ssdp(self, data, sender, scope, ipv6=False):
        start, headers = parse_message(data)
        if not start.upper().startswith("M-SEARCH "):
            return
        st = headers.get("st", "").strip()
        multicast = headers.get("host", "").strip().startswith(SSDP_GROUP)
        try:
            mx = int(headers.get("mx", "").strip())
        except ValueError:
            if multicast:
                return  # UDA: a multicast search without a valid MX is ignored
            mx = 0  # a unicast search is answered at once
        mx = max(0, min(mx, MX_CAP))
        devices = [d for d in self.devices
                   if d.speaks_ssdp and (d.addr6 if ipv6 else d.addr4)
                   and (scope is None or scope in (d.addr4, d.addr6))
                   and not (multicast and d["search_via"] == "unicast")]
        if "mipas" in headers:
            if not ipv6:  # the settings request is IPv4 only
                self.on_settings(headers["mipas"], st, sender, devices)
            return
        for d in devices:
            mode = d["search_answer"]
            if mode == "hostile":
                if st in ("ssdp:all", "upnp:rootdevice", f"uuid:{d.uuid}", d["deviceType"]):
                    delay = self.answer_delay(d, mx)
                    for payload in hostile_datagrams(d.addr):
                        self.send(d, payload, sender, "hostile", delay)
                continue
            # Every report the device makes (one unless `answers` says more).
            for answer in range(int(d["answers"])):
                own = f"uuid:{d.answer_uuid(answer)}"
                if st == "ssdp:all":
                    targets = ["upnp:rootdevice", own, d["deviceType"]]
                elif st in ("upnp:rootdevice", own, d["deviceType"]):
                    targets = [st]
                else:
                    continue
                delay = self.answer_delay(d, mx)
                if mode in ("unicast", "both"):
                    for target in targets:
                        self.send(d, d.search_response(target, answer, ipv6), sender, "answer",
                                  delay)
                if mode in ("notify", "both"):
                    if ipv6:
                        self.send(d, d.notify(answer=answer, ipv6=True),
                                  (SSDP_GROUP6_LINK, SSDP_PORT), "notify", delay)
                    else:
                        self.send(d, d.notify(answer=answer), (SSDP_GROUP, SSDP_PORT), "notify",
                                  delay)

    def answer_delay(self, device, mx):
        delay = device["response_delay"]
        return self.rng.random() * mx if delay is None else delay

    def on_settings(self, value, st, sender, devices):
        fields = mipas_fields(value)
        self.log.write("settings", st=st, **{"from": list(sender[:2])}, fields=fields)
        for d in devices:
            if d["settings"] == "none":
                continue
            if not (st == f"uuid:{d.uuid}" or (d["settings_any_uuid"] and st.startswith("uuid:"))):
                continue
            accept = d["settings"] in ("accept", "accept_notify")
            if d["settings_password"] is not None and (
                    fields is None or fields["password"] != d["settings_password"]):
                accept = False
            as_notify = d["settings"].endswith("_notify")
            data = d.verdict("Accepted" if accept else "Rejected", as_notify)
            to = (SSDP_GROUP, SSDP_PORT) if as_notify else sender
            self.send(d, data, to, "verdict", d["settings_delay"])

    def on_legacy(self, data, sender, scope):
        m = LEGACY_REQUEST.fullmatch(data)
        if not m or int(m.group(1)) > 65535:
            return
        # The request names the port the searcher listens on; answer there.
        to = (sender[0], int(m.group(1)))
        for d in self.devices:
            if d.speaks_legacy and (scope is None or d.addr == scope):
                answer = d.fill(d["legacy_answer"]).encode("utf-8")
                for repeat in range(int(d["legacy_repeat"])):
                    delay = d["legacy_delay"] + repeat * d["legacy_interval"]
                    self.send(d, answer, to, "legacy", delay, legacy=True)

    async def serve_http(self, reader, writer, paths):
        peer_addr = writer.get_extra_info("peername")
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError,
                ConnectionError):
            writer.close()
            return
        try:
            await self._answer_http(head, reader, writer, paths, peer_addr)
        except (ConnectionError, asyncio.CancelledError):
            pass
        except Exception as e:
            self.log.write("error", socket="http", error=repr(e))
        finally:
            writer.close()

    async def _answer_http(self, head, reader, writer, paths, peer_addr):
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        path = parts[1].split("?")[0] if len(parts) == 3 else ""
        device, final = paths.get(path, (None, False))
        if device is None or "http" in device["record"]:
            self.log.write("http", device=device.name if device else None,
                           **{"from": list(peer_addr[:2]) if peer_addr else None},
                           request=lines[0], headers=[h for h in lines[1:] if h])
        if parts[0] != "GET":
            return await self._respond(writer, 404, b"not found\n")
        if device is None:
            # Any other page stands for the device's web interface (its link).
            names = "".join(f"<li>{escape(d.name)}</li>" for d, f in paths.values() if not f)
            page = f"<html><body><h1>Simulated device</h1><ul>{names}</ul></body></html>\n"
            return await self._respond(writer, 200, page.encode("utf-8"), html=True)
        mode = "normal" if final else device["description"]
        xml = device.description_xml()
        if mode == "normal":
            await self._respond(writer, 200, xml.encode("utf-8"))
        elif mode == "not_found":
            await self._respond(writer, 404, b"<html><body>404 Not Found</body></html>\n")
        elif mode == "malformed":
            await self._respond(writer, 200, xml.replace("</device>", "</devcie>", 1).encode("utf-8"))
        elif mode == "non_utf8":
            # A valid document, but Latin-1: its name has a byte that is no UTF-8.
            body = xml.replace('encoding="utf-8"', 'encoding="ISO-8859-1"')
            body = re.sub(r"<friendlyName>(.*?)</friendlyName>",
                          lambda m: f"<friendlyName>{m.group(1)} Caf\u00e9</friendlyName>", body)
            await self._respond(writer, 200, body.encode("latin-1", "replace"))
        elif mode == "redirect":
            await self._respond(writer, 302, b"", [
                f"Location: http://{url_host(device.addr)}:{device.port}{device.final_path}"])
        elif mode == "never":
            await reader.read()  # hold the connection until the client gives up
        elif mode == "slow":
            body = xml.encode("utf-8")
            await self._respond(writer, 200, b"", [f"Content-Length: {len(body)}"], length=False)
            step = max(1, int(device["drip_bytes"]))
            for i in range(0, len(body), step):
                writer.write(body[i:i + step])
                await writer.drain()
                await asyncio.sleep(device["drip_interval"])
        elif mode == "oversized":
            await self._oversized(writer, xml, int(device["oversized_bytes"]))
        elif mode == "wide":
            # The usual description with many distinct empty elements under
            # the root before the device element: valid, and about 1 MB wide.
            head, tail = xml.encode("utf-8").split(b"  <device>", 1)
            body = head + b"  " + wide_elements(int(device["wide_elements"])) + b"\n  <device>" + tail
            await self._respond(writer, 200, body)

    async def _respond(self, writer, status, body, extra=(), length=True, html=False):
        reason = {200: "OK", 302: "Found", 404: "Not Found"}[status]
        kind = "text/html" if html else "text/xml"
        head = [f"HTTP/1.1 {status} {reason}", f'Content-Type: {kind}; charset="utf-8"',
                "Connection: close", "Server: quorvel-peer"]
        if length:
            head.append(f"Content-Length: {len(body)}")
        head += list(extra)
        writer.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
        await writer.drain()

    async def _oversized(self, writer, xml, size):
        # A well-formed description padded by a comment to `size` bytes, streamed.
        start, end = xml.encode("utf-8").split(b"</root>")
        end = b"</root>" + end
        pad = max(0, size - len(start) - len(end) - 7)
        await self._respond(writer, 200, b"",
                            [f"Content-Length: {len(start) + 7 + pad + len(end)}"], length=False)
        writer.write(start + b"<!--")
        chunk = b"x" * 65536
        while pad > 0:
            writer.write(chunk[:pad])
            pad -= min(pad, len(chunk))
            await writer.drain()
        writer.write(b"-->" + end)
        await writer.drain()


@functools.lru_cache(maxsize=4)
def wide_elements(count):
    """`count` distinct empty elements <w000001/> <w000002/> ... (10 bytes each below a million)."""
    return "".join(f"<w{i:06d}/>" for i in range(1, count + 1)).encode("ascii")


def hostile_datagrams(addr):
    """Datagrams that a careless SSDP reader could choke on."""
    notify = b"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNTS: ssdp:alive\r\n"
    loc = f"LOCATION: http://{url_host(addr)}:80/description/0.xml\r\n".encode()
    return [
        notify + b"SERVER: Linux/5.4 UPnP/1.0 Caf\xe9/\xff\xfe\r\n" + loc + b"USN: uuid:\xc3\x28::x\r\n\r\n",
        notify + b"SERVER: Linux/5.4 UPn",
        notify + loc + b"X-PAD: " + b"A" * 9000 + b"\r\nSERVER: Linux/1 UPnP/1.0 Big/1.0\r\n\r\n",
        notify + b"".join(b"X-H%d: v\r\n" % i for i in range(5000)) + b"\r\n",
        notify + b"SERVER: " + b" " * 3000 + b"\r\n\r\n",
        notify + b"SERVER: Linux/3.4 UPnP/1.0\r\n" + loc + b"\r\n",
        notify + b"location\r\nUSN: foo\r\nMIPAS\r\n\r\n",
        notify + b"LOCATION: http://999.1.1.1:99999999999/x\r\nLOCATION: HTTP://1.2.3.4:80/\r\n\r\n",
        b"NOTIFY * HTTP/1.1\nSERVER: a/1 UPnP/1.0 b/2\nLOCATION: http://1.2.3.4:80/\n\n",
        b"HTTP/1.1 200 OK\r\nSERVER: unix/5.1 UPnP/2.0 Prod/1.0\r\nLOCATION: " + b"/" * 8000 + b"\r\n\r\n",
        b"",
        b"\x00" * 64,
        bytes(range(256)),
        b"M-SEARCH * HTTP/1.1\r\nMX: -1\r\nST: ssdp:all\r\n\r\n",
        b"M-SEARCH * HTTP/1.1\r\nMX: 99999999999999999999\r\nST: ssdp:all\r\nMIPAS:;;\r\n\r\n",
        b"\xff" * 60000,
    ]


def main_run(args):
    devices = load_scenario(args.scenario)
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    log = Log(args.log)
    rng = random.Random(args.seed)

    async def run():
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        for sig in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(sig, stop.set)
        peer = Peer(devices, log, rng)
        try:
            await peer.start()
        except OSError as e:
            print(f"quorvel_peer: cannot bind: {e} (are the scenario's addresses in this "
                  "namespace?)", file=sys.stderr)
            peer.close()
            return 1
        log.write("ready", devices=len(devices))
        print("READY", flush=True)
        await stop.wait()
        peer.close()
        log.write("stopped")
        return 0

    try:
        return asyncio.run(run())
    finally:
        log.close()


def sender_socket(addr):
    """A socket that sends from `addr`: IPv4, or IPv6 (a link-local one with its zone)."""
    if ":" in addr:
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        info = socket.getaddrinfo(addr, 0, socket.AF_INET6, socket.SOCK_DGRAM)[0][4]
        s.bind(info)
        index = info[3] or lab_interface_index()
        if index:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 2)
        return s
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(addr))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
    return s


def destination(text, source=""):
    """(host, port) of ADDR[:PORT] or [ADDR6]:PORT, port 1900 by default; when absent, the
    SSDP group of the source's family (ff02::c for IPv6)."""
    if not text:
        return (SSDP_GROUP6_LINK, SSDP_PORT) if ":" in source else (SSDP_GROUP, SSDP_PORT)
    if text.startswith("["):
        host, _, rest = text[1:].partition("]")
        port = rest[1:] if rest.startswith(":") else ""
        return host, int(port) if port else SSDP_PORT
    host, _, port = text.partition(":")
    return host, int(port) if port else SSDP_PORT


def url_host(addr):
    """`addr` as a URL names it: an IPv6 literal in brackets, without its zone."""
    return f"[{addr.partition('%')[0]}]" if ":" in addr else addr


def flood_datagram(args, source, number):
    """The flood's datagram number `number`, sent from `source` (the senders take turns)."""
    uuid = args.uuid or str(uuidlib.uuid5(uuidlib.NAMESPACE_URL, f"quorvel-peer/flood/{source}"))
    location = args.location or f"http://{url_host(source)}:80/description/0.xml"
    lines = ["NOTIFY * HTTP/1.1", f"HOST: {SSDP_GROUP}:{SSDP_PORT}", "CACHE-CONTROL: max-age=1800",
             f"LOCATION: {location}", "NT: upnp:rootdevice", "NTS: ssdp:alive",
             f"SERVER: {args.server}"]
    if args.distinct:
        lines.append(f"X-FLOOD-NUMBER: {number}")
    if args.usn_lines:
        # Each a USN without the UUID field: one problem report apiece for a reader.
        lines += [f"USN: bad{i}" for i in range(args.usn_lines)]
    else:
        lines.append(f"USN: uuid:{uuid}::upnp:rootdevice")
    data = encode_lines(lines)
    if args.non_utf8 and number // len(args.sources) % 2 == 1:
        data = data.replace(b"\r\nNT:", b"\r\nX-BYTES: \xff\xfe\xc3\r\nNT:", 1)
    return data


def main_flood(args):
    to = destination(args.to, args.sources[0])
    socks = [sender_socket(source) for source in args.sources]
    # Identical datagrams are made once per sender.
    fixed = None if args.distinct or args.non_utf8 else [
        flood_datagram(args, source, 0) for source in args.sources]
    total = int(args.rate * args.seconds)
    begin = time.monotonic()
    sent = 0
    while sent < total:
        due = min(total, int((time.monotonic() - begin) * args.rate) + 1)
        while sent < due:
            which = sent % len(socks)
            data = fixed[which] if fixed else flood_datagram(args, args.sources[which], sent)
            try:
                socks[which].sendto(data, to)
            except OSError:
                pass  # a full queue drops that one; the flood goes on
            sent += 1
        time.sleep(min(0.01, 1 / args.rate))
    print(f"sent {sent} NOTIFY in {time.monotonic() - begin:.2f} s", flush=True)
    return 0


def announce_datagram(args):
    """One NOTIFY as a device sends it: an alive names its LOCATION and max-age, a byebye neither.
    From an IPv6 address it goes to the link's group, as the devices' own announcements do."""
    host = "[FF02::C]" if is_ipv6(args.source) else SSDP_GROUP
    lines = ["NOTIFY * HTTP/1.1", f"HOST: {host}:{SSDP_PORT}", "NT: upnp:rootdevice",
             f"NTS: {args.nts}", f"USN: uuid:{args.uuid}::upnp:rootdevice"]
    if args.nts != "ssdp:byebye":
        location = args.location or f"http://{url_host(args.source)}:80/description/0.xml"
        lines[2:2] = [f"CACHE-CONTROL: max-age={args.max_age}", f"LOCATION: {location}"]
        lines.append(f"SERVER: {args.server}")
    return encode_lines(lines)


def main_announce(args):
    s = sender_socket(args.source)
    data = announce_datagram(args)
    for k in range(args.repeat):
        mono, wall = time.monotonic(), time.time()
        s.sendto(data, destination(args.to, args.source))
        if k + 1 < args.repeat:
            time.sleep(args.interval)
    # When the last one went, on both clocks: latency figures start here.
    print(f"sent {args.repeat} {args.nts} for uuid:{args.uuid} mono={mono:.6f} wall={wall:.6f}",
          flush=True)
    return 0


def main_hostile(args):
    s = sender_socket(args.source)
    to = destination(args.to, args.source)
    count = 0
    for _ in range(args.repeat):
        for payload in hostile_datagrams(args.source):
            try:
                s.sendto(payload, to)
                count += 1
            except OSError as e:
                print(f"not sent ({len(payload)} bytes): {e}", file=sys.stderr)
            time.sleep(0.001)
    print(f"sent {count} hostile datagrams", flush=True)
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(description="Simulated devices for Quorvel's tests.")
    sub = ap.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("run")
    p.add_argument("scenario")
    p.add_argument("--log", required=True)
    p.add_argument("--seed", type=int)
    p = sub.add_parser("check")
    p.add_argument("scenario")
    p = sub.add_parser("flood")
    p.add_argument("--from", dest="sources", action="append", required=True)
    p.add_argument("--rate", type=float, default=500)
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--uuid")
    p.add_argument("--server", default="Linux/6.1 UPnP/1.0 Flooder/1.0")
    p.add_argument("--location")
    p.add_argument("--to")
    p.add_argument("--distinct", action="store_true")
    p.add_argument("--usn-lines", type=int, default=0)
    p.add_argument("--non-utf8", action="store_true")
    p = sub.add_parser("announce")
    p.add_argument("--from", dest="source", required=True)
    p.add_argument("--uuid", required=True)
    p.add_argument("--nts", default="ssdp:alive")
    p.add_argument("--location")
    p.add_argument("--max-age", type=int, default=1800)
    p.add_argument("--server", default="Linux/6.1 UPnP/1.0 SimDevice/1.0")
    p.add_argument("--to")
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--interval", type=float, default=0.0)
    p = sub.add_parser("hostile")
    p.add_argument("--from", dest="source", required=True)
    p.add_argument("--to")
    p.add_argument("--repeat", type=int, default=1)
    args = ap.parse_args(argv)
    try:
        if args.mode == "run":
            return main_run(args)
        if args.mode == "check":
            print(f"{len(load_scenario(args.scenario))} devices")
            return 0
        if args.mode == "flood":
            if args.rate <= 0:
                ap.error("--rate must be positive")
            return main_flood(args)
        if args.mode == "announce":
            return main_announce(args)
        return main_hostile(args)
    except ScenarioError as e:
        print(f"quorvel_peer: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
