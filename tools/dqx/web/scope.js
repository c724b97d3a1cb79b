// dqx scope's page: receives frames over the WebSocket /live and plots each
// channel in a strip of its own, with dygraphs (Debian's libjs-dygraphs).
//
// Each frame is already reduced by the server to about one column per pixel,
// with the least and greatest value of every column, so a strip draws at most
// a few thousand points however fast the stream runs: dygraphs' custom bars
// draw the band from least to greatest (a one-scan spike stays visible) and
// the line through its middle. Frames that come faster than the screen
// refreshes replace each other; only the newest is drawn.
//
// Why dygraphs and not a canvas of our own: with the server reducing every
// frame to the screen's columns, dygraphs keeps up. Two strips of about 1200
// columns draw in some 20 ms even in software-rendered headless Chromium on
// a busy two-core machine (dqxScope.drawMs shows the figure), and it brings
// axes, ticks and labels that a hand-made renderer would have to redo.
//
// window.dqxScope is the page's data model, for people at the console and for
// the tests: lastFrame holds the last frame received while not paused, with
// its arrays (time in seconds, each column's first scan, min and max per
// channel), status the last status, errors the server's error replies.
(function () {
  "use strict";

  const MIN_SECONDS = 0.1;
  const MAX_SECONDS = 60;
  const MIN_COLUMNS = 16;
  const MAX_COLUMNS = 4096;
  const COLORS = ["#1f6fb4", "#d1492e", "#2f8f46", "#8a4fbf", "#c07a00", "#17868f", "#b8336a",
                  "#5a6b7a"];

  const token = new URLSearchParams(window.location.search).get("token") || "";
  const scope = {
    frames: 0,          // frames received
    drawn: 0,           // frames drawn
    lastFrame: null,    // the newest frame taken (none while paused)
    status: null,       // the newest status message
    errors: [],         // the server's error replies, newest last
    replies: [],        // the commands the server confirmed, newest last
    paused: false,      // the page holds its picture
    serverPaused: false,// the server confirmed the pause: no frame follows
    connected: false,
    closed: null,       // {code, reason} once the socket closed
    seconds: 5,
    channels: [],       // per channel: {name, visible, scale, min, max}
    graphs: [],         // per channel its Dygraph
    drawMs: 0,          // how long drawing the last frame took
    socket: null,
    send: send,
  };
  window.dqxScope = scope;

  const $ = (id) => document.getElementById(id);
  let strips = [];
  let pending = null;
  let drawScheduled = false;

  // --- the connection --------------------------------------------------------

  function connect() {
    const url = "ws://" + window.location.host + "/live?token=" + encodeURIComponent(token);
    const socket = new WebSocket(url);
    socket.binaryType = "arraybuffer";
    scope.socket = socket;
    socket.onopen = () => {
      scope.connected = true;
      sendView();
    };
    socket.onmessage = (event) => {
      try {
        if (typeof event.data === "string") onText(JSON.parse(event.data));
        else onFrame(decodeFrame(event.data));
      } catch (error) {
        showMessage("A message from the scope could not be read: " + error.message);
      }
    };
    socket.onclose = (event) => {
      scope.connected = false;
      scope.closed = {code: event.code, reason: event.reason};
      setControlsEnabled(false);
      renderStatus();
    };
  }

  function send(command) {
    if (scope.socket && scope.socket.readyState === WebSocket.OPEN) {
      scope.socket.send(JSON.stringify(command));
      return true;
    }
    return false;
  }

  function columnsWanted() {
    const plot = document.querySelector(".channel:not(.hidden) .plot");
    const width = plot ? plot.clientWidth : window.innerWidth - 32;
    const pixels = Math.round(width * (window.devicePixelRatio || 1));
    return Math.min(MAX_COLUMNS, Math.max(MIN_COLUMNS, pixels || 1000));
  }

  function sendView() {
    send({cmd: "view", seconds: scope.seconds, columns: columnsWanted()});
  }

  function onText(message) {
    if (message.type === "status") {
      scope.status = message;
      if (strips.length === 0) buildStrips(message);
      renderStatus();
    } else if (message.type === "ok") {
      scope.replies.push(message.command);
      if (message.command === "pause") scope.serverPaused = true;
      if (message.command === "resume") scope.serverPaused = false;
    } else if (message.type === "error") {
      scope.errors.push(message.message);
      showMessage("The scope refused " + (message.command ? "'" + message.command + "'" : "a message") +
                  ": " + message.message);
    }
  }

  // The binary frame: "DQXF", the header's length, the JSON header (padded
  // to 8 bytes), each column's first scan (float64), then per channel the
  // columns' least and greatest values (float32; NaN: no value). Little-endian.
  function decodeFrame(buffer) {
    const view = new DataView(buffer);
    if (buffer.byteLength < 8 || view.getUint32(0, false) !== 0x44515846) // "DQXF"
      throw new Error("not a frame");
    const headerLength = view.getUint32(4, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 8, headerLength)));
    const n = header.columns;
    const k = header.channels;
    let offset = 8 + headerLength;
    if (buffer.byteLength !== offset + n * 8 + k * n * 8) throw new Error("a frame of the wrong size");
    const starts = new Float64Array(n);
    const time = new Float64Array(n);
    for (let i = 0; i < n; i++, offset += 8) {
      starts[i] = view.getFloat64(offset, true);
      time[i] = starts[i] / header.rate;
    }
    const min = [];
    const max = [];
    for (let c = 0; c < k; c++) {
      for (const out of [min, max]) {
        const values = new Float32Array(n);
        for (let i = 0; i < n; i++, offset += 4) values[i] = view.getFloat32(offset, true);
        out.push(values);
      }
    }
    return Object.assign(header, {starts, time, min, max});
  }

  function onFrame(frame) {
    scope.frames++;
    if (scope.paused) return;
    scope.lastFrame = frame;
    pending = frame;
    if (!drawScheduled) {
      drawScheduled = true;
      window.requestAnimationFrame(draw);
    }
  }

  // --- drawing ---------------------------------------------------------------

  function buildStrips(status) {
    const main = $("channels");
    const raw = status.raw;
    strips = status.channels.map((name, index) => {
      const color = COLORS[index % COLORS.length];
      const settings = {name, visible: true, scale: "auto", min: raw ? 0 : -10, max: raw ? 65535 : 10};
      scope.channels.push(settings);

      const section = document.createElement("section");
      section.className = "channel";
      section.id = "channel-" + index;
      const bar = document.createElement("div");
      bar.className = "channel-bar";

      const show = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = true;
      box.className = "show";
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.background = color;
      const label = document.createElement("span");
      label.className = "name";
      label.textContent = name;
      show.append(box, " ", swatch, label);

      const scaleLabel = document.createElement("label");
      scaleLabel.textContent = "y ";
      const scale = document.createElement("select");
      scale.className = "scale";
      for (const [value, text] of [["auto", "autoscale"], ["fixed", "fixed range"]]) {
        const option = document.createElement("option");
        option.value = value;
        option.textContent = text;
        scale.append(option);
      }
      scaleLabel.append(scale);
      const low = numberInput("ymin", settings.min);
      const high = numberInput("ymax", settings.max);
      const range = document.createElement("span");
      range.append(low, " to ", high, " " + (raw ? "codes" : "V"));
      const readout = document.createElement("span");
      readout.className = "readout";
      bar.append(show, scaleLabel, range, readout);

      const plot = document.createElement("div");
      plot.className = "plot";
      section.append(bar, plot);
      main.append(section);

      const graph = new Dygraph(plot, [[0, null]], {
        labels: ["time (s)", name],
        customBars: true,
        colors: [color],
        fillAlpha: 0.3,
        strokeWidth: 1.2,
        xlabel: "time (s)",
        ylabel: raw ? name + " (code)" : name + " (V)",
        legend: "never",
        // A live view: no zooming or panning that the next frame would undo.
        interactionModel: {},
        animatedZooms: false,
        drawPoints: false,
        connectSeparatedPoints: false,
        dateWindow: [0, scope.seconds],
        axes: {x: {axisLabelFormatter: (x) => formatSeconds(x)}, y: {axisLabelWidth: 64}},
      });
      const strip = {settings, section, box, scale, low, high, readout, graph};
      scope.graphs.push(graph);

      const applyScale = () => {
        settings.scale = scale.value;
        low.disabled = high.disabled = settings.scale !== "fixed";
        const a = parseFloat(low.value);
        const b = parseFloat(high.value);
        if (settings.scale === "fixed") {
          // An emptied field is being typed into.
          if (low.value.trim() === "" || high.value.trim() === "") return;
          if (!(isFinite(a) && isFinite(b) && a < b)) {
            showMessage(name + ": a fixed range needs two numbers, the lower one first.");
            return;
          }
          settings.min = a;
          settings.max = b;
        }
        clearMessage();
        graph.updateOptions({valueRange: settings.scale === "fixed" ? [settings.min, settings.max]
                                                                    : null});
      };
      low.disabled = high.disabled = true;
      scale.addEventListener("change", applyScale);
      low.addEventListener("change", applyScale);
      high.addEventListener("change", applyScale);
      box.addEventListener("change", () => {
        settings.visible = box.checked;
        section.classList.toggle("hidden", !box.checked);
        if (box.checked) {
          graph.resize();
          if (scope.lastFrame) drawStrip(strip, scope.lastFrame, index);
        }
      });
      return strip;
    });
    if (scope.lastFrame) pending = scope.lastFrame;
  }

  function numberInput(className, value) {
    const input = document.createElement("input");
    input.type = "number";
    input.step = "any";
    input.className = className;
    input.value = String(value);
    return input;
  }

  function formatSeconds(x) {
    return Math.abs(x) >= 100 ? x.toFixed(0) : Math.abs(x) >= 1 ? x.toFixed(2) : x.toFixed(3);
  }

  function draw() {
    drawScheduled = false;
    const frame = pending;
    pending = null;
    if (!frame || scope.paused) return;
    const started = performance.now();
    strips.forEach((strip, index) => {
      if (strip.settings.visible) drawStrip(strip, frame, index);
    });
    scope.drawn++;
    scope.drawMs = performance.now() - started;
  }

  function drawStrip(strip, frame, index) {
    const min = frame.min[index];
    const max = frame.max[index];
    const rows = new Array(frame.columns);
    let low = Infinity;
    let high = -Infinity;
    for (let i = 0; i < frame.columns; i++) {
      const a = min[i];
      const b = max[i];
      if (Number.isNaN(a)) {
        rows[i] = [frame.time[i], null];
      } else {
        rows[i] = [frame.time[i], [a, (a + b) / 2, b]];
        if (a < low) low = a;
        if (b > high) high = b;
      }
    }
    // The window ends at the newest scan; until it is full, it starts at 0.
    const end = frame.end / frame.rate;
    const length = frame.windowScans / frame.rate;
    const start = Math.max(0, end - length);
    const options = {file: rows.length ? rows : [[0, null]], dateWindow: [start, start + length]};
    strip.graph.updateOptions(options);
    strip.readout.textContent = isFinite(low)
        ? "window: " + formatValue(low) + " to " + formatValue(high)
        : "window: no values";
  }

  function formatValue(value) {
    if (scope.status && scope.status.raw) return String(Math.round(value));
    return value.toFixed(4) + " V";
  }

  // --- status and controls ---------------------------------------------------

  function renderStatus() {
    const s = scope.status;
    const element = $("status");
    const parts = [];
    if (s) {
      parts.push(s.device);
      let rate = formatNumber(s.rate) + " scans/s";
      if (Math.abs(s.rate - s.requestedRate) > s.requestedRate * 1e-3)
        rate += " (asked for " + formatNumber(s.requestedRate) + ")";
      parts.push(rate);
      parts.push(s.scans.toLocaleString("en-US") + " scans");
      parts.push("backlog: device " + s.deviceBacklog + ", library " + s.libraryBacklog + " scans");
      parts.push("skipped " + s.skipped);
      if (s.state === "ended") parts.push("stream ended: " + s.endText);
      else if (s.state === "stopped") parts.push(s.stopReason + ": the stream is stopped");
      else parts.push(scope.paused ? "streaming (view paused)" : "streaming");
    }
    if (scope.closed && !(s && s.state === "stopped"))
      parts.push("connection closed" + (scope.closed.reason ? ": " + scope.closed.reason : "") +
                 " (" + scope.closed.code + ")");
    element.textContent = parts.length ? parts.join(" · ") : "Connecting…";
    element.classList.toggle("ended", !!(s && s.state !== "streaming") || !!scope.closed);
  }

  function formatNumber(value) {
    return Number.isInteger(value) ? String(value) : value.toPrecision(7).replace(/\.?0+$/, "");
  }

  function showMessage(text) {
    const element = $("message");
    element.textContent = text;
    element.hidden = false;
  }

  function clearMessage() {
    $("message").hidden = true;
  }

  function setControlsEnabled(enabled) {
    for (const id of ["window", "pause", "stop"]) $(id).disabled = !enabled;
  }

  function onWindowChange() {
    const input = $("window");
    // An emptied field is being typed into: nothing to do yet.
    if (input.value.trim() === "") return;
    const seconds = parseFloat(input.value);
    if (!(seconds >= MIN_SECONDS && seconds <= MAX_SECONDS)) {
      showMessage("The window is " + MIN_SECONDS + " to " + MAX_SECONDS + " seconds long.");
      input.value = String(scope.seconds);
      return;
    }
    // Enter both submits and commits the field: the second call has nothing new.
    if (seconds === scope.seconds) return;
    const history = scope.status ? scope.status.history : MAX_SECONDS;
    if (seconds > history)
      showMessage("At this rate the scope keeps the last " + formatNumber(history) + " s only.");
    else
      clearMessage();
    scope.seconds = seconds;
    sendView();
  }

  function onPause() {
    scope.paused = !scope.paused;
    $("pause").textContent = scope.paused ? "Resume" : "Pause";
    send({cmd: scope.paused ? "pause" : "resume"});
    renderStatus();
  }

  function onStop() {
    if (send({cmd: "stop"})) {
      setControlsEnabled(false);
      $("status").textContent += " · stopping…";
    }
  }

  let resizeTimer = 0;
  function onResize() {
    window.clearTimeout(resizeTimer);
    resizeTimer = window.setTimeout(() => {
      for (const strip of strips) strip.graph.resize();
      sendView();
    }, 200);
  }

  document.addEventListener("DOMContentLoaded", () => {
    $("window").addEventListener("change", onWindowChange);
    $("controls").addEventListener("submit", (event) => {
      event.preventDefault();
      onWindowChange();
    });
    $("pause").addEventListener("click", onPause);
    $("stop").addEventListener("click", onStop);
    window.addEventListener("resize", onResize);
    if (typeof Dygraph === "undefined") {
      showMessage("The plotting library (dygraphs) did not load.");
      return;
    }
    connect();
  });
})();
