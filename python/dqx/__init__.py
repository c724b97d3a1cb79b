"""Python interface to libdqx, the DQX data-acquisition device library.

    import dqx

    with dqx.open("K5", "TCP", "192.168.1.20") as device:
        print(device.read("SERIAL_NUMBER"), device.read("DEVICE_NAME"))
        device.write("DAC0", 2.5)
        with device.stream(["AIN0", "AIN1"], rate=1000, scans_per_read=100) as stream:
            for block in stream:          # numpy arrays shaped (100, 2)
                ...
        dqx.record(device, ["AIN0", "AIN1"], 1000, "run.h5", seconds=60)   # HDF5, needs h5py
    print(dqx.read_recording("run.h5").data.shape)

Calls that fail raise :class:`DQXError` (``code``, ``name``, ``description``, ``context``,
``text``), or the subclass of its family: :class:`DQXConnectionError`
(:class:`DeviceNotFoundError`), :class:`StreamError`, :class:`DQXTimeoutError`,
:class:`DQXValueError`, :class:`DeviceReportedError`. Warning codes (201 to 204) are issued
as :class:`DQXWarning`. The library is found as described in :mod:`dqx._library`;
:func:`library_path` tells which one is in use.
"""
from ._library import LibraryNotFoundError, library_origin, library_path
from .config import address_files, load_config_file, read_config, version, write_config
from .device import Device, HandleInfo, close_all, open, open_demo  # noqa: F401 (open)
from .errors import (DeviceNotFoundError, DeviceReportedError, DQXConnectionError, DQXError,
                     DQXTimeoutError, DQXValueError, DQXWarning, ErrorCode, ScanRateWarning,
                     StreamError, error_text)
from .listing import DeviceRecord, list_devices
from .names import address_to_type, load_constants, name_to_address, names_to_addresses
from .recording import Recording, RecordingSummary, read_recording, record
from .stream import Stream
from .stream_out import AperiodicStreamOut
from .thermocouple import tc_volts_to_temp
from .types import (BYTE, DEMO_MODE, DUMMY_VALUE, FLOAT32, INT32, STRING, UINT16, UINT32,
                    ConnectionType, DataType, DeviceType, ThermocoupleType)

__version__ = "1.21.0"

# open is left out of __all__: a star import must not hide the built-in open.
__all__ = [
    "AperiodicStreamOut", "BYTE", "ConnectionType", "DEMO_MODE", "DQXConnectionError",
    "DQXError", "DQXTimeoutError", "DQXValueError", "DQXWarning", "DUMMY_VALUE", "DataType",
    "Device", "DeviceNotFoundError", "DeviceRecord", "DeviceReportedError", "DeviceType",
    "ErrorCode", "FLOAT32", "HandleInfo", "INT32", "LibraryNotFoundError", "STRING", "Stream",
    "StreamError", "ThermocoupleType", "UINT16", "UINT32", "address_files", "address_to_type",
    "close_all", "error_text", "library_origin", "library_path", "list_devices",
    "load_config_file", "load_constants", "name_to_address", "names_to_addresses", "open_demo",
    "read_config", "ScanRateWarning", "tc_volts_to_temp", "version", "write_config",
    "Recording", "RecordingSummary", "read_recording", "record",
]
