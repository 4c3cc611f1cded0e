#!/usr/bin/env bash
# Starts the real executable in a fresh portable folder, waits for its window, checks what the
# start made in that folder, closes the window with Alt+F4 and expects a clean exit.
set -euo pipefail

exe="$1"
title="Tavisk Media Downloader Version 1.002"
portable=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$portable"' EXIT

cp "$exe" "$portable/Tavisk-Media-Downloader"

# Without a display the toolkit cannot start: the reason goes to standard error, status 1.
status=0
(cd "$portable" && env -u DISPLAY -u WAYLAND_DISPLAY ./Tavisk-Media-Downloader) \
    >"$portable/nodisplay.txt" 2>&1 || status=$?
[[ $status -eq 1 ]] || { echo "without a display: exit status $status, expected 1"; exit 1; }
grep -q "^Failed to start application: " "$portable/nodisplay.txt" ||
    { echo "without a display: no start-up failure message"; cat "$portable/nodisplay.txt"; exit 1; }
rm -rf "$portable/config" "$portable/tavisk.log"
(cd "$portable" && exec ./Tavisk-Media-Downloader) >"$portable/stdout.txt" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 200); do
    window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    kill -0 "$pid" 2>/dev/null || { echo "the application ended before showing its window"; cat "$portable/stdout.txt"; exit 1; }
    sleep 0.1
done
[[ -n "$window" ]] || { echo "no window titled '$title' appeared"; exit 1; }

for path in config config/temp tavisk.log; do
    [[ -e "$portable/$path" ]] || { echo "missing after start: $path"; exit 1; }
done
[[ ! -e "$portable/config/settings.json" ]] || { echo "settings were written without a change"; exit 1; }

xdotool windowfocus --sync "$window"
xdotool key alt+F4

for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "the window did not close on Alt+F4"
    exit 1
fi
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || { echo "exit status $status"; cat "$portable/stdout.txt"; exit 1; }
echo "gui smoke: window shown, portable folder prepared, closed cleanly"
