"""Listing and opening by serial number and name: these broadcast, so they run in a child
process inside a fresh network namespace, against simulated devices on a private network
there. Nothing leaves the machine."""
from __future__ import annotations

import json
import subprocess
import sys

from conftest import CHILD_TIMEOUT_SECONDS, EXAMPLES, TESTS, namespace_prefix


def test_list_and_open_by_serial_and_name_on_a_private_network(sim_executable, child_env,
                                                               tmp_path):
    prefix = namespace_prefix()
    result = subprocess.run(
        [*prefix, sys.executable, str(TESTS / "listing_child.py"), sim_executable,
         str(EXAMPLES / "list_devices.py"), str(tmp_path)],
        capture_output=True, text=True, env=child_env, timeout=CHILD_TIMEOUT_SECONDS)
    assert result.returncode == 0, result.stdout + result.stderr
    report = json.loads(result.stdout.strip().splitlines()[-1])

    listed = sorted(report["listed"], key=lambda d: d["serial"])
    assert listed == [
        {"type": 7, "link": "ETHERNET", "serial": 470000011, "ip": "10.77.0.11"},
        {"type": 7, "link": "ETHERNET", "serial": 470000012, "ip": "10.77.0.12"}]
    assert report["by_serial"] == 470000012
    assert report["by_name"] == 470000011

    example = report["example"]
    assert example["code"] == 0, example["err"]
    assert "2 device(s) found" in example["out"]
    for serial, address in (("470000011", "10.77.0.11"), ("470000012", "10.77.0.12")):
        line = next(l for l in example["out"].splitlines() if serial in l)
        assert "K5" in line and "ETHERNET" in line and address in line
