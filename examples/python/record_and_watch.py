"""Records a stream to an HDF5 file in a child process while this process reads the file as
it grows (HDF5 single-writer/multiple-reader), printing how many scans it sees.

    python3 record_and_watch.py IDENTIFIER --output recording.h5 [--stream-port PORT]
        [--channels AIN0 AIN1] [--rate 1000] [--seconds 3] [--raw] [--compress]

Needs h5py (Debian: python3-h5py). The device pushes its stream to the library's stream port
(702 unless --stream-port says otherwise: dqx-sim prints "device 0: stream-tcp
127.0.0.1:PORT").
"""
import argparse
import multiprocessing
import time

import dqx

# How often the watcher looks at the file (the writer flushes at least once a second).
LOOK_SECONDS = 0.25


def record(args: argparse.Namespace) -> None:
    """The child process: opens the device and records (settings are per process)."""
    if args.stream_port is not None:
        dqx.write_config("DQX_STREAM_PORT", args.stream_port)
    with dqx.open("ANY", args.link, args.identifier) as device:
        dqx.record(device, args.channels, args.rate, args.output, seconds=args.seconds,
                   raw=args.raw, compress=args.compress)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("identifier")
    parser.add_argument("--output", required=True)
    parser.add_argument("--stream-port", type=int)
    parser.add_argument("--link", default="TCP")
    parser.add_argument("--channels", nargs="+", default=["AIN0", "AIN1"])
    parser.add_argument("--rate", type=float, default=1000, help="scans per second")
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--raw", action="store_true", help="raw codes instead of volts")
    parser.add_argument("--compress", action="store_true", help="shuffle and deflate")
    args = parser.parse_args()

    # A fresh interpreter for the recorder: nothing of this process's state goes with it.
    recorder = multiprocessing.get_context("spawn").Process(target=record, args=(args,))
    recorder.start()
    seen, looks = 0, 0
    while recorder.is_alive():
        time.sleep(LOOK_SECONDS)
        try:
            # Only the rows not seen yet; the file is opened afresh each time.
            new = dqx.read_recording(args.output, start=seen, timeout=1)
        except (OSError, KeyError):
            continue  # not created yet, or its writer holds it for a moment
        if len(new.data) and new.running:
            seen += len(new.data)
            looks += 1
            print(f"watching: {seen} scans ({seen / new.scan_rate:.2f} s), last scan "
                  f"{new.data[-1].tolist()}", flush=True)
    recorder.join()
    if recorder.exitcode != 0:
        print(f"the recorder failed (exit code {recorder.exitcode})")
        return 1

    recording = dqx.read_recording(args.output)
    attrs = recording.attrs
    print(f"recorded {attrs['scans_written']} scans of {', '.join(recording.columns)} at "
          f"{recording.scan_rate:g} scans/s to {args.output}: {attrs['skipped_scans']} skipped, "
          f"ending {attrs['ending_name']}; the watcher saw it grow {looks} times")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
