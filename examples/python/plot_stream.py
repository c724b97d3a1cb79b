"""Streams two channels for a second and plots them to a PNG file.

    python3 plot_stream.py IDENTIFIER --output stream.png [--stream-port PORT]
        [--channels AIN0 AIN1] [--rate 1000] [--seconds 1] [--raw]
"""
import argparse
import math

import matplotlib

matplotlib.use("Agg")  # files only: no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import dqx  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("identifier")
    parser.add_argument("--output", required=True)
    parser.add_argument("--stream-port", type=int)
    parser.add_argument("--link", default="TCP")
    parser.add_argument("--channels", nargs=2, default=["AIN0", "AIN1"])
    parser.add_argument("--rate", type=float, default=1000)
    parser.add_argument("--seconds", type=float, default=1.0)
    parser.add_argument("--raw", action="store_true", help="raw readings instead of volts")
    args = parser.parse_args()

    if args.stream_port is not None:
        dqx.write_config("DQX_STREAM_PORT", args.stream_port)
    dqx.write_config("DQX_STREAM_AIN_BINARY", 1 if args.raw else 0)
    total = max(1, round(args.seconds * args.rate))
    scans_per_read = max(1, min(total, int(args.rate / 10)))  # a tenth of a second a read
    reads = math.ceil(total / scans_per_read)

    with dqx.open("ANY", args.link, args.identifier) as device:
        with device.stream(args.channels, args.rate, scans_per_read) as stream:
            data = np.concatenate([block for _, block in zip(range(reads), stream)])[:total]
    seconds = np.arange(len(data)) / stream.scan_rate

    figure, axes = plt.subplots(2, 1, sharex=True, figsize=(8, 5))
    for axis, name, column in zip(axes, args.channels, data.T):
        axis.plot(seconds, column, linewidth=1)
        axis.set_ylabel(f"{name} ({'raw' if args.raw else 'V'})")
        axis.grid(True, alpha=0.3)
    axes[-1].set_xlabel("time (s)")
    figure.suptitle(f"{len(data)} scans at {stream.scan_rate:g} scans/s")
    figure.tight_layout()
    figure.savefig(args.output, dpi=100)
    print(f"{len(data)} scans of {', '.join(args.channels)} plotted to {args.output}")


if __name__ == "__main__":
    main()
