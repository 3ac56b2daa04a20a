#!/bin/bash
# The copilot card in the real program on Xvfb with a window manager: its
# shortcut shows it at the top centre, above the others, without moving the
# keyboard focus; the shortcut again hides it. Run under xvfb-run.
set -u
build=$1
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- sonvel said:"
  cat "$dir/sonvel.log" 2>/dev/null
  exit 1
}
# Polls a command until it succeeds, up to about 20 s.
until_true() {
  for _ in $(seq 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}
card_visible() { xdotool search --onlyvisible --name '^Meeting Copilot$'; }
card_hidden() { ! xdotool search --onlyvisible --name '^Meeting Copilot$'; }

export SONVEL_DATA_DIR=$dir/data
"$build/app/shell/sonvel-ipc" set_copilot_enabled '{"enabled":true}' >/dev/null || fail "could not switch the copilot on"

openbox >/dev/null 2>&1 &
pids+=($!)
"$build/app/shell/sonvel" >"$dir/sonvel.log" 2>&1 &
pids+=($!)

until_true xdotool search --onlyvisible --name '^Sonvel$' || fail "no main window"
main=$(xdotool search --onlyvisible --name '^Sonvel$' | head -1)
xdotool windowactivate --sync "$main" >/dev/null 2>&1
sleep 1
before=$(xdotool getwindowfocus)

xdotool key ctrl+shift+a
until_true card_visible || fail "the shortcut did not show the card"
card=$(card_visible | head -1)
sleep 0.5
position=$(xdotool getwindowgeometry "$card" | sed -n 's/.*Position: \([0-9-]*\),\([0-9-]*\).*/\1 \2/p')
[ "$position" = "600 28" ] || fail "the card is at $position, not at the top centre (600 28)"
xprop -id "$card" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "the card is not above the others"
after=$(xdotool getwindowfocus)
[ "$after" = "$before" ] || fail "showing the card moved the focus from $before to $after"

xdotool key ctrl+shift+a
until_true card_hidden || fail "the shortcut again did not hide the card"
echo "ok"
