"""The package without a device: the C header's numbers, errors and warnings, settings, and
how the library is found."""
from __future__ import annotations

import json
import math
import os
import pickle
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import dqx
from dqx import _library
from dqx.errors import describe, error, fail
from conftest import CHILD_TIMEOUT_SECONDS, HEADER, REPOSITORY


def header_defines(prefix: str) -> dict:
    """Integer #defines of the public header whose names start with prefix."""
    pattern = re.compile(rf"^#define ({prefix}\w+) (-?\d+)\b", re.MULTILINE)
    return {name: int(value) for name, value in pattern.findall(HEADER.read_text())}


class TestHeaderNumbers:
    """The package's enums must say what the C header says."""

    def test_every_error_code(self):
        defined = {name[len("DQXE_"):]: value for name, value in header_defines("DQXE_").items()
                   if name != "DQXE_MB_EXCEPTION_BASE"}
        assert {e.name: e.value for e in dqx.ErrorCode} == defined

    @pytest.mark.parametrize("prefix, enum", [("DQX_dt", dqx.DeviceType),
                                              ("DQX_ct", dqx.ConnectionType),
                                              ("DQX_TC_TYPE_", dqx.ThermocoupleType)])
    def test_device_and_connection_types(self, prefix, enum):
        defined = {name[len(prefix):]: value for name, value in header_defines(prefix).items()}
        assert {e.name: e.value for e in enum} == defined

    def test_data_types(self):
        defined = header_defines("DQX_")
        for kind in dqx.DataType:
            assert defined["DQX_" + kind.name] == kind.value

    def test_demo_identifier_and_dummy_value(self):
        text = HEADER.read_text()
        assert f'#define DQX_DEMO_MODE "{dqx.DEMO_MODE}"' in text
        assert re.search(r"#define DQX_DUMMY_VALUE (\S+)", text).group(1) == str(dqx.DUMMY_VALUE)


class TestErrors:
    @pytest.mark.parametrize("code, name", [(1294, "DQXE_INVALID_NAME"),
                                            (1224, "DQXE_HANDLE_NOT_OPEN"),
                                            (2620, "STREAM_NOT_ENABLED")])
    def test_errors_raise_with_code_name_and_text(self, code, name):
        with pytest.raises(dqx.DQXError) as raised:
            fail(code, "DQX_Something")
        assert (raised.value.code, raised.value.name, raised.value.function) == \
               (code, name, "DQX_Something")
        assert raised.value.text.startswith(name)
        assert name in str(raised.value) and str(code) in str(raised.value)

    @pytest.mark.parametrize("code", [201, 202, 203, 204])
    def test_warning_codes_warn_and_do_not_raise(self, code, constants_file):
        with pytest.warns(dqx.DQXWarning) as caught:
            fail(code, "DQX_Something")
        (warning,) = caught
        assert warning.message.code == code
        assert warning.message.name == "DQXE_" + dqx.ErrorCode(code).name
        assert warning.message.description == file_descriptions(constants_file)[code]
        assert warning.message.description in str(warning.message)
        # Reported at the caller's line, not inside the package.
        assert warning.filename == __file__

    def test_a_code_nobody_knows_still_has_a_name_and_text(self):
        name, text = describe(4321)
        assert name == "UNKNOWN"
        assert "4321" in text

    def test_error_text(self):
        assert dqx.error_text(1299).startswith("DQXE_UNKNOWN_CONFIG_NAME")

    def test_errors_survive_pickling(self):
        error = dqx.DQXError(1294, "DQXE_INVALID_NAME", "DQXE_INVALID_NAME: [X]", "f", 7)
        copy = pickle.loads(pickle.dumps(error))
        assert (copy.code, copy.name, copy.text, copy.function, copy.error_address) == \
               (1294, "DQXE_INVALID_NAME", "DQXE_INVALID_NAME: [X]", "f", 7)


def file_descriptions(path) -> dict:
    """code -> description, as the constants file lists them."""
    return {e["error"]: e["description"] for e in json.loads(Path(path).read_text())["errors"]}


class TestErrorFamilies:
    # One or two codes of each family, with the built-in exception it also is.
    @pytest.mark.parametrize("code, family, builtin", [
        (1227, dqx.DeviceNotFoundError, ConnectionError),
        (1314, dqx.DeviceNotFoundError, ConnectionError),
        (1233, dqx.DQXConnectionError, ConnectionError),
        (1231, dqx.DQXConnectionError, ConnectionError),
        (1274, dqx.DQXConnectionError, ConnectionError),
        (1301, dqx.StreamError, None),
        (1234, dqx.StreamError, None),
        (2944, dqx.StreamError, None),
        (1306, dqx.DQXTimeoutError, TimeoutError),
        (1294, dqx.DQXValueError, ValueError),
        (1311, dqx.DQXValueError, ValueError),
        (1202, dqx.DeviceReportedError, None),
        (1270, dqx.DeviceReportedError, None),
        (2620, dqx.DeviceReportedError, None),
        (1224, dqx.DQXError, None)])
    def test_class_description_sentence_and_pickling(self, code, family, builtin,
                                                     constants_file):
        raised = error(code, "DQX_Something", context="Doing the thing")
        assert type(raised) is family and isinstance(raised, dqx.DQXError)
        if builtin is not None:
            assert isinstance(raised, builtin)
        assert raised.description == file_descriptions(constants_file)[code]
        assert raised.context == "Doing the thing"
        sentence = str(raised)
        assert sentence.startswith(f"Doing the thing failed: {raised.name} ({code})")
        assert raised.description in sentence
        copy = pickle.loads(pickle.dumps(raised))
        assert type(copy) is family and str(copy) == sentence
        assert vars(copy) == vars(raised)

    def test_fail_raises_the_family_and_keeps_what_the_library_said(self):
        with pytest.raises(dqx.DQXValueError) as raised:
            dqx.name_to_address("NO_SUCH_REGISTER")
        assert "NO_SUCH_REGISTER" in raised.value.text
        assert str(raised.value).startswith(
            "Looking up the register name 'NO_SUCH_REGISTER' failed: DQXE_INVALID_NAME (1294) "
            "[NO_SUCH_REGISTER]: ")
        with pytest.raises(ValueError):  # caught as the built-in, too
            dqx.write_config("DQX_SEND_RECEIVE_TIMEOUT_MS", 0)

    def test_descriptions_follow_the_constants_file_and_survive_losing_it(self, constants_file,
                                                                         tmp_path):
        original = file_descriptions(constants_file)[1233]
        copy = tmp_path / "dqx_constants.json"
        content = json.loads(Path(constants_file).read_text())
        copy.write_text(json.dumps(content))
        dqx.load_constants(copy)
        try:
            assert error(1233).description == original
            for entry in content["errors"]:
                if entry["error"] == 1233:
                    entry["description"] = "Rewritten for the test."
            copy.write_text(json.dumps(content))
            assert error(1233).description == "Rewritten for the test."
            for broken in ("{ not json", json.dumps({"errors": [{"error": 1233}]})):
                copy.write_text(broken)
                gone = error(1233, context="Opening")
                assert gone.description == ""
                assert (gone.code, gone.name) == (1233, "DQXE_NETWORK_ERROR")
                assert str(gone).startswith("Opening failed: DQXE_NETWORK_ERROR (1233)")
            copy.unlink()
            assert error(1233).description == ""
        finally:
            dqx.load_constants(constants_file)
        assert error(1233).description == original


class TestThermocouples:
    # NIST ITS-90 reference points: the type (in its several spellings), the thermocouple
    # voltage in mV with the cold junction at cj kelvin, and the hot junction's temperature.
    @pytest.mark.parametrize("tc_type, millivolts, cj, kelvin", [
        ("K", 4.096, 273.15, 373.15),
        ("k", 3.096, 298.15, 373.15),  # the cold junction at 25 C adds its 1.000 mV
        ("DQX_TC_TYPE_J", 5.269, 273.15, 373.15),
        (dqx.ThermocoupleType.T, 4.279, 273.15, 373.15),
        (6002, 6.319, 273.15, 373.15),
        ("N", 2.774, 273.15, 373.15),
        ("R", 10.506, 273.15, 1273.15),
        ("S", 9.587, 273.15, 1273.15),
        ("B", 4.834, 273.15, 1273.15),
        ("MICROVOLT", 0.0, 300.0, 300.0)])
    def test_reference_points(self, tc_type, millivolts, cj, kelvin):
        result = dqx.tc_volts_to_temp(tc_type, millivolts / 1000, cj)
        assert isinstance(result, float)
        assert result == pytest.approx(kelvin, abs=0.1)

    def test_arrays_broadcast_and_give_nan_out_of_range(self):
        volts = np.array([[0.004096], [1.0], [math.nan], [0.0]])  # 1 V: beyond type K
        cold = [273.15, 298.15, 2.0]  # 2 K: below type K's range (from 3.15 K)
        kelvin = dqx.tc_volts_to_temp("K", volts, cold)
        assert isinstance(kelvin, np.ndarray) and kelvin.shape == (4, 3)
        assert kelvin.dtype == np.float64
        for (row, column), value in np.ndenumerate(kelvin):
            v, cj = volts[row, 0], cold[column]
            if v == 1.0 or math.isnan(v) or cj == 2.0:
                assert math.isnan(value)
            else:
                assert value == dqx.tc_volts_to_temp("K", v, cj)  # the same as one by one
        assert kelvin[0, 0] == pytest.approx(373.15, abs=0.1)
        listed = dqx.tc_volts_to_temp("J", [0.0, 0.005269], 273.15)
        assert listed == pytest.approx([273.15, 373.15], abs=0.1)
        assert dqx.tc_volts_to_temp("K", [], 300.0).shape == (0,)

    @pytest.mark.parametrize("arguments, code", [
        (("T", 0.021, 273.15), dqx.ErrorCode.TC_VOLTAGE_OUT_OF_RANGE),
        (("MICROVOLT", 0.0, 273.0), dqx.ErrorCode.TC_TEMPERATURE_OUT_OF_RANGE),
        ((6010, 0.0, 300.0), dqx.ErrorCode.INVALID_VALUE),
        ((6010, [0.0, 0.001], 300.0), dqx.ErrorCode.INVALID_VALUE)])
    def test_refused(self, arguments, code):
        with pytest.raises(dqx.DQXValueError) as raised:
            dqx.tc_volts_to_temp(*arguments)
        assert raised.value.code == code
        assert "thermocouple" in str(raised.value)

    def test_unknown_type_name(self):
        with pytest.raises(ValueError, match="MICROVOLT"):  # the message lists the types
            dqx.tc_volts_to_temp("Q", 0.0, 300.0)


class TestSettings:
    @pytest.fixture(autouse=True)
    def restore(self):
        port = dqx.read_config("DQX_STREAM_PORT")
        yield
        dqx.write_config("DQX_STREAM_PORT", port)
        dqx.write_config("DQX_DEBUG_LOG_MODE", "default")

    @pytest.mark.parametrize("value", [705, 705.0, "705"])
    def test_numeric_setting_from_a_number_or_text(self, value):
        dqx.write_config("dqx_stream_port", value)  # names ignore case
        assert dqx.read_config("DQX_STREAM_PORT") == 705.0

    def test_symbolic_value_and_default(self):
        dqx.write_config("DQX_DEBUG_LOG_MODE", "ON_ERROR")
        assert dqx.read_config("DQX_DEBUG_LOG_MODE") == 3.0
        dqx.write_config("DQX_DEBUG_LOG_MODE", "default")
        assert dqx.read_config("DQX_DEBUG_LOG_MODE") == 1.0

    def test_text_setting(self):
        value = dqx.read_config("DQX_MODBUS_MAP_CONSTANTS_FILE")
        assert isinstance(value, str) and Path(value).is_file()

    @pytest.mark.parametrize("call, code", [
        (lambda: dqx.read_config("DQX_NO_SUCH_SETTING"), 1299),
        (lambda: dqx.write_config("DQX_NO_SUCH_SETTING", 1), 1299),
        (lambda: dqx.write_config("DQX_SEND_RECEIVE_TIMEOUT_MS", 0), 1305),
        (lambda: dqx.write_config("DQX_LIBRARY_VERSION", 2), None),
    ])
    def test_refused(self, call, code):
        with pytest.raises(dqx.DQXError) as raised:
            call()
        if code is not None:
            assert raised.value.code == code
            assert raised.value.name == "DQXE_" + dqx.ErrorCode(code).name

    def test_address_files_report_what_was_taken_and_rejected(self, tmp_path):
        specific = tmp_path / "specific.config"
        specific.write_text("10.0.0.7\n// lab\n10.0.0.07\n")
        ranges = tmp_path / "deep.config"
        ranges.write_text("10.0.1.254-256 // top of the range\n")
        config = tmp_path / "config.json"
        config.write_text(json.dumps({"DQX_CONFIG_VALUES": [
            {"DQX_SPECIFIC_IPS_FILE": str(specific)}, {"DQX_DEEP_SEARCH_FILE": str(ranges)}]}))
        dqx.load_config_file(config)
        statuses = dqx.address_files()
        assert statuses["specific_ips"]["IPs"] == ["10.0.0.7"]
        assert statuses["specific_ips"]["invalidIPs"] == ["10.0.0.07"]
        assert statuses["specific_ips"]["errorCode"] == 1290
        assert statuses["deep_search"]["IPs"] == ["10.0.1.254", "10.0.1.255"]
        assert statuses["deep_search"]["invalidIPs"] == ["10.0.1.256"]
        missing = tmp_path / "missing.config"
        with pytest.raises(dqx.DQXError) as raised:
            dqx.write_config("DQX_SPECIFIC_IPS_FILE", str(missing))
        assert raised.value.code == 1289
        statuses = dqx.address_files()
        assert statuses["specific_ips"]["errorCode"] == 1289
        assert statuses["specific_ips"]["filePath"] == str(missing)
        assert statuses["specific_ips"]["message"] == "Failed to open file"
        assert not missing.exists()

    def test_versions_agree(self):
        major, minor, _ = dqx.__version__.split(".")
        assert dqx.version() == pytest.approx(float(f"{major}.{minor}"))


class TestNames:
    @pytest.mark.parametrize("name, address, kind", [
        ("AIN0", 0, dqx.FLOAT32), ("ain3", 6, dqx.FLOAT32), ("DAC1", 1002, dqx.FLOAT32),
        ("USER_SCRATCH7", 10007, dqx.UINT16), ("DEVICE_NAME", 60500, dqx.STRING),
        ("SERIAL_NUMBER", 60028, dqx.UINT32), ("STREAM_OUT2", 4802, dqx.UINT16)])
    def test_name_to_address(self, name, address, kind):
        assert dqx.name_to_address(name) == (address, kind)
        assert dqx.address_to_type(address) == kind

    def test_many_names_at_once(self):
        assert dqx.names_to_addresses(["AIN1", "DAC0"]) == [(2, dqx.FLOAT32), (1000, dqx.FLOAT32)]

    @pytest.mark.parametrize("call", [lambda: dqx.name_to_address("NO_SUCH_REGISTER"),
                                      lambda: dqx.names_to_addresses(["AIN0", "NO_SUCH_REGISTER"])])
    def test_unknown_name(self, call):
        with pytest.raises(dqx.DQXError) as raised:
            call()
        assert (raised.value.code, raised.value.name) == (1294, "DQXE_INVALID_NAME")
        assert "NO_SUCH_REGISTER" in raised.value.text

    def test_address_without_a_register(self):
        with pytest.raises(dqx.DQXError) as raised:
            dqx.address_to_type(1001)  # the second half of DAC0
        assert raised.value.code == dqx.ErrorCode.INVALID_ADDRESS


class TestFindingTheLibrary:
    @staticmethod
    def fake_build(root: Path, name: str, build_type: str, sanitize: bool = False,
                   mtime: float = 1e9) -> Path:
        directory = root / "build" / name
        directory.mkdir(parents=True)
        (directory / "CMakeCache.txt").write_text(
            f"CMAKE_BUILD_TYPE:STRING={build_type}\n"
            f"DQX_SANITIZE:BOOL={'ON' if sanitize else 'OFF'}\nDQX_TSAN:BOOL=OFF\n")
        library = directory / "libdqx.so.1"
        library.write_bytes(b"")
        os.utime(library, (mtime, mtime))
        return library

    def test_build_tree_prefers_release_and_skips_sanitizers(self, tmp_path):
        (tmp_path / "src" / "api").mkdir(parents=True)
        (tmp_path / "src" / "api" / "TevorakM.h").write_text("")
        asan = self.fake_build(tmp_path, "asan", "Debug", sanitize=True, mtime=4e9)
        debug = self.fake_build(tmp_path, "debug", "Debug", mtime=3e9)
        newer = self.fake_build(tmp_path, "mine", "Release", mtime=2e9)
        release = self.fake_build(tmp_path, "release", "Release", mtime=1e9)
        inside = tmp_path / "python" / "dqx"
        inside.mkdir(parents=True)
        found = _library.build_tree_candidates(inside)
        assert found == [release, newer, debug]
        assert asan not in found

    def test_outside_a_repository_nothing_is_found(self, tmp_path):
        assert _library.build_tree_candidates(tmp_path) == []

    @pytest.mark.parametrize("library_directory", ["lib", "lib64", "lib/x86_64-linux-gnu"])
    def test_the_constants_file_installed_with_a_library(self, tmp_path, library_directory):
        library = tmp_path / library_directory / "libdqx.so.1"
        library.parent.mkdir(parents=True)
        library.write_bytes(b"")
        assert _library.installed_constants(str(library)) is None
        constants = tmp_path / "share" / "Tevorak" / "DQX" / "dqx_constants.json"
        constants.parent.mkdir(parents=True)
        constants.write_text("{}")
        assert _library.installed_constants(str(library)) == constants

    def run_python(self, code: str, env: dict, cwd: Path) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, text=True,
                              capture_output=True, timeout=CHILD_TIMEOUT_SECONDS)

    def test_the_environment_variable_wins_and_is_not_second_guessed(self, child_env, tmp_path):
        env = dict(child_env, DQX_LIBRARY=str(tmp_path / "missing" / "libdqx.so.1"))
        result = self.run_python("import dqx\ntry:\n    dqx.version()\n"
                                 "except dqx.LibraryNotFoundError as e:\n    print(e.tried)",
                                 env, tmp_path)
        assert result.returncode == 0, result.stderr
        assert "missing/libdqx.so.1" in result.stdout and "build tree" not in result.stdout

    def test_loaded_from_the_repository_build_tree_without_settings(self, child_env, tmp_path,
                                                                   library_path):
        if not Path(library_path).resolve().is_relative_to(REPOSITORY / "build"):
            pytest.skip("the library under test is not in this repository's build tree")
        env = {k: v for k, v in child_env.items()
               if k not in ("DQX_LIBRARY", "DQX_CONSTANTS_FILE")}
        result = self.run_python(
            "import dqx\nprint(dqx.library_origin())\nprint(dqx.name_to_address('DAC0')[0])",
            env, tmp_path)
        assert result.returncode == 0, result.stderr
        assert result.stdout.splitlines() == ["build tree", "1000"]


LIBRARY_ERROR_TABLE_CHECK = """
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
assert lib.DQX_LoadConstantsFromFile(sys.argv[2].encode()) == 0
text = ctypes.create_string_buffer(256)
lib.DQX_ErrorToString(4321, text)   # a code the file does not list
lib.DQX_ErrorToString(1299, text)
print(text.value.decode())
"""


def test_library_keeps_a_loaded_error_table_after_an_unknown_code(library_path, constants_file,
                                                                  tmp_path):
    result = subprocess.run([sys.executable, "-c", LIBRARY_ERROR_TABLE_CHECK, library_path,
                             constants_file], capture_output=True, text=True, cwd=tmp_path,
                            timeout=CHILD_TIMEOUT_SECONDS)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("DQXE_UNKNOWN_CONFIG_NAME")


def test_names_survive_a_code_the_constants_file_lacks():
    assert describe(4321)[0] == "UNKNOWN"
    assert describe(1299)[0] == "DQXE_UNKNOWN_CONFIG_NAME"
    assert dqx.name_to_address("DAC0") == (1000, dqx.FLOAT32)
