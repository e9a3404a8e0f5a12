#!/usr/bin/env python3
"""Makes a clip in which real faces cross the whole frame fast, with the frame index drawn into
every frame and a JSON file that says where each face is on each frame.

Two faces cut from the photographs of make_sample_clip.py (the astronaut, about 210 pixels wide,
in the upper band; the footballer, about 120 pixels wide, in the lower band) cross the
1280x720 frame from edge to edge in 1.5 s and 1.2 s, both ways, several times in 7 s (30 fps,
210 frames). The frame index is written into the bottom rows, which no face reaches, as 16 bits
of 24x24 pixel cells, each bit a column of two cells: white over black for a one, black over white
for a zero. Such cells survive H.264 at usual qualities; the code is drawn three times side by side
so that a blur box reaching down over one copy leaves another readable.

The JSON file (OUT with the suffix .faces.json) holds, per frame index, the box of every face
that shows, in frame pixels and unclipped ([x, y, w, h], as a frontal-face detector would draw
it), with the visible share of the box, and where the code lies.

Usage: make_crossing_clip.py OUT.mp4 [--astronaut PNG] [--messi JPG]
"""

import argparse
import json
import os
import sys

import numpy as np

from make_sample_clip import (ASTRONAUT, FPS, HEIGHT, WIDTH, encode, find_messi, place, read_rgb,
                              require_ffmpeg)


FRAMES = 210
CODE_BITS, CODE_CELL, CODE_TOP = 16, 24, 648
CODE_LEFTS = (24, 448, 872)
WHITE, BLACK = 235.0, 16.0


class Face:
    """A part of a photograph: the crop drawn (with soft elliptical edges) and the face in it,
    both in the photograph's pixels as (left, top, width, height)."""

    def __init__(self, name, photo, crop, face, scale, top):
        x, y, w, h = crop
        self.name, self.scale, self.top = name, scale, top
        self.image = photo[y:y + h, x:x + w]
        self.face = (face[0] - x, face[1] - y, face[2], face[3])
        self.width = w * scale
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        r = np.hypot((xx + 0.5 - w / 2) / (w / 2), (yy + 0.5 - h / 2) / (h / 2))
        self.alpha = np.clip((1.0 - r) / 0.15, 0.0, 1.0)[:, :, None]

    def draw(self, canvas, left):
        layer = np.zeros_like(canvas)
        weight = np.zeros(canvas.shape[:2] + (1,), np.float32)
        place(layer, self.image * self.alpha, self.scale, left, self.top)
        place(weight, self.alpha, self.scale, left, self.top)
        canvas *= 1.0 - weight
        canvas += layer

    def box(self, left):
        fx, fy, fw, fh = self.face
        s = self.scale
        return [round(left + fx * s), round(self.top + fy * s), round(fw * s), round(fh * s)]


def crossings(face, runs):
    """Left edge of the crop per frame (None: off screen) for runs of (first frame, frames, way):
    from just outside one edge to just outside the other, at constant speed."""
    left = [None] * FRAMES
    for first, length, way in runs:
        for i in range(length):
            t = i / (length - 1)
            x = -face.width + t * (WIDTH + face.width)
            left[(first + i) % FRAMES] = x if way > 0 else WIDTH - face.width - x
    return left


def background():
    """A dark blue-grey with a soft vertical gradient and a faint static texture."""
    rng = np.random.default_rng(7)
    rows = np.linspace(0.0, 1.0, HEIGHT, dtype=np.float32)[:, None, None]
    base = np.array([46, 44, 40], np.float32) + 16 * rows * np.array([1.0, 1.1, 1.3], np.float32)
    coarse = rng.normal(0, 3, (HEIGHT // 16 + 1, WIDTH // 16 + 1)).astype(np.float32)
    texture = np.kron(coarse, np.ones((16, 16), np.float32))[:HEIGHT, :WIDTH, None]
    return np.broadcast_to(base, (HEIGHT, WIDTH, 3)) + texture


def draw_code(canvas, value):
    for left in CODE_LEFTS:
        for bit in range(CODE_BITS):
            one = bool(value >> (CODE_BITS - 1 - bit) & 1)
            x = left + bit * CODE_CELL
            for row, white in enumerate((one, not one)):
                y = CODE_TOP + row * CODE_CELL
                canvas[y:y + CODE_CELL, x:x + CODE_CELL] = WHITE if white else BLACK


def make_faces(astronaut, messi):
    # Each face box runs from cheek to cheek and brow to mouth, as a face detector draws it: the
    # check judges the middle of it, which a detector's box of that face must cover.
    return [
        Face("astronaut", astronaut, crop=(150, 30, 150, 160), face=(177, 66, 95, 95),
             scale=2.2, top=10),
        Face("footballer", messi, crop=(205, 72, 80, 70), face=(234, 93, 29, 38),
             scale=4.0, top=352),
    ]


def schedule(faces):
    astronaut, footballer = faces
    return [
        crossings(astronaut, [(0, 45, +1), (55, 45, -1), (110, 45, +1), (162, 45, -1)]),
        crossings(footballer, [(20, 36, -1), (70, 36, +1), (125, 36, -1), (172, 36, +1)]),
    ]


def main():
    parser = argparse.ArgumentParser(description="Make the clip with faces crossing the frame.")
    parser.add_argument("out", help="output .mp4 file; the boxes go to OUT.faces.json")
    parser.add_argument("--astronaut", default=ASTRONAUT)
    parser.add_argument("--messi", default=find_messi())
    args = parser.parse_args()

    require_ffmpeg("make_crossing_clip")
    faces = make_faces(read_rgb(args.astronaut), read_rgb(args.messi))
    lefts = schedule(faces)
    ground = background()

    boxes = []  # per frame, filled as the frames are drawn

    def canvases():
        for i in range(FRAMES):
            canvas = ground.copy()
            shown = []
            for face, left in zip(faces, lefts):
                if left[i] is None:
                    continue
                face.draw(canvas, left[i])
                x, y, w, h = face.box(left[i])
                visible = max(0, min(x + w, WIDTH) - max(x, 0)) / w
                if visible > 0:
                    shown.append({"name": face.name, "box": [x, y, w, h],
                                  "visible": round(visible, 3)})
            draw_code(canvas, i)
            boxes.append(shown)
            yield canvas

    encode("make_crossing_clip", args.out, canvases())
    sidecar = os.path.splitext(args.out)[0] + ".faces.json"
    with open(sidecar, "w") as f:
        json.dump({"width": WIDTH, "height": HEIGHT, "fps": FPS, "frames": FRAMES,
                   "code": {"bits": CODE_BITS, "cell": CODE_CELL, "lefts": CODE_LEFTS,
                            "top": CODE_TOP},
                   "faces": boxes}, f, indent=None, separators=(",", ":"))
    print(f"make_crossing_clip: wrote {args.out} ({FRAMES} frames, {WIDTH}x{HEIGHT}, {FPS} fps) "
          f"and {sidecar}")


if __name__ == "__main__":
    sys.exit(main())
