"""The panel's speed, under Wine with the simulated boards paced to the real
USB rate (2.5 ms a 65,536-sample block):
  - a recording of N blocks with the page open and plotting, against N
    transfer times and against `orvelo acquire` alone with the same settings
    in the same repetition (the sampling time each metadata file gives,
    start to end, and the block-time file's time a block, first to last);
    the two take turns first;
  - from a block fetched (the panel's clock) to its frame made, received by
    the page, and painted (the page's clock, corrected by the offset between
    the two measured before the run): painted is when the page's next
    rendering after the chart took the frame has ended, median;
  - the frames painted a second with 65,536-sample blocks on four traces.
Not a test: timings belong to the machine; the load and the cores are
printed with them.

    python3 panel_bench.py BUILD_DIR SOURCE_DIR BLOCKS REPEATS WINE_RUN..."""

import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

BUILD, SOURCE, BLOCKS, REPEATS = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
WINE_RUN = sys.argv[5:]
TRANSFER = 0.0025
PACE = "52.4288"  # MB/s: 131,072 bytes in 2.5 ms


def sampling_seconds(meta_path):
    with open(meta_path) as f:
        meta = json.load(f)
    t = [datetime.datetime.fromisoformat(meta[k].replace("Z", "+00:00"))
         for k in ("start_time", "end_time")]
    assert meta["ended"] == "done", meta["ended"]
    return (t[1] - t[0]).total_seconds()


def block_gap(data_path):
    """The mean time from one block to the next in a recording's block-time
    file (monotonic clock), in seconds: no process start or end is in it."""
    with open(data_path + ".blocks.csv") as f:
        times = [int(line.split(",")[2]) for line in f.readlines()[1:]]
    return (times[-1] - times[0]) / (len(times) - 1) / 1e9


def clock_offset(driver):
    """How far the panel's clock is ahead of the page's Date.now(), in ms:
    the median over the quickest of 40 single-sample requests, whose answer
    carries the panel's time, and that round trip (the offset's bound)."""
    pairs = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        (async () => {
          const out = [];
          for (let i = 0; i < 40; i++) {
            const t0 = Date.now();
            const r = await fetch('/api/board/0/sample', {method: 'POST',
              body: JSON.stringify({channel: 0}), headers: {'Content-Type': 'application/json',
              'X-Orvelo-Token': sessionStorage.getItem('orvelo-token')}});
            const a = await r.json();
            const t1 = Date.now();
            out.push([a.at_ms - (t0 + t1) / 2, t1 - t0]);
          }
          done(out);
        })();""")
    pairs.sort(key=lambda p: p[1])
    quick = pairs[:10]
    return statistics.median(p[0] for p in quick), quick[-1][1]


def panel_run(t, name, work, samples, folder=None):
    """One recording with the page plotting; its sampling time and the page's figures."""
    with t.Panel(name, os.path.join(work, name), folder=folder, ORVELO_SIM_BOARDS="0",
                 ORVELO_SIM_PACE=PACE) as p, p.page() as driver:
        offset, bound = clock_offset(driver)
        driver.execute_script("""const l = window.orveloPanel;
            for (const k of ['latencies', 'paintLatencies', 'plotMs', 'waits']) l[k].length = 0;
            l.painted = 0; l.frames = 0;""")
        p.acquire(samples=samples, file="run.csv")
        run = p.finished_run(0, 600)
        assert run["last_run"]["status"] == 0, run
        seconds = sampling_seconds(os.path.join(p.records, "run.csv.json"))
        gap = block_gap(os.path.join(p.records, "run.csv"))
        seen = driver.execute_script("""const l = window.orveloPanel;
            return [l.painted, l.waits.slice(), l.latencies.slice(), l.paintLatencies.slice(),
                    l.plotMs.slice()];""")
    painted, waits, received, paint, work_ms = seen
    return seconds, {
        "offset": offset, "bound": bound, "rate": painted / seconds, "gap": gap,
        "made": statistics.median(waits),
        # The page's clock is `offset` behind the panel's.
        "received": statistics.median(received) + offset,
        "painted": statistics.median(paint) + offset,
        "page": statistics.median(work_ms)}


def acquire_run(t, name, work, samples, folder=None):
    out = os.path.join(work, name + ".csv")
    status = t.run_tool(name, "acquire", "0", *t.ACQUIRE_ARGS, "--samples", str(samples),
                        "--output", out, env=t.clean_env(ORVELO_SIM_PACE=PACE), folder=folder)
    assert status == 0, status
    return sampling_seconds(out + ".json"), block_gap(out)


def conditions():
    """What the figures were taken under."""
    cores = sorted(os.sched_getaffinity(0))
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    chromium = subprocess.run(["chromium", "--version"], capture_output=True, text=True).stdout
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout
    return (f"cores {','.join(map(str, cores))} of {os.cpu_count()}; load average {load}; "
            f"{chromium.strip()}; {wine.strip()}")


def main():
    work = tempfile.mkdtemp()
    sys.argv[1:] = [work, BUILD, SOURCE] + WINE_RUN  # what panel_test reads when imported
    sys.path.insert(0, os.path.join(SOURCE, "tools", "panel", "tests"))
    import panel_test as t

    samples = BLOCKS * 65536
    print(f"before: {conditions()}", flush=True)
    alone, panel, ratios, pages, gaps = [], [], [], [], []
    try:
        for r in range(REPEATS):
            # Each first in turn, so that neither always meets a warm cache.
            if r % 2 == 0:
                a, gap = acquire_run(t, f"alone{r}", work, samples)
                b, page = panel_run(t, f"panel{r}", work, samples)
            else:
                b, page = panel_run(t, f"panel{r}", work, samples)
                a, gap = acquire_run(t, f"alone{r}", work, samples)
            gaps.append((gap, page["gap"]))
            alone.append(a)
            panel.append(b)
            ratios.append(b / a)
            pages.append(page)
            print(f"run {r}: acquire {a:.3f} s, panel {b:.3f} s ({b / a:.3f} x); fetch to frame "
                  f"made {page['made']:.1f} ms, received {page['received']:.1f} ms, painted "
                  f"{page['painted']:.1f} ms; page's work {page['page']:.2f} ms a frame; "
                  f"{page['rate']:.1f} painted/s; clocks {page['offset']:+.1f} ms apart "
                  f"(within {page['bound'] / 2:.1f}); a block {gap * 1e3:.4f} ms alone, "
                  f"{page['gap'] * 1e3:.4f} ms with the page", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    n = BLOCKS
    a, b = statistics.median(alone), statistics.median(panel)

    def runs(key):
        return ", ".join(f"{p[key]:.1f}" for p in pages)

    print(f"after: {conditions()}")
    print(f"orvelo acquire alone, {n} blocks: {a:.3f} s = {a / (n * TRANSFER):.3f} x {n} "
          f"transfer times (median of {REPEATS})")
    print(f"panel recording, page plotting:  {b:.3f} s = {b / (n * TRANSFER):.3f} x {n} "
          f"transfer times; {statistics.median(ratios):.3f} x acquire alone (median of the "
          f"repetitions' ratios: {', '.join(f'{x:.3f}' for x in ratios)})")
    ga, gb = (statistics.median(g[i] for g in gaps) for i in (0, 1))
    print(f"the block times, first block to last: a block {ga * 1e3:.4f} ms = "
          f"{ga / TRANSFER:.3f} x 2.5 ms alone, {gb * 1e3:.4f} ms = {gb / TRANSFER:.3f} x 2.5 ms "
          f"with the page plotting (medians of {REPEATS})")
    for key, what in (("made", "frame made"), ("received", "frame received"),
                      ("painted", "frame painted")):
        print(f"block fetched to {what}: median "
              f"{statistics.median(p[key] for p in pages):.1f} ms (the runs' medians: "
              f"{runs(key)})")
    print(f"page's own work a frame: median {statistics.median(p['page'] for p in pages):.2f} ms")
    print(f"frames painted a second, 65,536-sample blocks on 4 traces: "
          f"{statistics.median(p['rate'] for p in pages):.1f}")


if __name__ == "__main__":
    main()
