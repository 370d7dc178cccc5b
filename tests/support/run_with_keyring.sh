#!/usr/bin/env bash
# Runs a command (a test executable and its arguments) inside a D-Bus session of its own, with
# an unlocked gnome-keyring-daemon serving the secret service from a temporary home, so the
# tests of the credential store never touch the user's keyring. Needs dbus-run-session
# (dbus-daemon), gnome-keyring and, for the readiness probe, dbus-send.
set -euo pipefail

if [[ -z "${TORVA_KEYRING_SESSION:-}" ]]; then
  export TORVA_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

home="$(mktemp -d)"
daemon=""
finish() {
  if [[ -n "$daemon" ]]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap finish EXIT

export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# --unlock reads the new login keyring's password from standard input.
printf '%s' "torva-test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$home/keyring.log" 2>&1 &
daemon=$!

for _ in $(seq 1 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    break
  fi
  if ! kill -0 "$daemon" 2>/dev/null; then
    echo "gnome-keyring-daemon ended: $(cat "$home/keyring.log")" >&2
    exit 1
  fi
  sleep 0.05
done

status=0
"$@" || status=$?
exit "$status"
