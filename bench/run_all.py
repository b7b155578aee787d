#!/usr/bin/env python3
"""Runs every comparison of the benchmark table and prints it (Markdown).
Frame figures are wall time; each side runs ROUNDS times, interleaved with
the other, and the table gives the median with the lowest and highest run.
usage: run_all.py SOURCE BUILD [--rounds=N] [--docs]"""
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time

SRC, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
ROUNDS = int(next((a.split("=")[1] for a in sys.argv if a.startswith("--rounds=")), "5"))
OUT = os.path.join(BUILD, "bench")
ENGINE = os.path.join(OUT, "engine")
ENV = dict(os.environ, SDL_AUDIODRIVER="dummy", LIBGL_ALWAYS_SOFTWARE="1", VANTLE_ENGINE_DIR=ENGINE)
LOG = open(os.path.join(OUT, "run.log"), "w")


def progress(text):
    print(text, file=sys.stderr, flush=True)


def run(cmd, cwd=None, env=None):
    """Output of a command; its peak resident memory in MB as the second value."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    p = subprocess.run(cmd, cwd=cwd, env=env or ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    LOG.write("$ %s\n%s\n" % (" ".join(cmd), p.stdout))
    if p.returncode != 0:
        raise SystemExit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), p.stdout[-3000:]))
    return p.stdout, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


def peak_rss_mb(cmd, cwd=None):
    """Peak resident memory of one run, read from /proc while it runs."""
    p = subprocess.Popen(cmd, cwd=cwd, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while p.poll() is None:
        try:
            with open("/proc/%d/status" % p.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.05)
    if p.returncode != 0:
        raise SystemExit("failed (%d): %s" % (p.returncode, " ".join(cmd)))
    return peak / 1024.0


def gbench(binary, filt, min_time="2"):
    path = os.path.join(OUT, binary + ".json")
    run([os.path.join(OUT, binary), "--benchmark_filter=" + filt, "--benchmark_min_time=" + min_time,
         "--benchmark_out_format=json", "--benchmark_out=" + path])
    data = json.load(open(path))
    return {b["name"].split("/")[0]: b for b in data["benchmarks"]}


def ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1000.0}[b["time_unit"]]
    return b["real_time"] * scale


def med(xs):
    return statistics.median(xs), min(xs), max(xs)


def fmt(m, unit="ms", digits=2):
    return "%.*f %s (%.*f–%.*f)" % (digits, m[0], unit, digits, m[1], digits, m[2])


# ---- staging ------------------------------------------------------------------
bench_project = os.path.join(ENGINE, "user", "Projects", "Bench")
velcm = os.path.join(bench_project, "overworld25", "compiled-maps", "bench1.velcm")
mapinfo = os.path.join(OUT, "bench1.json")
with open(mapinfo, "w") as f:
    subprocess.run([os.path.join(BUILD, "vantle-tool"), "mapinfo", velcm], stdout=f, check=True)
godot_dir = os.path.join(OUT, "peers", "godot3")
run(["python3", os.path.join(SRC, "bench/peers/godot3/make_project.py"), mapinfo, bench_project, godot_dir])
love_dir = os.path.join(OUT, "peers", "love")
run(["python3", os.path.join(SRC, "bench/peers/love/stage.py"), SRC,
     os.path.join(ENGINE, "user", "Projects", "UiBench"), love_dir])
picture = os.path.join(bench_project, "overworld25", "pictures", "tiles.png")
for peer in ("love", "godot3"):
    d = os.path.join(OUT, "peers", "startup", peer)
    shutil.copytree(os.path.join(SRC, "bench/peers/startup", peer), d, dirs_exist_ok=True)
    shutil.copy(picture, os.path.join(d, "picture.png"))
# The start-up and memory game: the example game as scripts/play.sh starts
# it (its maps are compiled by the build), fresh so no save changes the run.
game_project = "ExampleGame"
game_args = ["overworld25", "--final", "--map=exvill", "--fresh"]
shutil.copytree(os.path.join(SRC, "user/Projects/ExampleGame"), os.path.join(ENGINE, "user/Projects/ExampleGame"),
                dirs_exist_ok=True)
game = os.path.join(BUILD, "Game")

# ---- frames, interleaved ------------------------------------------------------------
ow = {"update": [], "draw": [], "frame": []}
gd = {"frame": [], "update": []}
ui, lv = [], []
for r in range(ROUNDS):
    progress("round %d of %d" % (r + 1, ROUNDS))
    b = gbench("overworld_bench", "BM_Overworld")
    ow["update"].append(ms(b["BM_OverworldUpdate"]))
    ow["draw"].append(ms(b["BM_OverworldDraw"]))
    ow["frame"].append(ms(b["BM_OverworldFrame"]))
    out, _ = run(["godot3", "--path", godot_dir])
    m = re.search(r"frame_ms ([\d.]+) update_ms ([\d.]+)", out)
    gd["frame"].append(float(m.group(1)))
    gd["update"].append(float(m.group(2)))
    b = gbench("ui_bench", "BM_UIFrame")
    ui.append(ms(b["BM_UIFrame"]))
    out, _ = run(["love", love_dir])
    lv.append(float(re.search(r"frame_ms ([\d.]+)", out).group(1)))

# ---- start-up ---------------------------------------------------------------------
progress("start-up")
hf = os.path.join(OUT, "startup.json")
run(["hyperfine", "-N", "--warmup", "2", "--runs", "10", "--export-json", hf,
     " ".join([game, game_project] + game_args + ["--frames=1", "--uncapped"]),
     "love " + os.path.join(OUT, "peers/startup/love"),
     "godot3 --path " + os.path.join(OUT, "peers/startup/godot3")])
starts = [r for r in json.load(open(hf))["results"]]
start = [med([t * 1000 for t in r["times"]]) for r in starts]

# ---- data, maps, scripts ------------------------------------------------------------
progress("data, maps and scripts")
data = {k: [] for k in ("BM_VelsonRead", "BM_JsonParse", "BM_VelsonWrite", "BM_JsonDump", "BM_MapRawRead",
                        "BM_MapRawReadOnce", "BM_MapLoad", "BM_TriggerCached", "BM_TriggerCompiledEachCall")}
longest = []
for r in range(3):
    b = gbench("data_bench", ".", "1")
    for k in data:
        data[k].append(ms(b[k]))
    longest.append(b["BM_MapStreamLongestStep"]["longest_step_ms"])
mapc_json = os.path.join(OUT, "mapc.json")
run(["hyperfine", "-N", "--warmup", "1", "--runs", "5", "--export-json", mapc_json,
     " ".join([os.path.join(BUILD, "vantle-tool"), "mapc",
               os.path.join(bench_project, "overworld25/map-sources/bench1.velson"), "-o",
               os.path.join(OUT, "mapc-out.velcm")])])
mapc = med([t * 1000 for t in json.load(open(mapc_json))["results"][0]["times"]])

# ---- memory -----------------------------------------------------------------------
progress("memory")
mem_game = peak_rss_mb([game, game_project] + game_args + ["--frames=1000", "--uncapped"])
mem_bench = peak_rss_mb([game, "Bench", "overworld25", "--map=bench1", "--frames=300", "--uncapped"])
mem_godot = peak_rss_mb(["godot3", "--path", godot_dir])


# ---- the table ----------------------------------------------------------------------
def ratio(a, b):
    return a[0] / b[0]


owf, gdf = med(ow["frame"]), med(gd["frame"])
uif, lvf = med(ui), med(lv)
d = {k: med(v) for k, v in data.items()}
rows = [
    ("1. Overworld frame vs Godot 3 (fps)",
     "%.1f fps: %s a frame (update %s, draw %s)" % (1000 / owf[0], fmt(owf), fmt(med(ow["update"]), digits=3),
                                                     fmt(med(ow["draw"]))),
     "%.1f fps: %s a frame (process %s)" % (1000 / gdf[0], fmt(gdf), fmt(med(gd["update"]), digits=3)),
     "%.2f× fps" % (gdf[0] / owf[0]), "≥ 1.5×, and ≤ 16.7 ms"),
    ("2. UI screen vs LÖVE 11 (fps)", "%.1f fps: %s a frame" % (1000 / uif[0], fmt(uif)),
     "%.1f fps: %s a frame" % (1000 / lvf[0], fmt(lvf)), "%.2f× fps" % (lvf[0] / uif[0]), "≥ 1.0×"),
    ("3. Start-up to first frame (%s)" % game_project, fmt(start[0]), "LÖVE %s; Godot 3 %s" % (fmt(start[1]), fmt(start[2])),
     "%.2f× LÖVE's time" % ratio(start[0], start[1]), "≤ 1.0×"),
    ("4. VelSON read vs nlohmann parse (5 MB)", fmt(d["BM_VelsonRead"]), fmt(d["BM_JsonParse"]),
     "%.2f×" % ratio(d["BM_VelsonRead"], d["BM_JsonParse"]), "≤ 1.0×"),
    ("4. VelSON write vs nlohmann dump", fmt(d["BM_VelsonWrite"]), fmt(d["BM_JsonDump"]),
     "%.2f×" % ratio(d["BM_VelsonWrite"], d["BM_JsonDump"]), "≤ 1.0×"),
    ("5. loadFromFile vs raw read (bench map, 15.5 MB), through a stream buffer iterator",
     fmt(d["BM_MapLoad"]), fmt(d["BM_MapRawRead"]),
     "%.2f×" % ratio(d["BM_MapLoad"], d["BM_MapRawRead"]), "≤ 2.0×"),
    ("5. loadFromFile vs one plain read() of the file", fmt(d["BM_MapLoad"]), fmt(d["BM_MapRawReadOnce"]),
     "%.2f×" % ratio(d["BM_MapLoad"], d["BM_MapRawReadOnce"]), "≤ 2.0×"),
    ("5. Streaming: longest step", fmt(med(longest)), "", "", "≤ 12.5 ms"),
    ("5. mapc of the 128×128 map", fmt(mapc), "", "", "half of the first figure"),
    ("6. Trigger script: cached vs compiled each call", fmt(d["BM_TriggerCached"], "ms", 4),
     fmt(d["BM_TriggerCompiledEachCall"], "ms", 4),
     "%.1f× faster; one call %.1f µs" % (ratio(d["BM_TriggerCompiledEachCall"], d["BM_TriggerCached"]),
                                          d["BM_TriggerCached"][0] * 1000), "≥ 20×"),
    ("7. Memory: %s after 1000 frames; bench scene" % game_project, "%.0f MB; %.0f MB" % (mem_game, mem_bench),
     "Godot 3 peer: %.0f MB" % mem_godot, "%.2f× (bench scene)" % (mem_bench / mem_godot), "report"),
]
table = ["| Comparison | Vantle | Peer | Ratio | Target |", "| --- | --- | --- | --- | --- |"]
table += ["| %s |" % " | ".join(r) for r in rows]
text = "\n".join(table) + "\n\nMedians of %d interleaved rounds (lowest–highest), wall time, %s, LIBGL_ALWAYS_SOFTWARE=1.\n" % (
    ROUNDS, time.strftime("%Y-%m-%d"))
open(os.path.join(OUT, "table.md"), "w").write(text)
print(text)
if "--docs" in sys.argv:
    doc = os.path.join(SRC, "docs", "performance.md")
    body = open(doc).read()
    start_mark, end_mark = "<!-- table -->\n", "<!-- /table -->\n"
    a, b = body.index(start_mark) + len(start_mark), body.index(end_mark)
    open(doc, "w").write(body[:a] + text + body[b:])
