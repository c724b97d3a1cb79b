"""Stream reading from Python against dqx-sim on loopback: the dqx package's stream, as an
iterator and with a callback, against the same stream read through the C API directly
(DQX_eStreamRead through ctypes, in a loop into one preallocated numpy array, and from a
ctypes callback registered with DQX_SetStreamCallback).

    /usr/bin/python3 bench/python_stream.py [--seconds 4] [--rounds 3] [--blocks 1000 10000]
        [--library build/release/libdqx.so.1] [--sim build/release/tools/dqx-sim/dqx-sim]

Two streams, both the simulator's top rate of 100 000 samples/s: 1 channel at 100 000 scans/s
and 8 channels at 12 500 scans/s, each read in blocks of every --blocks size (scans per read).
Every case starts a fresh stream on the same device, skips its first block and then measures
at least --seconds and at least eight blocks; the four ways alternate within each round, the
order rotating, and the figures are medians of the rounds. Throughput is the samples handed to
the Python caller per second, between the first and the last block of the window; CPU is this
process's user + system time over the same blocks (getrusage: Python and the library's
threads), per million samples; the callback ways also count the context switches of the
library's callback thread. Then the package's own cost per block: a step of its iterator and
a direct read alternated on one stream whose scans are already buffered. dqx-sim runs as a
separate process on core 0 (all its threads), Python and the library's threads on core 1.
"""
from __future__ import annotations

import argparse
import ctypes
import os
import re
import resource
import statistics
import sys
import threading
import time

from bench_sim import CLIENT_CORE, SIM_CORE, add_arguments, prepare, start_sim, stop

STREAMS = ((1, 100000.0), (8, 12500.0))  # channels, scans per second
WARMUP_BLOCKS = 1
MIN_BLOCKS = 8
CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def tasks() -> "set[int]":
    return {int(tid) for tid in os.listdir("/proc/self/task")}


def switches(tid: int) -> int:
    """Context switches of a thread of this process so far: its wake-ups, roughly."""
    try:
        with open(f"/proc/self/task/{tid}/status") as status:
            text = status.read()
    except OSError:
        return 0
    found = re.findall(r"^(?:non)?voluntary_ctxt_switches:\s+(\d+)", text, re.M)
    return sum(int(count) for count in found)


class Blocks:
    """Arrival time and CPU time of this process after each block handed to the caller, and
    the wake-ups of the library's callback thread over the window (callback ways only)."""

    def __init__(self, wanted: int) -> None:
        self.times: "list[float]" = []
        self.cpu: "list[float]" = []
        self.samples = 0  # per block
        self.wanted = wanted
        self.done = threading.Event()
        self.callback_thread = 0
        self.wakes: "list[int]" = []

    def add(self, samples: int) -> None:
        self.times.append(time.monotonic())
        self.cpu.append(cpu_seconds())
        self.samples = samples
        if self.callback_thread and len(self.times) in (WARMUP_BLOCKS + 1, self.wanted):
            self.wakes.append(switches(self.callback_thread))
        if len(self.times) >= self.wanted:
            self.done.set()

    def figures(self) -> "tuple[float, float, float]":
        """Samples per second, CPU seconds per million samples and the callback thread's
        wake-ups per second (0 without one) over the window."""
        first, last = WARMUP_BLOCKS, self.wanted - 1
        samples = (last - first) * self.samples
        seconds = self.times[last] - self.times[first]
        wakes = (self.wakes[1] - self.wakes[0]) / seconds if len(self.wakes) == 2 else 0.0
        return samples / seconds, (self.cpu[last] - self.cpu[first]) / (samples / 1e6), wakes


def blocks_wanted(seconds: float, scans: int, rate: float) -> int:
    return WARMUP_BLOCKS + 1 + max(MIN_BLOCKS, int(seconds * rate / scans + 0.999))


def run_c(raw, handle: int, channels: int, rate: float, scans: int, wanted: int) -> Blocks:
    """DQX_eStreamStart, then DQX_eStreamRead into one preallocated array, all by ctypes."""
    import numpy as np

    addresses = (ctypes.c_int * channels)(*[2 * c for c in range(channels)])
    resolved = ctypes.c_double(rate)
    code = raw.DQX_eStreamStart(handle, scans, channels, addresses, ctypes.byref(resolved))
    if code:
        raise RuntimeError(f"DQX_eStreamStart: {code}")
    data = np.empty((scans, channels))
    pointer = data.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
    device_backlog, library_backlog = ctypes.c_int(), ctypes.c_int()
    blocks = Blocks(wanted)
    try:
        while not blocks.done.is_set():
            code = raw.DQX_eStreamRead(handle, pointer, ctypes.byref(device_backlog),
                                       ctypes.byref(library_backlog))
            if code:
                raise RuntimeError(f"DQX_eStreamRead: {code}")
            blocks.add(data.size)
    finally:
        raw.DQX_eStreamStop(handle)
    return blocks


def run_c_callback(raw, handle: int, channels: int, rate: float, scans: int,
                   wanted: int) -> Blocks:
    """The same stream handed to a ctypes callback that calls DQX_eStreamRead into one
    preallocated array: the library's callback machinery without the package."""
    import numpy as np

    addresses = (ctypes.c_int * channels)(*[2 * c for c in range(channels)])
    resolved = ctypes.c_double(rate)
    data = np.empty((scans, channels))
    pointer = data.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
    device_backlog, library_backlog = ctypes.c_int(), ctypes.c_int()
    blocks = Blocks(wanted)
    failures: "list[int]" = []

    def on_data(_argument) -> None:
        code = raw.DQX_eStreamRead(handle, pointer, ctypes.byref(device_backlog),
                                   ctypes.byref(library_backlog))
        if code:
            failures.append(code)
            blocks.done.set()
        else:
            blocks.add(data.size)

    function = CALLBACK(on_data)
    code = raw.DQX_eStreamStart(handle, scans, channels, addresses, ctypes.byref(resolved))
    if code:
        raise RuntimeError(f"DQX_eStreamStart: {code}")
    try:
        before = tasks()
        code = raw.DQX_SetStreamCallback(handle, function, None)
        if code:
            raise RuntimeError(f"DQX_SetStreamCallback: {code}")
        blocks.callback_thread = max(tasks() - before, default=0)
        if not blocks.done.wait(2 * wanted * scans / rate + 10) or failures:
            raise RuntimeError(f"the callback stream fell short of its blocks {failures}")
    finally:
        raw.DQX_eStreamStop(handle)
    return blocks


def run_iterator(device, channels: int, rate: float, scans: int, wanted: int) -> Blocks:
    blocks = Blocks(wanted)
    with device.stream([2 * c for c in range(channels)], rate, scans) as stream:
        for block in stream:
            blocks.add(block.size)
            if blocks.done.is_set():
                break
    return blocks


def run_callback(device, channels: int, rate: float, scans: int, wanted: int,
                 patience: "float | None" = None) -> Blocks:
    """patience: seconds to wait for the blocks (default twice the time they take at rate,
    and ten seconds more)."""
    blocks = Blocks(wanted)

    def on_block(block) -> None:
        blocks.add(block.size)

    before = tasks()
    stream = device.stream([2 * c for c in range(channels)], rate, scans, callback=on_block)
    # The start made the stream's two threads, then the callback thread.
    blocks.callback_thread = max(tasks() - before, default=0)
    try:
        if patience is None:
            patience = 2 * wanted * scans / rate + 10
        if not blocks.done.wait(patience):
            raise RuntimeError("the callback stream fell short of its blocks")
    finally:
        stream.stop()
    return blocks


def per_block(raw, device, channels: int, rate: float, scans: int,
              pairs: int) -> "tuple[float, float]":
    """Medians, in µs, of one step of the package's iterator and of one direct ctypes
    DQX_eStreamRead into a preallocated array, alternated on one stream; before each run of
    8 pairs the library buffer gathers 17 blocks, so that no wait is timed."""
    import numpy as np

    data = np.empty((scans, channels))
    pointer = data.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
    device_backlog, library_backlog = ctypes.c_int(), ctypes.c_int()
    package, direct = [], []
    clock = time.perf_counter_ns
    with device.stream([2 * c for c in range(channels)], rate, scans) as stream:
        blocks = iter(stream)
        for _ in range(pairs // 8):
            time.sleep(17 * scans / rate + 0.05)
            for _ in range(8):
                start = clock()
                next(blocks)
                middle = clock()
                code = raw.DQX_eStreamRead(device.handle, pointer, ctypes.byref(device_backlog),
                                           ctypes.byref(library_backlog))
                end = clock()
                if code:
                    raise RuntimeError(f"DQX_eStreamRead: {code}")
                package.append((middle - start) / 1000)
                direct.append((end - middle) / 1000)
    return statistics.median(package), statistics.median(direct)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=4.0, help="least time a case measures")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--blocks", type=int, nargs="+", default=[1000, 10000],
                        help="scans per read")
    add_arguments(parser)
    args = parser.parse_args()
    # The library's threads start after this and inherit the core.
    dqx, library, sim_path = prepare(args)
    import numpy as np

    sim, ports = start_sim(sim_path, ("modbus-tcp", "stream-tcp"), stream_port="0", lifetime=1800)
    port, stream_port = ports["modbus-tcp"], ports["stream-tcp"]
    # (channels, rate, scans) -> way -> each round's (samples/s, CPU s per M, wake-ups/s).
    results: "dict[tuple, dict[str, list[tuple[float, float, float]]]]" = {}
    names = ["C API through ctypes", "package, iterator", "package, callback",
             "C API callback through ctypes"]
    try:
        raw = ctypes.CDLL(library)
        raw.DQX_eStreamStart.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_double)]
        raw.DQX_eStreamStart.restype = ctypes.c_int
        raw.DQX_eStreamRead.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_double),
                                        ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_int)]
        raw.DQX_eStreamRead.restype = ctypes.c_int
        raw.DQX_eStreamStop.argtypes = [ctypes.c_int]
        raw.DQX_eStreamStop.restype = ctypes.c_int
        raw.DQX_SetStreamCallback.argtypes = [ctypes.c_int, CALLBACK, ctypes.c_void_p]
        raw.DQX_SetStreamCallback.restype = ctypes.c_int
        # As an unprivileged program runs: no real-time priorities for the stream threads.
        dqx.write_config("DQX_STREAM_THREADS_PRIORITY_MODE", 0)
        dqx.write_config("DQX_DEEP_SEARCH_ENABLED", 0)
        dqx.write_config("DQX_STREAM_PORT", stream_port)
        with dqx.open("K5", "TCP", f"127.0.0.1:{port}") as device:
            for round_index in range(args.rounds):
                for channels, rate in STREAMS:
                    for scans in args.blocks:
                        wanted = blocks_wanted(args.seconds, scans, rate)
                        ways = {
                            names[0]: lambda: run_c(raw, device.handle, channels, rate, scans,
                                                    wanted),
                            names[1]: lambda: run_iterator(device, channels, rate, scans, wanted),
                            names[2]: lambda: run_callback(device, channels, rate, scans, wanted),
                            names[3]: lambda: run_c_callback(raw, device.handle, channels, rate,
                                                             scans, wanted),
                        }
                        shift = round_index % len(names)
                        for name in names[shift:] + names[:shift]:
                            figures = ways[name]().figures()
                            results.setdefault((channels, rate, scans), {}).setdefault(
                                name, []).append(figures)
                            print(f"round {round_index}: {channels} x {rate:g} scans/s, "
                                  f"{scans} scans a block, {name}: {figures[0]:.0f} samples/s, "
                                  f"{figures[1]:.4f} s CPU per M samples, callback thread "
                                  f"{figures[2]:.0f} wake-ups/s", file=sys.stderr)
            # At most 160 pairs or about 20 s of blocks, and at least 16 pairs.
            costs = {(channels, rate, scans): per_block(
                raw, device, channels, rate, scans,
                max(16, min(160, int(10 * rate / scans) // 8 * 8)))
                for channels, rate in STREAMS for scans in args.blocks}
    finally:
        stop(sim)

    print(f"\nMedians of {args.rounds} rounds; ratios against the C API read in the same run.\n")
    print("| Stream | Block (scans) | Read by | Samples/s to the caller | Throughput / C | "
          "CPU per M samples | CPU / C | Callback thread wake-ups/s |")
    print("|---|---|---|---|---|---|---|---|")
    for (channels, rate, scans), by_way in results.items():
        base_rate = statistics.median(r for r, _, _ in by_way[names[0]])
        base_cpu = statistics.median(c for _, c, _ in by_way[names[0]])
        for name in names:
            rate_median = statistics.median(r for r, _, _ in by_way[name])
            cpu_median = statistics.median(c for _, c, _ in by_way[name])
            wakes = statistics.median(w for _, _, w in by_way[name])
            print(f"| {channels} ch x {rate:g} scans/s | {scans} | {name} | {rate_median:.0f} | "
                  f"{rate_median / base_rate:.3f} | {cpu_median * 1000:.1f} ms | "
                  f"{cpu_median / base_cpu:.2f} | {f'{wakes:.0f}' if wakes else '-'} |")
    print("\nOne block with its scans already in the library buffer: a step of the package's "
          "iterator against a direct ctypes `DQX_eStreamRead` into a preallocated array, "
          "alternated, medians of 16 to 160 pairs.\n")
    print("| Stream | Block (scans) | Package iterator | Direct ctypes read | "
          "Added by the package |")
    print("|---|---|---|---|---|")
    for (channels, rate, scans), (package, direct) in costs.items():
        print(f"| {channels} ch x {rate:g} scans/s | {scans} | {package:.1f} µs | "
              f"{direct:.1f} µs | {package - direct:+.1f} µs |")
    print(f"\nlibrary {library}, Python {sys.version.split()[0]}, numpy {np.__version__}")
    print("reproduce: " + " ".join(
        [sys.executable, "bench/python_stream.py", "--seconds", f"{args.seconds:g}", "--rounds",
         str(args.rounds), "--blocks"] + [str(b) for b in args.blocks]
        + (["--library", args.library] if args.library else [])))


if __name__ == "__main__":
    main()
