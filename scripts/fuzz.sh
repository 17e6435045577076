#!/usr/bin/env bash
# Runs every fuzz target in $1 for $2 seconds, each from a copy of its seed
# corpus (fuzz/corpus/<name>), keeping what it finds under build/fuzz.
set -euo pipefail
bin=$1
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for target in "$bin"/fuzz_*; do
  name=${target##*/fuzz_}
  work="$bin/../work/$name"
  mkdir -p "$work/corpus" "$work/crashes"
  cp -n "$root/fuzz/corpus/$name/"* "$work/corpus/" 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -max_len=65536 -use_value_profile=1 \
      -artifact_prefix="$work/crashes/" -print_final_stats=1 "$work/corpus" >"$work/log" 2>&1; then
    echo "fuzz: $name FAILED, see $work/log and $work/crashes" >&2
    status=1
  fi
  grep -E '^#[0-9]+.*(DONE|pulse)' "$work/log" | tail -1 || true
done
exit $status
