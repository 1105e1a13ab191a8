#!/usr/bin/env bash
# Listing a packed upgrade image with -l; listing never writes a result log.
set -euo pipefail
: "${UPDATE_SIM:?}" "${SIMDEV:?}" "${UPFW_PACK:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL device_list: $*" >&2; exit 1; }

root=$tmp/dev
"$SIMDEV" create "$root" --small >/dev/null
export UPDATE_SIM_ROOT=$root

head -c 100000 /dev/urandom >"$tmp/ker"
head -c 300000 /dev/urandom >"$tmp/fs"
printf '#!/bin/sh\necho hello\n' >"$tmp/cmd"
"$UPFW_PACK" -o "$tmp/fw.bin" cmd="$tmp/cmd" \
  ker="$tmp/ker,version=43.7.0.80,date=2024/6/1" \
  fs="$tmp/fs,version=43.7.0.80,date=2024/6/1" >/dev/null || fail "upfw-pack"

"$UPDATE_SIM" -l "$tmp/fw.bin" >"$tmp/out" 2>"$tmp/err" || fail "-l exited $?: $(cat "$tmp/err")"
head -1 "$tmp/out" | grep -qxF "List upfw $tmp/fw.bin infomation." || fail "-l first line"
grep -q 'fs' "$tmp/out" || fail "-l does not list the fs component"
grep -q '43.7.0.80' "$tmp/out" || fail "-l does not show the version"
[ ! -e "$root/mnt/nand/upfw.log" ] || fail "-l wrote a result log"

# A missing image: the failure line and the listing's code.
set +e
"$UPDATE_SIM" -l "$tmp/none.bin" >"$tmp/out" 2>"$tmp/err"; rc=$?
set -e
[ "$rc" -eq 255 ] || fail "-l on a missing image exited $rc"
grep -qxF "List upfw $tmp/none.bin infomation failed!" "$tmp/err" || fail "-l failure line"

echo "PASS device_list"
