"""Thermocouple conversion: a thermocouple's voltage and its cold junction's temperature give
the hot junction's temperature, by the library's reference polynomials. Needs no device."""
from __future__ import annotations

import math
from ctypes import byref, c_double
from typing import Union, overload

import numpy as np

from . import _library
from .errors import ErrorCode, fail
from .types import ThermocoupleType

TypeSpec = Union[ThermocoupleType, int, str]
ArrayLike = Union[float, "np.ndarray", "list[float]", "tuple[float, ...]"]

# Codes that an array conversion turns into NaN for the element instead of raising.
_OUT_OF_RANGE = frozenset({ErrorCode.TC_TEMPERATURE_OUT_OF_RANGE,
                           ErrorCode.TC_VOLTAGE_OUT_OF_RANGE})
_PREFIX = "DQX_TC_TYPE_"


def thermocouple_type(value: TypeSpec) -> int:
    """A thermocouple type as the library numbers it, from a :class:`ThermocoupleType`, a
    number (6001 to 6009) or a name ("K", "k", "DQX_TC_TYPE_K", "MICROVOLT"). A number
    outside the types is passed on, for the library to refuse."""
    if isinstance(value, str):
        name = value.strip().upper()
        if name.startswith(_PREFIX):
            name = name[len(_PREFIX):]
        try:
            return ThermocoupleType[name].value
        except KeyError:
            known = ", ".join(t.name for t in ThermocoupleType)
            raise ValueError(f"unknown thermocouple type {value!r}; one of {known}") from None
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"a thermocouple type is a name or a number, not {value!r}")
    return int(value)


@overload
def tc_volts_to_temp(tc_type: TypeSpec, volts: float, cj_temp_k: float) -> float: ...
@overload
def tc_volts_to_temp(tc_type: TypeSpec, volts: ArrayLike, cj_temp_k: ArrayLike) -> np.ndarray: ...


def tc_volts_to_temp(tc_type, volts, cj_temp_k):
    """The hot junction's temperature in kelvin, from the thermocouple's voltage and the
    temperature of its cold junction (cold-junction compensation included).

    Args:
        tc_type: a :class:`ThermocoupleType`, its name ("K") or number (6004).
        volts: the thermocouple's voltage in volts: a number, or an array or sequence.
        cj_temp_k: the cold junction's temperature in kelvin: a number, or an array that
            broadcasts against volts (one per reading, say).

    Returns:
        For numbers, a float. For arrays or sequences, a float64 ndarray of the broadcast
        shape, with NaN wherever the voltage or the cold-junction temperature lies outside
        the type's range (so that one bad reading does not cost a whole block).

    Raises:
        DQXValueError: an unknown type (DQXE_INVALID_VALUE), also for arrays; for numbers,
            a voltage (DQXE_TC_VOLTAGE_OUT_OF_RANGE) or cold-junction temperature
            (DQXE_TC_TEMPERATURE_OUT_OF_RANGE) outside the type's range.
        ValueError: an unknown type name.

    The library converts one value per call; arrays are converted value by value in C
    calls, without Python arithmetic in between.
    """
    kind = thermocouple_type(tc_type)
    convert = _library.load().DQX_TCVoltsToTemp
    result = c_double()
    if np.ndim(volts) == 0 and np.ndim(cj_temp_k) == 0:
        volts, cj_temp_k = float(volts), float(cj_temp_k)
        code = convert(kind, volts, cj_temp_k, byref(result))
        if code:
            fail(code, "DQX_TCVoltsToTemp", context=_converting(tc_type, volts, cj_temp_k))
        return result.value
    volts_array, cold_array = np.broadcast_arrays(np.asarray(volts, dtype=np.float64),
                                                  np.asarray(cj_temp_k, dtype=np.float64))
    kelvin = np.empty(volts_array.shape)
    flat = kelvin.reshape(-1)
    pointer = byref(result)
    for index, (v, cold) in enumerate(zip(volts_array.ravel().tolist(),
                                          cold_array.ravel().tolist())):
        code = convert(kind, v, cold, pointer)
        if code == 0:
            flat[index] = result.value
        elif code in _OUT_OF_RANGE:
            flat[index] = math.nan
        else:
            fail(code, "DQX_TCVoltsToTemp", context=_converting(tc_type, v, cold))
    return kelvin


def _converting(tc_type: TypeSpec, volts: float, cj_temp_k: float) -> str:
    try:
        name = ThermocoupleType(thermocouple_type(tc_type)).name
    except ValueError:
        name = str(tc_type)
    return (f"Converting {volts:g} V of a type {name} thermocouple with its cold junction "
            f"at {cj_temp_k:g} K")
