"""Errors and warnings of the library as Python exceptions and warnings.

Every call of the library returns an integer code: 0 for success, 201 to 204 for warnings
(the call's outputs are valid), anything else for an error. Errors raise :class:`DQXError`,
or the subclass of its family, so that a program can catch what it can handle:

* :class:`DQXConnectionError` (also a built-in :class:`ConnectionError`): the device could not
  be reached, opened or kept; :class:`DeviceNotFoundError` when no device matched an open;
* :class:`StreamError`: a stream or stream-out could not start, run or be read;
* :class:`DQXTimeoutError` (also a built-in :class:`TimeoutError`): a wait ran out of time;
* :class:`DQXValueError` (also a built-in :class:`ValueError`): an argument was refused (a
  name, value, type, index, or a thermocouple reading outside its range);
* :class:`DeviceReportedError`: the device itself refused the request (a Modbus exception,
  or a device error code of 2000 and above).

Every error carries the code, its name, the description the constants file gives for it, and
what the package was doing (``context``). Warnings are issued as :class:`DQXWarning` through
:mod:`warnings`.
"""
from __future__ import annotations

import ctypes
import enum
import json
import os
import re
import sys
import threading
import warnings
from pathlib import Path
from typing import Dict, Optional, Tuple, Type

from . import _library

#: Codes that are warnings: the call did its work.
WARNING_CODES = range(201, 205)

_NAME = re.compile(r"^([A-Z][A-Z0-9_]*)(?::|\s|$)")
_PACKAGE_DIRECTORY = str(Path(__file__).resolve().parent)


class ErrorCode(enum.IntEnum):
    """The library's own codes (without the ``DQXE_`` prefix of their C names).

    Codes reported by a device itself (2000 and up) are not listed; their names come from
    the constants file.
    """

    SUCCESS = 0
    FRAMES_OMITTED_DUE_TO_PACKET_SIZE = 201
    LOG_FILE_NOT_WRITABLE = 202
    USING_DEFAULT_CALIBRATION = 203
    LOG_FILE_NOT_OPEN = 204
    MB_ILLEGAL_FUNCTION = 1201
    MB_ILLEGAL_DATA_ADDRESS = 1202
    MB_ILLEGAL_DATA_VALUE = 1203
    MB_SLAVE_DEVICE_FAILURE = 1204
    MB_ACKNOWLEDGE = 1205
    MB_SLAVE_DEVICE_BUSY = 1206
    MB_MEMORY_PARITY_ERROR = 1208
    MB_GATEWAY_PATH_UNAVAILABLE = 1210
    MB_GATEWAY_TARGET_NO_RESPONSE = 1211
    UNKNOWN_ERROR = 1221
    INVALID_DEVICE_TYPE = 1222
    CONFIG_VALUE_KIND_MISMATCH = 1223
    HANDLE_NOT_OPEN = 1224
    STREAM_NOT_INITIALIZED = 1225
    DEVICE_NOT_FOUND = 1227
    STREAM_OUT_NOT_INITIALIZED = 1228
    DEVICE_ALREADY_OPEN_IN_PROCESS = 1229
    DEVICE_CLAIMED_ELSEWHERE = 1230
    NETWORK_CONNECT_TIMEOUT = 1231
    INVALID_STREAM_OUT_INDEX = 1232
    NETWORK_ERROR = 1233
    SCAN_RATE_INCONSISTENT = 1234
    USB_OPEN_FAILED = 1236
    RECONNECT_FAILED = 1239
    DEVICE_RELEASED_TO_OTHER_PROCESS = 1240
    USB_LIBRARY_INIT_FAILED = 1241
    V1_NOT_SUPPORTED_BY_DQX = 1243
    V2_NOT_SUPPORTED_BY_DQX = 1246
    VE5NOT_SUPPORTED_BY_DQX = 1249
    INVALID_ADDRESS = 1250
    INVALID_CONNECTION_TYPE = 1251
    INVALID_DIRECTION = 1252
    INVALID_FEEDBACK_FUNCTION = 1253
    MODBUS_LENGTH_MISMATCH = 1254
    INVALID_VALUE = 1255
    INVALID_PROTOCOL_ID = 1256
    INVALID_TRANSACTION_ID = 1257
    STREAM_OUT_QUEUE_FULL = 1258
    INVALID_DATA_TYPE = 1259
    OUT_OF_MEMORY = 1260
    PACKET_SEND_FAILED = 1261
    PACKET_PARTIALLY_SENT = 1262
    NO_RESPONSE_BYTES = 1263
    INCORRECT_NUM_RESPONSE_BYTES = 1264
    INVALID_IDENTIFIER_FORMAT = 1265
    UNEXPECTED_CASE = 1267
    INDEX_OUT_OF_RANGE = 1268
    INVALID_LENGTH = 1269
    MODBUS_EXCEPTION_RESPONSE = 1270
    MAX_BYTES_PER_PACKET_TOO_SMALL = 1271
    NULL_POINTER = 1272
    NULL_OBJECT = 1273
    LOCALHOST_NOT_ALLOWED = 1274
    INVALID_DEVICE_TYPE_NAME = 1275
    INVALID_CONNECTION_TYPE_NAME = 1276
    INVALID_IDENTIFIER = 1277
    PACKET_SIZE_TOO_LARGE = 1278
    TRANSACTION_ID_ERR = 1279
    PROTOCOL_ID_MISMATCH = 1280
    LENGTH_MISMATCH = 1281
    UNIT_ID_MISMATCH = 1282
    FUNCTION_CODE_MISMATCH = 1283
    ADDRESS_ECHO_MISMATCH = 1284
    QUANTITY_ECHO_MISMATCH = 1285
    BYTE_COUNT_MISMATCH = 1286
    FILE_OPEN_FAILED = 1289
    CONFIG_PARSE_FAILED = 1290
    ZERO_LENGTH_ARRAY = 1291
    CONSTANTS_FILE_NOT_FOUND = 1292
    INVALID_CONSTANTS_FILE = 1293
    INVALID_NAME = 1294
    OVERSPECIFIED_PORT = 1296
    INTENT_NOT_EXECUTABLE = 1297
    ATTRIBUTE_LOAD_FAILED = 1298
    UNKNOWN_CONFIG_NAME = 1299
    AUTO_ERROR_RETRIEVAL_MISMATCH = 1300
    STREAM_BUFFER_FULL = 1301
    COULD_NOT_START_STREAM = 1302
    STREAM_NOT_RUNNING = 1303
    STREAM_NOT_DISABLED_YET = 1304
    VALUE_NOT_ALLOWED = 1305
    SYNCHRONIZATION_TIMEOUT = 1306
    OLD_FIRMWARE = 1307
    STREAM_OPERATION_NOT_SUPPORTED = 1308
    NOT_ENOUGH_STREAM_DATA = 1309
    TC_TEMPERATURE_OUT_OF_RANGE = 1310
    TC_VOLTAGE_OUT_OF_RANGE = 1311
    STRING_TYPE_NOT_ALLOWED = 1312
    INFO_HANDLE_NOT_FOUND = 1313
    NO_DEVICES_FOUND = 1314
    ADDRESS_FILE_OPEN_FAILED = 1316
    ADDRESS_FILE_PARSE_FAILED = 1317
    INTERVAL_HANDLE_NOT_FOUND = 1318
    NAMED_MUTEX_PERMISSION_DENIED = 1319
    STREAM_RECOVERY_MARKER_DETECTED = 1320


def _message_text(code: int) -> str:
    text = ctypes.create_string_buffer(256)
    _library.load().DQX_ErrorToString(int(code), text)
    return text.value.decode("utf-8", errors="replace")


def error_text(code: int) -> str:
    """The library's text for code: its name, with any detail recorded when it arose."""
    return _message_text(code)


def describe(code: int) -> Tuple[str, str]:
    """(name, text) of code. The name comes from the library's text (the constants file);
    without a constants file the library's own codes are still named from
    :class:`ErrorCode`, others are ``"UNKNOWN"``."""
    text = _message_text(code)
    match = _NAME.match(text)
    if match:
        return match.group(1), text
    try:
        return "DQXE_" + ErrorCode(code).name, text
    except ValueError:
        return "UNKNOWN", text


# -- descriptions -------------------------------------------------------------------------
# The library names codes but has no call for their descriptions; they are read from the
# "errors" array of the constants file the library uses, once per version of that file.

_CONFIG_TEXT_SIZE = 256
_descriptions_lock = threading.Lock()
# path -> (the file's identity when read, code -> description)
_descriptions: Dict[str, Tuple[Tuple[int, int, int], Dict[int, str]]] = {}


def constants_file_in_use() -> Optional[str]:
    """The constants file the library takes its error names from, if it is a readable file
    (None when the library was given its constants as text, or the file is gone)."""
    lib = _library.load()
    for item in (b"DQX_ERROR_CONSTANTS_FILE", b"DQX_MODBUS_MAP_CONSTANTS_FILE"):
        text = ctypes.create_string_buffer(_CONFIG_TEXT_SIZE)
        if lib.DQX_ReadLibraryConfigStringS(item, text) == 0:
            path = text.value.decode("utf-8", errors="replace")
            if path and os.path.isfile(path):
                return path
    return None


def _read_descriptions(path: str) -> Dict[int, str]:
    """code -> description from a constants file; entries without both are skipped, and a
    file that cannot be read or parsed gives none."""
    try:
        with open(path, encoding="utf-8") as file:
            entries = json.load(file).get("errors", [])
    except (OSError, ValueError, AttributeError):
        return {}
    table: Dict[int, str] = {}
    if not isinstance(entries, list):
        return table
    for entry in entries:
        if not isinstance(entry, dict):
            continue
        code, text = entry.get("error"), entry.get("description")
        if isinstance(code, int) and not isinstance(code, bool) and isinstance(text, str):
            table.setdefault(code, text.strip())  # the first entry of a code wins, as in C
    return table


def description(code: int) -> str:
    """The description the constants file in use gives for code; "" when it has none, or
    there is no readable constants file. Never raises."""
    try:
        path = constants_file_in_use()
        if path is None:
            return ""
        status = os.stat(path)
        identity = (status.st_ino, status.st_mtime_ns, status.st_size)
        with _descriptions_lock:
            cached = _descriptions.get(path)
            if cached is None or cached[0] != identity:
                cached = (identity, _read_descriptions(path))
                _descriptions[path] = cached
        return cached[1].get(int(code), "")
    except Exception:  # noqa: BLE001 - an error report must not fail for want of a text
        return ""


# What a program can do about the most common errors; the description says what happened.
_HINTS: Dict[int, str] = {
    ErrorCode.HANDLE_NOT_OPEN: "The device was closed; open it again with dqx.open().",
    ErrorCode.DEVICE_NOT_FOUND: (
        "Check the device type, link and identifier, and that the device is on and "
        "reachable; dqx.list_devices() shows the devices that answer."),
    ErrorCode.NO_DEVICES_FOUND: (
        "Check that a device is connected and on; dqx.list_devices() shows the devices "
        "that answer."),
    ErrorCode.NETWORK_CONNECT_TIMEOUT: (
        "Check that the device is on and reachable at that address and port; the setting "
        "DQX_OPEN_TCP_DEVICE_TIMEOUT_MS sets how long an open waits."),
    ErrorCode.NETWORK_ERROR: "Check the address and port, and the network path to the device.",
    ErrorCode.DEVICE_CLAIMED_ELSEWHERE: "Close the device in the other program first.",
    ErrorCode.DEVICE_ALREADY_OPEN_IN_PROCESS: "Use the handle this process already has.",
    ErrorCode.RECONNECT_FAILED: "Check the device's power and link, then open it again.",
    ErrorCode.INVALID_NAME: (
        "Check the spelling against the register map; dqx.name_to_address() resolves a "
        "name."),
    ErrorCode.MB_ILLEGAL_DATA_ADDRESS: (
        "Check that this device has the register (the register map lists the devices that "
        "do, and from which firmware) and that it may be accessed so: some are read-only."),
    ErrorCode.INVALID_ADDRESS: (
        "The register map has no register there: give data_type= to read or write it."),
    ErrorCode.STRING_TYPE_NOT_ALLOWED: (
        "Read a STRING register without count, and write it a str."),
    ErrorCode.UNKNOWN_CONFIG_NAME: "Check the setting's name and the kind of value given.",
    ErrorCode.CONSTANTS_FILE_NOT_FOUND: (
        "Set DQX_CONSTANTS_FILE to a dqx_constants.json, or call dqx.load_constants(path)."),
    ErrorCode.INVALID_CONSTANTS_FILE: (
        "Set DQX_CONSTANTS_FILE to a valid dqx_constants.json, or call "
        "dqx.load_constants(path)."),
    ErrorCode.STREAM_NOT_INITIALIZED: "Start a stream first (device.stream(...)).",
    ErrorCode.STREAM_NOT_RUNNING: "Start the stream again (device.stream(...)).",
    ErrorCode.SCAN_RATE_INCONSISTENT: (
        "Start the stream at the rate its stream-out channels were set up for."),
    ErrorCode.SYNCHRONIZATION_TIMEOUT: (
        "No data came in time: check that the device is streaming, or wait longer."),
    ErrorCode.TC_TEMPERATURE_OUT_OF_RANGE: (
        "Give the cold-junction temperature in kelvin, within the thermocouple type's range."),
    ErrorCode.TC_VOLTAGE_OUT_OF_RANGE: (
        "Check the thermocouple type, and give the voltage in volts."),
}
_DEVICE_HINT = "The device itself refused the request."
# Codes whose detail in the library's text is the register address concerned.
_ADDRESS_DETAIL = frozenset({ErrorCode.MB_ILLEGAL_DATA_ADDRESS, ErrorCode.INVALID_ADDRESS})


# -- the exceptions -----------------------------------------------------------------------
class DQXError(Exception):
    """An error code returned by the library.

    Attributes:
        code: the integer code.
        name: its name, e.g. ``"DQXE_INVALID_NAME"``.
        description: what the code means, from the constants file ("" when it has none).
        text: the library's text for it (the name and any detail, e.g. the unknown name).
        context: what the package was doing, e.g. ``"Opening K5 over TCP at 10.0.0.2"``
            (None when it has nothing to add to the function).
        function: the C function that returned it.
        error_address: for register calls, the register a device error concerns, else None.
        hint: what to do about it ("" when there is no general advice).

    ``str(error)`` puts these into one sentence. :func:`dqx.errors.error` picks the subclass
    of the code's family; a DQXError made directly is looked up the same way for its
    description.
    """

    def __init__(self, code: int, name: str, text: str, function: Optional[str] = None,
                 error_address: Optional[int] = None, description: Optional[str] = None,
                 context: Optional[str] = None, hint: Optional[str] = None) -> None:
        self.code = int(code)
        self.name = name
        self.text = text
        self.function = function
        self.error_address = error_address
        self.description = _lookup(self.code) if description is None else description
        self.context = context
        self.hint = _hint(self.code) if hint is None else hint
        super().__init__(self._sentence())

    def _sentence(self) -> str:
        head = self.context or self.function
        detail = _detail(self.text, self.name)
        address = self.error_address
        if address is None and self.code in _ADDRESS_DETAIL and detail.isdigit():
            address = int(detail)  # the library's detail for these codes is the address
        if address is not None and detail == str(address):
            detail = ""
        where = f" at register {address}" if address is not None else ""
        message = f"{head} failed{where}: " if head else f"Failed{where}: "
        message += f"{self.name} ({self.code})"
        if detail:
            message += f" {detail}" if detail.startswith("[") else f" [{detail}]"
        if self.description:
            message += f": {self.description}"
        if self.hint:
            message += ("" if message.endswith(".") else ".") + f" {self.hint}"
        return message

    def __reduce__(self):  # keeps the attributes through pickling (multiprocessing)
        return (type(self), (self.code, self.name, self.text, self.function, self.error_address,
                             self.description, self.context, self.hint))


class DQXConnectionError(DQXError, ConnectionError):
    """The device could not be reached, opened or kept: a network error or time-out, a USB
    device that would not open, a device claimed by another process, a failed reconnection.
    Also a built-in :class:`ConnectionError`."""


class DeviceNotFoundError(DQXConnectionError):
    """No device matched an open (DQXE_DEVICE_NOT_FOUND, DQXE_NO_DEVICES_FOUND)."""


class StreamError(DQXError):
    """A stream or stream-out could not start, run or be read: no stream running, the
    library's buffer full, scan rates that disagree, a skipped-scan marker, the end of a
    burst (2944), and the like."""


class DQXTimeoutError(DQXError, TimeoutError):
    """A wait ran out of time (DQXE_SYNCHRONIZATION_TIMEOUT), in the library or in a read
    given a ``timeout``. Also a built-in :class:`TimeoutError`. Nothing was lost: data that
    arrives later is returned by the next read."""


class DQXValueError(DQXError, ValueError):
    """An argument was refused: an unknown name, address, setting or type, a value or index
    out of range, a thermocouple reading outside its type's range. Also a built-in
    :class:`ValueError`."""


class DeviceReportedError(DQXError):
    """The device itself refused the request: a Modbus exception response (codes 1200 to
    1215, 1270) or an error code the device reported (2000 and above). ``error_address``
    names the register it concerns when the device said."""


_FAMILIES: Dict[int, Type[DQXError]] = {}
for _class, _codes in (
        (DeviceNotFoundError, (1227, 1314)),
        (DQXConnectionError, (1229, 1230, 1231, 1233, 1236, 1239, 1240, 1241, 1261, 1262,
                              1263, 1274, 1298)),
        # Also the statuses a device streams with (an overflow, the end of a burst).
        (StreamError, (1225, 1228, 1232, 1234, 1254, 1258, 1301, 1302, 1303, 1304, 1308,
                       1309, 1320, 2940, 2941, 2944)),
        (DQXTimeoutError, (1306,)),
        (DQXValueError, (1222, 1223, 1243, 1246, 1249, 1250, 1251, 1252, 1255, 1259, 1265,
                         1268, 1269, 1271, 1275, 1276, 1277, 1291, 1294, 1296, 1299, 1305,
                         1310, 1311, 1312)),
        (DeviceReportedError, (*range(1200, 1216), 1270))):
    for _code in _codes:
        _FAMILIES[_code] = _class
del _class, _codes, _code

# Codes of 2000 and above are the device's own.
DEVICE_CODES_START = 2000


def error_class(code: int) -> Type[DQXError]:
    """The exception class for a code: its family's, or DQXError."""
    code = int(code)
    if code in _FAMILIES:
        return _FAMILIES[code]
    return DeviceReportedError if code >= DEVICE_CODES_START else DQXError


def _lookup(code: int) -> str:
    # For the exceptions' __init__, whose parameter "description" hides the function.
    return description(code)


def _hint(code: int) -> str:
    if code in _HINTS:
        return _HINTS[code]
    if error_class(code) is DeviceReportedError:
        return _DEVICE_HINT
    return ""


def _detail(text: str, name: str) -> str:
    """What the library's text adds to the name (e.g. "[NO_SUCH_REGISTER]"), or the whole
    text when it does not start with the name."""
    if text.startswith(name):
        return text[len(name):].lstrip(":- ").strip()
    return text.strip()


class DQXWarning(UserWarning):
    """A warning code (201 to 204) returned by the library; the call's outputs are valid.
    ``code``, ``name``, ``text``, ``function`` and ``description`` as for :class:`DQXError`."""

    def __init__(self, code: int, name: str, text: str, function: Optional[str] = None,
                 description: Optional[str] = None) -> None:
        self.code = int(code)
        self.name = name
        self.text = text
        self.function = function
        self.description = _lookup(self.code) if description is None else description
        where = f"{function}: " if function else ""
        about = f": {self.description}" if self.description else ""
        super().__init__(f"{where}{text} (warning {self.code}){about}")


class ScanRateWarning(DQXWarning):
    """The device streams at another scan rate than the one asked for (it resolves a rate
    to what its clock can divide out): ``requested`` and ``resolved``, in scans per second.
    The stream's ``scan_rate`` is the resolved one."""

    def __init__(self, requested: float, resolved: float, function: Optional[str] = None) -> None:
        self.code = 0
        self.name = "SCAN_RATE_RESOLVED"
        self.requested = float(requested)
        self.resolved = float(resolved)
        self.text = (f"asked for {self.requested:g} scans/s, the device streams at "
                     f"{self.resolved:g} scans/s")
        self.function = function
        self.description = ""
        where = f"{function}: " if function else ""
        UserWarning.__init__(self, f"{where}{self.text}")


def warn_if_rate_resolved(requested: float, resolved: float, function: str) -> None:
    """Issues a :class:`ScanRateWarning` when the resolved rate differs from the requested
    one by more than a thousandth (the division of the device's clock rounds every rate a
    little)."""
    if requested > 0 and abs(resolved - requested) > requested * 1e-3:
        warnings.warn(ScanRateWarning(requested, resolved, function),
                      stacklevel=_caller_stacklevel())


def _caller_stacklevel() -> int:
    """The stacklevel that names the first frame outside this package."""
    level = 1
    frame = sys._getframe(1)
    while frame is not None and frame.f_code.co_filename.startswith(_PACKAGE_DIRECTORY):
        frame = frame.f_back
        level += 1
    return level


def error(code: int, function: Optional[str] = None, error_address: Optional[int] = None,
          context: Optional[str] = None) -> DQXError:
    """The exception for an error code, of its family's class (see :func:`error_class`).

    Args:
        code: the library's code.
        function: the C function that returned it.
        error_address: the register a device error concerns, if the call reported one.
        context: what the package was doing, as the start of a sentence ("Reading AIN0").
    """
    name, text = describe(code)
    return error_class(code)(code, name, text, function, error_address, description(code),
                             context)


def fail(code: int, function: Optional[str] = None, error_address: Optional[int] = None,
         context: Optional[str] = None) -> None:
    """Raises code as a DQXError, or issues it as a DQXWarning if it is a warning.

    Callers test the code for 0 first, so the success path costs one comparison.
    """
    if code in WARNING_CODES:
        name, text = describe(code)
        warnings.warn(DQXWarning(code, name, text, function), stacklevel=_caller_stacklevel())
        return
    raise error(code, function, error_address, context)


def check(code: int, function: Optional[str] = None, context: Optional[str] = None) -> None:
    """Raises or warns for a non-zero code (see :func:`fail`)."""
    if code:
        fail(code, function, context=context)
