#!/usr/bin/env python3
"""A GAUGE's registers served by pymodbus, a Modbus TCP server none of our code wrote.

Listens on 127.0.0.1 with a port the OS picks and prints "PORT <n>" once it
accepts connections. It answers functions 3 and 16 (a GAUGE has no feedback
function) from one block of 65536 holding registers, addressed from 0, that
holds what the library reads when it opens a GAUGE, and two runs of known
values for the tests' array reads:

    floats 0.5 + 1.25 i at 1100 + 2 i (i < 60)
    UINT16 (977 i + 3) mod 65536 at 10000 + i (i < 100)

It runs until it is signalled or its standard input closes (so that it ends
with the test that started it). Exits with 77 when pymodbus is not installed.
"""

import asyncio
import logging
import os
import struct
import sys
import threading

try:
    from pymodbus.datastore import (
        ModbusSequentialDataBlock,
        ModbusServerContext,
        ModbusSlaveContext,
    )
    from pymodbus.server.async_io import ModbusTcpServer
except ImportError as error:
    print(f"pymodbus unavailable: {error}", file=sys.stderr)
    sys.exit(77)

PRODUCT_ID = 65000
ACTIVE_INTERFACE = 49600
ACTIVE_INTERFACE_ETHERNET = 11
MAX_PACKET_BYTES_ETHERNET = 49910
FIRMWARE_VERSION = 60004
SERIAL_NUMBER = 60028
DEVICE_NAME = 60500
DEVICE_NAME_REGISTERS = 25

GAUGE = 200
SERIAL = 200123456
FIRMWARE = 1.25
NAME = b"pymodbus GAUGE"
LINK_BYTES = 64

FLOAT_RUN = 1100
FLOAT_RUN_VALUES = 60
WORD_RUN = 10000
WORD_RUN_VALUES = 100


def words(data):
    """Big-endian 16-bit registers of an even number of bytes."""
    return list(struct.unpack(f">{len(data) // 2}H", data))


def registers():
    memory = [0] * 65536

    def put(address, values):
        memory[address : address + len(values)] = values

    put(PRODUCT_ID, [GAUGE])
    put(ACTIVE_INTERFACE, words(struct.pack(">I", ACTIVE_INTERFACE_ETHERNET)))
    put(MAX_PACKET_BYTES_ETHERNET, [LINK_BYTES])
    put(SERIAL_NUMBER, words(struct.pack(">I", SERIAL)))
    put(FIRMWARE_VERSION, words(struct.pack(">f", FIRMWARE)))
    put(DEVICE_NAME, words(NAME.ljust(2 * DEVICE_NAME_REGISTERS, b"\0")))
    for i in range(FLOAT_RUN_VALUES):
        put(FLOAT_RUN + 2 * i, words(struct.pack(">f", 0.5 + 1.25 * i)))
    put(WORD_RUN, [(977 * i + 3) % 65536 for i in range(WORD_RUN_VALUES)])
    return memory


class QuietDisconnects(logging.Filter):
    """pymodbus logs a client's ordinary disconnect as an error; drop that line."""

    def filter(self, record):
        return "has been canceled" not in record.getMessage()


def end_when_stdin_closes():
    sys.stdin.read()
    os._exit(0)


async def serve():
    # zero_mode: request address n is register n (pymodbus otherwise adds 1).
    slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, registers()), zero_mode=True)
    server = ModbusTcpServer(
        ModbusServerContext(slaves=slave, single=True),
        address=("127.0.0.1", 0),
        loop=asyncio.get_running_loop(),
    )
    task = asyncio.ensure_future(server.serve_forever())
    await asyncio.wait(
        [server.serving, task], timeout=10, return_when=asyncio.FIRST_COMPLETED
    )
    if task.done() or not server.serving.done():
        print("pymodbus server did not start", file=sys.stderr)
        sys.exit(1)
    port = server.server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    await task


def main():
    logging.getLogger("pymodbus.server.async_io").addFilter(QuietDisconnects())
    threading.Thread(target=end_when_stdin_closes, daemon=True).start()
    asyncio.run(serve())


if __name__ == "__main__":
    main()
