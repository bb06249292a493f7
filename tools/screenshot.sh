#!/bin/sh
# A picture of the viewer showing a message, taken on a virtual X display, so the one in
# the README can be made again:
#
#   tools/screenshot.sh BUILD_DIR MESSAGE OUT.png [KEYS...]   (MESSAGE: a file or a folder)
#
# KEYS are pressed in the window once the message is shown, in xdotool's words
# ("ctrl+f", "Return"); "type:TEXT" types TEXT, "sleep:N" waits N seconds. Attachments are
# saved into a scratch home, never into yours. SCREENSHOT_SIZE=WxH resizes the window
# first (the virtual screen is 1280x800). Needs xvfb, xdotool and ImageMagick.
set -eu
[ $# -ge 3 ] || { sed -n '2,10p' "$0"; exit 2; }
build=$(cd "$1" && pwd)
message=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
shift 3

scratch=$(mktemp -d /tmp/mailview.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" LC_ALL="${LC_ALL:-C.UTF-8}"
mkdir -m 700 "$scratch/run"
[ "$(id -u)" = 0 ] && export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox"

cat > "$scratch/shot.sh" <<'INNER'
set -eu
"$BUILD/app/mailview" "$MESSAGE" &
viewer=$!
# The window is mapped at once; the HTML pane needs a few seconds for its first page.
for _ in $(seq 50); do xdotool search --onlyvisible --class mailview >/dev/null 2>&1 && break; sleep 0.2; done
sleep 6
window=$(xdotool search --onlyvisible --class mailview | head -1)
if [ -n "${SIZE:-}" ]; then
  xdotool windowmove "$window" 0 0 windowsize "$window" "${SIZE%x*}" "${SIZE#*x}"
  sleep 2
fi
xdotool windowfocus --sync "$window" 2>/dev/null || true
for key in "$@"; do
  case "$key" in
    type:*) xdotool type --delay 60 "${key#type:}" ;;
    sleep:*) sleep "${key#sleep:}" ;;
    *) xdotool key "$key" ;;
  esac
  sleep 0.7
done
sleep 1.5
# No window manager: the window stands where it asked to be, without a frame.
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT"
kill "$viewer"
INNER
# Opened from the scratch home, so no path of this machine shows in the log.
cp -R "$message" "$scratch/$(basename "$message")"
BUILD="$build" MESSAGE="$scratch/$(basename "$message")" OUT="$out" SIZE="${SCREENSHOT_SIZE:-}" \
  xvfb-run -a -s "-screen 0 1280x800x24" sh "$scratch/shot.sh" "$@"
echo "$out"
