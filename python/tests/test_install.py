"""Installing the package: with the library by cmake --install, and on its own by pip,
offline. Each installed copy is imported by a fresh interpreter outside the repository."""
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
           if k not in ("DQX_LIBRARY", "DQX_CONSTANTS_FILE", "PYTHONPATH")}
    env.update(PYTHONDONTWRITEBYTECODE="1", **extra)
    return env


@pytest.fixture(scope="module")
def build_dir(library_path: str) -> Path:
    named = os.environ.get("DQX_BUILD_DIR")
    directory = Path(named) if named else Path(library_path).resolve().parent
    if not (directory / "cmake_install.cmake").is_file():
        pytest.skip(f"no CMake build directory to install from (DQX_BUILD_DIR): {directory}")
    return directory


def test_cmake_install_records_the_installed_library_and_constants(build_dir, tmp_path):
    cmake = os.environ.get("CMAKE_COMMAND") or shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake not found")
    prefix = tmp_path / "prefix"
    installed = run([cmake, "--install", str(build_dir), "--prefix", str(prefix)])
    if installed.returncode != 0 and "cannot find" in installed.stderr:
        pytest.skip("the build is incomplete (build every target before installing): "
                    + installed.stderr.strip().splitlines()[-1])
    assert installed.returncode == 0, installed.stderr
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
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns(
        "tests", "__pycache__", "build", "*.egg-info", "_installed.py"))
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
