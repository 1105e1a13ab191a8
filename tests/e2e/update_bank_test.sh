#!/usr/bin/env bash
# Installing firmware with -u: bank 1 -> 2, boot, back to 1, boot; the
# partitions hold the padded components, the records describe them and the
# result log is the success record. Then the same around bad blocks.
set -euo pipefail
: "${UPDATE_SIM:?}" "${UPFW_PACK:?}" "${SIMDEV:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL update_bank: $*" >&2; exit 1; }

# Component files of sizes that are not page multiples; the packer fills
# them up with 0xFF to 2048 bytes, and the partitions must hold exactly that.
make_component() {  # name bytes
  head -c "$2" /dev/urandom >"$tmp/$1.bin"
  local padded=$(( ($2 + 2047) / 2048 * 2048 ))
  { cat "$tmp/$1.bin"; head -c $((padded - $2)) /dev/zero | tr '\0' '\377'; } >"$tmp/$1.pad"
}
make_component ker 100000
make_component fs 300001
make_component tool 5000
printf '#!/bin/sh\necho update\n' >"$tmp/cmd.bin"

image=$tmp/upfw.bin
"$UPFW_PACK" -o "$image" \
  cmd="$tmp/cmd.bin",version=0.1.0.1 \
  ker="$tmp/ker.bin",version=43.7.0.80,date=2025/1/2 \
  fs="$tmp/fs.bin",version=43.7.0.81,date=2025/1/3 \
  tool="$tmp/tool.bin",version=43.7.0.80 >/dev/null || fail "packing"

mtd_of() { grep "\"$2\"" "$1/proc/mtd" | cut -d: -f1; }

# Runs -u on device root $1 and checks everything that the bank $2 should
# now hold.
update_to() {  # root bank
  local root=$1 bank=$2 out=$tmp/out err=$tmp/err
  UPDATE_SIM_ROOT=$root "$UPDATE_SIM" -u "$image" >"$out" 2>"$err" \
    || fail "-u to bank $bank exited $?: $(tail -5 "$err")"
  grep -qF ' end UPFW_run_update ' "$out" || fail "no end line"

  local log=$root/mnt/nand/upfw.log
  [ "$(stat -c %s "$log")" -eq 512 ] || fail "result log size"
  { printf '0\n'; head -c 254 /dev/zero; printf 'update success!\n'; head -c 240 /dev/zero; } \
    | cmp -s - "$log" || fail "result log is not the success record"

  for part in ker fs; do
    local dev; dev=$(mtd_of "$root" "$part$bank")
    local size; size=$(stat -c %s "$tmp/$part.pad")
    cmp -s -n "$size" "$tmp/$part.pad" "$root/dev/$dev" 2>/dev/null \
      || [ -n "${BAD_BLOCKS:-}" ] || fail "$part$bank does not hold the component"
  done
  cmp -s "$tmp/tool.pad" "$root/mnt/nand/vur2/VUR_config.bin" || fail "tool not extracted"

  "$SIMDEV" printenv "$root" >"$tmp/env" 2>/dev/null
  grep -qxF "ker$bank=name:ker$bank	ver:0x2b070050	size:100352	date:0x07e90102 " "$tmp/env" \
    || fail "ker$bank record: $(grep "^ker$bank=" "$tmp/env")"
  grep -qxF "fs$bank=name:fs$bank	ver:0x2b070051	size:301056	date:0x07e90103 " "$tmp/env" \
    || fail "fs$bank record: $(grep "^fs$bank=" "$tmp/env")"
  "$SIMDEV" check "$root" >"$tmp/check" 2>&1 || fail "records do not match flash: $(cat "$tmp/check")"

  "$SIMDEV" boot "$root" >"$tmp/boot" 2>&1 || fail "bank $bank does not boot: $(cat "$tmp/boot")"
  grep -q "ubi.mtd=fs$bank" "$root/proc/cmdline" || fail "booted: $(cat "$root/proc/cmdline")"
}

root=$tmp/dev
"$SIMDEV" create "$root" --small >/dev/null
update_to "$root" 2
update_to "$root" 1

# A bad block in the middle of the target file system and one at the end of
# the target kernel partition (which the kernel does not reach).
root=$tmp/bad
"$SIMDEV" create "$root" --small >/dev/null
"$SIMDEV" bad "$root" "$(mtd_of "$root" fs2)" 1 >/dev/null
"$SIMDEV" bad "$root" "$(mtd_of "$root" ker2)" 1 >/dev/null
BAD_BLOCKS=1 update_to "$root" 2
grep -qF 'Bad block at 20000, 1 block(s) from 20000 will be skipped' "$tmp/err" \
  || fail "no bad block report: $(cat "$tmp/err")"

echo "PASS update_bank"
