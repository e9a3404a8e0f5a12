#!/usr/bin/env python3
"""Makes a short sample clip with real faces from photographs that Debian packages ship.

Three shots of 70 frames each (1280x720, 30 fps, 7 s), with camera motion so that faces move and
change size (roughly 40 to 250 pixels wide):
  1. scikit-image's astronaut.png, zooming in on the face;
  2. OpenCV's messi5.jpg, panning across the scene while zooming in slowly;
  3. both photographs side by side, small, drifting apart.
Frames are composed with numpy (bilinear sampling) and encoded by Debian's ffmpeg as H.264 in
an mp4 container, pixel format yuv420p, with a generated 440 Hz tone (beeping every second) as
its AAC sound track.

Usage: make_sample_clip.py OUT.mp4 [--astronaut PNG] [--messi JPG]
"""

import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

WIDTH, HEIGHT, FPS = 1280, 720, 30
SHOT_FRAMES = 70
DURATION = 3 * SHOT_FRAMES / FPS  # seconds
TONE_HZ = 440  # the sound track: a tone with a beep every second
BACKGROUND = np.array([40, 42, 48], dtype=np.float32)

ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
MESSI_DIRS = ["/usr/share/doc/opencv-doc/examples/data", "/usr/share/opencv4/samples/data"]


def find_messi():
    for d in MESSI_DIRS:
        for name in ("messi5.jpg", "messi5.jpg.gz"):
            path = os.path.join(d, name)
            if os.path.exists(path):
                return path
    return os.path.join(MESSI_DIRS[0], "messi5.jpg")


def read_rgb(path):
    """Decodes a photograph (optionally gzipped) to an RGB float array with ffmpeg."""
    if not os.path.exists(path):
        raise SystemExit(f"make_sample_clip: photograph not found: {path}")
    with tempfile.TemporaryDirectory() as tmp:
        if path.endswith(".gz"):
            plain = os.path.join(tmp, os.path.basename(path)[:-3])
            with gzip.open(path, "rb") as src, open(plain, "wb") as dst:
                shutil.copyfileobj(src, dst)
            path = plain
        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
             "stream=width,height", "-of", "csv=p=0", path],
            check=True, capture_output=True, text=True)
        width, height = (int(v) for v in probe.stdout.strip().split(",")[:2])
        raw = subprocess.run(
            ["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
            check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(height, width, 3).astype(np.float32)


def sample_axis(out_size, offset, scale, src_size):
    """Source positions of output pixel centres for one axis: indices, weights and coverage."""
    pos = (np.arange(out_size, dtype=np.float32) + 0.5 - offset) / scale - 0.5
    inside = (pos >= -0.5) & (pos <= src_size - 0.5)
    pos = np.clip(pos, 0, src_size - 1)
    lo = np.floor(pos).astype(np.int64)
    hi = np.minimum(lo + 1, src_size - 1)
    return lo, hi, (pos - lo)[:, None], inside


def place(canvas, image, scale, left, top):
    """Draws the image scaled by `scale` with its top-left corner at (left, top)."""
    h, w = image.shape[:2]
    x0, x1, wx, in_x = sample_axis(WIDTH, left, scale, w)
    y0, y1, wy, in_y = sample_axis(HEIGHT, top, scale, h)
    cols = np.flatnonzero(in_x)
    rows = np.flatnonzero(in_y)
    if cols.size == 0 or rows.size == 0:
        return
    x0, x1, wx = x0[cols], x1[cols], wx[cols][None, :, :]
    top_rows = image[y0[rows]]
    bottom_rows = image[y1[rows]]
    vertical = top_rows + (bottom_rows - top_rows) * wy[rows][:, :, None]
    left_px = vertical[:, x0]
    right_px = vertical[:, x1]
    canvas[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1] = left_px + (right_px - left_px) * wx


def ease(t):
    return t * t * (3 - 2 * t)


def centred(image, scale, cx, cy):
    """Top-left corner that puts source point (cx, cy) at the centre of the frame."""
    return WIDTH / 2 - (cx + 0.5) * scale, HEIGHT / 2 - (cy + 0.5) * scale


def frames(astronaut, messi):
    for i in range(SHOT_FRAMES):  # 1: zoom in on the astronaut's face
        t = ease(i / (SHOT_FRAMES - 1))
        scale = 1.4 + 1.2 * t
        cx, cy = 256 + (225 - 256) * t, 256 + (140 - 256) * t
        canvas = np.empty((HEIGHT, WIDTH, 3), np.float32)
        canvas[:] = BACKGROUND
        place(canvas, astronaut, scale, *centred(astronaut, scale, cx, cy))
        yield canvas
    for i in range(SHOT_FRAMES):  # 2: pan across the football scene, zooming in slowly
        t = ease(i / (SHOT_FRAMES - 1))
        scale = 2.4 + 1.0 * t
        cx, cy = 180 + 120 * t, 171 - 40 * t
        canvas = np.empty((HEIGHT, WIDTH, 3), np.float32)
        canvas[:] = BACKGROUND
        place(canvas, messi, scale, *centred(messi, scale, cx, cy))
        yield canvas
    for i in range(SHOT_FRAMES):  # 3: both photographs, small, drifting apart
        t = ease(i / (SHOT_FRAMES - 1))
        canvas = np.empty((HEIGHT, WIDTH, 3), np.float32)
        canvas[:] = BACKGROUND
        place(canvas, astronaut, 1.0, 90 - 40 * t, 110 + 20 * t)
        place(canvas, messi, 1.1, 640 + 30 * t, 170 - 20 * t)
        yield canvas


def require_ffmpeg(name):
    for tool in ("ffmpeg", "ffprobe"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{name}: {tool} not found (apt-get install ffmpeg)")


def encode(name, out, canvases):
    """Encodes float RGB canvases of WIDTH x HEIGHT as H.264 yuv420p mp4 at FPS with ffmpeg, with a
    generated tone as its AAC sound track (so that a run shows the sound is kept)."""
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    encoder = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
         "-s", f"{WIDTH}x{HEIGHT}", "-r", str(FPS), "-i", "-",
         "-f", "lavfi", "-i", f"sine=frequency={TONE_HZ}:beep_factor=4:duration={DURATION}",
         "-map", "0:v", "-map", "1:a",
         "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "96k", "-shortest",
         "-movflags", "+faststart", out],
        stdin=subprocess.PIPE)
    try:
        for canvas in canvases:
            encoder.stdin.write(np.clip(canvas + 0.5, 0, 255).astype(np.uint8).tobytes())
    except BrokenPipeError:
        pass
    finally:
        encoder.stdin.close()
    if encoder.wait() != 0:
        raise SystemExit(f"{name}: ffmpeg failed writing {out}")


def main():
    parser = argparse.ArgumentParser(description="Make the sample clip with real faces.")
    parser.add_argument("out", help="output .mp4 file")
    parser.add_argument("--astronaut", default=ASTRONAUT)
    parser.add_argument("--messi", default=find_messi())
    args = parser.parse_args()

    require_ffmpeg("make_sample_clip")
    encode("make_sample_clip", args.out, frames(read_rgb(args.astronaut), read_rgb(args.messi)))
    print(f"make_sample_clip: wrote {args.out} ({3 * SHOT_FRAMES} frames, {WIDTH}x{HEIGHT}, {FPS} fps)")


if __name__ == "__main__":
    sys.exit(main())
