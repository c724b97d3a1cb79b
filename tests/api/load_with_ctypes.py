"""Loads the plain build of the library through ctypes and uses the settings calls."""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
value = ctypes.c_double()
assert lib.DQX_ReadLibraryConfigS(b"DQX_LIBRARY_VERSION", ctypes.byref(value)) == 0
assert abs(value.value - 1.21) < 1e-12, value.value
lib.DQX_WriteLibraryConfigS.argtypes = [ctypes.c_char_p, ctypes.c_double]
assert lib.DQX_WriteLibraryConfigS(b"DQX_STREAM_PORT", 705.0) == 0
assert lib.DQX_ReadLibraryConfigS(b"dqx_stream_port", ctypes.byref(value)) == 0
assert value.value == 705.0, value.value
assert lib.DQX_ReadLibraryConfigS(b"DQX_NOPE", ctypes.byref(value)) == 1299
assert lib.DQX_ReadLibraryConfigS(None, ctypes.byref(value)) == 1272
text = ctypes.create_string_buffer(256)
assert lib.DQX_ReadLibraryConfigStringS(b"DQX_DEBUG_LOG_FILE", text) == 0
assert text.value.endswith(b"dqx.log"), text.value
print("ctypes: ok")
