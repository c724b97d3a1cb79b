"""Register names: what a name stands for, reading by name or by address, and the error an
unknown name gives.

    python3 names.py IDENTIFIER [--link TCP] [NAME ...]

Names come from the constants file (dqx_constants.json); ranged names such as AIN7 resolve to
their register, and case does not matter. Integer registers read as int, FLOAT32 ones as
float. An error says what was tried, the code and what it means.
"""
import argparse

import dqx


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("identifier")
    parser.add_argument("names", nargs="*",
                        default=["AIN0", "ain5", "DAC1", "SERIAL_NUMBER", "DEVICE_NAME"])
    parser.add_argument("--link", default="TCP")
    args = parser.parse_args()

    with dqx.open("ANY", args.link, args.identifier) as device:
        for name in args.names:
            address, data_type = dqx.name_to_address(name)
            by_name = device.read(name)
            by_address = device.read(address)  # the type comes from the register map
            print(f"{name:<14} address {address:<6} {data_type.name:<8} "
                  f"by name {by_name!r:<22} by address {by_address!r}")
        try:
            device.read("NO_SUCH_REGISTER")
        except dqx.DQXValueError as error:  # a refused argument (also a ValueError)
            print(f"unknown name -> {error.name} ({error.code}): {error.text}")
            print(f"  {error}")


if __name__ == "__main__":
    main()
