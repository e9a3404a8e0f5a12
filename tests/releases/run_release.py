#!/usr/bin/python3
"""One run of the plug-in's Debian package in a fresh Debian chroot (see fresh-chroot.sh): apt
installs the package, the chroot's real OBS runs under Xvfb with the filter on a media source
playing the sample clip, the package's nebulix-blur masks a frame of the clip, then apt removes
and purges the package.

  --expect blur     the module loads, the model loads, the recording shows no face left sharp
                    (the end-to-end judge, tests/e2e/run_e2e.py); in OBS 32 and later the Plugin
                    Manager lists it with the manifest's name and version
  --expect refused  OBS refuses the module as compiled for a newer libobs: the documented
                    warning in the log and the "Plugin Load Error" dialog, the module never loaded

Either way, removing and purging leave nothing of the package behind. OBS 30's exit code is
reported, not judged: in a chroot it often crashes at shutdown without any plug-in.

Usage: run_release.py --chroot DIR --deb FILE --clip sample.mp4 --expect blur|refused
Runs inside the chroot's namespaces, as root. Exit status 0 when every check passes.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))

from chroot_session import ChrootObsSession, in_chroot  # noqa: E402
from obs_session import MODULE_NAME  # noqa: E402
from run_e2e import (E2E, LEAD, LOAD_LINE, MISSING_LINE, MODEL_OK_LINE, SETTLE,  # noqa: E402
                     UNLOAD_LINE, VERSION_LINE, Scenario, lines_in_order)
from video_checks import frames  # noqa: E402

MULTIARCH = "/usr/lib/x86_64-linux-gnu"
OUR_PATHS = [f"{MULTIARCH}/obs-plugins/{MODULE_NAME}.so", f"{MULTIARCH}/{MODULE_NAME}",
             f"/usr/share/obs/obs-plugins/{MODULE_NAME}", "/usr/bin/nebulix-blur"]
MANIFEST = f"/usr/share/obs/obs-plugins/{MODULE_NAME}/manifest.json"
REFUSED = f"Module '{MULTIARCH}/obs-plugins/{MODULE_NAME}.so' compiled with newer libobs 33.0"
# Changing while the chroot lives, and not the package's: the kernel's, apt's and dpkg's own
# records, the logs and the run's own folder.
VOLATILE = {"proc", "dev", "sys", "run", "tmp", "nebulix", "var/log", "var/cache",
            "var/lib/dpkg", "var/lib/apt"}
RECORD_SECONDS = 6.0


def tree(chroot: Path) -> set[str]:
    """Every path in the chroot but the volatile ones."""
    out = set()
    for top, dirs, files in os.walk(chroot):
        rel = os.path.relpath(top, chroot)
        rel = "" if rel == "." else rel
        dirs[:] = [d for d in dirs if os.path.join(rel, d) not in VOLATILE]
        out.update("/" + os.path.join(rel, n) for n in dirs + files)
    return out


class ReleaseRun(E2E):
    def __init__(self, args: argparse.Namespace) -> None:
        super().__init__(argparse.Namespace(clip=args.clip, tmp=args.tmp, seconds=RECORD_SECONDS,
                                            keep=False, only=None))
        self.opts = args
        self.chroot: Path = args.chroot.resolve()
        self.deb: Path = args.deb.resolve()
        self.package = subprocess.run(["dpkg-deb", "-f", str(self.deb), "Package"],
                                      stdout=subprocess.PIPE, text=True, check=True).stdout.strip()

    def apt(self, *args: str) -> subprocess.CompletedProcess:
        return in_chroot(self.chroot, "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y",
                         "-q", "--no-install-recommends", *args,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)

    def dpkg_status(self) -> str:
        done = in_chroot(self.chroot, "dpkg-query", "-W", "-f", "${Status}", self.package,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return done.stdout.strip() if done.returncode == 0 else "unknown to dpkg"

    def main(self) -> int:
        t0 = time.monotonic()
        name = self.opts.name
        rep = self.report
        try:
            session = ChrootObsSession(self.chroot, self.clip,
                                       filter_settings={}, with_filter=True)
            # Mesa keeps a shader cache in the passwd home (not HOME) unless told otherwise: in
            # the run's folder, not in the chroot's /root.
            os.environ["XDG_CACHE_HOME"] = str(session.home / ".cache")
            release = ".".join(map(str, session.release))
            print(f"== {name}: {self.package} in OBS {release}", flush=True)
            strength = self.check_clip() if self.opts.expect == "blur" else 10
            session.filter_settings = {"blur_strength": float(strength)}
            before = tree(self.chroot)
            inside = session.root / self.deb.name
            inside.write_bytes(self.deb.read_bytes())
            self.deb_inside = "/" + inside.relative_to(self.chroot).as_posix()
            done = self.apt("install", self.deb_inside)
            last = done.stdout.strip().splitlines()[-1:] or [""]
            if not rep.add(name, f"apt installs {self.deb.name} (no download)",
                           done.returncode == 0, last[0]):
                print(done.stdout)
                raise RuntimeError("the package did not install; nothing else to check")
            owned = in_chroot(self.chroot, "dpkg-query", "-L", self.package,
                              stdout=subprocess.PIPE, text=True, check=True).stdout.split("\n")
            created = sorted(p for p in owned if p not in ("", "/.") and p not in before)
            self.manifest = json.loads((self.chroot / MANIFEST.lstrip("/")).read_text())
            session.prepare()
            try:
                if self.opts.expect == "blur":
                    self.blurs(name, session)
                else:
                    self.refused(name, session)
            except Exception as e:  # still remove the package; a signal ends the run at once
                self.harness_fault(name, e)
            self.removes(name, before, created)
        except Exception as e:
            self.harness_fault(name, e)
        shutil.rmtree(self.work, ignore_errors=True)  # the judge's folder
        failed = rep.failed
        print(f"== {name}: {len(rep.checks) - len(failed)}/{len(rep.checks)} checks passed in "
              f"{time.monotonic() - t0:.0f} s")
        for c in failed:
            print(f"FAILED {c.scenario}: {c.name} — {c.detail}")
        return 1 if failed else 0

    def harness_fault(self, name: str, e: Exception) -> None:
        """A fault of the harness or the tools: reported as a failed check."""
        import traceback
        traceback.print_exc()
        self.report.add(name, "ran to the end", False, f"{type(e).__name__}: {e}")

    def blurs(self, name: str, session: ChrootObsSession) -> None:
        rep = self.report
        res = session.run(RECORD_SECONDS, apply_settings_after=LEAD)
        crashy = session.release[0] == 30
        detail = f"exit code {res.exit_code}, hung {res.hung}, {res.wall_seconds:.0f} s"
        if crashy:
            print(f"  (info) OBS 30 at shutdown: {detail}")
        rep.add(name, "OBS ends without a hang" + ("" if crashy else ", exit code 0"),
                not res.hung and (crashy or res.exit_code == 0), detail)
        rep.add(name, "run went as planned (settings set live, recording stopped)",
                not res.notes and res.settings_applied_at is not None, "; ".join(res.notes))
        ok, why = lines_in_order(res.log_text, [LOAD_LINE, VERSION_LINE, MODEL_OK_LINE]
                                 + ([] if crashy else [UNLOAD_LINE]))
        rep.add(name, "log: module loaded, model loaded", ok, why or str(res.log_path))
        errors = [line for line in self.console(session)
                  if line.startswith("error: " + MISSING_LINE)]
        rep.add(name, "no model place missed at error level", not errors, "; ".join(errors))
        # The sampled frames are reported only: one can be the first frame of a new shot, which
        # the frame-by-frame judge excuses (the filter blurs the last analysis' boxes until the
        # next one) and a sample cannot tell apart. That judge gives the verdict.
        sc = Scenario(name, "ok", {}, faces_expected=None)
        self.check_recording(sc, session, res)
        if len(res.recordings) == 1 and self.recorded.get(name):
            applied = res.settings_applied_at if res.settings_applied_at is not None else LEAD
            self.check_every_frame(sc, res.recordings[0], applied + SETTLE)
        if session.release >= (32, 0, 0):
            self.plugin_manager(name, session)
        self.runner(name, session)

    def runner(self, name: str, session: ChrootObsSession) -> None:
        """The package's nebulix-blur on a frame of the clip, as a user runs it in that release."""
        import cv2
        picture, masked = session.root / "face.png", session.root / "face-blurred.png"
        frame = frames(self.clip, start=1.0, every=1.0, count=1)[0]
        cv2.imwrite(str(picture), frame)
        done = in_chroot(self.chroot, "/usr/bin/nebulix-blur", str(picture), "-o", str(masked),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        said = done.stdout.strip().splitlines()[-1:] or [""]
        if not self.report.add(name, "nebulix-blur runs (exit code 0)", done.returncode == 0,
                               f"exit code {done.returncode}: {said[0][:300]}"):
            return
        before = self.detector.faces(frame)
        after = self.detector.faces(cv2.imread(str(masked))) if masked.exists() else None
        self.report.add(name, "nebulix-blur masks the face of a frame",
                        bool(before) and after == [],
                        f"faces before {len(before)}, after "
                        f"{'no file' if after is None else len(after)}")

    @staticmethod
    def console(session: ChrootObsSession) -> list[str]:
        """OBS's console output, where each log line carries its level."""
        path = session.root / "obs-stdout.txt"
        return path.read_text(errors="replace").splitlines() if path.exists() else []

    def plugin_manager(self, name: str, session: ChrootObsSession) -> None:
        path = session.config / "plugin_manager" / "modules.json"
        try:
            listed = json.loads(path.read_text())
        except (OSError, ValueError) as e:
            self.report.add(name, "Plugin Manager lists the module", False, f"{path}: {e}")
            return
        want = {k: self.manifest[k] for k in ("display_name", "version")}
        entries = listed.get("modules", listed) if isinstance(listed, dict) else listed
        found = [m for m in entries if isinstance(m, dict)
                 and MODULE_NAME in json.dumps(m) and all(m.get(k) == v for k, v in want.items())]
        self.report.add(name, "Plugin Manager lists the module with the manifest's name and "
                        "version", bool(found), json.dumps(found[0] if found else listed)[:400])

    def refused(self, name: str, session: ChrootObsSession) -> None:
        rep = self.report
        seen, main, code, log = session.run_until_load_error()
        rep.add(name, "log: refused as compiled with newer libobs 33.0", REFUSED in log,
                REFUSED if REFUSED in log else "no such line")
        rep.add(name, "a Plugin Load Error dialog opens (dismissed)", seen and main,
                f"dialog {seen}, main window {main}")
        rep.add(name, "the module's load line is absent", LOAD_LINE not in log, "")
        rep.add(name, "OBS exits with code 0", code == 0, f"exit code {code}")

    def removes(self, name: str, before: set[str], created: list[str]) -> None:
        rep = self.report
        done = self.apt("remove", self.package)
        left = sorted({p for p in created + OUR_PATHS
                       if os.path.lexists(self.chroot / p.lstrip("/"))})
        rep.add(name, "apt remove leaves none of the package's files",
                done.returncode == 0 and not left,
                f"exit code {done.returncode}; left {left[:10]}; {self.dpkg_status()}")
        # The package has no conffiles, so remove already forgets it: purge a second install.
        again = self.apt("install", self.deb_inside)
        done = self.apt("purge", self.package)
        extra = sorted(tree(self.chroot) - before)
        status = self.dpkg_status()
        rep.add(name, "apt purge (of a second install) forgets the package and leaves nothing "
                "new behind", again.returncode == 0 and done.returncode == 0
                and status in ("unknown to dpkg", "unknown ok not-installed") and not extra,
                f"exit codes {again.returncode}, {done.returncode}; {status}; "
                f"new paths {extra[:10]}")


def parse_args() -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--chroot", type=Path, required=True, help="the fresh chroot")
    p.add_argument("--deb", type=Path, required=True, help="the package to install")
    p.add_argument("--clip", type=Path, required=True, help="sample clip with faces")
    p.add_argument("--expect", choices=("blur", "refused"), required=True)
    p.add_argument("--name", default="release", help="the run's name in the report")
    p.add_argument("--tmp", type=Path, default=None, help="parent of the judge's work folder")
    return p.parse_args()


def _terminate(signum, _frame):
    raise SystemExit(128 + signum)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, _terminate)
    sys.exit(ReleaseRun(parse_args()).main())
