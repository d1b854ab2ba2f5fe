#!/bin/sh
# Runs a command on a private D-Bus session with an unlocked gnome-keyring, in a throwaway HOME,
# so tests reach a real Secret Service and never the user's own keyring. Without a display the
# keyring cannot prompt, so a locked or missing keyring fails fast instead of waiting.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/corvana-keyring.XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/share" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
dbus-run-session -- sh -c '
    printf "%s" test | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >/dev/null 2>&1 &
    keyring=$!
    # Wait until the Secret Service is on the bus (at most 10 s).
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "with-keyring: the Secret Service did not start" >&2
            kill "$keyring" 2>/dev/null || true
            exit 1
        fi
        sleep 0.1
    done
    status=0
    "$@" || status=$?
    kill "$keyring" 2>/dev/null || true
    wait "$keyring" 2>/dev/null || true
    exit "$status"' sh "$@"
