"""Fixtures: the library and simulator under test, simulators on loopback, open devices.

The environment names what is tested (CTest sets all three):
  DQX_LIBRARY         the libdqx.so.1 to load (else the package finds one itself);
  DQX_SIM             the dqx-sim executable (else tools/dqx-sim/dqx-sim next to the library);
  DQX_CONSTANTS_FILE  the constants file (else the repository's data/dqx_constants.json).
"""
from __future__ import annotations

import faulthandler
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Callable, Dict, Iterator, List

import pytest

TESTS = Path(__file__).resolve().parent
PACKAGE_ROOT = TESTS.parent
REPOSITORY = PACKAGE_ROOT.parent
EXAMPLES = REPOSITORY / "examples" / "python"
HEADER = REPOSITORY / "src" / "api" / "TevorakM.h"

os.environ.setdefault("DQX_CONSTANTS_FILE", str(REPOSITORY / "data" / "dqx_constants.json"))
sys.path.insert(0, str(PACKAGE_ROOT))

import dqx  # noqa: E402
from simulator import LOCAL_ARGUMENTS, Simulator  # noqa: E402

# A test that runs longer than this has hung: its stacks are printed and the run ends.
TEST_TIME_LIMIT_SECONDS = 120
# Child processes (examples, namespace runs) are killed after this long.
CHILD_TIMEOUT_SECONDS = 90


@pytest.fixture(autouse=True)
def time_limit() -> Iterator[None]:
    faulthandler.dump_traceback_later(TEST_TIME_LIMIT_SECONDS, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture(scope="session")
def library_path() -> str:
    return dqx.library_path()


@pytest.fixture(scope="session")
def constants_file() -> str:
    return os.environ["DQX_CONSTANTS_FILE"]


@pytest.fixture(scope="session")
def sim_executable(library_path: str) -> str:
    path = os.environ.get("DQX_SIM") or str(
        Path(library_path).resolve().parent / "tools" / "dqx-sim" / "dqx-sim")
    if not os.access(path, os.X_OK):
        pytest.skip(f"dqx-sim not found at {path}; set DQX_SIM")
    return path


@pytest.fixture(scope="session")
def child_env(library_path: str, constants_file: str) -> Dict[str, str]:
    """Environment of child Python processes: this package, library and constants file."""
    env = dict(os.environ)
    env.update(PYTHONPATH=str(PACKAGE_ROOT), DQX_LIBRARY=library_path,
               DQX_CONSTANTS_FILE=constants_file, PYTHONDONTWRITEBYTECODE="1", MPLBACKEND="Agg")
    return env


@pytest.fixture
def start_sim(sim_executable: str, constants_file: str) -> Iterator[Callable[..., Simulator]]:
    """Starts simulators on 127.0.0.1 (extra options appended); stops them after the test."""
    started: List[Simulator] = []

    def start(*options: str) -> Simulator:
        sim = Simulator(sim_executable, [*LOCAL_ARGUMENTS, "--constants", constants_file,
                                         *options])
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(start_sim: Callable[..., Simulator]) -> Simulator:
    return start_sim()


def open_sim(sim: Simulator, raw: bool = True) -> "dqx.Device":
    """Opens the simulator's device by address, its stream port told to the library first;
    raw readings make stream values the simulator's exact ramp."""
    dqx.write_config("DQX_STREAM_PORT", sim.stream_port)
    dqx.write_config("DQX_STREAM_AIN_BINARY", 1 if raw else 0)
    return dqx.open("K5", "TCP", sim.identifier)


@pytest.fixture
def device(sim: Simulator) -> Iterator["dqx.Device"]:
    opened = open_sim(sim)
    yield opened
    opened.close()


def ramp(addresses, first_scan: int, scans: int):
    """The simulator's raw signal: (1000 a + s) mod 65535 for address a in scan s."""
    import numpy as np

    s = np.arange(first_scan, first_scan + scans)[:, None]
    return ((1000 * np.asarray(addresses)[None, :] + s) % 65535).astype(float)


def namespace_prefix() -> List[str]:
    """The command that runs a program in a fresh network namespace, or a skip."""
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        pytest.skip("unshare(1) or ip(8) missing: cannot make a private network namespace")
    prefix = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
    probe = subprocess.run([*prefix, "ip", "link", "set", "lo", "up"], capture_output=True,
                           text=True, timeout=30)
    if probe.returncode != 0:
        pytest.skip("network namespaces are not permitted here "
                    f"({' '.join(prefix)}: {probe.stderr.strip()})")
    return prefix
