"""Which charting library draws the live view: uPlot (npm, built in) against
Debian's dygraphs, in headless Chromium, on what the panel shows. Each draws a
chart of four traces of 4,000 points (min and max of 2,000 pixel columns, the
reduction of one 65,536-sample block), then replaces the data 200 times; the
mean time of one replacement, drawing included, and the script's size.

    python3 tools/panel/bench/chart_choice.py   (a Python with selenium)"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))

UPLOT = os.path.join(os.path.dirname(__file__), "..", "node_modules", "uplot", "dist")
DYGRAPHS = "/usr/share/javascript/dygraphs"

PAGE = """<!doctype html><meta charset="utf-8">
<link rel="stylesheet" href="%(css)s"><script src="%(js)s"></script>
<div id="chart" style="width:1200px;height:320px"></div>
<script>
const N = 4000, T = 4, ROUNDS = 200;
function data(shift) {
  const x = new Float64Array(N), ys = [];
  for (let i = 0; i < N; i++) x[i] = shift + i;
  for (let t = 0; t < T; t++) {
    const y = new Float64Array(N);
    for (let i = 0; i < N; i++) y[i] = 1000 * t + ((i + shift) %% 400 < 200 ? (i + shift) %% 200 : 200 - (i + shift) %% 200) * 50;
    ys.push(y);
  }
  return [x, ...ys];
}
%(body)s
// uPlot draws in a microtask after setData: awaited within the round.
(async () => {
  const sets = Array.from({length: ROUNDS}, (_, r) => data(r * N));
  const t0 = performance.now();
  for (const d of sets) { draw(d); await null; }
  window.mean = (performance.now() - t0) / ROUNDS;
})();
</script>"""

UPLOT_BODY = """
const chart = new uPlot({width: 1200, height: 320, scales: {x: {time: false}},
  series: [{}, ...Array.from({length: T}, (_, t) => ({stroke: 'hsl(' + 90 * t + ',70%,40%)'}))]},
  data(0), document.getElementById('chart'));
function draw(d) { chart.setData(d); }"""

DYGRAPHS_BODY = """
function rows(d) { const r = new Array(N); for (let i = 0; i < N; i++) { const row = [d[0][i]];
  for (let t = 1; t <= T; t++) row.push(d[t][i]); r[i] = row; } return r; }
const chart = new Dygraph(document.getElementById('chart'), rows(data(0)),
  {labels: ['x', 'a', 'b', 'c', 'd'], width: 1200, height: 320});
function draw(d) { chart.updateOptions({file: rows(d)}); }"""


def main():
    work = tempfile.mkdtemp()
    sys.argv[1:] = [work, "", ""]  # what panel_test reads when imported
    import panel_test  # its browser's settings

    try:
        pages = {}
        for name, folder, js, css, body in (
                ("uPlot 1.6.31", UPLOT, "uPlot.iife.min.js", "uPlot.min.css", UPLOT_BODY),
                ("dygraphs (Debian)", DYGRAPHS, "dygraph.min.js", "dygraph.min.css",
                 DYGRAPHS_BODY)):
            if not os.path.exists(os.path.join(folder, js)):
                print(f"{name:20s} not installed: {os.path.join(folder, js)}")
                continue
            for f in (js, css):
                shutil.copy(os.path.join(folder, f), work)
            page = os.path.join(work, name.split()[0] + ".html")
            with open(page, "w") as f:
                f.write(PAGE % {"js": js, "css": css, "body": body})
            pages[name] = (page, os.path.getsize(os.path.join(folder, js)))
        driver = panel_test.browser()
        try:
            for name, (page, size) in pages.items():
                driver.get("file://" + page)
                mean = panel_test.wait_for("the rounds", lambda: driver.execute_script(
                    "return window.mean"), 120)
                print(f"{name:20s} {mean:6.2f} ms a redraw (4 traces x 4,000 points, mean of "
                      f"200); script {size / 1024:.0f} KiB")
        finally:
            driver.quit()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
