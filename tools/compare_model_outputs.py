#!/usr/bin/env python3
"""Run two face models on the CPU on many letterboxed inputs and compare their outputs bit for bit.

For a change of tools/build_default_model.py that must not change any CPU result: build the model
before and after, then

  python tools/compare_model_outputs.py BEFORE.onnx AFTER.onnx [FOLDER ...]

Inputs: every PNG in each FOLDER (for example frames of scripts/make-sample-clip, or the recall set
of tools/make_recall_set.py) at full size and halved; the photographs of opencv-doc and skimage at
full size, transposed and at 0.3; and edge cases: all grey, a value at the trim threshold, single
pixels at the corners and edges, one-pixel rows and columns, content touching each border, and
random rectangles. Letterboxing follows src/detector/model_input.cpp (the same geometry and 0..1
values; the scaling is Pillow's bilinear). Sessions are set up as the filter sets them (all graph
optimisations, one thread). Exits 1 if any output differs (numpy.array_equal).
"""
from __future__ import annotations

import sys
import warnings
from pathlib import Path

import numpy as np
import onnxruntime as ort
from PIL import Image

SIDE = 640
UNIT = np.arange(256, dtype=np.float32) * np.float32(1.0 / 255.0)
GREY = UNIT[114]
PHOTO_FOLDERS = (Path("/usr/share/doc/opencv-doc/examples/data"),
                 Path("/usr/lib/python3/dist-packages/skimage/data"))


def letterbox(rgb: np.ndarray, reduction: float = 1.0) -> np.ndarray:
    h, w = rgb.shape[:2]
    scale = np.float32(min(np.float32(SIDE) / np.float32(h), np.float32(SIDE) / np.float32(w)))
    if reduction < 1.0:
        scale = np.float32(scale * np.float32(reduction))
    bw = max(int(round(float(np.float32(w) * scale))), 1)
    bh = max(int(round(float(np.float32(h) * scale))), 1)
    ox, oy = (SIDE - bw) // 2, (SIDE - bh) // 2
    if (bw, bh) != (w, h):
        rgb = np.asarray(Image.fromarray(rgb).resize((bw, bh), Image.BILINEAR))
    tensor = np.full((1, 3, SIDE, SIDE), GREY, dtype=np.float32)
    tensor[0, :, oy:oy + bh, ox:ox + bw] = UNIT[rgb].transpose(2, 0, 1)
    return tensor


def load(path: Path) -> np.ndarray | None:
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return np.asarray(Image.open(path).convert("RGB"))
    except OSError:
        return None


def inputs(folders: list[Path]):
    for folder in folders:
        for f in sorted(folder.glob("*.png")):
            picture = load(f)
            yield f"{f}", letterbox(picture)
            yield f"{f} halved", letterbox(picture, 0.5)
    photos = sorted(p for folder in PHOTO_FOLDERS for p in folder.glob("*")
                    if p.suffix in (".png", ".jpg"))
    for f in photos:
        picture = load(f)
        if picture is None:
            continue
        yield f"{f}", letterbox(picture)
        yield f"{f} transposed", letterbox(np.ascontiguousarray(picture.transpose(1, 0, 2)))
        yield f"{f} at 0.3", letterbox(picture, 0.3)

    grey = np.full((1, 3, SIDE, SIDE), GREY, np.float32)
    rng = np.random.default_rng(7)
    noise = rng.random((1, 3, SIDE, SIDE), dtype=np.float32)

    def painted(where, values=noise):
        t = grey.copy()
        t[where] = values[where] if isinstance(values, np.ndarray) else values
        return t

    yield "all grey", grey
    yield "all noise", noise
    eps = np.float32(0.5 / 255.0)
    for name, v in (("grey + threshold", GREY + eps), ("grey - threshold", GREY - eps),
                    ("just over the threshold", np.nextafter(GREY + eps, np.float32(2)))):
        yield f"one pixel at {name}", painted(np.s_[0, 1, 300, 200], v)
    for y, x in ((0, 0), (0, 639), (639, 0), (639, 639), (0, 320), (639, 320), (320, 0), (320, 639),
                 (1, 1), (638, 638)):
        yield f"pixel {y},{x}", painted(np.s_[0, 0, y, x], 1.0)
    for p in (0, 1, 2, 319, 320, 637, 638, 639):
        yield f"column {p}", painted(np.s_[:, :, :, p])
        yield f"row {p}", painted(np.s_[:, :, p, :])
    for name, where in (("top", np.s_[:, :, :200, 100:500]), ("bottom", np.s_[:, :, 440:, 100:500]),
                        ("left", np.s_[:, :, 100:500, :200]), ("right", np.s_[:, :, 100:500, 440:]),
                        ("top left", np.s_[:, :, :50, :70]), ("bottom right", np.s_[:, :, 600:, 590:])):
        yield f"touching {name}", painted(where)
    for i in range(150):
        y0, x0 = (int(v) for v in rng.integers(0, SIDE, 2))
        h = int(rng.integers(1, SIDE + 1 - y0)) if i % 3 else 1
        w = int(rng.integers(1, SIDE + 1 - x0)) if i % 5 else 1
        yield f"rectangle at {y0},{x0}, {h}x{w}", painted(np.s_[:, :, y0:y0 + h, x0:x0 + w])


def session(path: str) -> ort.InferenceSession:
    options = ort.SessionOptions()
    options.graph_optimization_level = ort.GraphOptimizationLevel.ORT_ENABLE_ALL
    options.execution_mode = ort.ExecutionMode.ORT_SEQUENTIAL
    options.intra_op_num_threads = 1
    return ort.InferenceSession(path, options, providers=["CPUExecutionProvider"])


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    before, after = session(sys.argv[1]), session(sys.argv[2])
    count = faces = 0
    differing = []
    for name, tensor in inputs([Path(f) for f in sys.argv[3:]]):
        (a,) = before.run(None, {"images": tensor})
        (b,) = after.run(None, {"images": tensor})
        count += 1
        faces += int((a[0, :, 4] >= 0.5).sum())
        if a.dtype != b.dtype or not np.array_equal(a, b):
            differing.append(name)
    print(f"{count} inputs ({faces} rows with confidence >= 0.5), {len(differing)} differing")
    for name in differing[:20]:
        print(f"  differs: {name}")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
