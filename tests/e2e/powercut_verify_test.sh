#!/usr/bin/env bash
# The simulator's power cut (UPDATE_SIM_POWER_CUT, UPDATE_SIM_SEED,
# UPDATE_SIM_COUNT_OPS) seen from the outside, and the campaign's checker
# (simdev verify) catching every kind of broken device.
set -euo pipefail
: "${UPDATE_SIM:?}" "${SIMDEV:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL powercut_verify: $*" >&2; exit 1; }

"$SIMDEV" create "$tmp/before" --small >/dev/null
cp -a "$tmp/before" "$tmp/after"
UPDATE_SIM_ROOT=$tmp/after UPDATE_SIM_COUNT_OPS=1 "$UPDATE_SIM" -S 2 >/dev/null
events=$tmp/after/var/log/sim-events
total=$(sed -n 's/^flash ops //p' "$events")
[ "$total" -gt 0 ] && [ "$(grep -c '^flash op ' "$events")" -eq "$total" ] \
  || fail "count: $(grep -v '^flash op ' "$events")"
[ "$(tail -n 1 "$events")" = "flash ops $total" ] || fail "total is not the last event"

# A cut past the last operation changes nothing; a cut at the last one ends
# the run at once with 137, torn, the same way for the same seed.
run() {  # name cut seed
  rm -rf "$tmp/$1"; cp -a "$tmp/before" "$tmp/$1"
  set +e
  UPDATE_SIM_ROOT=$tmp/$1 UPDATE_SIM_POWER_CUT=$2 UPDATE_SIM_SEED=$3 "$UPDATE_SIM" -S 2 >/dev/null 2>&1
  rc=$?
  set -e
}
run past $((total + 1)) 5
[ "$rc" -eq 0 ] && cmp -s "$tmp/past/dev/mtd1" "$tmp/after/dev/mtd1" || fail "cut past the end: exit $rc"
run cut "$total" 5
[ "$rc" -eq 137 ] || fail "cut exit $rc"
grep -q "^power cut at op $total: program /dev/mtd1 page " "$tmp/cut/var/log/sim-events" \
  || fail "no power cut event: $(tail -n 2 "$tmp/cut/var/log/sim-events")"
! grep -q '^reboot$' "$tmp/cut/var/log/sim-events" || fail "ran on after the cut"
run again "$total" 5
cmp -s "$tmp/cut/dev/mtd1" "$tmp/again/dev/mtd1" || fail "same seed, other tear"

# The checker: the intact devices hold; each broken one fails.
verify() {  # expected-status root [targets]
  local want=$1 dev=$2; shift 2
  set +e
  "$SIMDEV" verify "$dev" "$tmp/before" "$tmp/after" "$@" >"$tmp/verify" 2>&1
  local got=$?
  set -e
  [ "$got" -eq "$want" ] || fail "verify $(basename "$dev") $*: exit $got, want $want: $(cat "$tmp/verify")"
}
verify 0 "$tmp/before"
verify 0 "$tmp/after"
mtd_of() { grep "\"$2\"\$" "$1/proc/mtd" | cut -d: -f1; }
broken() {  # name: a fresh copy of before to break
  rm -rf "$tmp/$1"; cp -a "$tmp/before" "$tmp/$1"; dev=$tmp/$1
}
flip() {  # root part offset
  printf '\x00' | dd of="$1/dev/$(mtd_of "$1" "$2")" bs=1 seek="$3" conv=notrunc status=none
}
broken kernel; flip "$dev" ker1 4096; verify 1 "$dev"          # running kernel changed
broken other; flip "$dev" cfg 0; verify 1 "$dev"               # not a target
broken target; flip "$dev" ker2 0; verify 0 "$dev" ker2        # a target may change
broken envs; flip "$dev" env1 100; flip "$dev" env2 100; verify 1 "$dev"  # default fallback
broken mixed; "$SIMDEV" setenv "$dev" "bootcmd=nand read 0x82000000 ker2 0x600000; bootm 0x82000000"
verify 1 "$dev"                                                 # kernel 2, root 1
broken third; "$SIMDEV" setenv "$dev" sn=SOMETHING-ELSE; verify 1 "$dev"
broken uboot; flip "$dev" uboot 10; verify 3 "$dev" uboot       # boot loader lost

# Booting the new bank before its contents are complete: the reference is
# an update that also rewrote fs2, the device switched to bank 2 with the old
# fs2 still in place (its record as before, so only the bank check sees it).
cp -a "$tmp/after" "$tmp/early"
flip "$tmp/after" fs2 0
"$SIMDEV" setenv "$tmp/after" "fs2=name:fs2	ver:0x2b070051	size:2048	date:0x07e90103 "
verify 1 "$tmp/early" fs2
verify 0 "$tmp/after" fs2
echo "PASS powercut_verify"
