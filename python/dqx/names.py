"""Register names: the register map of the constants file."""
from __future__ import annotations

import ctypes
import numbers
import os
from typing import List, Optional, Sequence, Tuple, Union

from . import _library
from .errors import check, fail
from .types import DataType, data_type_of

Register = Union[str, int]


def as_address(register: object) -> Optional[int]:
    """register as an address if it is an integer (a bool is not), else None."""
    if type(register) is int:
        return register  # type: ignore[return-value]
    if isinstance(register, numbers.Integral) and not isinstance(register, bool):
        return int(register)
    return None


def register_text(register: object) -> str:
    """A register as an error's context names it: the name as given, or "register N"."""
    if isinstance(register, str):
        return register
    address = as_address(register)
    return f"register {address}" if address is not None else repr(register)


# A list of registers in an error's context is cut to this many characters.
_LISTED_WIDTH = 60


def registers_text(registers: Sequence[object]) -> str:
    """Registers as an error's context lists them: "AIN0, DAC0, register 10000", cut short
    when long."""
    text = ", ".join(register_text(r) for r in registers)
    return text if len(text) <= _LISTED_WIDTH else text[:_LISTED_WIDTH - 3] + "..."


def load_constants(path: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
    """Loads the constants file (register map and error names) from path, or, without a
    path, reloads the one the library is set to use."""
    lib = _library.load()
    if path is None:
        lib.DQX_LoadConstants()
        return
    check(_library.load_constants_file(lib, os.fspath(path)), "DQX_LoadConstantsFromFile",
          context=f"Loading the constants file {os.fspath(path)}")


def name_to_address(name: str) -> Tuple[int, DataType]:
    """The address and data type of a register name (ranged names such as AIN7 included)."""
    address, kind = ctypes.c_int(), ctypes.c_int()
    check(_library.load().DQX_NameToAddress(name.encode(), ctypes.byref(address),
                                            ctypes.byref(kind)), "DQX_NameToAddress",
          context=f"Looking up the register name {name!r}")
    return address.value, _data_type(kind.value)


def names_to_addresses(names: Sequence[str]) -> List[Tuple[int, DataType]]:
    """Addresses and data types of several names, in one call."""
    count = len(names)
    if count == 0:
        return []
    encoded = (ctypes.c_char_p * count)(*[n.encode() for n in names])
    addresses, kinds = (ctypes.c_int * count)(), (ctypes.c_int * count)()
    check(_library.load().DQX_NamesToAddresses(count, encoded, addresses, kinds),
          "DQX_NamesToAddresses", context=f"Looking up the register names {registers_text(names)}")
    return [(addresses[i], _data_type(kinds[i])) for i in range(count)]


def address_to_type(address: int) -> DataType:
    """The data type of the register at address, from the register map."""
    kind = ctypes.c_int()
    code = _library.load().DQX_AddressToType(int(address), ctypes.byref(kind))
    if code:
        fail(code, "DQX_AddressToType",
             context=f"Looking up the data type of register {int(address)}")
    return _data_type(kind.value)


def resolve(register: Register, data_type: Optional[object] = None) -> Tuple[int, DataType]:
    """The address and data type of a register given by name or address. An explicit
    data_type wins over the register map's."""
    if isinstance(register, str):
        address, kind = name_to_address(register)
    else:
        number = as_address(register)
        if number is None:
            raise TypeError(f"a register is a name or an address, not {register!r}")
        address, kind = number, None  # type: ignore[assignment]
    if data_type is not None:
        return address, data_type_of(data_type)
    return address, kind if kind is not None else address_to_type(address)


_DATA_TYPES = {kind.value: kind for kind in DataType}



def _data_type(value: int) -> DataType:
    kind = _DATA_TYPES.get(value)
    if kind is None:
        raise ValueError(f"the register map gives an unknown data type {value}")
    return kind
