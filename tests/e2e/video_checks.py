"""Reading video frames with ffmpeg, the independent face detector (OpenCV's Haar cascade) and the
picture checks of the debug overlay.

Runs under Debian's /usr/bin/python3 with python3-opencv and python3-numpy.
"""

from __future__ import annotations

import json
import math
import subprocess
from dataclasses import dataclass
from pathlib import Path

import cv2
import numpy as np

HAAR = Path("/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml")
LBP = Path("/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml")


@dataclass
class VideoInfo:
    width: int
    height: int
    duration: float


def probe(path: Path) -> VideoInfo:
    done = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height:format=duration", "-of", "json", str(path)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    if done.returncode != 0:
        raise ValueError(f"ffprobe cannot read {path}: {done.stderr.strip()}")
    data = json.loads(done.stdout)
    if not data.get("streams"):
        raise ValueError(f"{path} has no video stream")
    stream = data["streams"][0]
    duration = float(data.get("format", {}).get("duration") or 0.0)
    return VideoInfo(int(stream["width"]), int(stream["height"]), duration)


def frames(path: Path, *, start: float, every: float, count: int) -> list[np.ndarray]:
    """Up to `count` BGR frames, one every `every` seconds from `start`, decoded by ffmpeg."""
    info = probe(path)
    done = subprocess.run(
        ["ffmpeg", "-v", "error", "-nostdin", "-ss", f"{start:.3f}", "-i", str(path),
         "-vf", f"fps=1/{every}", "-frames:v", str(count),
         "-pix_fmt", "bgr24", "-f", "rawvideo", "-"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0:
        raise ValueError(f"ffmpeg cannot decode {path}: {done.stderr.decode(errors='replace')}")
    size = info.width * info.height * 3
    n = len(done.stdout) // size
    return [np.frombuffer(done.stdout[i * size:(i + 1) * size], np.uint8)
            .reshape(info.height, info.width, 3) for i in range(n)]


Box = tuple[int, int, int, int]


def iou(a: Box, b: Box) -> float:
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    w = min(ax + aw, bx + bw) - max(ax, bx)
    h = min(ay + ah, by + bh) - max(ay, by)
    inter = max(w, 0) * max(h, 0)
    return inter / float(aw * ah + bw * bh - inter)


def iter_frames(path: Path, *, start: float):
    """Every frame from `start` on, as BGR arrays, streamed from ffmpeg (one frame in memory)."""
    info = probe(path)
    size = info.width * info.height * 3
    proc = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-nostdin", "-ss", f"{start:.3f}", "-i", str(path),
         "-pix_fmt", "bgr24", "-f", "rawvideo", "-"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        while True:
            buf = proc.stdout.read(size)
            if len(buf) < size:
                break
            yield np.frombuffer(buf, np.uint8).reshape(info.height, info.width, 3)
    finally:
        proc.stdout.close()
        proc.kill()
        proc.wait()


def thumbnail(bgr: np.ndarray) -> np.ndarray:
    return cv2.resize(cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY), (160, 90),
                      interpolation=cv2.INTER_AREA).astype(np.float32)


class FaceDetector:
    """Independent of the plug-in's model: OpenCV's frontal-face Haar cascade, each face
    confirmed by OpenCV's LBP frontal-face cascade at the same place.

    The Haar cascade alone fires on textures of the sample clip (a football shirt, the crowd,
    the backdrop) whether or not the filter runs, and those spots are not faces for any
    detector; two cascades of different features rarely agree on such a spot. On the clip
    itself the pair finds a face in every frame."""

    def __init__(self) -> None:
        self.haar = cv2.CascadeClassifier(str(HAAR))
        self.lbp = cv2.CascadeClassifier(str(LBP))
        if self.haar.empty() or self.lbp.empty():
            raise RuntimeError(f"cannot load {HAAR} or {LBP} (Debian's opencv-data)")

    @staticmethod
    def _run(cascade, gray: np.ndarray, neighbours: int, min_size: int) -> list[Box]:
        found = cascade.detectMultiScale(gray, scaleFactor=1.1, minNeighbors=neighbours,
                                         minSize=(min_size, min_size))
        return [tuple(int(v) for v in f) for f in found]

    def haar_faces(self, bgr: np.ndarray, min_size: int = 40) -> list[Box]:
        gray = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)
        return self._run(self.haar, gray, 5, min_size)

    def faces(self, bgr: np.ndarray, min_size: int = 40) -> list[Box]:
        gray = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)
        haar = self._run(self.haar, gray, 5, min_size)
        if not haar:
            return []
        lbp = self._run(self.lbp, gray, 3, min_size)
        return [h for h in haar if any(iou(h, b) > 0.3 for b in lbp)]


def luma(bgr: np.ndarray) -> np.ndarray:
    """Luma of a decoded picture (BT.709 weights on the full-range RGB values)."""
    b, g, r = (bgr[..., i].astype(np.float64) for i in range(3))
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


# ----- debug overlay ------------------------------------------------------------------------------
FONT = cv2.FONT_HERSHEY_SIMPLEX


@dataclass
class OverlayGeometry:
    """Where the plug-in's status bar lies, in the source's pixels and on the canvas."""
    bar_height: int        # b, source rows
    baseline: int          # text baseline, source row
    font_scale: float
    scale: float           # source -> canvas
    offset: tuple[float, float]  # canvas position of the source's top-left corner

    def canvas_rows(self, top: int, bottom: int) -> slice:
        y0 = self.offset[1] + top * self.scale
        y1 = self.offset[1] + bottom * self.scale
        return slice(int(math.ceil(y0)), int(math.floor(y1)))

    def canvas_cols(self, left: int, right: int) -> slice:
        x0 = self.offset[0] + left * self.scale
        x1 = self.offset[0] + right * self.scale
        return slice(int(math.ceil(x0)), int(math.floor(x1)))


def overlay_geometry(src_w: int, src_h: int, canvas_w: int, canvas_h: int) -> OverlayGeometry:
    """Bar height round(H * 0.055) clamped to [30, H], baseline min(b - 7, H - 3), font scale
    W / 1700 clamped to [0.42, 0.85]; the source is fitted into the canvas, centred."""
    b = min(max(int(math.floor(src_h * 0.055 + 0.5)), 30), src_h)
    baseline = min(b - 7, src_h - 3)
    font_scale = min(max(src_w / 1700.0, 0.42), 0.85)
    scale = min(canvas_w / src_w, canvas_h / src_h)
    offset = ((canvas_w - src_w * scale) / 2.0, (canvas_h - src_h * scale) / 2.0)
    return OverlayGeometry(b, baseline, font_scale, scale, offset)


def text_ascent(text: str, font_scale: float) -> int:
    (_, h), _ = cv2.getTextSize(text, FONT, font_scale, 1)
    return h


def render_status(text: str, src_w: int, geo: OverlayGeometry) -> np.ndarray:
    """The bar with the status line as the plug-in draws it on a luma plane (20 and 245)."""
    bar = np.full((geo.bar_height, src_w), 20, np.uint8)
    cv2.putText(bar, text, (10, geo.baseline), FONT, geo.font_scale, 245, 1, cv2.LINE_AA, False)
    return bar


def text_match(recorded_luma: np.ndarray, text: str, src_w: int, geo: OverlayGeometry) -> float:
    """Pearson correlation between the recorded text band and `text` drawn as the plug-in draws
    it, over the columns that `text` covers. Invariant to the level and range conversions of the
    recording pipeline."""
    ascent = text_ascent(text, geo.font_scale)
    (width, _), _ = cv2.getTextSize(text, FONT, geo.font_scale, 1)
    top = max(geo.baseline - ascent - 2, 0)
    bottom = min(geo.baseline + 3, geo.bar_height)
    right = min(10 + width + 2, src_w)
    expected = render_status(text, src_w, geo)[top:bottom, 0:right].astype(np.float64)
    rows, cols = geo.canvas_rows(top, bottom), geo.canvas_cols(0, right)
    got = recorded_luma[rows, cols]
    if got.size == 0:
        return 0.0
    expected = cv2.resize(expected, (got.shape[1], got.shape[0]), interpolation=cv2.INTER_AREA)
    e, g = expected - expected.mean(), got - got.mean()
    denom = math.sqrt(float((e * e).sum()) * float((g * g).sum()))
    return float((e * g).sum() / denom) if denom > 0 else 0.0
