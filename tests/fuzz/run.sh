#!/usr/bin/env bash
# Runs fuzz targets for a set time each: run.sh BUILD_DIR SECONDS [TARGET...]
# (targets: console options elf bank_files ihex dump_parser; default all). The seeds in
# tests/fuzz/corpus/<target> are read, never written: new corpus entries go
# to BUILD_DIR/corpus/<target>, crashes and their inputs to
# BUILD_DIR/crashes/<target>, libFuzzer's output to BUILD_DIR/logs/<target>.log.
# Exits 1 when a target found something, 2 for a bad command line.
set -euo pipefail

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }
refuse() {
  echo "run.sh: $1 (--help for usage)" >&2
  exit 2
}
case "${1:-}" in -h | --help) usage; exit 0 ;; esac
[ $# -ge 2 ] || refuse "expected BUILD_DIR SECONDS [TARGET...]"
known=(console options elf bank_files ihex dump_parser)
src="$(cd "$(dirname "$0")" && pwd)"
[ -d "$1" ] || refuse "no build folder $1 (make fuzz builds it)"
build="$(cd "$1" && pwd)"
seconds="$2"
case "$seconds" in '' | *[!0-9]* | 0) refuse "SECONDS=$seconds: expected a whole number of seconds, 1 or more" ;; esac
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${known[@]}")
for t in "${targets[@]}"; do
  case " ${known[*]} " in *" $t "*) ;; *) refuse "unknown target $t (targets: ${known[*]})" ;; esac
done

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
