"""Streams with a callback: the library calls a function on a thread of its own whenever a
block of scans is ready, while the main thread is free (here it just waits).

    python3 stream_callback.py IDENTIFIER [--stream-port PORT] [--channels AIN0 AIN1]
        [--rate 1000] [--seconds 1]
"""
import argparse
import math
import threading

import numpy as np

import dqx


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("identifier")
    parser.add_argument("--stream-port", type=int)
    parser.add_argument("--link", default="TCP")
    parser.add_argument("--channels", nargs="+", default=["AIN0", "AIN1"])
    parser.add_argument("--rate", type=float, default=1000)
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()

    if args.stream_port is not None:
        dqx.write_config("DQX_STREAM_PORT", args.stream_port)
    total = max(1, round(args.seconds * args.rate))
    scans_per_read = max(1, min(total, int(args.rate / 10)))  # a tenth of a second a read
    wanted = math.ceil(total / scans_per_read)
    blocks = []
    done = threading.Event()

    def on_block(block: np.ndarray) -> None:
        # Runs on the library's thread: keep it short. An exception raised here is
        # raised again by the next call on the stream or device.
        blocks.append(block)
        if len(blocks) >= wanted:
            done.set()

    with dqx.open("ANY", args.link, args.identifier) as device:
        with device.stream(args.channels, args.rate, scans_per_read, callback=on_block):
            if not done.wait(timeout=args.seconds * 5 + 5):
                raise SystemExit("the stream delivered too little")
    data = np.concatenate(blocks)[:total]
    print(f"{len(data)} scans in {len(blocks)} blocks")
    for name, column in zip(args.channels, data.T):
        print(f"{name:<6} mean {column.mean():+.6f} min {column.min():+.6f} "
              f"max {column.max():+.6f}")


if __name__ == "__main__":
    main()
