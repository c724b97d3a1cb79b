"""Writes registers and reads them back: one value, several registers in one request,
consecutive values, a value of a type given by address, and a string.

    python3 write_registers.py IDENTIFIER [--link TCP] [--dac VOLTS]
"""
import argparse

import dqx


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("identifier")
    parser.add_argument("--link", default="TCP")
    parser.add_argument("--dac", type=float, default=2.5, help="volts for DAC0")
    args = parser.parse_args()

    with dqx.open("ANY", args.link, args.identifier) as device:
        device.write("DAC0", args.dac)
        print(f"DAC0 = {device.read('DAC0')}")

        device.write(["DAC0", "DAC1"], [1.0, 4.0])
        print(f"DAC0, DAC1 = {device.read(['DAC0', 'DAC1'])}")

        device.write("USER_SCRATCH0", [10, 20, 30, 40])
        print(f"USER_SCRATCH0..3 = {device.read('USER_SCRATCH0', count=4)}")

        # Two scratch registers as one signed 32-bit value.
        device.write(10010, -70000, data_type=dqx.INT32)
        print(f"INT32 at 10010 = {device.read(10010, data_type=dqx.INT32)}")

        device.write("USER_NOTE", "written from Python")
        print(f"USER_NOTE = {device.read('USER_NOTE')!r}")


if __name__ == "__main__":
    main()
