#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test once: the normal
# build with its plain tests, then the sanitizer build (address + undefined behaviour) of the tests that
# exercise threads and parsers, then the thread sanitizer build of the threaded libraries' tests, then each fuzz target from its seeds within one
# fixed fuzzing budget (VZ_FUZZ_SECONDS, default 240 processor-seconds in all, one
# target per core at a time). Each sanitizer build runs beside the tests of the
# phase before it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths under the checkout reach the compiler cache relative to it, so a clone
# in another folder hits the same cache entries.
export CCACHE_BASEDIR="$PWD"
# Debug information names the build folder, which the cache would otherwise hash
# too: every clone in another folder would miss it.
export CCACHE_NOHASHDIR=true
# Two presets of a tree this size outgrow the default 5 GB cache.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

bash scripts/setup.sh

# GPU tests draw on Mesa's software rasteriser, headless, and fail rather
# than skip when no device can be made.
export EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 CVN_REQUIRE_GPU=1

jobs=$(nproc)
# One test per core: the sanitized tests that move large amounts of data
# compute all the time, and twice as many as cores starved them past their limits.
test_jobs=$jobs
# The whole fuzzing run, split evenly between the targets.
fuzz_budget=${VZ_FUZZ_SECONDS:-240}
summary=$(mktemp)
build_pid=0
# shellcheck disable=SC2046 # one process ID a word
trap 'rm -f "$summary"; if [ "$build_pid" -ne 0 ]; then kill $(process_tree "$build_pid") 2>/dev/null || true; fi' EXIT

# Background jobs of a phase: wait_for_room N waits until fewer than N run,
# and remembers in $failed whether any that ended failed.
# A job given a name in job_names is said as it ends, with how many of the
# phase's $jobs_total have ended, so a long phase shows it is moving.
running=0
failed=0
jobs_ended=0
jobs_total=0
declare -A job_names=()
wait_for_room() {
  local ended_pid status
  while [ "$running" -ge "$1" ]; do
    status=0
    wait -n -p ended_pid || status=$?
    [ "$status" -eq 0 ] || failed=1
    running=$((running - 1))
    if [ -n "${job_names[$ended_pid]:-}" ]; then
      jobs_ended=$((jobs_ended + 1))
      echo "  ${job_names[$ended_pid]} ended ($([ "$status" -eq 0 ] && echo passed || echo "status $status"); $jobs_ended of $jobs_total, at $((SECONDS / 60)) min $((SECONDS % 60)) s)"
      unset "job_names[$ended_pid]"
    fi
  done
}

# A phase's heading, with the time since the start and the time the phase
# before took, so a slow run shows where.
phase_name=""
phase_started=0
phase() {
  local took=""
  if [ -n "$phase_name" ]; then
    took="; $phase_name took $(((SECONDS - phase_started) / 60)) min $(((SECONDS - phase_started) % 60)) s"
  fi
  echo "== $1 (at $((SECONDS / 60)) min $((SECONDS % 60)) s$took)"
  phase_name=${1%% (*}
  phase_started=$SECONDS
}

# Runs one CTest preset and remembers its count for the closing line.
run_ctest() {
  ctest --preset "$1" -j "$test_jobs" | tee -a "$summary"
}

# The next preset builds while a phase's tests run, below their priority: the
# tests leave a part of the processors idle while they wait on clocks and
# sockets, and the build takes that part without slowing them. It stays in
# this session: the scheduler shares the processors out between sessions
# first, and a session of its own would have given the build half of them
# whatever its priority. A failing run stops it too. Its output goes to a log,
# shown when it fails.
build_log=""
build_beside_tests() {
  local preset=$1
  shift
  build_log="build/$preset-build.log"
  nice -n 19 cmake --build --preset "$preset" -j "$jobs" "$@" < /dev/null > "$build_log" 2>&1 &
  build_pid=$!
}
# A process and all below it (the compilers a build runs are in process groups
# of their own).
process_tree() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do process_tree "$child"; done
}
finish_build() {
  local status=0 round waited=0
  # The tests are done: the rest of the build, compilers under way included,
  # goes at the usual priority, or a busy machine's other work would starve it
  # (a user who may not raise a priority waits longer then). Twice, for a
  # compiler started while the first round went through.
  for round in 1 2; do
    # shellcheck disable=SC2046 # one process ID a word
    renice -n 0 -p $(process_tree "$build_pid") > /dev/null 2>&1 || true
  done
  # A build left for after the tests says how far it is once a minute.
  while kill -0 "$build_pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    if [ $((waited % 60)) -eq 0 ]; then
      echo "  still building: $(grep -o '^\[[0-9]*/[0-9]*\]' "$build_log" | tail -n 1) (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"
    fi
  done
  wait "$build_pid" || status=$?
  build_pid=0
  if [ "$status" -ne 0 ]; then
    grep -A 20 -E "^FAILED|error:" "$build_log" | head -n 200 || true
    echo "the build beside the tests failed (whole output in $build_log)"
    exit 1
  fi
  tail -n 1 "$build_log"
}

# Thread sanitizer: the tests of the threaded libraries only (node link, the
# control servers and devices, telemetry, dispatch, decompression and live
# sessions, the engine's queue player, items, mixer and VudodoDuva server with
# its session-bus notifications, the application's controllers with the
# playlist's locks and its preferences with a live node), each binary whole,
# two for each core side by side: most wait on sockets and clocks, but all at
# once on two cores starved the loopback tests past their limits. The stand-in
# node is built too: the node link's and the preferences' tests talk to it.
# The preset compiles unoptimised: half the compile time of -O1, for
# programs that mostly wait and run barely slower.
# The graphics items and projects drawing on the software rasteriser run here
# too (image loads against drawing, REST reads against the main queue, text
# laid out and drawn on the items' drawing queues), the web host's REST and
# WebSocket tests, and the node port's with its workers.
tsan_tests=(nodes_tests control_tests control_devicehttp_tests control_switchers_tests control_gpi_tests telemetry_core_tests
  platform_tests session_tests live_tests engine_queueplayer_tests engine_item_tests engine_lib_tests
  engine_services_tests engine_mixer_tests engine_vudododuva_tests app_tests app_preferences_tests
  graphics_items_render_tests graphics_projects_render_tests node_standin_graphics_tests
  node_standin_port_tests graphics_text_layout_tests graphics_text_item_tests platform_media_memory_tests)

phase "normal build and tests"
# The tests of threads and parsers run once, in the sanitizer build below.
cmake --preset default -DVZ_SANITIZED_TESTS_ELSEWHERE=ON
cmake --build --preset default -j "$jobs"
cmake --preset asan > /dev/null
build_beside_tests asan
run_ctest default

# Each sanitized program runs in shards of about twenty tests: starting one and
# its leak check at the end cost more than most tests.
phase "sanitizer tests (built beside the normal tests)"
finish_build
cmake --preset tsan > /dev/null
build_beside_tests tsan --target "${tsan_tests[@]}" node-standin
run_ctest asan

phase "thread sanitizer tests (built beside the sanitizer tests)"
finish_build
tsan_started=$SECONDS
jobs_ended=0
jobs_total=${#tsan_tests[@]}
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-suppressions.txt"
for name in "${tsan_tests[@]}"; do
  wait_for_room $((2 * jobs))
  binary=$(find build/tsan/tests -type f -name "$name" -perm -u+x | head -n 1)
  echo "  $name started"
  # Each program's exit status is kept beside its log: a crash or the time
  # limit leaves no failed test in the log to find it by.
  status_file="$PWD/build/tsan/$name.status"
  rm -f "$status_file"
  (
    status=0
    cd "$(dirname "$binary")" && QT_QPA_PLATFORM=offscreen timeout 900 "./$name" --gtest_brief=1 || status=$?
    echo "$status" > "$status_file"
    exit "$status"
  ) > "build/tsan/$name.log" 2>&1 &
  job_names[$!]=$name
  running=$((running + 1))
done
wait_for_room 1
if [ "$failed" -ne 0 ]; then
  failing=0
  for name in "${tsan_tests[@]}"; do
    status=$(cat "build/tsan/$name.status" 2>/dev/null || echo "none (no status written)")
    if [ "$status" != 0 ]; then
      failing=$((failing + 1))
      echo "-- $name ended with status $status (124: past the time limit)"
      # A failed check or a race is far above the tail in a long log.
      grep -n -A 20 ": Failure$\|WARNING: ThreadSanitizer\|^\[  FAILED  \]" "build/tsan/$name.log" | head -n 300
      tail -n 40 "build/tsan/$name.log"
    fi
  done
  echo "thread sanitizer: failed ($failing of ${#tsan_tests[@]} programs)"
  exit 1
fi
unset TSAN_OPTIONS
echo "thread sanitizer: ${#tsan_tests[@]} test programs clean in $((SECONDS - tsan_started)) s"

# Each target starts from its seeds in fuzz/corpus/<target>/, copied so that
# what the run adds stays out of the checkout. A crashing input is kept in
# build/asan/fuzz-artifacts/.
fuzzers=()
while IFS= read -r fuzzer; do
  fuzzers+=("$fuzzer")
done < <(find build/asan/fuzz -type f -name '*Fuzzer' -perm -u+x | sort)
if [ ${#fuzzers[@]} -gt 0 ]; then
  per_target=$((fuzz_budget / ${#fuzzers[@]}))
  [ "$per_target" -ge 1 ] || per_target=1
  # Targets that take in only tens to hundreds of inputs a second (listed in
  # fuzz/slow-targets) learn little in a few seconds each: their whole share
  # goes to a quarter of them in turn, picked by VZ_FUZZ_ROTATION (by default
  # the day of the year), so each gets four times as long every fourth run and
  # the budget stays the same.
  slow=()
  fast=()
  for fuzzer in "${fuzzers[@]}"; do
    if grep -qx "$(basename "$fuzzer")" fuzz/slow-targets; then slow+=("$fuzzer"); else fast+=("$fuzzer"); fi
  done
  chosen=()
  slow_time=0
  if [ ${#slow[@]} -gt 0 ]; then
    turn=$((10#${VZ_FUZZ_ROTATION:-$(date +%j)}))
    group=$(((${#slow[@]} + 3) / 4))
    for ((i = 0; i < group; i++)); do chosen+=("${slow[$(((turn * group + i) % ${#slow[@]}))]}"); done
    slow_time=$((per_target * ${#slow[@]} / group))
  fi
  shares="${per_target} s for each of ${#fast[@]} targets"
  shares+=", ${slow_time} s for ${#chosen[@]} of ${#slow[@]} slow ones in turn"
  phase "fuzzing (${fuzz_budget} processor-seconds in all: ${shares}, ${jobs} at once)"
  artifacts=build/asan/fuzz-artifacts
  mkdir -p "$artifacts"
  fuzzers=("${fast[@]}" "${chosen[@]}")
  jobs_ended=0
  jobs_total=${#fuzzers[@]}
  for fuzzer in "${fuzzers[@]}"; do
    wait_for_room "$jobs"
    name=$(basename "$fuzzer")
    seconds=$per_target
    if grep -qx "$name" fuzz/slow-targets; then seconds=$slow_time; fi
    (
      corpus=$(mktemp -d)
      if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$corpus/"; fi
      status=0
      # What the targets write themselves (log lines of refused inputs) is
      # dropped; the fuzzer's own report and any crash still reach the log.
      "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=3 \
        -artifact_prefix="$artifacts/$name-" "$corpus" > "$artifacts/$name.log" 2>&1 || status=$?
      rm -rf "$corpus"
      exit "$status"
    ) &
    job_names[$!]=$name
    running=$((running + 1))
  done
  wait_for_room 1
  for fuzzer in "${fuzzers[@]}"; do
    name=$(basename "$fuzzer")
    echo "-- $name"
    tail -n 12 "$artifacts/$name.log"
  done
  if [ "$failed" -ne 0 ]; then
    echo "fuzzing: a target failed (its input is in $artifacts/)"
    exit 1
  fi
fi
passed=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$summary" | awk '{ total += $1 } END { print total + 0 }')
echo "$passed passed (plain tests and sanitizer shards), 0 failed"
phase "done"
