#!/bin/sh
# Runs a command on a session bus of its own on which GNOME Keyring's secret service runs, unlocked,
# with its keyrings in a new folder: the desktop's secret store as a signed-in user has it.
set -eu
if [ -z "${KORVEX_KEYRING_BUS:-}" ]; then
    exec env KORVEX_KEYRING_BUS=1 dbus-run-session -- sh "$0" "$@"
fi
home=$(mktemp -d)
mkdir -m 700 "$home/run" "$home/data"
export XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
# A password unlocks (and first creates) the login keyring without a prompt.
printf 'korvex' | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
daemon=$!
trap 'kill $daemon 2>/dev/null; rm -rf "$home"' EXIT
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || { echo "the secret service did not start" >&2; exit 1; }
    sleep 0.1
done
export KORVEX_TEST_KEYRING=1
status=0
"$@" || status=$?
exit $status
