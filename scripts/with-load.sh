#!/usr/bin/env bash
# Runs a command beside a fixed processor load, as a developer's busy machine
# has it: N busy processes for each core (default 2), started before the
# command and stopped after it however it ends. The command's exit status is
# the script's; the load averages before and after and the command's time go
# to standard error. The busy processes' IDs are in VZ_LOAD_PIDS for the command.
#
#   scripts/with-load.sh [--per-core N] COMMAND [ARGUMENT ...]
#   scripts/with-load.sh --per-core 2 scripts/test.sh
set -euo pipefail

per_core=2
if [ "${1:-}" = "--per-core" ]; then
  per_core=${2:?--per-core needs a number}
  shift 2
fi
case "$per_core" in '' | *[!0-9]*) echo "with-load: --per-core takes a whole number" >&2; exit 2 ;; esac
if [ $# -eq 0 ]; then
  echo "usage: $0 [--per-core N] COMMAND [ARGUMENT ...]" >&2
  exit 2
fi

busy=()
stop_load() {
  if [ ${#busy[@]} -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
    busy=()
  fi
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

count=$(($(nproc) * per_core))
for ((n = 0; n < count; ++n)); do
  # A shell loop with no system calls: all processor, no memory or disk.
  bash -c 'while :; do :; done' &
  busy+=("$!")
done
echo "with-load: $count busy processes ($per_core per core); load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2

started=$SECONDS
status=0
VZ_LOAD_PIDS="${busy[*]}" "$@" || status=$?
echo "with-load: the command ended with $status after $((SECONDS - started)) s;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
exit "$status"
