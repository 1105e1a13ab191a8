#!/usr/bin/env bash
# update-sim's command line on a simulated device: help, reports, refusals.
set -euo pipefail
: "${UPDATE_SIM:?}" "${SIMDEV:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL device_cli: $*" >&2; exit 1; }

root=$tmp/dev
"$SIMDEV" create "$root" --small >/dev/null
export UPDATE_SIM_ROOT=$root

# --help: the version line, then the usage listing with one line per option.
"$UPDATE_SIM" --help >"$tmp/out" || fail "--help exited $?"
head -1 "$tmp/out" | grep -qx 'Quorvanta update version: 0.1.0.1' || fail "--help version line"
[ "$(grep -c -- ' --' "$tmp/out")" -eq 25 ] || fail "--help does not list 25 options"
grep -qxF -- "-S --system [id]	Switch Quorvanta System" "$tmp/out" || fail "--help line of --system"

# -v: the running bank's records are marked current.
"$UPDATE_SIM" -v >"$tmp/out" || fail "-v exited $?"
grep -qx 'fs1:(current)' "$tmp/out" || fail "-v: fs1 not current"
grep -qx 'fs2:' "$tmp/out" || fail "-v: fs2 heading"

# --show: records, the kernel's MTD table and the environment.
"$UPDATE_SIM" --show >"$tmp/out" || fail "--show exited $?"
grep -qF 'mtd5: ' "$tmp/out" || fail "--show: no MTD table"
grep -q '^bootcmd=nand read 0x82000000 ker1' "$tmp/out" || fail "--show: no environment"
grep -qF "$root" "$tmp/out" && fail "--show names a host path"

# An unknown option ends the run with the usage listing and status 255.
set +e
"$UPDATE_SIM" --bogus >"$tmp/out" 2>"$tmp/err"; rc=$?
set -e
[ "$rc" -eq 255 ] || fail "unknown option exited $rc"
grep -qx 'Error: Unknow option' "$tmp/err" || fail "unknown option message"
grep -q '^Usage:' "$tmp/out" || fail "unknown option: no usage"

# An image path longer than 127 characters is refused before anything acts.
long=$tmp/$(printf 'x%.0s' $(seq 1 130))
set +e
"$UPDATE_SIM" --sn CHANGED -l "$long" >"$tmp/out" 2>"$tmp/err"; rc=$?
set -e
[ "$rc" -eq 255 ] || fail "long image path exited $rc"
[ ! -s "$tmp/out" ] || fail "long image path printed on stdout"
"$SIMDEV" printenv "$root" 2>/dev/null | grep -q '^sn=CHANGED$' && fail "long image path: sn was changed"

# Without a device root update-sim refuses to run.
set +e
env -u UPDATE_SIM_ROOT "$UPDATE_SIM" -v >/dev/null 2>"$tmp/err"; rc=$?
UPDATE_SIM_ROOT=$tmp/nonexistent "$UPDATE_SIM" -v >/dev/null 2>>"$tmp/err"; rc2=$?
set -e
[ "$rc" -eq 255 ] || fail "unset UPDATE_SIM_ROOT exited $rc"
[ "$rc2" -eq 255 ] || fail "missing device root exited $rc2"
[ -s "$tmp/err" ] || fail "no message without a device root"

echo "PASS device_cli"
