"""Every Python example runs against a simulator started here, and does what it says.
(list_devices.py broadcasts: it runs in a private network namespace, in test_listing.py.)"""
from __future__ import annotations

import csv
import math
import subprocess
import sys

import numpy as np
import pytest

import dqx
from conftest import CHILD_TIMEOUT_SECONDS, EXAMPLES, open_sim, ramp

RUN_ELSEWHERE = {"list_devices.py"}


def run_example(name, arguments, env, cwd) -> str:
    result = subprocess.run([sys.executable, str(EXAMPLES / name), *arguments], env=env,
                            cwd=cwd, capture_output=True, text=True,
                            timeout=CHILD_TIMEOUT_SECONDS)
    assert result.returncode == 0, f"{name}: {result.stdout}{result.stderr}"
    return result.stdout


def check_read(sim, out, tmp_path):
    assert "serial 470010000" in out and "dqx-sim-470010000" in out
    assert "AIN0-3" in out


def check_names(sim, out, tmp_path):
    assert "DEVICE_NAME    address 60500  STRING" in out
    assert "DQXE_INVALID_NAME (1294)" in out and "NO_SUCH_REGISTER" in out
    assert "by name 470010000 " in out  # SERIAL_NUMBER, a UINT32, reads as an int
    assert "Reading NO_SUCH_REGISTER on K5 serial 470010000 failed" in out
    assert dqx.errors.description(1294) in out


def check_write(sim, out, tmp_path):
    with open_sim(sim) as device:  # what the example left in the device
        assert device.read(["DAC0", "DAC1"]) == [1.0, 4.0]
        assert device.read("USER_SCRATCH0", count=4) == [10, 20, 30, 40]
        assert device.read(10010, data_type=dqx.INT32) == -70000
        assert device.read("USER_NOTE") == "written from Python"


def check_csv(sim, out, tmp_path):
    with open(tmp_path / "scans.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["scan", "AIN0", "AIN3"]
    values = np.array([[float(v) for v in row[1:]] for row in rows[1:]])
    np.testing.assert_array_equal(values, ramp([0, 6], 0, 500))


def check_callback(sim, out, tmp_path):
    assert "500 scans in 3 blocks" in out


def check_stream_out(sim, out, tmp_path):
    sine = [2.5 + 2.0 * math.sin(2 * math.pi * i / 32) for i in range(32)]
    codes = [int(v * (65535 / 5)) for v in sine]  # volts of a 5 V full scale, truncated
    assert sim.played(0, 96) == codes * 3


def check_plot(sim, out, tmp_path):
    image = (tmp_path / "stream.png").read_bytes()
    assert image.startswith(b"\x89PNG\r\n\x1a\n") and len(image) > 10_000
    assert "1000 scans of AIN0, AIN1" in out


def check_record(sim, out, tmp_path):
    recording = dqx.read_recording(tmp_path / "recording.h5")
    assert recording.attrs["ending_name"] == "DQXE_SUCCESS"
    np.testing.assert_array_equal(recording.data, ramp([0, 2], 0, 2000))
    assert "recorded 2000 scans of AIN0, AIN1 at 1000 scans/s" in out
    assert "0 skipped, ending DQXE_SUCCESS" in out


EXAMPLES_RUN = {
    "read_registers.py": (lambda s: [s.identifier], check_read),
    "names.py": (lambda s: [s.identifier], check_names),
    "write_registers.py": (lambda s: [s.identifier, "--dac", "3.25"], check_write),
    "stream_to_csv.py": (lambda s: [s.identifier, "--stream-port", str(s.stream_port),
                                    "--channels", "AIN0", "AIN3", "--rate", "2000",
                                    "--seconds", "0.25", "--raw", "--output", "scans.csv"],
                         check_csv),
    "stream_callback.py": (lambda s: [s.identifier, "--stream-port", str(s.stream_port),
                                      "--rate", "2000", "--seconds", "0.25"], check_callback),
    "stream_out_waveform.py": (lambda s: [s.identifier, "--stream-port", str(s.stream_port),
                                          "--values", "32", "--seconds", "0.2"],
                               check_stream_out),
    "plot_stream.py": (lambda s: [s.identifier, "--stream-port", str(s.stream_port),
                                  "--output", "stream.png"], check_plot),
    "record_and_watch.py": (lambda s: [s.identifier, "--stream-port", str(s.stream_port),
                                       "--seconds", "2", "--raw", "--output", "recording.h5"],
                            check_record),
}


def test_every_example_is_run():
    assert {p.name for p in EXAMPLES.glob("*.py")} == set(EXAMPLES_RUN) | RUN_ELSEWHERE


@pytest.mark.parametrize("name", sorted(EXAMPLES_RUN))
def test_example(name, sim, child_env, tmp_path):
    arguments, check = EXAMPLES_RUN[name]
    out = run_example(name, arguments(sim), child_env, tmp_path)
    check(sim, out, tmp_path)


@pytest.mark.parametrize("name", sorted({p.name for p in EXAMPLES.glob("*.py")}))
def test_example_usage(name, child_env, tmp_path):
    out = run_example(name, ["--help"], child_env, tmp_path)
    assert out.startswith("usage:")
