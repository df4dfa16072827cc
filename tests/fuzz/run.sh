#!/usr/bin/env bash
# Runs fuzz targets for a set time each: run.sh BUILD_DIR SECONDS [TARGET...]
# (targets: console options elf bank_files; default all). The seeds in
# tests/fuzz/corpus/<target> are read, never written: new corpus entries go
# to BUILD_DIR/corpus/<target>, crashes and their inputs to
# BUILD_DIR/crashes/<target>, libFuzzer's output to BUILD_DIR/logs/<target>.log.
# Exits non-zero when a target found something.
set -euo pipefail

src="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
seconds="$2"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(console options elf bank_files)

failed=()
for t in "${targets[@]}"; do
  exe="$build/tests/fuzz/${t}_fuzz"
  corpus="$build/corpus/$t"
  crashes="$build/crashes/$t"
  log="$build/logs/$t.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  # -timeout: one input running this long is a hang; -rss_limit_mb: a leak.
  if "$exe" "$corpus" "$src/corpus/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $t: ${runs:-?} runs in ${seconds} s, corpus $(ls "$corpus" | wc -l) new + $(ls "$src/corpus/$t" | wc -l) seeds, no finding"
  else
    echo "fuzz $t: FINDING (input and report in $crashes, log $log)" >&2
    grep -E -A12 'ERROR|fuzz property violated|runtime error|deadly signal|timeout' "$log" | head -40 >&2 || tail -30 "$log" >&2
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ]
