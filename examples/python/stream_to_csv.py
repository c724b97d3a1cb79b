"""Streams analog inputs to a CSV file: one row per scan, a column per channel.

    python3 stream_to_csv.py IDENTIFIER --output scans.csv [--stream-port PORT]
        [--channels AIN0 AIN1] [--rate 1000] [--seconds 1] [--raw]

The device pushes its stream to the library's stream port (702 unless --stream-port says
otherwise: dqx-sim prints "device 0: stream-tcp 127.0.0.1:PORT").
"""
import argparse
import math
import csv

import dqx


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("identifier")
    parser.add_argument("--output", required=True)
    parser.add_argument("--stream-port", type=int)
    parser.add_argument("--link", default="TCP")
    parser.add_argument("--channels", nargs="+", default=["AIN0", "AIN1"])
    parser.add_argument("--rate", type=float, default=1000, help="scans per second")
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--raw", action="store_true", help="raw readings instead of volts")
    args = parser.parse_args()

    if args.stream_port is not None:
        dqx.write_config("DQX_STREAM_PORT", args.stream_port)  # taken when the device opens
    dqx.write_config("DQX_STREAM_AIN_BINARY", 1 if args.raw else 0)
    total = max(1, round(args.seconds * args.rate))
    scans_per_read = max(1, min(total, int(args.rate / 10)))  # a tenth of a second a read
    reads = math.ceil(total / scans_per_read)

    with dqx.open("ANY", args.link, args.identifier) as device, \
            open(args.output, "w", newline="") as output:
        writer = csv.writer(output)
        writer.writerow(["scan"] + args.channels)
        scan = 0
        with device.stream(args.channels, args.rate, scans_per_read) as stream:
            for _, block in zip(range(reads), stream):
                for row in block[:total - scan]:
                    writer.writerow([scan] + [f"{value:.6f}" for value in row])
                    scan += 1
        print(f"{scan} scans of {len(args.channels)} channels at {stream.scan_rate:g} scans/s "
              f"to {args.output}; device backlog {stream.device_backlog} scans")


if __name__ == "__main__":
    main()
