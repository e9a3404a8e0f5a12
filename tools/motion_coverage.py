#!/usr/bin/env python3
"""Judges, for every face on every frame of a motion clip (tools/make_motion_clips.py), whether a
run of the runner over the clip left it sharp.

A face-frame is sharp when the middle of its true box (the inner 60 % of its width and height)
keeps at least a third of its detail: the variance of the Laplacian of the luma there, in the
output against the clip's own frame. An unmasked region keeps all of it (the runner's lossless
output holds the decoded clip's pixels); a mask that reaches over part of the middle keeps the
rest of it. Faces with less than half of their box inside the frame are counted apart, not judged.
Output and clip are compared frame by frame (the runner writes every frame, in order); write the
runner's output losslessly (--lossless, FFV1 in .mkv) so that the comparison is exact.

Only numpy and Debian's ffmpeg are needed.

Usage: motion_coverage.py CLIP.mp4 OUTPUT.mkv [--truth CLIP.faces.json] [--json RESULT.json]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
from dataclasses import asdict, dataclass, field
from itertools import zip_longest
from pathlib import Path

import numpy as np

SHARP_RATIO = 1 / 3   # kept share of the detail from which a face counts as sharp
INNER = 0.6           # the judged middle of the box, as a share of its width and height
MIN_VISIBLE = 0.5     # faces with less of their box in the frame are not judged
MIN_SIDE = 8          # a middle narrower than this (pixels) is not judged


@dataclass
class Sharp:
    frame: int
    name: str
    ratio: float      # Laplacian variance, output / clip


@dataclass
class Coverage:
    clip: str
    face_frames: int = 0                      # faces judged, summed over the frames
    sharp: list[Sharp] = field(default_factory=list)
    partial: int = 0                          # faces mostly outside the frame, not judged

    @property
    def sharp_frames(self) -> list[int]:
        return sorted({s.frame for s in self.sharp})

    def summary(self) -> str:
        frames = self.sharp_frames
        shown = ", ".join(map(str, frames[:40])) + (", ..." if len(frames) > 40 else "")
        return (f"{self.clip}: {self.face_frames} face-frames, {len(self.sharp)} sharp"
                + (f" (frames {shown})" if frames else "")
                + (f"; {self.partial} mostly outside the frame, not judged" if self.partial else ""))

    def as_dict(self) -> dict:
        return {"clip": self.clip, "face_frames": self.face_frames, "sharp": len(self.sharp),
                "sharp_frames": self.sharp_frames, "partial": self.partial,
                "sharp_faces": [asdict(s) for s in self.sharp]}


def truth_of(clip: Path) -> Path:
    return clip.with_suffix(".faces.json")


def video_size(path: Path) -> tuple[int, int]:
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", str(path)],
                           check=True, capture_output=True, text=True)
    width, height = (int(v) for v in probe.stdout.strip().split(",")[:2])
    return width, height


def luma_frames(path: Path):
    """Every frame's luma plane, in order, as decoded by ffmpeg."""
    width, height = video_size(path)
    size = width * height
    decoder = subprocess.Popen(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo",
                                "-pix_fmt", "gray", "-"], stdout=subprocess.PIPE)
    try:
        while True:
            data = decoder.stdout.read(size)
            if len(data) < size:
                break
            yield np.frombuffer(data, np.uint8).reshape(height, width)
    finally:
        decoder.stdout.close()
        if decoder.wait() not in (0, -13):  # -13: stopped early by closing the pipe
            raise RuntimeError(f"motion_coverage: ffmpeg could not decode {path}")


def inner_region(box: list[int], width: int, height: int) -> tuple[slice, slice] | None:
    """The middle of the box, inside the frame and one pixel off its edges (the Laplacian reads
    each pixel's neighbours)."""
    x, y, w, h = box
    cx, cy = x + w / 2, y + h / 2
    x0, x1 = max(int(cx - w * INNER / 2), 1), min(int(cx + w * INNER / 2), width - 1)
    y0, y1 = max(int(cy - h * INNER / 2), 1), min(int(cy + h * INNER / 2), height - 1)
    if x1 - x0 < MIN_SIDE or y1 - y0 < MIN_SIDE:
        return None
    return slice(y0, y1), slice(x0, x1)


def laplacian_variance(luma: np.ndarray, region: tuple[slice, slice]) -> float:
    """Variance of the 4-neighbour Laplacian over the region (its neighbours read from the frame)."""
    rows, cols = region
    f = luma.astype(np.float32)
    up = f[rows.start - 1:rows.stop - 1, cols]
    down = f[rows.start + 1:rows.stop + 1, cols]
    left = f[rows, cols.start - 1:cols.stop - 1]
    right = f[rows, cols.start + 1:cols.stop + 1]
    return float((up + down + left + right - 4 * f[rows, cols]).var())


def judge(clip: Path, output: Path, truth: Path | None = None) -> Coverage:
    meta = json.loads((truth or truth_of(clip)).read_text())
    faces: list[list[dict]] = meta["faces"]
    width, height = meta["width"], meta["height"]
    if video_size(output) != (width, height):
        raise ValueError(f"motion_coverage: {output} is not {width}x{height}")
    result = Coverage(meta.get("clip", clip.stem))
    counts = [0, 0]
    for index, (own, out) in enumerate(zip_longest(luma_frames(clip), luma_frames(output))):
        counts[0] += own is not None
        counts[1] += out is not None
        if own is None or out is None or index >= len(faces):
            continue
        for face in faces[index]:
            region = inner_region(face["box"], width, height)
            if face["visible"] < MIN_VISIBLE or region is None:
                result.partial += 1
                continue
            result.face_frames += 1
            ratio = laplacian_variance(out, region) / max(laplacian_variance(own, region), 1e-6)
            if ratio >= SHARP_RATIO:
                result.sharp.append(Sharp(index, face["name"], round(ratio, 3)))
    if counts != [len(faces)] * 2:
        raise ValueError(f"motion_coverage: {clip} has {counts[0]} frames, {output} {counts[1]}, "
                         f"the truth {len(faces)}")
    return result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("clip", type=Path)
    parser.add_argument("output", type=Path, help="the runner's output of the clip (lossless FFV1 .mkv)")
    parser.add_argument("--truth", type=Path, help="the clip's boxes (default: CLIP.faces.json)")
    parser.add_argument("--json", type=Path, help="write the result here")
    args = parser.parse_args()
    try:
        result = judge(args.clip, args.output, args.truth)
    except (OSError, ValueError, RuntimeError, subprocess.CalledProcessError) as e:
        print(e, file=sys.stderr)
        return 1
    print(result.summary())
    if args.json:
        args.json.write_text(json.dumps(result.as_dict(), indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
