"""Frame-by-frame check of a recording of the crossing clip (tools/make_crossing_clip.py): each
recorded frame is matched to the clip's frame by the index drawn into it, and every face the
clip shows on that frame is judged masked or sharp in the recording.

A face counts as masked when the high-frequency energy of its inner region (variance of the
Laplacian of the luma) is far below that of the same region in the clip itself and the
independent detector finds no face there. Runs under Debian's /usr/bin/python3.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from pathlib import Path

import cv2
import numpy as np

from video_checks import FaceDetector, iou, iter_frames, thumbnail

# Measured on the crossing clip (inner regions of faces at least half in the frame, recording /
# clip): unfiltered after x264 at CRF 21 0.87..1.2; blurred at the fitted strength (42) 0.02..0.11;
# blurred at the default strength 10 0.06..0.17, where the independent detector still finds 222
# of 252 faces (so the runs use the fitted strength); a blur box lagging a frame behind a moving
# face leaves a sharp part and a hard edge in the region: 1.7..2.2. A third lies far from all.
SHARP_RATIO = 0.3
# The cascades now and then agree on a window around a masked face (hair, the smooth mask, a
# collar; 0.02 of the face's detail was left in such a case). A face whose middle keeps less
# detail than even the default strength leaves (0.06 and up) is masked whatever they say.
MASKED_RATIO = 0.05
# The middle of the face box: the plug-in's box may sit a little off the detector-style box the
# clip's file records, and the middle is what makes a face recognisable.
INNER = 0.6
# Faces with less than half of their box in the frame are left out: neither detector is expected
# to find a face cut in half, and such frames are counted apart.
MIN_VISIBLE = 0.5
MIN_SIDE = 16


@dataclass
class FaceVerdict:
    index: int
    name: str
    box: list[int]
    ratio: float          # Laplacian variance, recording / clip
    detected: bool        # the independent detector finds a face on the box
    at: float             # recorded time, s
    way: tuple[int, int] = (0, 0)  # (loop of the clip, first index of the face's way across)

    @property
    def sharp(self) -> bool:
        return self.ratio >= SHARP_RATIO or (self.detected and self.ratio >= MASKED_RATIO)


@dataclass
class CrossingResult:
    frames: int = 0                  # distinct recorded frames judged
    repeated: int = 0                # frames OBS repeated (same index as the one before)
    unreadable: int = 0              # no index could be read
    unindexed: int = 0               # distinct frames among those, judged whole
    unindexed_sharp: list[float] = field(default_factory=list)  # times of those with a face found
    verdicts: list[FaceVerdict] = field(default_factory=list)
    partial: int = 0                 # faces mostly outside the frame, not judged
    partial_sharp: int = 0

    @property
    def sharp(self) -> list[FaceVerdict]:
        return [v for v in self.verdicts if v.sharp]

    def summary(self) -> str:
        ratios = sorted(v.ratio for v in self.verdicts)
        median = ratios[len(ratios) // 2] if ratios else float("nan")
        return (f"{self.frames} distinct frames ({self.repeated} repeated, {self.unreadable} "
                f"without a readable index, of which {self.unindexed} distinct, judged whole: "
                f"a face found on {len(self.unindexed_sharp)}), {len(self.verdicts)} faces judged: "
                f"{len(self.verdicts) - len(self.sharp)} masked, {len(self.sharp)} sharp; "
                f"Laplacian ratio median {median:.3f}; faces half out of the frame "
                f"{self.partial} ({self.partial_sharp} sharp, not counted)")


class CrossingClip:
    """The clip, its face boxes and the Laplacian variance of every face's inner region."""

    def __init__(self, clip: Path, detector: FaceDetector) -> None:
        meta = json.loads(clip.with_suffix(".faces.json").read_text())
        self.path = clip
        self.code = meta["code"]
        self.faces: list[list[dict]] = meta["faces"]
        self.detector = detector
        self.sharpness: list[list[float]] = []
        self.misread: list[int] = []
        for i, frame in enumerate(iter_frames(clip, start=0.0)):
            if read_index(frame, self.code) != i:
                self.misread.append(i)
            gray = cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY)
            self.sharpness.append([laplacian_variance(gray, f["box"]) for f in self.faces[i]])

    @property
    def frame_count(self) -> int:
        return len(self.faces)

    def way_start(self, index: int, name: str) -> int:
        """The first frame of the way across the frame that the face is on at `index`."""
        while index > 0 and any(f["name"] == name for f in self.faces[index - 1]):
            index -= 1
        return index

    def found_by_detector(self, every: int = 3) -> tuple[int, int]:
        """(found, shown): fully visible faces on every `every`-th frame of the clip that the
        independent detector finds at their box."""
        found = shown = 0
        for i, frame in enumerate(iter_frames(self.path, start=0.0)):
            if i % every:
                continue
            for face in self.faces[i]:
                if face["visible"] >= 1.0:
                    shown += 1
                    found += self.detector_finds(frame, face["box"])
        return found, shown

    def detector_finds(self, bgr: np.ndarray, box: list[int]) -> bool:
        """The independent detector, run on the box widened by half its size each way, finds
        a face overlapping the box."""
        x, y, w, h = box
        x0, y0 = max(x - w // 2, 0), max(y - h // 2, 0)
        x1, y1 = min(x + w + w // 2, bgr.shape[1]), min(y + h + h // 2, bgr.shape[0])
        if x1 - x0 < 40 or y1 - y0 < 40:
            return False
        found = self.detector.faces(np.ascontiguousarray(bgr[y0:y1, x0:x1]))
        return any(iou((fx + x0, fy + y0, fw, fh), tuple(box)) > 0.2 for fx, fy, fw, fh in found)


def inner_region(box: list[int], width: int, height: int) -> tuple[slice, slice] | None:
    x, y, w, h = box
    cx, cy = x + w / 2, y + h / 2
    x0, x1 = max(int(cx - w * INNER / 2), 0), min(int(cx + w * INNER / 2), width)
    y0, y1 = max(int(cy - h * INNER / 2), 0), min(int(cy + h * INNER / 2), height)
    if x1 - x0 < MIN_SIDE or y1 - y0 < MIN_SIDE:
        return None
    return slice(y0, y1), slice(x0, x1)


def laplacian_variance(gray: np.ndarray, box: list[int]) -> float:
    region = inner_region(box, gray.shape[1], gray.shape[0])
    if region is None:
        return 0.0
    return float(cv2.Laplacian(gray[region], cv2.CV_64F).var())


def read_index(bgr: np.ndarray, code: dict) -> int | None:
    """The frame index drawn into the frame: every bit a column of two cells, the upper one the
    brighter for a one, in three copies. None unless some copy has every column clearly two
    cells apart and no two such copies disagree (a blur box can cover a copy)."""
    gray = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY).astype(np.float32)
    bits, cell, top = code["bits"], code["cell"], code["top"]
    pad = cell // 4
    values = set()
    for left in code["lefts"]:
        word = 0
        for bit in range(bits):
            x = left + bit * cell + pad
            upper, lower = (float(gray[y + pad:y + cell - pad, x:x + cell - 2 * pad].mean())
                            for y in (top, top + cell))
            if abs(upper - lower) < 60:
                break
            word = word << 1 | (1 if upper > lower else 0)
        else:
            values.add(word)
    return values.pop() if len(values) == 1 else None


def judge_recording(rec: Path, start: float, fps: float, clip: CrossingClip) -> CrossingResult:
    """Every recorded frame from `start` on (recorded at `fps`), each distinct clip frame once."""
    result = CrossingResult()
    previous = None
    unindexed_thumb = None
    loop, last_index = 0, -1
    for number, frame in enumerate(iter_frames(rec, start=start)):
        index = read_index(frame, clip.code)
        if index is None or index >= clip.frame_count:
            # A blur box over every copy of the code: the frame cannot be matched to the clip's,
            # so it is judged whole, by the independent detector (each distinct frame once).
            result.unreadable += 1
            thumb = thumbnail(frame)
            if unindexed_thumb is not None and float(np.abs(thumb - unindexed_thumb).mean()) < 0.5:
                continue
            unindexed_thumb = thumb
            result.unindexed += 1
            if clip.detector.faces(frame):
                result.unindexed_sharp.append(start + number / fps)
            continue
        unindexed_thumb = None
        if index == previous:
            result.repeated += 1
            continue
        previous = index
        result.frames += 1
        if index < last_index:
            loop += 1  # the media source started the clip again
        last_index = index
        gray = cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY)
        for face, own in zip(clip.faces[index], clip.sharpness[index]):
            verdict = FaceVerdict(index, face["name"], face["box"],
                                  laplacian_variance(gray, face["box"]) / max(own, 1e-6),
                                  clip.detector_finds(frame, face["box"]), start + number / fps,
                                  (loop, clip.way_start(index, face["name"])))
            if face["visible"] < MIN_VISIBLE:
                result.partial += 1
                result.partial_sharp += verdict.sharp
            else:
                result.verdicts.append(verdict)
    return result


def lost_after_masked(verdicts: list[FaceVerdict]) -> list[FaceVerdict]:
    """Faces left sharp on a way across the frame after a recorded frame on which that face, on
    the same way, was masked: once the filter has a face, it must keep it until the face leaves,
    however far apart the frames it sees are."""
    masked_on: set[tuple[str, tuple[int, int]]] = set()
    lost = []
    for v in verdicts:  # in recorded order
        key = (v.name, v.way)
        if not v.sharp:
            masked_on.add(key)
        elif key in masked_on:
            lost.append(v)
    return lost
