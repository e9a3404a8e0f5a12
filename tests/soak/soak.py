#!/usr/bin/python3
"""Long runs of a real OBS with the filter in each mode next to a run without it, for memory.

Each run is one throw-away OBS (tests/e2e/obs_session.py) recording a media source under Xvfb for
the given minutes, with one of two inputs:
  loop    the sample clip played in a loop: its timestamps go back at every loop, so the
          lookahead mode gives back what it keeps every few seconds
  steady  the same clip chained end to end by FFmpeg's concat demuxer: one clock that never jumps

The resident memory of the OBS process is read every half second. Per run the report gives it
after the warm-up and at the end, its growth per minute after the warm-up (least-squares slope),
the filter's share (the run minus the run without the filter on the same input, both after the
warm-up), the most frames the filter kept back and OBS's leak count at exit; plus where the memory
sits at the end (heap and anonymous memory, the inference library, OpenCV, the rest).

Usage: soak.py [minutes] [--build-dir build] [--model M] [--clip C] [--height 720|1080]
               [--runs none,sync,lookahead,background] [--inputs loop,steady] [--parallel N]
               [--report out/soak/report.md] [--keep DIR] [--heaptrack]
       soak.py --render out/soak/report.json [--report R]
"""

from __future__ import annotations

import argparse
import json
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from obs_session import MODEL_NAME, ObsSession, Xvfb  # noqa: E402

MODES = {"none": None, "sync": 0, "lookahead": 1, "background": 2}
WARM_UP_S = 120.0
SAMPLE_EVERY_S = 0.5
LEAKS = re.compile(r"Number of memory leaks: (\d+)")
PEAK_KEPT = re.compile(r"Höchstens (\d+) Bilder zurückgehalten \(([\d.]+) MiB\), (\d+) Analysen")
MIB = 1024.0 * 1024.0


@dataclass
class Sample:
    t: float  # seconds since OBS started
    rss_kib: int


@dataclass
class RunFigures:
    name: str
    input: str
    mode: str
    samples: list[Sample] = field(default_factory=list)
    regions: dict[str, float] = field(default_factory=dict)  # MiB at the end, by kind
    leaks: int | None = None
    peak_kept: int | None = None
    peak_kept_mib: float | None = None
    analyses: int | None = None
    exit_code: int | None = None
    notes: list[str] = field(default_factory=list)

    def rss_at(self, t: float) -> float | None:
        later = [s for s in self.samples if s.t >= t]
        return later[0].rss_kib / 1024.0 if later else None

    def rss_mean_after(self, t: float) -> float | None:
        later = [s.rss_kib / 1024.0 for s in self.samples if s.t >= t]
        return sum(later) / len(later) if later else None

    def rss_end(self) -> float | None:
        return self.samples[-1].rss_kib / 1024.0 if self.samples else None

    def growth_per_min(self, after: float) -> float | None:
        pts = [(s.t / 60.0, s.rss_kib / 1024.0) for s in self.samples if s.t >= after]
        if len(pts) < 10:
            return None
        n = len(pts)
        mx = sum(p[0] for p in pts) / n
        my = sum(p[1] for p in pts) / n
        sxx = sum((p[0] - mx) ** 2 for p in pts)
        return sum((p[0] - mx) * (p[1] - my) for p in pts) / sxx if sxx > 0 else None


def read_rss_kib(pid: int) -> int | None:
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        return None
    return None


def obs_pid(root_pid: int) -> int:
    """The OBS process itself: the started one, or its descendant when a profiler runs it."""
    todo = [root_pid]
    while todo:
        pid = todo.pop()
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip() == "obs":
                return pid
            children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
        except OSError:
            continue
        todo.extend(int(c) for c in children)
    return root_pid


def region_kind(path: str) -> str:
    if path in ("[heap]", "") or path.startswith("[anon"):
        return "heap and anonymous"
    if "onnxruntime" in path:
        return "ONNX Runtime library"
    if "libopencv" in path:
        return "OpenCV libraries"
    if path.endswith(".onnx"):
        return "model file"
    if path.startswith("[stack"):
        return "stacks"
    if path.startswith("/memfd:") or path.startswith("/dev/") or "(deleted)" in path:
        return "shared memory and devices"
    return "other files (OBS, Qt, Mesa, codecs, ...)"


def read_regions(pid: int) -> dict[str, float]:
    """Resident MiB per kind of mapping, from /proc/PID/smaps."""
    kinds: dict[str, float] = {}
    current = ""
    try:
        text = Path(f"/proc/{pid}/smaps").read_text()
    except OSError:
        return kinds
    for line in text.splitlines():
        head = line.split()
        if not head:
            continue
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            parts = line.split(None, 5)
            current = region_kind(parts[5].strip() if len(parts) > 5 else "")
        elif head[0] == "Rss:":
            kinds[current] = kinds.get(current, 0.0) + int(head[1]) / 1024.0
    return kinds


def steady_input(clip: Path, folder: Path, minutes: float) -> dict:
    """Media source settings that play the clip end to end, long enough for the run, through
    FFmpeg's concat demuxer: timestamps run on across the joins."""
    folder.mkdir(parents=True, exist_ok=True)
    local = folder / "clip.mp4"
    shutil.copy2(clip, local)
    seconds = float(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", str(local)],
        check=True, capture_output=True, text=True).stdout.strip() or 7.0)
    copies = int(minutes * 60.0 / max(seconds, 1.0)) + 4
    listing = folder / "steady.ffconcat"
    listing.write_text("ffconcat version 1.0\n" + "file clip.mp4\n" * copies)
    return {"is_local_file": False, "input": str(listing), "input_format": "concat",
            "looping": False}


def one_run(name: str, input_kind: str, mode: str, args, work: Path) -> RunFigures:
    fig = RunFigures(name=name, input=input_kind, mode=mode)
    root = work / name
    settings = {}
    if MODES[mode] is not None:
        settings = {"analysis_mode": MODES[mode], "relative_strength": 30}
    media = steady_input(args.clip, root / "input", args.minutes) if input_kind == "steady" else {}
    session = ObsSession(root, build_dir=args.build_dir, clip=args.clip, model=args.model,
                         with_filter=MODES[mode] is not None, filter_settings=settings,
                         media_settings=media).prepare()
    notes: list[str] = []
    with Xvfb() as x:
        wrapper = None
        if args.heaptrack:
            # Every allocation with its stack, for heaptrack_print; the process is heaptrack's.
            wrapper = ["heaptrack", "-o", str(args.report.parent / f"heaptrack-{name}")]
        proc = session.start(x.display, record=True, wrapper=wrapper)
        try:
            started = time.monotonic()
            end = started + args.minutes * 60.0
            while time.monotonic() < end and proc.poll() is None:
                pid = obs_pid(proc.pid)
                rss = read_rss_kib(pid)
                if rss is not None:
                    fig.samples.append(Sample(time.monotonic() - started, rss))
                # Where the memory sits is read near the end, while OBS still records.
                if not fig.regions and time.monotonic() >= end - 5.0:
                    fig.regions = read_regions(pid)
                time.sleep(SAMPLE_EVERY_S)
            if proc.poll() is not None:
                notes.append(f"OBS ended on its own after {time.monotonic() - started:.0f} s")
            code, hung = session.stop(proc, x.display, 90.0, notes)
        except BaseException:
            session.kill(proc)
            raise
    log_text = session.log()[1]
    fig.exit_code = code
    fig.notes.extend(notes)
    if hung:
        fig.notes.append("OBS hung at exit")
    leaks = LEAKS.findall(log_text)
    fig.leaks = int(leaks[-1]) if leaks else None
    kept = PEAK_KEPT.findall(log_text)
    if kept:
        fig.peak_kept = max(int(k[0]) for k in kept)
        fig.peak_kept_mib = max(float(k[1]) for k in kept)
        fig.analyses = sum(int(k[2]) for k in kept)
    for rec in session.recordings():
        rec.unlink(missing_ok=True)  # tens of MiB a minute; only the memory figures are kept
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return fig


def fmt(v, spec="{:.1f}") -> str:
    return "–" if v is None else spec.format(v)


def report(figs: list[RunFigures], args) -> str:
    warm = min(WARM_UP_S, args.minutes * 60.0 / 2.0)
    lines = [f"# Soak: {args.minutes:g} min per run, {args.height}p clip, OBS "
             f"{obs_version()}", "",
             f"Resident memory of the OBS process (MiB). Warm-up: the first {warm:.0f} s; growth: "
             "least-squares slope after it. Filter share: the mean after the warm-up minus the same "
             "of the run without the filter on the same input (a single reading of OBS alone "
             "varies by tens of MiB from run to run). Settings: the defaults with the mode and "
             "relative strength 30 %.", "",
             "| input | mode | after warm-up | at the end | growth MiB/min | growth vs none | "
             "filter share | peak kept frames | leaks at exit |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|"]
    base = {f.input: f for f in figs if f.mode == "none"}
    for f in figs:
        b = base.get(f.input)
        after = f.rss_at(warm)
        growth = f.growth_per_min(warm)
        mean, base_mean = f.rss_mean_after(warm), b.rss_mean_after(warm) if b else None
        share = mean - base_mean if b and f is not b and mean and base_mean else None
        vs = growth - b.growth_per_min(warm) if (
            b and f is not b and growth is not None and b.growth_per_min(warm) is not None) else None
        kept = "–" if f.peak_kept is None else f"{f.peak_kept} ({f.peak_kept_mib:.1f} MiB)"
        lines.append(f"| {f.input} | {f.mode} | {fmt(after)} | {fmt(f.rss_end())} | "
                     f"{fmt(growth, '{:+.2f}')} | {fmt(vs, '{:+.2f}')} | {fmt(share)} | {kept} | "
                     f"{fmt(f.leaks, '{}')} |")
    lines += ["", "Where the memory sits at the end (resident MiB by kind of mapping):", ""]
    kinds = sorted({k for f in figs for k in f.regions})
    lines.append("| input | mode | " + " | ".join(kinds) + " |")
    lines.append("|---|---|" + "---:|" * len(kinds))
    for f in figs:
        lines.append(f"| {f.input} | {f.mode} | " +
                     " | ".join(fmt(f.regions.get(k)) for k in kinds) + " |")
    notes = [f"- {f.name}: {n}" for f in figs for n in f.notes]
    notes += [f"- {f.name}: OBS exited with {f.exit_code}" for f in figs if f.exit_code not in (0,)]
    if notes:
        lines += ["", "Notes:", ""] + notes
    return "\n".join(lines) + "\n"


def obs_version() -> str:
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "obs-studio"],
                             capture_output=True, text=True).stdout
        return out.strip() or "?"
    except OSError:
        return "?"


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("minutes", nargs="?", type=float, default=30.0)
    p.add_argument("--build-dir", type=Path, default=ROOT / "build")
    p.add_argument("--model", type=Path, default=ROOT / ".deps" / "models" / MODEL_NAME)
    p.add_argument("--clip", type=Path, default=None)
    p.add_argument("--height", type=int, choices=(720, 1080), default=720)
    p.add_argument("--runs", default="none,sync,lookahead,background")
    p.add_argument("--inputs", default="loop,steady")
    p.add_argument("--parallel", type=int, default=1)
    p.add_argument("--report", type=Path, default=ROOT / "out" / "soak" / "report.md")
    p.add_argument("--keep", type=Path, default=None, help="keep the OBS trees in this folder")
    p.add_argument("--heaptrack", action="store_true",
                   help="run OBS under heaptrack (its own figures; resident memory then includes "
                        "heaptrack's)")
    p.add_argument("--render", type=Path, default=None,
                   help="write the report again from the .json of an earlier soak, without running")
    args = p.parse_args()
    if args.render is not None:
        saved = json.loads(args.render.read_text())
        args.minutes, args.height = saved["minutes"], saved["height"]
        figs = []
        for r in saved["runs"]:
            fig = RunFigures(name=r["name"], input=r["input"], mode=r["mode"],
                             samples=[Sample(t, kib) for t, kib in r["samples"]],
                             regions=r["regions"], leaks=r["leaks"], peak_kept=r["peak_kept"],
                             peak_kept_mib=r["peak_kept_mib"], analyses=r["analyses"],
                             exit_code=r["exit_code"], notes=r["notes"])
            figs.append(fig)
        args.report.parent.mkdir(parents=True, exist_ok=True)
        args.report.write_text(report(figs, args))
        print(args.report.read_text())
        return 0
    modes = args.runs.split(",")
    inputs = args.inputs.split(",")
    if any(m not in MODES for m in modes) or any(i not in ("loop", "steady") for i in inputs):
        p.error("unknown run or input")
    args.report.parent.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="nebulix-soak-")) if args.keep is None else args.keep
    work.mkdir(parents=True, exist_ok=True)
    if args.clip is None:
        args.clip = work / f"sample-{args.height}p.mp4"
        subprocess.run([str(ROOT / "scripts" / "make-sample-clip"), str(args.clip)], check=True)
        if args.height == 1080:
            scaled = work / "sample-1080p.scaled.mp4"
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(args.clip), "-vf",
                            "scale=1920:1080", "-c:v", "libx264", "-preset", "fast", "-crf", "18",
                            "-c:a", "copy", str(scaled)], check=True)
            scaled.replace(args.clip)
    jobs = [(f"{i}-{m}", i, m) for i in inputs for m in modes]
    lock = threading.Lock()

    def run(job):
        fig = one_run(*job, args, work)
        with lock:
            print(f"soak: {fig.name}: {fmt(fig.rss_at(min(WARM_UP_S, args.minutes * 30.0)))} MiB "
                  f"after warm-up, {fmt(fig.rss_end())} MiB at the end, growth "
                  f"{fmt(fig.growth_per_min(min(WARM_UP_S, args.minutes * 30.0)), '{:+.2f}')} "
                  f"MiB/min", flush=True)
        return fig

    with ThreadPoolExecutor(max_workers=max(1, args.parallel)) as pool:
        figs = list(pool.map(run, jobs))
    text = report(figs, args)
    args.report.parent.mkdir(parents=True, exist_ok=True)
    args.report.write_text(text)
    (args.report.with_suffix(".json")).write_text(json.dumps(
        {"minutes": args.minutes, "height": args.height, "runs": [
            {"name": f.name, "input": f.input, "mode": f.mode,
             "samples": [[s.t, s.rss_kib] for s in f.samples], "regions": f.regions,
             "leaks": f.leaks, "peak_kept": f.peak_kept, "peak_kept_mib": f.peak_kept_mib,
             "analyses": f.analyses, "exit_code": f.exit_code, "notes": f.notes} for f in figs]}))
    print(text)
    if args.keep is None:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
