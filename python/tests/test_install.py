"""Installing the package: with the library by cmake --install, on its own by pip, offline,
and by pip into a virtual environment that finds a library installed system-wide. Each
installed copy is imported by a fresh interpreter outside the repository."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import CHILD_TIMEOUT_SECONDS, PACKAGE_ROOT

REPORT = """
import dqx, importlib.metadata
print(dqx.library_origin())
print(dqx.library_path())
print(dqx.read_config("DQX_MODBUS_MAP_CONSTANTS_FILE"))
print(dqx.name_to_address("DAC0")[0])
print(dqx.__file__)
"""


def run(command, **options) -> subprocess.CompletedProcess:
    return subprocess.run(command, capture_output=True, text=True,
                          timeout=CHILD_TIMEOUT_SECONDS, **options)


def clean_env(**extra: str) -> dict:
    env = {k: v for k, v in os.environ.items()
           if k not in ("DQX_LIBRARY", "DQX_CONSTANTS_FILE", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env.update(PYTHONDONTWRITEBYTECODE="1", **extra)
    return env


def package_source(tmp_path: Path) -> Path:
    """A copy of the package's source: building it leaves nothing in the repository."""
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns(
        "tests", "__pycache__", "build", "*.egg-info", "_installed.py"))
    return source


@pytest.fixture(scope="module")
def build_dir(library_path: str) -> Path:
    named = os.environ.get("DQX_BUILD_DIR")
    directory = Path(named) if named else Path(library_path).resolve().parent
    if not (directory / "cmake_install.cmake").is_file():
        pytest.skip(f"no CMake build directory to install from (DQX_BUILD_DIR): {directory}")
    return directory


@pytest.fixture(scope="module")
def installed_prefix(build_dir: Path, tmp_path_factory) -> Path:
    """The build installed by cmake --install into a prefix of its own."""
    cmake = os.environ.get("CMAKE_COMMAND") or shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake not found")
    prefix = tmp_path_factory.mktemp("install") / "prefix"
    installed = run([cmake, "--install", str(build_dir), "--prefix", str(prefix)])
    if installed.returncode != 0 and "cannot find" in installed.stderr:
        pytest.skip("the build is incomplete (build every target before installing): "
                    + installed.stderr.strip().splitlines()[-1])
    assert installed.returncode == 0, installed.stderr
    return prefix


def test_cmake_install_records_the_installed_library_and_constants(installed_prefix, tmp_path):
    prefix = installed_prefix
    (package,) = prefix.glob("lib/python3*/*-packages/dqx")
    relative = package.parent.relative_to(prefix)
    if any(p.startswith("/usr/local/lib/python3.") and p.endswith("dist-packages")
           for p in sys.path):
        # Debian's interpreter: the default prefix's directory is one it reads.
        assert str(Path("/usr/local") / relative) in sys.path
    assert (package / "_installed.py").is_file()
    assert not list(package.rglob("__pycache__"))

    # A program run elsewhere, with no settings, gets the installed library and constants.
    result = run([sys.executable, "-c", REPORT], cwd=tmp_path,
                 env=clean_env(PYTHONPATH=str(package.parent)))
    assert result.returncode == 0, result.stderr
    origin, library, constants, dac0, module = result.stdout.splitlines()
    assert origin == "installed"
    assert Path(library).resolve() == next(prefix.glob("lib*/libdqx.so.1")).resolve()
    assert Path(constants) == prefix / "share" / "Tevorak" / "DQX" / "dqx_constants.json"
    assert dac0 == "1000"
    assert Path(module).parent == package


def test_pip_installs_offline_without_build_isolation(tmp_path, library_path):
    if run([sys.executable, "-m", "pip", "--version"]).returncode != 0:
        pytest.skip("pip is not installed for this interpreter (python3-pip)")
    source = package_source(tmp_path)
    target = tmp_path / "site"
    installed = run([sys.executable, "-m", "pip", "install", "--no-build-isolation",
                     "--no-index", "--no-deps", "--target", str(target), str(source)],
                    env=clean_env(PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1"),
                    cwd=tmp_path)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert (target / "dqx" / "py.typed").is_file()
    assert not (target / "dqx" / "_installed.py").exists()

    check = ("import dqx, importlib.metadata\n"
             "print(importlib.metadata.version('dqx') == dqx.__version__, dqx.version())\n"
             "print(dqx.__file__)")
    result = run([sys.executable, "-c", check], cwd=tmp_path,
                 env=clean_env(PYTHONPATH=str(target), DQX_LIBRARY=library_path))
    assert result.returncode == 0, result.stderr
    same_version, module = result.stdout.splitlines()
    assert same_version.split() == ["True", "1.21"]
    assert Path(module).parent == target / "dqx"


VENV_REPORT = """
import os, dqx
print(dqx.library_origin())
print(dqx.library_path())
print(os.stat(dqx.library_path()).st_ino)
print(dqx.read_config("DQX_MODBUS_MAP_CONSTANTS_FILE"))
print(dqx.name_to_address("DAC0")[0])
print(dqx.errors.error(1227).description)
print(dqx.__file__)
"""
SYSTEM_PREFIX = Path("/usr/local")


def mount_namespace_prefix() -> list:
    """The command that runs a program in a mount namespace of its own, or a skip."""
    if shutil.which("unshare") is None or shutil.which("mount") is None:
        pytest.skip("unshare(1) or mount(8) missing: cannot make a private mount namespace")
    prefix = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-r", "-m"]
    probe = run([*prefix, "mount", "--bind", "/tmp", "/tmp"])
    if probe.returncode != 0:
        pytest.skip(f"mount namespaces are not permitted here ({probe.stderr.strip()})")
    return prefix


def test_a_venv_copy_finds_the_library_installed_system_wide(installed_prefix, tmp_path):
    # As python/README.md says for Debian 12: a venv that sees Debian's numpy, setuptools and
    # wheel, and pip installing from the source without the network.
    if run([sys.executable, "-c", "import ensurepip, venv"]).returncode != 0:
        pytest.skip("venv or ensurepip missing for this interpreter (python3-venv)")
    if not all((SYSTEM_PREFIX / d).is_dir() for d in ("lib", "share")):
        pytest.skip(f"{SYSTEM_PREFIX}/lib or {SYSTEM_PREFIX}/share missing")
    namespace = mount_namespace_prefix()
    venv = tmp_path / "venv"
    made = run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)])
    assert made.returncode == 0, made.stdout + made.stderr
    python = venv / "bin" / "python"
    installed = run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                     str(package_source(tmp_path))],
                    env=clean_env(PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1"),
                    cwd=tmp_path)
    assert installed.returncode == 0, installed.stdout + installed.stderr

    # The library and its data where cmake --install puts them by default, /usr/local/lib and
    # /usr/local/share: the installed files, mounted there for this child only, with no
    # setting pointing at them (nor an ldconfig run).
    system = tmp_path / "usr-local"
    (system / "lib").mkdir(parents=True)
    for library in installed_prefix.glob("lib/libdqx.so*"):
        shutil.copy2(library, system / "lib", follow_symlinks=False)
    shutil.copytree(installed_prefix / "share", system / "share", symlinks=True)
    script = ('mount --bind "$1" "$3/lib" && mount --bind "$2" "$3/share" && '
              'shift 3 && exec "$@"')
    result = run([*namespace, "sh", "-c", script, "sh", str(system / "lib"),
                  str(system / "share"), str(SYSTEM_PREFIX), str(python), "-c", VENV_REPORT],
                 env=clean_env(), cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    origin, library, inode, constants, dac0, description, module = result.stdout.splitlines()
    assert origin in ("system loader", "system directory")
    assert Path(library).parent == SYSTEM_PREFIX / "lib"
    assert int(inode) == (system / "lib" / Path(library).name).stat().st_ino  # the copy
    assert Path(constants) == SYSTEM_PREFIX / "share" / "Tevorak" / "DQX" / "dqx_constants.json"
    assert dac0 == "1000"
    assert description == "No device matched the open request."
    assert Path(module).is_relative_to(venv)
