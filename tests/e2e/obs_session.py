"""A throw-away OBS Studio installation and configuration, run under its own Xvfb.

Layout of one session folder <tmp>:

    <tmp>/bin/64bit/obs                 copy of /usr/bin/obs, so the installation root is <tmp>
    <tmp>/models/yolo26n-face.onnx      the face model (absent, or random bytes, on request)
    <tmp>/home/.config/obs-studio/      HOME of the run: global.ini, profile, scene collection,
                                        plugins/<module> (laid out by `cmake --install`), logs/
    <tmp>/rec/                          recordings

Nothing outside <tmp> is written. Used by the end-to-end test and by scripts/screenshot-panel.
"""

from __future__ import annotations

import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import time
import uuid
from dataclasses import dataclass, field
from pathlib import Path

from obs_websocket import ObsWebSocket
from x11_windows import request_close

FILTER_ID = "nebulix_yolo26_filter"
MODULE_NAME = "nebulix_YOLO26"
MODEL_NAME = "yolo26n-face.onnx"
OBS_EXE = Path("/usr/bin/obs")
PROFILE = "E2E"
COLLECTION = "E2E"
SCENE = "Szene"
MEDIA_SOURCE = "Clip"
FILTER_NAME = "Nebulix YOLO26"
CONTROL_SCRIPT = Path(__file__).resolve().parent / "control.lua"
CONTROL_APPLIED = re.compile(r"e2e-control: (.+) at frame (\d+)")
RECORDING_STOP = "==== Recording Stop"
MAIN_WINDOW_TITLE = "OBS "  # "OBS 29.0.2 (linux) - Profile: ... - Scenes: ..."
CANVAS = (1280, 720)
FPS = 30


class SessionError(RuntimeError):
    """The session could not be set up or OBS misbehaved (hang, no recording)."""


@dataclass
class RunResult:
    exit_code: int | None  # None: OBS had to be killed
    hung: bool
    log_text: str
    log_path: Path | None
    recordings: list[Path]
    wall_seconds: float
    notes: list[str] = field(default_factory=list)
    # Recorded time (s) at which the filter's settings were set live through the WebSocket
    # server (or, without a filter, would have been); None when not asked for.
    settings_applied_at: float | None = None


def _allow_core_dump() -> None:
    # A crash leaves a core file in the executable's folder (when the system's core pattern is a
    # plain file name), so that the report can carry a backtrace.
    import resource
    try:
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    except (ValueError, OSError):
        pass


def _ini(sections: dict[str, dict[str, object]]) -> str:
    out = []
    for name, values in sections.items():
        out.append(f"[{name}]")
        for key, value in values.items():
            if isinstance(value, bool):
                value = "true" if value else "false"
            out.append(f"{key}={value}")
        out.append("")
    return "\n".join(out)


class Xvfb:
    """An Xvfb server on a free display number, chosen by the server itself (-displayfd)."""

    def __init__(self, width: int = 1600, height: int = 1000, prefix: tuple[str, ...] = ()):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            [*prefix, "Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        try:
            number = self._read_display(read_fd, timeout=20)
        finally:
            os.close(read_fd)
        self.display = f":{number}"

    def _read_display(self, fd: int, timeout: float) -> str:
        import select
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                self.stop()
                raise SessionError("Xvfb did not report a display")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    self.stop()
                    raise SessionError("Xvfb closed its display pipe")
                data += chunk
        return data.decode().strip()

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self) -> "Xvfb":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()


class ObsSession:
    """One prepared OBS tree; `run` starts OBS once, records, and shuts it down."""

    def __init__(self, root: Path, *, build_dir: Path, clip: Path, model: Path | None,
                 model_mode: str = "ok", filter_settings: dict | None = None,
                 with_filter: bool = True, language: str = "en-US", websocket: bool = False,
                 media_settings: dict | None = None):
        if model_mode not in ("ok", "missing", "corrupt", "plugin-data"):
            raise ValueError(model_mode)
        self.root = root
        self.build_dir = build_dir
        self.clip = clip.resolve()
        self.model = model
        self.model_mode = model_mode
        self.filter_settings = dict(filter_settings or {})
        self.with_filter = with_filter
        # Replaces entries of the media source's settings (another input than the looping file).
        self.media_settings = dict(media_settings or {})
        # OBS's WebSocket server, only when asked for (the panel screenshot): the password is
        # generated per session and written only to the session's own global.ini (mode 0600);
        # the client connects over loopback. Recording runs are driven by control.lua instead.
        self.websocket = websocket
        self.websocket_password = secrets.token_urlsafe(24) if websocket else ""
        self.websocket_port = free_port() if websocket else 0
        self.control_settings: dict | None = None
        self.language = language
        self.home = root / "home"
        self.config = self.home / ".config" / "obs-studio"
        self.rec_dir = root / "rec"
        self.exe = root / "bin" / "64bit" / "obs"
        self.control_script = CONTROL_SCRIPT

    # ----- preparation -------------------------------------------------------------------------
    def prepare(self) -> "ObsSession":
        self.root.mkdir(parents=True, exist_ok=True)
        for sub in ("bin/64bit", "home", "rec", "runtime"):
            (self.root / sub).mkdir(parents=True, exist_ok=True)
        os.chmod(self.root / "runtime", 0o700)
        shutil.copy2(OBS_EXE, self.exe)
        self._install_plugin()
        self._place_model()
        self._write_config()
        return self

    def _install_plugin(self) -> None:
        plugins = self.config / "plugins"
        plugins.mkdir(parents=True, exist_ok=True)
        done = subprocess.run(["cmake", "--install", str(self.build_dir), "--prefix", str(plugins)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            raise SessionError(f"cmake --install failed:\n{done.stdout}")
        module = plugins / MODULE_NAME / "bin" / "64bit" / f"{MODULE_NAME}.so"
        if not module.is_file():
            raise SessionError(f"cmake --install did not lay out {module}")
        # The install brings the default model into the plug-in's data folder, the second place
        # the filter looks on Linux; only the "plugin-data" runs keep it.
        own_model = self.plugin_data_model
        if self.model_mode == "plugin-data":
            if not own_model.is_file():
                raise SessionError(f"cmake --install did not lay out {own_model}")
        else:
            own_model.unlink(missing_ok=True)

    @property
    def plugin_data_model(self) -> Path:
        return self.config / "plugins" / MODULE_NAME / "data" / "models" / MODEL_NAME

    def _place_model(self) -> None:
        models = self.root / "models"
        target = models / MODEL_NAME
        if self.model_mode in ("missing", "plugin-data"):
            return
        models.mkdir(parents=True, exist_ok=True)
        if self.model_mode == "corrupt":
            # Random bytes of a plausible size: no ONNX protobuf parses out of them.
            target.write_bytes(secrets.token_bytes(64 * 1024))
            return
        if self.model is None or not self.model.is_file():
            raise SessionError(f"face model not found: {self.model}")
        shutil.copy2(self.model, target)

    def _write_config(self) -> None:
        cfg = self.config
        profile_dir = cfg / "basic" / "profiles" / PROFILE
        scenes_dir = cfg / "basic" / "scenes"
        profile_dir.mkdir(parents=True, exist_ok=True)
        scenes_dir.mkdir(parents=True, exist_ok=True)

        global_ini: dict[str, dict[str, object]] = {
            "General": {
                "FirstRun": False, "ConfirmOnExit": False, "LastVersion": 486539266,
                "Language": self.language, "EnableAutoUpdates": False,
                "WarnBeforeStartingStream": False, "WarnBeforeStoppingStream": False,
                "WarnBeforeStoppingRecord": False,
            },
            "Basic": {
                "Profile": PROFILE, "ProfileDir": PROFILE,
                "SceneCollection": COLLECTION, "SceneCollectionFile": COLLECTION,
                "ConfigOnNewProfile": False,
            },
            "BasicWindow": {
                "PreviewEnabled": True, "ShowTransitions": False, "RecordWhenStreaming": False,
                "SysTrayEnabled": False, "SysTrayWhenStarted": False, "SaveProjectors": False,
            },
        }
        global_ini["OBSWebSocket"] = {"FirstLoad": False, "ServerEnabled": self.websocket}
        if self.websocket:
            global_ini["OBSWebSocket"].update({
                "ServerPort": self.websocket_port, "AlertsEnabled": False, "AuthRequired": True,
                "ServerPassword": self.websocket_password})
        self._write_private(cfg / "global.ini", _ini(global_ini))

        width, height = CANVAS
        basic_ini = {
            "General": {"Name": PROFILE},
            "Output": {"Mode": "Simple"},
            "SimpleOutput": {
                "FilePath": str(self.rec_dir), "RecFormat": "mkv", "RecEncoder": "x264",
                "StreamEncoder": "x264", "RecQuality": "Small", "Preset": "veryfast",
                "VBitrate": 4000, "ABitrate": 128, "FileNameWithoutSpace": True, "RecRB": False,
            },
            "Video": {
                "BaseCX": width, "BaseCY": height, "OutputCX": width, "OutputCY": height,
                "FPSType": 0, "FPSCommon": FPS, "ScaleType": "bicubic",
                "ColorFormat": "NV12", "ColorSpace": "709", "ColorRange": "Partial",
            },
            "Audio": {"SampleRate": 48000, "ChannelSetup": "Stereo"},
        }
        self._write_private(profile_dir / "basic.ini", _ini(basic_ini))
        self._write_scene_collection()

    def _write_scene_collection(self) -> None:
        width, height = CANVAS
        scenes_dir = self.config / "basic" / "scenes"
        media_uuid, scene_uuid = str(uuid.uuid4()), str(uuid.uuid4())
        filters = []
        if self.with_filter:
            filters.append({
                "id": FILTER_ID, "versioned_id": FILTER_ID, "name": FILTER_NAME,
                "uuid": str(uuid.uuid4()), "enabled": True, "mixers": 0,
                "settings": self.filter_settings,
            })
        media = {
            "id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": MEDIA_SOURCE,
            "uuid": media_uuid, "enabled": True, "muted": True, "volume": 1.0, "mixers": 0,
            "settings": {
                "is_local_file": True, "local_file": str(self.clip), "looping": True,
                "restart_on_activate": True, "close_when_inactive": False, "hw_decode": False,
                "clear_on_media_end": False, **self.media_settings,
            },
            "filters": filters,
        }
        item = {
            "name": MEDIA_SOURCE, "source_uuid": media_uuid, "visible": True, "locked": False,
            "rot": 0.0, "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0},
            "align": 5, "bounds_type": 2, "bounds_align": 0,
            "bounds": {"x": float(width), "y": float(height)},
            "crop_left": 0, "crop_top": 0, "crop_right": 0, "crop_bottom": 0,
            "id": 1, "group_item_backup": False, "scale_filter": "disable",
            "blend_method": "default", "blend_type": "normal",
            "show_transition": {"duration": 0}, "hide_transition": {"duration": 0},
            "private_settings": {},
        }
        scene = {
            "id": "scene", "versioned_id": "scene", "name": SCENE, "uuid": scene_uuid,
            "enabled": True, "mixers": 0,
            "settings": {"id_counter": 1, "custom_size": False, "items": [item]},
        }
        collection = {
            "name": COLLECTION, "current_scene": SCENE, "current_program_scene": SCENE,
            "scene_order": [{"name": SCENE}], "sources": [scene, media], "groups": [],
            "transitions": [], "current_transition": "Fade", "transition_duration": 300,
            "quick_transitions": [], "saved_projectors": [], "preview_locked": False,
            "scaling_enabled": False, "modules": {},
        }
        if self.control_settings is not None:
            # frontend-tools loads the scripts listed here with the collection.
            collection["modules"]["scripts-tool"] = [{
                "path": str(self.control_script), "settings": self.control_settings}]
        (scenes_dir / f"{COLLECTION}.json").write_text(json.dumps(collection, indent=1))

    @staticmethod
    def _write_private(path: Path, text: str) -> None:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text)

    # ----- running -----------------------------------------------------------------------------
    def env(self, display: str) -> dict[str, str]:
        return {
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_RUNTIME_DIR": str(self.root / "runtime"),
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "LANG": "C.UTF-8",
            **({k: os.environ[k] for k in ("LD_PRELOAD", "NEBULIX_EXP_TICKS") if k in os.environ}),
            # OBS's services plug-in fetches an update list from the internet at start-up; a
            # proxy that refuses every connection keeps the run off the network.
            "http_proxy": "http://127.0.0.1:9", "https_proxy": "http://127.0.0.1:9",
            "no_proxy": "127.0.0.1,localhost",
        }

    def start(self, display: str, *, record: bool, wrapper: list[str] | None = None) -> subprocess.Popen:
        """Starts OBS; `wrapper` goes before its command line (a profiler that runs it)."""
        args = [*(wrapper or []), str(self.exe), "--multi", "--disable-missing-files-check",
                # OBS 30 and later: skip the unclean-shutdown dialog; OBS 29 ignores it.
                "--disable-shutdown-check",
                "--profile", PROFILE, "--collection", COLLECTION, "--scene", SCENE]
        if record:
            args.append("--startrecording")
        out = open(self.root / "obs-stdout.txt", "wb")
        try:
            return subprocess.Popen(args, cwd=self.exe.parent, env=self.env(display),
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                                    preexec_fn=_allow_core_dump)
        finally:
            out.close()

    def recordings(self) -> list[Path]:
        return sorted(self.rec_dir.glob("*.mkv"))

    def log(self) -> tuple[Path | None, str]:
        logs = sorted((self.config / "logs").glob("*.txt"), key=lambda p: p.stat().st_mtime)
        if not logs:
            return None, ""
        return logs[-1], logs[-1].read_text(errors="replace")

    def wait_for_recording(self, proc: subprocess.Popen, timeout: float) -> bool:
        """True once OBS has opened its recording file (the muxer creates it at the start)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                return False
            if self.recordings():
                return True
            time.sleep(0.25)
        return False

    def stop(self, proc: subprocess.Popen, display: str, timeout: float,
             notes: list[str]) -> tuple[int | None, bool]:
        """Close OBS's main window, then wait; on a hang record the threads' stacks and kill
        the process group. Returns (exit code or None, hung)."""
        if proc.poll() is not None:
            return proc.returncode, False
        try:
            closed = request_close(display, MAIN_WINDOW_TITLE)
        except OSError as e:
            closed = 0
            notes.append(f"X11 close request failed: {e}")
        if not closed:
            notes.append("main window not found; falling back to SIGINT")
            proc.send_signal(signal.SIGINT)
        try:
            return proc.wait(timeout=timeout), False
        except subprocess.TimeoutExpired:
            pass
        self._dump_stacks(proc.pid)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                break
            try:
                proc.wait(timeout=5)
                break
            except subprocess.TimeoutExpired:
                continue
        return None, True

    @staticmethod
    def kill(proc: subprocess.Popen) -> None:
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()

    def _dump_stacks(self, pid: int) -> None:
        """Best effort: every thread's backtrace of a hung OBS, for the failure report."""
        if not shutil.which("gdb"):
            return
        try:
            with open(self.root / "hang-backtrace.txt", "wb") as out:
                subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx",
                                "-ex", "thread apply all bt"],
                               stdout=out, stderr=subprocess.STDOUT, timeout=60)
        except (subprocess.TimeoutExpired, OSError):
            pass

    def _backtrace_from_core(self) -> None:
        """After a crash: turn a core file, if the system wrote one, into crash-backtrace.txt."""
        cores = sorted(self.exe.parent.glob("core*"))
        if not cores or not shutil.which("gdb"):
            return
        try:
            with open(self.root / "crash-backtrace.txt", "wb") as out:
                subprocess.run(["gdb", "-batch", "-nx", "-ex", "thread apply all bt",
                                str(self.exe), str(cores[-1])],
                               stdout=out, stderr=subprocess.STDOUT, timeout=120)
        except (subprocess.TimeoutExpired, OSError):
            pass
        for core in cores:
            core.unlink(missing_ok=True)

    def display_server(self) -> Xvfb:
        return Xvfb()

    def connect(self, deadline: float) -> ObsWebSocket:
        return ObsWebSocket.connect(self.websocket_port, self.websocket_password,
                                    deadline=deadline)

    def run(self, record_seconds: float, *, apply_settings_after: float = 2.0,
            start_timeout: float = 90.0, stop_timeout: float = 60.0) -> RunResult:
        """Start OBS recording (--startrecording). control.lua, loaded with the scene collection,
        sets the filter's settings live once `apply_settings_after` seconds are recorded, like a
        change in its properties panel, and stops the recording `record_seconds` later; then the
        main window is closed and OBS's exit awaited.

        The live change checks the path of a settings change; the saved settings reach the filter
        through `create`, which libobs hands them when it loads the scene collection.

        The main window is closed with a WM_DELETE_WINDOW message rather than SIGINT
        (see x11_windows.py). No network server is involved."""
        self.control_settings = {
            "settings_json": json.dumps(self.filter_settings) if self.with_filter else "",
            "source_name": MEDIA_SOURCE, "filter_name": FILTER_NAME,
            "apply_after_frames": int(round(apply_settings_after * FPS)),
            "record_frames": int(round(record_seconds * FPS)),
        }
        self._write_scene_collection()
        t0 = time.monotonic()
        notes: list[str] = []
        with self.display_server() as x:
            proc = self.start(x.display, record=True)
            try:
                # Recorded time, not wall time: a loaded machine records more slowly.
                limit = start_timeout + 3 * (apply_settings_after + record_seconds)
                if not self._wait_log(proc, RECORDING_STOP, limit):
                    notes.append(f"the recording did not stop within {limit:.0f} s")
                code, hung = self.stop(proc, x.display, stop_timeout, notes)
            except BaseException:
                self.kill(proc)
                raise
        if code is not None and code < 0:
            self._backtrace_from_core()
        log_path, log_text = self.log()
        applied = CONTROL_APPLIED.search(log_text)
        if applied is None:
            notes.append("control script did not report (is OBS's Lua scripting there?)")
        elif applied.group(1) != ("settings set" if self.with_filter else "no settings"):
            notes.append(f"control script: {applied.group(1)}")
        return RunResult(code, hung, log_text, log_path, self.recordings(),
                         time.monotonic() - t0, notes,
                         int(applied.group(2)) / FPS if applied else None)

    def _wait_log(self, proc: subprocess.Popen, marker: str, timeout: float) -> bool:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and proc.poll() is None:
            if marker in self.log()[1]:
                return True
            time.sleep(0.25)
        return False


def free_port() -> int:
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
