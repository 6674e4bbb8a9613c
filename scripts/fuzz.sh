#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (BUILD_DIR/bin/fuzz_*) for SECONDS
# each, as many at once as there are cores (QORTECH64_FUZZ_JOBS), starting
# from the seed corpus in fuzz/corpus. What each run learns stays in
# BUILD_DIR/fuzz-runs/<effect>/corpus for the next run; a finding leaves the
# input that shows it in BUILD_DIR/fuzz-runs/<effect>/ and its log is
# printed (libFuzzer's status for a finding is 77). A target whose effect
# the build cannot create yet is skipped.
#   fuzz.sh [BUILD_DIR [SECONDS]]    defaults: build-fuzz, 20
# Exit status 1 when a target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-20}
jobs=${QORTECH64_FUZZ_JOBS:-$(nproc)}
runs="$build/fuzz-runs"
shopt -s nullglob
targets=("$build"/bin/fuzz_*)
if ((${#targets[@]} == 0)); then
  echo "fuzz.sh: no fuzz targets in $build/bin (cmake -DQORTECH64_FUZZ=ON, --target fuzz)" >&2
  exit 2
fi

run() {
  local target=$1 dir="$runs/${1##*/fuzz_}"
  mkdir -p "$dir/corpus"
  rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir/log"
  set +e
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$dir/" "$dir/corpus" fuzz/corpus >"$dir/log" 2>&1
  echo $? >"$dir/status"
}

for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  name=${target##*/fuzz_}
  dir="$runs/$name"
  status=$(cat "$dir/status")
  runs_done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  skipped=$(grep -m1 "is not part of this build" "$dir/log" || true)
  case $status in
    0) if [[ -n "$skipped" ]]; then
         echo "fuzz_$name: skipped ($skipped)"
       else
         echo "fuzz_$name: ${runs_done:-0} inputs in $seconds s, nothing found"
       fi ;;
    *)
      failed=1
      echo "fuzz_$name: FOUND SOMETHING (exit $status); input: $(ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null | tr '\n' ' ')"
      grep -E "qortech fuzz|ERROR|runtime error|SUMMARY" "$dir/log" | head -n 20
      echo "  repeat: $target <input>   (full log: $dir/log)"
      ;;
  esac
done
exit $failed
