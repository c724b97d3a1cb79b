"""Finding and loading libdqx.so.1, and the C prototypes of the calls the package makes.

The library is looked for, in order:

1. the file named by the environment variable ``DQX_LIBRARY``;
2. the path recorded when the package was installed by ``cmake --install``;
3. a build tree of the repository the package sits in (``build/*/libdqx.so.1``, optimised
   builds first; sanitizer builds are skipped, since they cannot be loaded into Python);
4. the system's loader (``libdqx.so.1`` on the loader's path: ``LD_LIBRARY_PATH``, the
   ``ldconfig`` cache, the system directories);
5. the directories a library is installed to system-wide: ``/usr/local/lib`` (where
   ``cmake --install`` puts it by default, found here also before ``ldconfig`` has run),
   ``/usr/local/lib64``, ``/usr/lib/<multiarch>`` (``/usr/lib/x86_64-linux-gnu``),
   ``/usr/lib64`` and ``/usr/lib``.

So a copy of the package installed by pip (into a virtual environment, say) finds a library
installed system-wide without any setting.

Once loaded, the library is given a constants file (the register map and error names) if the
one it would use does not exist: ``DQX_CONSTANTS_FILE`` from the environment, else the file
recorded at install time, else the one installed with the library
(``<prefix>/share/Tevorak/DQX/dqx_constants.json`` for a library in ``<prefix>/lib...``),
else the repository's ``data/dqx_constants.json``.
"""
from __future__ import annotations

import ctypes
import os
import sysconfig
import threading
import warnings
from ctypes import POINTER, c_char, c_char_p, c_double, c_int, c_uint, c_void_p
from pathlib import Path
from typing import Dict, List, Optional, Sequence, Tuple

LIBRARY_FILE = "libdqx.so.1"
CONSTANTS_FILE = "dqx_constants.json"
# Where an installed constants file sits, under the install prefix.
INSTALLED_DATA_DIRECTORY = Path("share") / "Tevorak" / "DQX"
LIBRARY_ENV = "DQX_LIBRARY"
CONSTANTS_ENV = "DQX_CONSTANTS_FILE"

c_int_p = POINTER(c_int)
c_double_p = POINTER(c_double)
c_char_pp = POINTER(c_char_p)

#: The C type of a stream callback: ``void (*)(void* Argument)``.
StreamCallback = ctypes.CFUNCTYPE(None, c_void_p)

# Every call the package makes: name -> (argument types, result type).
_PROTOTYPES: Dict[str, Tuple[list, object]] = {
    # Devices
    "DQX_OpenS": ([c_char_p, c_char_p, c_char_p, c_int_p], c_int),
    "DQX_Close": ([c_int], c_int),
    "DQX_CloseAll": ([], c_int),
    "DQX_GetHandleInfo": ([c_int, c_int_p, c_int_p, c_int_p, c_int_p, c_int_p, c_int_p], c_int),
    "DQX_ListAllS": ([c_char_p, c_char_p, c_int_p, c_int_p, c_int_p, c_int_p, c_int_p], c_int),
    # Registers by address
    "DQX_eReadAddress": ([c_int, c_int, c_int, c_double_p], c_int),
    "DQX_eWriteAddress": ([c_int, c_int, c_int, c_double], c_int),
    "DQX_eReadAddresses": ([c_int, c_int, c_int_p, c_int_p, c_double_p, c_int_p], c_int),
    "DQX_eWriteAddresses": ([c_int, c_int, c_int_p, c_int_p, c_double_p, c_int_p], c_int),
    "DQX_eReadAddressArray": ([c_int, c_int, c_int, c_int, c_double_p, c_int_p], c_int),
    "DQX_eWriteAddressArray": ([c_int, c_int, c_int, c_int, c_double_p, c_int_p], c_int),
    "DQX_eReadAddressByteArray": ([c_int, c_int, c_int, POINTER(c_char), c_int_p], c_int),
    "DQX_eWriteAddressByteArray": ([c_int, c_int, c_int, c_char_p, c_int_p], c_int),
    "DQX_eReadAddressString": ([c_int, c_int, POINTER(c_char)], c_int),
    "DQX_eWriteAddressString": ([c_int, c_int, c_char_p], c_int),
    # Registers by name
    "DQX_eReadName": ([c_int, c_char_p, c_double_p], c_int),
    "DQX_eWriteName": ([c_int, c_char_p, c_double], c_int),
    "DQX_eReadNames": ([c_int, c_int, c_char_pp, c_double_p, c_int_p], c_int),
    "DQX_eWriteNames": ([c_int, c_int, c_char_pp, c_double_p, c_int_p], c_int),
    "DQX_eReadNameArray": ([c_int, c_char_p, c_int, c_double_p, c_int_p], c_int),
    "DQX_eWriteNameArray": ([c_int, c_char_p, c_int, c_double_p, c_int_p], c_int),
    "DQX_eReadNameByteArray": ([c_int, c_char_p, c_int, POINTER(c_char), c_int_p], c_int),
    "DQX_eWriteNameByteArray": ([c_int, c_char_p, c_int, c_char_p, c_int_p], c_int),
    "DQX_eReadNameString": ([c_int, c_char_p, POINTER(c_char)], c_int),
    "DQX_eWriteNameString": ([c_int, c_char_p, c_char_p], c_int),
    # Names, constants and errors
    "DQX_LoadConstants": ([], None),
    "DQX_LoadConstantsFromFile": ([c_char_p], c_int),
    "DQX_NamesToAddresses": ([c_int, c_char_pp, c_int_p, c_int_p], c_int),
    "DQX_NameToAddress": ([c_char_p, c_int_p, c_int_p], c_int),
    "DQX_AddressToType": ([c_int, c_int_p], c_int),
    "DQX_ErrorToString": ([c_int, POINTER(c_char)], None),
    # Settings
    "DQX_ReadLibraryConfigS": ([c_char_p, c_double_p], c_int),
    "DQX_WriteLibraryConfigS": ([c_char_p, c_double], c_int),
    "DQX_ReadLibraryConfigStringS": ([c_char_p, POINTER(c_char)], c_int),
    "DQX_WriteLibraryConfigStringS": ([c_char_p, c_char_p], c_int),
    "DQX_LoadConfigurationFile": ([c_char_p], c_int),
    "DQX_GetSpecificIPsInfo": ([c_int_p, c_char_pp], c_int),
    "DQX_GetDeepSearchInfo": ([c_int_p, c_char_pp], c_int),
    "DQX_CleanInfo": ([c_int], c_int),
    # Streams
    "DQX_eStreamStart": ([c_int, c_int, c_int, c_int_p, c_double_p], c_int),
    "DQX_eStreamRead": ([c_int, c_double_p, c_int_p, c_int_p], c_int),
    "DQX_eStreamReadNoWait": ([c_int, c_int, c_double_p, c_int_p, c_int_p, c_int_p], c_int),
    "DQX_eStreamStop": ([c_int], c_int),
    "DQX_SetStreamCallback": ([c_int, StreamCallback, c_void_p], c_int),
    "DQX_StreamBurst": ([c_int, c_int, c_int_p, c_double_p, c_uint, c_double_p], c_int),
    # Stream-out
    "DQX_PeriodicStreamOut": ([c_int, c_int, c_int, c_double, c_int, c_double_p], c_int),
    "DQX_InitializeAperiodicStreamOut": ([c_int, c_int, c_int, c_double], c_int),
    "DQX_WriteAperiodicStreamOut": ([c_int, c_int, c_int, c_double_p, c_int_p], c_int),
    # Thermocouples
    "DQX_TCVoltsToTemp": ([c_int, c_double, c_double, c_double_p], c_int),
}

# Calls that a library built before them lacks; the package works without them.
OPTIONAL = frozenset(
    {"DQX_PeriodicStreamOut", "DQX_InitializeAperiodicStreamOut", "DQX_WriteAperiodicStreamOut",
     "DQX_GetSpecificIPsInfo", "DQX_GetDeepSearchInfo"}
)


class LibraryNotFoundError(OSError):
    """libdqx.so.1 was found nowhere the package looks; ``tried`` lists where it looked."""

    def __init__(self, tried: Sequence[str]) -> None:
        self.tried = list(tried)
        super().__init__(
            "libdqx.so.1 could not be loaded: install it (cmake --install <build directory>, "
            "as root for /usr/local), or set DQX_LIBRARY to its path. Tried: "
            + "; ".join(self.tried)
        )


_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_path: Optional[str] = None
_origin: Optional[str] = None
# The constants file this package last had the library load.


def _installed() -> Tuple[Optional[str], Optional[str]]:
    """The library and constants file recorded by ``cmake --install``, if installed so."""
    try:
        from . import _installed as recorded  # written by the install step only
    except ImportError:
        return None, None
    return getattr(recorded, "LIBRARY", None), getattr(recorded, "CONSTANTS", None)


def _cache_entries(cache: Path) -> Dict[str, str]:
    entries: Dict[str, str] = {}
    try:
        text = cache.read_text(errors="replace")
    except OSError:
        return entries
    for line in text.splitlines():
        if line.startswith(("CMAKE_BUILD_TYPE:", "DQX_SANITIZE:", "DQX_TSAN:", "DQX_FUZZ:")):
            key, _, value = line.partition("=")
            entries[key.split(":")[0]] = value.strip()
    return entries


def build_tree_candidates(start: Path) -> List[Path]:
    """Loadable libraries in ``build/*/`` of the nearest enclosing repository, best first.

    A build is skipped when its CMake cache has a sanitizer on. Release builds come first
    (one in ``build/release`` before the others), then the newest.
    """
    for directory in [start, *start.parents]:
        build = directory / "build"
        if not (directory / "src" / "api" / "TevorakM.h").is_file() or not build.is_dir():
            continue
        ranked = []
        for library in build.glob("*/" + LIBRARY_FILE):
            entries = _cache_entries(library.parent / "CMakeCache.txt")
            if any(entries.get(k, "OFF").upper() in ("ON", "1", "TRUE", "YES")
                   for k in ("DQX_SANITIZE", "DQX_TSAN", "DQX_FUZZ")):
                continue
            release = entries.get("CMAKE_BUILD_TYPE", "") == "Release"
            try:
                modified = library.stat().st_mtime
            except OSError:
                continue
            ranked.append((not release, library.parent.name != "release", -modified, library))
        return [entry[-1] for entry in sorted(ranked)]
    return []


def repository_root(start: Path) -> Optional[Path]:
    """The enclosing repository of start (the directory holding src/api/TevorakM.h)."""
    for directory in [start, *start.parents]:
        if (directory / "src" / "api" / "TevorakM.h").is_file():
            return directory
    return None


def system_directories() -> List[Path]:
    """The directories a system-wide install puts libraries in, in the order searched."""
    multiarch = sysconfig.get_config_var("MULTIARCH")
    directories = [Path("/usr/local/lib"), Path("/usr/local/lib64")]
    if multiarch:
        directories.append(Path("/usr/lib") / multiarch)
    directories += [Path("/usr/lib64"), Path("/usr/lib")]
    return directories


def installed_constants(library: str) -> Optional[Path]:
    """The constants file installed with a library in ``<prefix>/lib``, ``<prefix>/lib64`` or
    ``<prefix>/lib/<multiarch>``: ``<prefix>/share/Tevorak/DQX/dqx_constants.json``."""
    directory = Path(library).resolve().parent
    for prefix in (directory.parent, directory.parent.parent):
        candidate = prefix / INSTALLED_DATA_DIRECTORY / CONSTANTS_FILE
        if candidate.is_file():
            return candidate
    return None


def _candidates() -> List[Tuple[str, str]]:
    """(path or loader name, where it came from), in the order they are tried."""
    found: List[Tuple[str, str]] = []
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        # An explicit choice is the only one: falling back would hide a mistake.
        return [(explicit, LIBRARY_ENV)]
    recorded, _ = _installed()
    if recorded:
        found.append((recorded, "installed"))
    for library in build_tree_candidates(Path(__file__).resolve().parent):
        found.append((str(library), "build tree"))
    found.append((LIBRARY_FILE, "system loader"))
    for directory in system_directories():
        found.append((str(directory / LIBRARY_FILE), "system directory"))
    return found


def _bind(lib: ctypes.CDLL) -> None:
    for name, (argtypes, restype) in _PROTOTYPES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            if name in OPTIONAL:
                continue
            raise
        function.argtypes = argtypes
        function.restype = restype


def _existing(path: Optional[str]) -> bool:
    return bool(path) and Path(path).is_file()  # type: ignore[arg-type]


def load_constants_file(lib: ctypes.CDLL, path: str) -> int:
    """Has the library load a constants file; it stays in effect from then on."""
    return lib.DQX_LoadConstantsFromFile(path.encode())


def _provide_constants(lib: ctypes.CDLL, library_path: str) -> None:
    """Points the library at a constants file when the one it would use is missing."""
    explicit = os.environ.get(CONSTANTS_ENV)
    if explicit:
        code = load_constants_file(lib, explicit)
        if code != 0:
            warnings.warn(f"{CONSTANTS_ENV}={explicit} could not be loaded (error {code})",
                          RuntimeWarning, stacklevel=3)
        return
    text = ctypes.create_string_buffer(256)
    if lib.DQX_ReadLibraryConfigStringS(b"DQX_MODBUS_MAP_CONSTANTS_FILE", text) == 0 and \
            _existing(text.value.decode(errors="replace")):
        return
    _, recorded = _installed()
    beside = installed_constants(library_path)
    choices = [recorded, str(beside) if beside else None]
    for start in (Path(library_path).resolve().parent, Path(__file__).resolve().parent):
        root = repository_root(start)
        if root is not None:
            choices.append(str(root / "data" / CONSTANTS_FILE))
    for choice in choices:
        if _existing(choice) and load_constants_file(lib, choice) == 0:  # type: ignore[arg-type]
            return


def load() -> ctypes.CDLL:
    """The loaded library, loading it on first use."""
    global _lib, _path, _origin
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is not None:
            return _lib
        tried = []
        for candidate, origin in _candidates():
            try:
                lib = ctypes.CDLL(candidate)
            except OSError as error:
                tried.append(f"{candidate} ({origin}: {error})")
                continue
            _bind(lib)
            path = candidate
            if origin == "system loader":
                path = _loaded_path(candidate) or candidate
            _provide_constants(lib, path)
            _path, _origin = path, origin
            _lib = lib
            return lib
        raise LibraryNotFoundError(tried)


def _loaded_path(name: str) -> Optional[str]:
    """Where the dynamic loader found name, from this process's memory map."""
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                if line.rstrip().endswith("/" + name) or ("/" + name + ".") in line:
                    return line.split(None, 5)[-1].strip()
    except OSError:
        pass
    return None


def library_path() -> str:
    """The path of the libdqx.so.1 in use (loading it if needed)."""
    load()
    return _path  # type: ignore[return-value]


def library_origin() -> str:
    """How the library was found: ``DQX_LIBRARY``, ``installed``, ``build tree``,
    ``system loader`` or ``system directory``."""
    load()
    return _origin  # type: ignore[return-value]


def has(name: str) -> bool:
    """Whether the loaded library exports the call name."""
    return hasattr(load(), name)
