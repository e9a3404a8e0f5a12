#!/usr/bin/env python3
"""Makes short clips in which real faces move the ways that outrun an analysis schedule, each with
the true box of every visible face on every frame.

All clips are 1280x720 at 30 fps, H.264 (yuv420p, CRF 18) in mp4 with a tone as sound track, as
make_sample_clip.py writes them; the faces come from photographs that Debian packages ship
(scikit-image's astronaut.png, OpenCV's messi5.jpg, matplotlib's grace_hopper.jpg):

  pan-slow      Grace Hopper's portrait, the camera drifting (face 2 px per frame, 200 to 230 px wide)
  pan-medium    the astronaut, panning and zooming (8 px per frame, 150 to 200 px wide)
  pan-fast      the football scene, a whip pan with a zoom (22 px per frame, 70 to 180 px wide)
  crossing      two faces crossing the whole frame, each in under a second (55 to 70 px per frame)
  cuts          five shots with the faces at different places, cut at different frames of the
                analysis cadence
  motion-blur   the astronaut, the camera swinging from side to side with the motion smeared over
                each frame's exposure (the smear 0.4 of the face's width for most of it)

Next to each clip, <clip>.faces.json holds per frame every visible face's box in frame pixels,
unclipped ([x, y, w, h], cheek to cheek and brow to mouth, as a frontal-face detector would draw
it), with the share of the box inside the frame.

With --cache DIR (or --cache auto: $NEBULIX_CACHE, else /var/cache/nebulix when writable, else
~/.cache/nebulix; a motion-clips folder in it) the clips are kept there, keyed by these tools'
sources, the photographs, numpy's and ffmpeg's versions, and copied from there when the key matches.

Usage: make_motion_clips.py OUT_DIR [--only NAME[,NAME...]] [--cache DIR|auto]
"""

import argparse
import hashlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

from make_crossing_clip import Face, background
from make_sample_clip import (ASTRONAUT, BACKGROUND, FPS, HEIGHT, WIDTH, encode, find_messi, place,
                              read_rgb, require_ffmpeg)

HOPPER = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"
CLIP_NAMES = ["pan-slow", "pan-medium", "pan-fast", "crossing", "cuts", "motion-blur"]

# The face in each photograph, in its pixels (left, top, width, height): cheek to cheek, brow to
# mouth, where a frontal-face detector draws it.
FACE_IN_PHOTO = {
    "astronaut": (177, 66, 95, 95),
    "footballer": (234, 93, 29, 38),
    "hopper": (178, 160, 168, 160),
}


class Photo:
    """A whole photograph, drawn so that its face has a given centre and width in the frame."""

    def __init__(self, name, image):
        self.name, self.image = name, image
        self.face = FACE_IN_PHOTO[name]

    def placement(self, cx, cy, width):
        fx, fy, fw, fh = self.face
        scale = width / fw
        return scale, cx - (fx + fw / 2) * scale, cy - (fy + fh / 2) * scale

    def draw(self, canvas, cx, cy, width):
        place(canvas, self.image, *self.placement(cx, cy, width))
        return self.box(cx, cy, width)

    def box(self, cx, cy, width):
        scale, left, top = self.placement(cx, cy, width)
        fx, fy, fw, fh = self.face
        return [left + fx * scale, top + fy * scale, fw * scale, fh * scale]


def shown(name, box):
    """The record of a face: its box rounded to pixels, and the share of it inside the frame."""
    x, y, w, h = (round(v) for v in box)
    inside = (max(0, min(x + w, WIDTH) - max(x, 0)) * max(0, min(y + h, HEIGHT) - max(y, 0))) / (w * h)
    return {"name": name, "box": [x, y, w, h], "visible": round(inside, 3)} if inside > 0 else None


def lerp(a, b, t):
    return a + (b - a) * t


def plain_canvas():
    canvas = np.empty((HEIGHT, WIDTH, 3), np.float32)
    canvas[:] = BACKGROUND
    return canvas


def pan(photo, frames, start, end):
    """The camera moving at constant speed: the face's (centre x, centre y, width) goes from start
    to end over the frames."""
    for i in range(frames):
        t = i / (frames - 1)
        cx, cy, w = (lerp(a, b, t) for a, b in zip(start, end))
        canvas = plain_canvas()
        yield canvas, [(photo.name, photo.draw(canvas, cx, cy, w))]


def crossing(faces, ground, frames, runs):
    """Cut-out faces crossing from just outside one edge to just outside the other at constant
    speed: runs of (face, first frame, frames, way)."""
    lefts = [[None] * frames for _ in faces]
    for face, first, length, way in runs:
        k = faces.index(face)
        for i in range(length):
            x = -face.width + i / (length - 1) * (WIDTH + face.width)
            lefts[k][first + i] = x if way > 0 else WIDTH - face.width - x
    for i in range(frames):
        canvas = ground.copy()
        boxes = []
        for face, left in zip(faces, lefts):
            if left[i] is not None:
                face.draw(canvas, left[i])
                boxes.append((face.name, face.box(left[i])))
        yield canvas, boxes


def cuts(photos, faces, ground):
    """Five shots of 19 to 22 frames, cut at frames 21, 40, 61 and 83 (different places in a
    cadence of every 2nd, 3rd or 6th frame), each drifting a little so that no two frames match."""
    hopper, astronaut, footballer = photos
    cut_astronaut, cut_hopper = faces
    shots = [
        (21, lambda c, d: [(hopper.name, hopper.draw(c, 300 + d, 330, 190))]),
        (19, lambda c, d: [(astronaut.name, astronaut.draw(c, 950 - d, 300, 170))]),
        (21, lambda c, d: [(footballer.name, footballer.draw(c, 640 + d, 500, 110))]),
        (22, lambda c, d: two_cut_outs(c, d)),
        (19, lambda c, d: [(hopper.name, hopper.draw(c, 1000, 230 + d, 230))]),
    ]

    def two_cut_outs(canvas, d):
        canvas[:] = ground
        cut_astronaut.draw(canvas, 60 + d)
        cut_hopper.draw(canvas, 900 - d)
        return [(cut_astronaut.name, cut_astronaut.box(60 + d)),
                (cut_hopper.name, cut_hopper.box(900 - d))]

    for length, draw in shots:
        for i in range(length):
            canvas = plain_canvas()
            yield canvas, draw(canvas, i * 1.0)


def shake(photo, frames, cy, width, speed, hz, still):
    """The camera swinging from side to side after `still` frames at rest: `speed` pixels per frame
    for most of each swing, turning within a few frames (the speed follows sin(2 pi hz t), clipped
    at two thirds of its peak). Every frame is the mean over its exposure (a whole frame's time):
    the photograph is drawn once, wide, and each frame averages its columns over the way the camera
    went. Yields the smear in pixels as a third item."""
    steps = 64  # per frame, for the camera's path
    t = np.arange((frames + 1) * steps + 1) / steps - 0.5
    velocity = speed * np.clip(1.5 * np.sin(2 * np.pi * hz * (t - still) / FPS), -1, 1)
    velocity[t < still] = 0
    path = np.concatenate([[0.0], np.cumsum(velocity[1:]) / steps])
    rest = WIDTH / 2 - (path.max() + path.min()) / 2  # the face's x at rest: it swings around the middle
    margin = math.ceil(np.abs(path).max()) + 2

    def offset(time):  # the camera's shift of the photograph at a time in frames
        return float(np.interp(time, t, path))

    scale, left, top = photo.placement(rest + margin, cy, width)
    layer = np.empty((HEIGHT, WIDTH + 2 * margin, 3), np.float32)
    wide = layer.shape[1]
    # place() draws WIDTH columns: the wide layer is drawn in overlapping parts of that width.
    for part in range(0, wide, WIDTH):
        first = min(part, wide - WIDTH)
        sub = plain_canvas()
        place(sub, photo.image, scale, left - first, top)
        layer[:, first:first + WIDTH] = sub
    sums = np.concatenate([np.zeros((HEIGHT, 1, 3)), np.cumsum(layer, axis=1, dtype=np.float64)], axis=1)
    cols = np.arange(WIDTH)
    for i in range(frames):
        a, b = sorted((offset(i - 0.5), offset(i + 0.5)))
        # The frame's column c shows layer column c + margin - shift over the exposure.
        lo, hi = round(margin - b), round(margin - a) + 1
        canvas = ((sums[:, cols + hi] - sums[:, cols + lo]) / (hi - lo)).astype(np.float32)
        yield canvas, [(photo.name, photo.box(rest + offset(i), cy, width))], hi - lo - 1


def clips(photos):
    """Name -> (description, frames: iterator of (canvas, [(face name, box)]))."""
    hopper, astronaut, footballer = (Photo(n, photos[n]) for n in ("hopper", "astronaut", "footballer"))
    cut_astronaut = Face("astronaut", photos["astronaut"], crop=(150, 30, 150, 160), face=FACE_IN_PHOTO["astronaut"],
                         scale=2.2, top=10)
    cut_hopper = Face("hopper", photos["hopper"], crop=(140, 110, 240, 240), face=FACE_IN_PHOTO["hopper"],
                      scale=0.9, top=440)
    ground = background()
    return {
        "pan-slow": ("Grace Hopper's portrait, the camera drifting: face 2 px per frame, 200 to 230 px wide",
                     lambda: pan(hopper, 60, (560, 330, 200), (680, 370, 230))),
        "pan-medium": ("the astronaut, panning and zooming: face 8 px per frame, 150 to 200 px wide",
                       lambda: pan(astronaut, 60, (400, 300, 150), (880, 420, 200))),
        "pan-fast": ("the football scene, a whip pan with a zoom: face 22 px per frame, 70 to 180 px wide",
                     lambda: pan(footballer, 45, (150, 380, 70), (1130, 330, 180))),
        "crossing": ("two faces crossing the whole frame, the astronaut (209 px) in 0.8 s and "
                     "Grace Hopper (151 px) in 0.9 s, each both ways",
                     lambda: crossing([cut_astronaut, cut_hopper], ground, 80,
                                      [(cut_astronaut, 0, 24, +1), (cut_hopper, 10, 27, -1),
                                       (cut_astronaut, 40, 24, -1), (cut_hopper, 50, 27, +1)])),
        "cuts": ("five shots, the faces at different places in each, cut at frames 21, 40, 61 and 83",
                 lambda: cuts((hopper, astronaut, footballer), (cut_astronaut, cut_hopper), ground)),
        "motion-blur": ("the astronaut (160 px), the camera swinging from side to side at 64 px per frame "
                        "after 10 still frames, each frame smeared over its exposure (mostly 0.4 of the face's width)",
                        lambda: shake(astronaut, 60, 340, 160, speed=64, hz=1.25, still=10)),
    }


def write_clip(out_dir, name, description, frames):
    """Encodes one clip and writes its boxes; returns the number of frames."""
    path = os.path.join(out_dir, name + ".mp4")
    faces, smears = [], []

    def canvases():
        for canvas, boxes, *smear in frames:
            faces.append([s for s in (shown(n, b) for n, b in boxes) if s])
            smears.append(smear[0] if smear else 0)
            yield canvas

    encode("make_motion_clips", path, canvases())
    meta = {"clip": name, "description": description, "width": WIDTH, "height": HEIGHT, "fps": FPS,
            "frames": len(faces), "faces": faces}
    if any(smears):
        meta["smear_px"] = smears  # the length of each frame's motion smear
    with open(os.path.join(out_dir, name + ".faces.json"), "w") as f:
        json.dump(meta, f, indent=None, separators=(",", ":"))
    return len(faces)


def cache_root(option):
    if option != "auto":
        return option
    base = os.environ.get("NEBULIX_CACHE")
    if not base:
        base = "/var/cache/nebulix" if os.access("/var/cache", os.W_OK) else os.path.join(
            os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "nebulix")
    return os.path.join(base, "motion-clips")


def cache_key(photo_paths):
    """What the clips are made from: the sources of these tools, the photographs and the versions of
    numpy and ffmpeg (whose rounding and encoder decide the bytes)."""
    key = hashlib.sha256()
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("make_motion_clips.py", "make_crossing_clip.py", "make_sample_clip.py"):
        with open(os.path.join(here, name), "rb") as f:
            key.update(f.read())
    for path in photo_paths:
        with open(path, "rb") as f:
            key.update(f.read())
    version = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True).stdout.splitlines()[:1]
    key.update(f"{np.__version__} {version}".encode())
    return key.hexdigest()[:16]


def clip_files(folder, names):
    return [os.path.join(folder, n + suffix) for n in names for suffix in (".mp4", ".faces.json")]


def main():
    parser = argparse.ArgumentParser(description="Make the motion clips with their true face boxes.")
    parser.add_argument("out_dir", help="folder for <clip>.mp4 and <clip>.faces.json")
    parser.add_argument("--only", help="comma-separated clip names (default: all)")
    parser.add_argument("--astronaut", default=ASTRONAUT)
    parser.add_argument("--messi", default=find_messi())
    parser.add_argument("--hopper", default=HOPPER)
    parser.add_argument("--cache", help="keep the clips in this folder (auto: the machine's cache)")
    args = parser.parse_args()

    require_ffmpeg("make_motion_clips")
    names = args.only.split(",") if args.only else CLIP_NAMES
    unknown = [n for n in names if n not in CLIP_NAMES]
    if unknown:
        raise SystemExit(f"make_motion_clips: unknown clip(s) {', '.join(unknown)}; known: {', '.join(CLIP_NAMES)}")
    for path in (args.astronaut, args.messi, args.hopper):
        if not os.path.exists(path):
            raise SystemExit(f"make_motion_clips: photograph not found: {path} (scripts/setup installs it)")
    cached = None
    if args.cache:
        cached = os.path.join(cache_root(args.cache), cache_key([args.astronaut, args.messi, args.hopper]))
        if all(os.path.exists(f) for f in clip_files(cached, names)):
            os.makedirs(args.out_dir, exist_ok=True)
            for f in clip_files(cached, names):
                shutil.copyfile(f, os.path.join(args.out_dir, os.path.basename(f)))
            print(f"make_motion_clips: {len(names)} clip(s) copied from {cached}")
            return 0
    photos = {"astronaut": read_rgb(args.astronaut), "footballer": read_rgb(args.messi),
              "hopper": read_rgb(args.hopper)}
    made = clips(photos)
    assert list(made) == CLIP_NAMES
    os.makedirs(args.out_dir, exist_ok=True)
    for name in names:
        description, frames = made[name]
        count = write_clip(args.out_dir, name, description, frames())
        print(f"make_motion_clips: wrote {name}.mp4 ({count} frames, {count / FPS:.1f} s): {description}")
    if cached:
        try:  # a folder filled beside it and renamed, so that a run in parallel never reads half a set
            os.makedirs(os.path.dirname(cached), exist_ok=True)
            with tempfile.TemporaryDirectory(dir=os.path.dirname(cached)) as tmp:
                fill = os.path.join(tmp, "clips")
                os.makedirs(fill)
                for f in clip_files(args.out_dir, names):
                    shutil.copyfile(f, os.path.join(fill, os.path.basename(f)))
                if os.path.isdir(cached):  # another set of clips under this key: merge
                    for f in os.listdir(fill):
                        os.replace(os.path.join(fill, f), os.path.join(cached, f))
                else:
                    os.rename(fill, cached)
        except OSError as e:
            print(f"make_motion_clips: not kept in the cache {cached}: {e}", file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
