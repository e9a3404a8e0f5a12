"""Checks the default face model built by tools/build_default_model.py.

The model is built into a temporary folder, or taken from the path in the
NEBULIX_DEFAULT_MODEL environment variable when that is set; the first recipe
(the whole input in float, "--variant reference") is built next to it for
comparison. Photographs come from Debian packages: python3-skimage
(astronaut.png, camera.png, coffee.png), opencv-doc (messi5.jpg) and, through
tools/make_recall_set.py, python3-matplotlib.

Pictures are prepared exactly as the plug-in prepares a video frame: letterbox
into 640x640 with grey (114) borders, bilinear scaling, RGB, 0..1, NCHW.
"""

from __future__ import annotations

import gzip
import hashlib
import importlib.util
import io
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import onnx
import onnxruntime as ort
import pytest
from PIL import Image

REPO_ROOT = Path(__file__).resolve().parents[2]
TOOL = REPO_ROOT / "tools" / "build_default_model.py"
RECALL_SET_TOOL = REPO_ROOT / "tools" / "make_recall_set.py"
MODEL_NAME = "yolo26n-face.onnx"
SIZE = 640
FILL = 114

SKIMAGE_DATA = Path("/usr/lib/python3/dist-packages/skimage/data")
OPENCV_DATA = Path("/usr/share/doc/opencv-doc/examples/data")


# --- Helpers ---------------------------------------------------------------

def load_tool():
    spec = importlib.util.spec_from_file_location("build_default_model", TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_tool(out: Path, *extra: str, env: dict | None = None) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, str(TOOL), "--out", str(out), *extra],
        capture_output=True, text=True, env=env, timeout=600,
    )


def load_photo(path: Path) -> np.ndarray:
    """Returns an RGB uint8 picture; Debian may ship the file gzip-compressed."""
    if not path.exists() and path.with_name(path.name + ".gz").exists():
        path = path.with_name(path.name + ".gz")
    if not path.exists():
        pytest.fail(f"{path} is missing: apt-get install python3-skimage opencv-doc")
    data = path.read_bytes()
    if path.suffix == ".gz":
        data = gzip.decompress(data)
    return np.asarray(Image.open(io.BytesIO(data)).convert("RGB"))


def resize_bilinear(image: np.ndarray, width: int, height: int) -> np.ndarray:
    """Plain bilinear sampling at pixel centres (no anti-aliasing filter)."""
    in_h, in_w = image.shape[:2]

    def taps(count_out, count_in):
        pos = (np.arange(count_out, dtype=np.float32) + 0.5) * (count_in / count_out) - 0.5
        pos = np.clip(pos, 0, count_in - 1)
        low = np.floor(pos).astype(np.int64)
        high = np.minimum(low + 1, count_in - 1)
        return low, high, (pos - low).astype(np.float32)

    y0, y1, fy = taps(height, in_h)
    x0, x1, fx = taps(width, in_w)
    src = image.astype(np.float32)
    top = src[y0][:, x0] * (1 - fx)[None, :, None] + src[y0][:, x1] * fx[None, :, None]
    bottom = src[y1][:, x0] * (1 - fx)[None, :, None] + src[y1][:, x1] * fx[None, :, None]
    return top * (1 - fy)[:, None, None] + bottom * fy[:, None, None]


def letterbox(rgb: np.ndarray):
    """Returns (NCHW float32 tensor, scale, x offset, y offset) like the plug-in."""
    height, width = rgb.shape[:2]
    scale = min(np.float32(SIZE) / np.float32(height), np.float32(SIZE) / np.float32(width))
    # Round half away from zero (sizes are positive, so floor(x + 0.5)).
    new_w = int(np.floor(np.float32(width) * scale + np.float32(0.5)))
    new_h = int(np.floor(np.float32(height) * scale + np.float32(0.5)))
    off_x, off_y = (SIZE - new_w) // 2, (SIZE - new_h) // 2
    canvas = np.full((SIZE, SIZE, 3), FILL, dtype=np.float32)
    canvas[off_y:off_y + new_h, off_x:off_x + new_w] = resize_bilinear(rgb, new_w, new_h)
    tensor = (canvas / np.float32(255.0)).transpose(2, 0, 1)[None]
    return np.ascontiguousarray(tensor, dtype=np.float32), float(scale), off_x, off_y


def plugin_session(path: Path) -> ort.InferenceSession:
    options = ort.SessionOptions()
    options.graph_optimization_level = ort.GraphOptimizationLevel.ORT_ENABLE_ALL
    options.execution_mode = ort.ExecutionMode.ORT_SEQUENTIAL
    options.intra_op_num_threads = 1
    options.log_severity_level = 2  # show warnings, so a sloppy graph is noticed
    return ort.InferenceSession(str(path), options, providers=["CPUExecutionProvider"])


def detect(session, tensor: np.ndarray) -> np.ndarray:
    """Runs the model as the plug-in does: feed input 0, request output 0 only."""
    input_name = session.get_inputs()[0].name
    output_name = session.get_outputs()[0].name
    (rows,) = session.run([output_name], {input_name: tensor})
    return rows


def tile_2x2(picture: np.ndarray) -> np.ndarray:
    row = np.concatenate([picture, picture], axis=1)
    return np.concatenate([row, row], axis=0)


def to_original(box, scale, off_x, off_y):
    x1, y1, x2, y2 = box
    return np.array([(x1 - off_x) / scale, (y1 - off_y) / scale,
                     (x2 - off_x) / scale, (y2 - off_y) / scale])


def iou(a, b) -> float:
    ix = max(0.0, min(a[2], b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[3], b[3]) - max(a[1], b[1]))
    inter = ix * iy
    union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / union if union > 0 else 0.0


def faces(rows: np.ndarray, threshold: float) -> np.ndarray:
    return rows[0][rows[0, :, 4] >= threshold]


# --- Fixtures --------------------------------------------------------------

@pytest.fixture(scope="session")
def model_path(tmp_path_factory) -> Path:
    given = os.environ.get("NEBULIX_DEFAULT_MODEL")
    if given:
        path = Path(given)
        assert path.is_file(), f"NEBULIX_DEFAULT_MODEL points at a missing file: {path}"
        return path
    out = tmp_path_factory.mktemp("model") / MODEL_NAME
    result = run_tool(out)
    assert result.returncode == 0, result.stderr
    return out


@pytest.fixture(scope="session")
def session(model_path):
    return plugin_session(model_path)


@pytest.fixture(scope="session")
def reference_session(tmp_path_factory):
    """The first recipe: the whole 640x640 input through the float network."""
    out = tmp_path_factory.mktemp("reference") / MODEL_NAME
    result = run_tool(out, "--variant", "reference")
    assert result.returncode == 0, result.stderr
    return plugin_session(out)


@pytest.fixture(scope="session")
def astronaut():
    return load_photo(SKIMAGE_DATA / "astronaut.png")


@pytest.fixture(scope="session")
def messi():
    return load_photo(OPENCV_DATA / "messi5.jpg")


@pytest.fixture(scope="session")
def reference_centerface():
    """The untouched source network, for an independent numpy decoding."""
    tool = load_tool()
    raw = onnx.load_from_string(tool.read_source_model(tool.DEFAULT_CACHE))
    weights = {init.name for init in raw.graph.initializer}
    inputs = [value for value in raw.graph.input if value.name not in weights]
    del raw.graph.input[:]
    raw.graph.input.extend(inputs)
    for dim, size in zip(raw.graph.input[0].type.tensor_type.shape.dim, (1, 3, SIZE, SIZE)):
        dim.dim_value = size
    for value in raw.graph.output:
        value.type.tensor_type.ClearField("shape")
    options = ort.SessionOptions()
    options.log_severity_level = 3
    return ort.InferenceSession(raw.SerializeToString(), options,
                                providers=["CPUExecutionProvider"])


def reference_faces(raw_session, tensor, threshold=0.5, nms_iou=0.3):
    """CenterFace's published decoding: every cell over threshold, then NMS."""
    heat, scale, offset = raw_session.run(["537", "538", "539"], {"input.1": tensor * 255.0})
    rows, cols = np.where(heat[0, 0] > threshold)
    boxes = []
    for r, c in zip(rows, cols):
        h, w = np.exp(scale[0, 0, r, c]) * 4, np.exp(scale[0, 1, r, c]) * 4
        cy, cx = (r + offset[0, 0, r, c] + 0.5) * 4, (c + offset[0, 1, r, c] + 0.5) * 4
        boxes.append([cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, heat[0, 0, r, c]])
    boxes.sort(key=lambda b: -b[4])
    kept = []
    for box in boxes:
        if all(iou(box, other) < nms_iou for other in kept):
            kept.append(box)
    return np.clip(np.array(kept, dtype=np.float32).reshape(-1, 5), 0, [SIZE] * 4 + [1])


# --- The output contract ----------------------------------------------------

def test_graph_has_one_image_input_and_fixed_detection_output(model_path):
    model = onnx.load(str(model_path))
    onnx.checker.check_model(model, full_check=True)

    graph = model.graph
    weights = {init.name for init in graph.initializer}
    inputs = [value for value in graph.input if value.name not in weights]
    assert len(graph.input) == 1 and len(inputs) == 1
    image = inputs[0].type.tensor_type
    assert image.elem_type == onnx.TensorProto.FLOAT
    assert [d.dim_value for d in image.shape.dim] == [1, 3, SIZE, SIZE]

    assert len(graph.output) == 1
    rows = graph.output[0].type.tensor_type
    assert rows.elem_type == onnx.TensorProto.FLOAT
    dims = [d.dim_value for d in rows.shape.dim]
    assert len(dims) == 3 and dims[0] == 1 and dims[1] >= 1 and dims[2] == 6

    # Suppression has to happen inside the graph, and the opset/IR must suit
    # the ONNX Runtime release the plug-in links against.
    assert any(node.op_type == "NonMaxSuppression" for node in graph.node)
    opsets = {entry.domain: entry.version for entry in model.opset_import}
    assert set(opsets) <= {"", "ai.onnx"} and 13 <= opsets.get("", opsets.get("ai.onnx")) <= 17
    assert model.ir_version <= 10


def test_loads_cleanly_and_keeps_the_output_shape_for_any_picture(model_path, astronaut, capfd):
    session = plugin_session(model_path)
    assert len(session.get_inputs()) == 1
    shapes = set()
    for tensor in (letterbox(astronaut)[0],
                   np.full((1, 3, SIZE, SIZE), FILL / 255.0, dtype=np.float32),
                   np.zeros((1, 3, SIZE, SIZE), dtype=np.float32),
                   np.ones((1, 3, SIZE, SIZE), dtype=np.float32)):
        rows = detect(session, tensor)
        assert rows.dtype == np.float32
        shapes.add(rows.shape)
    assert len(shapes) == 1
    (shape,) = shapes
    assert shape[0] == 1 and shape[1] >= 1 and shape[2] == 6
    # No ONNX Runtime warnings (unused weights, shape clashes, ...).
    assert "[W:onnxruntime" not in capfd.readouterr().err


def test_blank_grey_frame_has_no_detection(session):
    grey = np.full((1, 3, SIZE, SIZE), FILL / 255.0, dtype=np.float32)
    rows = detect(session, grey)
    assert rows.shape[1] >= 1
    assert rows[0, :, 4].max() < 0.25


def test_rows_are_final_sorted_suppressed_detections(session, astronaut, messi):
    # The double exposure shows the face twice, shifted by 40x20 pixels: two
    # strong, heavily overlapping candidates, of which NMS must keep one.
    ghost = np.zeros_like(astronaut)
    ghost[20:, 40:] = astronaut[:-20, :-40]
    double = ((astronaut.astype(np.uint16) + ghost) // 2).astype(np.uint8)
    for picture in (astronaut, messi, tile_2x2(astronaut), double):
        rows = detect(session, letterbox(picture)[0])[0]
        conf = rows[:, 4]
        assert np.all(np.diff(conf) <= 0), "rows must be ordered by confidence"
        live, filler = rows[conf > 0], rows[conf == 0]
        assert np.all(filler == 0), "filler rows must be all zero"
        assert np.all(live[:, 4] <= 1) and np.all(live[:, 5] == 0)
        assert np.all((live[:, :4] >= 0) & (live[:, :4] <= SIZE))
        assert np.all(live[:, 2] > live[:, 0]) and np.all(live[:, 3] > live[:, 1])
        for i in range(len(live)):
            for j in range(i + 1, len(live)):
                assert iou(live[i], live[j]) <= 0.45 + 1e-4, "overlapping rows left after NMS"


# --- Real faces ----------------------------------------------------------------

def test_finds_the_astronauts_face(session, astronaut):
    tensor, scale, off_x, off_y = letterbox(astronaut)
    found = faces(detect(session, tensor), 0.5)
    assert len(found) == 1, found
    assert found[0, 4] > 0.8
    x1, y1, x2, y2 = to_original(found[0, :4], scale, off_x, off_y)
    # The face spans about x 180..270, y 58..176 in the 512x512 photo; like
    # faces in general, its box is taller than wide.
    assert 165 <= x1 <= 195 and 255 <= x2 <= 285, (x1, x2)
    assert 40 <= y1 <= 75 and 160 <= y2 <= 190, (y1, y2)
    assert y2 - y1 > 1.1 * (x2 - x1)


def test_face_cut_by_the_frame_edge_is_clipped_to_the_input(session, astronaut):
    # Cropped so the face runs off the left edge while the picture fills the
    # full width: the raw box would start left of x = 0.
    cropped = astronaut[20:250, 215:]
    tensor, scale, off_x, off_y = letterbox(cropped)
    assert off_x == 0
    rows = detect(session, tensor)
    found = faces(rows, 0.5)
    assert len(found) == 1, found
    assert 0.0 <= found[0, 0] < 2.0
    assert np.all((rows[0, :, :4] >= 0) & (rows[0, :, :4] <= SIZE))


def test_finds_a_face_in_a_wide_letterboxed_photo(session, messi):
    # 548x342: the picture sits between grey bands at the top and bottom, so
    # this checks that boxes come back in letterboxed input pixels.
    tensor, scale, off_x, off_y = letterbox(messi)
    assert off_x == 0 and off_y > 100
    found = faces(detect(session, tensor), 0.5)
    assert len(found) == 1, found
    assert found[0, 4] > 0.6
    x1, y1, x2, y2 = to_original(found[0, :4], scale, off_x, off_y)
    cx, cy = (x1 + x2) / 2, (y1 + y2) / 2
    assert 230 <= cx <= 255 and 100 <= cy <= 125, (cx, cy)
    assert 20 <= x2 - x1 <= 45 and 25 <= y2 - y1 <= 55, (x2 - x1, y2 - y1)


def test_finds_every_face_when_several_are_present(session, astronaut):
    tensor = letterbox(tile_2x2(astronaut))[0]
    found = faces(detect(session, tensor), 0.5)
    assert len(found) == 4, found
    centres = {(int((b[0] + b[2]) / 2 // 320), int((b[1] + b[3]) / 2 // 320)) for b in found}
    assert centres == {(0, 0), (1, 0), (0, 1), (1, 1)}, "one face per quadrant expected"


def test_photo_without_people_has_no_face(session):
    coffee = load_photo(SKIMAGE_DATA / "coffee.png")
    assert len(faces(detect(session, letterbox(coffee)[0]), 0.25)) == 0


def test_reference_variant_agrees_with_the_published_decoding_of_the_source_network(
        reference_session, reference_centerface, astronaut, messi):
    camera = load_photo(SKIMAGE_DATA / "camera.png")
    for picture in (astronaut, messi, camera, tile_2x2(astronaut)):
        tensor = letterbox(picture)[0]
        expected = reference_faces(reference_centerface, tensor)
        found = faces(detect(reference_session, tensor), 0.5)
        assert len(expected) >= 1
        assert len(found) == len(expected)
        for ref in expected:
            best = max(found, key=lambda row: iou(row, ref))
            assert iou(best, ref) > 0.98, (best, ref)
            assert abs(best[4] - ref[4]) < 1e-3


def test_finds_the_same_faces_as_the_reference_variant(session, reference_session, astronaut,
                                                      messi):
    camera = load_photo(SKIMAGE_DATA / "camera.png")
    for picture in (astronaut, messi, camera, tile_2x2(astronaut)):
        tensor = letterbox(picture)[0]
        expected = faces(detect(reference_session, tensor), 0.5)
        found = faces(detect(session, tensor), 0.25)
        for ref in expected:
            assert max(iou(row, ref) for row in found) > 0.7, (found, ref)


# (crop of the astronaut photo, what it checks). The model skips uniform grey
# rows and columns; these put the face where the cut happens.
TRIM_CASES = [
    ((slice(0, 512), slice(150, 300)), "portrait: grey bands left and right"),
    ((slice(50, 200), slice(0, 512)), "wide: the face touches the top of the content"),
    ((slice(0, 180), slice(0, 512)), "wide: the face touches the bottom of the content"),
    ((slice(60, 512), slice(170, 280)), "narrow portrait: the face touches the side and top"),
]


@pytest.mark.parametrize("crop,what", TRIM_CASES, ids=[case[1] for case in TRIM_CASES])
def test_face_at_the_edge_of_the_letterboxed_content_is_found_in_place(
        session, reference_session, astronaut, crop, what):
    tensor = letterbox(np.ascontiguousarray(astronaut[crop]))[0]
    expected = faces(detect(reference_session, tensor), 0.5)
    assert len(expected) == 1, expected
    found = faces(detect(session, tensor), 0.25)
    assert len(found) >= 1, what
    best = max(found, key=lambda row: iou(row, expected[0]))
    assert iou(best, expected[0]) > 0.75, (what, best, expected[0])


def test_grey_picture_content_inside_the_frame_loses_nothing(session, astronaut):
    # Grey rows that belong to the picture (not only the letterbox) are cut
    # too; the face between them must still come back at its place.
    framed = np.full((900, 512, 3), FILL, dtype=np.uint8)
    framed[300:812] = astronaut
    tensor, scale, off_x, off_y = letterbox(framed)
    found = faces(detect(session, tensor), 0.5)
    assert len(found) == 1, found
    x1, y1, x2, y2 = to_original(found[0, :4], scale, off_x, off_y)
    assert 165 <= x1 <= 195 and 255 <= x2 <= 285, (x1, x2)
    assert 340 <= y1 <= 375 and 460 <= y2 <= 490, (y1, y2)


def trim_span_session(model_path: Path) -> ort.InferenceSession:
    """The trim prelude's span arithmetic, cut out of the model: row and column
    profiles [N, 640] in, the Slice's starts and ends and the box offsets out."""
    model = onnx.load(str(model_path))
    outputs = ("trim/starts", "trim/ends", "trim/offsets")
    nodes = [n for n in model.graph.node
             if n.output[0].startswith(("trim/y_", "trim/x_")) or n.output[0] in outputs]
    used = {name for n in nodes for name in n.input}
    graph = onnx.helper.make_graph(
        nodes, "trim_span",
        [onnx.helper.make_tensor_value_info(name, onnx.TensorProto.FLOAT, ["N", SIZE])
         for name in ("trim/rows", "trim/cols")],
        [onnx.helper.make_tensor_value_info(name, onnx.TensorProto.UNDEFINED, None) for name in outputs],
        [t for t in model.graph.initializer if t.name in used])
    cut = onnx.helper.make_model(graph, opset_imports=model.opset_import, ir_version=model.ir_version)
    cut = onnx.shape_inference.infer_shapes(cut)
    return ort.InferenceSession(cut.SerializeToString(), providers=["CPUExecutionProvider"])


def test_trim_span_is_the_integer_span_for_every_content_extent(model_path):
    # Every first/last content row (and no content: the full side), against
    # the integer rule: the extent plus an 8-pixel margin on each side, rounded
    # up to a multiple of 32, centred on the content and kept inside the input.
    tool = load_tool()
    span = trim_span_session(model_path)
    first, last = np.triu_indices(SIZE)
    profiles = np.zeros((len(first) + 1, SIZE), np.float32)
    profiles[np.arange(len(first)), first] = 1.0
    profiles[np.arange(len(first)), last] = 1.0
    first = np.append(first, 0)
    last = np.append(last, SIZE - 1)
    extent = last - first + 1
    multiple = tool.NET_MULTIPLE
    length = np.minimum((extent + 2 * tool.TRIM_MARGIN + multiple - 1) // multiple * multiple, SIZE)
    start = np.clip(first - (length - extent) // 2, 0, SIZE - length)
    mirrored = profiles[:, ::-1].copy()  # the columns' content at other places
    m_first, m_last = SIZE - 1 - last, SIZE - 1 - first
    m_start = np.clip(m_first - (length - extent) // 2, 0, SIZE - length)
    starts, ends, offsets = span.run(None, {"trim/rows": profiles, "trim/cols": mirrored})
    assert np.array_equal(starts, np.concatenate([start, m_start]))
    assert np.array_equal(ends, np.concatenate([start + length, m_start + length]))
    assert np.array_equal(offsets, np.concatenate([m_start, start, m_start, start]).astype(np.float32))


@pytest.fixture(scope="module")
def recall_set(tmp_path_factory):
    out = tmp_path_factory.mktemp("recall")
    result = subprocess.run([sys.executable, str(RECALL_SET_TOOL), "--out", str(out)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    labels = json.loads((out / "labels.json").read_text())
    return out, labels["frames"]


def test_every_face_of_48_px_or_more_the_reference_finds_is_still_found(
        session, reference_session, recall_set):
    folder, frames = recall_set
    checked, lost = 0, []
    for frame in frames:
        large = [face for face in frame["faces"] if face["bucket"] not in ("24-48", "smaller")]
        if not large:
            continue
        picture = np.asarray(Image.open(folder / frame["file"]).convert("RGB"))
        tensor, scale, off_x, off_y = letterbox(picture)
        before = [to_original(row[:4], scale, off_x, off_y)
                  for row in faces(detect(reference_session, tensor), 0.25)]
        after = [to_original(row[:4], scale, off_x, off_y)
                 for row in faces(detect(session, tensor), 0.25)]
        for face in large:
            if any(iou(box, face["box"]) >= 0.4 for box in before):
                checked += 1
                if not any(iou(box, face["box"]) >= 0.4 for box in after):
                    lost.append((frame["file"], face))
    assert checked >= 30
    assert not lost, lost


# --- The build tool ----------------------------------------------------------------

@pytest.fixture(scope="module")
def fresh_build(tmp_path_factory):
    out = tmp_path_factory.mktemp("fresh") / MODEL_NAME
    result = run_tool(out)
    assert result.returncode == 0, result.stderr
    assert str(out) in result.stdout
    return out


def test_tool_records_source_and_hash(fresh_build):
    tool = load_tool()
    info = json.loads(fresh_build.with_name(fresh_build.name + ".build-info.json").read_text())
    assert info["sha256"] == hashlib.sha256(fresh_build.read_bytes()).hexdigest()
    assert info["source_model_sha256"] == tool.SOURCE_MODEL_SHA256
    metadata = {p.key: p.value for p in onnx.load(str(fresh_build)).metadata_props}
    assert metadata["source_sha256"] == tool.SOURCE_MODEL_SHA256
    assert "MIT" in metadata["license"]


def test_tool_does_nothing_when_the_model_is_current(fresh_build):
    before = fresh_build.stat().st_mtime_ns
    started = time.monotonic()
    result = run_tool(fresh_build)
    assert result.returncode == 0, result.stderr
    assert time.monotonic() - started < 10
    assert fresh_build.stat().st_mtime_ns == before
    assert str(fresh_build) in result.stdout


def test_tool_rebuilds_a_damaged_model_identically(fresh_build, tmp_path):
    out = tmp_path / MODEL_NAME
    shutil.copy2(fresh_build, out)
    shutil.copy2(fresh_build.with_name(fresh_build.name + ".build-info.json"),
                 out.with_name(out.name + ".build-info.json"))
    good = out.read_bytes()
    damaged = bytearray(good)
    damaged[len(damaged) // 2] ^= 0xFF
    out.write_bytes(bytes(damaged))

    result = run_tool(out)
    assert result.returncode == 0, result.stderr
    assert out.read_bytes() == good


def test_tool_refuses_a_tampered_download(fresh_build, tmp_path):
    tool = load_tool()
    cache = tmp_path / "cache"
    wheel = cache / "wheels" / tool.SOURCE_WHEEL
    wheel.parent.mkdir(parents=True)
    shutil.copy2(tool.DEFAULT_CACHE / "wheels" / tool.SOURCE_WHEEL, wheel)
    with open(wheel, "r+b") as handle:
        handle.seek(100)
        handle.write(b"tampered")
    # With the package index switched off the tool cannot fetch a good copy,
    # so it must fail rather than build from the tampered file.
    env = dict(os.environ, PIP_NO_INDEX="1")
    out = tmp_path / MODEL_NAME
    result = run_tool(out, "--cache", str(cache), env=env)
    assert result.returncode != 0
    assert not out.exists()
    assert not wheel.exists(), "the tampered file must not stay in the cache"
