"""A recorded frame of the sample clip judged against the clip's own frame.

The independent detector (two cascades) now and then agrees on a window around a masked face:
hair above it, the smooth mask, a collar below, about twice the face's size. Such a hit is no
face left recognisable. A frame the detector flags is matched to the clip's frame by its
thumbnail, the clip's faces on that frame (and the frames beside it) are found by the same
detector, and each one the flagged box touches is judged as a detected face of the crossing clip
is: sharp unless the high-frequency energy of its inner region in the recording is below
MASKED_RATIO of the clip's own, less than even the default strength leaves. A box that touches
none of the clip's faces covers no face the clip shows.
Runs under Debian's /usr/bin/python3.
"""

from __future__ import annotations

import functools
from pathlib import Path

import cv2
import numpy as np

from crossing_checks import MASKED_RATIO, laplacian_variance
from video_checks import Box, FaceDetector, iou, iter_frames, thumbnail

# The clip's faces are looked for on the matched frame and this many frames each side, since the
# detector misses a face on a single frame now and then.
NEIGHBOURS = 1


def centre_inside(a: Box, b: Box) -> bool:
    x, y, w, h = b
    cx, cy = a[0] + a[2] / 2, a[1] + a[3] / 2
    return x <= cx <= x + w and y <= cy <= y + h


def touches(flagged: Box, face: Box) -> bool:
    return iou(flagged, face) > 0.2 or centre_inside(flagged, face) or centre_inside(face, flagged)


class ClipReference:
    def __init__(self, clip: Path, fps: float, detector: FaceDetector) -> None:
        self.clip = clip
        self.fps = fps
        self.detector = detector
        self.thumbs = np.stack([thumbnail(f) for f in iter_frames(clip, start=0.0)])

    @functools.lru_cache(maxsize=8)  # the frames beside one judged are judged against again
    def frame(self, index: int) -> np.ndarray:
        # A quarter frame early: ffmpeg starts at the first frame at or after that time.
        frames = iter_frames(self.clip, start=max(index - 0.25, 0.0) / self.fps)
        try:
            return next(frames)
        finally:
            frames.close()

    def judge(self, recorded: np.ndarray, flagged: list[Box]) -> tuple[bool, str]:
        """Whether a flagged box is one of the clip's faces left sharp, and what was seen."""
        distance = np.abs(self.thumbs - thumbnail(recorded)[None]).mean(axis=(1, 2))
        index = int(distance.argmin())
        faces: list[Box] = []
        last = len(self.thumbs) - 1
        for near in range(max(index - NEIGHBOURS, 0), min(index + NEIGHBOURS, last) + 1):
            faces += [f for f in self.detector.faces(self.frame(near))
                      if not any(iou(f, g) > 0.5 for g in faces)]
        gray_rec = cv2.cvtColor(recorded, cv2.COLOR_BGR2GRAY)
        gray_own = cv2.cvtColor(self.frame(index), cv2.COLOR_BGR2GRAY)
        ratios = []
        for face in faces:
            if any(touches(box, face) for box in flagged):
                own_energy = max(laplacian_variance(gray_own, face), 1e-6)
                ratio = laplacian_variance(gray_rec, face) / own_energy
                ratios.append((face, ratio))
        sharp = any(ratio >= MASKED_RATIO for _, ratio in ratios)
        seen = (", ".join(f"{face} ratio {ratio:.2f}" for face, ratio in ratios)
                or "no face of the clip there")
        return sharp, f"clip frame {index}: {seen}"
