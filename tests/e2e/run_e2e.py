#!/usr/bin/python3
"""End-to-end test in a real OBS Studio: the plug-in installed into a throw-away OBS, a media
source playing the sample clip with the filter attached, OBS recording under Xvfb, and the
recording checked with an independent face detector (OpenCV's Haar cascade, each face confirmed
by OpenCV's LBP cascade).

Each run records about 2 s with the settings saved in the scene collection, then control.lua
sets the same settings live (as the properties panel does) and 8 s more are recorded; the
checks look at the frames from 1 s after the live change.

Scenarios, one OBS run each:
  plain        no filter attached: the control (faces found in OBS's recording; leak and
               profiler baseline)
  blur         model present, blur strength fitted to the clip's faces: no face found
  debug        model present, default settings plus debug: dark status bar reading "Modell OK"
               (the faces left at the default strength are reported)
  no-model     model file absent at the root and in the plug-in's data folder: both places
               logged, video unblurred, clean exit
  plugin-data  no model at the root, the default model installed by `cmake --install` into the
               plug-in's data folder: found there, faces blurred
  corrupt      model file of random bytes, debug on: load error logged, video unblurred, status
               bar reading "Modell FEHLER"
  blur-yuy2    as blur, with the clip as raw YUYV 4:2:2: the filter gets YUY2 frames (logged)
  blur-i422    as blur, with the clip as H.264 4:2:2: the filter gets I422 frames (logged)
  blur-10bit   as blur, with the clip as 10-bit H.264: the filter gets I010 frames (logged)
  lookahead    as blur, with the analysis on the worker thread and the video held back until it
               is covered (analysis_mode 1, longest delay 2000 ms as for crossing-lookahead): no
               face on any recorded frame
  background   as blur, analysis_mode 2: the share of frames with a face left sharp is reported
  sync-defaults, lookahead-defaults, background-defaults
               analysis_mode 0, 1 and 2 with every other setting at its default (blur strength 10):
               the runs whose profiler figures are compared with plain, tick_sources 99th percentile
               and the share of lagged frames (goal for modes 1 and 2: within 10 ms and 5 points)

On the crossing clip (tools/make_crossing_clip.py, made in the work folder: two faces crossing the
whole frame in 1.2 and 1.5 s, both ways, the frame index drawn into every frame), every recorded
frame from 1 s after the live change is matched to the clip's frame by that index (frames OBS
repeated count once) and every face the clip shows there (at least half in the frame) is judged
masked or sharp against the clip's own frame (crossing_checks.py); a frame whose index a blur box
hides is judged whole by the independent detector. The filtered runs record 20 s:
  crossing-plain       no filter: the control, nearly every face found sharp
  crossing-lookahead   analysis_mode 1, blur strength fitted to the clip's widest face, longest
                       delay 2000 ms (on two cores busy with software rendering the analyses do
                       not finish within the default 400 ms): every face on every recorded frame
                       masked
  crossing-background  analysis_mode 2, the same strength: the share of face-frames left sharp is
                       reported
  crossing-sync, crossing-lookahead-400
                       analysis_mode 0 and 1 (the default longest delay, 400 ms), the same strength:
                       the share left sharp is reported
  crossing-sync-tracked, crossing-lookahead-tracked, crossing-background-tracked
                       the three modes with the defaults and track_faces on, the same strength:
                       the share left sharp is reported against its goal (0.5 %, none, 0.5 %),
                       since how soon an analysis finds a face depends on the machine; so is the
                       count of faces sharp again after they were masked on their way across
                       (asserted where CROSSING_RUNS says so: what tracking is to promise at any
                       speed). Each mode's runs with and without tracking are printed side by side
                       and go into the --modes-json figures.

Usage: run_e2e.py --build-dir build --clip sample.mp4 --model yolo26n-face.onnx [--keep]
       [--only NAME ...] [--modes-json FILE] [--settings JSON]
Exit status 0 when every check passes.
"""

from __future__ import annotations

import argparse
import json
import math
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

import cv2
import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

from clip_reference import ClipReference  # noqa: E402
from crossing_checks import CrossingClip, judge_recording, lost_after_masked  # noqa: E402
from obs_session import CANVAS, FPS, MODEL_NAME, ObsSession, RunResult  # noqa: E402
from video_checks import (FaceDetector, frames, iter_frames, luma,  # noqa: E402
                          overlay_geometry, probe, text_ascent, text_match, thumbnail)

LOG_PREFIX = "[Nebulix YOLO26] "
LOAD_LINE = LOG_PREFIX + "Eigenständiges YOLO26-Plugin geladen.\n"
VERSION_LINE = LOG_PREFIX + "Version "  # the number: obs_tests
UNLOAD_LINE = LOG_PREFIX + "Plugin entladen."
MODEL_OK_LINE = LOG_PREFIX + "Modell geladen: YOLO26 OK | CPU-Fallback"
DIRECTML_WARNING = LOG_PREFIX + "DirectML nicht verfügbar: "
MISSING_LINE = LOG_PREFIX + "Modell nicht gefunden: "
# Logged at the 1st, 2nd, 4th, ... such frame: the largest number is a lower bound of their count.
ESTIMATED = re.compile(re.escape(LOG_PREFIX) + r"Vorausschau: (\d+)\. Bild ohne fertige Analyse")
LOAD_ERROR_LINE = LOG_PREFIX + "Modell-Ladefehler: "
FORMAT_LINE = LOG_PREFIX + "Bildformat der Quelle: "
LEAKS = re.compile(r"Number of memory leaks: (\d+)")
MAX_LEAKS_LISTED = 10  # a frame-by-frame check stops after so many faces left sharp
LAGGED = re.compile(r"Number of lagged frames due to rendering lag/stalls: \d+ \(([\d.]+)%\)")

STATUS_OK = "Nebulix YOLO26 | Modell OK | CPU | Blur EIN | Gesichter "
STATUS_FAILED = "Nebulix YOLO26 | Modell FEHLER | CPU | Blur EIN | Gesichter "
# With no session nothing is ever detected, so the whole line is known (defaults: 20 FPS).
STATUS_FAILED_FULL = STATUS_FAILED + "0 | MaxConf 0.000 | Analyse 20 FPS"

TOOLS = Path(__file__).resolve().parents[2] / "tools"

LEAD = 2.0           # recorded seconds before the settings are set live
SETTLE = 1.0         # seconds after that before frames are sampled
SAMPLE_EVERY = 0.5
# The runs whose profiler figures are compared record longer: under software rendering the frame
# thread ticks about ten times a second, and in a short run the 99th percentile of tick_sources
# would be one of the few start-up ticks (OBS creates the filter, and loads its model, while it
# holds the source list that tick_sources waits for) rather than the steady state.
PROFILED_SECONDS = 40.0
# The filtered crossing runs are longer: on a busy machine OBS draws a few frames a second, and a
# frame held back for coverage is drawn once.
CROSSING_SECONDS = 20.0
CROSSING_MIN_FRAMES = 10  # distinct recorded frames judged, by their index or whole
TRACKED = {"track_faces": True}
# The filtered crossing runs: name, analysis mode, settings beside the fitted strength, verdict,
# goal (% of face-frames left sharp), whether a face once masked must stay masked. Each mode with
# and without tracking one after the other, so that both see the machine alike.
# Held to it: the sync mode, which at this clip's 30 fps tracks across at most one frame between
# two analyses at any speed (a slower machine hands over fewer frames, and analyses each).
# Reported only: the lookahead mode, whose analyses fall far apart on a slow machine (with 2 a
# second a face leaving at an edge was lost on a frame at the longest delay), and the background
# mode, whose boxes are an analysis old (at a few frames a second a face moves further between
# two than the flow reaches).
CROSSING_RUNS = [
    ("crossing-lookahead", 1, {"max_delay_ms": 2000}, "masked", None, False),
    ("crossing-sync", 0, {}, "report", None, False),
    ("crossing-sync-tracked", 0, TRACKED, "report", 0.5, True),
    ("crossing-lookahead-400", 1, {}, "report", None, False),
    ("crossing-lookahead-tracked", 1, TRACKED, "report", 0.0, False),
    ("crossing-background", 2, {}, "report", None, False),
    ("crossing-background-tracked", 2, TRACKED, "report", 0.5, False),
]

@dataclass
class Scenario:
    name: str
    model: str                     # ok | missing | corrupt
    settings: dict
    with_filter: bool = True
    faces_expected: bool | None = True   # None: reported, not asserted
    log_lines: list[str] = field(default_factory=list)   # each must appear, in this order
    status_text: str | None = None       # debug bar expected, with this text
    status_rival: str | None = None      # ... which must match better than this one
    saved_settings_check: bool = False   # does the bar show before the live change?
    # ffmpeg output options the clip is re-encoded with, and the container's suffix; None: as is
    encoding: tuple[list[str], str] | None = None
    sharp_share: bool = False            # report the share of frames with a face left sharp
    seconds: float | None = None         # recorded seconds after the live change; None: --seconds
    # On the crossing clip: every face judged; "sharp" (the control), "masked" (asserted) or
    # "report" (the share left sharp, not asserted). None: the sample clip.
    crossing: str | None = None
    # On the crossing clip: the share of face-frames left sharp (%) that the run aims at; reported
    # as met or missed, since what the analyses catch up with depends on the machine's speed.
    sharp_goal: float | None = None
    # On the crossing clip: assert that a face masked on some frame stays masked on the rest of
    # its way across (else the count is reported).
    keeps_faces: bool = False


@dataclass
class Check:
    scenario: str
    name: str
    ok: bool
    detail: str = ""


class Report:
    def __init__(self) -> None:
        self.checks: list[Check] = []

    def add(self, scenario: str, name: str, ok: bool, detail: str = "",
            known_issue: str | None = None) -> bool:
        """A check; with `known_issue`, a failure is expected (reported, not counted) and a pass
        counts as a failure, so that the marker goes once the issue is fixed."""
        if known_issue is None:
            mark, passed = ("ok  " if ok else "FAIL"), bool(ok)
        else:
            mark, passed = ("XPASS" if ok else "xfail"), not ok
            detail = f"{detail}; {known_issue}" + (" — fixed? drop the marker" if ok else "")
        self.checks.append(Check(scenario, name, passed, detail))
        print(f"  [{mark}] {scenario}: {name}" + (f" — {detail}" if detail else ""), flush=True)
        return bool(ok)

    @property
    def failed(self) -> list[Check]:
        return [c for c in self.checks if not c.ok]


def lines_in_order(log: str, wanted: list[str]) -> tuple[bool, str]:
    pos = 0
    for line in wanted:
        at = log.find(line, pos)
        if at < 0:
            return False, f"missing after offset {pos}: {line!r}"
        pos = at + len(line)
    return True, ""


def profiler_p99(log: str, name: str) -> float | None:
    m = re.search(rf"{re.escape(name)}: min=[\d.]+\s*ms, median=[\d.]+\s*ms, max=[\d.]+\s*ms, "
                  rf"99th percentile=([\d.]+)\s*ms", log)
    return float(m.group(1)) if m else None


def lagged_percent(log: str) -> float | None:
    """OBS's share of frames lagged by rendering; it writes no such line when none lagged."""
    found = LAGGED.findall(log)
    if found:
        return float(found[-1])
    return 0.0 if "Total drawn frames" in log else None


def percent(value: float | None) -> str:
    return "?" if value is None else f"{value:.1f}"


def profiler_median(log: str, name: str) -> float | None:
    # OBS writes a no-break space between number and unit.
    m = re.search(rf"{re.escape(name)}: min=[\d.]+\s*ms, median=([\d.]+)\s*ms", log)
    return float(m.group(1)) if m else None


def face_summary(per_frame: list[list], haar_only: list[list] | None = None) -> str:
    counts = "".join(str(min(len(f), 9)) for f in per_frame)
    text = f"faces per sampled frame {counts}"
    if haar_only is not None:
        text += f" (Haar cascade alone {''.join(str(min(len(f), 9)) for f in haar_only)})"
    return text


class E2E:
    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.report = Report()
        self.detector = FaceDetector()
        self.clip_reference: ClipReference | None = None  # made for the first frame-by-frame check
        self.work = Path(tempfile.mkdtemp(prefix="nebulix-e2e-", dir=args.tmp)).resolve()
        self.clip = args.clip.resolve()
        self.results: dict[str, RunResult] = {}
        self.recorded: dict[str, list[np.ndarray]] = {}
        self.face_frames: dict[str, tuple[int, int]] = {}
        self.crossing: CrossingClip | None = None
        self.crossing_figures: dict[str, dict] = {}  # per crossing run with the filter

    # ----- the clip itself ----------------------------------------------------------------------
    def check_clip(self) -> int:
        """The detector finds faces in the clip without the filter; returns the blur strength
        that the blur scenario uses."""
        info = probe(self.clip)
        clip_frames = frames(self.clip, start=0.0, every=SAMPLE_EVERY,
                             count=int(info.duration / SAMPLE_EVERY))
        per_frame = [self.detector.faces(f) for f in clip_frames]
        with_face = sum(1 for f in per_frame if f)
        self.report.add("clip", "independent detector finds faces in the clip itself",
                        with_face >= 0.8 * len(per_frame) and len(per_frame) >= 4,
                        f"{with_face}/{len(per_frame)} frames; {face_summary(per_frame)}")
        widest = max((w for f in per_frame for (_, _, w, _) in f), default=0)
        # A Gaussian sigma of a fifth of the face's width hides it from the detector; the
        # default 10 does not for faces much above 100 px (reported by the debug scenario).
        strength = int(min(81, max(10, math.ceil(widest / 5))))
        print(f"  widest face in the clip {widest} px: blur scenario uses strength {strength}")
        self.clip_info = info
        return strength

    def check_crossing_clip(self) -> int:
        """Makes the crossing clip, checks that its index reads back on every frame and that the
        independent detector finds its faces; returns the blur strength fitted to its widest
        face (the rule of check_clip, on the boxes the clip's file records)."""
        path = self.work / "crossing.mp4"
        subprocess.run([sys.executable, str(TOOLS / "make_crossing_clip.py"), str(path)],
                       check=True, stdout=subprocess.DEVNULL)
        clip = CrossingClip(path, self.detector)
        self.report.add("crossing-clip", "frame index reads back on every frame of the clip",
                        not clip.misread and clip.frame_count > 0,
                        f"{clip.frame_count} frames; misread {clip.misread[:10] or 'none'}")
        found, shown = clip.found_by_detector()
        self.report.add("crossing-clip", "independent detector finds the faces in the clip",
                        shown > 0 and found >= 0.9 * shown,
                        f"{found} of {shown} whole faces on every third frame")
        widest = max(f["box"][2] for faces in clip.faces for f in faces)
        strength = int(min(81, max(10, math.ceil(widest / 5))))
        print(f"  widest face in the crossing clip {widest} px: strength {strength}")
        self.crossing = clip
        return strength

    # ----- one OBS run --------------------------------------------------------------------------
    def run(self, sc: Scenario) -> None:
        print(f"== {sc.name}", flush=True)
        clip = self.crossing.path if sc.crossing else self.clip
        if sc.encoding:
            options, suffix = sc.encoding
            clip = self.work / f"clip-{sc.name}{suffix}"
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(self.clip), "-an", *options,
                            str(clip)], check=True)
        settings = {**sc.settings, **self.args.settings} if sc.with_filter else sc.settings
        session = ObsSession(self.work / sc.name, build_dir=self.args.build_dir, clip=clip,
                             model=self.args.model, model_mode=sc.model,
                             filter_settings=settings, with_filter=sc.with_filter)
        session.prepare()
        res = session.run(sc.seconds or self.args.seconds, apply_settings_after=LEAD)
        self.results[sc.name] = res
        rep = self.report
        rep.add(sc.name, "OBS exits cleanly (code 0, no hang)",
                res.exit_code == 0 and not res.hung,
                f"exit code {res.exit_code}, hung {res.hung}, {res.wall_seconds:.0f} s")
        rep.add(sc.name, "run went as planned (settings set live, recording stopped)",
                not res.notes and res.settings_applied_at is not None,
                "; ".join(res.notes) or f"settings set at {res.settings_applied_at:.2f} s")
        for name in ("crash-backtrace.txt", "hang-backtrace.txt"):
            if (session.root / name).exists():
                print(f"  see {session.root / name}")
        log = res.log_text
        rep.add(sc.name, "OBS log written", bool(log), str(res.log_path))
        if sc.log_lines:
            ok, why = lines_in_order(log, sc.log_lines)
            rep.add(sc.name, "plug-in log lines", ok, why or " / ".join(
                l[len(LOG_PREFIX):] for l in sc.log_lines))
        leaks = LEAKS.findall(log)
        rep.add(sc.name, "log ends with the memory-leak count", bool(leaks),
                f"{leaks[-1]} leaks" if leaks else "no line")
        self.check_recording(sc, session, res)

    def check_recording(self, sc: Scenario, session: ObsSession, res: RunResult) -> None:
        rep = self.report
        if not rep.add(sc.name, "one recording written", len(res.recordings) == 1,
                       ", ".join(p.name for p in res.recordings)):
            return
        rec = res.recordings[0]
        applied = res.settings_applied_at if res.settings_applied_at is not None else LEAD
        start = applied + SETTLE
        try:
            info = probe(rec)
            # Runs recorded longer for the profiler are checked over the usual span only.
            count = int((min(info.duration, start + self.args.seconds) - start) / SAMPLE_EVERY)
            got = frames(rec, start=start, every=SAMPLE_EVERY, count=max(count, 0))
            # Before the live change: what the filter made of the saved settings alone.
            early = frames(rec, start=0.5, every=0.25, count=max(int((applied - 0.8) / 0.25), 0))
        except ValueError as e:
            rep.add(sc.name, "recording decodes", False, str(e))
            return
        rep.add(sc.name, "recording decodes",
                (info.width, info.height) == CANVAS and len(got) >= 6,
                f"{info.width}x{info.height}, {info.duration:.1f} s, {len(got)} frames sampled "
                f"from {start:.1f} s")
        self.recorded[sc.name] = got
        if not got:
            return
        if sc.crossing:
            self.check_crossing(sc, rec, start, res.log_text)
            return
        per_frame = [self.detector.faces(f) for f in got]
        haar_only = [self.detector.haar_faces(f) for f in got]
        with_face = sum(1 for f in per_frame if f)
        detail = f"{with_face}/{len(per_frame)} frames; {face_summary(per_frame, haar_only)}"
        if sc.faces_expected is True:
            rep.add(sc.name, "independent detector finds faces (video unblurred)",
                    with_face >= 0.5 * len(per_frame), detail)
        elif sc.faces_expected is False:
            # Reported only: a sample can land on a shot's first frame, which the judge of every
            # frame below excuses by its rules; that judge, over every frame, gives the verdict.
            print(f"  (info) {sc.name}: independent detector on the sampled frames: {detail}")
            self.check_every_frame(sc, rec, start)
        else:
            print(f"  (info) {sc.name}: independent detector: {detail}")
        if sc.sharp_share:
            self.face_frames[sc.name] = self.count_face_frames(rec, start)
        if sc.name == "plain":
            self.face_frames[sc.name] = self.count_face_frames(rec, start)
        if sc.status_text:
            self.check_status_bar(sc, got)
            if sc.saved_settings_check and early:
                bar_early = self.status_bar(sc, early)
                self.report.add(sc.name, "saved settings take effect when OBS loads the scene "
                                "collection (debug bar before the live change)",
                                bar_early[0], bar_early[1])

    def check_every_frame(self, sc: Scenario, rec: Path, start: float) -> None:
        """Every recorded frame after the settings took effect, not only the samples.

        Between analyses the filter blurs the boxes of the last analysis, so on the first frame
        of a new shot (the clip cuts between photographs, and loops) a face can show until the
        next analysis, one frame later at 30 FPS and 20 analyses per second. Such a frame is
        reported, not failed: a face on a frame that is no cut, or on two frames in a row,
        fails. Frames OBS repeated while lagging count once. A face the detector finds is first
        judged against the clip's own frame (clip_reference.py): a hit on a masked face is
        reported as the detector's slip, not as a face left sharp."""
        if self.clip_reference is None:
            self.clip_reference = ClipReference(self.clip, FPS, self.detector)
        previous = None
        last_face_index = -2
        distinct = 0
        at_cut, leaks, slips = [], [], []
        for i, frame in enumerate(iter_frames(rec, start=start)):
            thumb = thumbnail(frame)
            change = float(np.abs(thumb - previous).mean()) if previous is not None else 0.0
            previous = thumb
            if i > 0 and change < 0.5:
                continue  # a repeated frame
            distinct += 1
            found = self.detector.faces(frame)
            if not found:
                continue
            when = f"{start + i / 30:.2f} s"
            sharp, seen = self.clip_reference.judge(frame, found)
            if not sharp:
                slips.append(f"{when} (boxes {found}; {seen})")
                continue
            if change > 20 and last_face_index != distinct - 1:
                at_cut.append(when)
            else:
                # What a failed run needs to tell what was left sharp: where, how far the picture
                # moved since the frame before, and the frame itself (kept in the work folder).
                leaks.append(f"{when} (boxes {found}, change {change:.1f}, after a face "
                             f"{'yes' if last_face_index == distinct - 1 else 'no'}; {seen})")
                cv2.imwrite(str(self.work / sc.name / f"face-{start + i / 30:.2f}s.png"), frame)
                if len(leaks) >= MAX_LEAKS_LISTED:
                    leaks.append("... (stopped there)")  # the verdict is in; judging costs time
                    break
            last_face_index = distinct
        # A face on the frame after a tolerated cut frame turns that one into a leak as well.
        self.report.add(sc.name, "no face on any recorded frame (cuts aside)", not leaks,
                        f"{distinct} distinct frames from {start:.1f} s; faces on "
                        f"{', '.join(leaks) or 'none'}; on the first frame of a shot: "
                        f"{', '.join(at_cut) or 'none'}; detector hits on masked faces: "
                        f"{'; '.join(slips) or 'none'}")

    def check_crossing(self, sc: Scenario, rec: Path, start: float, log: str) -> None:
        """Every face on every distinct recorded frame of the crossing clip, judged against the
        clip's own frame of the index read from the recording."""
        result = judge_recording(rec, start, FPS, self.crossing)
        sharp = result.sharp
        judged = len(result.verdicts)
        listed = "; ".join(f"index {v.index} at {v.at:.2f} s {v.name} box {v.box} ratio "
                           f"{v.ratio:.2f}{' detected' if v.detected else ''}"
                           for v in sharp[:12]) + (" ..." if len(sharp) > 12 else "")
        detail = result.summary() + (f"; sharp: {listed}" if sharp else "") + (
            "; a face on the frames without an index at " +
            ", ".join(f"{t:.2f} s" for t in result.unindexed_sharp[:12]) if result.unindexed_sharp else "")
        # Software rendering under Xvfb repeats most frames, so a run gives some 60 distinct ones
        # on an idle machine and about 10 on one where other work starves OBS (it then draws a
        # few frames a second, with or without the filter). A frame whose index no copy of the
        # code shows (lookahead blurs a face seen by one analysis only along the whole way it may
        # have come, which near the bottom band reaches the code) is judged whole by the
        # independent detector instead.
        enough = result.frames + result.unindexed >= CROSSING_MIN_FRAMES and judged > 0
        if sc.crossing == "sharp":
            self.report.add(sc.name, "crossing clip: nearly every face found sharp without the "
                            "filter (the check can fail)",
                            enough and len(sharp) >= 0.9 * judged, result.summary())
        elif sc.crossing == "masked":
            self.report.add(sc.name, "crossing clip: every face on every recorded frame masked",
                            enough and not sharp and not result.unindexed_sharp, detail)
        else:
            self.report.add(sc.name, "crossing clip: faces judged on enough frames", enough,
                            result.summary())
        if sc.crossing == "sharp":
            return
        # What tracking is to promise whatever the machine's speed: a face the filter has (masked
        # on some frame) stays masked on every later frame of its way across, however far apart
        # the frames OBS hands over are.
        lost = lost_after_masked(result.verdicts)
        lost_text = "; ".join(f"index {v.index} at {v.at:.2f} s {v.name} box {v.box} ratio {v.ratio:.2f}"
                              for v in lost[:12]) + (" ..." if len(lost) > 12 else "")
        if sc.keeps_faces:
            self.report.add(sc.name, "crossing clip: a face once masked stays masked on the rest of its "
                            "way across the frame", enough and not lost,
                            f"lost on {len(lost)} of {judged} face-frames" + (f": {lost_text}" if lost else ""))
        share = 100 * len(sharp) / max(judged, 1)
        estimated = max((int(n) for n in ESTIMATED.findall(log)), default=0)
        seconds = max(probe(rec).duration - start, 1e-3)
        distinct = result.frames + result.unindexed
        self.crossing_figures[sc.name] = {
            "analysis_mode": sc.settings.get("analysis_mode", 0),
            "track_faces": bool(sc.settings.get("track_faces", False)),
            "max_delay_ms": sc.settings.get("max_delay_ms"),
            "sharp": len(sharp), "lost_after_masked": len(lost), "judged": judged, "frames": result.frames,
            "unindexed_sharp": len(result.unindexed_sharp),
            "frames_per_second": round(distinct / seconds, 1),
            "estimated_at_least": estimated, "goal_percent": sc.sharp_goal,
            **({"trial_settings": self.args.settings} if self.args.settings else {})}
        goal = "" if sc.sharp_goal is None else "; goal {} {}".format(
            f"at most {sc.sharp_goal:g} %" if sc.sharp_goal else "none",
            "met" if share <= sc.sharp_goal and not result.unindexed_sharp else "missed")
        print(f"  (info) {sc.name}: face-frames left sharp {len(sharp)} of {judged} ({share:.1f} %)"
              f"{goal}; {distinct / seconds:.1f} distinct frames a recorded second"
              + (f"; frames gone on at the longest delay: at least {estimated}" if estimated else "")
              + (f"; sharp again after masked on {len(lost)}" if lost else "")
              + (f"; {listed}" if sharp else ""))

    def count_face_frames(self, rec: Path, start: float) -> tuple[int, int]:
        """Distinct recorded frames from `start` on (for --seconds), and how many show a face."""
        previous, distinct, with_face = None, 0, 0
        for i, frame in enumerate(iter_frames(rec, start=start)):
            if i >= self.args.seconds * 30:
                break
            thumb = thumbnail(frame)
            if previous is not None and float(np.abs(thumb - previous).mean()) < 0.5:
                continue
            previous = thumb
            distinct += 1
            with_face += 1 if self.detector.faces(frame) else 0
        return with_face, distinct

    def bar_region(self, text: str) -> tuple[slice, slice]:
        """Canvas rows and columns of the bar above the status text (row 1 to two rows above
        the tallest glyph), across the source's width."""
        geo = overlay_geometry(self.clip_info.width, self.clip_info.height, *CANVAS)
        text_top = geo.baseline - text_ascent(text, geo.font_scale)
        return geo.canvas_rows(1, text_top - 2), geo.canvas_cols(0, self.clip_info.width)

    def status_bar(self, sc: Scenario, got: list[np.ndarray]) -> tuple[bool, str]:
        rows, cols = self.bar_region(sc.status_text)
        bar = [float(luma(f)[rows, cols].mean()) for f in got]
        return max(bar) <= 25, f"{len(got)} frames, mean luma of the top rows up to {max(bar):.1f}"

    def check_status_bar(self, sc: Scenario, got: list[np.ndarray]) -> None:
        """The dark bar over the top rows and the status line drawn on it."""
        rep = self.report
        geo = overlay_geometry(self.clip_info.width, self.clip_info.height, *CANVAS)
        rows, cols = self.bar_region(sc.status_text)
        bar = [float(luma(f)[rows, cols].mean()) for f in got]
        spread = [float(luma(f)[rows, cols].std()) for f in got]
        # The same rows without the overlay, from the control run.
        plain = [float(luma(f)[rows, cols].mean()) for f in self.recorded.get("plain", [])]
        plain_mean = statistics.median(plain) if plain else float("nan")
        # Luma 20 on a limited-range source decodes to about 5 in full-range RGB.
        rep.add(sc.name, "dark bar over the top rows",
                max(bar) <= 25 and max(spread) <= 8 and
                (not plain or max(bar) <= plain_mean - 20),
                f"rows {rows.start}..{rows.stop - 1}: mean luma {min(bar):.1f}..{max(bar):.1f}, "
                f"spread up to {max(spread):.1f}; without the overlay {plain_mean:.1f}")
        scores = [text_match(luma(f), sc.status_text, self.clip_info.width, geo) for f in got]
        rivals = [text_match(luma(f), sc.status_rival, self.clip_info.width, geo)
                  for f in got] if sc.status_rival else [0.0] * len(got)
        ok = all(s >= 0.6 and s >= r + 0.1 for s, r in zip(scores, rivals))
        rep.add(sc.name, f"status line reads {sc.status_text!r}", ok,
                f"match {min(scores):.2f}..{max(scores):.2f}"
                + (f" vs {sc.status_rival!r} {max(rivals):.2f}" if sc.status_rival else ""))

    # ----- across runs --------------------------------------------------------------------------
    def compare_runs(self) -> None:
        base = self.results.get("plain")
        if not base:
            return
        base_leaks = LEAKS.findall(base.log_text)
        for name, res in self.results.items():
            if name == "plain":
                continue
            leaks = LEAKS.findall(res.log_text)
            if leaks and base_leaks:
                self.report.add(name, "no memory leak beyond OBS's own",
                                int(leaks[-1]) <= int(base_leaks[-1]),
                                f"{leaks[-1]} with the filter, {base_leaks[-1]} without")
        blur = self.results.get("blur")
        if blur:
            for probe_name in ("tick_sources", "render_video"):
                a, b = profiler_median(blur.log_text, probe_name), \
                    profiler_median(base.log_text, probe_name)
                if a is not None and b:
                    print(f"  (info) profiler {probe_name} median, filter / no filter: "
                          f"{a / b:.1f}x")
            lag_a, lag_b = lagged_percent(blur.log_text), lagged_percent(base.log_text)
            if lag_a is not None and lag_b is not None:
                print(f"  (info) share of lagged frames, filter / no filter: "
                      f"{lag_a:.1f}% / {lag_b:.1f}% (same machine, same run set-up)")

    def compare_tracking(self) -> None:
        """The crossing clip's shares left sharp per mode, without and with tracking."""
        for mode in (0, 1, 2):
            runs = [(name, f) for name, f in self.crossing_figures.items() if f["analysis_mode"] == mode]
            if not runs:
                continue
            parts = [f"{name} {f['sharp']}/{f['judged']} ({100 * f['sharp'] / max(f['judged'], 1):.1f} %, "
                     f"{f['lost_after_masked']} sharp again after masked, {f['frames_per_second']} frames/s)"
                     for name, f in runs]
            print(f"  (info) crossing clip, analysis_mode {mode}, face-frames left sharp: " + "; ".join(parts))

    def compare_modes(self) -> None:
        """The cost of the filter on OBS's frame thread per analysis mode, against no filter;
        with the crossing clip's figures, written to --modes-json."""
        summary = self.mode_costs()
        if self.crossing_figures:
            summary["crossing sharp"] = self.crossing_figures
        if self.args.modes_json and summary:
            self.args.modes_json.parent.mkdir(parents=True, exist_ok=True)
            self.args.modes_json.write_text(json.dumps(summary, indent=1))

    def mode_costs(self) -> dict:
        """The profiler figures of the runs at the defaults, against plain (printed too)."""
        base = self.results.get("plain")
        if not base:
            return {}
        base_p99 = profiler_p99(base.log_text, "tick_sources")
        base_lag = lagged_percent(base.log_text)
        summary = {"no filter": {"tick_sources_p99_ms": base_p99, "lagged_percent": base_lag}}
        print(f"  (info) no filter: tick_sources p99 {base_p99} ms, lagged {percent(base_lag)} %")
        for name, mode in (("sync-defaults", 0), ("lookahead-defaults", 1), ("background-defaults", 2)):
            res = self.results.get(name)
            if not res:
                continue
            p99 = profiler_p99(res.log_text, "tick_sources")
            lag = lagged_percent(res.log_text)
            summary[f"mode {mode}"] = {"tick_sources_p99_ms": p99, "lagged_percent": lag}
            detail = (f"tick_sources p99 {p99} ms vs {base_p99} ms without the filter; lagged frames "
                      f"{percent(lag)} % vs {percent(base_lag)} %")
            # Figures, not a verdict: how the frame thread fares depends on what else the machine
            # does; the goals (within 10 ms p99, 5 points of lagged frames) are read off here and
            # in the benchmark report.
            goal = ""
            if mode != 0 and p99 is not None and base_p99 is not None and lag is not None \
                    and base_lag is not None:
                met = p99 <= base_p99 + 10 and lag <= base_lag + 5
                goal = "; goal (10 ms, 5 points) " + ("met" if met else "not met")
            print(f"  (info) analysis_mode {mode} ({name}): {detail}{goal}")
        plain = self.face_frames.get("plain")
        sharp = self.face_frames.get("background")
        if plain and sharp and plain[0]:
            print(f"  (info) background: frames with a face left sharp {sharp[0]} of {sharp[1]} "
                  f"({100 * sharp[0] / max(sharp[1], 1):.1f} %); without the filter the detector finds "
                  f"a face on {plain[0]} of {plain[1]} frames, so {100 * sharp[0] / plain[0]:.1f} % of the "
                  f"face-frames were left sharp")
            summary["mode 2 sharp"] = {"with_face": sharp[0], "distinct": sharp[1], "plain_with_face": plain[0],
                                       "plain_distinct": plain[1]}
        return summary

    def scenarios(self, strength: int, crossing_strength: int) -> list[Scenario]:
        model_path = str(self.work / "no-model" / "models" / MODEL_NAME)
        own_model = "home/.config/obs-studio/plugins/nebulix_YOLO26/data/models/" + MODEL_NAME
        return [
            Scenario("plain", "ok", {}, with_filter=False, faces_expected=True,
                     log_lines=[LOAD_LINE, VERSION_LINE, UNLOAD_LINE], seconds=PROFILED_SECONDS),
            Scenario("blur", "ok", {"blur_strength": float(strength)}, faces_expected=False,
                     log_lines=[LOAD_LINE, VERSION_LINE, DIRECTML_WARNING, MODEL_OK_LINE, UNLOAD_LINE]),
            Scenario("debug", "ok", {"debug": True}, faces_expected=None,
                     log_lines=[LOAD_LINE, VERSION_LINE, MODEL_OK_LINE, UNLOAD_LINE],
                     status_text=STATUS_OK, status_rival=STATUS_FAILED,
                     saved_settings_check=True),
            # The formats cameras and 10-bit media deliver; the log names the format that arrived.
            Scenario("blur-yuy2", "ok", {"blur_strength": float(strength)}, faces_expected=False,
                     log_lines=[LOAD_LINE, VERSION_LINE, MODEL_OK_LINE, FORMAT_LINE + "YUY2", UNLOAD_LINE],
                     encoding=(["-c:v", "rawvideo", "-pix_fmt", "yuyv422"], ".mkv")),
            Scenario("blur-i422", "ok", {"blur_strength": float(strength)}, faces_expected=False,
                     log_lines=[LOAD_LINE, VERSION_LINE, MODEL_OK_LINE, FORMAT_LINE + "I422", UNLOAD_LINE],
                     encoding=(["-c:v", "libx264", "-pix_fmt", "yuv422p", "-crf", "14"], ".mp4")),
            Scenario("blur-10bit", "ok", {"blur_strength": float(strength)}, faces_expected=False,
                     log_lines=[LOAD_LINE, VERSION_LINE, MODEL_OK_LINE, FORMAT_LINE + "I010", UNLOAD_LINE],
                     encoding=(["-c:v", "libx264", "-pix_fmt", "yuv420p10le", "-crf", "14"], ".mp4")),
            Scenario("no-model", "missing", {}, faces_expected=True,
                     log_lines=[LOAD_LINE, VERSION_LINE, MISSING_LINE + model_path,
                                MISSING_LINE + str(self.work / "no-model" / own_model), UNLOAD_LINE]),
            Scenario("plugin-data", "plugin-data", {"blur_strength": float(strength)}, faces_expected=False,
                     log_lines=[LOAD_LINE, VERSION_LINE, MISSING_LINE + str(self.work / "plugin-data" / "models" / MODEL_NAME),
                                MODEL_OK_LINE, UNLOAD_LINE]),
            Scenario("corrupt", "corrupt", {"debug": True}, faces_expected=True,
                     log_lines=[LOAD_LINE, VERSION_LINE, DIRECTML_WARNING, LOAD_ERROR_LINE, UNLOAD_LINE],
                     status_text=STATUS_FAILED_FULL, status_rival=STATUS_OK),
            # The longest delay as for the crossing clip: within the default 400 ms the busy
            # machine does not finish the analyses, and frames that go on with estimated boxes
            # cannot show the faces of a shot that began after the newest analysis.
            Scenario("lookahead", "ok",
                     {"blur_strength": float(strength), "analysis_mode": 1, "max_delay_ms": 2000},
                     faces_expected=False, log_lines=[LOAD_LINE, VERSION_LINE, MODEL_OK_LINE, UNLOAD_LINE]),
            Scenario("background", "ok", {"blur_strength": float(strength), "analysis_mode": 2},
                     faces_expected=None, sharp_share=True,
                     log_lines=[LOAD_LINE, VERSION_LINE, MODEL_OK_LINE, UNLOAD_LINE]),
        ] + [Scenario(f"{name}-defaults", "ok", {"analysis_mode": mode}, faces_expected=None,
                      log_lines=[LOAD_LINE, VERSION_LINE, MODEL_OK_LINE, UNLOAD_LINE], seconds=PROFILED_SECONDS)
             for name, mode in (("sync", 0), ("lookahead", 1), ("background", 2))] + [
            Scenario("crossing-plain", "ok", {}, with_filter=False, faces_expected=None,
                     crossing="sharp", log_lines=[LOAD_LINE, VERSION_LINE, UNLOAD_LINE]),
        ] + [Scenario(name, "ok", {"blur_strength": float(crossing_strength), "analysis_mode": mode, **extra},
                      faces_expected=None, crossing=verdict, sharp_goal=goal, keeps_faces=keeps,
                      seconds=CROSSING_SECONDS, log_lines=[LOAD_LINE, VERSION_LINE, MODEL_OK_LINE, UNLOAD_LINE])
             for name, mode, extra, verdict, goal, keeps in CROSSING_RUNS]

    def main(self) -> int:
        t0 = time.monotonic()
        print(f"work folder {self.work}")
        try:
            strength = self.check_clip()
            known = {sc.name for sc in self.scenarios(strength, 0)}
            unknown = sorted(set(self.args.only or ()) - known)
            if unknown:
                self.report.add("harness", "scenarios asked for exist", False, ", ".join(unknown))
            chosen = [sc for sc in self.scenarios(strength, 0)
                      if not self.args.only or sc.name in self.args.only]
            crossing_strength = self.check_crossing_clip() \
                if any(sc.crossing for sc in chosen) else 0
            for sc in self.scenarios(strength, crossing_strength):
                if self.args.only and sc.name not in self.args.only:
                    continue
                began = time.monotonic()
                self.run(sc)
                print(f"  ({sc.name}: {time.monotonic() - began:.0f} s with the checks)", flush=True)
                if self.results[sc.name].hung:
                    # A hang costs minutes of time-outs; the next runs would likely hang too.
                    self.report.add(sc.name, "remaining scenarios run", False,
                                    "skipped after OBS hung")
                    break
            self.compare_runs()
            self.compare_tracking()
            self.compare_modes()
        except Exception as e:  # a fault of the harness or the tools: report, keep the folder
            import traceback
            traceback.print_exc()
            self.report.add("harness", "ran to the end", False, f"{type(e).__name__}: {e}")
        finally:
            failed = self.report.failed
            print(f"== {len(self.report.checks) - len(failed)}/{len(self.report.checks)} checks "
                  f"passed in {time.monotonic() - t0:.0f} s")
            for c in failed:
                print(f"FAILED {c.scenario}: {c.name} — {c.detail}")
            if self.args.keep or failed:
                print(f"kept {self.work}")
            else:
                shutil.rmtree(self.work, ignore_errors=True)
        return 1 if failed else 0


def parse_args() -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", type=Path, required=True,
                   help="CMake build folder of the plug-in (for cmake --install)")
    p.add_argument("--clip", type=Path, required=True, help="sample clip with faces")
    p.add_argument("--model", type=Path, required=True, help="the face model to install")
    p.add_argument("--seconds", type=float, default=8.0,
                   help="recorded seconds per run after the settings are set live")
    p.add_argument("--tmp", type=Path, default=None, help="parent of the work folder")
    p.add_argument("--only", nargs="*", help="run only these scenarios")
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    p.add_argument("--settings", type=json.loads, default={},
                   help="filter settings (JSON) laid over every filtered scenario's, for trials "
                        "(e.g. '{\"sample_fps\": 2}' sends most frames of mode 1 on at the longest delay)")
    p.add_argument("--modes-json", type=Path, default=None,
                   help="write the profiler figures per analysis mode here (bench/report.py reads "
                        "out/bench/e2e-modes.json)")
    return p.parse_args()


def _terminate(signum, _frame):
    # `timeout` or CI ends the suite: unwind, so that every OBS and Xvfb started is ended.
    raise SystemExit(128 + signum)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, _terminate)
    sys.exit(E2E(parse_args()).main())
