#!/usr/bin/env bash
# End-to-end run of the real launcher: a private X server, an engine folder
# holding stand-ins for talvor-w.exe and kelmer-w.exe, and real mouse and key
# events at the layout's pixel positions. Checks the bytes of ov.cfg, the argv
# the stand-ins record, the text of the dialogs (by OCR) and exit codes.
#
# Usage: e2e.sh <tkl> <tkl_standin> <tkl_e2e_closewindow>
# Exit 0 passed, 1 failed, 77 skipped (no X server or tools here; a failure
# instead when TKL_E2E_REQUIRED is set).
set -euo pipefail

tkl="${1:?tkl}" standin="${2:?tkl_standin}" closer="${3:-}"

# Where the run must test (CI sets TKL_E2E_REQUIRED=1), what would be a skip
# is a failure: a machine without an X server must not pass by accident.
skip() {
  if [ -n "${TKL_E2E_REQUIRED:-}" ]; then
    echo "FAIL: cannot run, and TKL_E2E_REQUIRED is set: $*" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  if [ -s "${tmp:-/nonexistent}/tkl.log" ]; then
    echo "--- launcher output" >&2
    cat "$tmp/tkl.log" >&2
  fi
  exit 1
}
step() { echo "== $*"; }

for tool in Xvfb xauth xdotool xclip import convert tesseract; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh)"
done
[ -x "$closer" ] || skip "the close helper was not built (no Xlib headers)"
[ -x "$tkl" ] || fail "missing build output: $tkl"
[ -x "$standin" ] || fail "missing build output: $standin"
# tkl runs from the engine folder.
tkl="$(realpath "$tkl")" standin="$(realpath "$standin")" closer="$(realpath "$closer")"

tmp="$(mktemp -d)"
tkl_pid="" xvfb_pid=""
cleanup() {
  set +e
  [ -n "$tkl_pid" ] && kill -9 "$tkl_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  # The stand-ins exit as soon as they have logged, so nothing else is left.
  rm -rf "$tmp"
}
trap cleanup EXIT

# ---------------------------------------------------------------- X server

# -displayfd picks a free display itself, so parallel runs cannot collide;
# -noreset keeps the server up between clients (a reset refuses connections).
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
export XAUTHORITY="$tmp/Xauthority"
: >"$XAUTHORITY"
# The server takes the cookie at start, before its display number is known.
xauth -f "$XAUTHORITY" add :0 . "$cookie"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -noreset -nolisten tcp -screen 0 1024x768x24 \
  3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$tmp/display" ] || skip "Xvfb did not start: $(tail -3 "$tmp/xvfb.log" | tr '\n' ' ')"
DISPLAY=":$(tr -d '\n' <"$tmp/display")"
export DISPLAY
xauth -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$tmp/xdg" LC_ALL=C.UTF-8
mkdir -m 700 "$XDG_RUNTIME_DIR"
export TKL_STANDIN_LOG="$tmp/standin.log"
unset TKL_STANDIN_SLEEP

# ----------------------------------------------------------------- helpers

# Runs a check until it holds; a slow machine only makes it wait longer.
poll() {
  local i
  for ((i = 0; i < 150; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
await() { poll "${@:2}" || fail "timed out: $1"; }

found=""
window_up() { found="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"; [ -n "$found" ]; }
window_gone() { ! window_up "$1"; }
await_window() { await "window '$1'" window_up "$1"; }

# Starts tkl in an engine folder, like a user starting it from there.
start_tkl() {
  (cd "$1" && exec "$tkl") >>"$tmp/tkl.log" 2>&1 &
  tkl_pid=$!
}
tkl_ended() {
  local stat
  stat="$(cat "/proc/$tkl_pid/stat" 2>/dev/null)" || return 0
  stat="${stat##*) }"
  [ "${stat%% *}" = Z ]
}
expect_exit() {
  local code=0
  await "tkl to exit" tkl_ended
  wait "$tkl_pid" || code=$?
  tkl_pid=""
  [ "$code" = "$1" ] || fail "exit code $code, expected $1"
}
expect_running() { tkl_ended && fail "tkl ended: $1"; return 0; }
# The fourth field after the command name in /proc/<pid>/stat.
session_of() {
  local stat fields
  stat="$(cat "/proc/$1/stat")"
  read -ra fields <<<"${stat##*) }"
  echo "${fields[3]}"
}

# Pixel positions inside the main window: pages start at 121,48; the tree
# at 0,48 has 15-pixel rows.
main=""
start_main() {
  start_tkl "$1"
  await_window '^TK Launcher 2\.0 Alpha Build #001$'
  main="$found"
  await "main window painted" painted
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
grab() { import -window "$1" "$tmp/grab.png"; }
measure() { convert "$tmp/grab.png" -crop "$1" +repage "${@:2}" info:; }
painted() { grab "$main" && [ "$(measure 322x22+129+57 -format '%[fx:standard_deviation>0]')" = 1 ]; }
# Every page's title stands in this strip, and nothing there changes.
title_strip() { grab "$main" && measure 322x22+129+57 -format '%#'; }
node() {
  local before
  before="$(title_strip)"
  click "$main" 40 $((48 + 1 + 15 * $1 + 7))
  await "page of tree node $1" page_changed "$before"
}
page_changed() { [ "$(title_strip)" != "$1" ]; }
# A check box's indicator, at page coordinates.
tick() { click "$main" $((121 + $1 + 6)) $((48 + $2 + 6)); }
# The centre of a button of the given size, at page coordinates.
press() { click "$main" $((121 + $1 + $3 / 2)) $((48 + $2 + $4 / 2)); }

red_pixels() {
  grab "$main" && measure 382x13+127+280 -fuzz 30% -fill black +opaque red -fill white -opaque red \
    -format '%[fx:round(mean*w*h)]'
}
warning_shown() { [ "$(red_pixels)" -gt 0 ]; }

cfg_is() { printf '%b' "$2" >"$tmp/expected.cfg"; cmp -s "$tmp/expected.cfg" "$1/ov.cfg"; }
# Waits for the exact bytes; shows both sides when they never come.
expect_cfg() {
  poll cfg_is "$1" "$2" && return 0
  echo "--- expected" >&2; od -c "$tmp/expected.cfg" >&2
  echo "--- found" >&2; od -c "$1/ov.cfg" >&2 || true
  fail "ov.cfg after $3"
}

# The stand-in log: one record per start, each closed by "end".
records() { grep -c '^end$' "$TKL_STANDIN_LOG" 2>/dev/null || true; }
has_records() { [ "$(records)" -ge "$1" ]; }
record() {
  awk -v n="$1" -v k="$2" '
    $0 == "run" { r++ }
    r == n && index($0, k " ") == 1 {
      v = substr($0, length(k) + 2)
      if (v ~ /^\[.*\]$/) v = substr(v, 2, length(v) - 2)
      print v
    }' "$TKL_STANDIN_LOG"
}
# Presses a launch button and checks the started program's record: argv is
# the command line split at blanks, the program file and working directory
# are the engine folder's, and it runs in a session of its own.
expect_launch() {
  local engine="$1" button="$2" program="$3" commandline="$4" n words
  n=$(($(records) + 1))
  press "$button" 62 112 43
  await "$program to start" has_records "$n"
  read -ra words <<<"$commandline"
  [ "$(record "$n" arg | paste -sd'|')" = "$(printf '%s\n' "${words[@]}" | paste -sd'|')" ] \
    || fail "argv of $program: $(record "$n" arg | paste -sd' '), expected the split of '$commandline'"
  [ "$(record "$n" exe)" = "$engine/$program" ] || fail "started $(record "$n" exe), expected $engine/$program"
  [ "$(record "$n" cwd)" = "$engine" ] || fail "$program ran in $(record "$n" cwd), expected $engine"
  [ "$(record "$n" sid)" != "$(session_of "$tkl_pid")" ] || fail "$program shares the launcher's session"
}
LaunchKM=104 LaunchTK=304

# OCR of a dialog, lower case with all blanks removed: what is left of the
# message is robust against the engine's spacing and line breaks.
ocr() {
  grab "$1" && convert "$tmp/grab.png" -colorspace Gray -resize 300% "$tmp/ocr.png" \
    && OMP_THREAD_LIMIT=1 tesseract "$tmp/ocr.png" - --psm 6 2>/dev/null \
    | sed -e 's/“/"/g' -e 's/”/"/g' | tr '[:upper:]' '[:lower:]' | tr -d ' \t\r\n'
}
ocr_has_all() {
  local text pattern
  text="$(ocr "$1")"
  for pattern in "${@:2}"; do
    [[ "$text" == *"$pattern"* ]] || { ocr_text="$text"; return 1; }
  done
}
expect_dialog() {
  local title="$1"
  await_window "^$title\$"
  dialog="$found"
  # The first grab may come before the box is painted.
  ocr_text=""
  for _ in 1 2 3 4 5; do
    ocr_has_all "$dialog" "${@:2}" && return 0
    sleep 0.3
  done
  fail "dialog '$title' reads '$ocr_text', expected: ${*:2}"
}
# Return presses OK (the default button), Escape presses Cancel.
answer() { xdotool windowfocus "$dialog" key "$1"; await "dialog to close" window_gone "^$2\$"; }
Sentences=(pressoktoignoreandriskdatacorruption. presscanceltokilltheprogram.)

memo_text=""
# A memo's whole text, through the clipboard as a user would copy it.
memo_is() {
  local x=$((121 + $1 + $3 / 2)) y=$((48 + $2 + $4 / 2))
  xdotool windowfocus "$main"
  click "$main" "$x" "$y"
  xdotool key ctrl+a ctrl+c
  memo_text="$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)"
  [ "$memo_text" = "$5" ]
}
expect_memo() { poll memo_is "$@" || fail "memo at $1,$2 reads:"$'\n'"$memo_text"; }

close_window() { "$closer" "$1" || fail "could not ask window $1 to close"; }

new_engine() {
  local engine
  engine="$(mktemp -d "$tmp/engine.XXXX")"
  engine="$(cd "$engine" && pwd -P)"
  for program in "$@"; do
    cp "$standin" "$engine/$program"
  done
  echo "$engine"
}

# ------------------------------------------------------------------- runs

step "first start in a folder holding only the two programs"
engine="$(new_engine talvor-w.exe kelmer-w.exe)"
start_main "$engine"
[ -f "$engine/ov.cfg" ] || fail "no ov.cfg after the first start"
[ ! -s "$engine/ov.cfg" ] || fail "ov.cfg is not empty after the first start"
[ "$(red_pixels)" = 0 ] || fail "the missing-player warning shows although talvor-w.exe is there"

step "player options write at once"
node 1
tick 10 32 # Full Screen
expect_cfg "$engine" '[TKL]\r\ntkfullscreen=1\r\n' "tkfullscreen"
tick 10 95 # No Sound
expect_cfg "$engine" '[TKL]\r\ntkfullscreen=1\r\ntknosound=1\r\n' "tknosound"

step "editor cascade: Window Mode, 3x, then Window Mode off"
node 3
tick 8 48 # Window Mode
expect_cfg "$engine" '[TKL]\r\ntkfullscreen=1\r\ntknosound=1\r\nkmwindow=1\r\n' "kmwindow"
tick 127 48 # 3x, shown by Window Mode
expect_cfg "$engine" '[TKL]\r\ntkfullscreen=1\r\ntknosound=1\r\nkmwindow=1\r\nkmw3=1\r\n' "kmw3"
tick 8 48 # Window Mode off: Full Screen's handler clears 3x
options='[TKL]\r\ntkfullscreen=1\r\ntknosound=1\r\nkmwindow=0\r\nkmw3=0\r\nkmfullscreen=1\r\n'
expect_cfg "$engine" "$options" "the cascade's writes"

step "launching both programs"
node 6
expect_launch "$engine" $LaunchTK talvor-w.exe "./talvor-w.exe -fullscreen -v0 -s "
expect_launch "$engine" $LaunchKM kelmer-w.exe "./kelmer-w.exe -fullscreen  "

step "a failed launch answered with OK"
mv "$engine/kelmer-w.exe" "$tmp/kelmer-w.exe"
n="$(records)"
press $LaunchKM 62 112 43
expect_dialog "TK Launcher" "failedtoexecute./kelmer-w.exe-fullscreen:2." "${Sentences[@]}"
answer Return "TK Launcher"
expect_running "after OK"
[ "$(records)" = "$n" ] || fail "a failed launch started something"
expect_cfg "$engine" "$options" "a failed launch"
expect_launch "$engine" $LaunchTK talvor-w.exe "./talvor-w.exe -fullscreen -v0 -s "

step "checker with some data files present"
touch "$engine/1st.qst" "$engine/sfx.dat" "$engine/tgp.dat" "$engine/alleg41.dll" "$engine/talvor.dat"
mkdir "$engine/fonts.dat"
node 5
press 12 178 75 25 # Check Now
expect_memo 10 43 504 69 "$(printf '%s\n' \
  "Checking Quests Files...." \
  "--1st quest found :)" \
  "--2nd Quest not found :(" \
  "--3rd Quest not found :(" \
  "Checking Data Files...." \
  "--Fonts not found :(" \
  "--Sound Effects Data found :)" \
  "--Quest Data found :)" \
  "--Kelmer Quest Data not found :(" \
  "--Talvor Data not found :(" \
  "Checking for Allegro...." \
  "--Allegro found :)")"
expect_memo 10 117 504 58 "$(printf '%s\n' \
  "Any files that are missing will be listed here." \
  "2nd.qst is missing" \
  "3rd.qst is missing" \
  "fonts.dat is missing" \
  "kelmer.dat is missing" \
  "talvor.dat is missing")"

step "title chooser"
node 4
press 392 208 82 25 # Configure It
await_window '^Set Title Screen$'
chooser="$found"
click "$chooser" $((104 + 44)) 12 # 2.10
options="$options"'\r\n[ruvivizo]\r\ntitle=1\r\n'
expect_cfg "$engine" "$options" "title"
close_window "$chooser"
await "chooser to hide" window_gone '^Set Title Screen$'
expect_running "after closing the chooser"

step "a failed launch answered with Cancel ends the launcher"
node 6
press $LaunchKM 62 112 43
expect_dialog "TK Launcher" "failedtoexecute./kelmer-w.exe-fullscreen:2." "${Sentences[@]}"
answer Escape "TK Launcher"
expect_exit 0
expect_cfg "$engine" "$options" "Cancel"

step "restore at start-up from a file written by hand, player missing"
engine="$(new_engine kelmer-w.exe)"
printf '%b' '; written by hand\r\n[tkl]\r\nsaveoptions = 1\r\n\r\ntkfullscreen="1"\r\ntkres1=1\r\ntkres2=1\r\n' \
  'kmwindow=1\r\nkmw3=1\r\n\r\n\r\n[ruvivizo]\r\nheart_beep = 0\r\n' >"$engine/ov.cfg"
start_main "$engine"
restored='; written by hand\r\n[tkl]\r\nsaveoptions=1\r\ntkfullscreen=1\r\ntkres1=0\r\ntkres2=1\r\n'
restored="$restored"'kmwindow=1\r\nkmw3=1\r\n\r\n[ruvivizo]\r\nheart_beep=0\r\n'
expect_cfg "$engine" "$restored" "the restore at start-up"
await "the missing-player warning" warning_shown

step "the restored options reach both command lines"
cp "$standin" "$engine/talvor-w.exe"
node 6
expect_launch "$engine" $LaunchTK talvor-w.exe "./talvor-w.exe -fullscreen -res 320 240 -v0 "
expect_launch "$engine" $LaunchKM kelmer-w.exe "./kelmer-w.exe -windowed -scale 3 "

step "closing the main window ends the run with exit code 0"
close_window "$main"
expect_exit 0
expect_cfg "$engine" "$restored" "closing the window"

step "ov.cfg is a folder: OK gives the run-time error report and 217"
engine="$(new_engine talvor-w.exe kelmer-w.exe)"
mkdir "$engine/ov.cfg"
start_tkl "$engine"
expect_dialog "TK Launcher" 'unabletocreatefile"ov.cfg".' "${Sentences[@]}"
window_up '^TK Launcher 2\.0' && fail "the main window shows although start-up failed"
answer Return "TK Launcher"
expect_dialog "Error" "runtimeerror217at"
answer Return "Error"
expect_exit 217

step "ov.cfg is a folder: closing the dialog counts as Cancel and ends with 0"
start_tkl "$engine"
expect_dialog "TK Launcher" 'unabletocreatefile"ov.cfg".' "${Sentences[@]}"
close_window "$dialog"
expect_exit 0

echo "PASS"
