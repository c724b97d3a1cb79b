"""Streams against dqx-sim: the simulator's exact ramp through the iterator and the callback,
stopping in every way, errors and warnings, bursts, and stream-out."""
from __future__ import annotations

import gc
import threading
import time
import warnings

import numpy as np
import pytest

import dqx
from conftest import open_sim, ramp

WAIT_SECONDS = 20  # for events the library's threads cause


def stream_state(sim) -> str:
    return sim.fields("stream 0")["running"]


def wait_until(condition, seconds: float = WAIT_SECONDS) -> bool:
    """Polls until the condition holds or the time is up; the last result."""
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.01)
    return bool(condition())


class TestIterator:
    @pytest.mark.parametrize("channels, addresses", [
        (["AIN0", "AIN1"], [0, 2]),
        ([0, 4, 6], [0, 4, 6]),
        (["AIN3", 10, "ain7"], [6, 10, 14])])
    def test_blocks_are_the_exact_ramp(self, device, channels, addresses):
        with device.stream(channels, rate=1000, scans_per_read=100) as stream:
            assert stream.scan_rate == 1000
            assert stream.channels == tuple(addresses)
            blocks = [next(stream) for _ in range(5)]
            assert stream.device_backlog >= 0 and stream.library_backlog >= 0
            assert stream.reads == 5
        for block in blocks:
            assert block.shape == (100, len(addresses)) and block.dtype == np.float64
        np.testing.assert_array_equal(np.concatenate(blocks), ramp(addresses, 0, 500))

    def test_read_and_the_iterator_share_the_scans(self, device):
        with device.stream(["AIN0"], rate=2000, scans_per_read=50) as stream:
            first = stream.read()
            second = next(iter(stream))
        np.testing.assert_array_equal(np.concatenate([first, second]), ramp([0], 0, 100))

    def test_volts_unless_raw(self, sim):
        with open_sim(sim, raw=False) as device:
            with device.stream(["AIN0"], rate=1000, scans_per_read=100) as stream:
                block = next(stream)
        # The ramp's low codes are the bottom of the +-10 V range.
        assert np.all((block > -11) & (block < -9))
        assert np.all(np.diff(block[:, 0]) > 0)


class TestTimeout:
    @pytest.mark.parametrize("how", ["read", "iterator"])
    def test_a_read_out_of_time_raises_and_the_scans_come_later_in_order(self, device, how):
        # 500 scans per read at 1000 scans/s: a read that takes only what has arrived
        # (timeout 0) mostly finds part of a block, keeps it and raises.
        stream = device.stream(["AIN0", "AIN1"], rate=1000, scans_per_read=500,
                               timeout=0 if how == "iterator" else None)
        take = (lambda: next(stream)) if how == "iterator" else (lambda: stream.read(timeout=0))
        blocks, timeouts = [], []
        last_timed_out = False
        deadline = time.monotonic() + WAIT_SECONDS
        with stream:
            # Until two blocks came and the last read ran out of time, with scans kept.
            while (len(blocks) < 2 or not last_timed_out) and time.monotonic() < deadline:
                try:
                    blocks.append(take())
                    last_timed_out = False
                except dqx.DQXTimeoutError as error:
                    timeouts.append(error)
                    last_timed_out = True
                    time.sleep(0.01)
            assert stream.running
            # Reads that wait as the library does go on where the timed-out one stopped:
            # the first finishes the block begun, the next are whole blocks again.
            stream.timeout = None
            for _ in range(2):
                blocks.append(next(stream) if how == "iterator" else stream.read())
        assert timeouts and last_timed_out
        for error in timeouts:
            assert isinstance(error, TimeoutError) and isinstance(error, dqx.DQXError)
            assert (error.code, error.name) == (1306, "DQXE_SYNCHRONIZATION_TIMEOUT")
            assert "within 0 s failed" in str(error) and "kept" in str(error)
        np.testing.assert_array_equal(np.concatenate(blocks),
                                      ramp([0, 2], 0, 500 * len(blocks)))


class TestStopping:
    def test_with_block_stops_the_device(self, device, sim):
        with device.stream(["AIN0"], rate=1000, scans_per_read=100) as stream:
            next(stream)
            assert stream_state(sim) == "1"
        assert stream_state(sim) == "0"
        assert not stream.running
        assert list(stream) == []
        stream.stop()  # again: nothing

    def test_garbage_collection_stops_the_device(self, device, sim):
        stream = device.stream(["AIN0"], rate=1000, scans_per_read=100)
        next(stream)
        assert stream_state(sim) == "1"
        del stream
        gc.collect()
        assert stream_state(sim) == "0"

    def test_leaving_a_loop_early_stops_it(self, device, sim):
        for count, _ in enumerate(device.stream(["AIN0"], rate=1000, scans_per_read=100)):
            if count == 2:
                break
        gc.collect()
        assert stream_state(sim) == "0"

    def test_a_new_stream_replaces_the_old(self, device, sim):
        old = device.stream(["AIN0"], rate=1000, scans_per_read=100)
        next(old)
        with device.stream(["AIN1"], rate=1000, scans_per_read=100) as new:
            del old
            gc.collect()  # the old one's finalizer must not stop the new stream
            np.testing.assert_array_equal(next(new), ramp([2], 0, 100))
            assert stream_state(sim) == "1"

    @pytest.mark.parametrize("where", ["in the loop", "from another thread"])
    def test_closing_the_device_ends_the_iteration(self, sim, where):
        device = open_sim(sim)
        stream = device.stream(["AIN0", "AIN1"], rate=1000, scans_per_read=100)
        blocks = []
        reading = threading.Event()

        def consume():
            for block in stream:
                blocks.append(block)
                reading.set()
                if where == "in the loop" and len(blocks) == 3:
                    device.close()

        consumer = threading.Thread(target=consume, daemon=True)
        consumer.start()
        if where == "from another thread":
            assert reading.wait(WAIT_SECONDS)
            device.close()
        consumer.join(WAIT_SECONDS)
        assert not consumer.is_alive(), "the iteration did not end"
        assert device.closed and not stream.running
        assert stream_state(sim) == "0"
        np.testing.assert_array_equal(np.concatenate(blocks), ramp([0, 2], 0, 100 * len(blocks)))


class TestCallback:
    def test_blocks_arrive_in_order(self, device, sim):
        blocks = []
        enough = threading.Event()

        def collect(block):
            blocks.append(block)
            if len(blocks) == 5:
                enough.set()

        with device.stream(["AIN0", "AIN2"], rate=1000, scans_per_read=100,
                           callback=collect) as stream:
            assert enough.wait(WAIT_SECONDS)
            with pytest.raises(TypeError):
                iter(stream)
        assert stream_state(sim) == "0"
        received = len(blocks)
        np.testing.assert_array_equal(np.concatenate(blocks), ramp([0, 4], 0, 100 * received))
        assert stream.reads >= received

    def test_the_device_keeps_a_callback_stream_running(self, device, sim):
        arrived = threading.Event()
        device.stream(["AIN0"], rate=1000, scans_per_read=100, callback=lambda b: arrived.set())
        gc.collect()
        assert arrived.wait(WAIT_SECONDS)
        assert stream_state(sim) == "1"
        device.close()
        assert stream_state(sim) == "0"

    @pytest.mark.parametrize("surfaces_at", ["stop", "device.read", "device.close"])
    def test_an_exception_in_the_callback_is_raised_by_the_next_call(self, device, sim, capfd,
                                                                     surfaces_at):
        raised = threading.Event()
        calls = []

        def failing(block):
            calls.append(block)
            if len(calls) == 2:
                raised.set()
                raise ValueError("from the callback")

        stream = device.stream(["AIN0"], rate=1000, scans_per_read=50, callback=failing)
        assert raised.wait(WAIT_SECONDS)
        with pytest.raises(ValueError, match="from the callback"):
            if surfaces_at == "stop":
                stream.stop()
            elif surfaces_at == "device.read":
                device.read("DAC0")
            else:
                device.close()
        stream.stop()  # reported once only
        assert len(calls) == 2  # not called again while its exception was pending
        assert "Exception ignored" not in capfd.readouterr().err

    def test_a_stream_that_ends_by_a_device_error_reports_it(self, device, sim):
        sim.control("fault 0 stream_status 2600 250")
        blocks = []
        with device.stream(["AIN0"], rate=1000, scans_per_read=100,
                           callback=blocks.append) as stream:
            # The library calls once more after the end; that read's code is raised.
            with pytest.raises(dqx.DQXError) as error:
                stream.wait(WAIT_SECONDS)
        assert error.value.code == 2600
        # Scans before the failing packet that were not read yet when it came are dropped.
        assert len(blocks) <= 2
        if blocks:
            np.testing.assert_array_equal(np.concatenate(blocks), ramp([0], 0, 100 * len(blocks)))

    def test_a_callback_may_stop_its_own_stream(self, device, sim):
        holder = {}
        blocks = []

        def stop_after_three(block):
            blocks.append(block)
            if len(blocks) == 3:
                holder["stream"].stop()

        holder["stream"] = device.stream(["AIN0"], rate=2000, scans_per_read=100,
                                         callback=stop_after_three)
        assert holder["stream"].wait(WAIT_SECONDS)
        del holder["stream"]
        gc.collect()
        assert stream_state(sim) == "0"
        assert len(blocks) == 3
        np.testing.assert_array_equal(np.concatenate(blocks), ramp([0], 0, 300))
        assert device.read("DAC0") == 0.0  # the device goes on working

    def test_wait_times_out_while_the_stream_runs(self, device):
        with device.stream(["AIN0"], rate=1000, scans_per_read=100,
                           callback=lambda block: None) as stream:
            assert stream.wait(0.05) is False
        assert stream.wait(0) is True


class TestEndings:
    def test_a_device_error_ends_the_iteration_with_its_code(self, device, sim):
        sim.control("fault 0 stream_status 2600 250")
        received = []
        with pytest.raises(dqx.DQXError) as error:
            with device.stream(["AIN0"], rate=1000, scans_per_read=100) as stream:
                for block in stream:
                    received.append(block)
        assert error.value.code == 2600
        assert error.value.function == "DQX_eStreamRead"
        assert isinstance(error.value, dqx.DeviceReportedError)
        assert len(received) <= 2  # scan 250 carries the error
        if received:
            np.testing.assert_array_equal(np.concatenate(received),
                                          ramp([0], 0, 100 * len(received)))

    def test_default_calibration_is_a_warning_and_the_stream_runs(self, start_sim):
        sim = start_sim("--calibration", "invalid")
        with open_sim(sim, raw=False) as device:
            with pytest.warns(dqx.DQXWarning) as caught:
                stream = device.stream(["AIN0"], rate=1000, scans_per_read=100)
            with stream:
                assert next(stream).shape == (100, 1)
        assert [w.message.code for w in caught] == [dqx.ErrorCode.USING_DEFAULT_CALIBRATION]
        assert caught[0].filename == __file__

    def test_a_rate_the_device_cannot_do_is_named_with_both_rates(self, device):
        # One channel at most 100 000 scans/s on the simulated K5.
        with pytest.warns(dqx.ScanRateWarning) as caught:
            stream = device.stream(["AIN0"], rate=200000, scans_per_read=1000)
        with stream:
            next(stream)
        assert stream.scan_rate == pytest.approx(100000)
        warning = caught[0].message
        assert (warning.requested, warning.resolved) == (200000, stream.scan_rate)
        assert "200000" in str(warning) and "100000" in str(warning)
        assert caught[0].filename == __file__
        with pytest.warns(dqx.ScanRateWarning):
            device.stream_burst(["AIN0"], rate=200000, scans=1000)

    def test_burst(self, device, sim):
        data = device.stream_burst(["AIN0", "AIN1"], rate=2000, scans=250)
        np.testing.assert_array_equal(data, ramp([0, 2], 0, 250))
        assert stream_state(sim) == "0"

    @pytest.mark.parametrize("channels, rate, scans_per_read, code", [
        (["AIN0"], 1000, 0, dqx.ErrorCode.INVALID_VALUE),
        ([], 1000, 100, dqx.ErrorCode.INVALID_VALUE),
        (["AIN0"], 0, 100, dqx.ErrorCode.COULD_NOT_START_STREAM)])
    def test_refused_starts(self, device, channels, rate, scans_per_read, code):
        with pytest.raises(dqx.DQXError) as error:
            device.stream(channels, rate, scans_per_read)
        assert error.value.code == code


class TestStreamOut:
    def test_periodic_waveform_plays_in_a_loop(self, device, sim):
        wave = [1000 * i for i in range(40)]
        device.stream_out_periodic(0, "DAC0_RAW", wave, rate=1000)
        with device.stream(["AIN0", "STREAM_OUT0"], rate=1000, scans_per_read=100) as stream:
            blocks = [next(stream) for _ in range(2)]
            # The library's writer thread hands the waveform over, possibly some scans
            # into the stream: the played values are waited for, not taken as due by now
            # (well before the unread scans could fill the library's buffer).
            wait_until(lambda: len(sim.played(0, 200)) == 200, seconds=10)
        assert stream.in_channels == 1
        assert all(block.shape == (100, 1) for block in blocks)
        np.testing.assert_array_equal(np.concatenate(blocks), ramp([0], 0, 200))
        played = sim.played(0, 200)
        assert len(played) == 200
        assert played == (wave * 5)[:200]

    def test_aperiodic_feed_plays_what_was_written(self, device, sim):
        values = [(37 * i) % 60000 for i in range(300)]
        feed = device.stream_out_aperiodic(1, 1010, rate=1000)
        space = feed.write(values[:150])
        assert space >= 0
        feed.write(values[150:])
        with device.stream(["AIN0", "STREAM_OUT1"], rate=1000, scans_per_read=100) as stream:
            for _ in range(3):
                next(stream)
            wait_until(lambda: sim.played(1, 1), seconds=10)
        played = sim.played(1, 300)
        assert played and played == values[:len(played)]

    @pytest.mark.parametrize("call, code", [
        (lambda d: d.stream_out_periodic(4, "DAC0", [1.0], 1000),
         dqx.ErrorCode.INVALID_STREAM_OUT_INDEX),
        (lambda d: d.stream_out_periodic(0, "DAC0", [1.0] * 100000, 1000),
         dqx.ErrorCode.STREAM_OUT_QUEUE_FULL),
        (lambda d: d.stream_out_periodic(0, "DAC0", [], 1000), None)])
    def test_refused(self, device, call, code):
        with pytest.raises(dqx.DQXError) as error:
            call(device)
        if code is not None:
            assert error.value.code == code

    def test_rate_must_match_the_stream(self, device):
        device.stream_out_periodic(0, "DAC0", [1.0, 2.0], rate=500)
        with pytest.raises(dqx.DQXError) as error:
            device.stream(["AIN0", "STREAM_OUT0"], rate=1000, scans_per_read=100)
        assert error.value.code == dqx.ErrorCode.SCAN_RATE_INCONSISTENT


def test_no_warnings_on_the_ordinary_path(device):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with device.stream(["AIN0"], rate=1000, scans_per_read=100) as stream:
            next(stream)
