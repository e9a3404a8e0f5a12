#!/usr/bin/env python3
"""Compare builds of the face model: recall by face width and processor time.

Every frame of a recall set (tools/make_recall_set.py) is letterboxed the way
the plug-in does it (bilinear scaling without anti-aliasing into a 640x640
canvas of grey 114, RGB, /255) and run through each model with ONNX Runtime on
one thread (CPU provider, sequential, all graph optimisations). A labelled
face counts as found when a detection with score >= 0.25 overlaps it with
IoU >= 0.4.

Processor time (time.process_time) is the median of many runs of one frame
of 1280x720 content and one of 1920x1080 content. With --valgrind each model
also runs under valgrind (--tool=none), whose emulated processor offers no
AVX-512 or AMX, so ONNX Runtime picks its AVX2 kernels; the processor time of
one Run there, relative to the first model, stands in for the AVX2-only ratio.

Usage:
  python tools/measure_model_variants.py --set DIR MODEL.onnx [MODEL.onnx ...]
      [--runs 30] [--valgrind] [--json OUT]
"""

from __future__ import annotations

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

SIZE = 640
FILL = 114
SCORE = 0.25
IOU = 0.4
BUCKETS = ("24-48", "48-96", "96-192", "192+")


def resize_bilinear(image: np.ndarray, width: int, height: int) -> np.ndarray:
    """Bilinear sampling at pixel centres, no anti-aliasing (OpenCV's INTER_LINEAR)."""
    in_h, in_w = image.shape[:2]

    def taps(count_out, count_in):
        pos = (np.arange(count_out, dtype=np.float32) + 0.5) * (count_in / count_out) - 0.5
        pos = np.clip(pos, 0, count_in - 1)
        low = np.floor(pos).astype(np.int64)
        high = np.minimum(low + 1, count_in - 1)
        return low, high, (pos - low).astype(np.float32)

    y0, y1, fy = taps(height, in_h)
    x0, x1, fx = taps(width, in_w)
    src = image.astype(np.float32)
    top = src[y0][:, x0] * (1 - fx)[None, :, None] + src[y0][:, x1] * fx[None, :, None]
    bottom = src[y1][:, x0] * (1 - fx)[None, :, None] + src[y1][:, x1] * fx[None, :, None]
    return top * (1 - fy)[:, None, None] + bottom * fy[:, None, None]


def letterbox(rgb: np.ndarray):
    """(tensor, scale, x offset, y offset): the plug-in's letterbox."""
    height, width = rgb.shape[:2]
    scale = min(SIZE / height, SIZE / width)
    new_w, new_h = int(np.floor(width * scale + 0.5)), int(np.floor(height * scale + 0.5))
    off_x, off_y = (SIZE - new_w) // 2, (SIZE - new_h) // 2
    canvas = np.full((SIZE, SIZE, 3), FILL, dtype=np.uint8)
    scaled = resize_bilinear(rgb, new_w, new_h)
    canvas[off_y:off_y + new_h, off_x:off_x + new_w] = np.clip(scaled + 0.5, 0, 255).astype(np.uint8)
    tensor = canvas.astype(np.float32).transpose(2, 0, 1)[None] / np.float32(255.0)
    return np.ascontiguousarray(tensor), scale, off_x, off_y


def session_for(path: str):
    import onnxruntime as ort

    options = ort.SessionOptions()
    options.graph_optimization_level = ort.GraphOptimizationLevel.ORT_ENABLE_ALL
    options.execution_mode = ort.ExecutionMode.ORT_SEQUENTIAL
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    options.log_severity_level = 3
    return ort.InferenceSession(path, options, providers=["CPUExecutionProvider"])


def run(session, tensor):
    return session.run([session.get_outputs()[0].name],
                       {session.get_inputs()[0].name: tensor})[0]


def iou(a, b) -> float:
    ix = max(0.0, min(a[2], b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[3], b[3]) - max(a[1], b[1]))
    inter = ix * iy
    union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / union if union > 0 else 0.0


def recall(session, frames) -> tuple[dict, list]:
    """Share of faces found per bucket, and the found/missed flag of every face."""
    found_flags, totals, hits = [], dict.fromkeys(BUCKETS, 0), dict.fromkeys(BUCKETS, 0)
    for picture, faces in frames:
        tensor, scale, off_x, off_y = letterbox(picture)
        rows = run(session, tensor)[0]
        rows = rows[rows[:, 4] >= SCORE]
        boxes = [((r[0] - off_x) / scale, (r[1] - off_y) / scale,
                  (r[2] - off_x) / scale, (r[3] - off_y) / scale) for r in rows]
        for face in faces:
            if face["bucket"] not in totals:
                continue
            found = any(iou(box, face["box"]) >= IOU for box in boxes)
            totals[face["bucket"]] += 1
            hits[face["bucket"]] += found
            found_flags.append((face["bucket"], found))
    return {b: 100.0 * hits[b] / totals[b] if totals[b] else float("nan") for b in BUCKETS}, found_flags


EMULATED_CHILD = """
import sys, time, numpy as np
sys.path.insert(0, {tools!r})
import measure_model_variants as m
session = m.session_for({model!r})
tensor = np.load({tensor!r})
m.run(session, tensor)
times = []
for _ in range({runs}):
    started = time.process_time()
    m.run(session, tensor)
    times.append(time.process_time() - started)
print("EMULATED_MS", 1000.0 * sorted(times)[len(times) // 2])
"""


def emulated_ms(model: str, tensor_path: str, runs: int) -> float:
    """Median processor time of one Run under valgrind (no AVX-512, no AMX)."""
    with tempfile.TemporaryDirectory() as tmp:
        script = Path(tmp) / "child.py"
        script.write_text(EMULATED_CHILD.format(
            tools=str(Path(__file__).resolve().parent), model=model,
            tensor=tensor_path, runs=runs))
        result = subprocess.run(["valgrind", "--tool=none", sys.executable, str(script)],
                                capture_output=True, text=True, check=False)
        match = re.search(r"EMULATED_MS (\S+)", result.stdout)
        if result.returncode != 0 or not match:
            raise RuntimeError(result.stderr[-2000:])
        return float(match.group(1))


def load_set(folder: Path):
    labels = json.loads((folder / "labels.json").read_text())
    return [(np.asarray(Image.open(folder / frame["file"]).convert("RGB")), frame["faces"])
            for frame in labels["frames"]]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--set", required=True, type=Path, help="folder from make_recall_set.py")
    parser.add_argument("models", nargs="+", help="model files; the first is the baseline")
    parser.add_argument("--runs", type=int, default=30, help="timed runs per frame size")
    parser.add_argument("--valgrind", action="store_true",
                        help="also time one Run under valgrind (AVX2 kernels)")
    parser.add_argument("--json", type=Path, help="write the numbers here as well")
    args = parser.parse_args(argv)

    frames = load_set(args.set)
    # Timing frames: a labelled frame with faces of several sizes, as 720p and
    # scaled to 1080p (same letterboxed content size, so the network's cost
    # should match; the frame side is measured by the C++ benchmark).
    sample = frames[len(frames) // 2][0]
    timing = {"720p": letterbox(sample)[0],
              "1080p": letterbox(resize_bilinear(sample, 1920, 1080).astype(np.uint8))[0]}

    results = []
    baseline_flags = None
    for model in args.models:
        session = session_for(model)
        by_bucket, flags = recall(session, frames)
        if baseline_flags is None:
            baseline_flags = flags
        lost = dict.fromkeys(BUCKETS, 0)
        for (bucket, base), (_, now) in zip(baseline_flags, flags):
            lost[bucket] += base and not now
        entry = {"model": model, "recall": by_bucket, "lost_vs_first": lost}
        results.append(entry)
        print(json.dumps(entry), flush=True)

    # Timing goes round the models one Run at a time, so that a busy machine
    # slows them all alike and the ratios hold.
    sessions = [session_for(entry["model"]) for entry in results]
    for name, tensor in timing.items():
        times = [[] for _ in sessions]
        for session in sessions:
            run(session, tensor)  # warm-up
        for _ in range(args.runs):
            for index, session in enumerate(sessions):
                started = time.process_time()
                run(session, tensor)
                times[index].append(time.process_time() - started)
        for entry, spent in zip(results, times):
            entry.setdefault("ms", {})[name] = 1000.0 * statistics.median(spent)

    if args.valgrind:
        with tempfile.TemporaryDirectory() as tmp:
            tensor_path = os.path.join(tmp, "frame.npy")
            np.save(tensor_path, timing["720p"])
            for entry in results:
                entry["valgrind_ms"] = emulated_ms(entry["model"], tensor_path, 3)
                print(entry["model"], "under valgrind:", entry["valgrind_ms"], flush=True)

    base = results[0]
    print()
    print("| model | ms 720p | ms 1080p | time vs first | AVX2 (valgrind) vs first | "
          + " | ".join(f"recall {b}" for b in BUCKETS) + " | faces the first finds, lost (by bucket) |")
    print("|---|---|---|---|---|" + "---|" * len(BUCKETS) + "---|")
    for entry in results:
        ratio = entry["ms"]["720p"] / base["ms"]["720p"]
        avx2 = (f"{entry['valgrind_ms'] / base['valgrind_ms']:.2f}"
                if "valgrind_ms" in entry else "-")
        print(f"| {Path(entry['model']).stem} | {entry['ms']['720p']:.1f} | "
              f"{entry['ms']['1080p']:.1f} | {ratio:.2f} | {avx2} | "
              + " | ".join(f"{entry['recall'][b]:.0f}" for b in BUCKETS)
              + " | " + "/".join(str(entry["lost_vs_first"][b]) for b in BUCKETS) + " |")
    if args.json:
        args.json.write_text(json.dumps(results, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
