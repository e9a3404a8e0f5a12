#!/usr/bin/env python3
"""Builds an ONNX model of the true YOLO26n architecture at 640 x 640 for the Run benchmark.

The network comes from the `ultralytics` package's own model definition (cfg/models/26/yolo26.yaml
at scale n) with one class, as a face detector has, and untrained (random) weights: inference cost
does not depend on the weights. It is exported end to end (the one-to-one head with its top-k
selection inside the graph), input [1, 3, 640, 640], output [1, 300, 6].

Needs torch and ultralytics (scripts/bench --with-yolo26n installs them into .deps/venv-yolo26).

Usage: make_yolo26n_onnx.py OUT.onnx
"""

import json
import os
import shutil
import sys
import tempfile


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="yolo26n-export-")
    os.environ.setdefault("YOLO_CONFIG_DIR", work)  # keep the package's settings file out of $HOME
    os.environ.setdefault("YOLO_OFFLINE", "1")
    try:
        import torch
        import ultralytics
        import yaml
        from ultralytics import YOLO

        torch.manual_seed(0)
        base = os.path.join(os.path.dirname(ultralytics.__file__), "cfg", "models", "26", "yolo26.yaml")
        with open(base) as f:
            cfg = yaml.safe_load(f)
        cfg["nc"] = 1
        # The file name carries the scale: yolo26n.yaml builds scale n of yolo26.yaml.
        cfg_path = os.path.join(work, "yolo26n.yaml")
        with open(cfg_path, "w") as f:
            yaml.safe_dump(cfg, f)

        model = YOLO(cfg_path, task="detect")
        params = sum(p.numel() for p in model.model.parameters())
        try:
            from ultralytics.utils.torch_utils import get_flops

            gflops = round(float(get_flops(model.model, 640)), 2)
        except Exception:  # the figure is informative only
            gflops = None
        # nms=False: the NMS-free one-to-one head with top-k in the graph (end to end).
        os.chdir(work)  # the exporter writes next to the configuration and into the working folder
        exported = model.export(format="onnx", imgsz=640, batch=1, opset=17, simplify=False, dynamic=False,
                                nms=False, device="cpu")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        shutil.move(exported, out)

        import onnx

        graph = onnx.load(out).graph

        def dims(value):
            return [d.dim_value for d in value.type.tensor_type.shape.dim]

        info = {
            "source": f"ultralytics=={ultralytics.__version__} cfg/models/26/yolo26.yaml scale n, nc=1",
            "torch": torch.__version__,
            "weights": "untrained (random, seed 0)",
            "parameters": params,
            "gflops_at_640": gflops,
            "end_to_end": [d for d in dims(graph.output[0])] == [1, 300, 6],
            "input": {graph.input[0].name: dims(graph.input[0])},
            "outputs": {o.name: dims(o) for o in graph.output},
            "opset": 17,
        }
        with open(out + ".build-info.json", "w") as f:
            json.dump(info, f, indent=2)
        print(json.dumps(info, indent=2))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
