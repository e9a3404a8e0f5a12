"""An OBS session inside a Debian chroot: the chroot's own /usr/bin/obs and Xvfb, the plug-in as
its Debian package installed it, the configuration written from outside (tests/e2e/obs_session.py).

Runs in the network and mount namespace that fresh-chroot.sh made, where every path under the
chroot as the host names it also resolves inside it, so the configuration names files by one path.
Window work goes through the chroot's xdotool (dismissing a dialog) and libX11 from outside
(closing the main window), both reaching the chroot's Xvfb over its abstract socket.
"""

from __future__ import annotations

import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from obs_session import CONTROL_SCRIPT, ObsSession, SessionError, Xvfb  # noqa: E402
from x11_windows import top_level_windows  # noqa: E402

LOAD_ERROR_DIALOG = "Plugin Load Error"
MAIN_WINDOW = "OBS "
# By full path: OBS's environment has no sbin in PATH.
CHROOT = shutil.which("chroot", path="/usr/sbin:/sbin:/usr/bin:/bin") or "chroot"


def obs_release(chroot: Path) -> tuple[int, int, int]:
    """The obs-studio package's upstream release, e.g. (32, 2, 2) for 32.2.2+dfsg-1."""
    done = subprocess.run(["dpkg-query", f"--admindir={chroot}/var/lib/dpkg", "-W",
                           "-f", "${Version}", "obs-studio"],
                          stdout=subprocess.PIPE, text=True, check=True)
    found = re.match(r"(?:\d+:)?(\d+)\.(\d+)\.(\d+)", done.stdout)
    if not found:
        raise SessionError(f"cannot read the obs-studio version {done.stdout!r}")
    return tuple(int(n) for n in found.groups())


def in_chroot(chroot: Path, *args: str, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([CHROOT, str(chroot), *args], **kwargs)


class ChrootObsSession(ObsSession):
    def __init__(self, chroot: Path, clip: Path, **kwargs):
        self.chroot = chroot
        root = chroot / "nebulix"
        root.mkdir(parents=True, exist_ok=True)
        shutil.copy2(clip, root / clip.name)
        super().__init__(root, build_dir=Path("/nonexistent"), clip=root / clip.name,
                         model=None, **kwargs)
        self.exe = Path("/usr/bin/obs")  # inside the chroot
        self.control_script = root / CONTROL_SCRIPT.name
        self.release = obs_release(chroot)
        self.dialogs_dismissed = 0

    def prepare(self) -> "ChrootObsSession":
        for sub in ("home", "rec", "runtime"):
            (self.root / sub).mkdir(parents=True, exist_ok=True)
        (self.root / "runtime").chmod(0o700)
        shutil.copy2(CONTROL_SCRIPT, self.control_script)
        self._write_config()
        return self

    def _write_config(self) -> None:
        super()._write_config()
        # OBS 30 and later show the first-run wizard unless LastVersion is their own release;
        # 31 and later read the user settings from user.ini.
        major, minor, patch = self.release
        ini = self.config / "global.ini"
        text = re.sub(r"^LastVersion=\d+$", f"LastVersion={(major << 24) | (minor << 16) | patch}",
                      ini.read_text(), flags=re.M)
        for name in ("global.ini", "user.ini"):
            self._write_private(self.config / name, text)

    def env(self, display: str) -> dict[str, str]:
        # Mesa's shader cache goes to the passwd home unless XDG_CACHE_HOME says otherwise.
        return {**super().env(display), "XDG_CACHE_HOME": str(self.home / ".cache")}

    def display_server(self) -> Xvfb:
        return Xvfb(prefix=(CHROOT, str(self.chroot)))

    def start(self, display: str, *, record: bool, wrapper: list[str] | None = None):
        return super().start(display, record=record,
                             wrapper=[CHROOT, str(self.chroot), *(wrapper or [])])

    def _backtrace_from_core(self) -> None:
        pass  # the chroot is thrown away; its OBS has no debug symbols here

    def windows(self, display: str, title: str) -> list[int]:
        return [w for w, name, viewable in top_level_windows(display)
                if viewable and name.startswith(title)]

    def dismiss_load_error(self, display: str) -> bool:
        """Presses Return on an open "Plugin Load Error" dialog; True when there was one."""
        if not self.windows(display, LOAD_ERROR_DIALOG):
            return False
        in_chroot(self.chroot, "env", f"DISPLAY={display}", "xdotool", "search", "--name",
                  f"^{LOAD_ERROR_DIALOG}$", "windowfocus", "key", "Return",
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        self.dialogs_dismissed += 1
        return True

    def stop(self, proc, display: str, timeout: float, notes: list[str]):
        # A modal load-error dialog keeps OBS running after its main window closed.
        if self.dismiss_load_error(display):
            notes.append("a Plugin Load Error dialog was open")
            self.wait_gone(display, LOAD_ERROR_DIALOG, 20)
        return super().stop(proc, display, timeout, notes)

    def wait_window(self, proc, display: str, title: str, timeout: float) -> bool:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and proc.poll() is None:
            if self.windows(display, title):
                return True
            time.sleep(0.25)
        return False

    def wait_gone(self, display: str, title: str, timeout: float) -> bool:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.windows(display, title):
                return True
            time.sleep(0.25)
        return False

    def run_until_load_error(self, timeout: float = 120.0) -> tuple[bool, bool, int | None, str]:
        """Starts OBS without recording and waits for its main window and the load-error
        dialog; dismisses the dialog and closes OBS. Returns (dialog seen, main window seen,
        exit code or None, log)."""
        notes: list[str] = []
        with self.display_server() as x:
            proc = self.start(x.display, record=False)
            try:
                seen = self.wait_window(proc, x.display, LOAD_ERROR_DIALOG, timeout)
                if seen:
                    self.dismiss_load_error(x.display)
                    self.wait_gone(x.display, LOAD_ERROR_DIALOG, 20)
                main = self.wait_window(proc, x.display, MAIN_WINDOW, 60)
                code, _ = super().stop(proc, x.display, 60, notes)
            except BaseException:
                self.kill(proc)
                raise
        return seen, main, code, self.log()[1]
