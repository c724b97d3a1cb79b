"""Runs in a fresh network namespace (started by test_listing.py): a private network of two
simulated devices on a veth pair, then listing, opening by serial number and by name, and
the list example. Prints one JSON object with what it saw."""
from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from simulator import LIFETIME_SECONDS, Simulator  # noqa: E402

SETUP = [
    "ip link set lo up",
    "ip link add dqx0 type veth peer name dqx1",
    # The library's side .1, the devices' side .11 and .12.
    "ip addr add 10.77.0.1/24 brd + dev dqx0",
    "ip addr add 10.77.0.11/24 brd + dev dqx1",
    "ip addr add 10.77.0.12/24 dev dqx1",
    "ip link set dqx0 up",
    "ip link set dqx1 up",
]
DEVICES = [
    {"type": "K5", "serial": 470000011, "name": "py-list-1", "address": "10.77.0.11"},
    {"type": "K5", "serial": 470000012, "name": "py-list-2", "address": "10.77.0.12"},
]


def main() -> int:
    sim_executable, example, work = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    for command in SETUP:
        subprocess.run(command.split(), check=True, timeout=30)
    profile = {"lifetime": LIFETIME_SECONDS, "devices": [
        dict(device, port=502, stream_port=-1, udp_ethernet_port=52362,
             udp_broadcast_address="10.77.0.255") for device in DEVICES]}
    (work / "profile.json").write_text(json.dumps(profile))
    with Simulator(sim_executable, ["--profile", str(work / "profile.json")]):
        import dqx

        dqx.write_config("DQX_LISTALL_TIMEOUT_MS_ETHERNET", 300)
        dqx.write_config("DQX_OPEN_TCP_DEVICE_TIMEOUT_MS", 500)
        report = {"listed": [{"type": int(d.device_type), "link": d.link,
                              "serial": d.serial_number, "ip": d.ip_address}
                             for d in dqx.list_devices("ANY", "ETHERNET")]}
        for key, identifier in (("by_serial", "470000012"), ("by_name", "py-list-1")):
            with dqx.open("ANY", "ETHERNET", identifier) as device:
                report[key] = device.info.serial_number
        example_run = subprocess.run(
            [sys.executable, example, "--link", "ETHERNET", "--timeout-ms", "300"],
            capture_output=True, text=True, timeout=60, env=dict(os.environ))
        report["example"] = {"code": example_run.returncode, "out": example_run.stdout,
                             "err": example_run.stderr}
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
