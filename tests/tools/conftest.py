"""The motion clips (made by the CTest fixture tool.motion_clips into NEBULIX_MOTION_CLIPS) and a
run of the runner over one of them, judged by tools/motion_coverage.py."""

from __future__ import annotations

import os
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from make_motion_clips import CLIP_NAMES  # noqa: E402
from motion_coverage import Coverage, judge  # noqa: E402


def clips_dir() -> Path:
    folder = os.environ.get("NEBULIX_MOTION_CLIPS")
    if not folder:
        pytest.fail("NEBULIX_MOTION_CLIPS is not set (run through CTest: the fixture tool.motion_clips makes them)")
    return Path(folder)


@pytest.fixture(params=CLIP_NAMES)
def clip(request) -> Path:
    path = clips_dir() / f"{request.param}.mp4"
    assert path.exists(), f"{path} is missing: run the CTest fixture tool.motion_clips"
    return path


def run_and_judge(clip: Path, out_dir: Path, *args: str) -> Coverage:
    """The runner over the clip with the given options, written losslessly, judged face-frame by
    face-frame."""
    blur = os.environ.get("NEBULIX_BLUR")
    assert blur, "NEBULIX_BLUR is not set"
    out = out_dir / f"{clip.stem}.mkv"
    command = [blur, str(clip), "--lossless", "-o", str(out), *args]
    if os.environ.get("NEBULIX_DEFAULT_MODEL"):
        command += ["--model", os.environ["NEBULIX_DEFAULT_MODEL"]]
    done = subprocess.run(command, capture_output=True, text=True)
    assert done.returncode == 0, f"{shlex.join(command)}: {done.stderr}"
    return judge(clip, out)
