"""Stream reading from Python at the ingest benchmark's rates: stream packets pushed over
127.0.0.1 far faster than a device sends them, read by the dqx package's iterator and
callback and by the C API through ctypes (DQX_eStreamRead in a loop into one preallocated
array), alternated.

    /usr/bin/python3 bench/python_ingest.py [--feeds 10 25 50] [--blocks 1000 10000]
        [--seconds 2] [--rounds 3] [--library build/release/libdqx.so.1]

As in `dqx_bench_stream ingest`: dqx-sim takes the stream's configuration (8 channels,
resolved rate 12 500 scans/s) and a pusher process sends 1040-byte packets (512 samples) on
the library's stream connection at a fixed feed, in M samples per second; the samples are
converted to volts with the device's calibration. The pusher and dqx-sim run on core 0,
Python and the library's threads on core 1. A way keeps up when it reads every block it
asked for without the stream ending (a feed faster than the library takes ends the stream
with a full buffer). Figures are medians of the rounds: samples handed to the caller per
second and this process's CPU per million samples, each against the C loop of the same round.
"""
from __future__ import annotations

import argparse
import ctypes
import os
import socket
import statistics
import subprocess
import sys
import time

from bench_sim import SIM_CORE, add_arguments, pin, prepare, start_sim, stop
from python_stream import CALLBACK, run_c, run_callback, run_iterator

CHANNELS = 8
RATE = 12500.0
SAMPLES_PER_PACKET = 512
PACKET_BYTES = 16 + 2 * SAMPLES_PER_PACKET
BATCH = 64  # packets a send


def push() -> None:
    """The pusher process: listens on 127.0.0.1 and prints its port; then, for every line
    "feed packets" on its input, accepts the library's next stream connection and sends that
    many packets at feed samples per second, counters in order."""
    import numpy as np

    pin(0, SIM_CORE)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(60)
    batch = np.zeros((BATCH, PACKET_BYTES), dtype=np.uint8)
    batch[:, 3] = 1  # protocol
    batch[:, 4], batch[:, 5] = (PACKET_BYTES - 6) >> 8, (PACKET_BYTES - 6) & 0xFF
    batch[:, 6], batch[:, 7], batch[:, 8] = 1, 76, 16
    raw = (30000 + np.arange(BATCH * SAMPLES_PER_PACKET) % 7000).astype(">u2")
    batch[:, 16:] = raw.view(np.uint8).reshape(BATCH, 2 * SAMPLES_PER_PACKET)
    for line in sys.stdin:
        feed, packets = float(line.split()[0]), int(line.split()[1])
        connection, _ = listener.accept()
        # A stream that ended is no longer read: a send stuck for 2 s ends the run.
        connection.settimeout(2)
        start = time.monotonic()
        counter = 0
        try:
            for sent in range(0, packets, BATCH):
                due = start + sent * SAMPLES_PER_PACKET / feed
                while time.monotonic() < due:
                    pass
                counters = (counter + np.arange(BATCH)) & 0xFFFF
                batch[:, 0], batch[:, 1] = counters >> 8, counters & 0xFF
                counter += BATCH
                connection.sendall(batch.tobytes())
        except OSError:
            pass  # the library closed the stream connection, or stopped reading
        connection.close()


def start_pusher() -> "tuple[subprocess.Popen, int]":
    process = subprocess.Popen([sys.executable, __file__, "--push"], stdout=subprocess.PIPE,
                               stdin=subprocess.PIPE, text=True)
    assert process.stdout is not None
    return process, int(process.stdout.readline())


def main() -> None:
    if sys.argv[1:] == ["--push"]:
        push()
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--feeds", type=float, nargs="+", default=[10, 25, 50],
                        help="M samples per second")
    parser.add_argument("--blocks", type=int, nargs="+", default=[1000, 10000],
                        help="scans per read")
    parser.add_argument("--seconds", type=float, default=2.0, help="least time a case reads")
    parser.add_argument("--rounds", type=int, default=3)
    add_arguments(parser)
    args = parser.parse_args()
    dqx, library, sim_path = prepare(args)

    sim, ports = start_sim(sim_path, ("modbus-tcp",), lifetime=1800)
    pusher, pusher_port = start_pusher()
    names = ["C API through ctypes", "package, iterator", "package, callback"]
    # (feed, scans) -> way -> each round's (samples/s or 0 when it fell behind, CPU s per M).
    results: "dict[tuple, dict[str, list[tuple[float, float]]]]" = {}
    try:
        raw = ctypes.CDLL(library)
        raw.DQX_eStreamStart.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_double)]
        raw.DQX_eStreamRead.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_double),
                                        ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_int)]
        raw.DQX_eStreamStop.argtypes = [ctypes.c_int]
        raw.DQX_SetStreamCallback.argtypes = [ctypes.c_int, CALLBACK, ctypes.c_void_p]
        dqx.write_config("DQX_STREAM_THREADS_PRIORITY_MODE", 0)
        dqx.write_config("DQX_DEEP_SEARCH_ENABLED", 0)
        # The stream port is taken when the device is opened: every stream comes from the pusher.
        dqx.write_config("DQX_STREAM_PORT", pusher_port)
        with dqx.open("K5", "TCP", f"127.0.0.1:{ports['modbus-tcp']}") as device:
            for round_index in range(args.rounds):
                for feed in args.feeds:
                    for scans in args.blocks:
                        samples_per_second = feed * 1e6
                        wanted = 2 + max(8, int(args.seconds * samples_per_second
                                                / (scans * CHANNELS) + 0.999))
                        # Every block asked for, and a second more, so no read waits on the end.
                        packets = int((wanted * scans * CHANNELS + samples_per_second)
                                      / SAMPLES_PER_PACKET)
                        ways = {
                            names[0]: lambda: run_c(raw, device.handle, CHANNELS, RATE, scans,
                                                    wanted),
                            names[1]: lambda: run_iterator(device, CHANNELS, RATE, scans,
                                                           wanted),
                            names[2]: lambda: run_callback(
                                device, CHANNELS, RATE, scans, wanted,
                                2 * wanted * scans * CHANNELS / samples_per_second + 10),
                        }
                        shift = round_index % len(names)
                        for name in names[shift:] + names[:shift]:
                            assert pusher.stdin is not None
                            pusher.stdin.write(f"{samples_per_second} {packets}\n")
                            pusher.stdin.flush()
                            try:
                                blocks = ways[name]()
                                if len(blocks.times) < blocks.wanted:
                                    raise RuntimeError("the stream ended early")
                                figures = blocks.figures()[:2]
                            except (RuntimeError, dqx.DQXError) as error:
                                print(f"  fell behind: {error}", file=sys.stderr)
                                figures = (0.0, 0.0)
                            results.setdefault((feed, scans), {}).setdefault(
                                name, []).append(figures)
                            print(f"round {round_index}: feed {feed:g} M samples/s, {scans} "
                                  f"scans a block, {name}: {figures[0] / 1e6:.1f} M samples/s, "
                                  f"{figures[1] * 1000:.2f} ms CPU per M samples",
                                  file=sys.stderr)
    finally:
        stop(pusher)
        stop(sim)

    print(f"\nMedians of {args.rounds} rounds; ratios against the C API read in the same "
          "round.\n")
    print("| Feed | Block (scans) | Read by | Kept up | M samples/s to the caller | "
          "Throughput / C | CPU per M samples | CPU / C |")
    print("|---|---|---|---|---|---|---|---|")
    for (feed, scans), by_way in results.items():
        base = by_way[names[0]]
        for name in names:
            runs = by_way[name]
            kept = sum(1 for r, _ in runs if r > 0)
            rate = statistics.median(r for r, _ in runs)
            cpu = [c for r, c in runs if r > 0]
            base_rate = statistics.median(r for r, _ in base)
            base_cpu = [c for r, c in base if r > 0]
            ratio = f"{rate / base_rate:.3f}" if base_rate > 0 else "-"
            cpu_text = f"{statistics.median(cpu) * 1000:.2f} ms" if cpu else "-"
            cpu_ratio = (f"{statistics.median(cpu) / statistics.median(base_cpu):.2f}"
                         if cpu and base_cpu else "-")
            print(f"| {feed:g} M samples/s | {scans} | {name} | {kept} of {len(runs)} | "
                  f"{rate / 1e6:.1f} | {ratio} | {cpu_text} | {cpu_ratio} |")
    print(f"\nlibrary {library}, Python {sys.version.split()[0]}")
    print("reproduce: " + " ".join(
        [sys.executable, "bench/python_ingest.py", "--feeds"] + [f"{f:g}" for f in args.feeds]
        + ["--blocks"] + [str(b) for b in args.blocks]
        + ["--seconds", f"{args.seconds:g}", "--rounds", str(args.rounds)]
        + (["--library", args.library] if args.library else [])))


if __name__ == "__main__":
    os.environ.setdefault("PYTHONDONTWRITEBYTECODE", "1")
    main()
