// Reads one live frame (see tools/panel/live_frame.h for the layout).
export const FRAME_MAGIC = 0x4c56524f;

export function parseFrame(buffer) {
  const u32 = new Uint32Array(buffer, 0, 8);
  if (u32[0] !== FRAME_MAGIC || u32[1] !== 1) throw new Error("not a live frame");
  const [, , board, traces, points, reduced, samples] = u32;
  const head = new Float64Array(buffer, 32, 3);
  const stats = [];
  let at = 56;
  for (let t = 0; t < traces; t++, at += 16) {
    const mm = new Int32Array(buffer, at, 2);
    stats.push({ min: mm[0], max: mm[1], mean: new Float64Array(buffer, at + 8, 1)[0] });
  }
  const x = new Float64Array(buffer, at, points);
  at += 8 * points;
  const y = [];
  for (let t = 0; t < traces; t++, at += 4 * points) y.push(new Int32Array(buffer, at, points));
  return {
    board, traces, points, reduced: reduced === 1, samples,
    firstRow: head[0], fetchedAt: head[1], sentAt: head[2], stats, x, y,
  };
}
