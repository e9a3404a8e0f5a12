#!/usr/bin/env python3
"""How many face-frames of the motion clips (tools/make_motion_clips.py) a run of the runner leaves
sharp, by analysis mode (sync, lookahead, background) and analyses per second (20, 10, 5), without
and with --track-faces (when the runner has that option), every frame analysed for comparison, the
runner's defaults and the filter's own (--filter-defaults); with the runner's processor time per
second of video (also less that of a run with one analysis a second: the analyses' share) and its
frames per second.

Every run writes the clip losslessly (FFV1, so that the judge compares exact frames) with all other
settings at the runner's defaults, and is judged by tools/motion_coverage.py. The runs go one after
the other; processor time is the runner process's user and system time (all its threads: reading,
the analyses, masking and writing), from os.wait4. The background mode's numbers depend on the
machine's speed and load.

Usage: motion_coverage.py --blur BUILD/nebulix-blur --model MODEL --clips DIR --json OUT.json [--quick]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from make_motion_clips import CLIP_NAMES  # noqa: E402
from motion_coverage import judge  # noqa: E402

MODES = ["sync", "lookahead", "background"]
# Nearly no analyses: what reading, masking and writing cost, for the analyses' share of the others.
FLOOR = "sync, 1/s (the floor: reading, masking, writing)"


def settings(rates, tracking, untracking):
    """(label, mode, analyses per second, tracking, runner options) of every row. `untracking`: the
    runner tracks faces by default and --no-track-faces turns it off."""
    off = ["--no-track-faces"] if untracking else []
    rows = []
    for mode in MODES:
        for rate in rates:
            for track in ([False, True] if tracking else [False]):
                rows.append((f"{mode}, {rate}/s", mode, rate, track,
                             ["--analysis-mode", mode, "--sample-fps", str(rate)]
                             + (["--track-faces"] if track else off)))
    rows.append(("sync, 30/s (every frame analysed)", "sync", 30, False,
                 ["--analysis-mode", "sync", "--sample-fps", "30"] + off))
    rows.append((FLOOR, "sync", 1, False, ["--analysis-mode", "sync", "--sample-fps", "1"] + off))
    if untracking:
        rows.append(("the runner's defaults before tracking (--analysis-mode sync --no-track-faces)", None, None,
                     False, ["--analysis-mode", "sync"] + off))
    rows.append(("the runner's defaults", None, None, untracking, []))
    rows.append(("the filter's defaults (--filter-defaults)", None, None, False, ["--filter-defaults"]))
    return rows


def run_once(blur, model, clip, options, out):
    """One run: (processor s, wall s); raises when the runner fails."""
    command = [blur, str(clip), "--model", model, "--lossless", "-o", str(out)] + options
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"motion_coverage: {' '.join(command)} failed: {err.strip()}")
    return usage.ru_utime + usage.ru_stime, wall


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--blur", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--clips", required=True, type=Path, help="folder of the motion clips")
    parser.add_argument("--json", required=True)
    parser.add_argument("--quick", action="store_true", help="20 analyses per second only")
    args = parser.parse_args()

    helptext = subprocess.run([args.blur, "--help"], capture_output=True, text=True).stdout
    tracking = "--track-faces" in helptext
    untracking = "--no-track-faces" in helptext
    clips = []
    for name in CLIP_NAMES:
        meta = json.loads((args.clips / f"{name}.faces.json").read_text())
        clips.append({"name": name, "frames": meta["frames"], "duration_s": meta["frames"] / meta["fps"],
                      "description": meta["description"]})
    load_before = open("/proc/loadavg").read().split()[:3]
    start = time.monotonic()
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for label, mode, rate, track, options in settings([20] if args.quick else [20, 10, 5], tracking, untracking):
            per_clip = {}
            for clip in clips:
                path = args.clips / f"{clip['name']}.mp4"
                out = Path(tmp) / f"{clip['name']}.mkv"
                cpu, wall = run_once(args.blur, args.model, path, options, out)
                result = judge(path, out)
                per_clip[clip["name"]] = {"face_frames": result.face_frames, "sharp": len(result.sharp),
                                          "sharp_frames": result.sharp_frames, "cpu_s": cpu, "wall_s": wall}
                out.unlink()
            sharp = sum(c["sharp"] for c in per_clip.values())
            faces = sum(c["face_frames"] for c in per_clip.values())
            cpu = sum(c["cpu_s"] for c in per_clip.values())
            wall = sum(c["wall_s"] for c in per_clip.values())
            frames = sum(c["frames"] for c in clips)
            duration = sum(c["duration_s"] for c in clips)
            rows.append({"label": label, "mode": mode, "sample_fps": rate, "track_faces": track,
                         "options": options, "clips": per_clip, "sharp": sharp, "face_frames": faces,
                         "cpu_per_video_s": cpu / duration, "fps": frames / wall})
            each = ", ".join(f"{n} {c['sharp']}" for n, c in per_clip.items())
            print(f"motion_coverage: {label}{', tracking' if track else ''}: {sharp} of {faces} face-frames "
                  f"sharp ({each}); "
                  f"{cpu / duration:.2f} processor s per s of video, {frames / wall:.1f} fps", file=sys.stderr)
    seconds = time.monotonic() - start
    print(f"motion_coverage: {len(rows)} settings on {len(clips)} clips in {seconds:.0f} s", file=sys.stderr)
    with open(args.json, "w") as f:
        json.dump({"clips": clips, "tracking": tracking, "nproc": os.cpu_count(), "load_before": load_before,
                   "load_after": open("/proc/loadavg").read().split()[:3], "seconds": seconds, "rows": rows},
                  f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
