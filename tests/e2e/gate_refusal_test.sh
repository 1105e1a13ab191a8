#!/usr/bin/env bash
# Images that the compatibility gate refuses, run with -u and -a on a
# simulated device: the result log holds the refusing rule's code and
# message, the exit status is the code modulo 256, and no partition is
# written (the environment may only gain the product code in chipinfo).
set -euo pipefail
: "${UPDATE_SIM:?}" "${UPFW_PACK:?}" "${SIMDEV:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL gate_refusal: $*" >&2; exit 1; }

head -c 8192 /dev/urandom >"$tmp/ker.bin"
head -c 16384 /dev/urandom >"$tmp/fs.bin"
printf '#!/bin/sh\necho hello\n' >"$tmp/cmd.sh"

# pack NAME FS_VERSION: an image dated after the device's firmware.
pack() {
  "$UPFW_PACK" -o "$tmp/$1.bin" \
    "cmd=$tmp/cmd.sh,version=$2,date=2024/6/1" \
    "ker=$tmp/ker.bin,version=$2,date=2024/6/1" \
    "fs=$tmp/fs.bin,version=$2,date=2024/6/1" \
    "tool=$tmp/cmd.sh,version=$2,date=2024/6/1" >/dev/null \
    || fail "upfw-pack $1"
}

# Everything the update could touch, the environment without chipinfo.
snapshot() {
  (cd "$root/dev" && cksum mtd0 mtd3 mtd4 mtd5 mtd6 mtd7 mtd8 mtd9 mtd10)
  "$SIMDEV" printenv "$root" 2>/dev/null | grep -v '^chipinfo='
}

# check NAME OPTION IMAGE SETUP STATUS CODE MESSAGE [CHIPINFO]
check() {
  local name=$1 option=$2 image=$3 setup=$4 status=$5 code=$6 msg=$7
  local chipinfo=${8:-TRK47B5802QD300F0220P00060001201}  # the EEPROM's
  root=$tmp/$name
  "$SIMDEV" create "$root" --small >/dev/null || fail "$name: simdev create"
  export UPDATE_SIM_ROOT=$root
  eval "$setup"
  snapshot >"$tmp/before"

  local rc=0
  "$UPDATE_SIM" "$option" "$tmp/$image.bin" >"$tmp/out" 2>"$tmp/err" || rc=$?
  [ "$rc" -eq "$status" ] || fail "$name: exit status $rc, want $status"

  local log=$root/mnt/nand/upfw.log
  [ "$(stat -c %s "$log")" -eq 512 ] || fail "$name: result log not 512 bytes"
  [ "$(head -c 256 "$log" | tr -d '\0')" = "$code" ] \
    || fail "$name: logged code '$(head -c 256 "$log" | tr -d '\0')'"
  # $'...' keeps the message's own trailing newline.
  [ "$(tail -c 256 "$log" | tr -d '\0'; echo x)" = "${msg}x" ] \
    || fail "$name: logged message '$(tail -c 256 "$log" | tr -d '\0')'"
  grep -qF -- "${msg%%$'\n'*}" "$tmp/err" || fail "$name: message not on stderr"

  snapshot >"$tmp/after"
  diff "$tmp/before" "$tmp/after" >&2 || fail "$name: device changed"
  [ ! -e "$root/dev/shm/update" ] || fail "$name: command program extracted"
  [ ! -e "$root/mnt/nand/vur2/VUR_config.bin" ] || fail "$name: tool copied"
  "$SIMDEV" printenv "$root" 2>/dev/null \
    | grep -qxF "chipinfo=$chipinfo" \
    || fail "$name: product code not kept in chipinfo"
}

pack good 43.7.0.80
pack other_cpu 44.7.0.80
pack old 43.7.0.71

check platform -u other_cpu : 241 "-15" $'CPU not match firmware, update exit.\n'
check sensor -u old "printf 'imx385\n' >\"\$root/tmp/sensor_type\"" \
  240 "-16" $'imx385 Sensor version must >= 7.0.72\n'
check sensor_analysis -a old "printf 'imx385\n' >\"\$root/tmp/sensor_type\"" \
  240 "-16" $'imx385 Sensor version must >= 7.0.72\n'
board=TRK47B5802QS300F0220P00060001201
check board -u old "\"\$SIMDEV\" setenv \"\$root\" chipinfo=$board >/dev/null" \
  240 "-16" $'B67 mainboard can not support version < XX.7.0.73\n' "$board"

# The same device and a fitting image: the gate lets -a through.
root=$tmp/pass
"$SIMDEV" create "$root" --small >/dev/null
UPDATE_SIM_ROOT=$root "$UPDATE_SIM" -a "$tmp/good.bin" >"$tmp/out" 2>"$tmp/err" \
  || fail "pass: -a exited $?: $(cat "$tmp/err")"
[ -e "$root/dev/shm/update" ] || fail "pass: command program not extracted"

echo "PASS gate_refusal"
