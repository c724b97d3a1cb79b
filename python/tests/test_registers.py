"""Opening and closing, and register reads and writes against dqx-sim on 127.0.0.1."""
from __future__ import annotations

import numpy as np
import pytest

import dqx
from conftest import open_sim


class TestOpenAndClose:
    def test_context_manager_closes(self, sim):
        dqx.write_config("DQX_STREAM_PORT", sim.stream_port)
        with dqx.open("K5", "TCP", sim.identifier) as device:
            assert not device.closed
            assert device.read("SERIAL_NUMBER") == 470010000
        assert device.closed
        with pytest.raises(dqx.DQXError) as raised:
            device.read("SERIAL_NUMBER")
        assert (raised.value.code, raised.value.name) == (1224, "DQXE_HANDLE_NOT_OPEN")

    def test_closing_twice_is_harmless(self, sim):
        device = open_sim(sim)
        device.close()
        device.close()
        assert device.closed

    @pytest.mark.parametrize("device_type, link", [
        ("K5", "TCP"), ("DQX_dtK5", "ETHERNET"), (dqx.DeviceType.K5, dqx.ConnectionType.TCP),
        (7, 3), ("ANY", "TCP")])
    def test_types_as_names_or_numbers(self, sim, device_type, link):
        with dqx.open(device_type, link, sim.identifier) as device:
            info = device.info
        assert info.device_type == dqx.DeviceType.K5
        assert info.serial_number == 470010000
        assert info.ip_address == "127.0.0.1"
        assert info.port == sim.modbus_port
        assert info.max_bytes_per_packet > 0

    @pytest.mark.parametrize("arguments, code", [
        (("K5", "NO_SUCH_LINK", "127.0.0.1"), dqx.ErrorCode.INVALID_CONNECTION_TYPE_NAME),
        (("NO_SUCH_TYPE", "TCP", "127.0.0.1"), dqx.ErrorCode.INVALID_DEVICE_TYPE_NAME)])
    def test_refused_opens(self, arguments, code):
        with pytest.raises(dqx.DQXError) as raised:
            dqx.open(*arguments)
        assert raised.value.code == code
        assert raised.value.function == "DQX_OpenS"

    @pytest.mark.parametrize("arguments", [
        {}, {"device_type": "K5", "link": "ANY"}, {"link": dqx.ConnectionType.ANY},
        {"link": "dqx_ctANY"}])
    def test_an_address_with_a_port_means_tcp(self, sim, arguments):
        # As the dqx tool takes it: nothing else can carry a port.
        with dqx.open(identifier=sim.identifier, **arguments) as device:
            info = device.info
        assert info.ip_address == "127.0.0.1"
        assert info.port == sim.modbus_port

    def test_demo_device_reads_zeros(self):
        with dqx.open_demo() as device:
            device.write("DAC0", 2.5)
            assert device.read("DAC0") == 0.0
            assert device.read("USER_SCRATCH0", count=3) == [0.0, 0.0, 0.0]
            assert repr(device) == f"<dqx.Device demo handle {device.handle}>"

    def test_repr_names_the_device_also_once_closed(self, sim):
        device = open_sim(sim)
        described = (f"<dqx.Device K5 serial 470010000 'dqx-sim-470010000' ETHERNET "
                     f"127.0.0.1:{sim.modbus_port} handle {device.handle}")
        assert repr(device) == described + ">"
        device.close()
        assert repr(device) == described + " closed>"
        # Closed before anything asked for its name: no name, and nothing raised.
        unnamed = open_sim(sim)
        unnamed.close()
        assert repr(unnamed) == (f"<dqx.Device K5 serial 470010000 ETHERNET "
                                 f"127.0.0.1:{sim.modbus_port} handle {unnamed.handle} closed>")
        assert repr(dqx.Device(987654)) == "<dqx.Device handle 987654>"


class TestScalars:
    @pytest.mark.parametrize("name, address, data_type, value", [
        ("DAC0", 1000, dqx.FLOAT32, 1.25),
        ("USER_SCRATCH3", 10003, dqx.UINT16, 54321),
        ("COUNTER1", 3102, dqx.UINT32, 3_000_000_000),
        ("DIO_DIRECTION", 2102, dqx.UINT32, 0x7FFFFF)])
    def test_by_name_and_by_address_agree(self, device, name, address, data_type, value):
        device.write(name, value)
        assert device.read(name) == value
        assert device.read(address) == value  # type from the register map
        assert device.read(address, data_type=data_type) == value
        device.write(address, 0)
        assert device.read(name) == 0

    def test_numpy_integers_are_addresses(self, device):
        device.write(np.int64(10004), np.float32(12))
        assert device.read(np.uint16(10004)) == 12
        assert device.read([np.int32(10004)]) == [12]

    def test_explicit_type_where_the_map_has_none(self, device):
        # Two UINT16 scratch registers read as one INT32.
        device.write(10020, -123456, data_type=dqx.INT32)
        assert device.read(10020, data_type="INT32") == -123456
        assert device.read(10020, count=2) == [0xFFFE, 0x1DC0]

    def test_an_address_the_map_lacks_needs_a_type(self, device):
        with pytest.raises(dqx.DQXError) as raised:
            device.read(1001)
        assert raised.value.code == dqx.ErrorCode.INVALID_ADDRESS
        assert device.read(1001, data_type=dqx.UINT16) == 0.0

    def test_strings(self, device, sim):
        assert device.read("DEVICE_NAME") == "dqx-sim-470010000"
        assert device.read(60500) == "dqx-sim-470010000"
        device.write("USER_NOTE", "hello from python")
        assert device.read("USER_NOTE") == "hello from python"
        device.write(3000, "by address")
        assert device.read("USER_NOTE") == "by address"

    def test_numeric_calls_on_a_string_register_are_refused(self, device):
        with pytest.raises(dqx.DQXError) as raised:
            device.write("USER_NOTE", 5)
        assert raised.value.code == dqx.ErrorCode.STRING_TYPE_NOT_ALLOWED

    def test_read_only_register(self, device):
        with pytest.raises(dqx.DQXError) as raised:
            device.write("SERIAL_NUMBER", 1)
        assert raised.value.code == dqx.ErrorCode.MB_ILLEGAL_DATA_ADDRESS
        assert raised.value.name == "DQXE_MB_ILLEGAL_DATA_ADDRESS"


class TestValueTypes:
    # Integer registers read as int, FLOAT32 as float: alone, with a count, and in lists.
    # The expected values carry the expected types.
    @pytest.mark.parametrize("read, expected", [
        (lambda d: d.read("SERIAL_NUMBER"), 470010000),
        (lambda d: d.read("USER_SCRATCH1"), 7),
        (lambda d: d.read(10001), 7),
        (lambda d: d.read(10020, data_type=dqx.INT32), -70000),
        (lambda d: d.read(1000, data_type=dqx.UINT32), 0x3FC00000),  # the bits of 1.5
        (lambda d: d.read("DAC0"), 1.5),
        (lambda d: d.read(1002), 2.25),
        (lambda d: d.read("USER_SCRATCH0", count=3), [0, 7, 0]),
        (lambda d: d.read(10001, count=1), [7]),
        (lambda d: d.read(1000, count=2, data_type=dqx.FLOAT32), [1.5, 2.25]),
        (lambda d: d.read(["DAC0", "USER_SCRATCH1", "COUNTER1"]), [1.5, 7, 0]),
        (lambda d: d.read([1002, 10001]), [2.25, 7]),
        (lambda d: d.read([10020, 1000], data_type=[dqx.INT32, dqx.FLOAT32]), [-70000, 1.5]),
    ])
    def test_types(self, device, read, expected):
        device.write(["DAC0", "DAC1", "USER_SCRATCH1"], [1.5, 2.25, 7])
        device.write(10020, -70000, data_type=dqx.INT32)
        value = read(device)
        assert value == expected
        if isinstance(expected, list):
            assert [type(v) for v in value] == [type(e) for e in expected]
        else:
            assert type(value) is type(expected)


class TestLists:
    def test_several_registers_in_one_request(self, device):
        device.write(["DAC0", "DAC1", "USER_SCRATCH0"], [0.5, 4.75, 77])
        assert device.read(["DAC0", "DAC1", "USER_SCRATCH0"]) == [0.5, 4.75, 77]
        assert device.read([1000, 1002, 10000]) == [0.5, 4.75, 77]
        assert device.read(["DAC1", 10000]) == [4.75, 77]
        device.write([1000, "USER_SCRATCH0"], np.array([3.0, 8.0]))
        assert device.read(["DAC0", "USER_SCRATCH0"]) == [3.0, 8.0]

    def test_types_per_frame(self, device):
        device.write([10030, 10032], [-5, 70000], data_type=[dqx.INT32, dqx.UINT32])
        assert device.read([10030, 10032], data_type=["INT32", "UINT32"]) == [-5, 70000]

    def test_values_must_match_registers(self, device):
        with pytest.raises(ValueError):
            device.write(["DAC0", "DAC1"], [1.0])

    @pytest.mark.parametrize("register", ["USER_SCRATCH100", 10100])
    def test_consecutive_values_over_several_packets(self, device, register):
        values = [(7 * i) % 65536 for i in range(600)]  # more than one packet holds
        device.write(register, values)
        assert device.read(register, count=600) == values
        device.write(register, np.zeros(600))
        assert device.read(register, count=600) == [0.0] * 600

    @pytest.mark.parametrize("register", ["USER_SCRATCH0", 10000])
    def test_counts(self, device, register):
        assert device.read(register, count=0) == []
        with pytest.raises(ValueError):
            device.read(register, count=-1)


class TestErrors:
    @pytest.mark.parametrize("call", [
        lambda d: d.read("NO_SUCH_REGISTER"),
        lambda d: d.write("NO_SUCH_REGISTER", 1.0),
        lambda d: d.read("NO_SUCH_REGISTER", count=2),
        lambda d: d.read(["AIN0", "NO_SUCH_REGISTER"]),
        lambda d: d.write(["NO_SUCH_REGISTER"], [1.0]),
        lambda d: d.read(["NO_SUCH_REGISTER", 1000]),
        lambda d: d.stream(["AIN0", "NO_SUCH_REGISTER"], 1000, 100),
    ], ids=["read", "write", "read-count", "read-list", "write-list", "read-mixed", "stream"])
    def test_bad_name(self, device, call):
        with pytest.raises(dqx.DQXError) as raised:
            call(device)
        assert raised.value.code == 1294
        assert raised.value.name == "DQXE_INVALID_NAME"
        assert "NO_SUCH_REGISTER" in raised.value.text
        # A refused argument, said in a sentence that names the register.
        assert isinstance(raised.value, dqx.DQXValueError) and isinstance(raised.value, ValueError)
        assert "NO_SUCH_REGISTER" in raised.value.context
        assert raised.value.description and raised.value.description in str(raised.value)

    @pytest.mark.parametrize("call", [
        lambda d: d.read("DAC0"),
        lambda d: d.read(1000),
        lambda d: d.write("DAC0", 1.0),
        lambda d: d.read("USER_SCRATCH0", count=4),
        lambda d: d.read(["DAC0", "DAC1"]),
        lambda d: d.read("DEVICE_NAME"),
        lambda d: d.info,
        lambda d: d.stream(["AIN0"], 1000, 100),
    ], ids=["read", "read-address", "write", "read-count", "read-list", "string", "info",
            "stream"])
    def test_closed_handle(self, sim, call):
        device = open_sim(sim)
        device.close()
        with pytest.raises(dqx.DQXError) as raised:
            call(device)
        assert (raised.value.code, raised.value.name) == (1224, "DQXE_HANDLE_NOT_OPEN")
        # The message names the device from what was learnt at the open, and what to do.
        assert " K5 serial 470010000 failed: DQXE_HANDLE_NOT_OPEN (1224): " in str(raised.value)
        assert "open it again" in str(raised.value)

    def test_device_error_carries_the_register(self, device, sim):
        sim.control("fault 0 exception 10005 2999 2")
        with pytest.raises(dqx.DQXError) as raised:
            device.read("USER_SCRATCH0", count=10)
        assert raised.value.code == 1202
        assert raised.value.error_address == 10005
        assert isinstance(raised.value, dqx.DeviceReportedError)
        assert str(raised.value).startswith(
            "Reading 10 values from USER_SCRATCH0 on K5 serial 470010000 failed at register "
            "10005: DQXE_MB_ILLEGAL_DATA_ADDRESS (1202): ")
