#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent and non-interactive;
# runs as root or through sudo.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git python3
  # the test command finds the processes of a build it runs beside the tests (pgrep)
  procps
  clang libclang-rt-14-dev
  # links the many test programs several times faster than the default linker
  lld
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # platform layer
  libicu-dev libssl-dev libpugixml-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsqlite3-dev libavahi-compat-libdnssd-dev libglib2.0-dev zlib1g-dev
  # WebSocket messages: whole JSON texts parsed before the nlohmann tree is built
  libsimdjson-dev
  # telemetry tests: the SQLite shell checks stores, ip and unshare change routes in a private namespace
  sqlite3 iproute2 util-linux
  # media
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev libtiff-dev
  libcairo2-dev libturbojpeg0-dev
  # large stills decoded row by row into their thumbnails and shown sizes (TIFF through libtiff-dev above)
  libpng-dev libjpeg-dev libwebp-dev
  # the movie reader's page ring reads ahead with io_uring
  liburing-dev
  # audio preview (libpulse); its null-sink test runs a private sound server and records with parec
  libpulse-dev pulseaudio pulseaudio-utils
  # the audio engine's varispeed: a time stretch that keeps the pitch
  libsoundtouch-dev
  # truncated-movie check of the movie reader (loaded at run time)
  libmediainfo0v5
  # application windows
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # the clip preview's platform movie player (Qt Multimedia, played through its FFmpeg backend)
  qt6-multimedia-dev
  # web pages (the knowledge base) open through the desktop's opener
  xdg-utils
  # crash reports (protoc-c generates the reader; protoc encodes test fixtures)
  protobuf-c-compiler libprotobuf-c-dev protobuf-compiler
  # web feeds of the graphics layer
  libexpat1-dev
  # graphics project files checked against our schemas (xmllint checks them in tests)
  libxml2-dev libxml2-utils
  # USB GPI boxes
  libusb-1.0-0-dev
  # benchmark comparisons; djpeg decodes a camera's still to an item's size
  libspdlog-dev libjpeg-turbo-progs
  # services started by the tests (Bonjour on loopback only)
  dbus avahi-daemon avahi-utils
  # WebSocket peers of the control tests; web server and load generator for the HTTP comparisons
  python3-websockets lighttpd apache2-utils
  # a real browser (headless) drives the graphics page of tools/ against the node's web routes
  chromium
  # the support desk's object-store peer checks signatures with botocore; its benchmark compares with curl
  python3-botocore curl openssl
  # the GPU path: OpenGL 3.3 core through EGL on Mesa (llvmpipe without a GPU); golden pictures are PNGs
  libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri mesa-utils libpng-dev
  # text items: pango shapes and draws over cairo (HarfBuzz, fontconfig); tests use the DejaVu fonts
  libpango1.0-dev fonts-dejavu-core
  # programs the support bundle runs: zip packs it, journalctl reads the system
  # log (through pkexec when the user may not), lsblk lists the disks
  zip systemd pkexec util-linux
  # the support window's tests list the bundle it zipped
  unzip
)

if [ "$(id -u)" -eq 0 ]; then as_root=(env); else as_root=(sudo -E); fi

# One query for all: a query per package took seconds on a busy machine, at every run.
declare -A installed=()
while read -r name state; do
  [ "$state" = "installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
# A CI machine is thrown away after its run: the package manager need not
# sync each file it unpacks to disk (about 25 s of a three-minute setup on
# two cores, measured in a bare root).
dpkg_options=()
if [ "${CI:-}" = true ]; then dpkg_options=(-o Dpkg::Options::=--force-unsafe-io); fi
# Another install, or the automatic updates a fresh machine runs at boot, may
# hold the package manager's locks: apt-get is run again while one is held, up
# to lock_wait_seconds in all, where it would fail at once (it waits by itself
# only for dpkg's own lock, and the option is kept for that). The lock is
# recognised by apt's English message: apt-get runs in the C locale, whatever
# language the user's session speaks.
readonly lock_wait_seconds=600
readonly lock_deadline=$((SECONDS + lock_wait_seconds))
said_waiting=
apt_get() {
  local errors status
  errors=$(mktemp)
  while true; do
    status=0
    "${as_root[@]}" env LC_ALL=C apt-get -o DPkg::Lock::Timeout="$((lock_deadline > SECONDS ? lock_deadline - SECONDS : 0))" \
      "$@" 2>"$errors" || status=$?
    if [ "$status" -ne 0 ] && [ "$SECONDS" -lt "$lock_deadline" ] && grep -q 'Could not get lock' "$errors"; then
      if [ -z "$said_waiting" ]; then
        echo "setup: another install or an automatic update holds the package manager's lock;" \
          "waiting for it (at most $((lock_wait_seconds / 60)) min)"
        said_waiting=1
      fi
      sleep 5
      continue
    fi
    cat "$errors" >&2
    rm -f "$errors"
    return "$status"
  done
}
apt_get update -q
apt_get install -y -q --no-install-recommends "${dpkg_options[@]}" "${missing[@]}"
echo "setup: installed ${missing[*]}"
