#!/usr/bin/env python3
"""The runner's throughput on the 720p sample clip with its default settings: reading, filter and
writing one after the other on one thread (--no-overlap, as the runner worked before) against the
three overlapped on their own threads, and against the defaults the runner had before it tracked
faces and looked ahead (the sync mode, no tracking), from the same binary in one run, the three
alternating so that a change in the machine's load meets each.

Measures for every run the wall time, frames per second, the processor time (user and system of
the runner process, all its threads) and the mean time per frame inside filter_video (the part
no overlap can hide), and writes them to a JSON file for bench/report.py.

Usage: runner_throughput.py --blur BUILD/nebulix-blur --model MODEL --clip CLIP.mp4 --json OUT.json
                            [--rounds N]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

BEFORE = "the defaults before tracking (sync, --no-track-faces), overlapped"
MODES = [("one after the other (--no-overlap)", ["--no-overlap"]), ("overlapped (default)", []),
         (BEFORE, ["--analysis-mode", "sync", "--no-track-faces"])]


def run_once(blur, model, clip, extra, out_dir):
    out = os.path.join(out_dir, "out.mp4")
    command = [blur, clip, "--model", model, "-o", out] + extra
    before = os.times()
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True)
    wall = time.monotonic() - start
    after = os.times()
    if done.returncode != 0:
        raise SystemExit(f"runner_throughput: {' '.join(command)} failed: {done.stderr.strip()}")
    frames = int(re.search(r"frames:\s+(\d+)", done.stdout).group(1))
    filter_ms = float(re.search(r"ms per frame:\s+mean ([0-9.]+)", done.stdout).group(1))
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return {"frames": frames, "wall_s": wall, "cpu_s": cpu, "fps": frames / wall, "filter_ms": filter_ms}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--blur", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--clip", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,avg_frame_rate", "-of", "csv=p=0", args.clip],
                           check=True, capture_output=True, text=True).stdout.strip()
    runs = []
    with tempfile.TemporaryDirectory() as tmp:
        for r in range(args.rounds):
            for name, extra in MODES:
                result = run_once(args.blur, args.model, args.clip, extra, tmp)
                result.update(mode=name, round=r)
                runs.append(result)
                print(f"runner_throughput: round {r + 1}, {name}: {result['fps']:.1f} fps, "
                      f"{result['cpu_s']:.1f} s processor time", file=sys.stderr)
    with open(args.json, "w") as f:
        json.dump({"clip": os.path.basename(args.clip), "video": probe, "nproc": os.cpu_count(),
                   "load_before": open("/proc/loadavg").read().split()[:3], "runs": runs}, f, indent=1)


if __name__ == "__main__":
    main()
