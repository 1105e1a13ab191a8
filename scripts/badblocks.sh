#!/usr/bin/env bash
# Bad-block campaign: installs firmware on simulated cameras whose target
# partitions carry random bad-block maps (reproducible from the run's seed)
# and checks that every update either succeeds with partitions that read back
# as the components (read here independently, block by block, and with
# `simdev check`), or fails with a writer or verifier code and leaves the
# running bank booting untouched. Never may an update report success for
# data that does not read back.
#
# Usage: scripts/badblocks.sh [--runs N] [--seed S] [--work DIR] [--keep]
#   --runs N   updates to try (default 100); run i uses seed S + i
# Programs: $UPDATE_SIM, $SIMDEV, $UPFW_PACK, else those of $BUILD_DIR
# (default build/plain). Exit status 0 when every run kept the promise.
set -euo pipefail
. "$(dirname "$0")/campaign.sh"

runs=100 seed=1000 work="" keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift ;;
    --seed) seed=$2; shift ;;
    --work) work=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "badblocks: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
campaign_start badblocks

# Components and their padded forms (what the partitions must hold).
component() {  # name bytes pad_unit
  head -c "$2" /dev/urandom >"$work/$1.bin"
  local padded=$(( ($2 + $3 - 1) / $3 * $3 ))
  { cat "$work/$1.bin"; head -c $((padded - $2)) /dev/zero | tr '\0' '\377'; } >"$work/$1.pad"
}
component ker 100000 2048   # 49 pages: one of the kernel partition's two blocks
component fs 500001 2048    # 245 pages: four of the file system's eight
component bld 70000 131072
"$UPFW_PACK" -o "$work/kerfs.upfw" ker="$work/ker.bin",version=43.7.0.80,date=2025/1/2 \
  fs="$work/fs.bin",version=43.7.0.81,date=2025/1/3 >/dev/null
"$UPFW_PACK" -o "$work/all.upfw" bld="$work/bld.bin",version=43.1.0.3,date=2025/1/1 \
  ker="$work/ker.bin",version=43.7.0.80,date=2025/1/2 \
  fs="$work/fs.bin",version=43.7.0.81,date=2025/1/3 >/dev/null
for bank in 1 2; do
  "$SIMDEV" create "$work/pristine$bank" --small --bank "$bank" >/dev/null
done

# The number N of partition NAME's device mtdN.
mtd_of() { local f; f=$(part_file "$1" "$2"); echo "${f##*/mtd}"; }
info() { sed -n "s/^$2=//p" "$1"; }

# The first `size` bytes of good blocks of a partition, read with dd.
read_back() {  # root part size out
  local dev; dev=$(mtd_of "$1" "$2")
  local file=$1/dev/mtd$dev meta=$1/dev/mtd$dev.info
  local es; es=$(info "$meta" erasesize)
  local bad=",$(info "$meta" bad),"
  local blocks=$(( $(stat -c %s "$file") / es )) b=0 got=0
  : >"$4"
  while [ "$got" -lt "$3" ] && [ "$b" -lt "$blocks" ]; do
    if [[ "$bad" != *",$b,"* ]]; then
      dd if="$file" bs="$es" skip="$b" count=1 status=none >>"$4"
      got=$((got + es))
    fi
    b=$((b + 1))
  done
  truncate -s "$3" "$4"
}

# Good blocks in a partition and blocks a component needs.
good_blocks() {  # root part
  local dev; dev=$(mtd_of "$1" "$2")
  local meta=$1/dev/mtd$dev.info
  local n=$(( $(stat -c %s "$1/dev/mtd$dev") / $(info "$meta" erasesize) ))
  local bad; bad=$(info "$meta" bad)
  echo $(( n - $(echo "$bad" | tr ',' '\n' | grep -c . || true) ))
}

# The codes a failed update may return: writer failures (0x800 | slot bit |
# 1..11) and verifier failures (slot bit | 2..17) of the partition written.
allowed_code() {  # code
  local c=$1 slot w
  for slot in 0x100 0x200 0x400; do
    for w in 1 2 3 4 5 7 8 9 10 11; do [ "$c" -eq $((0x800 | slot | w)) ] && return 0; done
    for w in 2 3 4 8 12 13 14 15 17; do [ "$c" -eq $((slot | w)) ] && return 0; done
  done
  return 1
}

ok=0 refused=0 refused_nofit=0 bad_total=0 faults=0 uboot_runs=0 uboot_lost=0
declare -A codes=()
for ((i = 1; i <= runs; i++)); do
  s=$((seed + i))
  RANDOM=$s
  bank=$((1 + RANDOM % 2)); new=$((3 - bank))
  image=$work/kerfs.upfw; parts=("ker$new" "fs$new")
  if [ $((RANDOM % 4)) -eq 0 ]; then image=$work/all.upfw; parts=(uboot "${parts[@]}"); fi
  dev=$work/run
  rm -rf "$dev"; cp -a "$work/pristine$bank" "$dev"
  # Each block of each target bad with a chance of 1/8, 1/4 or 1/2.
  odds=$((2 ** (1 + RANDOM % 3)))
  map=""
  for part in "${parts[@]}"; do
    m=$(mtd_of "$dev" "$part")
    blocks=$(( $(stat -c %s "$dev/dev/mtd$m") / 131072 ))
    for ((b = 0; b < blocks; b++)); do
      if [ $((RANDOM % odds)) -eq 0 ]; then
        "$SIMDEV" bad "$dev" "mtd$m" "$b" >/dev/null
        map+=" $part:$b"; bad_total=$((bad_total + 1))
      fi
    done
  done
  set +e
  UPDATE_SIM_ROOT=$dev "$UPDATE_SIM" -u "$image" >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  code=$(head -n 1 "$dev/mnt/nand/upfw.log" 2>/dev/null | tr -d '\0' || true)
  fault=""
  # Does every component fit into the good blocks of its partition?
  fits=1
  for part in "${parts[@]}"; do
    case $part in uboot) pad=bld.pad ;; ker*) pad=ker.pad ;; *) pad=fs.pad ;; esac
    need=$(( ($(stat -c %s "$work/$pad") + 131071) / 131072 ))
    [ "$(good_blocks "$dev" "$part")" -ge "$need" ] || fits=0
  done
  if [ -z "$code" ] || [ $((code & 0xFF)) -ne "$rc" ]; then
    fault="exit $rc does not match the result log '$code'"
  elif [ "$code" -eq 0 ]; then
    for part in "${parts[@]}"; do
      case $part in uboot) pad=bld.pad ;; ker*) pad=ker.pad ;; *) pad=fs.pad ;; esac
      read_back "$dev" "$part" "$(stat -c %s "$work/$pad")" "$work/back"
      cmp -s "$work/back" "$work/$pad" || fault+="success, but $part does not read back; "
    done
    "$SIMDEV" check "$dev" >"$work/check" 2>&1 || fault+="success, but simdev check: $(tr '\n' ' ' <"$work/check"); "
    "$SIMDEV" boot "$dev" >"$work/boot" 2>&1 && grep -q "bank $new" "$work/boot" ||
      fault+="success, but does not boot bank $new: $(cat "$work/boot"); "
    [ "$fits" -eq 1 ] || fault+="success, although a component cannot fit; "
    ok=$((ok + 1))
  else
    allowed_code "$code" || fault="failed with code $code, not a writer or verifier code"
    # The running bank still boots, untouched.
    "$SIMDEV" boot "$dev" >"$work/boot" 2>&1 && grep -q "bank $bank" "$work/boot" ||
      fault+="failure, and bank $bank does not boot: $(cat "$work/boot"); "
    for part in "ker$bank" "fs$bank"; do
      m=$(mtd_of "$dev" "$part")
      cmp -s "$dev/dev/mtd$m" "$work/pristine$bank/dev/mtd$m" || fault+="running $part changed; "
    done
    refused=$((refused + 1))
    # The boot loader has a single partition: after a failure it holds the
    # old or the new boot loader, or none (the device cannot start again).
    if [ "${parts[0]}" = uboot ]; then
      uboot_runs=$((uboot_runs + 1))
      m=$(mtd_of "$dev" uboot)
      read_back "$dev" uboot "$(stat -c %s "$work/bld.pad")" "$work/back"
      cmp -s "$dev/dev/mtd$m" "$work/pristine$bank/dev/mtd$m" || cmp -s "$work/back" "$work/bld.pad" ||
        uboot_lost=$((uboot_lost + 1))
    fi
    [ "$fits" -eq 1 ] || refused_nofit=$((refused_nofit + 1))
    codes[$(printf '0x%x' "$code")]=$(( ${codes[$(printf '0x%x' "$code")]:-0} + 1 ))
  fi
  if [ -n "$fault" ]; then
    faults=$((faults + 1))
    echo "FAULT seed $s (bank $bank, bad:$map): $fault"
  fi
done
echo "badblocks: $runs updates, $bad_total bad blocks; $ok succeeded and read back;" \
  "$refused failed with a writer/verifier code ($refused_nofit of them could not fit)"
echo "  failed updates that carried a boot loader: $uboot_runs; boot loader left unrecoverable: $uboot_lost"
for c in "${!codes[@]}"; do echo "  code $c: ${codes[$c]}"; done | sort
if [ "$faults" -eq 0 ]; then echo "badblocks: every update kept the promise"; else echo "badblocks: $faults FAULTS"; fi
[ "$faults" -eq 0 ]
