"""The panel's speed, under Wine with the simulated boards paced to the real
USB rate (2.5 ms a 65,536-sample block):
  - a recording of N blocks with the page open and plotting, against N
    transfer times and against `orvelo acquire` alone with the same settings
    (the sampling time each metadata file gives, start to end);
  - from a block fetched to its frame received by the page, and to its
    frame painted (the next animation frame after the chart took it), median;
  - the frames painted a second with 65,536-sample blocks on four traces.
Not a test: timings belong to the machine.

    python3 panel_bench.py BUILD_DIR SOURCE_DIR BLOCKS REPEATS WINE_RUN..."""

import datetime
import json
import os
import shutil
import statistics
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


def main():
    work = tempfile.mkdtemp()
    sys.argv[1:] = [work, BUILD, SOURCE] + WINE_RUN  # what panel_test reads when imported
    sys.path.insert(0, os.path.join(SOURCE, "tools", "panel", "tests"))
    import panel_test as t

    samples = BLOCKS * 65536
    alone, panel, latency, paint, rates = [], [], [], [], []
    try:
        for r in range(REPEATS):
            out = os.path.join(work, f"alone{r}.csv")
            status = t.run_tool(f"alone{r}", "acquire", "0", *t.ACQUIRE_ARGS, "--samples",
                                str(samples), "--output", out,
                                env=t.clean_env(ORVELO_SIM_PACE=PACE))
            assert status == 0, status
            alone.append(sampling_seconds(out + ".json"))

            p = t.Panel(f"bench{r}", os.path.join(work, f"records{r}"), ORVELO_SIM_BOARDS="0",
                        ORVELO_SIM_PACE=PACE)
            driver = t.browser()
            try:
                driver.get(p.url)
                t.page_wait(driver, "board 0",
                            "return document.getElementById('board-id').textContent === '0'")
                driver.execute_script("window.orveloPanel.latencies.length = 0;"
                                      "window.orveloPanel.paintLatencies.length = 0;"
                                      "window.orveloPanel.painted = 0;"
                                      "window.orveloPanel.frames = 0;")
                status, _, answer = p.post("/api/board/0/acquire",
                                           dict(t.ACQUIRE_BODY, samples=samples, file="run.csv"))
                assert status == 200, answer
                run = p.finished_run(0, 600)
                assert run["last_run"]["status"] == 0, run
                seconds = sampling_seconds(os.path.join(p.records, "run.csv.json"))
                panel.append(seconds)
                seen = driver.execute_script("return [window.orveloPanel.painted,"
                                             " window.orveloPanel.latencies.slice(),"
                                             " window.orveloPanel.paintLatencies.slice(),"
                                             " window.orveloPanel.plotMs.slice(),"
                                             " window.orveloPanel.waits.slice()]")
                print(f"run {r}: block fetched to frame made: median "
                      f"{statistics.median(seen[4]):.1f} ms", flush=True)
                print(f"run {r}: page's own work a frame (parse aside): median "
                      f"{statistics.median(seen[3]):.1f} ms", flush=True)
                rates.append(seen[0] / seconds)
                latency.append(statistics.median(seen[1]))
                paint.append(statistics.median(seen[2]))
            finally:
                driver.quit()
                p.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    n = BLOCKS
    a, b = statistics.median(alone), statistics.median(panel)
    print(f"orvelo acquire alone, {n} blocks: {a:.3f} s = {a / (n * TRANSFER):.3f} x {n} "
          f"transfer times (median of {REPEATS})")
    print(f"panel recording, page plotting:  {b:.3f} s = {b / (n * TRANSFER):.3f} x {n} "
          f"transfer times; {b / a:.3f} x acquire alone")
    print(f"block fetched to frame received: median {statistics.median(latency):.1f} ms "
          f"(the runs' medians: {', '.join(f'{x:.1f}' for x in latency)})")
    print(f"block fetched to frame painted: median {statistics.median(paint):.1f} ms "
          f"(the runs' medians: {', '.join(f'{x:.1f}' for x in paint)})")
    print(f"frames painted a second, 65,536-sample blocks on 4 traces: "
          f"{statistics.median(rates):.1f}")


if __name__ == "__main__":
    main()
