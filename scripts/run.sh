#!/usr/bin/env bash
# Sets up the machine, builds the operator application and the stand-in node,
# and starts the application connected to a stand-in node that serves three
# sample clips, with a sample playlist of those clips open (see
# scripts/sample-session.sh). Quitting the application stops the node.
#
#   run.sh [--record FILE] [--web]
#
# --record FILE records the node's output into FILE (Matroska: picture, sound
# and timecode); --web also opens the browser page that controls the node's
# graphics, or says where it is when no browser could be opened
# (scripts/sample-session.sh says more).
set -euo pipefail

usage() {
  echo "usage: $0 [--record FILE] [--web]" >&2
  exit 2
}
session_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --record)
      [ $# -ge 2 ] && [ -n "$2" ] || usage
      # Absolute: the session works from the source folder.
      session_options+=(--record "$(realpath -m -- "$2")")
      shift 2
      ;;
    --web) session_options+=(--web); shift ;;
    *) usage ;;
  esac
done
cd "$(dirname "$0")/.."

readonly build=build/default

bash scripts/setup.sh
# Configure only a new build folder or after the presets changed: the build
# step itself runs cmake again when a CMakeLists.txt changed.
if [ ! -f "$build/build.ninja" ] || [ ! -f "$build/CMakeCache.txt" ] ||
  [ CMakePresets.json -nt "$build/CMakeCache.txt" ]; then
  cmake --preset default
fi
cmake --build --preset default -j "$(nproc)" --target VantelioZira node-standin make-sample-playlist

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built under $build. The operator application needs a desktop session (neither DISPLAY nor" >&2
  echo "WAYLAND_DISPLAY is set): run this command again from a desktop session." >&2
  exit 1
fi

exec bash scripts/sample-session.sh "${session_options[@]}" "$build"
