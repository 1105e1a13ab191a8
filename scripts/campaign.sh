# Shared by the campaigns on the simulated camera (powercut.sh, faults.sh,
# rewrite.sh, badblocks.sh), sourced after `set -euo pipefail`: the
# programs, the work directory, the upgrade images, the devices and the
# helpers the checks share.

# The programs: $UPDATE_SIM, $SIMDEV, $UPFW_PACK, else those of $BUILD_DIR
# (default build/plain).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/plain}
UPDATE_SIM=${UPDATE_SIM:-$build/update-sim}
SIMDEV=${SIMDEV:-$build/simdev}
UPFW_PACK=${UPFW_PACK:-$build/upfw-pack}
export UPDATE_SIM SIMDEV

# campaign_start NAME: checks the programs are built and makes $work (a new
# temporary directory unless given), removed at exit unless $keep is 1.
campaign_start() {
  local p
  for p in "$UPDATE_SIM" "$SIMDEV" "$UPFW_PACK"; do
    [ -x "$p" ] || { echo "$1: $p is not built" >&2; exit 2; }
  done
  if [ -z "$work" ]; then work=$(mktemp -d); fi
  mkdir -p "$work"
  [ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
}

# The upgrade images in $work: kernel and file system (kerfs.upfw); the same
# with a boot loader whose minor byte matches the installed one (43.1.0.2)
# and is newer (uboot.upfw); the same with a command program (cmd.upfw).
# Signed by the key pair maker.key / maker.key.pub: the boot loader, kernel
# and file system with a command program and a tool component
# (signed.upfw); and its tampered copy, every component's bytes changed
# and their CRC-32s in the header recomputed, the signed trailer kept
# (tampered.upfw, the same size and layout).
make_images() {
  head -c 100000 /dev/urandom >"$work/ker.bin"
  head -c 300001 /dev/urandom >"$work/fs.bin"
  head -c 70000 /dev/urandom >"$work/bld.bin"
  head -c 3000 /dev/urandom >"$work/tool.bin"
  printf '#!/bin/sh\necho hello from update\n' >"$work/cmd.bin"
  local -A attrs=([cmd]=",version=0.1.0.1" [bld]=",version=43.1.0.3,date=2025/1/1"
    [ker]=",version=43.7.0.80,date=2025/1/2" [fs]=",version=43.7.0.81,date=2025/1/3"
    [tool]="")
  local ker=ker="$work/ker.bin${attrs[ker]}" fs=fs="$work/fs.bin${attrs[fs]}"
  "$UPFW_PACK" -o "$work/kerfs.upfw" "$ker" "$fs" >/dev/null
  "$UPFW_PACK" -o "$work/uboot.upfw" bld="$work/bld.bin${attrs[bld]}" "$ker" "$fs" >/dev/null
  "$UPFW_PACK" -o "$work/cmd.upfw" cmd="$work/cmd.bin${attrs[cmd]}" "$ker" "$fs" >/dev/null

  local c plain=() changed=()
  for c in cmd bld ker fs tool; do
    tr '\000-\377' '\001-\377\000' <"$work/$c.bin" >"$work/$c.changed"
    plain+=("$c=$work/$c.bin${attrs[$c]}")
    changed+=("$c=$work/$c.changed${attrs[$c]}")
  done
  "$UPFW_PACK" --keygen "$work/maker.key" >/dev/null
  "$UPFW_PACK" -o "$work/unsigned.upfw" "${plain[@]}" >/dev/null
  "$UPFW_PACK" --sign "$work/maker.key" -i "$work/unsigned.upfw" \
    -o "$work/signed.upfw" >/dev/null
  "$UPFW_PACK" -o "$work/tampered.upfw" "${changed[@]}" >/dev/null
  tail -c +$(($(stat -c %s "$work/unsigned.upfw") + 1)) "$work/signed.upfw" \
    >>"$work/tampered.upfw"
}

# new_device ROOT TRUST CREATE_OPTION...: a fresh simulated camera; with
# TRUST 1 it holds maker.key.pub as its trusted key.
new_device() {
  local dev=$1 trust=$2; shift 2
  "$SIMDEV" create "$dev" "$@" >/dev/null
  [ "$trust" -eq 0 ] || "$SIMDEV" trust "$dev" "$work/maker.key.pub"
}

# The raw file of partition NAME of device ROOT (ROOT/dev/mtdN).
part_file() {  # root name
  echo "$1/dev/$(awk -v n="\"$2\"" '$4 == n { sub(":", "", $1); print $1 }' "$1/proc/mtd")"
}

# The code recorded in a result log, or "none".
log_code() {
  if [ -f "$1" ]; then head -c 256 "$1" | tr -d '\0\n'; else echo none; fi
}

# check_log RUN RC OPTION: adds to the caller's array v a result log of the
# device copy RUN whose code is not the exit status RC (no log is right after
# a successful -a, and with exit status 19: the log could not be written).
check_log() {
  local run=$1 rc=$2 opt=$3 code
  code=$(log_code "$run/mnt/nand/upfw.log")
  if [ "$code" = none ]; then
    [ "$rc" -eq 0 ] && [ "$opt" = -a ] || [ "$rc" -eq 19 ] || v+=("exit $rc, no result log")
  elif ! [[ $code =~ ^-?[0-9]+$ ]]; then
    v+=("exit $rc, result log without a code ('$code')")
  elif [ $(( code & 255 )) -ne "$rc" ]; then
    [ "$rc" -eq 0 ] && [ "$opt" = -a ] || v+=("exit $rc, result log says $code")
  fi
}

# check_run RUN DIR RC TARGET...: adds to the caller's array v what the run
# that ended with status RC on RUN, a copy of DIR/pristine, broke: it hung
# or crashed, a sanitizer reported (RUN.err), the device does not boot, or
# `simdev verify` against DIR/pristine and DIR/after fails (the boot loader
# lost among them).
check_run() {
  local run=$1 dir=$2 rc=$3 vr=0; shift 3
  case $rc in
    124|137) v+=("hang") ;;
    132|134|135|136|139) v+=("crash (exit $rc)") ;;
  esac
  ! grep -qE 'AddressSanitizer|LeakSanitizer|runtime error:' "$run.err" || v+=("sanitizer report")
  if ! "$SIMDEV" boot "$run" >"$run.v" 2>&1; then
    v+=("does not boot: $(tr '\n' ' ' <"$run.v")")
    return
  fi
  "$SIMDEV" verify "$run" "$dir/pristine" "$dir/after" "$@" >"$run.v" 2>&1 || vr=$?
  case $vr in
    0) ;;
    3) v+=("boot loader lost") ;;
    *) v+=("$(grep '^FAIL' "$run.v" | tr '\n' ' ')") ;;
  esac
}
export -f part_file log_code check_log check_run

# Points of a sample of 1..COUNT: the first two, the last two and $points
# spread evenly.
spread_points() {  # count
  local n=$1 i
  {
    for i in 1 2 $((n - 1)) "$n"; do echo "$i"; done
    for ((i = 1; i <= points; i++)); do echo $(( (i * n + points) / (points + 1) )); done
  } | awk -v n="$n" '$1 >= 1 && $1 <= n' | sort -n -u
}
