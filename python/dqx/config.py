"""Library settings, the library's version, and configuration files.

Numeric settings (``DQX_STREAM_PORT``, ``DQX_SEND_RECEIVE_TIMEOUT_MS``, ...) read as floats;
text settings (``DQX_DEBUG_LOG_FILE``, ``DQX_MODBUS_MAP_CONSTANTS_FILE``, ...) as str.
Names ignore case. The settings are the process's: they apply to every device, and some
(such as ``DQX_STREAM_PORT``) are taken when a device is opened.
"""
from __future__ import annotations

import ctypes
import json
import os
from typing import Any, Dict, Union

from . import _library
from .errors import ErrorCode, fail

# Text settings come back in buffers of this many bytes.
_CONFIG_STRING_SIZE = 256


def read_config(name: str) -> Union[float, str]:
    """The value of a setting: a float for a numeric one, a str for a text one."""
    lib = _library.load()
    encoded = name.encode()
    value = ctypes.c_double()
    code = lib.DQX_ReadLibraryConfigS(encoded, ctypes.byref(value))
    if code == 0:
        return value.value
    context = f"Reading the setting {name}"
    if code != ErrorCode.UNKNOWN_CONFIG_NAME:
        fail(code, "DQX_ReadLibraryConfigS", context=context)
        return value.value
    text = ctypes.create_string_buffer(_CONFIG_STRING_SIZE)
    code = lib.DQX_ReadLibraryConfigStringS(encoded, text)
    if code:
        fail(code, "DQX_ReadLibraryConfigStringS", context=context)
    return text.value.decode("utf-8", errors="replace")


def write_config(name: str, value: Union[float, int, bool, str]) -> None:
    """Sets a setting. A number goes to a numeric setting; a str to a text setting, or, for
    a numeric one, as a decimal text, a symbolic value ("CONTINUOUS") or "default"."""
    lib = _library.load()
    context = f"Setting {name} to {value!r}"
    if isinstance(value, str):
        code = lib.DQX_WriteLibraryConfigStringS(name.encode(), value.encode())
        if code:
            fail(code, "DQX_WriteLibraryConfigStringS", context=context)
        return
    code = lib.DQX_WriteLibraryConfigS(name.encode(), float(value))
    if code:
        fail(code, "DQX_WriteLibraryConfigS", context=context)


def load_config_file(path: Union[str, "os.PathLike[str]"]) -> None:
    """Applies a configuration file ({"DQX_CONFIG_VALUES": [{"NAME": value}, ...]});
    "default" names the start-up file."""
    code = _library.load().DQX_LoadConfigurationFile(os.fspath(path).encode())
    if code:
        fail(code, "DQX_LoadConfigurationFile",
             context=f"Loading the configuration file {os.fspath(path)}")


def address_files() -> Dict[str, Dict[str, Any]]:
    """How the two address files were last loaded: ``{"specific_ips": status,
    "deep_search": status}``.

    Each status holds ``errorCode`` (0; 1290 when some lines were rejected; 1289 when the
    file could not be opened), ``IPs`` (the addresses taken), ``invalidIPs`` (the lines
    rejected), ``filePath`` and ``message``. A file that failed to load is reported here,
    not raised. The specific-IPs file is named by ``DQX_SPECIFIC_IPS_FILE``; the deep-search
    file only by a configuration file (:func:`load_config_file`).
    """
    lib = _library.load()
    statuses: Dict[str, Dict[str, Any]] = {}
    for key, call in (("specific_ips", "DQX_GetSpecificIPsInfo"),
                      ("deep_search", "DQX_GetDeepSearchInfo")):
        info = ctypes.c_int()
        text = ctypes.c_char_p()
        code = getattr(lib, call)(ctypes.byref(info), ctypes.byref(text))
        try:
            if code not in (0, ErrorCode.FILE_OPEN_FAILED, ErrorCode.CONFIG_PARSE_FAILED):
                fail(code, call)
            raw = text.value or b"{}"
            statuses[key] = json.loads(raw.decode("utf-8", errors="replace"))
        finally:
            if info.value:
                lib.DQX_CleanInfo(info.value)
    return statuses


def version() -> float:
    """The library's version, e.g. 1.21."""
    return float(read_config("DQX_LIBRARY_VERSION"))
