#!/usr/bin/env python3
"""Writes the models the DirectML stage runs besides the bundled one.

Usage: make_directml_models.py <bundled model> <check picture .ppm> <output folder>

untrimmed_face.onnx     the bundled model without the trim prelude: the network sees the whole
                        640 x 640 square (metadata letterbox_trim "0"); the same network,
                        decoding and suppression, so it finds the same faces. DirectML with graph
                        fusion builds it on Wine's Direct3D 12 and computes zeros.

int64_indices_face.onnx the bundled model with its Slice indices cast from float to int64 and
                        divided by 1 in int64, as its trim prelude once computed them: on the CPU
                        the same rows bit for bit; DirectML on Wine's Direct3D 12 cannot build it,
                        with or without fusion (80004005, 80070057).

early_layers_face.onnx  the bundled model's network from its input up to its first residual Add
                        (the part Wine's Direct3D 12 can build with fusion), reduced to one row
                        (220, 220, 420, 420, c, 0): c = sigmoid(10 * (m / m_check - 0.5)), m the
                        mean magnitude of those layers' output and m_check its value on the check
                        picture. On the CPU the check picture gives c = 0.99; a session that
                        computes zeros gives 0.007, no face.
"""
from __future__ import annotations

import os
import sys

import numpy as np
import onnx
import onnxruntime as ort
from onnx import TensorProto, helper, numpy_helper

SIDE = 640
FIRST = "centerface/input.1"  # the network's input, after the trim prelude
LAST = "centerface/385"  # the output feeding the first residual Add


def read_ppm(path: str) -> np.ndarray:
    with open(path, "rb") as f:
        data = f.read()
    magic, size, depth, pixels = data.split(b"\n", 3)
    width, height = map(int, size.split())
    assert magic == b"P6" and depth == b"255"
    return np.frombuffer(pixels, np.uint8)[: width * height * 3].reshape(height, width, 3)


def letterboxed(rgb: np.ndarray) -> np.ndarray:
    """Nearest-neighbour letterbox into the grey square, NCHW in 0..1 (close to the filter's)."""
    h, w, _ = rgb.shape
    scale = min(SIDE / w, SIDE / h)
    nw, nh = round(w * scale), round(h * scale)
    rows = np.minimum((np.arange(nh) / scale).astype(int), h - 1)
    cols = np.minimum((np.arange(nw) / scale).astype(int), w - 1)
    square = np.full((SIDE, SIDE, 3), 114, np.uint8)
    top, left = (SIDE - nh) // 2, (SIDE - nw) // 2
    square[top : top + nh, left : left + nw] = rgb[rows][:, cols]
    return square.transpose(2, 0, 1)[None].astype(np.float32) / 255.0


def early_layers(bundled: onnx.ModelProto, m_check: float | None) -> onnx.ModelProto:
    g = bundled.graph
    producers = {o: n for n in g.node for o in n.output}
    start = producers[FIRST]
    nodes, seen = [], False
    for n in g.node:
        seen = seen or n is start
        if seen:
            nodes.append(n)
        if LAST in n.output:
            break
    nodes = [onnx.NodeProto.FromString(n.SerializeToString()) for n in nodes]
    nodes[0].input[0] = "images"  # the picture as it is, without the trim
    consts = {
        "head_ref": np.array(m_check or 1.0, np.float32),
        "head_half": np.array(0.5, np.float32),
        "head_gain": np.array(10.0, np.float32),
        "head_corners": np.array([[[220, 220, 420, 420]]], np.float32),
        "head_class": np.zeros((1, 1, 1), np.float32),
        "head_shape": np.array([1, 1, 1], np.int64),
    }
    nodes += [
        helper.make_node("Abs", [LAST], ["head_abs"]),
        helper.make_node("ReduceMean", ["head_abs"], ["head_mean"], keepdims=0),
        helper.make_node("Div", ["head_mean", "head_ref"], ["head_ratio"]),
        helper.make_node("Sub", ["head_ratio", "head_half"], ["head_centred"]),
        helper.make_node("Mul", ["head_centred", "head_gain"], ["head_logit"]),
        helper.make_node("Sigmoid", ["head_logit"], ["head_conf"]),
        helper.make_node("Reshape", ["head_conf", "head_shape"], ["head_conf_3d"]),
        helper.make_node("Concat", ["head_corners", "head_conf_3d", "head_class"], ["output0"], axis=2),
    ]
    used = {i for n in nodes for i in n.input}
    inits = [i for i in g.initializer if i.name in used]
    inits += [numpy_helper.from_array(v, k) for k, v in consts.items()]
    graph = helper.make_graph(
        nodes, "early_layers_face",
        [helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info("output0", TensorProto.FLOAT, [1, 1, 6])], inits)
    if m_check is None:  # the reference run: the mean itself as the output
        graph.output[0].CopyFrom(helper.make_tensor_value_info("head_mean", TensorProto.FLOAT, []))
    model = helper.make_model(graph, opset_imports=bundled.opset_import)
    model.ir_version = bundled.ir_version
    onnx.checker.check_model(model)
    return model


def untrimmed(bundled: onnx.ModelProto) -> onnx.ModelProto:
    model = onnx.ModelProto.FromString(bundled.SerializeToString())
    g = model.graph
    keep = [n for n in g.node if not any(o.startswith("trim/") for o in n.output)]
    for n in keep:
        for i, name in enumerate(n.input):
            if name == "trim/content":
                n.input[i] = "images"
            elif name == "trim/offsets_4":
                n.input[i] = "no_offsets"
    del g.node[:]
    g.node.extend(keep)
    g.initializer.append(numpy_helper.from_array(np.zeros((1, 4, 1, 1), np.float32), "no_offsets"))
    used = {i for n in g.node for i in n.input}
    inits = [i for i in g.initializer if i.name in used]
    del g.initializer[:]
    g.initializer.extend(inits)
    for prop in model.metadata_props:
        if prop.key == "letterbox_trim":
            prop.value = "0"
    onnx.checker.check_model(model)
    return model


def int64_indices(bundled: onnx.ModelProto) -> onnx.ModelProto:
    model = onnx.ModelProto.FromString(bundled.SerializeToString())
    g = model.graph
    nodes = list(g.node)
    at = next(i for i, n in enumerate(nodes) if n.output[0] == "trim/content")
    slice_node = nodes[at]
    extra = []
    for k, name in ((1, "starts"), (2, "ends")):
        extra += [
            helper.make_node("Cast", [slice_node.input[k]], [f"i64/{name}_f"], to=TensorProto.FLOAT),
            helper.make_node("Cast", [f"i64/{name}_f"], [f"i64/{name}"], to=TensorProto.INT64),
            helper.make_node("Div", [f"i64/{name}", "i64_one"], [f"i64/{name}_div"]),
        ]
        slice_node.input[k] = f"i64/{name}_div"
    unused = slice_node.input[3]
    slice_node.input[3] = "i64_axes"
    kept = [i for i in g.initializer if i.name != unused]
    del g.initializer[:]
    g.initializer.extend(kept)
    del g.node[:]
    g.node.extend(nodes[:at] + extra + nodes[at:])
    g.initializer.extend([numpy_helper.from_array(np.array([1], np.int64), "i64_one"),
                          numpy_helper.from_array(np.array([2, 3], np.int64), "i64_axes")])
    onnx.checker.check_model(model)
    return model


def same_rows_on_cpu(a: onnx.ModelProto, b: onnx.ModelProto, picture: np.ndarray) -> bool:
    runs = [ort.InferenceSession(m.SerializeToString(), providers=["CPUExecutionProvider"])
            for m in (a, b)]
    inputs = [letterboxed(picture), letterboxed(picture[::3, ::2])]
    return all(np.array_equal(*(s.run(None, {"images": x})[0] for s in runs)) for x in inputs)


def main() -> int:
    bundled_path, picture, out = sys.argv[1:4]
    bundled = onnx.load(bundled_path)
    probe = early_layers(bundled, None).SerializeToString()
    session = ort.InferenceSession(probe, providers=["CPUExecutionProvider"])
    m_check = float(session.run(None, {"images": letterboxed(read_ppm(picture))})[0])
    os.makedirs(out, exist_ok=True)
    onnx.save(early_layers(bundled, m_check), os.path.join(out, "early_layers_face.onnx"))
    onnx.save(untrimmed(bundled), os.path.join(out, "untrimmed_face.onnx"))
    indices = int64_indices(bundled)
    if not same_rows_on_cpu(bundled, indices, read_ppm(picture)):
        print("int64_indices_face.onnx: other rows than the bundled model on the CPU", file=sys.stderr)
        return 1
    onnx.save(indices, os.path.join(out, "int64_indices_face.onnx"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
