#!/usr/bin/env bash
# Image-rewrite campaign: proves on the simulated camera that a camera
# holding a trusted key writes, extracts, records and switches to only what
# the key signed, even when the image file is rewritten while `update` runs.
#
# The image is signed.upfw (boot loader, command program, kernel, file
# system and tool component, signed by the camera's trusted key), the
# replacement tampered.upfw (every component changed, the CRC-32s in its
# header recomputed, the signed trailer kept). For each scenario: run it once
# untouched on a copy of a fresh small device, counting its flash operations
# (UPDATE_SIM_COUNT_OPS), then again on a fresh copy with a fresh copy of the
# image for each chosen operation N, the image rewritten in place with the
# replacement when operation N begins (UPDATE_SIM_REWRITE_IMAGE), and check,
# per run:
#   - it neither hangs (30 s), crashes nor reports a sanitizer error;
#   - the result log's code is the exit status (a successful -a keeps none);
#   - the device boots, and `simdev verify` holds against the device before
#     and after the untouched run, the boot loader included;
#   - bootargs/bootcmd switched only to the untouched run's, and only when
#     the new bank's kernel and file system hold exactly the signed ones;
#   - every partition the run may write holds what it held before, is blank
#     or holds exactly the signed component; the boot loader's holds the old
#     or the signed boot loader;
#   - /dev/shm/update and /mnt/nand/vur2/VUR_config.bin are absent or
#     exactly the signed component, and no *.part file is left;
#   - exit status 0 exactly when the run switched (-u), only with the signed
#     command program extracted (-a).
# No failure code is asserted: which check notices the change (the writer,
# the read-back, the extraction) depends on when it happens.
#
# Usage: scripts/rewrite.sh [--full] [--points N] [--jobs J] [--work DIR]
#                           [--keep] [SCENARIO...]
#   --full      every operation (default: the first two and the last two,
#               the first and last of every run of one kind on one device,
#               and N evenly spread, default 16)
#   SCENARIO    update-bank1 update-bank2 analysis (default: all)
# Programs: $UPDATE_SIM, $SIMDEV, $UPFW_PACK, else those of $BUILD_DIR
# (default build/plain). Exit status 0 when every check held at every
# operation tried.
set -euo pipefail
. "$(dirname "$0")/campaign.sh"

full=0 points=16 jobs=2 work="" keep=0 scenarios=()
while [ $# -gt 0 ]; do
  case $1 in
    --full) full=1 ;;
    --points) points=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --work) work=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,39p' "$0"; exit 0 ;;
    -*) echo "rewrite: unknown option $1" >&2; exit 2 ;;
    *) scenarios+=("$1") ;;
  esac
  shift
done
[ ${#scenarios[@]} -gt 0 ] || scenarios=(update-bank1 update-bank2 analysis)
campaign_start rewrite

# Per scenario: simdev create options, the option run on the image, the
# partitions the run may write.
scenario() {
  case $1 in
    update-bank1) create=(--small); opt=-u; targets=(uboot ker2 fs2) ;;
    update-bank2) create=(--small --bank 2); opt=-u; targets=(uboot ker1 fs1) ;;
    analysis) create=(--small); opt=-a; targets=() ;;
    *) echo "rewrite: unknown scenario $1" >&2; exit 2 ;;
  esac
}

boot_vars() { "$SIMDEV" printenv "$1" 2>/dev/null | grep -E '^boot(args|cmd)=' || true; }
blank() { [ "$(tr -d '\377' <"$1" | head -c 1 | wc -c)" -eq 0 ]; }
export -f boot_vars blank

# One rewrite point: prints "N held|unreached|VIOLATION reasons" and
# whether the run switched or extracted.
rewrite_point() {  # dir opt k targets...
  local dir=$1 opt=$2 k=$3; shift 3
  local run=$dir/run-$k rc v=() done=no
  rm -rf "$run"
  cp -a "$dir/pristine" "$run"
  cp "$SIGNED" "$run.img"
  set +e
  UPDATE_SIM_ROOT=$run UPDATE_SIM_REWRITE_IMAGE=$k:$TAMPERED:$run.img \
    timeout -k 5 30 "$UPDATE_SIM" "$opt" "$run.img" >"$run.out" 2>"$run.err"
  rc=$?
  set -e
  if ! grep -q "^image rewritten at op $k: .*[^)]$" "$run/var/log/sim-events" 2>/dev/null; then
    echo "$k unreached (exit $rc)"
    rm -rf "$run" "$run".*
    return
  fi
  check_run "$run" "$dir" "$rc" "$@"
  check_log "$run" "$rc" "$opt"
  local p f
  for p in "$@"; do
    f=$(part_file "$run" "$p")
    cmp -s "$f" "$(part_file "$dir/pristine" "$p")" || cmp -s "$f" "$(part_file "$dir/after" "$p")" ||
      { [ "$p" != uboot ] && blank "$f"; } ||
      v+=("$p holds neither its old bytes, blank nor the signed component")
  done
  boot_vars "$run" >"$run.boot"
  if ! cmp -s "$run.boot" "$dir/before.boot"; then
    done=switched
    cmp -s "$run.boot" "$dir/after.boot" || v+=("boot variables neither the old nor the new ones")
    for p in "$@"; do
      [ "$p" = uboot ] || cmp -s "$(part_file "$run" "$p")" "$(part_file "$dir/after" "$p")" ||
        v+=("switched with $p not the signed component")
    done
  fi
  for f in "dev/shm/update:$SIGNED_CMD" "mnt/nand/vur2/VUR_config.bin:$SIGNED_TOOL"; do
    [ ! -e "$run/${f%%:*}" ] || cmp -s "$run/${f%%:*}" "${f#*:}" ||
      v+=("/${f%%:*} is not the signed component")
  done
  [ "$opt" != -a ] || [ ! -e "$run/dev/shm/update" ] || done=extracted
  [ -z "$(find "$run" -name '*.part')" ] || v+=("left $(find "$run" -name '*.part' | sed "s|^$run||")")
  if [ "$opt" = -u ]; then
    [ "$rc" -eq 0 ] && [ "$done" = no ] && v+=("exit 0 without the switch")
    [ "$rc" -ne 0 ] && [ "$done" = switched ] && v+=("switched with exit $rc")
  else
    [ "$rc" -eq 0 ] && [ "$done" = no ] && v+=("exit 0 without the command program")
  fi
  if [ ${#v[@]} -eq 0 ]; then
    echo "$k held $done"
  else
    local IFS=';'
    echo "$k VIOLATION ${v[*]}"
  fi
  rm -rf "$run" "$run".*
}
export -f rewrite_point

# Points of a sample: spread_points and the first and last operation of
# every run of one kind (erase, program) on one device.
sample_points() {  # ops total
  {
    spread_points "$2"
    awk '{ n = $3 + 0; key = $4 " " $5
           if (key != prev) { if (NR > 1) print last; print n }
           prev = key; last = n }
         END { if (NR) print last }' "$1"
  } | sort -n -u
}

make_images
# The signed command program and tool component as an untouched run
# extracts them.
for o in -a -u; do
  new_device "$work/signed$o" 1 --small
  UPDATE_SIM_ROOT=$work/signed$o "$UPDATE_SIM" "$o" "$work/signed.upfw" >/dev/null 2>&1 ||
    { echo "rewrite: the untouched $o run fails"; exit 1; }
done
export SIGNED=$work/signed.upfw TAMPERED=$work/tampered.upfw
export SIGNED_CMD=$work/signed-a/dev/shm/update
export SIGNED_TOOL=$work/signed-u/mnt/nand/vur2/VUR_config.bin

status=0
printf '%-13s %6s %6s %6s %8s %9s %8s\n' scenario ops tried held switched extracted violated
for name in "${scenarios[@]}"; do
  scenario "$name"
  dir=$work/$name
  rm -rf "$dir"; mkdir -p "$dir"
  new_device "$dir/pristine" 1 "${create[@]}"
  cp -a "$dir/pristine" "$dir/after"
  UPDATE_SIM_ROOT=$dir/after UPDATE_SIM_COUNT_OPS=1 "$UPDATE_SIM" "$opt" "$SIGNED" \
    >"$dir/after.out" 2>&1 || { echo "$name: the untouched run failed:"; tail -5 "$dir/after.out"; status=1; continue; }
  total=$(sed -n 's/^flash ops //p' "$dir/after/var/log/sim-events")
  grep '^flash op ' "$dir/after/var/log/sim-events" >"$dir/ops"
  boot_vars "$dir/pristine" >"$dir/before.boot"
  boot_vars "$dir/after" >"$dir/after.boot"
  if [ "$full" -eq 1 ]; then seq 1 "$total"; else sample_points "$dir/ops" "$total"; fi >"$dir/points"
  xargs -P "$jobs" -I{} bash -c 'rewrite_point "$@"' _ "$dir" "$opt" {} "${targets[@]}" \
    <"$dir/points" | sort -n >"$dir/results"
  tried=$(grep -vc ' unreached' "$dir/results" || true)
  held=$(grep -c ' held ' "$dir/results" || true)
  switched=$(grep -c ' held switched$' "$dir/results" || true)
  extracted=$(grep -c ' held extracted$' "$dir/results" || true)
  bad=$(grep -c ' VIOLATION ' "$dir/results" || true)
  printf '%-13s %6s %6s %6s %8s %9s %8s\n' "$name" "$total" "$tried" "$held" "$switched" "$extracted" "$bad"
  if [ "$bad" -gt 0 ] || [ "$tried" -lt "$(wc -l <"$dir/points")" ]; then
    status=1
    grep -v ' held ' "$dir/results" | head -20 | sed "s/^/  $name rewrite at op /"
  fi
done
[ "$status" -eq 0 ] && echo "rewrite: every check held" || echo "rewrite: FAILED"
exit "$status"
