#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) into build-fuzz/ with clang and runs
# each for SECONDS (default 60) on a copy of its seed corpus. Fails when any
# target finds a crash or a broken property; the input that did it is left
# in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
targets=(telnet_codec_fuzz config_fuzz user_fields_fuzz teletype_fuzz index_damage_fuzz)
build=build-fuzz

CC=clang CXX=clang++ BBS_TARGETS="${targets[*]}" \
  bash scripts/setup.sh "$build" -DBBS_FUZZ=ON -DBUILD_TESTING=OFF -DBBS_BENCH=OFF

# The corpus grows in the build folder (kept between runs), never in fuzz/.
mkdir -p "$build/artifacts"
failed=()
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$t"/* "$corpus"/
  echo "-- $t: ${seconds}s"
  if ! "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" "$corpus" 2>"$build/$t.log"; then
    tail -n 40 "$build/$t.log"
    failed+=("$t")
  fi
  grep -E "DONE|^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/$t.log" || true
done

if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
echo "fuzzing: no faults in ${#targets[@]} targets"
