#!/usr/bin/env bash
# Whole-program test of the desktop window, run inside xvfb-run:
#   desktop_window.sh SONVEL SONVEL_IPC X11_CLOSE_WINDOW HOOK_JS
# Starts sonvel with a fresh data folder, finds its window, checks that the
# page rendered, calls commands through the page, starts a second time,
# closes the window with no tray shown (the process ends whatever
# close-to-tray says), and ends it by each signal (status 0).
set -euo pipefail
SONVEL=$1 IPC=$2 CLOSE=$3 HOOK=$4
WORK=$(mktemp -d /tmp/sonvel-e2e-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- sonvel output"; cat "$WORK"/*.out 2>/dev/null || true; exit 1; }

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
window_id() { xwininfo -root -tree | awk '/"Sonvel": \("sonvel"/ {print $1; exit}'; }
has_window() { [[ -n "$(window_id)" ]]; }

# --- close-to-tray on (the default) --------------------------------------
export SONVEL_DATA_DIR=$WORK/data
SONVEL_TEST_HOOK=$HOOK "$SONVEL" >"$WORK/first.out" 2>&1 &
PID=$!; PIDS+=("$PID")
wait_for 90 grep -q "E2E ready" "$WORK/first.out" || fail "the page did not report"

grep -q 'E2E label "main"' "$WORK/first.out" || fail "no launch data in the page"
grep -q 'E2E close_to_tray {"ok":true,"value":true}' "$WORK/first.out" || fail "get_close_to_tray"
grep -q 'E2E set_stages {"ok":true,"value":null}' "$WORK/first.out" || fail "set_task_stages"
grep 'E2E get_stages {"ok":true,' "$WORK/first.out" | grep -q 'To do' || fail "get_task_stages did not return what was stored"
grep -q 'E2E unknown {"ok":false,"error":"Command no_such_command not found"}' "$WORK/first.out" || fail "unknown command"
grep -q 'E2E forbidden {"ok":false,"error":"host operation not allowed: host:dialog_open"}' "$WORK/first.out" \
  || fail "a host operation outside the capability was allowed"

WIN=$(window_id)
[[ -n "$WIN" ]] || fail "no window titled Sonvel"
GEOMETRY=$(xwininfo -id "$WIN" | awk '/-geometry/ {print $2}')
[[ "$GEOMETRY" == 1100x760* ]] || fail "window geometry $GEOMETRY, expected 1100x760"

X=$(xwininfo -id "$WIN" | awk '/Absolute upper-left X/ {print $4}')
Y=$(xwininfo -id "$WIN" | awk '/Absolute upper-left Y/ {print $4}')
# The page reports before the compositor has painted it: look again until it shows.
COLOURS=0
for _ in $(seq 60); do
  import -window root "$WORK/shot.png"
  COLOURS=$(convert "$WORK/shot.png" -crop "1100x760+$X+$Y" +repage -format %k info:)
  (( COLOURS > 8 )) && break
  sleep 0.5
done
(( COLOURS > 8 )) || fail "the window looks blank ($COLOURS colours)"
[[ -n "${SONVEL_E2E_SHOT:-}" ]] && cp "$WORK/shot.png" "$SONVEL_E2E_SHOT"

# A second launch reports the running one and ends; the first stays.
timeout 60 "$SONVEL" >"$WORK/second.out" 2>&1 || fail "the second launch failed"
grep -q "already running for $SONVEL_DATA_DIR; showed its window" "$WORK/second.out" || fail "the second launch said nothing"
kill -0 "$PID" 2>/dev/null || fail "the first process ended on the second launch"

# No tray is shown here, so closing with close-to-tray on quits rather than
# hiding the window out of reach.
"$CLOSE" "$WIN"
for _ in $(seq 300); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID" 2>/dev/null && fail "closing the window with no tray shown left the process running hidden"
wait "$PID" || fail "sonvel did not exit with status 0 after its window closed"

# --- signals end the window in order, with status 0 -------------------------
for SIG in TERM INT HUP; do
  "$SONVEL" >"$WORK/$SIG.out" 2>&1 &
  PID=$!; PIDS+=("$PID")
  wait_for 60 has_window || fail "no window before SIG$SIG"
  kill -"$SIG" "$PID"
  STATUS=0; wait "$PID" || STATUS=$?
  (( STATUS == 0 )) || fail "SIG$SIG ended the window with status $STATUS"
  grep -q "quitting on $SIG" "$WORK/$SIG.out" || fail "SIG$SIG did not take the orderly way out"
done

# --- a port means the browser host: on a desktop without --browser it is refused
STATUS=0; "$SONVEL" --port 8765 >"$WORK/port.out" 2>&1 || STATUS=$?
(( STATUS == 2 )) || fail "--port without --browser ended with status $STATUS"
grep -q "^sonvel: --port 8765: only the browser host has a port; add --browser" "$WORK/port.out" \
  || fail "--port without --browser was not refused plainly"

# --- close-to-tray off ------------------------------------------------------
"$IPC" set_close_to_tray '{"enabled":false}' >/dev/null || fail "sonvel-ipc set_close_to_tray"
"$SONVEL" >"$WORK/third.out" 2>&1 &
PID=$!; PIDS+=("$PID")
wait_for 60 has_window || fail "no window on the third start"
WIN=$(window_id)
sleep 1
"$CLOSE" "$WIN"
for _ in $(seq 300); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID" 2>/dev/null && fail "closing the window did not end the process with close-to-tray off"
wait "$PID" || fail "sonvel did not exit with status 0 after its window closed"
echo "1 passed, 0 failed"
