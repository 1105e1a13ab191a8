#!/usr/bin/env bash
# Extracting the command program with -a: /dev/shm/update gets the cmd
# component with mode 0755, replaces a longer file that was there, and a
# symbolic link planted in its place is replaced, not followed.
set -euo pipefail
: "${UPDATE_SIM:?}" "${UPFW_PACK:?}" "${SIMDEV:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL update_analysis: $*" >&2; exit 1; }

root=$tmp/dev
"$SIMDEV" create "$root" --small >/dev/null
export UPDATE_SIM_ROOT=$root

printf '#!/bin/sh\necho hello from update\n' >"$tmp/cmd.bin"
head -c 4096 /dev/urandom >"$tmp/fs.bin"
image=$tmp/upfw.bin
"$UPFW_PACK" -o "$image" --no-pad cmd="$tmp/cmd.bin",version=0.1.0.1 \
  fs="$tmp/fs.bin",version=43.7.0.80,date=2025/1/2 >/dev/null || fail "packing"

target=$root/dev/shm/update
head -c 100000 /dev/zero >"$target"
"$UPDATE_SIM" -a "$image" >"$tmp/out" 2>"$tmp/err" || fail "-a exited $?: $(cat "$tmp/err")"
cmp -s "$tmp/cmd.bin" "$target" || fail "extracted file differs (size $(stat -c %s "$target"))"
[ "$(stat -c %a "$target")" = 755 ] || fail "mode is $(stat -c %a "$target")"
[ ! -e "$root/mnt/nand/upfw.log" ] || fail "a successful analysis wrote a result log"

rm -f "$target"
printf 'precious\n' >"$tmp/victim"
ln -s "$tmp/victim" "$target"
set +e
"$UPDATE_SIM" -a "$image" >"$tmp/out" 2>"$tmp/err"; rc=$?
set -e
[ "$rc" -eq 0 ] || fail "-a exited $rc with a link in place: $(cat "$tmp/err")"
[ "$(cat "$tmp/victim")" = precious ] || fail "the link target was changed"
[ ! -L "$target" ] && cmp -s "$tmp/cmd.bin" "$target" || fail "the link was not replaced"

echo "PASS update_analysis"
