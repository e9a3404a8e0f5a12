#!/usr/bin/env python3
"""Turns the benchmark results under out/bench/ into report.md and prints the summary table.

Reads (all written by scripts/bench into the same folder):
  bench.json     Google Benchmark JSON of the bench program (aggregates: median, mean, stddev, cv,
                 min, max over the repetitions)
  recall.json    recall by face width, before and now (nebulix_recall_bench)
  memory.json    the memory probe's samples
  load.txt       "<unix time> <1-min load> <5-min load> <15-min load>" lines sampled during the run
  phases.txt     "<phase> <seconds>" lines
  yolo26n.txt    optional: why no YOLO26n model was measured
  modes.json     the analysis modes side by side (nebulix_mode_bench); alone it makes a report of
                 that section only
  alloc.json     heap allocations per frame in each mode, by thread, and per step
                 (nebulix_alloc_bench); alone it makes a report of that section only
  coverage.json  sharp face-frames of the motion clips by analysis mode, analyses per second and
                 tracking (bench/motion_coverage.py); alone it makes a report of that section only
  tracker.json   the face tracker's processor time and allocations per frame
                 (nebulix_tracker_bench); alone it makes a report of that section only
Only the Python standard library is used.

Usage: report.py OUT_DIR
"""

import json
import os
import platform
import re
import subprocess
import sys
import time

FORMATS = ["I420", "NV12", "BGRA", "RGBA"]
SIZES = ["1280x720", "1920x1080", "3840x2160"]
FACES = [1, 3, 10]
SIGMAS = [3, 10, 81]

SIDES = [
    ("1_convert", "1_convert", "conversion to BGR (frame_to_bgr, the same both sides)"),
    ("2_shrink", "2_scale", "before: shrink to 640 lines (INTER_AREA); now: one resize to the model's scaled size "
                            "and the pass into the kept tensor (load_converted, full resolution)"),
    ("3_letterbox_tensor", "3_tensor", "before: letterbox into a fresh canvas and tensor (resize, BGR to RGB, "
                                       "1/255, split, copy); now: the tensor pass alone (part of the row above)"),
    ("4_run", "4_run", "Run, one intra-op thread (before: the network as built before, fp32 640; now: the bundled "
                       "one at full resolution)"),
    ("5_decode", "5_decode", "decoding of the output rows"),
    (None, "2_scale_coarse", "a coarse analysis: resize and tensor pass"),
    (None, "4_run_coarse", "a coarse analysis: Run"),
    ("total", "total", "the whole analysis, steps one after the other; now: analyse_frame with the default "
                       "settings (every analysis at full resolution)"),
    (None, "total_every4", "now, \"Volle Auflösung bei jeder n. Analyse\" 4: analyse_frame, the mean over many "
                           "analyses (one full, three coarse)"),
]


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def machine():
    cpuinfo = read_text("/proc/cpuinfo")
    models = re.findall(r"^model name\s*:\s*(.*)$", cpuinfo, re.M)
    mem = re.search(r"^MemTotal:\s*(\d+) kB", read_text("/proc/meminfo"), re.M)
    os_name = re.search(r'^PRETTY_NAME="?(.*?)"?$', read_text("/etc/os-release"), re.M)
    try:
        compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        compiler = "unknown"
    def first(key):
        found = re.search(rf"^{key}\s*:\s*(.*)$", cpuinfo, re.M)
        return found.group(1).strip() if found else "?"

    flags = set(first("flags").split())
    simd = [f for f in ("sse4_2", "avx", "avx2", "fma", "avx512f", "avx512bw", "avx512_vnni") if f in flags]
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    except OSError:
        lscpu = ""
    extra = [f"family {first('cpu family')} model {first('model')}", f"{float(first('cpu MHz') or 0):.0f} MHz"
             if first("cpu MHz") != "?" else ""]
    for key in ("Hypervisor vendor", "L2 cache", "L3 cache"):
        found = re.search(rf"^{key}:\s*(.*)$", lscpu, re.M)
        if found:
            extra.append(f"{key.replace(' vendor', '')} {found.group(1).strip()}")
    return {
        "cpu_detail": ", ".join(e for e in extra if e) + ("; SIMD " + " ".join(simd) if simd else ""),
        "cpu": models[0] if models else platform.processor() or "unknown",
        "logical_cpus": len(models) or os.cpu_count(),
        "usable_cpus": len(os.sched_getaffinity(0)),
        "memory_gib": round(int(mem.group(1)) / 1024 / 1024, 1) if mem else None,
        "os": os_name.group(1) if os_name else platform.platform(),
        "kernel": platform.release(),
        "compiler": compiler,
    }


def load_benchmarks(path):
    with open(path) as f:
        data = json.load(f)
    results = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") != "aggregate" or "error_occurred" in b:
            continue
        name = re.sub(r"/min_time:[^/]*|/repeats:\d+|/process_time|/real_time|/manual_time", "", b["run_name"])
        entry = results.setdefault(name, {"repetitions": b.get("repetitions"), "label": b.get("label", "")})
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ms")]
        agg = b["aggregate_name"]
        if b.get("aggregate_unit") == "percentage" or agg == "cv":
            entry[agg] = {"real": b["real_time"], "cpu": b["cpu_time"]}  # fractions
        else:
            entry[agg] = {"real": b["real_time"] * scale, "cpu": b["cpu_time"] * scale}
        for key in ("faces", "face0_width", "face0_height", "page_faults_per_call"):
            if key in b and agg == "median":
                entry[key] = b[key]
    errors = sorted({re.sub(r"/min_time:[^/]*|/repeats:\d+|/process_time|/real_time|/manual_time", "", b["run_name"]) + ": " + b.get("error_message", "")
                     for b in data.get("benchmarks", []) if b.get("error_occurred")})
    return data.get("context", {}), results, errors


def ms(value):
    if value is None:
        return "–"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    if value >= 0.1:
        return f"{value:.2f}"
    return f"{value:.4f}"


def cell(entry, kind="real"):
    if not entry or "median" not in entry:
        return "–"
    return f"{ms(entry['median'][kind])} ({ms(entry['min'][kind])}–{ms(entry['max'][kind])})"


def frame_key(size, fmt, faces, sigma, debug):
    return f"frame/{size}/{fmt}/faces:{faces}/sigma:{sigma}/debug:{1 if debug else 0}"


def table(header, rows, align=None):
    """Markdown table; also reads fine as plain text."""
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    align = align or ["l"] + ["r"] * (len(header) - 1)

    def line(values):
        cells = [str(v).ljust(w) if a == "l" else str(v).rjust(w) for v, w, a in zip(values, widths, align)]
        return "| " + " | ".join(cells) + " |"

    sep = "|" + "|".join(("-" * (w + 1) + ":" if a == "r" else "-" * (w + 2)) for w, a in zip(widths, align)) + "|"
    return "\n".join([line(header), sep] + [line(r) for r in rows])


def frame_table(results, kind="real"):
    header = ["frame, format, faces"] + [f"σ {s}" for s in SIGMAS] + [f"σ {s} + debug" for s in SIGMAS]
    rows = []
    for size in SIZES:
        for fmt in FORMATS:
            for faces in FACES:
                row = [f"{size} {fmt} {faces}"]
                for debug in (False, True):
                    for sigma in SIGMAS:
                        row.append(cell(results.get(frame_key(size, fmt, faces, sigma, debug)), kind))
                rows.append(row)
    return table(header, rows)


def analysis_rows(results, size):
    """Before and now side by side, processor time (the whole process) and wall time."""
    rows = []
    for before, now, text in SIDES:
        b = results.get(f"analysis/{size}/before/{before}") if before else None
        n = results.get(f"analysis/{size}/now/{now}")
        if before == "5_decode":
            b = n  # the same code on rows of the same shape
        if before is None:
            b = results.get(f"analysis/{size}/before/total") if now == "total_every4" else None
        ratio = "–"
        if b and n and n["median"]["cpu"]:
            ratio = f"{b['median']['cpu'] / n['median']['cpu']:.1f}x"
        rows.append([text, cell(b, "cpu") if b else "–", cell(n, "cpu") if n else "–", ratio,
                     cell(b) if b else "–", cell(n) if n else "–", faults(n) if n else "–"])
    return rows


def recall_lines(out):
    path = os.path.join(out, "recall.json")
    if not os.path.exists(path):
        return ["The recall set was not measured (no reference model or recall set)."]
    data = json.load(open(path))
    rows = []
    for b in data["buckets"]:
        f = b["faces"] or 1
        rows.append([b["width"], str(b["faces"]), f"{100 * b['found_before'] / f:.1f} %",
                     f"{100 * b['found_now'] / f:.1f} %", f"{100 * b.get('found_coarse', 0) / f:.1f} %",
                     str(b["lost"]), str(b["gained"])])
    return [f"{data['frames']} frames of 1280x720 (tools/make_recall_set.py), handed over as I420; a labelled face "
            "counts as found when a box of the analysis (confidence at least 0.25) overlaps it with an IoU of at "
            "least 0.4.", "",
            table(["face width px", "faces", "found before", "found now (full)", "found by a coarse analysis",
                   "found before, not now (full)", "found now (full), not before"], rows,
                  ["l", "r", "r", "r", "r", "r", "r"])]

MASK_STEPS = [
    ("blur_relative20_sigma100", "Weichzeichnen, relative strength 20 % (sigma 100: cells, small blur, enlarge)", 2.0),
    ("gaussian_sigma100", "for comparison: `cv::GaussianBlur` at sigma 100 on the same windows", None),
    ("blur_sigma81_exact", "for comparison: the exact blur at the slider's top, sigma 81", None),
    ("mosaic_relative20_cell100", "Verpixeln, relative strength 20 % (cells of 100 px)", 1.0),
    ("fill", "Einfarbig füllen", 1.0),
]
MASK_PASSES = ["blur", "mosaic", "fill"]


def mask_rows(results):
    rows = []
    for key, text, target in MASK_STEPS:
        row = [text]
        for fmt in ("I420", "BGRA"):
            row.append(cell(results.get(f"mask/1920x1080/{fmt}/face:500/{key}")))
        row.append(f"≤ {target:g} ms" if target else "")
        rows.append(row)
    return rows


def mask_pass_rows(results):
    return [[style, cell(results.get(f"mask/1920x1080/I420/faces:3x300/relative:20/{style}")),
             cell(results.get(f"mask/1920x1080/I420/faces:3x300/relative:20/{style}"), "cpu"), "≤ 3 ms"]
            for style in MASK_PASSES]


STAGE_HEADER = ["step", "CPU ms before", "CPU ms now", "before / now", "wall ms before", "wall ms now",
                "page faults per call (now)"]
STAGE_ALIGN = ["l", "r", "r", "r", "r", "r", "r"]


def faults(entry):
    value = entry.get("page_faults_per_call")
    return "–" if value is None else f"{value:,.0f}"


def load_samples(path):
    samples = []
    for line in read_text(path).splitlines():
        parts = line.split()
        if len(parts) >= 2:
            try:
                samples.append((float(parts[0]), float(parts[1])))
            except ValueError:
                pass
    return samples


MODE_NAMES = {0: "0 on the frame thread", 1: "1 lookahead", 2: "2 background"}


def modes_table(data):
    rows = []
    for m in data["modes"]:
        rows.append([MODE_NAMES.get(m["mode"], str(m["mode"])), f"{m['median_ms']:.2f}", f"{m['p99_ms']:.2f}",
                     f"{m['max_ms']:.2f}", f"{m['mean_ms']:.2f}", str(m["analyses"]), str(m["estimated"]),
                     str(m["peak_held"]), f"{m['peak_held_bytes'] / 1048576:.1f} MiB",
                     f"{m['faces_masked']} / {m['handed_on']}"])
    return table(["mode", "median ms", "p99 ms", "max ms", "mean ms", "analyses", "late frames",
                  "peak kept frames", "kept memory", "faces masked / frames"], rows)


def modes_lines(out):
    """The analysis modes side by side, from modes.json."""
    data = json.loads(read_text(os.path.join(out, "modes.json")) or "null")
    if not data:
        return []
    lines = ["## Analysis modes side by side", ""]
    lines.append(f"`filter_video` on {data['frames']} frames of {data['width']}x{data['height']} {data['format']} "
                 f"at {data['fps']} fps, paced as a live source delivers them, every frame counted (due frames "
                 "included), default model and settings (blur strength 10, 20 analyses per second, longest "
                 "delay 400 ms), one mode after the other in one process and one run. The picture is the "
                 "benchmark's photograph picture; faces masked are summed over the frames handed on. Kept "
                 "memory is the pixel memory of the frames the lookahead mode kept at its peak.")
    lines.append("")
    lines.append(modes_table(data))
    earlier = json.loads(read_text(os.path.join(out, "modes-loaded-run.json")) or "null")
    if earlier:
        lines.append("")
        lines.append("An earlier run of the same benchmark while other builds kept the machine busy (1-minute load "
                     "about 10 on the two cores):")
        lines.append("")
        lines.append(modes_table(earlier))
    lines.append("")
    for name, heading in (("e2e-modes.json", ""),
                          ("e2e-modes-loaded.json", "An earlier OBS run of the same scenarios while other builds "
                                                    "kept the machine busy (load about 10):")):
        e2e = json.loads(read_text(os.path.join(out, name)) or "null")
        if not e2e:
            continue
        lines.append("")
        lines.append(heading or ("OBS end to end (tests/e2e/run_e2e.py --modes-json, one run per mode in one session "
                                 "of runs, the sample clip at 1280x720, every setting at its default but the mode; "
                                 "goal for modes 1 and 2: tick_sources p99 within 10 ms and lagged frames within 5 "
                                 "points of the run without the filter):"))
        lines.append("")
        rows = [[k, str(v.get("tick_sources_p99_ms")), str(v.get("lagged_percent"))]
                for k, v in e2e.items() if "tick_sources_p99_ms" in v]
        if rows:
            lines.append(table(["run", "tick_sources p99 ms", "lagged frames %"], rows))
        sharp = e2e.get("mode 2 sharp")
        if sharp:
            lines.append("")
            lines.append(f"Mode 2 (blur strength fitted to the clip's faces, scenario `background`): the independent "
                         f"detector found a face on {sharp['with_face']} of {sharp['distinct']} distinct recorded "
                         f"frames; without the filter on {sharp['plain_with_face']} of {sharp['plain_distinct']}.")
        lines += crossing_lines(e2e.get("crossing sharp"))
        lines.append("")
    lines.append("Goal for modes 1 and 2: median at most 3 ms, 99th percentile at most 6 ms. The worker runs below "
                 "the host's threads (SCHED_BATCH on Linux), so on a busy machine it gets fewer analyses done than "
                 "mode 0, which takes them from the frame thread: see the analyses and late frames columns. On "
                 "a machine shared with other builds the percentiles mostly measure waiting for a core.")
    lines.append("")
    return lines


def crossing_lines(runs):
    """The crossing clip's faces left sharp per run (scenarios crossing-*), with and without tracking."""
    if not runs:
        return []
    rows = []
    for name, r in runs.items():
        delay = r.get("max_delay_ms")
        mode = str(r["analysis_mode"])
        if r["analysis_mode"] == 1:
            mode += f", {delay} ms" if delay else ", default delay"
        goal = r.get("goal_percent")
        rows.append([f"`{name}`", mode, "on" if r["track_faces"] else "off",
                     f"{r['sharp']} of {r['judged']}", f"{100 * r['sharp'] / max(r['judged'], 1):.1f}",
                     str(r.get("lost_after_masked", "")),
                     "" if goal is None else f"{goal:g}", str(r["frames_per_second"]),
                     str(r.get("estimated_at_least") or "")])
    return ["", "Crossing clip (two faces crossing the frame, every face on every distinct recorded frame judged; "
                "blur strength fitted to the widest face, every other setting at its default but those named; "
                "sharp after masked: face-frames sharp after the same face was masked on its way across; "
                "frames/s: distinct frames a recorded second; longest delay: frames the log counts as gone on "
                "with estimated boxes, at least):", "",
            table(["run", "mode", "tracking", "faces sharp", "%", "sharp after masked", "goal %", "frames/s",
                   "longest delay"], rows)]


THREAD_NAMES = [("frame", "frame thread (inside filter_video)"), ("worker", "analysis worker"),
                ("mask", "mask thread"), ("other", "other threads")]


def alloc_lines(out):
    """Heap allocations per frame in steady state, from alloc.json."""
    data = json.loads(read_text(os.path.join(out, "alloc.json")) or "null")
    if not data:
        return []
    runs = data["runs"]
    lines = ["## Allocations per frame", "",
             f"Every call to malloc, calloc, realloc, memalign, posix_memalign and aligned_alloc in the process "
             f"(and so every operator new) counted by the thread that made it (`nebulix_alloc_bench`, which alone "
             f"links the counting allocator), with the filter's default settings but the mode, on {data['format']} "
             f"frames of the bench picture (photographs with faces) at {data['fps']} fps in real time. Counted "
             f"after a warm-up of {data['warmup_frames']} frames ({data['warmup_frames'] / data['fps']:.0f} s), "
             "divided by the frames counted. The frame thread is counted inside `filter_video` only; the "
             "sync mode analyses there. \"≥128 KiB\" counts requests the C library would map fresh; page "
             "faults are the process's minor faults per frame.", ""]
    rows = []
    for r in runs:
        frames = max(r["frames"], 1)
        for i, (key, name) in enumerate(THREAD_NAMES):
            t = r["threads"][key]
            per_analysis = ""
            if (key == "worker" and r["mode"] != 0) or (key == "frame" and r["mode"] == 0):
                per_analysis = f"{t['calls'] / max(r['analyses'], 1):.1f}"
            rows.append([f"{r['width']}x{r['height']}" if i == 0 else "",
                         MODE_NAMES.get(r["mode"], str(r["mode"])) if i == 0 else "", name,
                         f"{t['calls'] / frames:.2f}", f"{t['bytes'] / frames:,.0f}", f"{t['large'] / frames:.2f}",
                         f"{t['largest']:,}", per_analysis,
                         f"{r['analyses']} / {r['page_faults'] / frames:.1f}" if i == 0 else "",
                         f"{r['faces_masked']} / {r['handed_on']}" if i == 0 else ""])
    lines.append(table(["frames", "mode", "thread", "allocations per frame", "bytes per frame", "≥128 KiB per frame",
                        "largest request (bytes)", "allocations per analysis", "analyses / page faults per frame",
                        "faces masked / frames"], rows, ["l", "l", "l", "r", "r", "r", "r", "r", "r", "r"]))
    steps = data.get("steps") or []
    if steps:
        lines += ["", "The same steps one by one on one thread (the default settings; the faces masked are those "
                      "the analysis found on the picture):", ""]
        srows = [[f"{x['width']}x{x['height']}", x["step"], str(x["calls"]), f"{x['allocations'] / x['calls']:.1f}",
                  f"{x['bytes'] / x['calls']:,.0f}", f"{x['largest']:,}"] for x in steps]
        lines.append(table(["frames", "step", "calls", "allocations per call", "bytes per call",
                            "largest request (bytes)"], srows, ["l", "l", "r", "r", "r", "r"]))
    lines += ["", "What remains comes from the libraries, not from the filter's own code: ONNX Runtime's Run "
                  "(its executor's bookkeeping for every node; the tensors themselves come from its arena; compare "
                  "\"Run alone\" with the analysis step), OpenCV's resize (one work buffer per analysis) and "
                  "OpenCV's GaussianBlur (its kernels and row buffers, a few per plane and face, on the thread that "
                  "masks). Everything the filter needs per frame or per analysis is kept by the instance and reused; "
                  "it is made again only when the frame's size or format changes, or when more frames, faces or "
                  "analyses are in hand than ever before.", ""]
    return lines


def tracker_lines(out):
    """The face tracker's cost per frame, from tracker.json."""
    data = json.loads(read_text(os.path.join(out, "tracker.json")) or "null")
    if not data:
        return []
    lines = ["## Face tracker between analyses", "",
             f"`nebulix_tracker_bench`: faces of the bench picture's sizes (8 to 15 % of the frame width) moving "
             f"on small circles and zooming by 5 %, {data['fps']} fps, {data['analyses_per_second']} analyses a "
             "second correcting the tracks with the true boxes: on the frame analysed (correct), or, in the rows "
             f"marked late, {data['runs'][0].get('late_frames', 3)} frames later (keep_for_analysis on the frame "
             "analysed, one analysis at a time, correct_late when it arrives). Processor time of the frame thread "
             "per frame (follow, the analysis's correction when one is due, boxes), mean, 95th percentile and maximum over "
             f"the frames counted after a warm-up of {data['warmup_frames']} frames; the grey picture's read "
             "alone, and correct alone per analysis. Allocations: every malloc and its kin on that thread "
             "while counting (the counting allocator).", ""]
    rows = [[f"{r['width']}x{r['height']}", r["format"] + (" late" if r.get("late") else ""), str(r["faces"]), f"{r['mean_ms']:.3f}",
             f"{r['p95_ms']:.3f}", f"{r['max_ms']:.3f}", f"{r['luma_ms']:.3f}", f"{r['correct_ms']:.3f}",
             f"{r['tracks']:.1f}", f"{r['allocations'] / max(r['frames'], 1):.2f}"] for r in data["runs"]]
    lines.append(table(["frames", "format", "faces", "ms per frame", "p95 ms", "max ms", "luma read ms",
                        "ms per correction", "tracks", "allocations per frame"], rows,
                       ["l", "l", "r", "r", "r", "r", "r", "r", "r", "r"]))
    lines += ["", "Target: 1 ms of processor time per 1080p frame with 5 faces.", ""]
    return lines


def runner_lines(out):
    """The runner's throughput, one after the other against overlapped, from runner.json."""
    data = json.loads(read_text(os.path.join(out, "runner.json")) or "null")
    if not data:
        return []
    modes = []
    for run in data["runs"]:
        if run["mode"] not in modes:
            modes.append(run["mode"])
    def median(values):
        values = sorted(values)
        return values[len(values) // 2] if len(values) % 2 else (values[len(values) // 2 - 1] + values[len(values) // 2]) / 2
    rows = []
    fps = {}
    for mode in modes:
        runs = [r for r in data["runs"] if r["mode"] == mode]
        fps[mode] = median([r["fps"] for r in runs])
        cpu = median([r["cpu_s"] for r in runs])
        frames = runs[0]["frames"]
        wall = median([r["wall_s"] for r in runs])
        inside = median([r.get("filter_ms", 0.0) for r in runs])
        rows.append([mode, f"{fps[mode]:.1f}", ", ".join(f"{r['fps']:.1f}" for r in runs), f"{cpu:.1f}",
                     f"{1000 * cpu / frames:.0f}", f"{wall:.1f}", f"{1000 * wall / frames:.0f}", f"{inside:.0f}"])
    width, height, rate = (data["video"].split(",") + ["?", "?", "?"])[:3]
    lines = ["## Command-line runner: reading, filter and writing overlapped", "",
             f"`nebulix-blur` with its default settings on the sample clip ({data['clip']}, {width}x{height}, "
             f"{rate} fps, {data['runs'][0]['frames']} frames, H.264 with an AAC track), the same binary run "
             f"{len(data['runs']) // max(len(modes), 1)} times each way, alternating; {data['nproc']} logical CPUs, "
             f"load before the run {' '.join(data['load_before'])}. Processor time is user and system time of the "
             "runner process, all its threads.", "",
             table(["How", "Frames/s (median)", "Each run", "Processor s (median)", "Processor ms per frame",
                    "Wall s (median)", "Wall ms per frame", "ms per frame inside filter_video"], rows), "",
             "The filter's own time per frame (inside `filter_video`, on the filter's thread) is the part no overlap "
             "can hide: overlapped, a frame cannot take less wall time than that.", ""]
    if len(modes) >= 2 and fps[modes[0]] > 0:
        lines += [f"Overlapped / one after the other: **{fps[modes[1]] / fps[modes[0]]:.2f}x** frames per second.", ""]
    if len(modes) >= 3 and fps[modes[2]] > 0:
        lines += [f"Today's defaults (lookahead, faces tracked) / the defaults before tracking (sync): "
                  f"**{fps[modes[1]] / fps[modes[2]]:.2f}x** frames per second.", ""]
    return lines


def coverage_rows(data):
    """One row per analysis mode and rate (with and without tracking in one cell each, when it was
    measured), then the comparison rows: sharp face-frames per clip, all of them, processor seconds
    per second of video and frames per second."""
    names = [c["name"] for c in data["clips"]]
    floor = next((r["cpu_per_video_s"] for r in data["rows"] if r["sample_fps"] == 1), None)
    grouped = {}
    for row in data["rows"]:
        grouped.setdefault(row["label"], []).append(row)
    rows = []
    for label, runs in grouped.items():
        runs.sort(key=lambda r: r["track_faces"])
        both = lambda f: " / ".join(f(r) for r in runs)
        rows.append([label] + [both(lambda r, n=n: str(r["clips"][n]["sharp"])) for n in names]
                    + [both(lambda r: f"{r['sharp']} ({100 * r['sharp'] / max(r['face_frames'], 1):.0f} %)"),
                       both(lambda r: f"{r['cpu_per_video_s']:.2f}"),
                       both(lambda r: f"{r['cpu_per_video_s'] - floor:.2f}" if floor is not None else "–"),
                       both(lambda r: f"{r['fps']:.0f}")])
    return ["setting"] + names + ["all", "processor s per s of video", "of it the analyses", "frames/s"], rows


def coverage_lines(out):
    """Sharp face-frames of the motion clips, from coverage.json."""
    data = json.loads(read_text(os.path.join(out, "coverage.json")) or "null")
    if not data:
        return []
    faces = data["rows"][0]["clips"]
    header, rows = coverage_rows(data)
    tracking = ("Cells with two numbers: without / with `--track-faces`." if data["tracking"] else
                "This runner has no `--track-faces` yet: the columns with tracking are left out.")
    return (["## Faces in motion: sharp face-frames on the motion clips", "",
             "`nebulix-blur` on the motion clips (`tools/make_motion_clips.py`, 1280x720, 30 fps):", ""]
            + [f"- {c['name']} ({c['frames']} frames, {faces[c['name']]['face_frames']} face-frames judged): "
               f"{c['description']}" for c in data["clips"]]
            + ["", "Every run writes the clip losslessly (FFV1) with the runner's other settings at its defaults, "
               "and `tools/motion_coverage.py` judges every face on every frame: sharp when the middle of its true "
               "box (the inner 60 %) keeps at least a third of its detail (Laplacian variance against the clip's "
               "own frame); faces with less than half of their box in the frame are not judged. " + tracking + " "
               "Processor time is the runner process's user and system time (reading, the analyses, masking and "
               "lossless writing, all threads) divided by the clips' duration; the analyses' share is that less "
               "the run with one analysis a second (the floor: reading, masking and writing). Frames per second "
               "of the runs, one after the other. "
               "The background mode's counts depend on the machine's speed and load. "
               f"{data['nproc']} logical CPUs, load before {' '.join(data['load_before'])}, after "
               f"{' '.join(data['load_after'])}; {data['seconds']:.0f} s in all.", "",
               table(header, rows), ""])


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    if not os.path.exists(os.path.join(out, "bench.json")):
        m = machine()
        loads = load_samples(os.path.join(out, "load.txt"))
        parts = [name for name, file in (("analysis modes", "modes.json"), ("allocations per frame", "alloc.json"),
                                         ("face tracker", "tracker.json"), ("command-line runner", "runner.json"),
                                         ("faces in motion", "coverage.json"))
                 if os.path.exists(os.path.join(out, file))]
        lines = ["# Benchmarks: " + " and ".join(parts), "",
                 f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; machine {m['cpu']}, "
                 f"{m['logical_cpus']} logical CPUs, shared with other builds"
                 + (f" (1-minute load median {sorted(v for _, v in loads)[len(loads) // 2]:.1f})" if loads else "")
                 + ".", ""] + (modes_lines(out) + alloc_lines(out) + tracker_lines(out) + runner_lines(out)
                               + coverage_lines(out))
        with open(os.path.join(out, "report.md"), "w") as f:
            f.write("\n".join(lines) + "\n")
        print("\n".join(lines))
        return
    context, results, errors = load_benchmarks(os.path.join(out, "bench.json"))
    memory = json.loads(read_text(os.path.join(out, "memory.json")) or "null")
    loads = load_samples(os.path.join(out, "load.txt"))
    phases = [line.split(None, 1) for line in read_text(os.path.join(out, "phases.txt")).splitlines() if line.strip()]
    yolo_note = read_text(os.path.join(out, "yolo26n.txt")).strip()
    m = machine()

    lines = []
    add = lines.append
    add("# Benchmarks of the frame pass and the detection pass")
    add("")
    run_time = os.path.getmtime(os.path.join(out, "bench.json"))
    add(f"Run of {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime(run_time))}, written by `scripts/bench`.")
    add("")
    add("## Machine")
    add("")
    add(f"- CPU: {m['cpu']} ({m['cpu_detail']}), {m['logical_cpus']} logical CPUs ({m['usable_cpus']} usable by "
        f"this process), {m['memory_gib']} GiB memory")
    add(f"- System: {m['os']}, kernel {m['kernel']}; compiler: {m['compiler']}; release build (-O3, "
        "CMAKE_BUILD_TYPE=Release)")
    add(f"- OpenCV {context.get('opencv_version', '?')} with {context.get('opencv_threads', '?')} threads "
        f"(cv::getNumThreads, as in the host); ONNX Runtime {context.get('onnxruntime_version', '?')} on the CPU "
        "with one intra-op thread and sequential execution (the filter's session options)")
    if loads:
        values = [v for _, v in loads]
        add(f"- Load (1-minute average, sampled every few seconds during the run): start {values[0]:.2f}, "
            f"median {sorted(values)[len(values) // 2]:.2f}, max {max(values):.2f}, end {values[-1]:.2f} (the bench "
            "itself accounts for about 1). "
            "The machine is shared: with a load above the core count the wall times below include waiting for "
            "a core; the CPU columns count the CPU time of the whole process (OpenCV's worker threads included) "
            "and not the waiting.")
    if phases:
        add("- Duration: " + ", ".join(f"{p[0]} {float(p[1]):.0f} s" for p in phases if len(p) == 2))
    add(f"- Picture in the frames: {context.get('picture', '?')}")
    add("")
    fmt_s = lambda v: f"{float(v):g} s" if v else "?"
    add("All times are milliseconds per call: the median over the repetitions, with the smallest and largest "
        f"repetition in brackets. Repetitions: {context.get('repetitions', '?')} per case "
        f"({context.get('heavy_repetitions', '?')} for 3840x2160 at sigma 81). A repetition is the mean of as "
        f"many calls as fit its minimum time ({fmt_s(context.get('frame_min_time'))} for frame-pass cases, "
        f"{fmt_s(context.get('analysis_min_time'))} for analysis cases; at least one call). Wall time is what "
        "the host's video thread waits; it is the main figure.")
    add("")

    add("## Frame pass on frames that are not analysed")
    add("")
    add("`filter_video` on a frame that is not due for analysis (`next_analysis_ts` far ahead) with the given "
        "number of held faces (widths 8 % to 15 % of the frame width, 1.25 times as high, spread over the "
        "frame on a grid), blur on, at blur strength (sigma) 3, 10 and 81, without and with the debug overlay. "
        "Planes are padded to 64-byte line sizes. Cases at 3840x2160 and sigma 81 have fewer repetitions.")
    add("")
    add(frame_table(results))
    add("")
    empty = results.get("frame/1920x1080/I420/faces:0/sigma:10/debug:0")
    if empty:
        add(f"A pass with no held face and debug off (1920x1080 I420) costs {cell(empty)} ms.")
        add("")
    add("CPU time of the whole process for the same cases (all threads, OpenCV's workers included; it leaves "
        "out the waiting for a core that inflates wall time on a busy machine):")
    add("")
    add(frame_table(results, "cpu"))
    add("")

    add("## Pixel formats")
    add("")
    add("The frame pass as above (1920x1080, 3 held faces, sigma 10, debug off) in the formats cameras and 10-bit "
        "media deliver, next to I420 from the same run; then `frame_to_bgr` alone, 1920x1080, for every format.")
    add("")
    add(table(["Format", "frame pass (ms)", "CPU (ms)"],
              [[fmt, cell(results.get(frame_key("1920x1080", fmt, 3, 10, False))),
                cell(results.get(frame_key("1920x1080", fmt, 3, 10, False)), "cpu")]
               for fmt in ("I420", "YUY2", "I422", "P010")]))
    add("")
    conversions = sorted(k for k in results if k.startswith("convert/"))
    add(table(["Format", "frame_to_bgr (ms)", "CPU (ms)"],
              [[k.split("/")[-1], cell(results[k]), cell(results[k], "cpu")] for k in conversions]))
    add("")

    if any(k.startswith("mask/") for k in results):
        add("## Masking styles and relative strength")
        add("")
        add("The mask step alone (`mask_face`) for one face box of 500 x 625 px in a 1920x1080 frame (region with "
            "margins 624 x 781 px), at relative strength 20 % (sigma or cell size 100), next to OpenCV's Gaussian "
            "at the same sigma on the same windows:")
        add("")
        add(table(["mask step", "I420 wall ms", "BGRA wall ms", "target"], mask_rows(results),
                  ["l", "r", "r", "r"]))
        add("")
        add("The whole frame pass without analysis (`filter_video`, faces held), 1920x1080 I420, three faces of "
            "300 x 375 px, relative strength 20 % (sigma or cell size 60):")
        add("")
        add(table(["style", "wall ms", "CPU ms", "target"], mask_pass_rows(results), ["l", "r", "r", "r"]))
        add("")

    add("## One analysis, before and now, default settings")
    add("")
    add("Each step is timed on its own with the data the real analysis hands on, and each side's total runs "
        "its steps one after the other. Before: the frame-side steps as the filter ran them before (kept in "
        "`bench/analysis_before.cpp`) and the bundled network as it was built before (fp32 at 640, "
        "`tools/build_default_model.py --variant reference`). Now: `prepare_analysis` and `analyse_prepared` "
        "with the bundled model. CPU is the whole process's processor time, OpenCV's helper threads included.")
    add("")
    stage_tables = {}
    for size, text in (("720p", "1280x720 I420"), ("1080p", "1920x1080 I420")):
        stage_tables[size] = analysis_rows(results, size)
        add(f"{text}:")
        add("")
        add(table(STAGE_HEADER, stage_tables[size], STAGE_ALIGN))
        add("")
    add("## Recall by face width, before and now")
    add("")
    for line in recall_lines(out):
        add(line)
    add("")

    add("## Run alone")
    add("")
    run_rows = []
    for name, text in [("run/default_face_model", "default face model (.deps/models/yolo26n-face.onnx)"),
                       ("run/reference_face_model", "the bundled network as built before (fp32, 640)"),
                       ("run/yolo26n_640_untrained", "YOLO26n architecture at 640, untrained, end to end")]:
        e = results.get(name)
        if e:
            run_rows.append([text, e.get("label", "").replace("output ", ""), cell(e), cell(e, "cpu"),
                             f"{100 * e['cv']['real']:.1f} %" if "cv" in e else "–"])
    add(table(["model", "output", "wall ms", "CPU ms", "CV (wall)"], run_rows, ["l", "l", "r", "r", "r"]))
    add("")
    info = read_text(os.path.join(out, "yolo26n-build-info.json"))
    if "run/yolo26n_640_untrained" in results and info:
        i = json.loads(info)
        add(f"The YOLO26n model: {i.get('source')}, torch {i.get('torch')}, {i.get('weights')}, "
            f"{i.get('parameters'):,} parameters, {i.get('gflops_at_640')} GFLOPs at 640 (as the package counts "
            f"them), exported to ONNX opset {i.get('opset')} with the one-to-one head and its top-k selection in "
            "the graph (input [1,3,640,640], output [1,300,6]). Its cost does not depend on the weights.")
    elif yolo_note:
        add("No model of the YOLO26n architecture was measured: " + yolo_note)
    add("")

    due = results.get("analysis/due_frame")
    if due:
        per = due["median"]["real"]
        add("## What this means for the video thread")
        add("")
        add(f"A due frame costs {ms(per)} ms at 1920x1080 I420 (analysis and blur). At the default 20 analyses "
            f"per second that is {20 * per / 1000:.2f} s of work per second of video on the host's frame thread, "
            f"before any frame between analyses is blurred; about {1000 / per:.0f} analyses per second would "
            "fill the thread completely. A frame of 30 fps video has 33 ms.")
        add("")
    for line in modes_lines(out) + alloc_lines(out) + tracker_lines(out) + runner_lines(out) + coverage_lines(out):
        add(line)
    add("## Memory")
    add("")
    if memory:
        s = {x["stage"]: x for x in memory["samples"]}
        runs = [x for x in memory["samples"] if x["stage"] in ("after_first_analysis", "analyses")]
        before, created = s.get("before_create"), s.get("after_create")
        first = s.get("after_first_analysis")
        last = runs[-1] if runs else None
        mib = lambda kib: f"{kib / 1024:.1f} MiB"
        add(f"A filter instance with the default model, driven by `filter_video` over {memory['frame']} frames "
            f"that are all due for analysis (timestamps 50 ms apart, 20 analyses per second), "
            f"{memory['analyses']} analyses in all ({memory.get('not_analysed', 0)} frames not analysed). "
            "VmHWM is the peak resident memory of the process, VmRSS the current one.")
        add("")
        cycles = [x for x in memory["samples"] if x["stage"] == "create_analyse_destroy"]
        rows = [[x["stage"].replace("_", " "), x["analyses"], mib(x["vm_rss_kib"]), mib(x["vm_hwm_kib"]),
                 f"{x['seconds']:.1f}"] for x in memory["samples"]
                if x["stage"] in ("before_create", "after_create", "after_first_analysis", "after_destroy",
                                  "after_malloc_trim")
                or x is last or (x["stage"] == "analyses" and x["analyses"] in (100, 500, 1000, 1500))]
        add(table(["point", "analyses", "VmRSS", "VmHWM", "s"], rows, ["l", "r", "r", "r", "r"]))
        add("")
        if before and created and first and last:
            add(f"- The instance with its loaded session adds {mib(created['vm_rss_kib'] - before['vm_rss_kib'])} "
                f"of resident memory; the first analysis another "
                f"{mib(first['vm_rss_kib'] - created['vm_rss_kib'])}; peak of the process "
                f"{mib(last['vm_hwm_kib'])} ({mib(last['vm_hwm_kib'] - before['vm_rss_kib'])} above the process "
                "before the instance).")
            # Growth: least-squares slope of VmRSS over the analyses after the first 10 %.
            tail = [x for x in runs if x["analyses"] >= max(2, memory["analyses"] // 10)]
            if len(tail) >= 3:
                n = len(tail)
                xs = [x["analyses"] for x in tail]
                ys = [x["vm_rss_kib"] for x in tail]
                mx, my = sum(xs) / n, sum(ys) / n
                slope = sum((a - mx) * (b - my) for a, b in zip(xs, ys)) / max(sum((a - mx) ** 2 for a in xs), 1)
                add(f"- From analysis {xs[0]} to {xs[-1]} VmRSS went from {mib(ys[0])} to {mib(ys[-1])} "
                    f"(range {mib(min(ys))} to {mib(max(ys))}); fitted growth {slope * 1000:.1f} KiB per 1000 "
                    f"analyses. VmHWM at analysis {xs[0]}: {mib(tail[0]['vm_hwm_kib'])}, at the end: "
                    f"{mib(tail[-1]['vm_hwm_kib'])}.")
            ad = s.get("after_destroy")
            if ad:
                add(f"- After filter_destroy VmRSS is {mib(ad['vm_rss_kib'])}.")
            if cycles:
                rss = [x["vm_rss_kib"] for x in cycles]
                add(f"- Then {len(cycles)} more instances, one after the other, each created, given one analysis "
                    f"and destroyed: VmRSS after each cycle between {mib(min(rss))} and {mib(max(rss))}, "
                    f"{mib(rss[0])} after the first and {mib(rss[-1])} after the last"
                    + f". Peak {mib(cycles[-1]['vm_hwm_kib'])}.")
            trim = s.get("after_malloc_trim")
            if trim:
                add(f"- After the last instance, malloc_trim(0) (the C library returns the free memory it keeps "
                    f"for reuse) brings VmRSS to {mib(trim['vm_rss_kib'])}, against {mib(before['vm_rss_kib'])} "
                    "before the first instance.")
        add("")
    else:
        add("The memory probe did not run.")
        add("")

    if errors:
        add("## Cases that failed")
        add("")
        for e in errors:
            add(f"- {e}")
        add("")

    report = "\n".join(lines)
    with open(os.path.join(out, "report.md"), "w") as f:
        f.write(report)

    # The table on the terminal: the frame pass, then the analysis step, Run and memory in brief.
    print("Frame pass, frames not analysed: wall ms, median (min–max) over the repetitions")
    print(frame_table(results))
    print()
    for size, rows in stage_tables.items():
        print(table([f"analysis {size} I420"] + STAGE_HEADER[1:], rows, STAGE_ALIGN))
        print()
    print("\n".join(recall_lines(out)[2:]))
    if any(k.startswith("mask/") for k in results):
        print()
        print(table(["mask step, one 500 px face, 1920x1080", "I420 wall ms", "BGRA wall ms", "target"],
                    mask_rows(results), ["l", "r", "r", "r"]))
        print()
        print(table(["frame pass 1080p I420, 3 faces of 300 px, 20 %", "wall ms", "CPU ms", "target"],
                    mask_pass_rows(results), ["l", "r", "r", "r"]))
    print()
    print(table(["Run alone", "output", "wall ms", "CPU ms", "CV (wall)"], run_rows, ["l", "l", "r", "r", "r"]))
    if "run/yolo26n_640_untrained" not in results and yolo_note:
        print("YOLO26n: " + yolo_note)
    for line in lines:
        if line.startswith(("- The instance", "- From analysis", "- Then ", "- After the last")):
            print(line)
    coverage = json.loads(read_text(os.path.join(out, "coverage.json")) or "null")
    if coverage:
        print()
        print("Sharp face-frames on the motion clips" + (" (without / with --track-faces)" if coverage["tracking"] else ""))
        print(table(*coverage_rows(coverage)))
    loads_text = ""
    if loads:
        values = [v for _, v in loads]
        loads_text = f" Load during the run: median {sorted(values)[len(values) // 2]:.2f}, max {max(values):.2f}."
    print(f"\nMachine: {m['cpu']} ({m['cpu_detail']}), {m['logical_cpus']} logical CPUs.{loads_text}")
    print(f"Report: {os.path.join(out, 'report.md')}")
    if errors:
        print("Failed cases: " + "; ".join(errors))


if __name__ == "__main__":
    main()
