#!/usr/bin/env python3
"""Masked area against the true faces' area, from the runner's --boxes and a clip's truth.

Usage: bench/masked_area.py CLIP.faces.json BOXES.jsonl

Over the frames where a true face is in the frame: the sum of the masked boxes' areas over the sum
of the true boxes' areas inside the frame. 1.0 would be boxes exactly on the faces; the mask's own
margin alone gives about 1.2-1.4 on the motion clips.
"""
import json
import sys


def inside_area(box, width, height):
    x, y, w, h = box
    cw = max(0, min(x + w, width) - max(x, 0))
    ch = max(0, min(y + h, height) - max(y, 0))
    return cw * ch


def masked_area_ratio(truth, boxes_lines):
    masked = 0
    true = 0
    for line, faces in zip(boxes_lines, truth["faces"]):
        face_area = sum(inside_area(f["box"], truth["width"], truth["height"]) for f in faces)
        if face_area <= 0:
            continue
        record = json.loads(line)
        masked += sum(b["w"] * b["h"] for b in record["masked"])
        true += face_area
    return masked / true if true else 0.0


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1]) as f:
        truth = json.load(f)
    with open(sys.argv[2]) as f:
        lines = f.readlines()
    if len(lines) != len(truth["faces"]):
        print(f"masked_area: {len(lines)} frames of boxes, {len(truth['faces'])} in the truth", file=sys.stderr)
        return 1
    print(f"{truth['clip']}: masked area x{masked_area_ratio(truth, lines):.2f} of the true faces'")
    return 0


if __name__ == "__main__":
    sys.exit(main())
