"""The GSSDP clients the benchmarks set beside the program: gssdp-discover
(package gupnp-tools) and a plain GSSDP browse of ours (gssdp_baseline.c), each
run for 3 s in a lab's application side."""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NETLAB = os.path.join(ROOT, "tests", "tools", "netlab")


def build_baseline(build_dir):
    out = os.path.join(build_dir, "bench", "gssdp_baseline")
    source = os.path.join(ROOT, "bench", "gssdp_baseline.c")
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(source):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gssdp-1.6"], check=True,
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", out, source] + flags, check=True)
    return out


def find_gssdp_discover():
    """gssdp-discover, installed from Debian's gupnp-tools when missing."""
    found = shutil.which("gssdp-discover")
    if found is None:
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "gupnp-tools"],
                       check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        found = shutil.which("gssdp-discover")
    if found is None:
        sys.exit("gssdp-discover (gupnp-tools) could not be installed")
    return found


def run_client(lab, client, extra):
    """CPU seconds of one 3 s GSSDP browse and the devices (UUIDs) it printed.

    The CPU is that of the client alone: the lab's namespace wrapper runs it
    through a shell and `ip netns exec`, whose start-up is no work of the client.
    """
    with tempfile.NamedTemporaryFile("r") as figures:
        timed = ["/usr/bin/env", "LC_ALL=C", "/usr/bin/time", "-o", figures.name, "-f", "%U %S"]
        run = subprocess.run([NETLAB, "exec", lab, "app"] + timed +
                             [client, "-i", "qapp0", "-n", "3"] + extra,
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 0:
            sys.exit(f"the GSSDP client failed:\n{run.stderr}")
        user, system = (float(x) for x in figures.read().split()[-2:])
    usns = [line.split(None, 1)[1] for line in run.stdout.splitlines()
            if line.strip().startswith("USN:")]
    return user + system, len({usn.split("::")[0] for usn in usns})
