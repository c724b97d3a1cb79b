"""Child processes of test_recording.py.

    recording_child.py record IDENTIFIER STREAM_PORT PATH
        records raw AIN0 and AIN1 of a simulator at 1000 scans/s until a signal ends it, and
        prints the summary as one JSON object;
    recording_child.py watch PATH SECONDS
        reads the growing file with h5py alone (SWMR), opening it afresh for every look, and
        prints one JSON object per change it sees, until the recording has ended (exit 0) or
        SECONDS have passed (exit 1).
"""
from __future__ import annotations

import json
import signal
import sys
import time

# AIN0 and AIN1: the simulator's raw signal is (1000 a + s) mod 65535 for address a, scan s.
ADDRESSES = (0, 2)
LOOK_INTERVAL = 0.02


def record(identifier: str, stream_port: str, path: str) -> int:
    # As a program started from a terminal: Ctrl-C and SIGTERM have their default handling,
    # even when this process was started with them ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    import dqx

    dqx.write_config("DQX_STREAM_PORT", int(stream_port))
    with dqx.open("K5", "TCP", identifier) as device:
        summary = dqx.record(device, ["AIN0", "AIN1"], 1000, path, raw=True, scans_per_read=100)
    print(json.dumps({"scans_written": summary.scans_written, "ending": summary.ending,
                      "code": summary.ending_code}), flush=True)
    return 0


def look(h5py, numpy, path: str) -> dict:
    with h5py.File(path, "r", libver="latest", swmr=True) as file:
        data = file["data"]
        data.refresh()
        rows = data[()]
        attrs = {name: file.attrs[name] for name in
                 ("scans_written", "skipped_scans", "ending_code", "ending_name")}
    scans = numpy.arange(len(rows))[:, None]
    ramp = (1000 * numpy.array(ADDRESSES)[None, :] + scans) % 65535
    return {"rows": len(rows), "ramp": bool(numpy.array_equal(rows, ramp)),
            "scans_written": int(attrs["scans_written"]),
            "skipped_scans": int(attrs["skipped_scans"]),
            "ending_code": int(attrs["ending_code"]), "ending_name": str(attrs["ending_name"])}


def watch(path: str, seconds: str) -> int:
    import h5py
    import numpy

    deadline = time.monotonic() + float(seconds)
    last = None
    while time.monotonic() < deadline:
        try:
            seen = look(h5py, numpy, path)
        except (OSError, KeyError):
            # Not there yet, or the writer holds its lock for a moment (creating, ending).
            time.sleep(LOOK_INTERVAL)
            continue
        if seen != last:
            print(json.dumps(seen), flush=True)
            last = seen
        if seen["ending_name"] != "running":
            return 0
        time.sleep(LOOK_INTERVAL)
    return 1


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    sys.exit(record(*arguments) if command == "record" else watch(*arguments))
