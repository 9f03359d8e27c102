#!/usr/bin/python3
"""Settings changes against the simulated-device peer, one netlab per run.

For each case: the peer plays the devices of the case on the device side, the
program's change runs through the real dialog on the application side
(peer_change_test.cpp), and the bytes the peer received are checked against
the request format, built here independently of the program.

  peer_change_test.py --binary BUILD/tests/settings/settings_peer_tests
                      --display-file BUILD/xvfb/display
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NETLAB = os.path.join(HERE, "..", "tools", "netlab")
PEER = os.path.join(HERE, "..", "peer", "quorvel_peer.py")

U1 = "7a1c0f00-5e7e-4c1a-9d00-000000000001"
U2 = "7a1c0f00-5e7e-4c1a-9d00-000000000002"
SECRET = "p;w\u00e4\u20ac\U0001d11e"  # a separator, two- three- and four-byte characters
DHCP = dict(dhcp="1", ip="192.168.2.1", mask="255.255.0.0", gateway="192.168.1.1")

CASES = [
    dict(name="accepted by a direct answer, no further address tried",
         devices=[dict(address="10.99.1.1", uuid=U1, settings="accept", settings_password=SECRET)],
         uuid=U1, password=SECRET, form=DHCP, app_addresses=["10.99.0.3"],
         expect="ok", log_lines=0, requests_from=["10.99.0.1"]),
    dict(name="accepted only by NOTIFY; fixed address, empty gateway",
         devices=[dict(address="10.99.1.2", uuid=U2, settings="accept_notify")],
         uuid=U2, password="pw", form=dict(dhcp="0", ip="10.99.7.7", mask="255.255.0.0", gateway=""),
         sent=dict(ip="10.99.7.7", mask="255.255.0.0", gateway="0.0.0.0"),
         expect="ok", log_lines=0, requests_from=["10.99.0.1"], min_seconds=0.95),
    dict(name="rejected by another device",
         devices=[dict(address="10.99.1.1", uuid=U1),
                  dict(address="10.99.1.2", uuid=U2, settings="reject", settings_any_uuid=True)],
         uuid=U1, password="pw", form=DHCP, expect="error", log_lines=0, requests_from=["10.99.0.1"]),
    dict(name="wrong password rejected by the device",
         devices=[dict(address="10.99.1.1", uuid=U1, settings="accept", settings_password="right")],
         uuid=U1, password="not-the-one", form=DHCP, expect="error", log_lines=0,
         requests_from=["10.99.0.1"]),
    dict(name="no answer from any address",
         devices=[dict(address="10.99.1.1", uuid=U1)], app_addresses=["10.99.0.3"],
         uuid=U1, password="pw", form=DHCP, expect="unknown", log_lines=2,
         requests_from=["10.99.0.1", "10.99.0.3"], min_seconds=2.9),
    dict(name="own looped-back request is no verdict",
         devices=[dict(address="10.99.1.1", uuid=U1)],
         uuid=U1, password="Rejected:x", form=DHCP, expect="unknown", log_lines=1,
         requests_from=["10.99.0.1"]),
    dict(name="empty target UUID",
         devices=[dict(address="10.99.1.1", uuid=U1, usn="uuid:", settings="accept",
                       settings_any_uuid=True)],
         uuid="", password="", form=DHCP, expect="ok", log_lines=0, requests_from=["10.99.0.1"]),
]


def expected_request(uuid, password, form):
    mipas = ";".join([password, form["dhcp"], form["ip"], form["mask"], form["gateway"]]) + ";"
    lines = ["M-SEARCH * HTTP/1.1", "HOST:239.255.255.250:1900", "ST:uuid:" + uuid, "MX:2",
             'MAN:"ssdp:discover"', "MIPAS:" + mipas, ""]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def run_case(case, args, lab):
    subprocess.run([NETLAB, "up", lab, "--devices", "2"], check=True, stdout=subprocess.DEVNULL)
    peer = None
    try:
        for addr in case.get("app_addresses", []):
            subprocess.run(["ip", "-n", lab + "-app", "addr", "add", addr + "/16", "dev", "qapp0"],
                           check=True)
        with tempfile.TemporaryDirectory() as tmp:
            scenario = os.path.join(tmp, "scenario.json")
            log = os.path.join(tmp, "peer.log")
            with open(scenario, "w", encoding="utf-8") as f:
                json.dump({"devices": case["devices"]}, f)
            peer = subprocess.Popen([NETLAB, "exec", lab, "dev", sys.executable, PEER, "run", scenario,
                                     "--log", log], stdout=subprocess.PIPE, text=True)
            if peer.stdout.readline().strip() != "READY":
                raise AssertionError("the peer did not start")
            form = case["form"]
            env = dict(os.environ, CASE_UUID=case["uuid"], CASE_PASSWORD=case["password"],
                       CASE_DHCP=form["dhcp"], CASE_IP=form["ip"], CASE_MASK=form["mask"],
                       CASE_GATEWAY=form["gateway"], CASE_EXPECT=case["expect"],
                       CASE_LOG_LINES=str(case["log_lines"]))
            if args.display_file:
                with open(args.display_file) as f:
                    env["DISPLAY"] = ":" + f.read().strip()
            started = time.monotonic()
            app = subprocess.run([NETLAB, "exec", lab, "app", args.binary], env=env,
                                 capture_output=True, timeout=120)
            seconds = time.monotonic() - started
            peer.terminate()
            peer.wait(10)
            output = app.stdout + app.stderr
            failures = []
            if app.returncode != 0:
                failures.append("application side failed:\n" + output.decode("utf-8", "replace"))
            if case["password"] and case["password"].encode("utf-8") in output:
                failures.append("the password appeared in the program's output")
            sent = dict(form, **case.get("sent", {}))
            want = expected_request(case["uuid"], case["password"], sent)
            requests = []
            with open(log, encoding="utf-8") as f:
                for line in f:
                    event = json.loads(line)
                    if event["event"] != "recv" or event["socket"] != "ssdp":
                        continue
                    data = base64.b64decode(event["data"])
                    if data.startswith(b"M-SEARCH") and b"\r\nMIPAS:" in data:
                        requests.append((event["from"][0], data))
            if [addr for addr, _ in requests] != case["requests_from"]:
                failures.append("requests came from %s, expected %s"
                                % ([a for a, _ in requests], case["requests_from"]))
            for addr, data in requests:
                if data != want:
                    failures.append("bytes from %s:\n  got  %r\n  want %r" % (addr, data, want))
            if seconds < case.get("min_seconds", 0):
                failures.append("took %.2f s, the verdict cannot have come before %.2f s"
                                % (seconds, case["min_seconds"]))
            return failures
    finally:
        if peer and peer.poll() is None:
            peer.kill()
            peer.wait()
        subprocess.run([NETLAB, "down", lab], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--display-file")
    args = parser.parse_args()
    failed = 0
    for i, case in enumerate(CASES):
        failures = run_case(case, args, "q7s%d-%d" % (os.getpid(), i))
        print("%s: %s" % ("FAIL" if failures else "ok", case["name"]))
        for failure in failures:
            print("  " + failure.replace("\n", "\n  "))
        failed += bool(failures)
    print("%d of %d cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
