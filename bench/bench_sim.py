"""What the Python benchmarks share: the cores they pin to, dqx-sim started on its own core,
and the library found as the package finds it (or as --library says)."""
from __future__ import annotations

import os
import re
import subprocess
import sys
import time
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPOSITORY / "python"))

SIM_CORE, CLIENT_CORE = 0, 1


def pin(pid: int, core: int) -> None:
    if (os.cpu_count() or 1) > 1:
        os.sched_setaffinity(pid, {core})


def add_arguments(parser) -> None:
    parser.add_argument("--library", help="libdqx.so.1 (default: as the package finds it)")
    parser.add_argument("--sim", help="dqx-sim (default: next to the library)")


def prepare(args) -> "tuple[object, str, str]":
    """Pins this process to the client core before the package loads the library (whose
    threads inherit the core), then returns the package, the library's path and dqx-sim's."""
    if args.library:
        os.environ["DQX_LIBRARY"] = args.library
    pin(0, CLIENT_CORE)
    import dqx

    library = dqx.library_path()
    sim_path = args.sim or os.environ.get("DQX_SIM") or str(
        Path(library).resolve().parent / "tools" / "dqx-sim" / "dqx-sim")
    return dqx, library, sim_path


def start_sim(executable: str, endpoints: "tuple[str, ...]", stream_port: str = "-1",
              lifetime: int = 600) -> "tuple[subprocess.Popen, dict[str, int]]":
    """One simulated K5 on 127.0.0.1 with ports the system chose, pinned before it starts
    so that every thread of it stays on its core; the ports of the endpoints named."""
    process = subprocess.Popen(
        [executable, "--type", "K5", "--port", "0", "--stream-port", stream_port,
         "--udp-ethernet-port", "-1", "--udp-wifi-port", "-1", "--lifetime", str(lifetime),
         "--quiet"],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
        preexec_fn=lambda: pin(0, SIM_CORE))
    ports = {}
    assert process.stdout is not None
    deadline = time.monotonic() + 15
    for line in process.stdout:
        match = re.match(r"dqx-sim: device 0: ([a-z-]+) 127\.0\.0\.1:(\d+)", line)
        if match and match.group(1) in endpoints:
            ports[match.group(1)] = int(match.group(2))
        if line.startswith("dqx-sim: ready") or time.monotonic() > deadline:
            break
    if len(ports) != len(endpoints):
        process.kill()
        process.wait(timeout=10)
        raise SystemExit("dqx-sim did not start")
    return process, ports


def stop(process: subprocess.Popen) -> None:
    """Ends a process this benchmark started: asked first, killed if it does not go."""
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)
