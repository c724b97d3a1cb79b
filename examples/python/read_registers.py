"""Opens a device and reads a few registers: who it is, its firmware, and its first
analog inputs, one by one and then all in one request.

    python3 read_registers.py IDENTIFIER [--link TCP] [--device-type ANY]

IDENTIFIER is an IP address, with ":PORT" for a device on another port (dqx-sim prints
"device 0: modbus-tcp 127.0.0.1:PORT"), a serial number or a device name.
"""
import argparse

import dqx


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("identifier")
    parser.add_argument("--link", default="TCP", help="TCP, ETHERNET, WIFI, USB, ANY, ...")
    parser.add_argument("--device-type", default="ANY", help="K5, K2, ANY, ...")
    args = parser.parse_args()

    with dqx.open(args.device_type, args.link, args.identifier) as device:
        info = device.info
        kind = getattr(info.device_type, "name", info.device_type)
        print(f"opened {kind} serial {info.serial_number} "
              f"at {info.ip_address}:{info.port}")
        print(f"name     {device.read('DEVICE_NAME')}")
        print(f"firmware {device.read('FIRMWARE_VERSION'):.4f}")
        for name in ("AIN0", "AIN1"):
            print(f"{name:<8} {device.read(name):+.6f} V")
        values = device.read(["AIN0", "AIN1", "AIN2", "AIN3"])
        print("AIN0-3   " + " ".join(f"{v:+.6f}" for v in values))


if __name__ == "__main__":
    main()
