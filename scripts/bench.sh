#!/usr/bin/env bash
# Benchmarks a full update (-u) on a simulated camera with the default
# 128 MiB flash: a 6 MiB kernel with a 40 MiB file system, then with a 4 MiB
# file system, side by side. Wall time, CPU time and peak memory come from
# /usr/bin/time -v; memory should not grow with the image.
# Usage: scripts/bench.sh [BUILD_DIR]   (default build/bench)
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root_dir/build/bench}
cmake -S "$root_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUPDATE_TESTS=OFF >/dev/null
cmake --build "$build" --target update-sim upfw-pack simdev -j"$(nproc)" >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c $((6 * 1024 * 1024)) /dev/urandom >"$tmp/ker.bin"

# Runs one update with a file system of $1 MiB; prints one result line.
run() {  # fs_mib
  local mib=$1 dev=$tmp/dev$1
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$tmp/fs.bin"
  "$build/upfw-pack" -o "$tmp/upfw.bin" \
    ker="$tmp/ker.bin",version=43.7.0.80,date=2025/1/2 \
    fs="$tmp/fs.bin",version=43.7.0.80,date=2025/1/2 >/dev/null
  "$build/simdev" create "$dev" >/dev/null
  UPDATE_SIM_ROOT=$dev /usr/bin/time -v -o "$tmp/time" \
    "$build/update-sim" -u "$tmp/upfw.bin" >/dev/null 2>"$tmp/err" \
    || { echo "update failed:" >&2; tail -5 "$tmp/err" >&2; exit 1; }
  local wall user sys rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$tmp/time")
  user=$(sed -n 's/.*User time (seconds): //p' "$tmp/time")
  sys=$(sed -n 's/.*System time (seconds): //p' "$tmp/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tmp/time")
  printf '%-22s %10s %8s %8s %12s\n' "6 MiB ker + $mib MiB fs" "$wall" "$user" "$sys" "$rss"
  rm -rf "$dev"
}

printf '%-22s %10s %8s %8s %12s\n' image wall user_s sys_s max_rss_kB
run 40
run 4
