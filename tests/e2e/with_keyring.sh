#!/usr/bin/env bash
# Runs a command against a real Secret Service: gnome-keyring on a private
# session bus, with an unlocked, unencrypted default collection in a
# throw-away home folder. Run under dbus-run-session.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share"
keyrings="$XDG_DATA_HOME/keyrings"
mkdir -p "$keyrings"
printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' > "$keyrings/login.keyring"
printf 'login' > "$keyrings/default"
if command -v gnome-keyring-daemon > /dev/null; then
  gnome-keyring-daemon --start --components=secrets > /dev/null
else
  export SONVEL_NO_KEYRING=1
fi
"$@"
