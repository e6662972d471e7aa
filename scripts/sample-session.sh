#!/usr/bin/env bash
# The sample session on a built tree: three
# sample clips, a stand-in node serving them with the sample graphics project
# open (scripts/sample-graphics: a lower third with a published title, a
# clock, a ticker fed from a file in the package), and the operator
# application connected to it with the sample playlist open: the first two
# clips show the lower third with their own title, the second comes in with a
# cross fade, the third takes the graphics off. The clips and the playlist
# are made only when missing, so what the operator saved in the playlist
# stays. Quitting the application stops the node; Ctrl-C, or SIGTERM to this
# script, quits the application the way its own signal does (with its
# unsaved-changes questions).
#
#   sample-session.sh [--record FILE] [--web] [BUILD]
#
# BUILD: the build folder (default build/default). --record FILE: the node's
# output (picture, sound, timecode) is recorded into FILE, a Matroska file
# closed whole when the session ends. --web: the node serves its graphics
# projects over HTTP and the browser page that controls them
# (tools/graphics-page) is served and opened, the node letting that page's
# origin in.
set -euo pipefail

usage() {
  echo "usage: $0 [--record FILE] [--web] [BUILD]" >&2
  exit 2
}
record=""
web=""
build=""
while [ $# -gt 0 ]; do
  case $1 in
    --record)
      [ $# -ge 2 ] && [ -n "$2" ] || usage
      # Absolute: this script works from the source folder.
      record=$(realpath -m -- "$2")
      shift 2
      ;;
    --web) web=1; shift ;;
    -*) usage ;;
    *)
      [ -z "$build" ] || usage
      build=$1
      shift
      ;;
  esac
done
cd "$(dirname "$0")/.."
readonly build=${build:-build/default}
readonly node_name="Sample Node"
# A fixed node ID, so the saved node entry handed to the application names
# the node before it has answered.
readonly node_uid="53414D50-4C45-4E4F-4445-000000000001"
readonly data_home="${XDG_DATA_HOME:-$HOME/.local/share}/VantelioZira"
readonly media="$data_home/sample-media"
readonly playlist="$data_home/Sample Playlist.vzplaylist"
readonly node_log="$data_home/sample-node.log"
# A guard against a node that never starts, not a promise of speed: a node
# started beside a busy machine's other work took over 10 s to listen.
readonly listen_limit_seconds=30
readonly graphics="scripts/sample-graphics/Sample Graphics.cg3"
readonly project="Sample Graphics"

# Three 5 s clips (640x360, 25 fps, a test pattern with a tone), made once.
# Each is written under a hidden name first, so a half-made file is never
# taken for a clip.
make_clip() {
  local name=$1 picture=$2 frequency=$3
  [ -f "$media/$name" ] && return 0
  ffmpeg -v error -nostdin -y \
    -f lavfi -i "$picture=size=640x360:rate=25" \
    -f lavfi -i "sine=frequency=$frequency:sample_rate=48000" \
    -t 5 -c:v libx264 -preset veryfast -crf 30 -pix_fmt yuv420p -c:a aac -b:a 64k \
    -f mp4 "$media/.$name.partial"
  mv "$media/.$name.partial" "$media/$name"
}
mkdir -p "$media"
# Made side by side: each takes seconds, mostly on one core.
clip_pids=()
make_clip "01 Colour Bars.mp4" smptebars 1000 & clip_pids+=($!)
make_clip "02 Test Card.mp4" testsrc2 440 & clip_pids+=($!)
make_clip "03 Mandelbrot.mp4" mandelbrot 660 & clip_pids+=($!)
for pid in "${clip_pids[@]}"; do wait "$pid"; done

runtime=$(mktemp -d)
standin_pid=""
page_pid=""
app_pid=""
stop_standin() {
  local pid
  for pid in "$standin_pid" "$page_pid"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$runtime"
}
trap stop_standin EXIT
# Until the application is being started, a signal ends the session; from then
# on a TERM goes to the application, which quits.
launching=""
quit_requested=""
# A child forked for the application still runs this shell's trap until it
# has become the application, and a signal it took then would be lost with
# the exec: the signal waits for the exec.
forward_quit() {
  local tries=0
  while [ "$(readlink "/proc/$app_pid/exe" 2>/dev/null)" != "$app_program" ] &&
    kill -0 "$app_pid" 2>/dev/null && [ $((tries += 1)) -le 1000 ]; do
    sleep 0.01
  done
  kill -TERM "$app_pid" 2>/dev/null || true
}
on_terminate() {
  [ -n "$launching" ] || exit 130
  if [ -n "$app_pid" ]; then forward_quit; else quit_requested=1; fi
}
trap 'exit 130' INT
trap on_terminate TERM

# Reads one line of file descriptor $1 within the time limit into `line`;
# false when none came: past 128 when the time ran out, else at the end of
# the writer's output.
read_line() {
  line=""
  IFS= read -r -t "$listen_limit_seconds" line <&"$1"
}

# The node's own lines start with its name; a crash may leave none of them.
last_own_line() {
  local own
  own=$(grep '^node-standin: ' "$1" | tail -n 1) || true
  if [ -n "$own" ]; then echo "$own"; else tail -n 1 "$1"; fi
}

# Reads the node's next line, which must match $1 (its parts in BASH_REMATCH).
# Otherwise ends the session saying what became of the node: stopped (its
# output closed), with its exit status and the last line the node wrote itself
# (other threads may still log after it), where a failed start gives its
# reason; or still running without saying $2.
expect_node_line() {
  local pattern=$1 what=$2 read_status=0 node_status=0
  read_line 3 || read_status=$?
  if [ "$read_status" -eq 0 ] && [[ "$line" =~ $pattern ]]; then return 0; fi
  if [ "$read_status" -eq 0 ]; then
    echo "The stand-in node did not say $what; it said: $line. Its log:" >&2
    cat "$node_log" >&2
  elif [ "$read_status" -gt 128 ]; then
    echo "The stand-in node did not say $what within $listen_limit_seconds s. Its log:" >&2
    cat "$node_log" >&2
  else
    wait "$standin_pid" || node_status=$?
    standin_pid=""
    if [ "$node_status" -gt 128 ]; then
      node_status="killed by signal $(kill -l "$node_status")"
    else
      node_status="exit status $node_status"
    fi
    echo "The stand-in node stopped ($node_status) before it said $what:" >&2
    last_own_line "$node_log" >&2
    echo "Its whole log: $node_log" >&2
  fi
  exit 1
}

# Opens the page in the desktop's browser, or says that none opened and where
# the page is. xdg-open answers at once when it finds no browser; one that is
# still running after 5 s has started a browser (some wait for it to close).
open_page() {
  local reason="" opener waited=0
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    reason="there is no desktop session"
  elif ! command -v xdg-open >/dev/null; then
    reason="xdg-open is not installed (Debian package xdg-utils)"
  else
    xdg-open "$1" >/dev/null 2>&1 &
    opener=$!
    while kill -0 "$opener" 2>/dev/null && [ "$waited" -lt 50 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    if ! kill -0 "$opener" 2>/dev/null && ! wait "$opener"; then reason="xdg-open found no browser to start"; fi
  fi
  if [ -n "$reason" ]; then
    echo "No browser was opened: $reason. Open $1 in a browser to control the graphics." >&2
  fi
}

# The browser page comes from a server of its own: its origin is what the node
# lets in, so it is known before the node starts.
page_origin=""
if [ -n "$web" ]; then
  mkfifo "$runtime/page-output"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory tools/graphics-page \
    >"$runtime/page-output" 2>"$runtime/page.log" &
  page_pid=$!
  # Kept open to the end, as the node's below.
  exec 4<"$runtime/page-output"
  if ! read_line 4 || [[ ! "$line" =~ port\ ([0-9]+) ]]; then
    echo "The graphics page's server did not start within $listen_limit_seconds s:" >&2
    cat "$runtime/page.log" >&2
    exit 1
  fi
  page_origin="http://127.0.0.1:${BASH_REMATCH[1]}"
fi

# The nodes the operator saved, but the sample node, handed to the application
# with the sample node's entry at this start's port (the list given here
# stands for the saved one for the whole run, so nodes added by address must be
# carried over; the application saves none of the sample node's). Read while
# the node starts: it does not need the port.
defaults_file="${XDG_CONFIG_HOME:-$HOME/.config}/com.dirarovazovo.RuzizevuZazo.plist"
python3 - "$defaults_file" "$node_uid" >"$runtime/saved-nodes" <<'PYTHON' &
import os
import plistlib
import sys
import tempfile

path, uid = sys.argv[1:]
nodes = []
try:
    with open(path, "rb") as stored:
        preferences = plistlib.load(stored)
    saved = preferences.get("discoveredNodes", [])
    if isinstance(saved, list):
        nodes = [node for node in saved if isinstance(node, dict) and node.get("nodeUniqueID") != uid]
        sample = [node for node in saved if isinstance(node, dict) and node.get("nodeUniqueID") == uid]
        if sample:
            # An earlier start's entry, saved by a version that kept the run's
            # list: the operator never added it. Replaced whole, never half written.
            preferences["discoveredNodes"] = [node for node in saved if node not in sample]
            rewritten = tempfile.NamedTemporaryFile("wb", dir=os.path.dirname(path) or ".", delete=False)
            try:
                with rewritten:
                    plistlib.dump(preferences, rewritten, sort_keys=False)
                os.chmod(rewritten.name, os.stat(path).st_mode & 0o777)
                os.replace(rewritten.name, path)
            finally:
                if os.path.exists(rewritten.name):
                    os.unlink(rewritten.name)
except (OSError, ValueError, AttributeError, TypeError, OverflowError, plistlib.InvalidFileException):
    pass  # no saved preferences yet, or unreadable ones: the sample node alone
text = plistlib.dumps(nodes, sort_keys=False).decode()
# The entries alone: the sample node's is added once its port is known.
print(text[text.index("<array>") + len("<array>"):text.rindex("</array>")] if "</array>" in text else "")
PYTHON
saved_nodes_pid=$!

# The node's first line names its port; it comes through a fifo so that it can
# be waited for with a time limit. The fifo stays open for reading until the
# end, so the node never writes into a closed pipe.
mkfifo "$runtime/standin-output"
# The node plays real video: in a desktop session a window shows its output.
node_options=()
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then node_options+=(--preview); fi
if [ -n "$record" ]; then node_options+=(--output "$record"); fi
if [ -n "$web" ]; then node_options+=(--web 127.0.0.1:0 --web-allow-origin "$page_origin"); fi
"$build/node-standin/node-standin" --listen 127.0.0.1:0 --media "$media" --name "$node_name" --uid "$node_uid" \
  --graphics-project "$graphics" "${node_options[@]}" >"$runtime/standin-output" 2>"$node_log" &
standin_pid=$!
exec 3<"$runtime/standin-output"
expect_node_line '^listening on 127\.0\.0\.1:([0-9]+)$' "where it listens"
port=${BASH_REMATCH[1]}
echo "Stand-in node \"$node_name\" serves $media on 127.0.0.1:$port (log: $node_log)."
if [ -n "$record" ]; then echo "Its output is recorded into $record (closed whole when the session ends)."; fi
if [ -n "$web" ]; then
  expect_node_line '^web on 127\.0\.0\.1:([0-9]+)$' "where it serves its graphics"
  page="$page_origin/?node=http://127.0.0.1:${BASH_REMATCH[1]}"
  echo "Graphics control page: $page"
  open_page "$page"
fi

# The sample playlist, written from what the node reports, once: a playlist
# the operator saved is theirs (its clips keep their IDs across the node's
# starts).
if [ ! -e "$playlist" ]; then
  if ! "$build/tools/make-sample-playlist" --node "127.0.0.1:$port" --output "$playlist" \
    --attribute 1 "Clip End Behaviour=Chain" --attribute 1 "$project: Runs During Clip=Yes" \
    --attribute 1 "$project: Title=Colour Bars" \
    --attribute 2 "Transition=Cross Fade" --attribute 2 "Clip End Behaviour=Chain" \
    --attribute 2 "$project: Runs During Clip=Yes" --attribute 2 "$project: Title=Test Card" \
    --attribute 3 "Transition=Cross Fade" --attribute 3 "$project: Runs During Clip=No" \
    2>"$runtime/sample-playlist.log"; then
    echo "The sample playlist could not be made:" >&2
    cat "$runtime/sample-playlist.log" >&2
    exit 1
  fi
fi

wait "$saved_nodes_pid"
saved_nodes="<array>$(<"$runtime/saved-nodes")<dict>
<key>nodeUniqueID</key><string>$node_uid</string><key>nodeName</key><string>$node_name</string>
<key>ipAdress</key><string>127.0.0.1</string><key>portNumber</key><string>$port</string>
<key>discoveredByNetServices</key><false/></dict></array>"

app_program=$(realpath "$build/app/VantelioZira")
launching=1
"$app_program" -discoveredNodes "$saved_nodes" "$playlist" &
app_pid=$!
echo "Starting the operator application; quitting it stops the stand-in node."
# Ctrl-C reaches the application itself (it shares the terminal's process
# group); a TERM sent to this script is passed on, once, also when it came
# while the application was being started. Either way it quits as on its own
# signal, questions included; a second signal would end it unasked.
trap '' INT
if [ -n "$quit_requested" ]; then forward_quit; fi
status=0
# A signal ends a wait early; the application's own exit ends the loop.
while :; do
  wait "$app_pid" && status=0 || status=$?
  kill -0 "$app_pid" 2>/dev/null || break
done
exit "$status"
