"""Recordings: a stream's scans in an HDF5 file, with the device's and the stream's metadata.

The layout is the one the ``dqx`` tool writes (``docs/recording.md``): ``/data`` (scans x
input channels; float64 volts, or uint16 codes for raw streams), ``/skipped`` (runs of
skipped scans: first index, count) and the metadata as attributes of the root group. The
file is written in single-writer/multiple-reader (SWMR) mode, so that other processes can
read it while it grows.

h5py is needed only here, and imported on first use: the rest of the package works without
it.

How the end attributes get their final values: with HDF5 1.10, a variable-length string
attribute rewritten while the file is in SWMR mode cannot be read by readers that open the
file before the writer closes it (its new value lies beyond the end of the file those readers
know: "len not positive after adjustment for EOA"). So the end attributes keep their
"running" values while the file is in SWMR mode; when the recording ends, the file is closed,
opened again for writing (without SWMR) and the four attributes are rewritten in place. While
it is open so, its superblock says so, and a reader that opens it then is refused ("file is
not already open for SWMR writing"); :func:`read_recording` tries again. A reader that keeps
the file open holds a shared lock on it all along: the writer waits for the lock a moment
only, then opens the file without locking.
"""
from __future__ import annotations

import math
import os
import queue
import signal
import threading
import time
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from .errors import DQXError, ErrorCode
from .names import Register
from .types import DUMMY_VALUE, ConnectionType, DataType, DeviceType

if TYPE_CHECKING:  # pragma: no cover
    from .device import Device
    from .stream import Stream

PathLike = Union[str, "os.PathLike[str]"]

FORMAT = "dqx-recording"
FORMAT_VERSION = 1
# What a reader sees while the recording runs.
RUNNING = "running"
INTERRUPTED = "interrupted"
SUCCESS = "DQXE_SUCCESS"

# The writer makes what it wrote visible to readers at least this often (seconds).
FLUSH_SECONDS = 0.5
# About 64 KiB of float64 values per chunk of /data, at least 64 rows; /skipped in 256 rows.
_CHUNK_VALUES = 8192
_CHUNK_ROWS_MIN = 64
_SKIPPED_CHUNK_ROWS = 256
_DEFLATE_LEVEL = 4
# The reading side looks for a stop (Ctrl-C, SIGTERM, the count) at least this often.
_POLL_SECONDS = 0.1
# How long the end attributes wait for readers that hold the file's lock (one that is
# opening it does so for milliseconds), and how long read_recording tries again when the
# file is in the middle of a change by its writer.
_LOCK_WAIT_SECONDS = 0.5
READ_RETRY_SECONDS = 5.0

# Analog inputs AIN0 to AIN14 sit at addresses 0 to 28; each one's range register (FLOAT32)
# is its address plus 40000.
_RANGE_OFFSET = 40000
_LAST_RANGED_ADDRESS = 28
# The converters' gain index of each range, by device type: (range in volts, tolerance,
# index). A K2 has ±10 V on addresses 0 to 7 and ±2.4 V or ±3.2 V above.
_K5_GAINS = ((10.0, 0.01, 0), (1.0, 0.01, 1), (0.1, 0.01, 2), (0.01, 0.001, 3))
_K2_LOW_GAINS = ((2.4, 0.01, 0), (3.2, 0.01, 1))
_K2_HIGH_GAINS = ((10.0, 0.01, 0),)
_K2_HIGH_LAST_ADDRESS = 7

# Each attribute's HDF5 type: "text", "int", "float", or a list of them ("texts", ...).
ATTRIBUTE_KINDS: Dict[str, str] = {
    "format": "text", "format_version": "int", "library_version": "text", "writer": "text",
    "device_type": "text", "serial_number": "int", "device_name": "text",
    "firmware_version": "float", "link": "text", "address": "text", "port": "int",
    "channel_names": "texts", "channel_addresses": "ints", "range_volts": "floats",
    "range_gain_index": "ints", "units": "text", "requested_scan_rate": "float",
    "resolved_scan_rate": "float", "scans_per_read": "int", "calibration_source": "text",
    "calibration_warning_code": "int", "start_time_utc": "text", "start_monotonic_ns": "int",
    "scans_written": "int", "skipped_scans": "int", "ending_code": "int",
    "ending_name": "text",
}
END_ATTRIBUTES = ("scans_written", "skipped_scans", "ending_code", "ending_name")


def _h5py():
    """h5py, imported on first use; a clear error when it is missing."""
    try:
        import h5py
    except ImportError as error:
        raise ImportError(
            "HDF5 recordings need h5py: install it (on Debian: apt-get install python3-h5py)"
        ) from error
    return h5py


# -- results ------------------------------------------------------------------------------
@dataclass(frozen=True)
class RecordingSummary:
    """What a recording wrote: returned by :meth:`Stream.record` and :func:`dqx.record`."""

    path: str
    scans_written: int
    skipped_scans: int
    scan_rate: float  # the resolved rate, scans per second
    ending_code: int
    ending_name: str  # "DQXE_SUCCESS", "interrupted" or the error's name

    @property
    def ending(self) -> str:
        """How the recording ended: ``ending_name``."""
        return self.ending_name

    @property
    def interrupted(self) -> bool:
        return self.ending_name == INTERRUPTED


@dataclass(frozen=True, eq=False)
class Recording:
    """A recording as :func:`read_recording` read it.

    Attributes:
        path: the file.
        data: the scans, (scans, input channels): float64 volts with NaN rows for skipped
            scans, or uint16 codes with 0 rows.
        skipped: int64 (runs, 2): first scan index and count of each run of skipped scans.
        attrs: the root group's attributes as Python values (str, int, float, and lists of
            them).
        first_scan: the index of ``data``'s first row in the recording.
    """

    path: str
    data: np.ndarray
    skipped: np.ndarray
    attrs: Dict[str, Any]
    first_scan: int = 0

    @property
    def metadata(self) -> Dict[str, Any]:
        """The same as :attr:`attrs`."""
        return self.attrs

    @property
    def scan_rate(self) -> float:
        """The resolved scan rate, in scans per second."""
        return float(self.attrs["resolved_scan_rate"])

    @property
    def times(self) -> np.ndarray:
        """Seconds after the recording's first scan, one per row: k / resolved_scan_rate."""
        indices = np.arange(self.first_scan, self.first_scan + len(self.data), dtype=np.float64)
        return indices / self.scan_rate

    @property
    def columns(self) -> List[str]:
        """The names of ``data``'s columns: the channels that give samples."""
        from .stream import is_in_channel

        pairs = zip(self.attrs.get("channel_names", []), self.attrs.get("channel_addresses", []))
        return [name for name, address in pairs if is_in_channel(int(address))]

    @property
    def skipped_rows(self) -> np.ndarray:
        """True for each row of ``data`` that is a skipped scan."""
        mask = np.zeros(len(self.data), dtype=bool)
        for first, count in self.skipped.tolist():
            start = max(first - self.first_scan, 0)
            stop = min(first + count - self.first_scan, len(self.data))
            if stop > start:
                mask[start:stop] = True
        return mask

    @property
    def running(self) -> bool:
        """True while the recording was still being written when it was read."""
        return self.attrs.get("ending_name") == RUNNING

    def refresh(self) -> "Recording":
        """Read again from the same first row: with the scans written since, and the end
        attributes once the recording has ended."""
        return read_recording(self.path, start=self.first_scan)

    def __repr__(self) -> str:
        rows, columns = self.data.shape if self.data.ndim == 2 else (len(self.data), 0)
        return (f"<dqx.Recording {self.path}: {rows} scans x {columns} channels from scan "
                f"{self.first_scan}, {len(self.skipped)} skipped runs, "
                f"{self.attrs.get('ending_name')}>")


# -- metadata -----------------------------------------------------------------------------
def gain_index(device_type: int, address: int, range_volts: float) -> int:
    """The converter's gain index of an analog input's range on a device type; -1 when the
    type or the range has none."""
    if device_type == DeviceType.K5:
        table: Sequence[Tuple[float, float, int]] = _K5_GAINS
    elif device_type == DeviceType.K2:
        table = _K2_HIGH_GAINS if address <= _K2_HIGH_LAST_ADDRESS else _K2_LOW_GAINS
    else:
        return -1
    for volts, tolerance, index in table:
        if abs(range_volts - volts) <= tolerance:
            return index
    return -1


def _has_range_register(address: int) -> bool:
    return 0 <= address <= _LAST_RANGED_ADDRESS and address % 2 == 0


def _enum_text(value: Any) -> str:
    return value.name if hasattr(value, "name") else str(value)


def _link_name(connection: Any) -> str:
    """USB, ETHERNET or WIFI for the links a device reports."""
    names = {ConnectionType.USB: "USB", ConnectionType.ETHERNET: "ETHERNET",
             ConnectionType.WIFI: "WIFI", ConnectionType.ETHERNET_UDP: "ETHERNET",
             ConnectionType.WIFI_UDP: "WIFI", ConnectionType.ETHERNET_ANY: "ETHERNET",
             ConnectionType.WIFI_ANY: "WIFI"}
    try:
        return names.get(ConnectionType(int(connection)), _enum_text(connection))
    except ValueError:
        return str(connection)


def device_attributes(device: "Device", addresses: Sequence[int]) -> Dict[str, Any]:
    """What a recording says of the device: identity, link, firmware, and each scan-list
    entry's range (NaN, gain index -1, where the entry has no range register or it could
    not be read). Reads the device's name, firmware version and ranges."""
    info = device.info
    try:
        name = device.read("DEVICE_NAME")
    except DQXError:
        name = ""
    try:
        firmware = float(device.read("FIRMWARE_VERSION"))  # type: ignore[arg-type]
    except DQXError:
        firmware = math.nan
    ranges: List[float] = []
    for address in addresses:
        volts = math.nan
        if _has_range_register(address):
            try:
                volts = float(device.read(address + _RANGE_OFFSET,  # type: ignore[arg-type]
                                          data_type=DataType.FLOAT32))
            except DQXError:
                volts = math.nan
        ranges.append(volts)
    device_type = int(info.device_type)
    network = info.ip_address is not None
    return {
        "device_type": _enum_text(info.device_type),
        "serial_number": int(info.serial_number),
        "device_name": str(name),
        "firmware_version": firmware,
        "link": _link_name(info.connection_type),
        "address": info.ip_address or "",
        "port": int(info.port) if network else 0,
        "range_volts": ranges,
        "range_gain_index": [-1 if math.isnan(v) else gain_index(device_type, a, v)
                             for a, v in zip(addresses, ranges)],
    }


def stream_attributes(stream: "Stream", fresh: bool) -> Dict[str, Any]:
    """What a recording says of the stream. fresh: nothing was read from the stream yet, so
    the recording starts at the stream's start (else its clocks are read now)."""
    from . import __version__
    from .config import version
    from .stream import _utc_text

    if fresh:
        start_utc, start_ns = stream.start_time_utc, stream.start_monotonic_ns
    else:
        from datetime import datetime, timezone

        start_ns = time.monotonic_ns()
        start_utc = _utc_text(datetime.now(timezone.utc))
    defaults = stream.start_warning_code == ErrorCode.USING_DEFAULT_CALIBRATION
    return {
        "format": FORMAT,
        "format_version": FORMAT_VERSION,
        "library_version": f"{version():.2f}",
        "writer": f"dqx-python {__version__}",
        "channel_names": list(stream.channel_names),
        "channel_addresses": list(stream.channels),
        "units": "code" if stream.raw else "V",
        "requested_scan_rate": float(stream.requested_rate),
        "resolved_scan_rate": float(stream.scan_rate),
        "scans_per_read": int(stream.scans_per_read),
        "calibration_source": "defaults" if defaults else "device",
        "calibration_warning_code": int(ErrorCode.USING_DEFAULT_CALIBRATION) if defaults else 0,
        "start_time_utc": start_utc,
        "start_monotonic_ns": int(start_ns),
        "scans_written": 0,
        "skipped_scans": 0,
        "ending_code": -1,
        "ending_name": RUNNING,
    }


# -- writing ------------------------------------------------------------------------------
def _attribute_value(h5py, kind: str, value: Any):
    """(value, HDF5 type) of an attribute of kind."""
    text = h5py.string_dtype("utf-8")
    if kind == "text":
        return np.array(str(value), dtype=text), text
    if kind == "texts":
        return np.array([str(v) for v in value], dtype=text), text
    if kind in ("int", "ints"):
        return np.asarray(value, dtype=np.int64), np.dtype("<i8")
    return np.asarray(value, dtype=np.float64), np.dtype("<f8")


def _runs(skipped: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """(first index, count) of each run of True in skipped."""
    indices = np.flatnonzero(skipped)
    if indices.size == 0:
        return indices, indices
    breaks = np.flatnonzero(np.diff(indices) != 1) + 1
    firsts = indices[np.concatenate(([0], breaks))]
    lasts = indices[np.concatenate((breaks - 1, [indices.size - 1]))]
    return firsts, lasts - firsts + 1


class _Writer:
    """Writes blocks of scans to the file on a thread of its own, from a bounded queue."""

    _END = object()

    def __init__(self, h5py, path: str, attributes: Dict[str, Any], columns: int, raw: bool,
                 compress: bool, max_queued_blocks: int) -> None:
        self._h5py = h5py
        self.path = path
        self.raw = raw
        self.columns = columns
        self.scans = 0
        self.skipped = 0
        self.failure: Optional[BaseException] = None
        self._queue: "queue.Queue[Any]" = queue.Queue(maxsize=max(1, int(max_queued_blocks)))
        self._last_run: Optional[List[int]] = None  # [first, count] of the last row of /skipped
        self._runs = 0
        self._file = self._create(attributes, compress)
        self._thread = threading.Thread(target=self._run, name="dqx-recording-writer",
                                        daemon=True)
        self._thread.start()

    def _create(self, attributes: Dict[str, Any], compress: bool):
        h5py = self._h5py
        # SWMR needs the newest file format.
        file = h5py.File(self.path, "w", libver="latest")
        try:
            rows = max(_CHUNK_ROWS_MIN, _CHUNK_VALUES // max(1, self.columns))
            filters = dict(shuffle=True, compression="gzip",
                           compression_opts=_DEFLATE_LEVEL) if compress else {}
            self._data = file.create_dataset(
                "data", shape=(0, self.columns), maxshape=(None, self.columns),
                chunks=(rows, self.columns), dtype=np.uint16 if self.raw else np.float64,
                **filters)
            self._skipped = file.create_dataset(
                "skipped", shape=(0, 2), maxshape=(None, 2), chunks=(_SKIPPED_CHUNK_ROWS, 2),
                dtype=np.int64)
            for name, kind in ATTRIBUTE_KINDS.items():
                value, kind_type = _attribute_value(h5py, kind, attributes[name])
                file.attrs.create(name, value, dtype=kind_type)
            file.flush()
            file.swmr_mode = True
        except BaseException:
            file.close()
            raise
        return file

    # -- the reading side ---------------------------------------------------------------
    def put(self, block: np.ndarray) -> bool:
        """Queues a block, waiting while the queue is full; False (the block dropped) when
        the writer has failed."""
        while True:
            if self.failure is not None or not self._thread.is_alive():
                return False
            try:
                self._queue.put(block, timeout=_POLL_SECONDS)
                return True
            except queue.Full:
                continue

    def finish(self, ending_code: int, ending_name: str) -> None:
        """Writes what is queued, closes the file and gives the end attributes their values.
        Raises what made the writer fail, after the end attributes are written."""
        while self._thread.is_alive():
            try:
                self._queue.put(self._END, timeout=_POLL_SECONDS)
                break
            except queue.Full:
                continue
        self._thread.join()
        try:
            self._file.close()
        except Exception as error:  # noqa: BLE001 - the first failure is the one reported
            self.failure = self.failure or error
        if self.failure is not None:
            # The file says how far it got, if it can still be written at all.
            try:
                self._write_end(-1, f"not written: {self.failure}")
            except Exception:  # noqa: BLE001
                pass
            raise self.failure
        self._write_end(ending_code, ending_name)

    def _write_end(self, ending_code: int, ending_name: str) -> None:
        h5py = self._h5py
        deadline = time.monotonic() + _LOCK_WAIT_SECONDS
        while True:
            try:
                file = h5py.File(self.path, "r+", libver="latest")
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    # A reader keeps the file open. The superblock still turns away readers
                    # that open it meanwhile; those that have it open read no new attributes.
                    file = h5py.File(self.path, "r+", libver="latest", locking=False)
                    break
                time.sleep(0.005)
        with file:
            values = {"scans_written": self.scans, "skipped_scans": self.skipped,
                      "ending_code": ending_code, "ending_name": ending_name}
            for name in END_ATTRIBUTES:
                value, _ = _attribute_value(h5py, ATTRIBUTE_KINDS[name], values[name])
                file.attrs.modify(name, value)

    # -- the writer thread --------------------------------------------------------------
    def _run(self) -> None:
        last_flush = time.monotonic()
        unflushed = False
        try:
            while True:
                timeout = None
                if unflushed:
                    timeout = max(0.0, FLUSH_SECONDS - (time.monotonic() - last_flush))
                try:
                    block = self._queue.get(timeout=timeout)
                except queue.Empty:
                    block = None
                if block is self._END:
                    break
                if block is not None and len(block):
                    self._append(block)
                    unflushed = True
                if unflushed and time.monotonic() - last_flush >= FLUSH_SECONDS:
                    self._file.flush()
                    last_flush, unflushed = time.monotonic(), False
            if unflushed:
                self._file.flush()
        except BaseException as error:  # noqa: B902 - reported by finish()
            self.failure = error
            # Nothing more is written; empty the queue so that the reading side goes on.
            while True:
                try:
                    self._queue.get_nowait()
                except queue.Empty:
                    break

    def _append(self, block: np.ndarray) -> None:
        count = len(block)
        skipped = np.all(block == DUMMY_VALUE, axis=1)
        if self.raw:
            # A single reading of 0xFFFF comes as the dummy value too: its code is 65535.
            codes = np.where(block == DUMMY_VALUE, 65535.0, block)
            rows = np.clip(codes, 0, 65535).astype(np.uint16)
            rows[skipped] = 0
        else:
            rows = np.array(block, dtype=np.float64)
            rows[skipped] = np.nan
        first = self.scans
        self._data.resize((first + count, self.columns))
        self._data[first:first + count] = rows
        firsts, counts = _runs(skipped)
        for run_first, run_count in zip((firsts + first).tolist(), counts.tolist()):
            self._add_run(run_first, run_count)
        self.scans += count
        self.skipped += int(skipped.sum())

    def _add_run(self, first: int, count: int) -> None:
        last = self._last_run
        if last is not None and last[0] + last[1] == first:
            # A run that goes on from the previous block's last scan extends its row.
            last[1] += count
            self._skipped[self._runs - 1] = last
            return
        self._skipped.resize((self._runs + 1, 2))
        self._skipped[self._runs] = [first, count]
        self._runs += 1
        self._last_run = [first, count]


class _StopSignals:
    """While recording on the main thread: Ctrl-C (SIGINT) and SIGTERM end the recording
    instead of the program, where Python's default handling would apply. A second Ctrl-C
    gets the default handling back (KeyboardInterrupt at once)."""

    def __init__(self) -> None:
        self.received: Optional[int] = None
        self._previous: Dict[int, Any] = {}

    def __enter__(self) -> "_StopSignals":
        if threading.current_thread() is not threading.main_thread():
            return self
        defaults = {signal.SIGINT: signal.default_int_handler, signal.SIGTERM: signal.SIG_DFL}
        for number, default in defaults.items():
            if signal.getsignal(number) is default:
                self._previous[number] = signal.signal(number, self._handle)
        return self

    def _handle(self, number: int, _frame: Any) -> None:
        if self.received is None:
            self.received = number
        if number == signal.SIGINT and number in self._previous:
            signal.signal(number, self._previous.pop(number))

    def __exit__(self, *exc_info: object) -> None:
        for number, previous in self._previous.items():
            signal.signal(number, previous)
        self._previous.clear()

    def deliver_terminate(self) -> None:
        """Ends the process by SIGTERM if one ended the recording, as it would have."""
        if self.received == signal.SIGTERM:
            os.kill(os.getpid(), signal.SIGTERM)


def _target(scans: Optional[int], seconds: Optional[float], scan_rate: float) -> Optional[int]:
    """The number of scans to record, or None for no limit."""
    limits = []
    if scans is not None:
        if int(scans) < 1:
            raise ValueError(f"scans must be at least 1, not {scans}")
        limits.append(int(scans))
    if seconds is not None:
        if not float(seconds) > 0:
            raise ValueError(f"seconds must be above 0, not {seconds}")
        limits.append(max(1, round(float(seconds) * scan_rate)))
    return min(limits) if limits else None


def record_stream(stream: "Stream", path: PathLike, scans: Optional[int] = None,
                  seconds: Optional[float] = None, compress: bool = False, *,
                  max_queued_blocks: int = 64,
                  device_metadata: Optional[Dict[str, Any]] = None) -> RecordingSummary:
    """Records a running stream; see :meth:`dqx.Stream.record`. device_metadata: the device's
    attributes when already read (before the start), else they are read here."""
    h5py = _h5py()
    if stream._callback is not None:
        raise RuntimeError("this stream hands its data to its callback: it cannot be recorded")
    if stream.in_channels == 0:
        raise ValueError("no channel of the stream gives samples: nothing to record")
    state = stream._state
    if state.pending is not None:
        state.raise_pending()
    if not stream.running:
        raise RuntimeError("the stream is stopped: start a new one to record")
    target = _target(scans, seconds, stream.scan_rate)
    fresh = stream.reads == 0 and state.carried == 0
    attributes = stream_attributes(stream, fresh)
    attributes.update(device_metadata if device_metadata is not None else
                      device_attributes(stream._device, stream.channels))
    path_text = os.fspath(path)
    writer = _Writer(h5py, path_text, attributes, stream.in_channels, stream.raw, compress,
                     max_queued_blocks)
    ending_code, ending_name = 0, SUCCESS
    failure: Optional[BaseException] = None
    taken = 0
    with _StopSignals() as signals:
        def stopping() -> bool:
            # A signal, or a stop (or the device closed) from another thread.
            return signals.received is not None or not state.active

        try:
            while target is None or taken < target:
                if stopping():
                    ending_name = INTERRUPTED
                    break
                try:
                    block = stream._gather(_POLL_SECONDS, stopping)
                except DQXError as error:
                    if not state.active:  # stopped or closed from another thread
                        ending_name = INTERRUPTED
                        break
                    ending_code, ending_name, failure = error.code, error.name, error
                    break
                if block is None:
                    continue
                if target is not None:
                    block = block[:target - taken]
                taken += len(block)
                if not writer.put(block):
                    break
            if target is None or taken < target:
                # Whole scans a read had gathered before the end are kept too.
                kept = stream._take_carried()
                if target is not None:
                    kept = kept[:target - taken]
                if len(kept):
                    writer.put(kept)
        except KeyboardInterrupt:
            # Raised outside the handler above (another handler, or a second Ctrl-C while the
            # default came back): the file is still closed properly.
            ending_code, ending_name = 0, INTERRUPTED
        finally:
            try:
                writer.finish(ending_code, ending_name)
            except BaseException as error:  # noqa: B902 - the writer's failure comes first
                failure = error
    summary = RecordingSummary(path_text, writer.scans, writer.skipped, float(stream.scan_rate),
                               ending_code, ending_name)
    signals.deliver_terminate()
    if failure is not None:
        if isinstance(failure, DQXError):
            failure.recording = summary  # type: ignore[attr-defined]
        raise failure
    return summary


def record(device: "Device", channels: Sequence[Register], rate: float, path: PathLike,
           seconds: Optional[float] = None, scans: Optional[int] = None, raw: bool = False,
           compress: bool = False, scans_per_read: Optional[int] = None) -> RecordingSummary:
    """Starts a stream of channels at rate scans per second on device, records it to path
    (see :meth:`dqx.Stream.record`) and stops it.

    Args:
        device: an open :class:`dqx.Device`.
        channels: names or scan-list addresses, as for :meth:`Device.stream`.
        rate: scans per second asked for; the device may resolve it to another
            (:class:`dqx.ScanRateWarning`), which the file records as well.
        path: the HDF5 file, replaced if it exists.
        seconds, scans: when to stop (the smaller when both are given); neither: on Ctrl-C.
        raw: record the converters' codes (uint16) instead of volts: the library setting
            ``DQX_STREAM_AIN_BINARY`` is 1 for the start, and set back afterwards.
        compress: the shuffle and deflate filters on ``/data``.
        scans_per_read: scans per block (default: a tenth of a second's, at least 1).

    The device's identity and the channels' ranges are read before the stream starts.
    """
    if scans_per_read is None:
        scans_per_read = max(1, int(float(rate) / 10))
    _target(scans, seconds, 1.0)  # refuses bad limits before anything starts
    from .config import read_config, write_config
    from .stream import scan_list

    _h5py()
    metadata = device_attributes(device, scan_list(channels))
    setting = "DQX_STREAM_AIN_BINARY"
    previous = read_config(setting)
    write_config(setting, 1 if raw else 0)
    try:
        stream = device.stream(channels, rate, scans_per_read)
    finally:
        write_config(setting, previous)
    with stream:
        return record_stream(stream, path, scans=scans, seconds=seconds, compress=compress,
                             device_metadata=metadata)


# -- reading ------------------------------------------------------------------------------
_HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"


def _is_hdf5(path: str) -> bool:
    try:
        with open(path, "rb") as file:
            return file.read(len(_HDF5_SIGNATURE)) == _HDF5_SIGNATURE
    except OSError:
        return False


def _open(h5py, path: str, timeout: float):
    """The file opened for SWMR reading. While its writer is creating or finishing it, an
    open can be refused (the writer's lock) or find it in the middle of a change: tried
    again until timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return h5py.File(path, "r", libver="latest", swmr=True)
        except (FileNotFoundError, IsADirectoryError, PermissionError):
            raise
        except OSError:
            if time.monotonic() > deadline or not (os.path.exists(path) and
                                                    (_is_hdf5(path) or _recent(path))):
                raise
            time.sleep(0.02)


def _recent(path: str) -> bool:
    """A file created a moment ago may not have its signature on disk yet."""
    try:
        return time.time() - os.stat(path).st_mtime < READ_RETRY_SECONDS
    except OSError:
        return False


def _python_value(value: Any) -> Any:
    if isinstance(value, bytes):
        return value.decode("utf-8", errors="replace")
    if isinstance(value, np.ndarray):
        if value.ndim == 0:
            return _python_value(value[()])
        return [_python_value(v) for v in value.tolist()]
    if isinstance(value, np.generic):
        return value.item()
    return value


def read_recording(path: PathLike, *, start: int = 0, stop: Optional[int] = None,
                   timeout: float = READ_RETRY_SECONDS) -> Recording:
    """Reads a recording, also one still being written (the file is opened for SWMR reading
    and sees every scan its writer has flushed).

    Args:
        path: the HDF5 file.
        start, stop: the rows of ``/data`` to read (as a slice of the scans; default: all).
        timeout: seconds to keep trying while the writer holds the file's lock (as it does
            for a moment when it creates the file and when it ends the recording).

    Returns:
        A :class:`dqx.Recording`: ``data``, ``skipped``, ``attrs`` (``metadata``), ``times``.
    """
    h5py = _h5py()
    path_text = os.fspath(path)
    with _open(h5py, path_text, float(timeout)) as file:
        attrs = {name: _python_value(file.attrs[name]) for name in file.attrs}
        data_set, skipped_set = file["data"], file["skipped"]
        data_set.refresh()
        skipped_set.refresh()
        first, last, _ = slice(start, stop).indices(data_set.shape[0])
        last = max(first, last)
        data = data_set[first:last]
        skipped = np.asarray(skipped_set[()], dtype=np.int64).reshape(-1, 2)
    # Runs the writer wrote after the rows read end where the rows do.
    written = first + len(data)
    skipped = skipped[skipped[:, 0] < written]
    if len(skipped):
        skipped[:, 1] = np.minimum(skipped[:, 1], written - skipped[:, 0])
    return Recording(path_text, data, skipped, attrs, first)
