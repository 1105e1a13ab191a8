#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each one for a bounded time from its
# seed corpus in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGET is image, sig, env, cli or gate (default
# all, one after the other). Exits non-zero when any target reports a crash,
# a leak, a timeout or running out of memory; the inputs that did are copied
# to $FUZZ_BUILD_DIR/artifacts/. FUZZ_BUILD_DIR defaults to build/fuzz.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(image sig env cli gate)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}

# clang and its sanitizer and libFuzzer runtimes.
"$root/scripts/setup.sh" clang libclang-rt-14-dev cmake make zlib1g-dev libsodium-dev

echo "== fuzz build ($build)"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATE_FUZZ=ON -DUPDATE_SANITIZE=ON \
  -DUPDATE_TESTS=OFF -DUPDATE_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

# Runs and their device roots live in memory when they can.
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/update-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
  echo "== fuzz_$t for ${seconds}s"
  mkdir -p "$work/corpus/$t" "$work/tmp-$t" "$work/artifacts"
  log=$work/$t.log
  status=0
  # New inputs go to the work corpus; the seeds in the repository are only
  # read. The device root of the target is made under TMPDIR.
  (cd "$work" && TMPDIR="$work/tmp-$t" "$build/fuzz/fuzz_$t" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$t-" \
    "$work/corpus/$t" "$root/fuzz/corpus/$t") >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | sed 's/cov: //')
  corpus=$(find "$work/corpus/$t" -type f | wc -l)
  echo "fuzz_$t: ${execs:-?} executions, coverage ${cov:-?} edges, $corpus new inputs, status $status"
  if [ "$status" -ne 0 ]; then
    grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz: )|ERROR: libFuzzer' "$log" | head -5 || true
    tail -40 "$log" >"$build/artifacts/fuzz_$t.log-tail"
    failed+=("$t")
  fi
done
cp -p "$work/artifacts/"* "$build/artifacts/" 2>/dev/null || true

if ((${#failed[@]})); then
  echo "fuzz: FAILED: ${failed[*]} (inputs and log tails in $build/artifacts/)"
  exit 1
fi
echo "fuzz: all targets ran clean"
