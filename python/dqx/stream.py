"""Streams: hardware-timed scans of a list of channels, read as numpy arrays."""
from __future__ import annotations

import math
import os
import threading
import time
import weakref
from ctypes import byref, c_double, c_int
from datetime import datetime, timezone
from typing import TYPE_CHECKING, Callable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _library
from .config import read_config
from .errors import (WARNING_CODES, DQXError, DQXTimeoutError, ErrorCode, describe, description,
                     error, fail, warn_if_rate_resolved)
from .names import Register, as_address, names_to_addresses, registers_text

if TYPE_CHECKING:  # pragma: no cover
    from .device import Device
    from .recording import RecordingSummary

StreamFunction = Callable[[np.ndarray], None]

# Scan-list entries from 4800 to 4898 drive stream-out channels and give no samples,
# except these, which read back like inputs.
_STREAM_OUT_FIRST, _STREAM_OUT_LAST = 4800, 4898
_READ_BACK_ENTRIES = frozenset({4895, 4897, 4898})
# Stopping a stream that is already gone is not an error.
_ALREADY_STOPPED = frozenset({ErrorCode.HANDLE_NOT_OPEN, ErrorCode.STREAM_NOT_INITIALIZED})
# A read with a timeout looks for scans at most this often and at least this rarely (seconds).
_POLL_SHORTEST, _POLL_LONGEST = 0.001, 0.05


def is_in_channel(address: int) -> bool:
    """Whether a scan-list address gives samples (stream-out entries give none)."""
    return not (_STREAM_OUT_FIRST <= address <= _STREAM_OUT_LAST) or address in _READ_BACK_ENTRIES


def scan_list(channels: Sequence[Register]) -> List[int]:
    """Scan-list addresses of channels given by name or address (names resolved at once)."""
    if isinstance(channels, (str, int)):
        raise TypeError("channels is a list of names or addresses")
    names = [c for c in channels if isinstance(c, str)]
    resolved = iter(names_to_addresses(names))
    addresses = []
    for channel in channels:
        if isinstance(channel, str):
            addresses.append(next(resolved)[0])
        elif as_address(channel) is not None:
            addresses.append(as_address(channel))
        else:
            raise TypeError(f"a channel is a name or an address, not {channel!r}")
    return addresses


class _StreamState:
    """What a stream shares with its finalizer, its callback and its device. It holds no
    reference to the Stream object, so that dropping the Stream stops the stream."""

    def __init__(self, handle: int, scans_per_read: int, in_channels: int,
                 scan_rate: float) -> None:
        self.lib = _library.load()
        self.handle = handle
        self.scans_per_read = scans_per_read
        self.in_channels = in_channels
        self.scan_rate = scan_rate
        # Scans a read with a timeout took before it ran out of time, the start of the next
        # block: carry[:carried].
        self.carry: Optional[np.ndarray] = None
        self.carried = 0
        self.active = True  # running, as far as this side knows
        self.stopping = False  # stopped or closed from here: read errors are expected
        self.pending: Optional[BaseException] = None  # from the callback, for the next call
        self.device_backlog = 0
        self.library_backlog = 0
        self.reads = 0
        self.callback_function = None  # the C function object, alive while registered
        self.ended = threading.Event()  # stopped, closed, or ended by an error

    def ending(self) -> None:
        self.stopping = True
        self.active = False
        self.ended.set()

    def raise_pending(self) -> None:
        exception, self.pending = self.pending, None
        if exception is not None:
            raise exception

    def read_into(self, data: np.ndarray) -> int:
        device_backlog, library_backlog = c_int(), c_int()
        code = self.lib.DQX_eStreamRead(self.handle, data.ctypes.data_as(_library.c_double_p),
                                        byref(device_backlog), byref(library_backlog))
        if code == 0 or code in WARNING_CODES:
            self.device_backlog = device_backlog.value
            self.library_backlog = library_backlog.value
            self.reads += 1
        return code

    def read_available(self, room: np.ndarray) -> Tuple[int, int]:
        """Copies the whole scans already buffered into room (rows of in_channels), without
        waiting: (scans copied, code)."""
        copied, device_backlog, library_backlog = c_int(), c_int(), c_int()
        code = self.lib.DQX_eStreamReadNoWait(
            self.handle, int(room.size), room.ctypes.data_as(_library.c_double_p),
            byref(copied), byref(device_backlog), byref(library_backlog))
        if code == 0 or code in WARNING_CODES:
            self.device_backlog = device_backlog.value
            self.library_backlog = library_backlog.value
        return copied.value // max(self.in_channels, 1), code

    def new_block(self) -> np.ndarray:
        return np.empty((self.scans_per_read, self.in_channels))


def _stop(state: _StreamState) -> int:
    if not state.active:
        return 0
    state.ending()
    # The C callback object stays with the state: a callback may be stopping its own
    # stream from inside itself, and the library returns to it afterwards.
    return state.lib.DQX_eStreamStop(state.handle)


def _stop_quietly(state: _StreamState) -> None:
    try:
        _stop(state)
    except Exception:  # the interpreter may be shutting down
        pass


def _trampoline(state: _StreamState, function: StreamFunction):
    """The C callback: reads a block and hands it to function. Nothing escapes it; an
    exception is kept in state.pending and raised by the next call on the stream or device.
    While one is pending, blocks are read and dropped."""

    def on_data(_argument: object) -> None:
        try:
            data = state.new_block()
            code = state.read_into(data)
            if code == 0 or code in WARNING_CODES:
                if state.pending is None and not state.stopping:
                    function(data)
            else:
                if not state.stopping and state.pending is None:
                    # The stream ended by an error: the library's last call says why.
                    state.pending = error(code, "DQX_eStreamRead")
                state.ended.set()
        except BaseException as exception:  # noqa: B902 - nothing may cross into C
            if state.pending is None:
                state.pending = exception

    return on_data


class Stream:
    """A running stream; made by :meth:`Device.stream`.

    Iterate over it (or call :meth:`read`) for arrays shaped (scans_per_read, input
    channels), in scan-list order, in volts (raw readings when the library setting
    ``DQX_STREAM_AIN_BINARY`` is 1). A skipped scan reads as ``dqx.DUMMY_VALUE``.
    Iteration ends when the stream is stopped or its device is closed, also from another
    thread; a stream that ends by an error raises :class:`DQXError` with its code (a
    :class:`StreamError`, or the family of the device's code).

    With ``timeout`` (seconds, here or per :meth:`read`) a read that has not got its scans
    in that time raises :class:`DQXTimeoutError`; the scans it did get are kept and come
    first in the next read, so nothing is lost and the stream goes on.

    The stream stops on :meth:`stop`, at the end of a ``with`` block, when the device is
    closed, or when the Stream is garbage collected. A stream with a callback is kept by
    its device until it is stopped or the device is closed.
    """

    def __init__(self, device: "Device", channels: Sequence[Register], rate: float,
                 scans_per_read: int, callback: Optional[StreamFunction] = None, *,
                 timeout: Optional[float] = None) -> None:
        device._raise_pending()
        self.timeout = timeout
        self._device = device
        self._lib = device._lib
        self._handle = device.handle
        self.channels: Tuple[int, ...] = tuple(scan_list(channels))
        #: The channels as they were given ("AIN0", "4", ...), in scan-list order.
        self.channel_names: Tuple[str, ...] = tuple(str(c).strip() for c in channels)
        #: The scan rate asked for, in scans per second (see :attr:`scan_rate`).
        self.requested_rate = float(rate)
        self.scans_per_read = int(scans_per_read)
        in_channels = sum(1 for a in self.channels if is_in_channel(a))
        count = len(self.channels)
        addresses = (c_int * max(count, 1))(*self.channels)
        resolved = c_double(float(rate))
        # Starting replaces a stream the device runs. previous holds that stream's state,
        # and with it its C callback, until the library has retired it in the start.
        previous = device._stream_state
        if previous is not None:
            previous.ending()
        device._callback_stream = None
        #: True when the stream gives raw readings (``DQX_STREAM_AIN_BINARY`` was 1 at the start).
        self.raw = _raw_setting()
        code = self._lib.DQX_eStreamStart(self._handle, self.scans_per_read, count, addresses,
                                          byref(resolved))
        #: The host's clocks when the start returned: UTC (ISO 8601, microseconds) and
        #: CLOCK_MONOTONIC in ns.
        self.start_monotonic_ns = time.monotonic_ns()
        self.start_time_utc = _utc_text(datetime.now(timezone.utc))
        starting = (f"Starting a stream of {registers_text(channels)} at {float(rate):g} "
                    f"scans/s on {device._label()}")
        if code and code not in WARNING_CODES:
            raise error(code, "DQX_eStreamStart", context=starting)
        #: The scan rate the device resolved, in scans per second.
        self.scan_rate = resolved.value
        #: The warning code the start returned (201 to 204), 0 for none; 203
        #: (DQXE_USING_DEFAULT_CALIBRATION) when the stream converts with nominal constants.
        self.start_warning_code = int(code)
        warn_if_rate_resolved(float(rate), self.scan_rate, "DQX_eStreamStart")
        self._state = _StreamState(self._handle, self.scans_per_read, in_channels,
                                   self.scan_rate)
        device._stream_state = self._state
        self._finalizer = weakref.finalize(self, _stop_quietly, self._state)
        self._callback = callback
        if callback is not None:
            function = _library.StreamCallback(_trampoline(self._state, callback))
            self._state.callback_function = function
            set_code = self._lib.DQX_SetStreamCallback(self._handle, function, None)
            if set_code:
                _stop_quietly(self._state)
                fail(set_code, "DQX_SetStreamCallback", context=starting)
            device._callback_stream = self
        if code:
            fail(code, "DQX_eStreamStart")  # a warning: the stream runs

    # -- state --------------------------------------------------------------------------
    @property
    def timeout(self) -> Optional[float]:
        """Seconds a read (and each step of the iteration) waits for its scans before it
        raises :class:`DQXTimeoutError`; None leaves the wait to the library, which derives
        it from the scan rate."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds: Optional[float]) -> None:
        if seconds is not None:
            seconds = float(seconds)
            if not seconds >= 0:
                raise ValueError(f"timeout must be None or at least 0 seconds, not {seconds}")
        self._timeout = seconds

    @property
    def in_channels(self) -> int:
        """Channels that give samples: the columns of every block."""
        return self._state.in_channels

    @property
    def running(self) -> bool:
        """False once stopped here or by closing the device."""
        return self._state.active

    @property
    def device_backlog(self) -> int:
        """Scans waiting in the device, as of the last read."""
        return self._state.device_backlog

    @property
    def library_backlog(self) -> int:
        """Scans waiting in the library's buffer, as of the last read."""
        return self._state.library_backlog

    @property
    def reads(self) -> int:
        """Blocks read so far (by the iterator or for the callback)."""
        return self._state.reads

    # -- reading ------------------------------------------------------------------------
    def read(self, timeout: Optional[float] = None) -> np.ndarray:
        """The next scans_per_read scans, waiting for them.

        Args:
            timeout: seconds to wait at most (0: only what is buffered already); None takes
                the stream's :attr:`timeout`.

        Raises:
            DQXTimeoutError: the scans did not all arrive in time. Those that did are kept
                for the next read, which returns them first: nothing is lost.
            DQXError: the stream ended by an error, or was stopped.
        """
        state = self._state
        if state.pending is not None:
            state.raise_pending()
        if self._callback is not None:
            raise RuntimeError("this stream hands its data to its callback")
        if timeout is None:
            timeout = self._timeout
        if timeout is not None:
            return self._read_within(float(timeout))
        if state.carried:
            # A timed-out read kept scans: they start this block, which is completed
            # from the library's buffer as the scans come. Reading a whole block and
            # splicing it behind them would leave a remainder to splice, and copy,
            # into every block after.
            return self._read_within(math.inf)
        data = state.new_block()
        code = state.read_into(data)
        if code:
            if code not in WARNING_CODES:
                state.ended.set()
            fail(code, "DQX_eStreamRead", context=self._reading())
        return data

    def _reading(self) -> str:
        return f"Reading {self.scans_per_read} scans of the stream on {self._device._label()}"

    def _read_within(self, timeout: float) -> np.ndarray:
        """A block gathered from what the library has buffered, until timeout seconds have
        passed. The scans gathered stay in the state's carry until the block is whole."""
        block = self._gather(timeout)
        if block is None:
            raise self._timed_out(timeout)
        return block

    def _gather(self, timeout: float,
                stop: Optional[Callable[[], bool]] = None) -> Optional[np.ndarray]:
        """The next block, from what the library has buffered, or None when timeout seconds
        passed first (or stop() turned true between two looks); the scans gathered meanwhile
        stay in the carry for the next call."""
        state = self._state
        deadline = time.monotonic() + max(timeout, 0.0)
        whole = self.scans_per_read
        if state.carry is None:
            state.carry = state.new_block()
        while True:
            scans, code = state.read_available(state.carry[state.carried:])
            if code:
                if code not in WARNING_CODES:
                    state.ended.set()
                fail(code, "DQX_eStreamReadNoWait", context=self._reading())
            state.carried += scans
            if state.carried >= whole:
                block, state.carry, state.carried = state.carry, None, 0
                state.reads += 1
                return block
            remaining = deadline - time.monotonic()
            if remaining <= 0 or (stop is not None and stop()):
                return None
            # About the time the missing scans take to arrive, within bounds.
            missing = (whole - state.carried) / max(self.scan_rate, 1e-9)
            time.sleep(min(remaining, max(_POLL_SHORTEST, min(missing, _POLL_LONGEST))))

    def _take_carried(self) -> np.ndarray:
        """The whole scans a timed-out read kept for the next block (maybe none), taken out
        of the stream: the next read no longer returns them."""
        state = self._state
        kept = state.carry[:state.carried].copy() if state.carry is not None else \
            np.empty((0, self.in_channels))
        state.carried = 0
        return kept

    def _timed_out(self, timeout: float) -> DQXTimeoutError:
        code = ErrorCode.SYNCHRONIZATION_TIMEOUT
        name, _ = describe(code)
        got = self._state.carried
        return DQXTimeoutError(
            code, name, name, "DQX_eStreamReadNoWait", None, description(code),
            f"Reading {self.scans_per_read} scans of the stream on {self._device._label()} "
            f"within {timeout:g} s",
            f"{got} of the {self.scans_per_read} scans had arrived; they are kept and the next "
            "read returns them first. Check that the device is streaming, or give a longer "
            "timeout.")

    def __iter__(self) -> "Stream":
        if self._callback is not None:
            raise TypeError("a stream with a callback is not iterable")
        return self

    def __next__(self) -> np.ndarray:
        state = self._state
        if state.pending is not None:
            state.raise_pending()
        if not state.active:
            raise StopIteration
        try:
            return self.read()
        except DQXError:
            if not state.active:  # stopped or closed meanwhile, perhaps from another thread
                raise StopIteration from None
            raise

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits until the stream has ended (stopped, its device closed, or an error) or
        timeout seconds have passed; True if it ended. The error that ended a callback
        stream, or an exception its callback raised, is raised here."""
        ended = self._state.ended.wait(timeout)
        if self._state.pending is not None:
            self._state.raise_pending()
        return ended

    # -- recording ----------------------------------------------------------------------
    def record(self, path: Union[str, "os.PathLike[str]"], scans: Optional[int] = None,
               seconds: Optional[float] = None, compress: bool = False, *,
               max_queued_blocks: int = 64) -> "RecordingSummary":
        """Writes the stream's scans to an HDF5 file as they arrive, in the layout of
        ``docs/recording.md``, readable by other processes while it grows (single writer,
        multiple readers; flushed at least once a second). Needs h5py (Debian: python3-h5py).

        The scans go to a writer thread through a queue of at most ``max_queued_blocks``
        blocks, so that a slow disk does not hold up the reads; when the queue is full, the
        reading waits for the writer (and the scans wait in the library's buffer, which
        ends the stream with DQXE_STREAM_BUFFER_FULL if the disk stays too slow).

        The recording ends after ``scans`` scans or ``seconds`` seconds of scans
        (``round(seconds * scan_rate)`` scans; the smaller of the two when both are given),
        on Ctrl-C (KeyboardInterrupt) or SIGTERM, when the stream is stopped or its device
        closed from another thread, or when the stream ends by an error. However it ends,
        every whole scan read before the end is in the file, and the file is closed with
        its end attributes: ``ending_name`` ``"DQXE_SUCCESS"`` after the count or time,
        ``"interrupted"`` (code 0) after Ctrl-C, SIGTERM or a stop, the error's name and code
        after an error. Ctrl-C returns normally with ``ending`` ``"interrupted"``; a SIGTERM
        is delivered again once the file is closed; an error is raised once the file is
        closed, with the summary as its ``recording`` attribute. (Signals are taken over
        only on the main thread, and only while they have Python's default handling.)

        A skipped scan (every value ``dqx.DUMMY_VALUE``: the device's dummy scan after a
        buffer overflow, and the scans it skipped) is a row of NaN (of 0 for raw codes) and
        is counted in the runs of ``/skipped``. Raw streams (``DQX_STREAM_AIN_BINARY`` 1 at
        the start) are written as uint16 codes, others as float64 volts. ``compress`` adds
        the shuffle and deflate (level 4) filters.

        The stream is read in whole blocks and is not stopped: after a count, the rest of
        the last block is dropped, and later reads go on after it. The device's metadata
        (identity, firmware, channel ranges) is read when the recording starts.

        Returns:
            A :class:`dqx.RecordingSummary`: path, scans written, skipped scans, the
            resolved scan rate and how the recording ended.
        """
        from .recording import record_stream

        return record_stream(self, path, scans=scans, seconds=seconds, compress=compress,
                             max_queued_blocks=max_queued_blocks)

    # -- stopping -----------------------------------------------------------------------
    def stop(self) -> None:
        """Stops the stream (and its callback). Stopping twice does nothing. An exception
        raised by the callback and not yet reported is raised here."""
        state = self._state
        code = _stop(state)
        if self._device._callback_stream is self:
            self._device._callback_stream = None
        self._finalizer.detach()
        if state.pending is not None:
            state.raise_pending()
        if code and code not in _ALREADY_STOPPED:
            fail(code, "DQX_eStreamStop",
                 context=f"Stopping the stream on {self._device._label()}")

    close = stop

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()

    def __repr__(self) -> str:
        state = "running" if self.running else "stopped"
        return (f"<dqx.Stream {state} channels={list(self.channels)} "
                f"scan_rate={self.scan_rate:g} scans_per_read={self.scans_per_read}>")


def _raw_setting() -> bool:
    """DQX_STREAM_AIN_BINARY, which the library takes when a stream starts (False for a
    library without it)."""
    try:
        return bool(read_config("DQX_STREAM_AIN_BINARY"))
    except DQXError:
        return False


def _utc_text(moment: datetime) -> str:
    """ISO 8601 in UTC with microseconds: "2026-12-14T04:35:12.123456Z"."""
    return moment.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def burst(device: "Device", channels: Sequence[Register], rate: float,
          scans: int) -> np.ndarray:
    """Streams exactly scans scans of channels and stops; an array (scans, input channels)."""
    device._raise_pending()
    addresses = scan_list(channels)
    in_channels = sum(1 for a in addresses if is_in_channel(a))
    data = np.empty((max(int(scans), 0), in_channels))
    # The library writes the scans straight into the array returned; a one-value stand-in
    # only when there are no values to receive (it takes no null pointer).
    room = data if data.size else np.empty(1)
    previous = device._stream_state
    if previous is not None:
        previous.ending()
    resolved = c_double(float(rate))
    code = device._lib.DQX_StreamBurst(device.handle, len(addresses),
                                       (c_int * max(len(addresses), 1))(*addresses),
                                       byref(resolved), int(scans),
                                       room.ctypes.data_as(_library.c_double_p))
    if code:
        fail(code, "DQX_StreamBurst",
             context=(f"Streaming a burst of {int(scans)} scans of {registers_text(channels)} "
                      f"at {float(rate):g} scans/s on {device._label()}"))
    warn_if_rate_resolved(float(rate), resolved.value, "DQX_StreamBurst")
    return data

