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


def test_a_missing_remembered_addresses_file_is_a_warning_not_a_failure(child_env, tmp_path):
    # Nothing to find in a namespace of its own; the file the list would read is not there.
    prefix = namespace_prefix()
    script = (
        "import json, warnings, dqx\n"
        "dqx.write_config('DQX_LISTALL_TIMEOUT_MS_ETHERNET', 100)\n"
        "dqx.write_config('DQX_LISTALL_TIMEOUT_MS_WIFI', 100)\n"
        f"dqx.write_config('DQX_AUTO_IPS_FILE', {str(tmp_path / 'missing' / 'auto.json')!r})\n"
        "with warnings.catch_warnings(record=True) as caught:\n"
        "    warnings.simplefilter('always')\n"
        "    found = dqx.list_devices('ANY', 'ETHERNET')\n"
        "print(json.dumps({'found': len(found),\n"
        "                  'codes': [getattr(w.message, 'code', None) for w in caught]}))\n")
    result = subprocess.run([*prefix, sys.executable, "-c", script], capture_output=True,
                            text=True, env=child_env, timeout=CHILD_TIMEOUT_SECONDS)
    assert result.returncode == 0, result.stdout + result.stderr
    report = json.loads(result.stdout.strip().splitlines()[-1])
    assert report["found"] == 0
    assert set(report["codes"]) <= {1316, 1317}


OPEN_FAILURES = """
import json, socket, subprocess, dqx
subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=30)
dqx.write_config("DQX_OPEN_TCP_DEVICE_TIMEOUT_MS", 300)
dqx.write_config("DQX_LISTALL_TIMEOUT_MS_ETHERNET", 100)
dqx.write_config("DQX_LISTALL_TIMEOUT_MS_WIFI", 100)
closed = socket.socket()
closed.bind(("127.0.0.1", 0))  # a port nothing listens on
port = closed.getsockname()[1]
closed.close()
report = {"port": port, "errors": []}
for arguments in (("K5", "TCP", f"127.0.0.1:{port}"), ("K5", "ANY", f"127.0.0.1:{port}"),
                  ("K5", "ETHERNET", "no-such-device"), ("ANY", "ANY", "470099999"),
                  ("K5", "TCP", "localhost")):
    try:
        dqx.open(*arguments).close()
        report["errors"].append(None)
    except dqx.DQXError as error:
        report["errors"].append({"class": type(error).__name__, "code": error.code,
                                 "connection": isinstance(error, ConnectionError),
                                 "description": error.description, "message": str(error)})
print(json.dumps(report))
"""


def test_a_failed_open_says_what_was_tried_and_why(child_env):
    # Opens search the network: in a namespace of their own, where nothing answers.
    prefix = namespace_prefix()
    result = subprocess.run([*prefix, sys.executable, "-c", OPEN_FAILURES], capture_output=True,
                            text=True, env=child_env, timeout=CHILD_TIMEOUT_SECONDS)
    assert result.returncode == 0, result.stdout + result.stderr
    report = json.loads(result.stdout.strip().splitlines()[-1])
    port = report["port"]
    expected = [
        ("DeviceNotFoundError", 1227, f"Opening K5 over TCP at 127.0.0.1:{port}"),
        ("DeviceNotFoundError", 1227, f"Opening K5 over TCP at 127.0.0.1:{port}"),
        ("DeviceNotFoundError", 1227, "Opening K5 over ETHERNET named 'no-such-device'"),
        ("DeviceNotFoundError", 1227, "Opening any device over any link with serial number "
                                      "470099999"),
        ("DQXConnectionError", 1274, "Opening K5 over TCP named 'localhost'")]
    for seen, (family, code, tried) in zip(report["errors"], expected):
        assert seen is not None, f"{tried} did not fail"
        assert (seen["class"], seen["code"], seen["connection"]) == (family, code, True)
        assert seen["description"]
        assert seen["message"].startswith(f"{tried} failed: ")
        assert f"({code}): {seen['description']}" in seen["message"]
    assert len(report["errors"]) == len(expected)
