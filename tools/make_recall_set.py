#!/usr/bin/env python3
"""Make a labelled set of 1280x720 frames for measuring face recall by size.

The frames are built from photographs that Debian packages installed by
scripts/setup ship (python3-matplotlib, python3-skimage, opencv-doc). Every
face in them was boxed by hand (table below, in the photo's own pixels). Each
frame places one or more photographs, scaled so that their faces come out in
one width bucket (24-48, 48-96, 96-192, 192+ px), on a blurred photograph
without people or on a flat grey background.

Usage:
  python tools/make_recall_set.py --out DIR

Writes DIR/frame_NNN.png, DIR/labels.json:
  {"frames": [{"file": "frame_000.png", "faces": [{"box": [x1, y1, x2, y2],
   "bucket": "24-48", "photo": "..."}]}], ...}
and DIR/labels.tsv, one face a line: file, x, y, width, height (tab-separated).

The output depends only on this file, the photographs and the pinned Pillow
and numpy (fixed random seed), so it is the same on every run.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

import numpy as np
from PIL import Image, ImageFilter

FRAME_W, FRAME_H = 1280, 720
SEED = 20
FRAMES_PER_BUCKET = 10

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data/"
OPENCV = "/usr/share/doc/opencv-doc/examples/data/"
MATPLOTLIB = "/usr/share/matplotlib/mpl-data/sample_data/"

# Faces boxed by hand: hairline to chin, ear to ear (ear to nose in profile),
# in the photograph's pixels. The first box of a photo sets its scale.
PHOTOS = {
    "grace_hopper": (MATPLOTLIB + "grace_hopper.jpg", [(158, 125, 362, 330)]),
    "cameraman": (SKIMAGE + "camera.png", [(178, 105, 255, 207)]),
    # The man on the right turns away: cheek, ear and jaw still show.
    "basketball1": (OPENCV + "basketball1.png", [(66, 90, 104, 140), (508, 60, 550, 128)]),
    "basketball2": (OPENCV + "basketball2.png", [(58, 84, 102, 136), (513, 60, 553, 126)]),
}
# The skimage LFW subset: the first 100 of its 25x25 crops are faces that fill
# the crop. Its low resolution suits the small buckets only.
LFW = SKIMAGE + "lfw_subset.npy"
LFW_FACES = (0, 1, 3, 8, 12, 14, 17, 22, 30, 36)
LFW_BOX = (0, 0, 25, 25)

# Backgrounds without people (blurred) and flat grey (the letterbox value, so
# the trimmed analysis meets uniform grey inside the frame as well).
BACKGROUNDS = (SKIMAGE + "coffee.png", SKIMAGE + "chelsea.png", OPENCV + "home.jpg",
               OPENCV + "building.jpg", OPENCV + "fruits.jpg", None)

# (name, lowest width, highest width, photos per frame, which photos)
BUCKETS = (
    ("24-48", 24, 48, 6, "all"),
    ("48-96", 48, 96, 4, "all"),
    ("96-192", 96, 192, 2, "photos"),
    ("192+", 192, 320, 1, "photos"),
)


def load_rgb(path: str) -> Image.Image:
    if not Path(path).is_file():
        raise SystemExit(f"error: {path} is missing (apt-get install python3-skimage "
                         "python3-matplotlib opencv-doc)")
    return Image.open(path).convert("RGB")


def sources(kind: str) -> list:
    """(name, picture, face boxes) for the photographs a bucket draws from."""
    found = [(name, load_rgb(path), boxes) for name, (path, boxes) in PHOTOS.items()]
    if kind == "all":
        crops = np.load(LFW)
        for index in LFW_FACES:
            grey = (np.clip(crops[index], 0, 1) * 255 + 0.5).astype(np.uint8)
            picture = Image.fromarray(np.repeat(grey[:, :, None], 3, axis=2))
            found.append((f"lfw_subset[{index}]", picture, [LFW_BOX]))
    return found


def background(index: int, rng) -> Image.Image:
    path = BACKGROUNDS[index % len(BACKGROUNDS)]
    if path is None:
        return Image.new("RGB", (FRAME_W, FRAME_H), (114, 114, 114))
    picture = load_rgb(path)
    scale = max(FRAME_W / picture.width, FRAME_H / picture.height)
    size = (int(picture.width * scale + 0.999), int(picture.height * scale + 0.999))
    picture = picture.resize(size, Image.BILINEAR).crop((0, 0, FRAME_W, FRAME_H))
    return picture.filter(ImageFilter.GaussianBlur(12))


def make_frame(frame_index: int, bucket, pool, rng):
    name, low, high, count, _ = bucket
    frame = background(frame_index + int(rng.integers(0, 6)), rng)
    # One photograph per cell of a grid, so they never overlap.
    columns = {1: 1, 2: 2, 4: 2, 6: 3}[count]
    rows = count // columns
    cell_w, cell_h = FRAME_W // columns, FRAME_H // rows
    faces = []
    for slot in range(count):
        photo_name, picture, boxes = pool[int(rng.integers(0, len(pool)))]
        main = boxes[0]
        width = float(rng.uniform(low, high))
        scale = width / (main[2] - main[0])
        size = (max(1, round(picture.width * scale)), max(1, round(picture.height * scale)))
        scaled = picture.resize(size, Image.LANCZOS)
        # Crop the scaled photograph to its cell, keeping the face inside.
        face = [v * scale for v in main]
        cell_x, cell_y = (slot % columns) * cell_w, (slot // columns) * cell_h
        view_w, view_h = min(size[0], cell_w), min(size[1], cell_h)
        # Top-left of the view inside the scaled photo: the face must fit.
        left_lo = max(0, int(face[2]) - view_w)
        left_hi = min(int(face[0]), size[0] - view_w)
        top_lo = max(0, int(face[3]) - view_h)
        top_hi = min(int(face[1]), size[1] - view_h)
        if left_hi < left_lo or top_hi < top_lo:
            continue  # the face does not fit into the cell at this size
        left = int(rng.integers(left_lo, left_hi + 1))
        top = int(rng.integers(top_lo, top_hi + 1))
        view = scaled.crop((left, top, left + view_w, top + view_h))
        at_x = cell_x + int(rng.integers(0, cell_w - view_w + 1))
        at_y = cell_y + int(rng.integers(0, cell_h - view_h + 1))
        frame.paste(view, (at_x, at_y))
        for box in boxes:
            x1, y1, x2, y2 = (box[0] * scale - left + at_x, box[1] * scale - top + at_y,
                              box[2] * scale - left + at_x, box[3] * scale - top + at_y)
            # Only faces that lie wholly in the pasted view are labelled (up to
            # the rounding of the scaled size).
            if (x1 < at_x - 1 or y1 < at_y - 1 or x2 > at_x + view_w + 1
                    or y2 > at_y + view_h + 1):
                continue
            x1, y1 = max(x1, at_x), max(y1, at_y)
            x2, y2 = min(x2, at_x + view_w), min(y2, at_y + view_h)
            faces.append({"box": [round(v, 1) for v in (x1, y1, x2, y2)],
                          "bucket": bucket_of(x2 - x1), "photo": photo_name})
    return frame, faces


def bucket_of(width: float) -> str:
    for name, low, high, _, _ in BUCKETS:
        if width < high or name == BUCKETS[-1][0]:
            return name if width >= low else "smaller"
    return BUCKETS[-1][0]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, type=Path, help="folder for the frames")
    args = parser.parse_args(argv)
    args.out.mkdir(parents=True, exist_ok=True)

    rng = np.random.default_rng(SEED)
    frames = []
    for bucket in BUCKETS:
        pool = sources(bucket[4])
        for index in range(FRAMES_PER_BUCKET):
            picture, faces = make_frame(len(frames), bucket, pool, rng)
            name = f"frame_{len(frames):03d}.png"
            picture.save(args.out / name)
            frames.append({"file": name, "bucket": bucket[0], "faces": faces})
    labels = {"width": FRAME_W, "height": FRAME_H, "frames": frames}
    (args.out / "labels.json").write_text(json.dumps(labels, indent=1) + "\n")
    # The same faces as one line each (file, x, y, width, height) for the C++ bench.
    lines = [f"{frame['file']}\t{x1:.1f}\t{y1:.1f}\t{x2 - x1:.1f}\t{y2 - y1:.1f}\n"
             for frame in frames for x1, y1, x2, y2 in (face["box"] for face in frame["faces"])]
    (args.out / "labels.tsv").write_text("".join(lines))
    total = sum(len(frame["faces"]) for frame in frames)
    print(f"Wrote {len(frames)} frames with {total} faces to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
