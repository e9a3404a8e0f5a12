"""The runner with its own defaults covers every frame of a video: on every motion clip no
face-frame is left sharp (faces panned slowly to fast, crossing the frame, cut between shots and
smeared by motion). NEBULIX_RUNNER_ARGS adds options to the run (e.g. "--track-faces") to try a
setting before it becomes a default."""

from __future__ import annotations

import os
import shlex

from conftest import run_and_judge


def test_the_runners_defaults_leave_no_face_sharp(clip, tmp_path):
    result = run_and_judge(clip, tmp_path, *shlex.split(os.environ.get("NEBULIX_RUNNER_ARGS", "")))
    assert result.face_frames > 0
    assert result.sharp == [], result.summary()
