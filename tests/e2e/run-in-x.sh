#!/usr/bin/env bash
# Runs a command inside a private X display with a notification-area host and
# a private session bus with an unlocked keyring, then tears all of it down.
#   run-in-x.sh [--no-tray] COMMAND [ARGS...]
set -u
tray=1
if [ "${1:-}" = "--no-tray" ]; then tray=0; shift; fi

work=$(mktemp -d)
cleanup() {
  [ -n "${TRAYPID:-}" ] && kill "$TRAYPID" 2>/dev/null
  [ -n "${XPID:-}" ] && kill "$XPID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
XPID=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
num=$(head -n1 "$work/display" | tr -dc 0-9)
[ -n "$num" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$num"
until xdpyinfo >/dev/null 2>&1; do sleep 0.1; done

mkdir -m 700 "$work/run" "$work/home"
export XDG_RUNTIME_DIR="$work/run"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share"
export MORVANE_TRAY_HOST=$tray

if [ "$tray" = 1 ]; then
  trayer --edge top --align right --widthtype request --height 24 \
    --SetDockType false --transparent false >"$work/trayer.log" 2>&1 &
  TRAYPID=$!
  # Ready when it owns the notification-area selection.
  for _ in $(seq 1 200); do
    python3 - <<'PY' && break
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.restype = ctypes.c_ulong
d = ctypes.c_void_p(x.XOpenDisplay(None))
atom = x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)
sys.exit(0 if x.XGetSelectionOwner(d, ctypes.c_ulong(atom)) else 1)
PY
    sleep 0.1
  done
fi

env -u DBUS_SESSION_BUS_ADDRESS dbus-run-session -- sh -c '
  printf %s test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 & GKD=$!
  for i in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
  "$@"; rc=$?
  kill $GKD 2>/dev/null
  exit $rc' sh "$@"
