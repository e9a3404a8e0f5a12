"""The judge of a run's coverage (tools/motion_coverage.py): a mask that lags behind the face leaves
it sharp, one over its middle hides it; on the motion clips themselves the unfiltered clip is sharp
on every face-frame and a run that analyses every frame leaves none sharp (so the bundled model
finds every face on the clips' frames, and the clips measure the timing, not the model)."""

from __future__ import annotations

import json
import subprocess
from pathlib import Path

import numpy as np
import pytest
from conftest import run_and_judge

from motion_coverage import judge

W, H, FRAMES = 320, 240, 3
FACE = [100, 60, 120, 120]


def write_gray(path: Path, frames) -> None:
    encoder = subprocess.Popen(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "gray",
                                "-s", f"{W}x{H}", "-r", "30", "-i", "-", "-c:v", "ffv1", str(path)],
                               stdin=subprocess.PIPE)
    for frame in frames:
        encoder.stdin.write(np.ascontiguousarray(frame).tobytes())
    encoder.stdin.close()
    assert encoder.wait() == 0


def masked(frame: np.ndarray, shift: float, size: float) -> np.ndarray:
    """The frame with the face's box, moved by `shift` of its width and scaled by `size` about its
    centre, filled with its mean."""
    x, y, w, h = FACE
    x, y = x + round(shift * w + (1 - size) * w / 2), y + round((1 - size) * h / 2)
    w, h = round(size * w), round(size * h)
    out = frame.copy()
    out[y:y + h, x:x + w] = int(out[y:y + h, x:x + w].mean())
    return out


@pytest.fixture(scope="module")
def textured(tmp_path_factory):
    """A clip of noise (detail everywhere), its truth: the face on every frame and a second face
    with 30 % of its box in the frame, which is not judged."""
    folder = tmp_path_factory.mktemp("judge")
    rng = np.random.default_rng(3)
    frames = [rng.integers(0, 256, (H, W), dtype=np.uint8) for _ in range(FRAMES)]
    clip = folder / "noise.mkv"
    write_gray(clip, frames)
    faces = [[{"name": "face", "box": FACE, "visible": 1.0},
              {"name": "edge", "box": [-84, 60, 120, 120], "visible": 0.3}]] * FRAMES
    clip.with_suffix(".faces.json").write_text(json.dumps(
        {"clip": "noise", "width": W, "height": H, "fps": 30, "frames": FRAMES, "faces": faces}))
    return clip, frames


@pytest.mark.parametrize("shift, size, sharp", [
    (None, None, True),   # unfiltered
    (0.0, 1.0, False),    # the mask on the face
    (0.1, 1.0, False),    # a little behind: it still covers the middle
    (0.0, 0.7, False),    # smaller than the face's box, over its middle
    (0.6, 1.0, True),     # far behind: two thirds of the middle bare
    (-0.6, 1.0, True),    # the same the other way
])
def test_a_mask_counts_when_it_covers_the_middle_of_the_face(textured, tmp_path, shift, size, sharp):
    clip, frames = textured
    out = tmp_path / "out.mkv"
    write_gray(out, frames if shift is None else [masked(f, shift, size) for f in frames])
    result = judge(clip, out)
    assert (result.face_frames, result.partial) == (FRAMES, FRAMES)
    assert result.sharp_frames == (list(range(FRAMES)) if sharp else [])


def test_an_output_with_other_frames_than_the_clip_is_refused(textured, tmp_path):
    clip, frames = textured
    out = tmp_path / "short.mkv"
    write_gray(out, frames[:-1])
    with pytest.raises(ValueError, match="3 frames.* 2"):
        judge(clip, out)


def test_the_unfiltered_clip_is_sharp_on_every_face_frame(clip):
    result = judge(clip, clip)
    assert result.face_frames > 0
    assert len(result.sharp) == result.face_frames, result.summary()


def test_analysing_every_frame_leaves_no_face_sharp(clip, tmp_path):
    result = run_and_judge(clip, tmp_path, "--sample-fps", "30")
    assert result.face_frames > 0
    assert result.sharp == [], result.summary()
