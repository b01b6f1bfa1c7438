#!/bin/sh
# Runs a test program in a D-Bus session of its own, with an unlocked GNOME keyring that
# lives in a temporary home: the test never sees the user's own keyring. Without the tools
# the program runs as it is, and its keyring cases skip.
if command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1; then
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  # The daemon's control socket goes under XDG_RUNTIME_DIR when it is set: away from it.
  env -u XDG_RUNTIME_DIR HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    dbus-run-session -- sh -c \
      'printf keyring-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' \
      sh "$@"
else
  "$@"
fi
