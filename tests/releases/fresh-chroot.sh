#!/usr/bin/env bash
# Runs a command beside a fresh copy of a prepared chroot: unpacks the tarball into <dir>/root,
# mounts /proc, /dev, /dev/shm and /tmp there in a private mount namespace, with a network
# namespace of its own (no network; Xvfb's abstract sockets private to the run), and runs the
# command with CHROOT set. Afterwards, also on failure or a signal: every process inside the
# chroot is ended, the mounts are undone and the copy is removed (kept with NEBULIX_KEEP=1).
# Usage: fresh-chroot.sh <tarball> <dir> <command...>
set -euo pipefail
TARBALL="$1" DIR="$2"
shift 2
mkdir -p "$DIR"
DIR="$(cd "$DIR" && pwd)"
ROOT="$DIR/root"

# Processes whose root directory is the chroot (OBS, Xvfb, apt), by their own root link.
chroot_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$ROOT" ] && echo "${p#/proc/}"
  done
  return 0
}

cleanup() {
  local sig pids
  # The run first, as a whole process group: it ends its OBS and Xvfb itself when it can.
  if [ -n "${INNER:-}" ] && kill -0 "$INNER" 2>/dev/null; then
    kill -TERM -- "-$INNER" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$INNER" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$INNER" 2>/dev/null || true
  fi
  for sig in TERM KILL; do
    pids="$(chroot_pids)"
    [ -z "$pids" ] && break
    echo "fresh-chroot: ending what still runs in $ROOT: $pids" >&2
    # shellcheck disable=SC2086 # one pid a word
    kill "-$sig" $pids 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(chroot_pids)" ] && break
      sleep 0.1
    done
  done
  # The namespace takes its mounts along; these are the ones a surviving process could pin.
  local m
  for m in tmp dev/shm dev proc; do
    if mountpoint -q "$ROOT/$m" 2>/dev/null; then umount -l "$ROOT/$m" || true; fi
  done
  if [ "${NEBULIX_KEEP:-0}" != 1 ] && [ -z "$(chroot_pids)" ]; then
    rm -rf --one-file-system "$ROOT"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$ROOT"
tar -C "$ROOT" --numeric-owner -I zstd -xf "$TARBALL"
# Paths under $ROOT as the host sees them resolve inside the chroot too, so the OBS configuration
# written from outside can name files by one path.
mkdir -p "$ROOT$(dirname "$ROOT")"
ln -s / "$ROOT$ROOT"

export CHROOT="$ROOT"
# In the background and a process group of its own, so that a signal reaches this script's trap
# at once (not after the run) and the trap can end the whole run.
setsid unshare --mount --net --propagation private bash -euo pipefail -c '
  mount -t proc proc "$CHROOT/proc"
  mount --bind /dev "$CHROOT/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$CHROOT/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$CHROOT/tmp"
  trap "umount -l \"\$CHROOT/tmp\" \"\$CHROOT/dev/shm\" \"\$CHROOT/dev\" \"\$CHROOT/proc\" 2>/dev/null || true" EXIT
  ip link set lo up 2>/dev/null || true
  "$@"
' _ "$@" &
INNER=$!
wait "$INNER"
