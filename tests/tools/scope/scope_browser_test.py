#!/usr/bin/env python3
"""dqx scope in a real browser, against dqx-sim on 127.0.0.1.

Starts the simulator and `dqx scope --raw`, checks that requests without the
token, with another Host or from another Origin are refused, opens the printed
address in headless Chromium (Selenium) and reads what the page plots through
its own data model (window.dqxScope): every column's least and greatest value
must be the simulator's ramp, raw(a, s) = (1000 a + s) mod 65535, over exactly
the scans of that column, on a time axis of scan / rate. Then it changes the
window, sends the server bad commands, hides a channel, fixes a y range, takes
a screenshot (kept in the build tree, and checked to show both traces), pauses
and resumes, and stops the scope from the page (dqx exits 0); a second scope
is ended with Ctrl-C (dqx exits 130).

Everything runs in a network namespace of its own with only loopback when one
can be made, so neither the browser nor anything else can reach another
address. Exits 77 (CTest's skip) only when no browser is installed.

  scope_browser_test.py --dqx PATH --sim PATH --artifacts DIR
  DQX_SCOPE_SCREENSHOT=docs/images/scope.png  also writes the screenshot there
                                              (relative to the top of the source tree)
"""

import argparse
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
RATE = 10000            # scans per second; the simulator resolves it exactly
ADDRESSES = [0, 2]      # AIN0 and AIN1
WAIT = 60               # seconds any one condition may take on a loaded machine
STROKES = {"AIN0": (0x1F, 0x6F, 0xB4), "AIN1": (0xD1, 0x49, 0x2E)}  # scope.js' colours


def raw(address, scan):
    return (1000 * address + scan) % 65535


class Checks:
    def __init__(self):
        self.failed = 0
        self.passed = 0

    def __call__(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAILED: " + what, flush=True)
        return ok


check = Checks()


def step(text):
    print("-- " + text, flush=True)


def wait_for(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def read_line(process, timeout):
    """One line of the process's standard output, or None at the time-out."""
    deadline = time.monotonic() + timeout
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.2)
        if not ready:
            if process.poll() is not None:
                return None
            continue
        byte = os.read(process.stdout.fileno(), 1)
        if not byte:
            return None
        if byte == b"\n":
            return line.decode()
        line += byte
    return None


def stop(process, name):
    """Ends a process this test started, by its id: SIGTERM, then SIGKILL."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        print(name + " did not end on SIGTERM; killing it", flush=True)
        process.kill()
        process.wait(timeout=15)


# --- network namespace ---------------------------------------------------------

def in_fresh_network(argv):
    """Runs this script again inside a new network namespace with loopback up.
    Returns its exit status, or None when no namespace can be made here."""
    if os.environ.get("DQX_SCOPE_NETNS") == "1":
        return None
    unshare, ip = shutil.which("unshare"), shutil.which("ip")
    if not unshare or not ip:
        return None
    probe = subprocess.run([unshare, "--net", ip, "link", "set", "lo", "up"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return None
    env = dict(os.environ, DQX_SCOPE_NETNS="1")
    script = 'ip link set lo up && exec "$@"'
    return subprocess.call([unshare, "--net", "sh", "-c", script, "sh", sys.executable] + argv,
                           env=env)


# --- HTTP by hand --------------------------------------------------------------

def http_status(port, target, host, extra=()):
    """The status of one GET written by hand, so that Host and Origin are ours."""
    lines = ["GET %s HTTP/1.1" % target, "Host: " + host] + list(extra) + ["Connection: close"]
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    match = re.match(rb"HTTP/1\.1 (\d{3}) ", answer)
    return int(match.group(1)) if match else None


def upgrade_headers(origin):
    return ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Origin: " + origin]


# --- PNG -----------------------------------------------------------------------

def decode_png(path):
    """Width, height and RGB rows of an 8-bit RGB or RGBA PNG (as Chromium writes):
    with Pillow where it is installed, else with zlib and struct alone."""
    try:
        from PIL import Image
        with Image.open(path) as image:
            rgb = image.convert("RGB")
            width, height = rgb.size
            pixels = list(rgb.getdata())
        return width, height, [pixels[y * width:(y + 1) * width] for y in range(height)]
    except ImportError:
        pass
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    offset, idat, header = 8, b"", None
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("a PNG this reader does not decode (depth %d, colour %d)" % (depth, colour))
    channels = 4 if colour == 6 else 3
    stride = width * channels
    pixels = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = pixels[y * (stride + 1)]
        line = bytearray(pixels[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def near(pixel, colour, distance=60):
    return sum(abs(a - b) for a, b in zip(pixel, colour)) <= distance


# --- the page ------------------------------------------------------------------

READ_FRAME = """
const s = window.dqxScope;
const f = s && s.lastFrame;
if (!f || !s.status) return null;
const plain = (a) => Array.from(a, (v) => Number.isNaN(v) ? null : v);
return {seq: f.seq, rate: f.rate, first: f.first, end: f.end, windowScans: f.windowScans,
        columnScans: f.columnScans, starts: Array.from(f.starts), time: Array.from(f.time),
        min: f.min.map(plain), max: f.max.map(plain), status: s.status, frames: s.frames};
"""


def read_frame(driver):
    return driver.execute_script(READ_FRAME)


def check_ramp(frame, what):
    """The frame's columns hold the ramp's extremes over exactly their scans."""
    rate, starts, end = frame["rate"], frame["starts"], frame["end"]
    skipped = frame["status"]["skipped"]
    check(rate == RATE and frame["status"]["rate"] == RATE,
          "%s: the frame's rate is the resolved %d scans/s (%s)" % (what, RATE, rate))
    check(len(starts) >= 2, "%s: a frame of %d columns" % (what, len(starts)))
    check(starts[0] == frame["first"] and frame["first"] < end and
          end - frame["first"] <= frame["windowScans"],
          "%s: the columns cover the window's scans %s to %s" % (what, frame["first"], end))
    wrong_time = [c for c in range(len(starts))
                  if abs(frame["time"][c] * rate - starts[c]) > 1e-6 * max(1, starts[c])
                  or (c > 0 and not frame["time"][c] > frame["time"][c - 1])]
    check(not wrong_time, "%s: time is scan / rate and rises (columns %s)" % (what, wrong_time[:5]))
    mismatched, out_of_range, slope = [], [], []
    for channel, address in enumerate(ADDRESSES):
        lows, highs = frame["min"][channel], frame["max"][channel]
        for c, first in enumerate(starts):
            last = (starts[c + 1] if c + 1 < len(starts) else end) - 1
            values = [raw(address, s) for s in range(int(first), int(last) + 1)]
            want = (min(values), max(values))
            got = (lows[c], highs[c])
            if any(v is not None and not 0 <= v <= 65535 for v in got):
                out_of_range.append((channel, c, got))
            if skipped == 0:
                if got != want:
                    mismatched.append((channel, c, first, last, got, want))
            elif got[0] is not None and not (want[0] <= got[0] <= got[1] <= want[1]):
                mismatched.append((channel, c, first, last, got, want))
            # Between columns the ramp climbs one code per scan: rate codes a second.
            if c > 0 and skipped == 0 and raw(address, last) >= raw(address, starts[c - 1]):
                if got[0] - lows[c - 1] != first - starts[c - 1]:
                    slope.append((channel, c))
    check(not out_of_range, "%s: every value is a 16-bit code: %s" % (what, out_of_range[:3]))
    check(not mismatched, "%s: %d column(s) are not the ramp's extremes, e.g. "
          "(channel, column, first scan, last scan, (min, max), expected) %s"
          % (what, len(mismatched), mismatched[:3]))
    check(not slope, "%s: consecutive columns climb one code per scan: %s" % (what, slope[:3]))


def wait_frame(driver, condition, what):
    return wait_for(lambda: (lambda f: f if f and condition(f) else None)(read_frame(driver)),
                    what)


def start_browser(chromium, chromedriver, artifacts, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in [
            "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
            "--window-size=1280,900", "--force-device-scale-factor=1", "--hide-scrollbars",
            "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
            # Nothing but the scope: no updates, sync, reporting or look-ups,
            # and no name resolves but the loopback's.
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-default-apps", "--disable-extensions", "--disable-domain-reliability",
            "--disable-client-side-phishing-detection", "--metrics-recording-only",
            "--disable-features=Translate,OptimizationHints,MediaRouter,"
            "AutofillServerCommunication,CertificateTransparencyComponentUpdater",
            "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1"]:
        options.add_argument(argument)
    service = Service(chromedriver, log_path=os.path.join(artifacts, "chromedriver.log"))
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(WAIT)
    driver.set_script_timeout(WAIT)
    return driver


def start_scope(dqx, modbus, stream, errors):
    process = subprocess.Popen(
        [dqx, "scope", modbus, "--stream-port", stream, "--channels", "AIN0,AIN1",
         "--rate", str(RATE), "--raw"], stdout=subprocess.PIPE, stderr=errors)
    url = read_line(process, WAIT)
    return process, url


def run(args):
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("scope.browser: skipped: python3-selenium is not installed "
              "(scripts/install-deps installs it)")
        return SKIP
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    chromedriver = shutil.which("chromedriver") or (
        "/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
    if not chromium or not chromedriver:
        print("scope.browser: skipped: no browser: chromium and chromium-driver are not "
              "installed (scripts/install-deps installs them)")
        return SKIP

    os.makedirs(args.artifacts, exist_ok=True)
    sim = scope = second = driver = None
    profile = tempfile.mkdtemp(prefix="dqx-scope-browser-")
    errors_path = os.path.join(args.artifacts, "dqx-scope.stderr")
    errors = open(errors_path, "w")
    try:
        step("dqx-sim on 127.0.0.1")
        sim = subprocess.Popen([args.sim, "--type", "K5", "--port", "0", "--stream-port", "0",
                                "--udp-ethernet-port", "-1", "--udp-wifi-port", "-1",
                                "--control-port", "0", "--quiet", "--lifetime", "240"],
                               stdout=subprocess.PIPE)
        ports = {}
        while True:
            line = read_line(sim, WAIT)
            if line is None:
                raise AssertionError("dqx-sim did not start")
            match = re.match(r"dqx-sim: device 0: (modbus-tcp|stream-tcp) 127\.0\.0\.1:(\d+)$",
                             line)
            if match:
                ports[match.group(1)] = match.group(2)
            if line == "dqx-sim: ready":
                break
        modbus = "127.0.0.1:" + ports["modbus-tcp"]

        step("dqx scope prints its address")
        scope, url = start_scope(args.dqx, modbus, ports["stream-tcp"], errors)
        match = re.match(r"^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$", url or "")
        if not check(match is not None, "the first line is the page's address: %r" % url):
            return 1
        port, token = int(match.group(1)), match.group(2)
        host = "127.0.0.1:%d" % port

        step("requests without the token, for another host or from another page are refused")
        for target, request_host, extra, status, what in [
                ("/?token=" + token, host, [], 200, "the page with its token"),
                ("/?token=" + token, "localhost:%d" % port, [], 200, "the page as localhost"),
                ("/", host, [], 403, "no token"),
                ("/?token=" + token[:-1] + "0", host, [], 403, "another token"),
                ("/scope.js", host, [], 403, "a file without the token"),
                ("/?token=" + token, "evil.example:%d" % port, [], 403, "a foreign Host"),
                ("/live?token=" + token, host, upgrade_headers("http://evil.example"), 403,
                 "a WebSocket from another origin"),
                ("/live?token=" + token, host, upgrade_headers("http://" + host), 101,
                 "the page's own WebSocket")]:
            got = http_status(port, target, request_host, extra)
            check(got == status, "%s: HTTP %s, expected %d" % (what, got, status))

        step("the page plots the ramp")
        driver = start_browser(chromium, chromedriver, args.artifacts, profile)
        driver.get(url)
        frame = wait_frame(driver, lambda f: f["end"] >= RATE and len(f["starts"]) > 100,
                           "a frame of a second of scans")
        check("K5 serial" in frame["status"]["device"], "the status names the device: %s"
              % frame["status"]["device"])
        check(frame["status"]["channels"] == ["AIN0", "AIN1"], "the status names the channels")
        check_ramp(frame, "first frame")
        status_line = driver.find_element("id", "status").text
        check("10000 scans/s" in status_line and "backlog" in status_line and
              "skipped" in status_line, "the status line: %s" % status_line)

        step("a window of 1 s")
        from selenium.webdriver.common.keys import Keys
        window = driver.find_element("id", "window")
        window.clear()
        window.send_keys("1" + Keys.ENTER)
        frame = wait_frame(driver, lambda f: f["windowScans"] == RATE, "a frame of a 1 s window")
        check_ramp(frame, "1 s window")
        window.clear()
        window.send_keys("500" + Keys.ENTER)
        message = wait_for(lambda: driver.find_element("id", "message").text, "the page's message")
        check("0.1 to 60 seconds" in message, "the page refuses a window of 500 s: %s" % message)

        step("bad commands get errors, and the page stays live")
        bad = ["not json", '{"cmd":"fly"}', '{"cmd":"view","seconds":1e9,"columns":100}',
               '{"cmd":"pause","pad":"' + "x" * 2000 + '"}']
        driver.execute_script("for (const m of arguments[0]) window.dqxScope.socket.send(m);", bad)
        replies = wait_for(lambda: (lambda e: e if len(e) >= len(bad) else None)(
            driver.execute_script("return window.dqxScope.errors")), "four error replies")
        for reply, part in zip(replies, ["not a JSON command", "unknown command 'fly'",
                                         "out of range", "too long"]):
            check(part in reply, "error reply %r names %r" % (reply, part))
        seq = read_frame(driver)["seq"]
        frame = wait_frame(driver, lambda f: f["seq"] > seq, "frames after the bad commands")
        check(frame["windowScans"] == RATE, "the bad commands left the view as it was")

        step("hide and show a channel; a fixed y range")
        box = driver.find_element("css selector", "#channel-1 input.show")
        plot = driver.find_element("css selector", "#channel-1 .plot")
        box.click()
        check(not plot.is_displayed(), "AIN1's plot is hidden")
        box.click()
        check(plot.is_displayed(), "AIN1's plot is shown again")
        from selenium.webdriver.support.ui import Select
        Select(driver.find_element("css selector", "#channel-0 select.scale")).select_by_value("fixed")
        for name, value in [("ymin", "-1000"), ("ymax", "70000")]:
            field = driver.find_element("css selector", "#channel-0 input." + name)
            field.clear()
            field.send_keys(value + Keys.TAB)
        fixed = driver.execute_script("return window.dqxScope.graphs[0].yAxisRange()")
        check(fixed == [-1000, 70000], "AIN0's fixed range is -1000 to 70000: %s" % fixed)
        Select(driver.find_element("css selector", "#channel-0 select.scale")).select_by_value("auto")
        auto = driver.execute_script("return window.dqxScope.graphs[0].yAxisRange()")
        check(auto != [-1000, 70000], "AIN0 autoscales again: %s" % auto)

        step("a screenshot of a 10 s window")
        window.clear()
        window.send_keys("10" + Keys.ENTER)
        frame = wait_frame(driver, lambda f: f["windowScans"] == 10 * RATE and
                           f["end"] >= 10 * RATE, "a full 10 s window")
        drawn = driver.execute_script("return window.dqxScope.drawn")
        wait_for(lambda: driver.execute_script("return window.dqxScope.drawn") > drawn + 1,
                 "the page to draw the window")
        check_ramp(read_frame(driver), "10 s window")
        shot = os.path.join(args.artifacts, "scope.png")
        check(driver.save_screenshot(shot), "the screenshot is written")
        width, height, rows = decode_png(shot)
        for name, colour in STROKES.items():
            count = sum(1 for row in rows for pixel in row if near(pixel, colour))
            check(count >= width // 2, "%s's trace shows in the screenshot (%d pixels of its "
                  "colour in %dx%d)" % (name, count, width, height))
        wanted = os.environ.get("DQX_SCOPE_SCREENSHOT")
        if wanted:
            # A relative path is taken from the top of the source tree.
            top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
            wanted = os.path.normpath(os.path.join(top, wanted))
            os.makedirs(os.path.dirname(os.path.abspath(wanted)), exist_ok=True)
            shutil.copyfile(shot, wanted)
            print("screenshot written to " + wanted)
        print("drawing a frame takes %.1f ms here" %
              driver.execute_script("return window.dqxScope.drawMs"))

        step("pause and resume")
        driver.find_element("id", "pause").click()
        wait_for(lambda: driver.execute_script("return window.dqxScope.serverPaused"),
                 "the server to confirm the pause")
        held = read_frame(driver)
        # The stream goes on (the status counts on) while no frame arrives.
        wait_for(lambda: driver.execute_script("return window.dqxScope.status.scans")
                 >= held["status"]["scans"] + RATE, "a second of scans during the pause")
        during = read_frame(driver)
        check(during["seq"] == held["seq"] and during["frames"] == held["frames"],
              "no frame during the pause (frame %s then %s, %s then %s received)"
              % (held["seq"], during["seq"], held["frames"], during["frames"]))
        check(driver.find_element("id", "pause").text == "Resume", "the button offers Resume")
        driver.find_element("id", "pause").click()
        frame = wait_frame(driver, lambda f: f["seq"] > held["seq"], "frames after resuming")
        check(frame["end"] > held["end"], "the view moved on after resuming")
        check_ramp(frame, "after resuming")

        step("Stop on the page ends dqx with status 0")
        driver.find_element("id", "stop").click()
        try:
            code = scope.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "dqx scope exited with %s after Stop, expected 0" % code)
        closed = wait_for(lambda: driver.execute_script("return window.dqxScope.closed"),
                          "the page to see the close")
        check(closed["code"] == 1000, "the page's socket closed normally: %s" % closed)
        state = driver.execute_script("return window.dqxScope.status.state")
        check(state == "stopped", "the page's last status says stopped: %s" % state)
        check("stopped" in driver.find_element("id", "status").text, "the status line says so")
        check(http_status_or_none(port, token, host) is None, "the server is gone")

        step("Ctrl-C ends dqx scope with status 130")
        second, url = start_scope(args.dqx, modbus, ports["stream-tcp"], errors)
        check(url is not None and url.startswith("http://127.0.0.1:"), "a second scope: %r" % url)
        second.send_signal(signal.SIGINT)
        try:
            code = second.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 130, "dqx scope exited with %s after Ctrl-C, expected 130" % code)
    except AssertionError as error:
        check(False, str(error))
    finally:
        if driver is not None:
            driver.quit()
        stop(scope, "dqx scope")
        stop(second, "the second dqx scope")
        stop(sim, "dqx-sim")
        errors.close()
        shutil.rmtree(profile, ignore_errors=True)
    if check.failed:
        with open(errors_path) as f:
            print("dqx scope's standard error:\n" + f.read())
    print("%d passed, %d failed" % (check.passed, check.failed))
    return 1 if check.failed else 0


def http_status_or_none(port, token, host):
    try:
        return http_status(port, "/?token=" + token, host)
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dqx", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    code = in_fresh_network(sys.argv)
    if code is not None:
        return code
    if os.environ.get("DQX_SCOPE_NETNS") != "1":
        print("no network namespace could be made: running on the machine's loopback, with "
              "the browser's own network traffic turned off")
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
