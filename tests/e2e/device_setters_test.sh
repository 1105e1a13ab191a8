#!/usr/bin/env bash
# Every environment setter of update-sim, read back as the boot loader sees
# the environment.
set -euo pipefail
: "${UPDATE_SIM:?}" "${SIMDEV:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL device_setters: $*" >&2; exit 1; }

root=$tmp/dev
"$SIMDEV" create "$root" --small >/dev/null
export UPDATE_SIM_ROOT=$root

sn40=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz
"$UPDATE_SIM" -N "$sn40" -D 300 --pri_file uImage-new \
  --serverip 10.0.0.1 -E 00:11:22:33:44:55 --eth0_ip 10.0.0.2 \
  --eth0_mask 255.255.0.0 --eth0_gw 10.0.0.254 -W 00:11:22:33:44:66 \
  --wifi0_ip 10.1.0.2 --wifi0_mask 255.255.255.128 --wifi0_gw 10.1.0.1 \
  --auto_boot 1 --auto_dl 0 --pri_addr 0x82000000 >"$tmp/out" 2>"$tmp/err" \
  || fail "setters exited $?: $(cat "$tmp/err")"
"$SIMDEV" printenv "$root" >"$tmp/env" 2>/dev/null || fail "simdev printenv"

expect() { grep -qxF -- "$1" "$tmp/env" || fail "environment lacks '$1'"; }
expect "sn=${sn40:0:32}"
expect "bootdelay=44"
expect "bootfile=uImage-new"
expect "serverip=10.0.0.1"
expect "ethaddr=00:11:22:33:44:55"
expect "ipaddr=10.0.0.2"
expect "netmask=255.255.0.0"
expect "gateway=10.0.0.254"
expect "wifimac=00:11:22:33:44:66"
expect "wifiip=10.1.0.2"
expect "wifinm=255.255.255.128"
expect "wifigw=10.1.0.1"
grep -q '^auto_boot\|^auto_dl\|^pri_addr' "$tmp/env" && fail "ignored options stored something"

# Boot arguments and command: the short form, the long forms, and -D 0x0a.
"$UPDATE_SIM" -C "console=ttyAMA0 ubi.mtd=fs1 root=ubi0:rootfs" -D 0x0a >/dev/null \
  || fail "-C exited $?"
"$SIMDEV" printenv "$root" >"$tmp/env" 2>/dev/null
expect "bootargs=console=ttyAMA0 ubi.mtd=fs1 root=ubi0:rootfs"
expect "bootdelay=10"
"$UPDATE_SIM" --bootargs "console=ttyS0 ubi.mtd=fs1 root=ubi0:rootfs rw" \
  --bootcmd "nand read 0x82000000 ker1 0x600000; bootm 0x82000000" >/dev/null \
  || fail "--bootargs/--bootcmd exited $?"
"$SIMDEV" printenv "$root" >"$tmp/env" 2>/dev/null
expect "bootargs=console=ttyS0 ubi.mtd=fs1 root=ubi0:rootfs rw"
expect "bootcmd=nand read 0x82000000 ker1 0x600000; bootm 0x82000000"

# The boot loader still boots the device after the tool's saves.
"$SIMDEV" boot "$root" >/dev/null || fail "device no longer boots"

echo "PASS device_setters"
