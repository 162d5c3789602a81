// The panel's page: the state shown is always what the board answered.
import { parseFrame, si } from "./frame.js";
import { api, liveSocket, token } from "./token.js";

const $ = (id) => document.getElementById(id);
// Points a trace keeps over the newest frames: a few a pixel, as more only
// cost painting time and show nothing more.
const keepPoints = () => 4 * chartWidth();
const KEEP_MESSAGES = 2000;
const COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf"];

// What the tests and benchmarks read: the newest frame, the latencies seen
// (fetch to arrival, fetch to paint, on the page's wall clock), the page's
// work a frame and the frames painted.
const live = { frames: 0, last: null, latencies: [], paintLatencies: [], plotMs: [], waits: [], painted: 0, shownPerSecond: 0 };
window.orveloPanel = live;

let selected = null;
let boardState = null;
let socket = null;
let chart = null;
let history = []; // newest frames, oldest first
let following = true; // the view shows the newest data until the user zooms
let dragging = false;
let meterOn = false;
let messagesAfter = null; // the last message number seen; null before the first list
const messages = []; // every message of this page's life: {seq, at, kind, board, text}
let filledFrom = null; // the run whose settings the form shows
let ticksTouched = false; // the user's ticks are kept; until then a running rig's boards are ticked

// --- messages ------------------------------------------------------------------

function showMessages() {
  const shown = messages.filter((m) => m.board == null || m.board === selected);
  $("errors").replaceChildren(...shown.map((m) => {
    const li = document.createElement("li");
    li.textContent = m.text;
    li.className = m.kind;
    li.dataset.kind = m.kind;
    li.dataset.time = new Date(m.at).toLocaleTimeString([], { hour12: false });
    if (m.board != null) li.dataset.board = m.board;
    return li;
  }));
}

// A message of the page's own (a refused request): never from the server.
function message(text, kind = "error", board = selected) {
  if (!text) return;
  // A request refused again and again (a poll while the panel is gone) is
  // said once.
  const last = messages[messages.length - 1];
  if (last && last.seq === null && last.text === text && last.board === board) return;
  messages.push({ seq: null, at: Date.now(), kind, board, text });
  while (messages.length > KEEP_MESSAGES) messages.shift();
  showMessages();
}

async function pollMessages() {
  if (messagesAfter === null) return;
  const response = await api(`/api/messages?after=${messagesAfter}`);
  const answer = await response.json();
  if (!answer.events) return;
  for (const e of answer.events) {
    messages.push({ seq: e.seq, at: e.at_ms, kind: e.kind, board: e.board, text: e.text });
    messagesAfter = Math.max(messagesAfter, e.seq);
  }
  while (messages.length > KEEP_MESSAGES) messages.shift();
  if (answer.events.length) showMessages();
}

$("clear-messages").addEventListener("click", () => { messages.length = 0; showMessages(); });

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (method === "POST") {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body ?? {});
  }
  const response = await api(path, options);
  const answer = await response.json().catch(() => ({ error: `${path}: ${response.status}` }));
  // A board's failures come as messages of their own; a refused request is
  // said here.
  if (answer.error && !response.ok) message(answer.error);
  if (answer.state) showBoard(answer.state);
  return { ok: response.ok && !answer.error, status: response.status, answer };
}

function numbers(text) {
  return text.split(",").map((t) => t.trim()).filter((t) => t !== "").map((t) => Number(t));
}

function hexWord(word) {
  return word == null ? "—" : "0x" + word.toString(16).toUpperCase().padStart(4, "0");
}

// --- boards -----------------------------------------------------------------

function boardWord(b) {
  if (b.open) return b.sampling ? "sampling" : "open";
  return b.failed ? "failed" : "closed";
}

async function listBoards() {
  const { answer } = await call("GET", "/api/boards");
  if (!answer.boards) return;
  if (messagesAfter === null) messagesAfter = answer.events_last;
  const lib = answer.library;
  const banner = $("banner");
  // The DLL's folder and name; the whole path on hover.
  const where = "…\\" + lib.path.split("\\").slice(-2).join("\\");
  banner.textContent = lib.simulated
    ? `SIMULATED boards: ${where} (${lib.description} ${lib.version}), never ship this DLL`
    : `${where} ${lib.version}, real boards`;
  banner.title = lib.path;
  banner.classList.toggle("simulated", lib.simulated);
  showProblems(answer.problems ?? []);
  // Rows are kept and only their text changes: a row replaced under the
  // pointer would lose the click.
  const body = $("boards").tBodies[0];
  for (const b of answer.boards) {
    let tr = body.querySelector(`tr[data-board="${b.board}"]`);
    if (!tr) {
      tr = document.createElement("tr");
      tr.dataset.board = b.board;
      for (let i = 0; i < 4; i++) tr.append(document.createElement("td"));
      tr.addEventListener("click", () => selectBoard(b.board));
      // The tick says which boards Record ticked boards records; ticking
      // one does not show it.
      const tick = document.createElement("input");
      tick.type = "checkbox";
      tick.className = "rig-tick";
      tick.dataset.board = b.board;
      tick.title = "record this board with the others ticked";
      tick.addEventListener("click", (event) => { ticksTouched = true; event.stopPropagation(); });
      tr.cells[3].append(tick);
      body.append(tr);
    }
    const texts = [String(b.board), boardWord(b), hexWord(b.status)];
    texts.forEach((text, i) => { if (tr.cells[i].textContent !== text) tr.cells[i].textContent = text; });
    tr.classList.toggle("selected", b.board === selected);
    tr.classList.toggle("failed", !b.open && !!b.failed);
  }
  showStrips(answer.boards);
  showRig(answer.rig);
  if (selected === null && answer.boards.length) selectBoard(answer.boards[0].board);
}

// Why no board (or not every board) opened, in the tool's words, and what to do.
function showProblems(problems) {
  const box = $("problems");
  box.hidden = problems.length === 0;
  const text = problems.map((p) => `${p.line}. To do: ${p.remedy}.`).join("\n");
  if (box.textContent !== text) box.textContent = text;
}

function selectBoard(id) {
  if (selected === id) return;
  selected = id;
  boardState = null;
  filledFrom = null;
  $("board-section").hidden = false;
  $("board-id").textContent = id;
  for (const tr of $("boards").tBodies[0].rows) tr.classList.toggle("selected", Number(tr.dataset.board) === id);
  // Nothing of the board shown before stays: chart, figures, record line.
  history = [];
  if (chart) { chart.destroy(); chart = null; live.chart = null; }
  following = true;
  $("follow").hidden = true;
  $("x-origin").textContent = "";
  $("trace-stats").tBodies[0].replaceChildren();
  $("record-text").textContent = "";
  $("record-progress").hidden = true;
  $("meter-value").textContent = "—";
  live.last = null;
  showLiveState(null);
  showMessages();
  openSocket();
  refresh();
}

function showBoard(state) {
  if (state.board !== selected) return;
  boardState = state;
  $("board-open").textContent = boardWord(state);
  $("board-open").className = state.open ? "" : "closed";
  $("reopen").hidden = state.open;
  $("board-failed").hidden = !state.failed;
  $("board-failed").textContent = state.failed ?? "";
  const word = state.status;
  $("status-hex").textContent = hexWord(word);
  const bits = [];
  for (let b = 15; b >= 0; b--) {
    const span = document.createElement("span");
    span.textContent = word == null ? "·" : (word >> b) & 1;
    span.title = `bit ${b}`;
    span.classList.toggle("on", word != null && ((word >> b) & 1) === 1);
    bits.push(span);
  }
  $("status-bits").replaceChildren(...bits);
  $("status-meaning").textContent = word == null ? "" :
    `sampling ${word & 1 ? "on" : "off"}, range ${(word >> 4) & 3}, pattern of ${(word >> 8) & 15}`;
  const port = state.port;
  for (const box of $("port").querySelectorAll("input")) {
    box.checked = port != null && ((port >> Number(box.dataset.bit)) & 1) === 1;
    box.disabled = port == null;
  }
  $("port-value").textContent = port == null ? "—" : `0x${port.toString(16).toUpperCase().padStart(2, "0")} = ${port}`;
  showRecording(state);
}

$("status-bit-numbers").replaceChildren(...Array.from({ length: 16 }, (_, i) => {
  const span = document.createElement("span");
  span.textContent = 15 - i;
  return span;
}));

// The switches are made once and only set after: one replaced under the
// pointer would lose the click.
$("port").replaceChildren(...[7, 6, 5, 4, 3, 2, 1, 0].map((bit) => {
  const label = document.createElement("label");
  const box = document.createElement("input");
  box.type = "checkbox";
  box.dataset.bit = bit;
  box.disabled = true;
  box.addEventListener("change", () => togglePort(bit, box));
  label.append(box, `D${bit}`);
  return label;
}));

async function togglePort(bit, box) {
  const now = boardState?.port ?? 0;
  // Shown as read back, not as clicked.
  box.checked = ((now >> bit) & 1) === 1;
  await call("POST", `/api/board/${selected}/port`, { value: now ^ (1 << bit) });
}

async function refresh() {
  if (selected === null) return;
  const asked = selected;
  const { answer } = await call("GET", `/api/board/${asked}`);
  if (answer.board === selected) showBoard(answer);
}

// --- settings and sampling ----------------------------------------------------

function acquisitionBody() {
  const start = numbers($("start").value);
  // As acquire's --pattern and --range: set first, and in the metadata.
  const body = {
    start: [...start, Number($("mode").value)], block: Number($("block").value),
    pattern: numbers($("pattern").value), word: Number($("word").value),
    nibble: Number($("nibble").value), range: Number($("range").value),
  };
  const columns = $("columns").value.trim();
  if (columns !== "") body.columns = Number(columns);
  return body;
}

// After a reload, or a run another tab started: the form shows the run's
// settings, once, so that what the user types next is kept.
function fillForm(settings) {
  const key = JSON.stringify(settings);
  if (filledFrom === key) return;
  filledFrom = key;
  if (settings.start) { $("start").value = settings.start.slice(0, 3).join(","); $("mode").value = settings.start[3]; }
  if (settings.pattern) {
    $("pattern").value = settings.pattern.join(",");
    $("word").value = settings.word;
    $("nibble").value = settings.nibble;
  }
  if (settings.range != null) $("range").value = settings.range;
  $("block").value = settings.block;
  $("columns").value = settings.columns;
  if (settings.live) return;
  $("record-file").value = settings.file;
  $("record-format").value = settings.format;
  $("record-overwrite").checked = !!settings.overwrite;
  const limit = settings.samples ? "samples" : settings.duration_ms ? "duration" : "none";
  document.querySelector(`input[name="record-limit"][value="${limit}"]`).checked = true;
  if (settings.samples) $("record-samples").value = settings.samples;
  if (settings.duration_ms) $("record-seconds").value = settings.duration_ms / 1000;
}

$("set-range").addEventListener("click", () =>
  call("POST", `/api/board/${selected}/range`, { range: Number($("range").value) }));
$("set-pattern").addEventListener("click", () =>
  call("POST", `/api/board/${selected}/pattern`, {
    entries: numbers($("pattern").value), word: Number($("word").value), nibble: Number($("nibble").value),
  }));
$("start-button").addEventListener("click", () => call("POST", `/api/board/${selected}/acquire`, acquisitionBody()));
$("stop-button").addEventListener("click", () => call("POST", `/api/board/${selected}/stop`, {}));
$("reopen").addEventListener("click", () => call("POST", `/api/board/${selected}/open`, {}));
$("scan").addEventListener("click", async () => {
  await call("POST", "/api/scan", {});
  await listBoards();
  await pollMessages();
});

// --- recording ------------------------------------------------------------------

// The name the file gets: the format's extension when it has none. One with
// another is refused by the panel, in words.
function recordName() {
  const name = $("record-file").value.trim();
  const format = $("record-format").value;
  return /\.[^.]*$/.test(name.slice(1)) ? name : `${name}.${format}`;
}

function showRecordName() {
  const name = $("record-file").value.trim();
  const final = recordName();
  $("record-text").dataset.name = final;
  if (!boardState?.acquisition && name && final !== name) $("record-text").textContent = `writes ${final}`;
}
$("record-file").addEventListener("input", showRecordName);
$("record-format").addEventListener("change", showRecordName);

// The form's recording: the same for one board and for each of several.
function recordBody() {
  const body = acquisitionBody();
  body.file = $("record-file").value.trim();
  body.format = $("record-format").value;
  if ($("record-overwrite").checked) body.overwrite = true;
  const limit = document.querySelector('input[name="record-limit"]:checked').value;
  if (limit === "samples") body.samples = Number($("record-samples").value);
  if (limit === "duration") body.duration_ms = Math.round(Number($("record-seconds").value) * 1000);
  return body;
}

$("record-button").addEventListener("click", () => call("POST", `/api/board/${selected}/acquire`, recordBody()));

function tickedBoards() {
  return [...document.querySelectorAll("#boards .rig-tick")].filter((t) => t.checked).map((t) => Number(t.dataset.board));
}

$("record-rig-button").addEventListener("click", async () => {
  const boards = tickedBoards();
  if (!boards.length) { message("tick the boards to record in the table first"); return; }
  const body = recordBody();
  body.boards = boards;
  if ($("record-all-or-nothing").checked) body.all_or_nothing = true;
  const { answer } = await call("POST", "/api/record", body);
  if (answer.rig) showRig(answer.rig);
});
$("rig-stop").addEventListener("click", () => call("POST", "/api/record/stop", {}));

function duration(seconds) {
  if (!isFinite(seconds)) return "?";
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

function baseName(path) { return path.split("\\").pop(); }

function ending(r) {
  if (r.status === 0) return r.ended === "stopped" ? "stopped from the panel" : "complete";
  return r.lines[0] ?? `status ${r.status}`;
}

// The recording of several boards, running or the last one: each board's
// file, progress and ending; the same on every page.
function showRig(rig) {
  $("rig").hidden = !rig;
  if (!rig) return;
  if (rig.running && !ticksTouched)
    for (const tick of document.querySelectorAll("#boards .rig-tick"))
      tick.checked = rig.boards.some((b) => b.board === Number(tick.dataset.board));
  const ids = rig.boards.map((b) => b.board).join(", ");
  let text = rig.running ? `recording ${rig.run_file}: boards ${ids}` : `${rig.run_file}: boards ${ids}, ended`;
  if (rig.refused) text = `${rig.run_file}: nothing recorded: ${rig.refused}`;
  else if (!rig.running && rig.lines.length) text += `; ${rig.lines.join("; ")}`;
  if ($("rig-text").textContent !== text) $("rig-text").textContent = text;
  $("rig-stop").hidden = !rig.running;
  $("rig-boards").replaceChildren(...(rig.refused ? [] : rig.boards).map((b) => {
    const li = document.createElement("li");
    li.dataset.board = b.board;
    let line = `board ${b.board}: ${b.file}, ${b.fetched} samples`;
    if (b.ended) line += `, ${ending({ status: b.status, ended: b.ended, lines: b.line ? [b.line] : [] })}`;
    else if (b.samples) line += ` of ${b.samples}`;
    li.textContent = line;
    li.dataset.ended = b.ended ?? "";
    li.classList.toggle("failed", !!b.ended && b.status !== 0);
    return li;
  }));
}

function showRecording(state) {
  const a = state.acquisition;
  const bar = $("record-progress");
  const text = $("record-text");
  if (a && !a.settings.live) {
    fillForm(a.settings);
    bar.hidden = false;
    const rate = a.seconds > 0 ? a.fetched / a.seconds : 0;
    let left = "until stopped";
    if (a.samples) { bar.max = a.samples; bar.value = a.fetched; left = duration((a.samples - a.fetched) / rate) + " left"; }
    else if (a.duration_ms) { bar.max = a.duration_ms; bar.value = a.seconds * 1000; left = duration(a.duration_ms / 1000 - a.seconds) + " left"; }
    else bar.removeAttribute("value");
    text.textContent = `recording ${baseName(a.file)}: ${a.fetched} samples, ` +
      `${(rate / 1e6).toFixed(3)} MS/s, ${duration(a.seconds)} elapsed, ${left}`;
  } else if (a) {
    fillForm(a.settings);
    bar.hidden = true;
    if (text.textContent.startsWith("recording ")) text.textContent = "";
  } else if (state.last_run && state.last_run.file) {
    const r = state.last_run;
    bar.hidden = true;
    text.textContent = `${baseName(r.file)}: ${r.fetched} samples, ${ending(r)}`;
  } else {
    bar.hidden = true;
    if (text.textContent.startsWith("recording ")) text.textContent = "";
  }
  showLiveState(state);
}

// The live view's own word: whether the board samples, and for what.
function showLiveState(state) {
  const el = $("live-state");
  let text = "not sampling", on = false;
  if (state?.acquisition) {
    on = true;
    text = state.acquisition.settings.live ? "live view: sampling, nothing recorded" :
      `live view of the recording ${baseName(state.acquisition.file)}`;
  } else if (state?.last_run) {
    text = `not sampling (last run: ${state.last_run.fetched} samples, ${ending(state.last_run)})`;
  } else if (state && !state.open) {
    text = "board not open";
  }
  if (el.textContent !== text) el.textContent = text;
  el.className = on ? "live-on" : "live-off";
}

// --- meter ------------------------------------------------------------------------

$("meter-button").addEventListener("click", async () => {
  meterOn = !meterOn;
  $("meter-button").textContent = meterOn ? "Stop meter" : "Start meter";
  while (meterOn) {
    const { ok, answer } = await call("POST", `/api/board/${selected}/sample`, { channel: Number($("meter-channel").value) });
    if (!ok) { meterOn = false; $("meter-button").textContent = "Start meter"; break; }
    $("meter-value").textContent = `${answer.value} (0x${answer.value.toString(16).toUpperCase()})`;
    await new Promise((done) => setTimeout(done, Number($("meter-interval").value) || 0));
  }
});

// --- live view --------------------------------------------------------------------

function chartWidth() { return Math.max(300, $("chart").clientWidth || 900); }

// Row numbers from the view's start, SI-scaled: they never run together,
// however far the run has gone.
function rowAxis(u, splits) {
  const origin = Math.floor(u.scales.x.min ?? 0);
  const text = `row, counted from ${origin.toLocaleString("en-US")}`;
  if (u.axes[0].label !== text) u.axes[0].label = text;
  return splits.map((v) => (v === origin ? "0" : "+" + si(v - origin)));
}

function makeChart(frame) {
  if (chart) chart.destroy();
  const series = [{ label: "row" }];
  frame.names.forEach((name, t) => series.push({ label: name, stroke: COLOURS[t % 8], width: 1 }));
  chart = new uPlot({
    width: chartWidth(), height: 320, series,
    scales: { x: { time: false } },
    axes: [{ label: "row", space: 90, values: rowAxis }, { label: "value (0–65535)", size: 64 }],
    cursor: { drag: { x: true, y: false } },
    legend: { live: false },
    hooks: { setScale: [(u, key) => { if (key === "x" && dragging) zoomed(); }] },
  }, [[], ...frame.names.map(() => [])], $("chart"));
  // A drag that ends in a zoom: the x scale set while the user drags.
  chart.over.addEventListener("mousedown", () => {
    dragging = true;
    document.addEventListener("mouseup", () => setTimeout(() => { dragging = false; }, 0), { once: true });
  });
  chart.names = frame.names.join(",");
  live.chart = chart;
  // Double-click zooms out, and the view follows again.
  chart.over.addEventListener("dblclick", follow);
}

function zoomed() {
  following = false;
  $("follow").hidden = false;
}

function follow() {
  following = true;
  $("follow").hidden = true;
  plot();
}
$("follow").addEventListener("click", follow);

function plot() {
  // A drag under way is not redrawn under the pointer; the next frame after
  // it shows the data.
  if (!history.length || dragging) return;
  const first = history[0];
  if (!chart || chart.names !== first.names.join(",")) makeChart(first);
  let n = 0;
  for (const f of history) n += f.points;
  const x = new Float64Array(n);
  const ys = Array.from({ length: first.traces }, () => new Float64Array(n));
  let at = 0;
  for (const f of history) {
    x.set(f.x, at);
    for (let t = 0; t < first.traces; t++) ys[t].set(f.y[t], at);
    at += f.points;
  }
  // While zoomed the scales stay as the user left them.
  chart.setData([x, ...ys], following);
  const last = history[history.length - 1];
  $("trace-stats").tBodies[0].replaceChildren(...last.stats.map((s, t) => {
    const tr = document.createElement("tr");
    for (const v of [last.names[t], s.min, s.max, s.mean.toFixed(1)]) {
      const td = document.createElement("td");
      td.textContent = v;
      tr.append(td);
    }
    return tr;
  }));
}

// The server sends a board's next frame once the page asks, here as each
// one comes: a busy page gets fewer frames, and at most one waits while the
// last is drawn, never a queue of old ones.
function askNext(ws) {
  if (ws.readyState === WebSocket.OPEN) ws.send('{"next":true}');
}

const paintDone = new MessageChannel();
paintDone.port1.onmessage = (event) => {
  live.painted++;
  live.paintLatencies.push(Date.now() - event.data);
  if (live.paintLatencies.length > 1000) live.paintLatencies.shift();
};

function openSocket() {
  if (socket) socket.close();
  const ws = liveSocket(`/live?board=${selected}`);
  ws.binaryType = "arraybuffer";
  ws.onopen = () => ws.send(JSON.stringify({ buckets: Math.floor(chartWidth()) }));
  let count = 0, since = performance.now();
  ws.onmessage = (event) => {
    askNext(ws);
    const frame = parseFrame(event.data);
    if (socket !== ws || frame.board !== selected) return;
    // The wall clock, as the panel's fetch times: the page's own monotonic
    // origin can be milliseconds apart from it.
    const received = Date.now();
    live.frames++;
    live.last = frame;
    live.latencies.push(received - frame.fetchedAt);
    live.waits.push(frame.sentAt - frame.fetchedAt);
    if (live.waits.length > 1000) live.waits.shift();
    if (live.latencies.length > 1000) live.latencies.shift();
    count++;
    const now = performance.now();
    if (now - since >= 1000) { live.shownPerSecond = count * 1000 / (now - since); count = 0; since = now; }
    $("rate").textContent = `${live.shownPerSecond.toFixed(1)} updates/s`;
    if ($("pause").checked) return;
    // A strip of the newest blocks while they follow on; the newest alone
    // once frames were skipped (a fast board or a slow page).
    const prev = history[history.length - 1];
    if (prev && (prev.names.join(",") !== frame.names.join(",") || frame.x[0] !== prev.x[prev.points - 1] + 1)) history = [];
    history.push(frame);
    let total = 0;
    for (const f of history) total += f.points;
    const keep = keepPoints();
    while (history.length > 1 && total > keep) total -= history.shift().points;
    const began = performance.now();
    plot();
    // uPlot draws in a microtask queued by plot(): this one runs after it.
    queueMicrotask(() => {
      live.plotMs.push(performance.now() - began);
      if (live.plotMs.length > 1000) live.plotMs.shift();
    });
    // A task posted from the next animation frame runs once that frame's
    // rendering is done: then the chart's pixels are on their way.
    requestAnimationFrame(() => paintDone.port2.postMessage(frame.fetchedAt));
  };
  ws.onclose = () => { if (socket === ws) setTimeout(() => { if (socket === ws) openSocket(); }, 1000); };
  socket = ws;
}

// --- several boards: a strip each while it samples ----------------------------------

const strips = new Map(); // board -> {div, chart, socket, names}

function showStrips(boards) {
  const sampling = new Set(boards.filter((b) => b.sampling).map((b) => b.board));
  for (const [id, s] of strips)
    if (!sampling.has(id)) { s.closed = true; s.socket.close(); s.chart?.destroy(); s.div.remove(); strips.delete(id); }
  for (const b of boards) {
    if (!sampling.has(b.board)) continue;
    let s = strips.get(b.board);
    if (!s) s = makeStrip(b.board);
    const word = s.div.querySelector(".strip-word");
    const text = `status ${hexWord(b.status)}`;
    if (word.textContent !== text) word.textContent = text;
    const bits = s.div.querySelector(".strip-bits");
    bits.textContent = b.status == null ? "" : b.status.toString(2).padStart(16, "0").replace(/(\d{4})(?=\d)/g, "$1 ");
  }
}

function makeStrip(id) {
  const div = document.createElement("div");
  div.className = "strip";
  div.dataset.board = id;
  const head = document.createElement("div");
  head.className = "strip-head";
  const link = document.createElement("button");
  link.type = "button";
  link.className = "strip-open";
  link.textContent = `board ${id}`;
  link.title = "show this board in full";
  link.addEventListener("click", () => selectBoard(id));
  const word = document.createElement("span");
  word.className = "strip-word";
  const bits = document.createElement("span");
  bits.className = "strip-bits";
  head.append(link, word, bits);
  const plotDiv = document.createElement("div");
  plotDiv.className = "strip-chart";
  div.append(head, plotDiv);
  $("strips").append(div);
  const s = { div, chart: null, socket: null, names: "", closed: false };
  const connect = () => {
    const ws = liveSocket(`/live?board=${id}`);
    ws.binaryType = "arraybuffer";
    ws.onopen = () => ws.send(JSON.stringify({ buckets: 200 }));
    ws.onmessage = (event) => {
      askNext(ws);
      const frame = parseFrame(event.data);
      if (s.names !== frame.names.join(",")) {
        s.chart?.destroy();
        s.names = frame.names.join(",");
        s.chart = new uPlot({
          width: 420, height: 90, series: [{}, ...frame.names.map((n, t) => ({ label: n, stroke: COLOURS[t % 8], width: 1 }))],
          scales: { x: { time: false } }, legend: { show: false }, cursor: { show: false },
          axes: [{ show: false }, { size: 44, values: (u, v) => v.map(si) }],
        }, [[], ...frame.names.map(() => [])], plotDiv);
      }
      s.chart.setData([frame.x, ...frame.y]);
      s.last = frame;
    };
    ws.onclose = () => { if (!s.closed) setTimeout(() => { if (!s.closed) connect(); }, 1000); };
    s.socket = ws;
  };
  connect();
  strips.set(id, s);
  window.orveloPanel.strips = strips;
  return s;
}

// --- start --------------------------------------------------------------------------

async function poll(fn, ms) {
  for (;;) {
    try { await fn(); } catch (e) { message(String(e)); }
    await new Promise((done) => setTimeout(done, ms));
  }
}
if (token) {
  poll(listBoards, 1000);
  poll(refresh, 500);
  poll(pollMessages, 500);
} else {
  message("no token: open the address that orvelo panel printed");
}
