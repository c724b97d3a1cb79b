"""Errors and warnings of the library as Python exceptions and warnings.

Every call of the library returns an integer code: 0 for success, 201 to 204 for warnings
(the call's outputs are valid), anything else for an error. Errors raise :class:`DQXError`,
warnings are issued as :class:`DQXWarning` through :mod:`warnings`.
"""
from __future__ import annotations

import ctypes
import enum
import re
import sys
import warnings
from pathlib import Path
from typing import Optional, Tuple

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


class DQXError(Exception):
    """An error code returned by the library.

    Attributes:
        code: the integer code.
        name: its name, e.g. ``"DQXE_INVALID_NAME"``.
        text: the library's text for it (the name and any detail, e.g. the unknown name).
        function: the C function that returned it.
        error_address: for register calls, the register a device error concerns, else None.
    """

    def __init__(self, code: int, name: str, text: str, function: Optional[str] = None,
                 error_address: Optional[int] = None) -> None:
        self.code = int(code)
        self.name = name
        self.text = text
        self.function = function
        self.error_address = error_address
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{text} (error {self.code})" if text.startswith(name)
                         else f"{where}{name} (error {self.code}): {text}")

    def __reduce__(self):  # keeps the attributes through pickling (multiprocessing)
        return (type(self), (self.code, self.name, self.text, self.function, self.error_address))


class DQXWarning(UserWarning):
    """A warning code (201 to 204) returned by the library; the call's outputs are valid."""

    def __init__(self, code: int, name: str, text: str, function: Optional[str] = None) -> None:
        self.code = int(code)
        self.name = name
        self.text = text
        self.function = function
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{text} (warning {self.code})")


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


def error(code: int, function: Optional[str] = None,
          error_address: Optional[int] = None) -> DQXError:
    """The exception for an error code."""
    name, text = describe(code)
    return DQXError(code, name, text, function, error_address)


def fail(code: int, function: Optional[str] = None, error_address: Optional[int] = None) -> None:
    """Raises code as a DQXError, or issues it as a DQXWarning if it is a warning.

    Callers test the code for 0 first, so the success path costs one comparison.
    """
    if code in WARNING_CODES:
        name, text = describe(code)
        warnings.warn(DQXWarning(code, name, text, function), stacklevel=_caller_stacklevel())
        return
    raise error(code, function, error_address)


def check(code: int, function: Optional[str] = None) -> None:
    """Raises or warns for a non-zero code (see :func:`fail`)."""
    if code:
        fail(code, function)
