#!/usr/bin/python3
"""Screenshot of the filter's properties panel in a running OBS Studio, for people to look at.

Starts the throw-away OBS of the end-to-end test (model present, filter with default settings,
OBS in German) under its own Xvfb, asks OBS's WebSocket server to open the filters dialog of the
media source (it shows the properties of the selected filter, here the only one), gives the
dialog room for all ten controls, and grabs it with xwd and ImageMagick.

Usage: screenshot_panel.py --build-dir build --clip sample.mp4 --model yolo26n-face.onnx
                           --out out/panel.png
"""

from __future__ import annotations

import argparse
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from obs_session import MAIN_WINDOW_TITLE, MEDIA_SOURCE, ObsSession, Xvfb  # noqa: E402
from obs_websocket import ObsWebSocketError  # noqa: E402
from x11_windows import move_resize, top_level_windows  # noqa: E402

SCREEN = (1100, 1250)


def grab(display: str, out: Path, window: int | None = None) -> None:
    target = ["-id", str(window)] if window else ["-root"]
    xwd = subprocess.run(["xwd", "-silent", "-display", display, *target],
                         stdout=subprocess.PIPE, check=True, timeout=60)
    subprocess.run(["convert", "xwd:-", str(out)], input=xwd.stdout, check=True, timeout=60)


def find_dialog(display: str, deadline: float) -> int | None:
    """The largest viewable top-level window other than OBS's main window."""
    while time.monotonic() < deadline:
        windows = [w for w, title, viewable in top_level_windows(display)
                   if viewable and not title.startswith(MAIN_WINDOW_TITLE)]
        if windows:
            return windows[-1]
        time.sleep(0.25)
    return None


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build-dir", type=Path, required=True)
    p.add_argument("--clip", type=Path, required=True)
    p.add_argument("--model", type=Path, required=True)
    p.add_argument("--out", type=Path, required=True, help="PNG of the filters dialog")
    p.add_argument("--settle", type=float, default=4.0, help="seconds for the dialog to draw")
    p.add_argument("--keep", action="store_true", help="keep the throw-away OBS folder")
    args = p.parse_args()

    work = Path(tempfile.mkdtemp(prefix="nebulix-panel-")).resolve()
    session = ObsSession(work, build_dir=args.build_dir, clip=args.clip, model=args.model,
                         language="de-DE", websocket=True).prepare()
    args.out.parent.mkdir(parents=True, exist_ok=True)
    notes: list[str] = []
    status = 1
    try:
        with Xvfb(*SCREEN) as x:
            proc = session.start(x.display, record=False)
            try:
                with session.connect(time.monotonic() + 90) as ws:
                    ws.request("OpenInputFiltersDialog", {"inputName": MEDIA_SOURCE})
                    dialog = find_dialog(x.display, time.monotonic() + 20)
                    if dialog is None:
                        print("screenshot-panel: the filters dialog did not appear",
                              file=sys.stderr)
                    else:
                        move_resize(x.display, dialog, 0, 0, *SCREEN)
                        time.sleep(args.settle)
                        grab(x.display, args.out, dialog)
                        print(f"screenshot-panel: wrote {args.out}")
                        status = 0
            except (ObsWebSocketError, OSError, subprocess.SubprocessError) as e:
                print(f"screenshot-panel: {e}", file=sys.stderr)
            finally:
                code, hung = session.stop(proc, x.display, 60, notes)
                if code != 0:
                    print(f"screenshot-panel: OBS ended with code {code}, hung {hung} {notes}",
                          file=sys.stderr)
        _, log = session.log()
        print("\n".join(line for line in log.splitlines() if "[Nebulix YOLO26]" in line))
        return status
    finally:
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
