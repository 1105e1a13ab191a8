#!/usr/bin/env bash
# Signing on the host and trusted keys on a simulated camera: upfw-pack makes
# key pairs, signs when packing and after, verifies, and refuses missing,
# unreadable, malformed or damaged keys without leaving any output behind;
# simdev installs trusted keys, after which the camera takes signed images
# only (exit status 224, -32).
set -euo pipefail
: "${UPDATE_SIM:?}" "${UPFW_PACK:?}" "${SIMDEV:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL signed_image: $*" >&2; exit 1; }
cd "$tmp"

head -c 8192 /dev/urandom >ker.bin
head -c 16384 /dev/urandom >fs.bin
printf '#!/bin/sh\necho hello\n' >cmd.sh
parts=(cmd=cmd.sh,version=0.1.0.1 ker=ker.bin,version=43.7.0.80,date=2024/6/1
  fs=fs.bin,version=43.7.0.80,date=2024/6/1)

"$UPFW_PACK" --keygen maker || fail "keygen"
"$UPFW_PACK" --keygen other || fail "keygen other"
[ "$(stat -c %a maker)" = 600 ] || fail "secret key mode $(stat -c %a maker)"
cp maker maker.orig
if "$UPFW_PACK" --keygen maker 2>err; then fail "keygen overwrote a key"; fi
cmp -s maker maker.orig || fail "keygen changed an existing key"

# Keys that cannot sign: a clear message, exit 1, no image and no leftovers.
mkdir dir.key
printf 'ed25519-secret 00\n' >short.key
sed 's/.$/0/' maker >damaged.key
cmp -s maker damaged.key && sed 's/.$/1/' maker >damaged.key
while read -r key message; do
  if "$UPFW_PACK" -o out.bin --sign "$key" "${parts[@]}" 2>err; then
    fail "packed with $key"
  fi
  grep -q "$message" err || fail "$key: '$(cat err)' lacks '$message'"
  [ -z "$(ls out.bin* 2>/dev/null)" ] || fail "$key left $(ls out.bin*)"
done <<'CASES'
missing.key No such file
dir.key Is a directory
short.key not an ed25519 secret key file
damaged.key damaged
CASES

"$UPFW_PACK" -o signed.bin --sign maker "${parts[@]}" || fail "pack and sign"
"$UPFW_PACK" -o plain.bin "${parts[@]}" || fail "pack"
"$UPFW_PACK" --verify signed.bin --key maker.pub >out || fail "verify"
grep -q "signed by key" out || fail "verify said $(cat out)"
if "$UPFW_PACK" --verify signed.bin --key other.pub 2>err; then
  fail "verified with another key"
fi
if "$UPFW_PACK" --verify plain.bin --key maker.pub 2>err; then
  fail "verified an unsigned image"
fi
grep -q "not signed" err || fail "unsigned: $(cat err)"
printf 'ed25519 zz\n' >bad.pub
if "$UPFW_PACK" --verify signed.bin --key bad.pub 2>err; then
  fail "verified with a malformed key file"
fi
grep -q "malformed public key file" err || fail "bad.pub: $(cat err)"

# Signing an existing image gives the same bytes as signing while packing
# (Ed25519 signatures are deterministic); signing again replaces the trailer.
"$UPFW_PACK" --sign maker -i plain.bin -o resigned.bin || fail "sign -i"
cmp -s signed.bin resigned.bin || fail "sign -i differs from pack --sign"
cp plain.bin inplace.bin
"$UPFW_PACK" --sign other -i inplace.bin || fail "sign in place"
"$UPFW_PACK" --sign maker -i inplace.bin || fail "sign again"
cmp -s signed.bin inplace.bin || fail "re-signing did not replace the trailer"

# The camera.
root=$tmp/dev
"$SIMDEV" create "$root" --small >/dev/null
export UPDATE_SIM_ROOT=$root
if "$SIMDEV" trust "$root" bad.pub 2>err; then fail "trusted a malformed key"; fi
"$SIMDEV" trust "$root" other.pub maker.pub || fail "simdev trust"
set +e
"$UPDATE_SIM" -u plain.bin >out 2>err; rc=$?
set -e
[ "$rc" = 224 ] || fail "unsigned image: exit $rc"
head -c 4 "$root/mnt/nand/upfw.log" | grep -q -- -32 || fail "log code"
"$UPDATE_SIM" -u signed.bin >out 2>err || fail "signed image: exit $?: $(cat err)"
"$SIMDEV" boot "$root" | grep -q "bank 2" || fail "new bank does not boot"

echo "PASS signed_image"
