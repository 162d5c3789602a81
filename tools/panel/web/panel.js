// The panel's page: the state shown is always what the board answered.
import { parseFrame } from "./frame.js";
import { api, liveSocket, token } from "./token.js";

const $ = (id) => document.getElementById(id);
const KEEP_POINTS = 16384; // per trace, over the newest frames

// What the tests read: the newest frame and the latencies seen.
const live = { frames: 0, last: null, latencies: [], shownPerSecond: 0 };
window.orveloPanel = live;

let selected = null;
let boardState = null;
let socket = null;
let chart = null;
let history = []; // newest frames, oldest first
let meterOn = false;
const messages = [];

function message(line) {
  if (!line || messages[messages.length - 1] === line) return;
  messages.push(line);
  while (messages.length > 20) messages.shift();
  $("errors").replaceChildren(...messages.map((m) => {
    const li = document.createElement("li");
    li.textContent = m;
    return li;
  }));
}

async function call(method, path, body) {
  const options = { method, headers: {} };
  if (method === "POST") {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body ?? {});
  }
  const response = await api(path, options);
  const answer = await response.json().catch(() => ({ error: `${path}: ${response.status}` }));
  if (answer.error) message(answer.error);
  if (answer.state) showBoard(answer.state);
  return { ok: response.ok && !answer.error, status: response.status, answer };
}

function numbers(text) {
  return text.split(",").map((t) => t.trim()).filter((t) => t !== "").map((t) => Number(t));
}

// --- boards -----------------------------------------------------------------

async function listBoards() {
  const { answer } = await call("GET", "/api/boards");
  if (!answer.boards) return;
  const lib = answer.library;
  const banner = $("banner");
  banner.textContent = lib.simulated
    ? `SIMULATED boards: ${lib.path} (${lib.description} ${lib.version}), never ship this DLL`
    : `${lib.path} ${lib.version}, real boards`;
  banner.classList.toggle("simulated", lib.simulated);
  // Rows are kept and only their text changes: a row replaced under the
  // pointer would lose the click.
  const body = $("boards").tBodies[0];
  for (const b of answer.boards) {
    let tr = body.querySelector(`tr[data-board="${b.board}"]`);
    if (!tr) {
      tr = document.createElement("tr");
      tr.dataset.board = b.board;
      for (let i = 0; i < 3; i++) tr.append(document.createElement("td"));
      tr.addEventListener("click", () => selectBoard(b.board));
      body.append(tr);
    }
    const word = b.status == null ? "—" : "0x" + b.status.toString(16).toUpperCase().padStart(4, "0");
    const texts = [String(b.board), b.open ? (b.sampling ? "sampling" : "open") : "closed", word];
    texts.forEach((text, i) => { if (tr.cells[i].textContent !== text) tr.cells[i].textContent = text; });
    tr.classList.toggle("selected", b.board === selected);
  }
  if (selected === null && answer.boards.length) selectBoard(answer.boards[0].board);
}

function selectBoard(id) {
  if (selected === id) return;
  selected = id;
  $("board-section").hidden = false;
  $("board-id").textContent = id;
  for (const tr of $("boards").tBodies[0].rows) tr.classList.toggle("selected", Number(tr.dataset.board) === id);
  history = [];
  openSocket();
  refresh();
}

function showBoard(state) {
  if (state.board !== selected) return;
  boardState = state;
  $("board-open").textContent = state.open ? (state.sampling ? "sampling" : "open") : "closed";
  $("board-open").className = state.open ? "" : "closed";
  $("reopen").hidden = state.open;
  const word = state.status;
  $("status-hex").textContent = word == null ? "—" : "0x" + word.toString(16).toUpperCase().padStart(4, "0");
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
  for (const line of state.errors ?? []) message(line);
  showRecording(state);
}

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
  const { answer } = await call("GET", `/api/board/${selected}`);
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

$("set-range").addEventListener("click", () =>
  call("POST", `/api/board/${selected}/range`, { range: Number($("range").value) }));
$("set-pattern").addEventListener("click", () =>
  call("POST", `/api/board/${selected}/pattern`, {
    entries: numbers($("pattern").value), word: Number($("word").value), nibble: Number($("nibble").value),
  }));
$("start-button").addEventListener("click", () => call("POST", `/api/board/${selected}/acquire`, acquisitionBody()));
$("stop-button").addEventListener("click", () => call("POST", `/api/board/${selected}/stop`, {}));
$("reopen").addEventListener("click", () => call("POST", `/api/board/${selected}/open`, {}));
$("scan").addEventListener("click", async () => { await call("POST", "/api/scan", {}); listBoards(); });

// --- recording ------------------------------------------------------------------

$("record-button").addEventListener("click", () => {
  const body = acquisitionBody();
  body.file = $("record-file").value;
  body.format = $("record-format").value;
  if ($("record-overwrite").checked) body.overwrite = true;
  const limit = document.querySelector('input[name="record-limit"]:checked').value;
  if (limit === "samples") body.samples = Number($("record-samples").value);
  if (limit === "duration") body.duration_ms = Math.round(Number($("record-seconds").value) * 1000);
  call("POST", `/api/board/${selected}/acquire`, body);
});

function duration(seconds) {
  if (!isFinite(seconds)) return "?";
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

function showRecording(state) {
  const a = state.acquisition;
  const bar = $("record-progress");
  if (a) {
    const rate = a.seconds > 0 ? a.fetched / a.seconds : 0;
    let left = "until stopped";
    if (a.samples) { bar.max = a.samples; bar.value = a.fetched; left = duration((a.samples - a.fetched) / rate) + " left"; }
    else if (a.duration_ms) { bar.max = a.duration_ms; bar.value = a.seconds * 1000; left = duration(a.duration_ms / 1000 - a.seconds) + " left"; }
    else bar.removeAttribute("value");
    $("record-text").textContent = `${a.file ? a.file.split("\\").pop() : "live view"}: ${a.fetched} samples, ` +
      `${(rate / 1e6).toFixed(3)} MS/s, ${duration(a.seconds)} elapsed, ${left}`;
  } else if (state.last_run) {
    const r = state.last_run;
    $("record-text").textContent = `${r.file ? r.file.split("\\").pop() : "live view"}: ${r.fetched} samples, ` +
      (r.status === 0 ? "complete" : r.lines[0] ?? `status ${r.status}`);
    if (r.file) { bar.max = 1; bar.value = r.status === 0 ? 1 : bar.value; }
  }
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

function makeChart(traces) {
  if (chart) chart.destroy();
  const colours = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf"];
  const series = [{ label: "row" }];
  for (let t = 0; t < traces; t++) series.push({ label: `column ${t + 1}`, stroke: colours[t % 8], width: 1 });
  chart = new uPlot({
    width: chartWidth(), height: 320, series,
    scales: { x: { time: false } },
    axes: [{ label: "row" }, { size: 64 }],
    cursor: { drag: { x: true, y: false } },
    legend: { live: false },
  }, [[], ...Array.from({ length: traces }, () => [])], $("chart"));
}

function plot() {
  if (!history.length) return;
  const traces = history[0].traces;
  if (!chart || chart.series.length !== traces + 1) makeChart(traces);
  let n = 0;
  for (const f of history) n += f.points;
  const x = new Float64Array(n);
  const ys = Array.from({ length: traces }, () => new Float64Array(n));
  let at = 0;
  for (const f of history) {
    x.set(f.x, at);
    for (let t = 0; t < traces; t++) ys[t].set(f.y[t], at);
    at += f.points;
  }
  chart.setData([x, ...ys]);
  const last = history[history.length - 1];
  $("trace-stats").tBodies[0].replaceChildren(...last.stats.map((s, t) => {
    const tr = document.createElement("tr");
    for (const v of [`column ${t + 1}`, s.min, s.max, s.mean.toFixed(1)]) {
      const td = document.createElement("td");
      td.textContent = v;
      tr.append(td);
    }
    return tr;
  }));
}

function openSocket() {
  if (socket) socket.close();
  const ws = liveSocket(`/live?board=${selected}`);
  ws.binaryType = "arraybuffer";
  ws.onopen = () => ws.send(JSON.stringify({ buckets: Math.floor(chartWidth()) }));
  let count = 0, since = performance.now();
  ws.onmessage = (event) => {
    const frame = parseFrame(event.data);
    const received = performance.timeOrigin + performance.now();
    live.frames++;
    live.last = frame;
    live.latencies.push(received - frame.fetchedAt);
    if (live.latencies.length > 1000) live.latencies.shift();
    count++;
    const now = performance.now();
    if (now - since >= 1000) { live.shownPerSecond = count * 1000 / (now - since); count = 0; since = now; }
    $("rate").textContent = `${live.shownPerSecond.toFixed(1)} updates/s`;
    if ($("pause").checked) return;
    // A strip of the newest blocks while they follow on; the newest alone
    // once frames were skipped (a fast board or a slow page).
    const prev = history[history.length - 1];
    if (prev && (prev.traces !== frame.traces || frame.x[0] !== prev.x[prev.points - 1] + 1)) history = [];
    history.push(frame);
    let total = 0;
    for (const f of history) total += f.points;
    while (history.length > 1 && total > KEEP_POINTS) total -= history.shift().points;
    plot();
  };
  ws.onclose = () => { if (socket === ws) setTimeout(() => { if (socket === ws) openSocket(); }, 1000); };
  socket = ws;
}

// --- start --------------------------------------------------------------------------

async function poll(fn, ms) {
  for (;;) {
    try { await fn(); } catch (e) { message(String(e)); }
    await new Promise((done) => setTimeout(done, ms));
  }
}
if (token) {
  poll(listBoards, 2000);
  poll(refresh, 500);
} else {
  message("no token: open the address that orvelo panel printed");
}
