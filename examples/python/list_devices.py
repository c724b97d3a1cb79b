"""Lists the devices the library finds, one line each.

Listing searches network links by broadcast on every local network interface: on a shared
network it reaches every device there (and is seen by other hosts). To try it against the
simulator without touching a real network, run it inside a private network namespace with
dqx-sim answering broadcasts there (see tools/dqx-sim/README.md, "Broadcast discovery").

    python3 list_devices.py [--device-type ANY] [--link ETHERNET] [--timeout-ms 900]
"""
import argparse

import dqx


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device-type", default="ANY", help="K5, K2, ANY, ...")
    parser.add_argument("--link", default="ANY", help="USB, ETHERNET, WIFI, ANY, ...")
    parser.add_argument("--timeout-ms", type=int, help="how long to wait for answers")
    args = parser.parse_args()

    if args.timeout_ms is not None:
        dqx.write_config("DQX_LISTALL_TIMEOUT_MS_ETHERNET", args.timeout_ms)
        dqx.write_config("DQX_LISTALL_TIMEOUT_MS_WIFI", args.timeout_ms)
    devices = dqx.list_devices(args.device_type, args.link)
    print(f"{len(devices)} device(s) found")
    for found in devices:
        kind = getattr(found.device_type, "name", found.device_type)
        print(f"  {kind:<6} {found.link:<8} serial {found.serial_number:<10} "
              f"address {found.ip_address or '-'}")


if __name__ == "__main__":
    main()
