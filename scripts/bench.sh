#!/usr/bin/env bash
# Benchmarks the install (-u) on a simulated camera with the default 128 MiB
# flash, against the least work any correct install of the same image on the
# same device must do (bench/install_floor: read and CRC each component,
# erase both target partitions, write the components, read them back with a
# CRC, save the environment once; large reads and writes, zlib's CRC-32).
#
# For a 6 MiB kernel with a 40 MiB file system, then with a 4 MiB one, the
# install and the floor run alternately (in turn first) on the same device,
# after one untimed run of each. Printed: the median wall and CPU (user +
# system) time of each, the ratio of the medians with the spread of the
# per-round ratios (lowest, quartiles, highest), and the install's peak
# memory, which must not grow with the image. First, unless --no-crc, the
# CRC-32 micro benchmark (bench/crc32_bench.cc). Last, the 40 MiB image
# signed and installed on the device with a trusted key against the same
# image unsigned on the device without one, alternately (goal: a ratio of at
# most 1.15), and the least work of a signed install (install_floor
# --signed: each component's SHA-256 taken with its CRC-32 before anything
# is written and on the read-back) against the least work of an unsigned
# one: the ratio no signed install can go below.
#
# Usage: scripts/bench.sh [--runs N] [--no-crc] [--profile] [BUILD_DIR]
#   --runs N    timed rounds per image (default 11)
#   --profile   also record one 40 MiB install with perf and print where the
#               time goes: the simulator's share (every sample under a
#               platform::Mtd call or the simulated erase utility) against
#               the tool's own (zlib's CRC-32 apart), and the top functions
#   BUILD_DIR   default build/bench (RelWithDebInfo)
# Exit status 1 when an install or the floor fails or the peak memory of the
# 40 MiB install exceeds that of the 4 MiB one by more than 5 %.
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
runs=11 crc=1 profile=0 build=$root_dir/build/bench
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) sed -n '2,27p' "$0"; exit 0 ;;
    --runs) runs=$2; shift ;;
    --no-crc) crc=0 ;;
    --profile) profile=1 ;;
    -*) echo "bench: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done

"$root_dir/scripts/setup.sh"
[ "$profile" -eq 0 ] || "$root_dir/scripts/setup.sh" linux-perf
cmake -S "$root_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUPDATE_TESTS=OFF -DUPDATE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" \
  --target update-sim upfw-pack simdev crc32_bench install_floor run_timed >/dev/null

if [ "$crc" -eq 1 ]; then
  echo "== CRC-32 throughput (tool = zlib behind the tool's name; old = byte-wise table)"
  "$build/bench/crc32_bench" --benchmark_counters_tabular=true 2>/dev/null
  echo
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c $((6 * 1024 * 1024)) /dev/urandom >"$tmp/ker.bin"

# Median of the numbers on standard input.
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Lowest, lower quartile, upper quartile, highest of the numbers on standard
# input (nearest rank).
spread() {
  sort -g | awk '{v[NR] = $1} END {
    q1 = int((NR + 3) / 4); q3 = int((3 * NR + 3) / 4)
    printf "%.3f  %.3f-%.3f  %.3f", v[1], v[q1], v[q3], v[NR]}'
}

# The device's partition of the given name: its raw file under the root.
part() {  # root name
  local dev
  dev=$(grep "\"$2\"" "$1/proc/mtd" | cut -d: -f1)
  echo "$1/dev/$dev"
}

# The device of the runs (a copy of the template as simdev created it), the
# image, and the floor's arguments: set by prepare.
dev=$tmp/dev tpl=$tmp/template floor_args=()
"$build/upfw-pack" --keygen "$tmp/maker" >/dev/null

# Packs the image with a file system of $1 MiB and creates the device.
prepare() {  # fs_mib
  head -c $(($1 * 1024 * 1024)) /dev/urandom >"$tmp/fs.bin"
  "$build/upfw-pack" -o "$tmp/upfw.bin" \
    ker="$tmp/ker.bin",version=43.7.0.80,date=2025/1/2 \
    fs="$tmp/fs.bin",version=43.7.0.80,date=2025/1/2 >/dev/null
  rm -rf "$dev" "$tpl"
  "$build/simdev" create "$tpl" >/dev/null
  cp -a "$tpl" "$dev"
  "$build/upfw-pack" --sign "$tmp/maker" -i "$tmp/upfw.bin" -o "$tmp/signed.bin" >/dev/null
  rm -rf "$tmp/trusted"
  cp -a "$tpl" "$tmp/trusted"
  "$build/simdev" trust "$tmp/trusted" "$tmp/maker.pub" >/dev/null
  floor_args=("$tmp/upfw.bin" "$(part "$dev" ker2)" "$(part "$dev" fs2)" "$dev/dev/mtd1")
}

# Every install starts from the device as created: the running bank's boot
# arguments in both environment copies.
reset_env() {  # [device]
  cp "$tpl/dev/mtd1" "$tpl/dev/mtd2" "${1:-$dev}/dev/"
  : >"${1:-$dev}/var/log/sim-events"
}

tool() {  # out_file [image device]
  local image=${2:-$tmp/upfw.bin} device=${3:-$dev}
  reset_env "$device"
  UPDATE_SIM_ROOT=$device "$build/bench/run_timed" "$1" \
    "$build/update-sim" -u "$image" >/dev/null 2>"$tmp/err" ||
    { echo "bench: install failed:" >&2; tail -5 "$tmp/err" >&2; exit 1; }
}

floor() {  # out_file [--signed]
  "$build/bench/run_timed" "$1" "$build/bench/install_floor" ${2:+"$2"} "${floor_args[@]}" ||
    { echo "bench: install_floor failed" >&2; exit 1; }
}

# Runs two timed commands (each given its output file) alternately, in turn
# first, after one untimed run of each; leaves "wall user sys rss" lines in
# the two output files.
alternate() {  # first second first_out second_out
  "$1" /dev/null
  "$2" /dev/null
  : >"$3"
  : >"$4"
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
      "$1" "$3"; "$2" "$4"
    else
      "$2" "$4"; "$1" "$3"
    fi
  done
}

# The install and the floor with a file system of $1 MiB, in
# $tmp/{tool,floor}.$1.
measure() {  # fs_mib
  prepare "$1"
  alternate tool floor "$tmp/tool.$1" "$tmp/floor.$1"
}

# The signed image installed on the device with the trusted key.
signed_tool() {  # out_file
  tool "$1" "$tmp/signed.bin" "$tmp/trusted"
}

signed_floor() {  # out_file
  floor "$1" --signed
}

# The signed install against the unsigned one (40 MiB file system), in
# $tmp/{signed,unsigned}.40, and the signed floor against the unsigned one,
# in $tmp/{signed_floor,floor}.40.
measure_signed() {
  prepare 40
  alternate signed_tool tool "$tmp/signed.40" "$tmp/unsigned.40"
  alternate signed_floor floor "$tmp/signed_floor.40" "$tmp/floor.40"
}

# Prints one comparison's lines: medians, ratio of the medians and the
# spread of the per-round ratios, for wall and CPU time.
report() {  # fs_mib [first_file second_file]
  local mib=$1 t=${2:-$tmp/tool.$1} f=${3:-$tmp/floor.$1}
  local tw tc fw fc
  tw=$(awk '{print $1 / 1000}' "$t" | median)
  tc=$(awk '{print ($2 + $3) / 1000}' "$t" | median)
  fw=$(awk '{print $1 / 1000}' "$f" | median)
  fc=$(awk '{print ($2 + $3) / 1000}' "$f" | median)
  printf '%-22s wall %8.1f ms vs %8.1f ms  ratio %.3f  (rounds: %s)\n' \
    "6 MiB ker + $mib MiB fs" "$tw" "$fw" "$(awk -v a="$tw" -v b="$fw" 'BEGIN {print a / b}')" \
    "$(paste -d' ' "$t" "$f" | awk '{print $1 / $5}' | spread)"
  printf '%-22s cpu  %8.1f ms vs %8.1f ms  ratio %.3f  (rounds: %s)\n' \
    "" "$tc" "$fc" "$(awk -v a="$tc" -v b="$fc" 'BEGIN {print a / b}')" \
    "$(paste -d' ' "$t" "$f" | awk '{print ($2 + $3) / ($6 + $7)}' | spread)"
}

echo "== install (update-sim -u) against the least work (install_floor), $runs rounds"
echo "   medians, install vs floor; per-round ratios: lowest  quartiles  highest"
status=0
for mib in 40 4; do
  measure "$mib"
  report "$mib"
done

echo
echo "== peak memory of the install (max RSS, median)"
rss40=$(awk '{print $4}' "$tmp/tool.40" | median)
rss4=$(awk '{print $4}' "$tmp/tool.4" | median)
printf '6 MiB ker + 40 MiB fs  %6.0f kB\n6 MiB ker +  4 MiB fs  %6.0f kB\n' "$rss40" "$rss4"
if awk -v a="$rss40" -v b="$rss4" 'BEGIN {exit !(a > b * 1.05)}'; then
  echo "bench: peak memory grows with the image" >&2
  status=1
else
  echo "flat: the 40 MiB install needs at most 5 % more than the 4 MiB one"
fi

echo
echo "== signed install (trusted key) against the same image unsigned, $runs rounds"
measure_signed
report 40 "$tmp/signed.40" "$tmp/unsigned.40"
echo "   the least work of each: signed floor against unsigned floor"
report 40 "$tmp/signed_floor.40" "$tmp/floor.40"
echo "   signed install against the signed floor"
report 40 "$tmp/signed.40" "$tmp/signed_floor.40"

if [ "$profile" -eq 1 ]; then
  echo
  echo "== profile of one 40 MiB install (perf, DWARF call graphs)"
  prepare 40
  reset_env
  UPDATE_SIM_ROOT=$dev perf record -q -F 20000 --call-graph dwarf,16384 \
    -o "$tmp/perf.data" "$build/update-sim" -u "$tmp/upfw.bin" >/dev/null 2>&1
  echo "-- where the samples fall: under a call into the simulated platform"
  echo "   (platform::Mtd, the simulated erase utility), in zlib's CRC-32, or"
  echo "   elsewhere in the tool (its loops, image reads, start and exit)"
  perf script -i "$tmp/perf.data" -F ip,sym 2>/dev/null | awk '
    function count() {
      if (!frames) return
      total++
      k = sim ? "simulator" : crc ? "tool: CRC-32 (zlib)" : "tool: the rest"
      n[k]++
    }
    /^[[:space:]]*$/ { count(); frames = sim = crc = 0; next }
    { frames++ }
    /platform::Mtd::|platform::flash_erase/ { sim = 1 }
    /crc32_z/ { crc = 1 }
    END {
      count()
      for (k in n) printf "%6.1f%%  %s\n", 100 * n[k] / total, k
      printf "(%d samples)\n", total
    }' | sort -rn
  echo "-- top functions (self time)"
  perf report -i "$tmp/perf.data" --no-children --sort dso,symbol --stdio \
    -g none 2>/dev/null | grep -E '^ +[0-9]' | head -15 || true
fi
exit "$status"
