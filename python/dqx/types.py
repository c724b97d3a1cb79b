"""Device types, connection types and register data types, as the C interface numbers them."""
from __future__ import annotations

import enum
from typing import Union


class DeviceType(enum.IntEnum):
    """Device types (``DQX_dt...``). V1, V2 and VE5 are recognised and refused."""

    ANY = 0
    V1 = 3
    K2 = 4
    V2 = 6
    K5 = 7
    VE5 = 9
    KSERIES = 84  # matches K2, K5 and KSERIES
    GAUGE = 200
    PXR = 204
    ORBILUX_BRIDGE = 1000


class ConnectionType(enum.IntEnum):
    """Connection types (``DQX_ct...``). Listings report only USB, ETHERNET and WIFI."""

    ANY = 0
    USB = 1
    TCP = 2
    ETHERNET = 3
    WIFI = 4
    NETWORK_UDP = 5
    ETHERNET_UDP = 6
    WIFI_UDP = 7
    NETWORK_ANY = 8
    ETHERNET_ANY = 9
    WIFI_ANY = 10
    ANY_UDP = 11


class ThermocoupleType(enum.IntEnum):
    """Thermocouple types for :func:`dqx.tc_volts_to_temp` (``DQX_TC_TYPE_...``). B to T
    follow the ITS-90 reference functions; MICROVOLT is a type whose polynomials work in
    microvolts (-0.1 to 1200 degrees C)."""

    B = 6001
    E = 6002
    J = 6003
    K = 6004
    N = 6005
    R = 6006
    S = 6007
    T = 6008
    MICROVOLT = 6009


class DataType(enum.IntEnum):
    """Register data types. Numbers cross the interface as floats."""

    UINT16 = 0  # one register
    UINT32 = 1  # two registers, most significant first
    INT32 = 2
    FLOAT32 = 3
    STRING = 98  # one byte per character, at most 49
    BYTE = 99  # one byte per value

    @property
    def numeric(self) -> bool:
        return self <= DataType.FLOAT32


UINT16 = DataType.UINT16
UINT32 = DataType.UINT32
INT32 = DataType.INT32
FLOAT32 = DataType.FLOAT32
STRING = DataType.STRING
BYTE = DataType.BYTE

#: What a scan the device had to skip reads as, in every channel.
DUMMY_VALUE = -9999.0
#: The identifier that opens the software-only demo device.
DEMO_MODE = "DQX_DEMO_MODE"
#: Longest string register value, in characters.
STRING_MAX_SIZE = 49

TypeSpec = Union[str, int]


def type_text(value: TypeSpec) -> bytes:
    """A device or connection type for the text calls: names pass as they are ("K5",
    "DQX_dtK5", "ETHERNET"), numbers and enum members as their decimal value."""
    if isinstance(value, str):
        return value.encode()
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"a type is a name or a number, not {value!r}")
    return str(int(value)).encode()


def data_type_of(value: object) -> DataType:
    """A data type from a DataType, a number or a name ("FLOAT32")."""
    if type(value) is DataType:
        return value  # type: ignore[return-value]
    if isinstance(value, str):
        try:
            return DataType[value.upper()]
        except KeyError:
            raise ValueError(f"unknown data type {value!r}") from None
    return DataType(value)  # type: ignore[arg-type]
