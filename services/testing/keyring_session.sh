#!/usr/bin/env bash
# Runs the saved session's keyring test inside a private D-Bus session with its own
# gnome-keyring (secrets only, unlocked with a throw-away password) and throw-away home
# and runtime folders, so the user's keyring is never touched. When either program
# cannot run, the test is still started and skips, naming the reason.
# Usage: keyring_session.sh TEST_EXECUTABLE
set -u
exe=$1
filter=--gtest_filter=SessionTest.KeyringStoreUnderAPrivateSession
tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvend-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/home/.local/share
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY DBUS_SESSION_BUS_ADDRESS

for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
  if ! command -v "$tool" >/dev/null; then
    CORVEND_KEYRING_SESSION="$tool is not installed" exec "$exe" "$filter"
  fi
done

inner='
  printf "corvend-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$TMPLOG" 2>&1 &
  daemon=$!
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      export CORVEND_KEYRING_SESSION=1
      break
    fi
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.1
  done
  if [ "${CORVEND_KEYRING_SESSION:-}" != 1 ]; then
    export CORVEND_KEYRING_SESSION="gnome-keyring-daemon did not take the Secret Service name: $(tr "\n" " " <"$TMPLOG")"
  fi
  "$1" "$2"
  rc=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit $rc
'
TMPLOG=$tmp/daemon.log exec dbus-run-session -- bash -c "$inner" keyring_session "$exe" "$filter"
