#!/usr/bin/env bash
# Switching banks with -S: the announcement, the reboot after three seconds,
# and the boot loader booting the other bank; then back again.
set -euo pipefail
: "${UPDATE_SIM:?}" "${SIMDEV:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL device_switch: $*" >&2; exit 1; }

root=$tmp/dev
"$SIMDEV" create "$root" --small >/dev/null
export UPDATE_SIM_ROOT=$root

switch_and_boot() {  # bank
  local bank=$1
  rm -f "$root/var/log/sim-events"
  "$UPDATE_SIM" -S "$bank" >"$tmp/out" 2>"$tmp/err" || fail "-S $bank exited $?: $(cat "$tmp/err")"
  grep -qxF "	Filesys will switch to fs$bank after reboot!" "$tmp/out" \
    || fail "-S $bank: no announcement"
  printf 'sleep 3\nreboot\n' | cmp -s - "$root/var/log/sim-events" \
    || fail "-S $bank: events are '$(cat "$root/var/log/sim-events")'"
  "$SIMDEV" boot "$root" >"$tmp/boot" || fail "bank $bank does not boot: $(cat "$tmp/boot")"
  grep -q "ubi.mtd=fs$bank" "$root/proc/cmdline" || fail "booted cmdline: $(cat "$root/proc/cmdline")"
  "$UPDATE_SIM" -v >"$tmp/out" || fail "-v after switch"
  grep -qx "ker$bank:(current)" "$tmp/out" || fail "-v: ker$bank not current"
  grep -qx "fs$bank:(current)" "$tmp/out" || fail "-v: fs$bank not current"
}

switch_and_boot 2
switch_and_boot 1

# An unknown bank changes nothing and does not reboot.
rm -f "$root/var/log/sim-events"
set +e
"$UPDATE_SIM" -S 3 >"$tmp/out" 2>"$tmp/err"; rc=$?
set -e
[ "$rc" -eq 255 ] || fail "-S 3 exited $rc"
grep -qx 'switch system faild.' "$tmp/err" || fail "-S 3: no failure message"
[ ! -e "$root/var/log/sim-events" ] || fail "-S 3 had side effects"

echo "PASS device_switch"
