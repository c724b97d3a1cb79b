"""HDF5 recordings against dqx-sim: the exact ramp and every attribute, raw codes, compression,
skipped scans, the ends (count, time, error, Ctrl-C, SIGTERM, a stop), a reader in another
process while the file grows, and the package without h5py."""
from __future__ import annotations

import json
import math
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time
import warnings
from datetime import datetime, timezone
from pathlib import Path

import numpy as np
import pytest

import dqx
from conftest import CHILD_TIMEOUT_SECONDS, TESTS, open_sim, ramp

h5py = pytest.importorskip("h5py")

WAIT_SECONDS = 60  # for conditions other processes bring about
CHILD = str(TESTS / "recording_child.py")

TEXT, INT, FLOAT = "text", "int", "float"
# Every attribute of the root group: (kind, array or scalar).
ATTRIBUTES = {
    "format": (TEXT, False), "format_version": (INT, False), "library_version": (TEXT, False),
    "writer": (TEXT, False), "device_type": (TEXT, False), "serial_number": (INT, False),
    "device_name": (TEXT, False), "firmware_version": (FLOAT, False), "link": (TEXT, False),
    "address": (TEXT, False), "port": (INT, False), "channel_names": (TEXT, True),
    "channel_addresses": (INT, True), "range_volts": (FLOAT, True),
    "range_gain_index": (INT, True), "units": (TEXT, False),
    "requested_scan_rate": (FLOAT, False), "resolved_scan_rate": (FLOAT, False),
    "scans_per_read": (INT, False), "calibration_source": (TEXT, False),
    "calibration_warning_code": (INT, False), "start_time_utc": (TEXT, False),
    "start_monotonic_ns": (INT, False), "scans_written": (INT, False),
    "skipped_scans": (INT, False), "ending_code": (INT, False), "ending_name": (TEXT, False),
}


def check_attribute_types(path) -> None:
    """Names, HDF5 types and shapes of the root group's attributes, as the layout has them."""
    with h5py.File(path, "r") as file:
        assert set(file.attrs) == set(ATTRIBUTES)
        for name, (kind, array) in ATTRIBUTES.items():
            attribute = file.attrs.get_id(name)
            if kind == TEXT:
                info = h5py.check_string_dtype(attribute.dtype)
                assert info is not None and (info.encoding, info.length) == ("utf-8", None), name
            else:
                assert attribute.dtype == (np.int64 if kind == INT else np.float64), name
            assert (len(attribute.shape) == 1) if array else attribute.shape == (), name


def wait_for(condition, seconds: float = WAIT_SECONDS):
    """Polls until condition() gives something true or the time is up; its last result."""
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(0.02)


def grown(path, rows: int):
    """The recording as read now if it has at least rows rows, else None (also while it
    cannot be read yet)."""
    try:
        recording = dqx.read_recording(path, timeout=1)
    except (OSError, KeyError):
        return None
    return recording if len(recording.data) >= rows else None


class TestContent:
    @pytest.mark.parametrize("raw, compress, limit", [
        (True, False, {"scans": 250}),
        (True, True, {"seconds": 0.25}),
        (False, False, {"scans": 250})])
    def test_the_exact_ramp_and_every_attribute(self, sim, tmp_path, raw, compress, limit):
        path = tmp_path / "run.h5"
        channels, addresses = ["AIN0", 4, " ain7", "DAC0"], [0, 4, 14, 1000]
        with open_sim(sim, raw=not raw) as device:
            device.write(40004, 1.0, data_type=dqx.FLOAT32)  # AIN2 (address 4): ±1 V
            device.write(40014, 0.01, data_type=dqx.FLOAT32)  # AIN7: ±0.01 V
            utc_before, ns_before = datetime.now(timezone.utc), time.monotonic_ns()
            summary = dqx.record(device, channels, 1000, path, raw=raw, compress=compress,
                                 scans_per_read=100, **limit)
            ns_after, utc_after = time.monotonic_ns(), datetime.now(timezone.utc)
            # The setting the record changed for its start is back as it was.
            assert dqx.read_config("DQX_STREAM_AIN_BINARY") == (0 if raw else 1)
        assert summary == dqx.RecordingSummary(str(path), 250, 0, 1000.0, 0, "DQXE_SUCCESS")

        check_attribute_types(path)
        with h5py.File(path, "r") as file:
            data, skipped = file["data"], file["skipped"]
            assert data.dtype == (np.uint16 if raw else np.float64)
            assert (data.shape, data.maxshape) == ((250, 4), (None, 4))
            assert data.chunks is not None
            assert (data.compression, data.compression_opts, data.shuffle) == (
                ("gzip", 4, True) if compress else (None, None, False))
            assert (skipped.dtype, skipped.shape, skipped.maxshape) == (np.int64, (0, 2),
                                                                       (None, 2))
            stored = data[()]

        recording = dqx.read_recording(path)
        np.testing.assert_array_equal(recording.data, stored)
        expected = ramp(addresses, 0, 250)
        if raw:
            np.testing.assert_array_equal(recording.data, expected)
        else:
            # Other than analog inputs, channels give their raw value also in volts.
            np.testing.assert_array_equal(recording.data[:, 3], expected[:, 3])
            analog = recording.data[:, :3]
            assert np.all(np.isfinite(analog)) and np.all(np.diff(analog, axis=0) > 0)
            assert np.all(np.abs(analog) < [11, 1.1, 0.011])
        np.testing.assert_array_equal(recording.times, np.arange(250) / 1000)
        assert recording.skipped.shape == (0, 2) and not recording.skipped_rows.any()
        assert recording.columns == ["AIN0", "4", "ain7", "DAC0"]
        assert not recording.running

        attrs = recording.attrs
        assert recording.metadata is attrs
        start_time = attrs.pop("start_time_utc")
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", start_time)
        started = datetime.strptime(start_time, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=timezone.utc)
        assert utc_before <= started <= utc_after
        assert ns_before <= attrs.pop("start_monotonic_ns") <= ns_after
        assert attrs.pop("firmware_version") == pytest.approx(1.02, abs=1e-6)
        np.testing.assert_allclose(attrs.pop("range_volts"), [10, 1, 0.01, math.nan],
                                   rtol=1e-6)
        assert attrs == {
            "format": "dqx-recording", "format_version": 1,
            "library_version": f"{dqx.version():.2f}", "writer": f"dqx-python {dqx.__version__}",
            "device_type": "K5", "serial_number": 470010000,
            "device_name": "dqx-sim-470010000", "link": "ETHERNET", "address": "127.0.0.1",
            "port": sim.modbus_port, "channel_names": ["AIN0", "4", "ain7", "DAC0"],
            "channel_addresses": addresses, "range_gain_index": [0, 1, 3, -1],
            "units": "code" if raw else "V", "requested_scan_rate": 1000.0,
            "resolved_scan_rate": 1000.0, "scans_per_read": 100,
            "calibration_source": "device", "calibration_warning_code": 0,
            "scans_written": 250, "skipped_scans": 0, "ending_code": 0,
            "ending_name": "DQXE_SUCCESS"}

    def test_stream_record_takes_whole_blocks_and_leaves_the_stream_running(self, device,
                                                                           tmp_path):
        path = tmp_path / "fast.h5"
        with pytest.warns(dqx.ScanRateWarning):  # 100 000 samples/s at most
            stream = device.stream(["AIN0"], rate=200000, scans_per_read=1000)
        with stream:
            summary = stream.record(path, scans=2500)
            assert stream.running
            following = next(stream)
        assert (summary.scans_written, summary.scan_rate) == (2500, 100000)
        recording = dqx.read_recording(path)
        np.testing.assert_array_equal(recording.data, ramp([0], 0, 2500))
        # The rest of the third block went with the recording; the stream goes on after it.
        np.testing.assert_array_equal(following, ramp([0], 3000, 1000))
        assert recording.attrs["requested_scan_rate"] == 200000
        assert recording.attrs["resolved_scan_rate"] == 100000
        assert recording.times[-1] == pytest.approx(2499 / 100000)
        # A window of the rows, with its times.
        window = dqx.read_recording(path, start=1000, stop=1010)
        np.testing.assert_array_equal(window.data, ramp([0], 1000, 10))
        np.testing.assert_allclose(window.times, np.arange(1000, 1010) / 100000)

    def test_stream_out_entries_are_listed_but_give_no_column(self, device, tmp_path):
        device.stream_out_periodic(0, "DAC0_RAW", [0, 1000, 2000], rate=1000)
        dqx.record(device, ["AIN0", "STREAM_OUT0", "AIN1"], 1000, tmp_path / "out.h5",
                   scans=200, raw=True, scans_per_read=100)
        recording = dqx.read_recording(tmp_path / "out.h5")
        assert recording.attrs["channel_addresses"] == [0, 4800, 2]
        assert recording.attrs["range_gain_index"] == [0, -1, 0]
        assert math.isnan(recording.attrs["range_volts"][1])
        assert recording.columns == ["AIN0", "AIN1"]
        np.testing.assert_array_equal(recording.data, ramp([0, 2], 0, 200))

    @pytest.mark.parametrize("calibration, source, code", [
        ("nominal", "device", 0), ("invalid", "defaults", 203)])
    def test_calibration_source(self, start_sim, tmp_path, calibration, source, code):
        sim = start_sim("--calibration", calibration)
        with open_sim(sim, raw=False) as device, warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            dqx.record(device, ["AIN0"], 1000, tmp_path / "cal.h5", scans=100,
                       scans_per_read=100)
        assert [w.message.code for w in caught
                if isinstance(w.message, dqx.DQXWarning)] == ([code] if code else [])
        recording = dqx.read_recording(tmp_path / "cal.h5")
        assert (recording.attrs["calibration_source"],
                recording.attrs["calibration_warning_code"]) == (source, code)
        assert recording.data.shape == (100, 1) and np.all(np.isfinite(recording.data))


class TestSkippedScans:
    @pytest.mark.parametrize("raw", [True, False])
    def test_dummy_and_skipped_scans_are_marked_rows_and_one_run(self, sim, tmp_path, raw):
        # From scan 298, 100 scans of recovery, then the device's dummy scan (398) and the 5
        # scans it skipped: a run of 6 across the boundary of two blocks of 100.
        sim.control("fault 0 overflow 5 298 100")
        path = tmp_path / "gaps.h5"
        with open_sim(sim, raw=not raw) as device:
            summary = dqx.record(device, ["AIN0", "DAC0"], 1000, path, scans=600, raw=raw,
                                 scans_per_read=100)
        assert (summary.scans_written, summary.skipped_scans) == (600, 6)
        recording = dqx.read_recording(path)
        np.testing.assert_array_equal(recording.skipped, [[398, 6]])
        assert recording.skipped.dtype == np.int64
        assert (recording.attrs["scans_written"], recording.attrs["skipped_scans"]) == (600, 6)
        gap = np.zeros(600, dtype=bool)
        gap[398:404] = True
        np.testing.assert_array_equal(recording.skipped_rows, gap)
        data, expected = recording.data, ramp([0, 1000], 0, 600)
        if raw:
            assert data.dtype == np.uint16 and np.all(data[gap] == 0)
            np.testing.assert_array_equal(data[~gap], expected[~gap])
        else:
            assert data.dtype == np.float64 and np.all(np.isnan(data[gap]))
            np.testing.assert_array_equal(data[~gap, 1], expected[~gap, 1])
            assert not np.isnan(data[~gap]).any()


class TestEndings:
    def test_a_stream_error_keeps_the_scans_before_it_and_names_the_error(self, device, sim,
                                                                         tmp_path):
        sim.control("fault 0 stream_status 2600 250")  # the packet with scan 250 ends it
        path = tmp_path / "failed.h5"
        with pytest.raises(dqx.DQXError) as error:
            dqx.record(device, ["AIN0"], 1000, path, seconds=30, raw=True, scans_per_read=100)
        assert error.value.code == 2600
        summary = error.value.recording
        assert (summary.ending_code, summary.ending_name) == (2600, error.value.name)
        recording = dqx.read_recording(path)
        assert (recording.attrs["ending_code"], recording.attrs["ending_name"]) == (
            2600, error.value.name)
        rows = len(recording.data)
        assert rows == recording.attrs["scans_written"] == summary.scans_written
        assert rows <= 250
        np.testing.assert_array_equal(recording.data, ramp([0], 0, rows))

    @pytest.mark.parametrize("how", ["stream stopped", "device closed"])
    def test_a_stop_from_another_thread_ends_it_as_interrupted(self, sim, tmp_path, how):
        device = open_sim(sim)
        path = tmp_path / "stopped.h5"
        stream = device.stream(["AIN0", "AIN1"], rate=1000, scans_per_read=100)
        result = {}
        recorder = threading.Thread(
            target=lambda: result.update(summary=stream.record(path)), daemon=True)
        recorder.start()
        assert wait_for(lambda: grown(path, 200)), "the recording did not grow"
        if how == "device closed":
            device.close()
        else:
            stream.stop()
        recorder.join(WAIT_SECONDS)
        assert not recorder.is_alive()
        device.close()
        summary = result["summary"]
        assert (summary.ending_name, summary.ending_code) == ("interrupted", 0)
        assert summary.interrupted
        recording = dqx.read_recording(path)
        assert recording.attrs["ending_name"] == "interrupted"
        assert recording.attrs["scans_written"] == len(recording.data) == summary.scans_written
        np.testing.assert_array_equal(recording.data, ramp([0, 2], 0, len(recording.data)))

    @pytest.mark.parametrize("signal_name", ["SIGINT", "SIGTERM"])
    def test_a_signal_leaves_a_complete_file_with_every_whole_scan(self, sim, child_env,
                                                                   tmp_path, signal_name):
        path = tmp_path / "interrupted.h5"
        child = subprocess.Popen(
            [sys.executable, CHILD, "record", sim.identifier, str(sim.stream_port), str(path)],
            env=child_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # The file grows while the child records; this process reads it meanwhile.
            running = wait_for(lambda: grown(path, 300))
            assert running is not None, "the recording did not grow"
            assert running.running and running.attrs["ending_code"] == -1
            np.testing.assert_array_equal(running.data, ramp([0, 2], 0, len(running.data)))
            child.send_signal(getattr(signal, signal_name))
            out, err = child.communicate(timeout=CHILD_TIMEOUT_SECONDS)
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate(timeout=CHILD_TIMEOUT_SECONDS)
        recording = dqx.read_recording(path)
        if signal_name == "SIGINT":
            # Ctrl-C ends the recording; the program goes on and prints the summary.
            assert child.returncode == 0, out + err
            summary = json.loads(out.strip().splitlines()[-1])
            assert summary == {"scans_written": len(recording.data), "ending": "interrupted",
                               "code": 0}
        else:
            # SIGTERM ends the process as it would have, once the file is complete.
            assert child.returncode == -signal.SIGTERM, out + err
        assert (recording.attrs["ending_name"], recording.attrs["ending_code"]) == (
            "interrupted", 0)
        rows = len(recording.data)
        assert rows >= len(running.data) and rows == recording.attrs["scans_written"]
        np.testing.assert_array_equal(recording.data, ramp([0, 2], 0, rows))
        assert recording.skipped.shape == (0, 2)


def test_a_reader_in_another_process_sees_the_file_grow(sim, device, child_env, tmp_path):
    """A reader with h5py alone, in SWMR mode, sees the rows grow while the recording runs,
    with the end attributes at their running values, then the end."""
    path = tmp_path / "watched.h5"
    watcher = subprocess.Popen([sys.executable, CHILD, "watch", str(path), str(WAIT_SECONDS)],
                               env=child_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    lines: "queue.Queue[str]" = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(l) for l in watcher.stdout],
                              daemon=True)
    reader.start()
    stream = device.stream(["AIN0", "AIN1"], rate=1000, scans_per_read=100)
    result = {}
    recorder = threading.Thread(target=lambda: result.update(summary=stream.record(path)),
                                daemon=True)
    seen = []
    try:
        recorder.start()
        # Until the reader has seen two sizes of a recording that runs.
        deadline = time.monotonic() + WAIT_SECONDS
        while len({s["rows"] for s in seen if s["ending_name"] == "running" and s["rows"]}) < 2:
            remaining = deadline - time.monotonic()
            assert remaining > 0, f"the reader saw no growth: {seen}"
            try:
                seen.append(json.loads(lines.get(timeout=remaining)))
            except queue.Empty:
                pass
        stream.stop()
        recorder.join(WAIT_SECONDS)
        assert not recorder.is_alive()
        assert watcher.wait(timeout=WAIT_SECONDS) == 0, watcher.stderr.read()
    finally:
        stream.stop()
        if watcher.poll() is None:
            watcher.kill()
            watcher.wait(timeout=CHILD_TIMEOUT_SECONDS)
    reader.join(WAIT_SECONDS)
    while not lines.empty():
        seen.append(json.loads(lines.get()))
    watcher.stdout.close()
    watcher.stderr.close()

    summary = result["summary"]
    *during, last = seen
    assert all(s["ramp"] for s in seen), seen  # every look found whole scans of the ramp
    assert [s["rows"] for s in during] == sorted(s["rows"] for s in during)
    for s in during:
        assert (s["ending_name"], s["ending_code"], s["scans_written"], s["skipped_scans"]) \
            == ("running", -1, 0, 0)
    assert last == {"rows": summary.scans_written, "ramp": True,
                    "scans_written": summary.scans_written, "skipped_scans": 0,
                    "ending_code": 0, "ending_name": "interrupted"}


def test_without_h5py_the_package_works_and_recording_names_what_to_install(
        device, sim, child_env, tmp_path, monkeypatch):
    script = ("import sys; sys.modules['h5py'] = None\n"
              "import dqx\n"
              "print(dqx.version() > 0, callable(dqx.record))\n")
    result = subprocess.run([sys.executable, "-c", script], env=child_env,
                            capture_output=True, text=True, timeout=CHILD_TIMEOUT_SECONDS)
    assert result.returncode == 0 and result.stdout.split() == ["True", "True"], result.stderr
    monkeypatch.setitem(sys.modules, "h5py", None)
    for call in (lambda: dqx.read_recording(tmp_path / "none.h5"),
                 lambda: dqx.record(device, ["AIN0"], 1000, tmp_path / "none.h5", scans=10)):
        with pytest.raises(ImportError, match="python3-h5py"):
            call()
    assert sim.fields("stats 0")["stream_starts"] == "0"  # refused before anything started
    assert not (tmp_path / "none.h5").exists()


def test_the_tool_and_the_package_write_the_same_layout(sim, tmp_path, library_path):
    # dqx stream --hdf5 writes through libhdf5's C interface; the package reads it as its own.
    build = os.environ.get("DQX_BUILD_DIR") or str(Path(library_path).resolve().parent)
    tool = Path(build) / "tools" / "dqx" / "dqx"
    if not os.access(tool, os.X_OK):
        pytest.skip(f"the dqx tool is not at {tool}; set DQX_BUILD_DIR to its build tree")
    path = tmp_path / "tool.h5"
    result = subprocess.run(
        [str(tool), "stream", sim.identifier, "--stream-port", str(sim.stream_port), "--raw",
         "--channels", "AIN0,4", "--rate", "1000", "--scans", "250", "--range", "AIN2=1",
         "--hdf5", str(path)],
        capture_output=True, text=True, timeout=CHILD_TIMEOUT_SECONDS)
    assert result.returncode == 0, result.stderr
    check_attribute_types(path)
    recording = dqx.read_recording(path)
    np.testing.assert_array_equal(recording.data, ramp([0, 4], 0, 250))
    assert recording.columns == ["AIN0", "4"]
    assert not recording.running
    attrs = recording.attrs
    assert attrs["writer"].startswith("dqx ") and attrs["units"] == "code"
    assert (attrs["scans_written"], attrs["ending_code"], attrs["ending_name"]) == (
        250, 0, "DQXE_SUCCESS")
    np.testing.assert_array_equal(attrs["range_gain_index"], [0, 1])
