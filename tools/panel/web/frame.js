// Reads one live frame (see tools/panel/live_frame.h for the layout).
export const FRAME_MAGIC = 0x4c56524f;
export const FRAME_VERSION = 2;

export function parseFrame(buffer) {
  const u32 = new Uint32Array(buffer, 0, 8);
  if (u32[0] !== FRAME_MAGIC || u32[1] !== FRAME_VERSION) throw new Error("not a live frame");
  const [, , board, traces, points, reduced, samples, named] = u32;
  const head = new Float64Array(buffer, 32, 3);
  const stats = [];
  let at = 56;
  for (let t = 0; t < traces; t++, at += 16) {
    const mm = new Int32Array(buffer, at, 2);
    stats.push({ min: mm[0], max: mm[1], mean: new Float64Array(buffer, at + 8, 1)[0] });
  }
  const entries = named ? [...new Int32Array(buffer, at, traces)] : null;
  at += 4 * traces + 4 * (traces % 2);
  const x = new Float64Array(buffer, at, points);
  at += 8 * points;
  const y = [];
  for (let t = 0; t < traces; t++, at += 4 * points) y.push(new Int32Array(buffer, at, points));
  return {
    board, traces, points, reduced: reduced === 1, samples, entries, names: traceNames(traces, entries),
    firstRow: head[0], fetchedAt: head[1], sentAt: head[2], stats, x, y,
  };
}

// As a recording's columns: by pattern entry when the columns are the
// pattern's entries, else sample, or sample1, sample2, ...
export function traceNames(traces, entries) {
  if (entries) return entries.map((v, i) => `col${i + 1}_entry${v}`);
  if (traces === 1) return ["sample"];
  return Array.from({ length: traces }, (_, i) => `sample${i + 1}`);
}

// A number in at most about 6 characters: 1234567 -> "1.235M".
export function si(v) {
  const a = Math.abs(v);
  if (a < 1000) return String(Math.round(v * 100) / 100);
  for (const [d, s] of [[1e12, "T"], [1e9, "G"], [1e6, "M"], [1e3, "k"]])
    if (a >= d) return `${+(v / d).toPrecision(4)}${s}`;
  return String(v);
}
