#!/usr/bin/env bash
# Power-cut campaign: proves on the simulated camera that a power cut at any
# flash operation of a setting change, a bank switch or an update, of an
# unsigned image or of a signed one on a camera that trusts its key, leaves a
# device that boots a complete bank.
#
# For each scenario: run it once uninterrupted on a copy of a fresh small
# device and count its flash operations (UPDATE_SIM_COUNT_OPS), then run it
# again on a fresh copy for each cut point (UPDATE_SIM_POWER_CUT=k), load the
# environment with the tool, boot with simdev and check the invariants with
# `simdev verify` (against the device before the run and after the
# uninterrupted run).
#
# Usage: scripts/powercut.sh [--full] [--points N] [--seed S] [--jobs J]
#                            [--work DIR] [--keep] [SCENARIO...]
#   --full      every cut point (default: N evenly spread points, default 24,
#               plus, for every environment copy write, its first and last
#               operation, the first of each kind (erase, program) and the
#               operation after it; more of the final save (the switch); and
#               the final operation)
#   SCENARIO    setvar-nand setvar-nor switch update-bank1 update-bank2
#               update-uboot update-signed (default: all); update-signed
#               installs a signed image with a boot loader, command program
#               and tool component on a camera holding the trusted key (the
#               signature check itself writes no flash: no cut falls in it)
# Programs: $UPDATE_SIM, $SIMDEV, $UPFW_PACK, else those of $BUILD_DIR
# (default build/plain). Exit status 0 when every invariant held at every cut
# point tried (a boot loader left unrecoverable is reported, not failed).
set -euo pipefail
. "$(dirname "$0")/campaign.sh"

full=0 points=24 seed=1 jobs=2 work="" keep=0 scenarios=()
while [ $# -gt 0 ]; do
  case $1 in
    --full) full=1 ;;
    --points) points=$2; shift ;;
    --seed) seed=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --work) work=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,28p' "$0"; exit 0 ;;
    -*) echo "powercut: unknown option $1" >&2; exit 2 ;;
    *) scenarios+=("$1") ;;
  esac
  shift
done
[ ${#scenarios[@]} -gt 0 ] ||
  scenarios=(setvar-nand setvar-nor switch update-bank1 update-bank2 update-uboot
    update-signed)
campaign_start powercut

# Per scenario: simdev create options, whether the camera trusts the key,
# the command line, the partitions the run may write.
scenario() {
  trust=0
  case $1 in
    setvar-nand) create=(--small); cmd=(--sn QV2501010042 --serverip 10.1.2.3); targets=() ;;
    setvar-nor) create=(--small --nor-env); cmd=(--sn QV2501010042 --serverip 10.1.2.3); targets=() ;;
    switch) create=(--small); cmd=(-S 2); targets=() ;;
    update-bank1) create=(--small); cmd=(-u "$work/kerfs.upfw"); targets=(ker2 fs2) ;;
    update-bank2) create=(--small --bank 2); cmd=(-u "$work/kerfs.upfw"); targets=(ker1 fs1) ;;
    update-uboot) create=(--small); cmd=(-u "$work/uboot.upfw"); targets=(uboot ker2 fs2) ;;
    update-signed) create=(--small); trust=1; cmd=(-u "$work/signed.upfw"); targets=(uboot ker2 fs2) ;;
    *) echo "powercut: unknown scenario $1" >&2; exit 2 ;;
  esac
}

# One cut point: prints "k held|lost|FAIL detail".
cut_point() {  # dir seed k targets...
  local dir=$1 seed=$2 k=$3; shift 3
  local run=$dir/run-$k rc
  rm -rf "$run"
  cp -a "$dir/pristine" "$run"
  set +e
  UPDATE_SIM_ROOT=$run UPDATE_SIM_POWER_CUT=$k UPDATE_SIM_SEED=$seed \
    "$UPDATE_SIM" "${CMD[@]}" >/dev/null 2>&1
  rc=$?
  set -e
  local last; last=$(tail -n 1 "$run/var/log/sim-events" 2>/dev/null || true)
  if [ "$rc" -ne 137 ] || [[ "$last" != "power cut at op $k:"* ]]; then
    echo "$k FAIL no power cut (exit $rc, last event '$last')"
  elif ! UPDATE_SIM_ROOT=$run "$UPDATE_SIM" >"$run.out" 2>"$run.err" || [ -s "$run.err" ]; then
    echo "$k FAIL the tool does not load the environment: $(head -c 200 "$run.err" | tr '\n' ' ')"
  elif ! "$SIMDEV" boot "$run" >"$run.out" 2>&1; then
    echo "$k FAIL $(tr '\n' ' ' <"$run.out")"
  else
    set +e
    "$SIMDEV" verify "$run" "$dir/pristine" "$dir/after" "$@" >"$run.out" 2>&1
    rc=$?
    set -e
    case $rc in
      0) echo "$k held" ;;
      3) echo "$k lost" ;;
      *) echo "$k FAIL $(grep '^FAIL' "$run.out" | tr '\n' ' ')" ;;
    esac
  fi
  rm -rf "$run" "$run.out" "$run.err"
}
export -f cut_point

# Cut points of a sample: evenly spread, plus the edges of every environment
# copy write (a run of operations on /dev/mtd1 or /dev/mtd2) and the
# operation after each, more of the last two (the final save), and the final
# operation.
sample_points() {  # events total
  local events=$1 total=$2
  {
    local i
    for ((i = 1; i <= points; i++)); do echo $(( (i * total + points) / (points + 1) )); done
    echo "$total"
    awk '/^flash op / {
           n = $3 + 0; dev = $5; kind = $4
           if (dev != prev) {
             if (env) { runs++; s[runs] = start; l[runs] = last }
             start = n
           } else if (kind != prevkind && env) print n
           prev = dev; prevkind = kind; last = n
           env = (dev == "/dev/mtd1" || dev == "/dev/mtd2")
         }
         END {
           if (env) { runs++; s[runs] = start; l[runs] = last }
           for (r = 1; r <= runs; r++) {
             print s[r]; print l[r]; print l[r] + 1
             if (r > runs - 2) { print s[r] + 1; print int((s[r] + l[r]) / 2); print l[r] - 1 }
           }
         }' "$events" |
      tr -d ':'
  } | awk -v t="$total" '$1 >= 1 && $1 <= t' | sort -n -u
}

# "3 4 5 9" -> "3-5 9"
ranges() {
  awk '{ if (NR == 1) { s = $1; p = $1 } else if ($1 == p + 1) { p = $1 }
         else { printf "%s%s ", s, (s == p ? "" : "-" p); s = $1; p = $1 } }
       END { if (NR) printf "%s%s", s, (s == p ? "" : "-" p) }'
}

make_images
status=0
printf '%-13s %6s %6s %6s %6s %s\n' scenario ops tried held failed "held, boot loader lost"
for name in "${scenarios[@]}"; do
  scenario "$name"
  dir=$work/$name
  rm -rf "$dir"; mkdir -p "$dir"
  new_device "$dir/pristine" "$trust" "${create[@]}"
  cp -a "$dir/pristine" "$dir/after"
  UPDATE_SIM_ROOT=$dir/after UPDATE_SIM_COUNT_OPS=1 "$UPDATE_SIM" "${cmd[@]}" \
    >"$dir/after.out" 2>&1 || { echo "$name: the uninterrupted run failed:"; tail -5 "$dir/after.out"; status=1; continue; }
  total=$(sed -n 's/^flash ops //p' "$dir/after/var/log/sim-events")
  grep '^flash op ' "$dir/after/var/log/sim-events" >"$dir/ops"
  "$SIMDEV" verify "$dir/after" "$dir/pristine" "$dir/after" "${targets[@]}" >"$dir/self" ||
    { echo "$name: the uninterrupted run breaks the invariants:"; cat "$dir/self"; status=1; continue; }
  if [ "$full" -eq 1 ]; then seq 1 "$total" >"$dir/points"; else sample_points "$dir/ops" "$total" >"$dir/points"; fi
  CMD_TEXT=$(printf '%q ' "${cmd[@]}")
  xargs -P "$jobs" -I{} bash -c "CMD=($CMD_TEXT); cut_point \"\$@\"" _ "$dir" "$seed" {} "${targets[@]}" \
    <"$dir/points" | sort -n >"$dir/results"
  tried=$(wc -l <"$dir/results")
  held=$(grep -c ' held$' "$dir/results" || true)
  lost=$(grep -c ' lost$' "$dir/results" || true)
  failed=$(grep -c ' FAIL ' "$dir/results" || true)
  lost_text="-"
  if [ "$lost" -gt 0 ]; then
    lost_text="$lost (cut points $(awk '$2 == "lost" { print $1 }' "$dir/results" | ranges))"
  fi
  printf '%-13s %6s %6s %6s %6s %s\n' "$name" "$total" "$tried" "$held" "$failed" "$lost_text"
  if [ "$failed" -gt 0 ]; then
    status=1
    grep ' FAIL ' "$dir/results" | head -20 | sed "s/^/  $name seed $seed cut /"
  fi
done
[ "$status" -eq 0 ] && echo "powercut: every invariant held" || echo "powercut: FAILED"
exit "$status"
