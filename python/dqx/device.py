"""Opening devices and reading and writing their registers.

Values cross the C interface as doubles; the package gives them back as the register's type
says: an ``int`` for UINT16, UINT32, INT32 and BYTE registers, a ``float`` for FLOAT32, a
``str`` for STRING (and ``bytes`` for reads of a BYTE register by itself).
"""
from __future__ import annotations

import ctypes
import enum
import ipaddress
import math
from ctypes import byref, c_double, c_int
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Sequence, Union

import numpy as np

from . import _library
from .errors import ErrorCode, fail
from .names import (Register, address_to_type, as_address, name_to_address, names_to_addresses,
                    register_text, registers_text, resolve)
from .types import DEMO_MODE, ConnectionType, DataType, DeviceType, data_type_of, type_text

if TYPE_CHECKING:  # pragma: no cover
    from .stream import Stream
    from .stream_out import AperiodicStreamOut

# String registers come back in buffers of this many bytes (49 characters and a zero byte).
_STRING_BUFFER = 50
_STRING, _BYTE = DataType.STRING, DataType.BYTE

# Types whose values are whole numbers.
_INTEGER_TYPES = frozenset({DataType.UINT16, DataType.UINT32, DataType.INT32, DataType.BYTE})
# A value shown in an error's context is cut to this many characters.
_CONTEXT_WIDTH = 60

Value = Union[int, float, str, bytes, List[int], List[float], List[Union[int, float]]]


def ip_text(number: int) -> Optional[str]:
    """Dotted text of an IPv4 number in host order (first octet most significant); None for 0."""
    number &= 0xFFFFFFFF
    return None if number == 0 else str(ipaddress.IPv4Address(number))


def _known(enum_type, value: int):
    try:
        return enum_type(value)
    except ValueError:
        return value


@dataclass(frozen=True)
class HandleInfo:
    """What the library knows of an open device."""

    device_type: Union[DeviceType, int]
    connection_type: Union[ConnectionType, int]
    serial_number: int
    ip_address: Optional[str]  # None for USB
    port: int  # the pipe for USB
    max_bytes_per_packet: int


def _is_sequence(value: Any) -> bool:
    if isinstance(value, (str, bytes, bytearray, memoryview)):
        return False
    if isinstance(value, np.ndarray):
        return value.ndim > 0
    return isinstance(value, (list, tuple, range)) or (
        hasattr(value, "__iter__") and hasattr(value, "__len__"))


def _doubles(values: Any) -> np.ndarray:
    array = np.ascontiguousarray(values, dtype=np.float64)
    if array.ndim != 1:
        raise ValueError("values must be one-dimensional")
    return array


def _pointer(array: np.ndarray):
    return array.ctypes.data_as(_library.c_double_p)


def _typed(value: float, kind: DataType) -> Union[int, float]:
    """A value as its register type gives it: an int for the integer types."""
    if kind in _INTEGER_TYPES and math.isfinite(value):
        return int(value)
    return value


def _typed_list(values: np.ndarray, kind: DataType) -> List[Any]:
    if kind in _INTEGER_TYPES and bool(np.isfinite(values).all()):
        return values.astype(np.int64).tolist()
    return values.tolist()


def _value_text(value: Any) -> str:
    """A written value as an error's context shows it."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return f"{len(bytes(value))} bytes"
    if _is_sequence(value):
        return f"{len(value)} values"
    text = repr(value) if isinstance(value, str) else str(value)
    return text if len(text) <= _CONTEXT_WIDTH else text[:_CONTEXT_WIDTH - 3] + "..."


class Device:
    """An open device. Use it as a context manager, or call :meth:`close`.

    Registers are given by name (``"AIN0"``, ``"DEVICE_NAME"``; from the constants file) or
    by address (an int; its data type comes from the register map unless ``data_type`` is
    given). A device is not closed when the object is garbage collected: the library
    returns the same handle to every open of the same device in a process, so closing on
    collection could close a device that other code still uses.
    """

    def __init__(self, handle: int) -> None:
        self._lib = _library.load()
        self._handle = int(handle)
        self._closed = False
        # What the library told of the device (no device traffic), and the device's name
        # once read for repr: kept so that repr and error messages need no I/O, also after
        # the device is closed.
        self._info: Optional[HandleInfo] = None
        self._name: Optional[str] = None
        self._name_read = False
        # The stream started last (its shared state; see stream.py), and a callback stream
        # kept alive for as long as the device is open.
        self._stream_state: Any = None
        self._callback_stream: Optional["Stream"] = None

    # -- life cycle ---------------------------------------------------------------------
    @property
    def handle(self) -> int:
        """The library's handle of the device."""
        return self._handle

    @property
    def closed(self) -> bool:
        return self._closed

    def close(self) -> None:
        """Closes the device, stopping its stream and stream-outs. Closing twice does nothing.

        An exception raised by a stream callback and not yet reported is raised here.
        """
        if self._closed:
            return
        state = self._stream_state
        if state is not None:
            state.ending()
        self._closed = True
        self._callback_stream = None
        code = self._lib.DQX_Close(self._handle)
        self._raise_pending()
        if code:
            fail(code, "DQX_Close", context=f"Closing {self._label()}")

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        """Type, serial number, name, link and address, e.g. ``<dqx.Device K5 serial
        470010000 'lab-1' TCP 10.0.0.2:502 handle 1>``. The first repr of an open device
        reads its DEVICE_NAME (one request); everything else is what the library already
        knows. Never raises."""
        parts = ["<dqx.Device"]
        info = self._known_info()
        if info is not None and info.device_type == _DEMO_DEVICE_TYPE:
            parts.append("demo")
        elif info is not None:
            parts.append(f"{_enum_name(info.device_type)} serial {info.serial_number}")
            name = self._known_name()
            if name:
                parts.append(repr(name))
            link = _enum_name(info.connection_type)
            parts.append(f"{link} {info.ip_address}:{info.port}" if info.ip_address else link)
        parts.append(f"handle {self._handle}")
        if self._closed:
            parts.append("closed")
        return " ".join(parts) + ">"

    @property
    def info(self) -> HandleInfo:
        """Type, connection, serial number, address, port and packet size of the device."""
        values = [c_int() for _ in range(6)]
        code = self._lib.DQX_GetHandleInfo(self._handle, *[byref(v) for v in values])
        if code:
            fail(code, "DQX_GetHandleInfo", context=f"Asking for the identity of {self._label()}")
        device_type, connection, serial, ip, port, max_bytes = (v.value for v in values)
        self._info = HandleInfo(_known(DeviceType, device_type),
                                _known(ConnectionType, connection), serial, ip_text(ip), port,
                                max_bytes)
        return self._info

    def _known_info(self) -> Optional[HandleInfo]:
        """The device's identity: as learnt before, or asked of the library (no device
        traffic) while the device is open; None when there is none."""
        if self._info is None and not self._closed:
            try:
                return self.info
            except Exception:  # noqa: BLE001 - for repr and messages only
                return None
        return self._info

    def _known_name(self) -> Optional[str]:
        """DEVICE_NAME, read once while the device is open; None if it could not be."""
        if not self._name_read and not self._closed:
            self._name_read = True
            text = ctypes.create_string_buffer(_STRING_BUFFER)
            try:
                if self._lib.DQX_eReadNameString(self._handle, b"DEVICE_NAME", text) == 0:
                    self._name = text.value.decode("utf-8", errors="replace")
            except Exception:  # noqa: BLE001 - for repr only
                pass
        return self._name

    def _label(self) -> str:
        """The device as error messages name it: "K5 serial 470010000" (no device traffic)."""
        info = self._known_info()
        if info is None:
            return f"the device of handle {self._handle}"
        return f"{_enum_name(info.device_type)} serial {info.serial_number}"

    def _raise_pending(self) -> None:
        state = self._stream_state
        if state is not None and state.pending is not None:
            state.raise_pending()

    # -- reading ------------------------------------------------------------------------
    def read(self, register: Union[Register, Sequence[Register]], count: Optional[int] = None,
             *, data_type: Optional[object] = None) -> Value:
        """Reads a register.

        Args:
            register: a name or an address; or a list of them, read in one request
                (one value each, returned as a list).
            count: consecutive values from the register (returned as a list; bytes for a
                BYTE register). Without it: one value, a str for a STRING register.
            data_type: the type of an address (or of every address in a list, or a list of
                types), instead of the register map's.

        Returns:
            An int for UINT16, UINT32, INT32 and BYTE registers, a float for FLOAT32, a str
            for STRING; with count, a list of them (bytes for a BYTE register); for a list of
            registers, a list with one value of each register's type.

        Raises:
            DQXError: with the library's code, e.g. :class:`DQXValueError` with
            DQXE_INVALID_NAME for an unknown name, :class:`DQXConnectionError` when the
            device does not answer (within the setting DQX_SEND_RECEIVE_TIMEOUT_MS).
        """
        state = self._stream_state
        if state is not None and state.pending is not None:
            state.raise_pending()
        if count is not None and count < 0:
            raise ValueError(f"count must not be negative, not {count}")
        if isinstance(register, str):
            if data_type is None:
                return self._read_name(register, count)
            address, kind = resolve(register, data_type)
            return self._read_address(address, kind, count)
        address = as_address(register)
        if address is not None:
            kind = data_type_of(data_type) if data_type is not None else address_to_type(address)
            return self._read_address(address, kind, count)
        if isinstance(register, (list, tuple)):
            if count is not None:
                raise ValueError("count applies to one register, not to a list")
            return self._read_frames(register, data_type)
        raise TypeError(f"a register is a name or an address, not {register!r}")

    def _reading(self, register: object, count: Optional[int] = None) -> str:
        what = register_text(register)
        if count is not None:
            what = f"{count} values from {what}"
        return f"Reading {what} on {self._label()}"

    def _read_name(self, name: str, count: Optional[int]) -> Value:
        encoded = name.encode()
        if count is None:
            value = c_double()
            code = self._lib.DQX_eReadName(self._handle, encoded, byref(value))
            if code == 0:
                return _typed(value.value, name_to_address(name)[1])
            if code != ErrorCode.STRING_TYPE_NOT_ALLOWED:
                fail(code, "DQX_eReadName", context=self._reading(name))
                return _typed(value.value, name_to_address(name)[1])
            # Not a number: a STRING (or BYTE) register.
            _, kind = name_to_address(name)
            if kind == DataType.STRING:
                text = ctypes.create_string_buffer(_STRING_BUFFER)
                code = self._lib.DQX_eReadNameString(self._handle, encoded, text)
                if code:
                    fail(code, "DQX_eReadNameString", context=self._reading(name))
                return text.value.decode("utf-8", errors="replace")
            return self._read_bytes(self._lib.DQX_eReadNameByteArray, "DQX_eReadNameByteArray",
                                    encoded, 1, name)
        _, kind = name_to_address(name)
        if kind == DataType.STRING:
            raise ValueError(f"{name} is a STRING register: read it without a count")
        if kind == DataType.BYTE:
            return self._read_bytes(self._lib.DQX_eReadNameByteArray, "DQX_eReadNameByteArray",
                                    encoded, count, name)
        values = np.zeros(max(count, 1))
        error_address = c_int(-1)
        code = self._lib.DQX_eReadNameArray(self._handle, encoded, count, _pointer(values),
                                            byref(error_address))
        _check_frames(code, "DQX_eReadNameArray", error_address,
                      lambda: self._reading(name, count))
        return _typed_list(values[:count], kind)

    def _read_address(self, address: int, kind: DataType, count: Optional[int]) -> Value:
        if kind == _STRING:
            if count is not None:
                raise ValueError(f"{address} is a STRING register: read it without a count")
            text = ctypes.create_string_buffer(_STRING_BUFFER)
            code = self._lib.DQX_eReadAddressString(self._handle, address, text)
            if code:
                fail(code, "DQX_eReadAddressString", context=self._reading(address))
            return text.value.decode("utf-8", errors="replace")
        if kind == _BYTE:
            return self._read_bytes(self._lib.DQX_eReadAddressByteArray,
                                    "DQX_eReadAddressByteArray", address,
                                    1 if count is None else count, address)
        if count is None:
            value = c_double()
            code = self._lib.DQX_eReadAddress(self._handle, address, kind, byref(value))
            if code:
                fail(code, "DQX_eReadAddress", context=self._reading(address))
            return _typed(value.value, kind)
        values = np.zeros(max(count, 1))
        error_address = c_int(-1)
        code = self._lib.DQX_eReadAddressArray(self._handle, address, kind, count,
                                               _pointer(values), byref(error_address))
        _check_frames(code, "DQX_eReadAddressArray", error_address,
                      lambda: self._reading(address, count))
        return _typed_list(values[:count], kind)

    def _read_bytes(self, function: Callable[..., int], function_name: str,
                    register: Union[bytes, int], count: int, shown: Register) -> bytes:
        data = ctypes.create_string_buffer(max(count, 1))
        error_address = c_int(-1)
        code = function(self._handle, register, count, data, byref(error_address))
        _check_frames(code, function_name, error_address, lambda: self._reading(shown, count))
        return data.raw[:count]

    def _read_frames(self, registers: Sequence[Register],
                     data_type: Optional[object]) -> List[Union[int, float]]:
        count = len(registers)
        if count == 0:
            return []
        values = np.zeros(count)
        error_address = c_int(-1)
        def context() -> str:
            return f"Reading {registers_text(registers)} on {self._label()}"

        if data_type is None and all(isinstance(r, str) for r in registers):
            names = (ctypes.c_char_p * count)(*[r.encode() for r in registers])  # type: ignore[union-attr]
            code = self._lib.DQX_eReadNames(self._handle, count, names, _pointer(values),
                                            byref(error_address))
            _check_frames(code, "DQX_eReadNames", error_address, context)
            kinds = [kind for _, kind in names_to_addresses(registers)]  # type: ignore[arg-type]
        else:
            addresses, kind_numbers = _frames(registers, data_type)
            code = self._lib.DQX_eReadAddresses(self._handle, count, addresses, kind_numbers,
                                                _pointer(values), byref(error_address))
            _check_frames(code, "DQX_eReadAddresses", error_address, context)
            kinds = [DataType(k) for k in kind_numbers]
        return [_typed(v, k) for v, k in zip(values.tolist(), kinds)]

    # -- writing ------------------------------------------------------------------------
    def write(self, register: Union[Register, Sequence[Register]], value: Any, *,
              data_type: Optional[object] = None) -> None:
        """Writes a register.

        Args:
            register: a name or an address; or a list of them, written in one request with
                one value each from ``value`` (a list of the same length).
            value: a number; a str for a STRING register; bytes for a BYTE register; a list
                or array of numbers for consecutive values from the register.
            data_type: the type of an address (or of every address in a list, or a list of
                types), instead of the register map's.
        """
        state = self._stream_state
        if state is not None and state.pending is not None:
            state.raise_pending()
        if isinstance(register, (list, tuple)):
            self._write_frames(register, value, data_type)
            return
        if _is_name_register(register):
            self._name_read = False
        def context() -> str:
            return f"Writing {_value_text(value)} to {register_text(register)} on {self._label()}"

        if isinstance(register, str) and data_type is None:
            self._write_name(register.encode(), value, context)
            return
        number = as_address(register)
        if number is None and not isinstance(register, str):
            raise TypeError(f"a register is a name or an address, not {register!r}")
        handle = self._handle
        if isinstance(value, (str, bytes, bytearray, memoryview)):
            # Text and bytes need no type from the register map.
            address = number if number is not None else resolve(register)[0]
            if isinstance(value, str):
                code = self._lib.DQX_eWriteAddressString(handle, int(address), value.encode())
                if code:
                    fail(code, "DQX_eWriteAddressString", context=context())
                return
            data = bytes(value)
            error_address = c_int(-1)
            code = self._lib.DQX_eWriteAddressByteArray(handle, int(address), len(data), data,
                                                        byref(error_address))
            _check_frames(code, "DQX_eWriteAddressByteArray", error_address, context)
            return
        address, kind = resolve(register, data_type)
        if _is_sequence(value):
            values = _doubles(value)
            error_address = c_int(-1)
            code = self._lib.DQX_eWriteAddressArray(handle, address, kind, len(values),
                                                    _pointer(values), byref(error_address))
            _check_frames(code, "DQX_eWriteAddressArray", error_address, context)
            return
        code = self._lib.DQX_eWriteAddress(handle, address, kind, float(value))
        if code:
            fail(code, "DQX_eWriteAddress", context=context())

    def _write_name(self, name: bytes, value: Any, context: Callable[[], str]) -> None:
        handle = self._handle
        if isinstance(value, str):
            code = self._lib.DQX_eWriteNameString(handle, name, value.encode())
            if code:
                fail(code, "DQX_eWriteNameString", context=context())
            return
        error_address = c_int(-1)
        if isinstance(value, (bytes, bytearray, memoryview)):
            data = bytes(value)
            code = self._lib.DQX_eWriteNameByteArray(handle, name, len(data), data,
                                                     byref(error_address))
            _check_frames(code, "DQX_eWriteNameByteArray", error_address, context)
            return
        if _is_sequence(value):
            values = _doubles(value)
            code = self._lib.DQX_eWriteNameArray(handle, name, len(values), _pointer(values),
                                                 byref(error_address))
            _check_frames(code, "DQX_eWriteNameArray", error_address, context)
            return
        code = self._lib.DQX_eWriteName(handle, name, float(value))
        if code:
            fail(code, "DQX_eWriteName", context=context())

    def _write_frames(self, registers: Sequence[Register], values: Any,
                      data_type: Optional[object]) -> None:
        count = len(registers)
        numbers = _doubles(values) if _is_sequence(values) else None
        if numbers is None or len(numbers) != count:
            raise ValueError(f"{count} registers need a list of {count} values")
        if count == 0:
            return
        if any(_is_name_register(r) for r in registers):
            self._name_read = False
        error_address = c_int(-1)
        def context() -> str:
            return f"Writing {registers_text(registers)} on {self._label()}"

        if data_type is None and all(isinstance(r, str) for r in registers):
            names = (ctypes.c_char_p * count)(*[r.encode() for r in registers])  # type: ignore[union-attr]
            code = self._lib.DQX_eWriteNames(self._handle, count, names, _pointer(numbers),
                                             byref(error_address))
            _check_frames(code, "DQX_eWriteNames", error_address, context)
            return
        addresses, kinds = _frames(registers, data_type)
        code = self._lib.DQX_eWriteAddresses(self._handle, count, addresses, kinds,
                                             _pointer(numbers), byref(error_address))
        _check_frames(code, "DQX_eWriteAddresses", error_address, context)

    # -- streams ------------------------------------------------------------------------
    def stream(self, channels: Sequence[Register], rate: float, scans_per_read: int, *,
               callback: Optional[Callable[[np.ndarray], None]] = None,
               timeout: Optional[float] = None) -> "Stream":
        """Starts a stream of channels (names such as ``"AIN0"`` or scan-list addresses) at
        rate scans per second; see :class:`dqx.Stream`.

        Without a callback the stream is an iterator of arrays shaped
        (scans_per_read, input channels). With one, the library calls
        ``callback(array)`` on a thread of its own for every scans_per_read scans.

        timeout: the seconds each read of the iterator waits for its scans before raising
        :class:`dqx.DQXTimeoutError` (None: the library's own wait, derived from the rate).
        """
        from .stream import Stream

        return Stream(self, channels, rate, scans_per_read, callback, timeout=timeout)

    def stream_burst(self, channels: Sequence[Register], rate: float, scans: int) -> np.ndarray:
        """Streams exactly scans scans and stops: an array shaped (scans, input channels)."""
        from .stream import burst

        return burst(self, channels, rate, scans)

    def stream_out_periodic(self, index: int, target: Register, values: Sequence[float],
                            rate: float) -> None:
        """Sets stream-out channel index (0 to 3) to play values to target over and over,
        one value per scan of a stream at rate scans per second whose channels include
        ``"STREAM_OUT<index>"``. See :mod:`dqx.stream_out`."""
        from .stream_out import periodic

        periodic(self, index, target, values, rate)

    def stream_out_aperiodic(self, index: int, target: Register,
                             rate: float) -> "AperiodicStreamOut":
        """Sets stream-out channel index up for a feed of values written as the program goes;
        see :class:`dqx.AperiodicStreamOut`."""
        from .stream_out import AperiodicStreamOut

        return AperiodicStreamOut(self, index, target, rate)


def _check_frames(code: int, function: str, error_address: c_int,
                  context: Callable[[], str]) -> None:
    """Raises or warns for a non-zero code of a call that reports the register concerned;
    context (what was done, for the message) is made only then."""
    if code:
        fail(code, function, error_address.value if error_address.value >= 0 else None,
             context())


# The device type the library reports for the software-only demo device.
_DEMO_DEVICE_TYPE = -4
# DEVICE_NAME's address: writing it changes the name repr shows, which is then read again.
_NAME_ADDRESS = 60500


def _is_name_register(register: object) -> bool:
    if isinstance(register, str):
        return register.strip().upper() == "DEVICE_NAME"
    return as_address(register) == _NAME_ADDRESS


def _enum_name(value: Union[enum.IntEnum, int]) -> str:
    return value.name if isinstance(value, enum.IntEnum) else str(value)


def _frames(registers: Sequence[Register], data_type: Optional[object]):
    count = len(registers)
    if data_type is None or isinstance(data_type, (str, int, DataType)):
        kinds_given: Sequence[Optional[object]] = [data_type] * count
    else:
        kinds_given = list(data_type)  # type: ignore[call-overload]
        if len(kinds_given) != count:
            raise ValueError(f"{count} registers need {count} data types")
    resolved = [resolve(r, t) for r, t in zip(registers, kinds_given)]
    addresses = (c_int * count)(*[a for a, _ in resolved])
    kinds = (c_int * count)(*[int(k) for _, k in resolved])
    return addresses, kinds


def _is_any_link(link: Union[str, int]) -> bool:
    if isinstance(link, str):
        return link.strip().upper() in ("ANY", "DQX_CTANY")
    return not isinstance(link, bool) and isinstance(link, int) and int(link) == ConnectionType.ANY


def open(device_type: Union[str, int] = "ANY", link: Union[str, int] = "ANY",
         identifier: Union[str, int] = "ANY") -> Device:  # noqa: A001 - the library's verb
    """Opens a device.

    Args:
        device_type: "K5", "K2", "ANY", ... or a :class:`DeviceType`.
        link: "USB", "TCP", "ETHERNET", "WIFI", "UDP", "ANY", ... or a :class:`ConnectionType`.
            With "ANY", an identifier with a port means TCP (as in the ``dqx`` tool).
        identifier: an IP address (optionally ":port"), a serial number, a device name, or
            "ANY". Opening by serial number, name or "ANY" searches the local networks by
            broadcast.

    Opening a device that is already open in this process gives its handle again.
    """
    if _is_any_link(link) and isinstance(identifier, str) and ":" in identifier:
        link = "TCP"  # an address with a port can only mean a TCP link
    handle = c_int()
    code = _library.load().DQX_OpenS(type_text(device_type), type_text(link),
                                     str(identifier).encode(), byref(handle))
    if code:
        fail(code, "DQX_OpenS", context=opening_text(device_type, link, identifier))
    device = Device(handle.value)
    device._known_info()  # kept for repr and messages, also once the device is closed
    return device


def _type_name(value: Union[str, int], enum_type: Any, prefix: str) -> str:
    if isinstance(value, str):
        text = value.strip()
        return text[len(prefix):] if text.upper().startswith(prefix.upper()) else text
    try:
        return enum_type(int(value)).name
    except ValueError:
        return str(value)


def opening_text(device_type: Union[str, int], link: Union[str, int],
                 identifier: Union[str, int]) -> str:
    """What an open tried, as an error's context: "Opening K5 over TCP at 10.0.0.2:502"."""
    kind = _type_name(device_type, DeviceType, "DQX_dt")
    medium = _type_name(link, ConnectionType, "DQX_ct")
    text = f"Opening {'any device' if kind.upper() == 'ANY' else kind}"
    text += " over any link" if medium.upper() == "ANY" else f" over {medium}"
    wanted = str(identifier).strip()
    if wanted == DEMO_MODE:
        return "Opening the demo device"
    if wanted.upper() in ("ANY", ""):
        return text
    host = wanted.rsplit(":", 1)[0] if wanted.count(":") == 1 else wanted
    try:
        ipaddress.ip_address(host)
        return f"{text} at {wanted}"
    except ValueError:
        pass
    if wanted.isdigit():
        return f"{text} with serial number {wanted}"
    return f"{text} named {wanted!r}"


def open_demo() -> Device:
    """Opens the software-only demo device: it accepts every write and reads zeros."""
    return open("ANY", "ANY", DEMO_MODE)


def close_all() -> None:
    """Closes every device this process has open."""
    code = _library.load().DQX_CloseAll()
    if code:
        fail(code, "DQX_CloseAll", context="Closing every device")
