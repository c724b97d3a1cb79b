"""Plays a sine on DAC0 with stream-out while streaming AIN0: the device loops over the
waveform, one value per scan of the stream, which lists the channel's entry STREAM_OUT0.

    python3 stream_out_waveform.py IDENTIFIER [--stream-port PORT] [--rate 1000]
        [--values 64] [--seconds 1]
"""
import argparse
import math

import dqx


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("identifier")
    parser.add_argument("--stream-port", type=int)
    parser.add_argument("--link", default="TCP")
    parser.add_argument("--rate", type=float, default=1000)
    parser.add_argument("--values", type=int, default=64, help="values per period")
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()

    if args.stream_port is not None:
        dqx.write_config("DQX_STREAM_PORT", args.stream_port)
    # 2.5 V +- 2 V; a DAC (a FLOAT32 target) takes volts.
    sine = [2.5 + 2.0 * math.sin(2 * math.pi * i / args.values) for i in range(args.values)]
    total = max(1, round(args.seconds * args.rate))
    scans_per_read = max(1, min(total, int(args.rate / 10)))  # a tenth of a second a read
    reads = math.ceil(total / scans_per_read)

    with dqx.open("ANY", args.link, args.identifier) as device:
        # The rate must be the stream's.
        device.stream_out_periodic(0, "DAC0", sine, args.rate)
        with device.stream(["AIN0", "STREAM_OUT0"], args.rate, scans_per_read) as stream:
            scans = sum(len(block) for _, block in zip(range(reads), stream))
        # Closing the device ends the stream-out channel.
        print(f"played a {args.values}-value sine on DAC0 during {scans} scans "
              f"at {stream.scan_rate:g} scans/s")
        print("first values (V): " + " ".join(f"{v:.3f}" for v in sine[:8]))


if __name__ == "__main__":
    main()
