"""Runs dqx-sim for the tests: start-up lines, ports, the control channel, and stopping."""
from __future__ import annotations

import queue
import re
import socket
import subprocess
import threading
import time
from typing import List, Optional, Sequence

READY_LINE = "dqx-sim: ready"
_ENDPOINT = re.compile(r"^dqx-sim: device (\d+): (\S+) [0-9.]+:(\d+)$")
_CONTROL = re.compile(r"^dqx-sim: control [0-9.]+:(\d+)$")

# Every simulator a test starts ends by itself after this long, whatever happens to the test.
LIFETIME_SECONDS = 120
# Loopback only, ports the system picks, no UDP endpoints (nothing to answer broadcasts).
LOCAL_ARGUMENTS = ["--port", "0", "--stream-port", "0", "--udp-ethernet-port", "-1",
                   "--udp-wifi-port", "-1", "--control-port", "0",
                   "--lifetime", str(LIFETIME_SECONDS)]


class Simulator:
    """One dqx-sim process. Use as a context manager, or call stop()."""

    def __init__(self, executable: str, arguments: Sequence[str],
                 ready_timeout: float = 15.0) -> None:
        self.lines: List[str] = []
        self._lines: "queue.Queue[Optional[str]]" = queue.Queue()
        self.process = subprocess.Popen([executable, *arguments], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        deadline = time.monotonic() + ready_timeout
        while READY_LINE not in self.lines:
            remaining = deadline - time.monotonic()
            line = None
            if remaining > 0:
                try:
                    line = self._lines.get(timeout=remaining)
                except queue.Empty:
                    pass
            if line is None:
                self.stop()
                raise RuntimeError("dqx-sim did not start: " + " | ".join(self.lines))
            self.lines.append(line)

    def _read(self) -> None:
        # Reads to the end, so that the simulator never blocks on a full pipe.
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def port(self, kind: str, device: int = 0) -> int:
        """The port of an endpoint: "modbus-tcp", "stream-tcp", "udp-ethernet", ..."""
        for line in self.lines:
            match = _ENDPOINT.match(line)
            if match and int(match.group(1)) == device and match.group(2) == kind:
                return int(match.group(3))
        raise LookupError(f"no {kind} endpoint for device {device} in {self.lines}")

    @property
    def modbus_port(self) -> int:
        return self.port("modbus-tcp")

    @property
    def stream_port(self) -> int:
        return self.port("stream-tcp")

    @property
    def identifier(self) -> str:
        return f"127.0.0.1:{self.modbus_port}"

    @property
    def control_port(self) -> int:
        for line in self.lines:
            match = _CONTROL.match(line)
            if match:
                return int(match.group(1))
        raise LookupError("the simulator was started without a control port")

    def control(self, command: str, timeout: float = 10.0) -> str:
        """One control command; its answer line without "OK ", or RuntimeError for ERR."""
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=timeout) as s:
            s.sendall(command.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        text = answer.decode().strip()
        if not text.startswith("OK"):
            raise RuntimeError(f"{command!r}: {text}")
        return text[2:].strip()

    def fields(self, command: str) -> dict:
        """A control answer of name=value pairs as a dict of str."""
        return dict(item.split("=", 1) for item in self.control(command).split() if "=" in item)

    def played(self, channel: int, count: int) -> List[int]:
        """The first count values stream-out channel played (fewer if fewer were)."""
        values: List[int] = []
        while len(values) < count:
            answer = self.fields(f"played 0 {channel} {len(values)} {min(count - len(values), 4096)}")
            more = [int(v) for v in answer["values"].split(",") if v]
            if not more:
                break
            values += more
        return values

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self._reader.join(timeout=10)
        if self.process.stdout is not None:
            self.process.stdout.close()

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.stop()
