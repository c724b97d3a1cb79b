"""Listing the devices on hand."""
from __future__ import annotations

import warnings
from ctypes import byref, c_int
from dataclasses import dataclass
from typing import List, Optional, Union

from . import _library
from .device import ip_text
from .errors import DQXWarning, ErrorCode, describe, fail
from .types import ConnectionType, DeviceType, type_text

# The listing calls fill arrays of this many entries.
_LIST_MAXIMUM = 128

# What a list reports about the remembered-addresses file: worth a warning, not a failure.
_FILE_PROBLEMS = (ErrorCode.ADDRESS_FILE_OPEN_FAILED, ErrorCode.ADDRESS_FILE_PARSE_FAILED)


@dataclass(frozen=True)
class DeviceRecord:
    """One device found by :func:`list_devices`."""

    device_type: Union[DeviceType, int]
    connection_type: Union[ConnectionType, int]  # the medium: USB, ETHERNET or WIFI
    serial_number: int
    ip_address: Optional[str]  # None for USB

    @property
    def link(self) -> str:
        """The medium as text: "USB", "ETHERNET", "WIFI" (or the number)."""
        kind = self.connection_type
        return kind.name if isinstance(kind, ConnectionType) else str(kind)

    @property
    def identifier(self) -> str:
        """What :func:`dqx.open` takes to open this device again: its address, or for USB
        its serial number."""
        return self.ip_address or str(self.serial_number)


def _known(enum_type, value: int):
    try:
        return enum_type(value)
    except ValueError:
        return value


def list_devices(device_type: Union[str, int] = "ANY",
                 link: Union[str, int] = "ANY") -> List[DeviceRecord]:
    """Lists the devices that match (at most 128).

    Network links are searched by broadcast on every local network interface, so this sends
    traffic to the local networks; tune its waits with the settings
    ``DQX_LISTALL_TIMEOUT_MS_ETHERNET`` and ``DQX_LISTALL_TIMEOUT_MS_WIFI``.

    A remembered-addresses file that could not be read or written does not fail the list:
    the list is returned and the problem issued as a :class:`DQXWarning`.
    """
    found = c_int()
    types, links, serials, addresses = ((c_int * _LIST_MAXIMUM)() for _ in range(4))
    code = _library.load().DQX_ListAllS(type_text(device_type), type_text(link), byref(found),
                                        types, links, serials, addresses)
    if code in _FILE_PROBLEMS:
        name, text = describe(code)
        warnings.warn(DQXWarning(code, name, text, "DQX_ListAllS"), stacklevel=2)
    elif code:
        from .device import opening_text

        searched = opening_text(device_type, link, "ANY").replace("Opening", "Listing", 1)
        fail(code, "DQX_ListAllS", context=searched)
    return [DeviceRecord(_known(DeviceType, types[i]), _known(ConnectionType, links[i]),
                         serials[i], ip_text(addresses[i]))
            for i in range(min(found.value, _LIST_MAXIMUM))]
