#!/usr/bin/env bash
# Starts the launcher under a private X server in a throw-away engine folder,
# walks every page and the title chooser, and saves a PNG of each into
# docs/screenshots/ (or the folder given).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$top/docs/screenshots}" && cd "${1:-$top/docs/screenshots}" && pwd)"
tkl="$top/build/tkl"
[ -x "$tkl" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }

engine="$(mktemp -d)"
display=":$((RANDOM % 400 + 100))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $tkl_pid $xvfb 2>/dev/null || true; rm -rf "$engine"' EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

(cd "$engine" && touch fonts.dat qst.dat Talvor.dat && exec "$tkl") >/dev/null 2>&1 &
tkl_pid=$!

# Prints the id of the visible window whose title matches, waiting up to 10 s.
wait_window() {
  local id
  for _ in $(seq 100); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "no window $1 appeared" >&2
  return 1
}

window="$(wait_window '^TK Launcher 2.0')"
sleep 0.5

# Clicks at a point of the main window's client area.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
# Tree node i: rows of 15 pixels from the tree's top at y=48.
node() { click 40 $((48 + 1 + 15 * $1 + 7)); }
shot() { import -window "$window" "$out/$1.png"; }

shot welcome
node 1; click 131 $((48 + 32 + 6)); shot player          # Full Screen ticked
node 3; click 129 $((48 + 48 + 6)); shot editor          # Window Mode ticked: scale boxes show
node 4; click 131 $((48 + 96 + 6)); shot extras          # Win98
node 5; click $((121 + 40)) $((48 + 178 + 12)); shot checker
node 6; shot launch

node 4; click $((121 + 392 + 41)) $((48 + 208 + 12))     # Configure It
chooser="$(wait_window '^Set Title Screen$')"
sleep 0.3
for b in "52 classic" "148 210" "241 25"; do
  set -- $b
  xdotool mousemove --window "$chooser" "$1" 12 click 1
  sleep 0.3
  import -window "$chooser" "$out/chooser-$2.png"
done
echo "screenshots in $out"
