#!/usr/bin/env bash
# A tour of update-sim on a simulated camera: build, create a device, show
# it, set boot-environment variables, pack and list an upgrade image, switch
# banks by hand, then install the image into the other bank, boot it, and
# install again to come back. The device stays in out/demo-device.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

step() { printf '\n== %s\n' "$*"; }

step "setup and build (build/plain)"
scripts/setup.sh
scripts/build.sh build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
bin=$root/build/plain
update=$bin/update-sim simdev=$bin/simdev pack=$bin/upfw-pack

dev=$root/out/demo-device
work=$root/out/demo-work
rm -rf "$dev" "$work"
mkdir -p "$work"
export UPDATE_SIM_ROOT=$dev

step "create a 128 MiB camera booting bank 1: simdev create $dev"
"$simdev" create "$dev"
"$simdev" boot "$dev"

step "update-sim --show"
"$update" --show

step "set variables: update-sim --sn DEMO-0001 -D 3 --eth0_ip 192.168.1.50 --serverip 192.168.1.2"
"$update" --sn DEMO-0001 -D 3 --eth0_ip 192.168.1.50 --serverip 192.168.1.2
echo "the boot loader now reads:"
"$simdev" printenv "$dev" 2>/dev/null | grep -E '^(sn|bootdelay|ipaddr|serverip)='

step "pack an upgrade image: upfw-pack"
head -c $((2 * 1024 * 1024)) /dev/urandom >"$work/kernel.bin"
head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/rootfs.ubifs"
printf '#!/bin/sh\necho "post-update commands"\n' >"$work/cmd.sh"
printf 'config=demo\n' >"$work/VUR_config.bin"
"$pack" -o "$work/fw.bin" \
  cmd="$work/cmd.sh,version=43.7.0.80,date=2024/6/1" \
  ker="$work/kernel.bin,version=43.7.0.80,date=2024/6/1" \
  fs="$work/rootfs.ubifs,version=43.7.0.80,date=2024/6/1" \
  tool="$work/VUR_config.bin,version=43.7.0.80,date=2024/6/1"
ls -l "$work/fw.bin"

step "update-sim -l $work/fw.bin"
"$update" -l "$work/fw.bin"

step "switch to bank 2: update-sim -S 2"
"$update" -S 2
echo "side effects logged by the simulator:"
cat "$dev/var/log/sim-events"

step "boot the device: simdev boot"
"$simdev" boot "$dev"
echo "kernel command line: $(cat "$dev/proc/cmdline")"
"$update" -v

step "switch back to bank 1: update-sim -S 1, boot"
"$update" -S 1
"$simdev" boot "$dev"

step "install the image: update-sim -u $work/fw.bin (bank 1 runs, bank 2 is written)"
"$update" -u "$work/fw.bin"
echo "exit status $?; result log: $(head -c 256 "$dev/mnt/nand/upfw.log" | tr -d '\0' | tr '\n' ' ')/ $(tail -c 256 "$dev/mnt/nand/upfw.log" | tr -d '\0')"

step "boot the new bank and show it: simdev boot, update-sim --show"
"$simdev" boot "$dev"
"$update" --show | sed -n '1,/More details/p'

step "install again: update-sim -u (bank 2 runs, bank 1 is written), boot"
"$update" -u "$work/fw.bin" >/dev/null
"$simdev" boot "$dev"
"$update" -v

step "done; the device is in $dev"
