#!/usr/bin/env bash
# I/O-fault campaign: proves on the simulated camera that an erase, a page
# program, a flash read, a bad-block query, an image read, a file write or a
# file open failing at any point of a setting change, a bank switch, an
# update or an analysis, of unsigned images and of signed images on a camera
# that trusts their key, never makes the tool lie, hang, crash or break the
# device.
#
# For each scenario: run it once on a copy of a fresh small device, counting
# the calls of every kind (UPDATE_SIM_COUNT_CALLS), then again on a fresh
# copy for each chosen call of each kind (UPDATE_SIM_FAIL=KIND:N:ERRNO) and
# check, per run:
#   - it neither hangs (30 s), crashes nor reports a sanitizer error;
#   - a logged run (-u, -a) leaves a result log whose code is its exit
#     status (and an update's exit status 0 only with a log saying 0), or,
#     when the log itself cannot be written, none and exit status 19;
#   - the failure is named on standard error (a line the uninterrupted run
#     does not print);
#   - `simdev verify` against the device before and after the uninterrupted
#     run: a valid environment holding old or new values, a bank that boots
#     whole, nothing changed outside the scenario's partitions, the boot
#     loader not lost;
#   - exit status 0 only when the environment is the uninterrupted run's,
#     every recorded partition reads back with its CRC (`simdev check`) and
#     the files the run writes are the uninterrupted run's;
#   - an image read failing before the run's first flash operation (the
#     header, the trusted keys, the signature and digest checks) ends in a
#     refusal or failure with no flash operation and every file and
#     partition as it was (the result log apart).
#
# Usage: scripts/faults.sh [--full] [--points N] [--errno E] [--sticky]
#                          [--all] [--jobs J] [--work DIR] [--keep]
#                          [SCENARIO[:KIND]...]
#   --full      every call of every kind (default: the first two, the last
#               two and N evenly spread calls of each kind, default 8)
#   --errno E   the error injected (default EIO); --sticky: every call of
#               the kind from the chosen one on fails
#   --all       also the scenario:kind pairs listed as known violations
#               below (skipped otherwise: they are what remains to mend)
#   SCENARIO    setvar-nand setvar-nor switch update-bank1 update-bank2
#               uboot-bank1 uboot-bank2 analysis signed-uboot
#               signed-analysis (default: all); the signed ones run on a
#               camera holding a trusted key: signed-uboot installs a signed
#               image with a boot loader, command program and tool
#               component, signed-analysis runs -a on it
#   KIND        erase program read badblock image-read file-write file-open
# Programs: $UPDATE_SIM, $SIMDEV, $UPFW_PACK, else those of $BUILD_DIR
# (default build/plain). Exit status 0 when every invariant held at every
# point tried.
set -euo pipefail
. "$(dirname "$0")/campaign.sh"

kinds_all=(erase program read badblock image-read file-write file-open)
scenarios_all=(setvar-nand setvar-nor switch update-bank1 update-bank2
  uboot-bank1 uboot-bank2 analysis signed-uboot signed-analysis)

# scenario:kind pairs where the campaign finds violations today: none.
known=(
)

full=0 points=8 err=EIO sticky="" all=0 jobs=2 work="" keep=0 picks=()
while [ $# -gt 0 ]; do
  case $1 in
    --full) full=1 ;;
    --points) points=$2; shift ;;
    --errno) err=$2; shift ;;
    --sticky) sticky=:sticky ;;
    --all) all=1 ;;
    --jobs) jobs=$2; shift ;;
    --work) work=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,49p' "$0"; exit 0 ;;
    -*) echo "faults: unknown option $1" >&2; exit 2 ;;
    *) picks+=("$1") ;;
  esac
  shift
done
[ ${#picks[@]} -gt 0 ] || picks=("${scenarios_all[@]}")
campaign_start faults

# Per scenario: simdev create options, whether the camera trusts the key,
# the command line, whether it keeps a result log, the partitions it may
# write.
scenario() {
  logged=0 trust=0
  case $1 in
    setvar-nand) create=(--small); cmd=(--sn QV2501010042 --serverip 10.1.2.3); targets=() ;;
    setvar-nor) create=(--small --nor-env); cmd=(--sn QV2501010042 --serverip 10.1.2.3); targets=() ;;
    switch) create=(--small); cmd=(-S 2); targets=() ;;
    update-bank1) create=(--small); cmd=(-u "$work/kerfs.upfw"); logged=1; targets=(ker2 fs2) ;;
    update-bank2) create=(--small --bank 2); cmd=(-u "$work/kerfs.upfw"); logged=1; targets=(ker1 fs1) ;;
    uboot-bank1) create=(--small); cmd=(-u "$work/uboot.upfw"); logged=1; targets=(uboot ker2 fs2) ;;
    uboot-bank2) create=(--small --bank 2); cmd=(-u "$work/uboot.upfw"); logged=1; targets=(uboot ker1 fs1) ;;
    analysis) create=(--small); cmd=(-a "$work/cmd.upfw"); logged=1; targets=() ;;
    signed-uboot) create=(--small); trust=1; cmd=(-u "$work/signed.upfw"); logged=1; targets=(uboot ker2 fs2) ;;
    signed-analysis) create=(--small); trust=1; cmd=(-a "$work/signed.upfw"); logged=1; targets=() ;;
    *) echo "faults: unknown scenario $1" >&2; exit 2 ;;
  esac
}

# One point: prints "KIND N held|unreached|VIOLATION reasons".
fault_point() {  # dir kind k logged targets...
  local dir=$1 kind=$2 k=$3 logged=$4; shift 4
  local run=$dir/run-$kind-$k rc v=() count_ops=0
  rm -rf "$run"
  cp -a "$dir/pristine" "$run"
  # Image reads: are they before the first flash operation?
  [ "$kind" != image-read ] || count_ops=1
  set +e
  UPDATE_SIM_ROOT=$run UPDATE_SIM_FAIL=$kind:$k:$FAULT_ERRNO$FAULT_STICKY \
    UPDATE_SIM_COUNT_OPS=$count_ops timeout -k 5 30 "$UPDATE_SIM" "${CMD[@]}" >"$run.out" 2>"$run.err"
  rc=$?
  set -e
  if ! grep -q "^fault at $kind call $k:" "$run/var/log/sim-events" 2>/dev/null; then
    echo "$kind $k unreached (exit $rc)"
    rm -rf "$run" "$run.out" "$run.err"
    return
  fi
  [ "$logged" -eq 0 ] || check_log "$run" "$rc" "${CMD[0]}"
  grep -qvxF -f "$dir/after.err" "$run.err" ||
    v+=("failure not named on stderr (exit $rc)")
  if [ "$kind" = image-read ] &&
    awk '/^flash op [0-9]/ { exit 1 } /^fault at / { exit 0 }' "$run/var/log/sim-events"; then
    [ "$rc" -ne 0 ] || v+=("exit 0 after an image read failed in the checks")
    ! grep -q '^flash op [0-9]' "$run/var/log/sim-events" ||
      v+=("flash written after an image read failed in the checks")
    diff -rq --no-dereference -x upfw.log -x sim-events "$dir/pristine" "$run" >"$run.v" ||
      v+=("changed after an image read failed in the checks: $(head -3 "$run.v" |
        sed "s|$dir/pristine|BEFORE|g; s|$run|AFTER|g" | tr '\n' ' ')")
  fi
  check_run "$run" "$dir" "$rc" "$@"
  if [ "$rc" -eq 0 ]; then
    "$SIMDEV" printenv "$run" >"$run.env" 2>/dev/null || true
    cmp -s "$run.env" "$dir/after.env" || v+=("exit 0 with an environment the run did not finish")
    "$SIMDEV" check "$run" >"$run.v" 2>&1 || v+=("exit 0, $(grep -v 'crc32 0x' "$run.v" | tr '\n' ' ')")
    local f
    for f in dev/shm/update mnt/nand/vur2/VUR_config.bin; do
      [ ! -e "$dir/after/$f" ] || cmp -s "$run/$f" "$dir/after/$f" || v+=("exit 0, /$f differs")
    done
  fi
  if [ ${#v[@]} -eq 0 ]; then
    echo "$kind $k held"
  else
    local IFS=';'
    echo "$kind $k VIOLATION ${v[*]}"
  fi
  rm -rf "$run" "$run.out" "$run.err" "$run.v" "$run.env"
}
export -f fault_point

# One row of the report: scenario kind calls tried held violated [note].
row() {
  printf '%-15s %-10s %6s %6s %6s %9s' "${@:1:6}"
  [ $# -lt 7 ] || printf ' %s' "$7"
  printf '\n'
}

is_known() { local p; for p in "${known[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }

make_images
: >"$work/violations"
export FAULT_ERRNO=$err FAULT_STICKY=$sticky
status=0
row scenario kind calls tried held violated note
for pick in "${picks[@]}"; do
  name=${pick%%:*}
  kinds=("${kinds_all[@]}")
  [ "$pick" = "$name" ] || kinds=("${pick#*:}")
  scenario "$name"
  dir=$work/$name
  rm -rf "$dir"; mkdir -p "$dir"
  new_device "$dir/pristine" "$trust" "${create[@]}"
  # A camera updated before: the last update's success is on record.
  mkdir -p "$dir/pristine/mnt/nand"
  { printf '0\n'; head -c 254 /dev/zero; printf 'update success!\n'; head -c 240 /dev/zero; } \
    >"$dir/pristine/mnt/nand/upfw.log"
  cp -a "$dir/pristine" "$dir/after"
  if ! UPDATE_SIM_ROOT=$dir/after UPDATE_SIM_COUNT_CALLS=1 "$UPDATE_SIM" "${cmd[@]}" \
    >"$dir/after.out" 2>"$dir/after.err"; then
    echo "$name: the run without faults failed:"; tail -5 "$dir/after.err"; status=1; continue
  fi
  "$SIMDEV" printenv "$dir/after" >"$dir/after.env" 2>/dev/null
  calls=$(grep '^calls ' "$dir/after/var/log/sim-events" | tail -n 1)
  CMD_TEXT=$(printf '%q ' "${cmd[@]}")
  for kind in "${kinds[@]}"; do
    count=$(tr ' ' '\n' <<<"$calls" | sed -n "s/^$kind=//p")
    if [ "$all" -eq 0 ] && [ "$pick" = "$name" ] && is_known "$name:$kind"; then
      row "$name" "$kind" "$count" - - - "known violation, skipped"
      continue
    fi
    if [ "$count" -eq 0 ]; then
      row "$name" "$kind" 0 0 0 0
      continue
    fi
    if [ "$full" -eq 1 ]; then seq 1 "$count"; else spread_points "$count"; fi >"$dir/points-$kind"
    xargs -P "$jobs" -I{} bash -c "CMD=($CMD_TEXT); fault_point \"\$@\"" _ \
      "$dir" "$kind" {} "$logged" "${targets[@]}" <"$dir/points-$kind" |
      sort -k2,2n >"$dir/results-$kind"
    tried=$(grep -vc ' unreached' "$dir/results-$kind" || true)
    held=$(grep -c ' held$' "$dir/results-$kind" || true)
    bad=$(grep -c ' VIOLATION ' "$dir/results-$kind" || true)
    note=""
    is_known "$name:$kind" && note="known"
    row "$name" "$kind" "$count" "$tried" "$held" "$bad" "$note"
    if [ "$bad" -gt 0 ]; then
      is_known "$name:$kind" || status=1
      sed -n "s/^\(.* VIOLATION .*\)/$name \1/p" "$dir/results-$kind" >>"$work/violations"
      grep ' VIOLATION ' "$dir/results-$kind" | head -n 5 | sed "s/^/  $name /"
    fi
  done
done
if [ "$keep" -eq 1 ] && [ -s "$work/violations" ]; then
  echo "faults: every violation is listed in $work/violations"
fi
[ "$status" -eq 0 ] && echo "faults: every invariant held" || echo "faults: FAILED"
exit "$status"
