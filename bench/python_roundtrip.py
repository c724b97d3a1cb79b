"""Register read round trip from Python against dqx-sim on loopback: the dqx package's
Device.read against the same DQX_eReadAddress called directly through ctypes, alternated
call by call, with the simulator pinned to core 0 and Python (and the library's threads) to
core 1. Then the same calls on the software-only demo device, which does no I/O, to show
the package's own cost per call.

    /usr/bin/python3 bench/python_roundtrip.py [--count 20000] [--demo-count 200000]
        [--library build/release/libdqx.so.1] [--sim build/release/tools/dqx-sim/dqx-sim]
"""
from __future__ import annotations

import argparse
import ctypes
import statistics
import sys
import time

from bench_sim import CLIENT_CORE, SIM_CORE, add_arguments, prepare, start_sim, stop

DAC0 = 1000  # a FLOAT32 register the simulator stores and reads back
VALUE = 1.5


def percentile(samples: "list[float]", fraction: float) -> float:
    ordered = sorted(samples)
    return ordered[min(int(fraction * len(ordered)), len(ordered) - 1)]


def measure(calls: "dict[str, object]", count: int, warmup: int) -> "dict[str, list[float]]":
    """Times every call count times, one of each per round, the order rotating."""
    names = list(calls)
    times: "dict[str, list[float]]" = {name: [] for name in names}
    clock = time.perf_counter_ns
    for round_index in range(warmup + count):
        shift = round_index % len(names)
        for name in names[shift:] + names[:shift]:
            call = calls[name]
            start = clock()
            call()  # type: ignore[operator]
            elapsed = clock() - start
            if round_index >= warmup:
                times[name].append(elapsed / 1000.0)
    return times


def report(title: str, times: "dict[str, list[float]]", baseline: str) -> None:
    base_median = statistics.median(times[baseline])
    base_p99 = percentile(times[baseline], 0.99)
    print(f"\n{title}")
    print("| Call | Median | p99 | Median / ctypes | p99 / ctypes | Added (median) |")
    print("|---|---|---|---|---|---|")
    for name, samples in times.items():
        median, p99 = statistics.median(samples), percentile(samples, 0.99)
        print(f"| {name} | {median:.2f} µs | {p99:.2f} µs | {median / base_median:.3f} | "
              f"{p99 / base_p99:.3f} | {median - base_median:+.2f} µs |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=20000, help="rounds against dqx-sim")
    parser.add_argument("--demo-count", type=int, default=200000,
                        help="rounds against the demo device")
    parser.add_argument("--warmup", type=int, default=500)
    add_arguments(parser)
    args = parser.parse_args()
    # The library's threads start after this and inherit the core.
    dqx, library, sim_path = prepare(args)
    sim, ports = start_sim(sim_path, ("modbus-tcp",))
    port = ports["modbus-tcp"]
    try:
        raw = ctypes.CDLL(library)
        read_address = raw.DQX_eReadAddress
        read_address.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                 ctypes.POINTER(ctypes.c_double)]
        read_address.restype = ctypes.c_int
        value = ctypes.c_double()

        def direct(handle: int) -> float:
            if read_address(handle, DAC0, 3, ctypes.byref(value)) != 0:
                raise RuntimeError("DQX_eReadAddress failed")
            return value.value

        for title, opener, count in (
                (f"dqx-sim on 127.0.0.1 (sim on core {SIM_CORE}, Python on core {CLIENT_CORE}), "
                 f"{args.count} rounds", lambda: dqx.open("K5", "TCP", f"127.0.0.1:{port}"),
                 args.count),
                (f"demo device (no I/O), {args.demo_count} rounds", dqx.open_demo,
                 args.demo_count)):
            with opener() as device:
                handle = device.handle
                device.write("DAC0", VALUE)
                calls = {
                    "ctypes `DQX_eReadAddress(h, 1000, FLOAT32)`": lambda: direct(handle),
                    "`device.read(1000, data_type=dqx.FLOAT32)`":
                        lambda: device.read(DAC0, data_type=dqx.FLOAT32),
                    "`device.read(1000)` (type from the map)": lambda: device.read(DAC0),
                    "`device.read(\"DAC0\")`": lambda: device.read("DAC0"),
                }
                results = {name: call() for name, call in calls.items()}
                assert len(set(results.values())) == 1, results
                times = measure(calls, count, args.warmup)
            report(title, times, next(iter(calls)))
    finally:
        stop(sim)
    print(f"\nlibrary {library}, Python {sys.version.split()[0]}, numpy "
          f"{__import__('numpy').__version__}")
    print("reproduce: " + " ".join([sys.executable, "bench/python_roundtrip.py", "--count",
                                    str(args.count), "--demo-count", str(args.demo_count)]
                                   + (["--library", args.library] if args.library else [])))


if __name__ == "__main__":
    main()
