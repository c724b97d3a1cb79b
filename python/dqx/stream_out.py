"""Stream-out: values a device plays to a register, one per scan of a running stream.

A stream-out channel (0 to 3) plays to its target register once per scan of a stream whose
channels include its entry, ``"STREAM_OUT<index>"``. The rate given here must be the rate
the stream runs at. Values are 16-bit codes; for a FLOAT32 target (a DAC in volts) they are
volts of a 5 V full scale. Closing the device ends the channel; stopping the stream does
not, so the channel plays again when a stream is started.
"""
from __future__ import annotations

from ctypes import byref, c_int
from typing import TYPE_CHECKING, Sequence

import numpy as np

from . import _library
from .errors import fail
from .names import Register, as_address, register_text, resolve

if TYPE_CHECKING:  # pragma: no cover
    from .device import Device


def _target_address(target: Register) -> int:
    address = as_address(target)
    return address if address is not None else resolve(target)[0]


def _values(values: Sequence[float]) -> np.ndarray:
    array = np.ascontiguousarray(values, dtype=np.float64)
    if array.ndim != 1:
        raise ValueError("values must be one-dimensional")
    return array


def _need(device: "Device", name: str) -> None:
    if not hasattr(device._lib, name):
        raise NotImplementedError(f"the loaded libdqx has no {name}")


def periodic(device: "Device", index: int, target: Register, values: Sequence[float],
             rate: float) -> None:
    """Writes a waveform that the device loops over (it must fit the device's buffer:
    ``DQX_STREAM_OUT_DEVICE_BUFFER_ALLOCATE_NUM_BYTES`` / 2 values)."""
    _need(device, "DQX_PeriodicStreamOut")
    device._raise_pending()
    array = _values(values)
    room = array if array.size else np.zeros(1)
    code = device._lib.DQX_PeriodicStreamOut(device.handle, int(index), _target_address(target),
                                             float(rate), int(array.size),
                                             room.ctypes.data_as(_library.c_double_p))
    if code:
        fail(code, "DQX_PeriodicStreamOut",
             context=(f"Setting stream-out {int(index)} up to play {array.size} values to "
                      f"{register_text(target)} at {float(rate):g} scans/s"))


class AperiodicStreamOut:
    """A stream-out channel fed by the program: :meth:`write` queues values, which a thread
    of the library moves into the device as it makes room. Made by
    :meth:`Device.stream_out_aperiodic`."""

    def __init__(self, device: "Device", index: int, target: Register, rate: float) -> None:
        _need(device, "DQX_InitializeAperiodicStreamOut")
        device._raise_pending()
        self._device = device
        self.index = int(index)
        self.target = _target_address(target)
        self.rate = float(rate)
        code = device._lib.DQX_InitializeAperiodicStreamOut(device.handle, self.index,
                                                            self.target, self.rate)
        if code:
            fail(code, "DQX_InitializeAperiodicStreamOut",
                 context=(f"Setting stream-out {self.index} up to feed "
                          f"{register_text(target)} at {self.rate:g} scans/s"))

    def write(self, values: Sequence[float]) -> int:
        """Queues values; returns the free space of the library's queue after them (in
        values). Values that do not fit the free space wait up to a second for room."""
        array = _values(values)
        room = array if array.size else np.zeros(1)
        space = c_int()
        code = self._device._lib.DQX_WriteAperiodicStreamOut(
            self._device.handle, self.index, int(array.size),
            room.ctypes.data_as(_library.c_double_p), byref(space))
        if code:
            fail(code, "DQX_WriteAperiodicStreamOut",
                 context=f"Queueing {array.size} values for stream-out {self.index}")
        return space.value

    def __repr__(self) -> str:
        return f"<dqx.AperiodicStreamOut index={self.index} target={self.target} rate={self.rate:g}>"
