#!/usr/bin/env bash
# The kernel rig: runs the statically linked `update` (Linux backend) on
# Debian's own kernel under qemu-system-x86_64, against real MTD devices of
# the kernel's NAND simulator, and checks the scenarios in rig/scenarios.
#
# Usage: scripts/rig.sh
#   RIG_CACHE    where the kernel and the partition parser module are kept
#                (default rig/cache, not part of the sources)
#   RIG_BUILD    build directory of the rig's binaries (default build/rig)
#   RIG_TIMEOUT  seconds the guest may run (default 900)
#
# Exits 0 when the guest ran every scenario and every check passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${RIG_CACHE:-$root/rig/cache}
build=${RIG_BUILD:-$root/build/rig}
guest_timeout=${RIG_TIMEOUT:-900}
start=$SECONDS

say() { echo "== rig: $* ($((SECONDS - start)) s)"; }

SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
apt_updated=
apt_update_once() {
  if [ -z "$apt_updated" ]; then
    $SUDO apt-get update -qq
    apt_updated=1
  fi
}
ensure_packages() { "$root/scripts/setup.sh" "$@"; }

# --- 1. Host packages ---------------------------------------------------------
ensure_packages qemu-system-x86 busybox-static cpio mtd-utils xz-utils gzip \
  cmake g++ make gcc zlib1g-dev libsodium-dev

# --- 2. The kernel: Debian's linux-image-amd64, unpacked, not installed ------
mkdir -p "$cache"
abi=
[ -f "$cache/abi" ] && abi=$(cat "$cache/abi")
kdir=$cache/kernel-$abi
if [ -z "$abi" ] || [ ! -f "$kdir/vmlinuz" ] || [ ! -f "$kdir/cmdlinepart.ko" ]; then
  apt_update_once
  abi=$(apt-cache depends linux-image-amd64 |
    sed -n 's/^ *Depends: linux-image-\([0-9].*\)$/\1/p' | head -n 1)
  [ -n "$abi" ] || { echo "rig: cannot tell the kernel of linux-image-amd64" >&2; exit 1; }
  kdir=$cache/kernel-$abi
fi
if [ ! -f "$kdir/vmlinuz" ]; then
  say "fetching linux-image-$abi"
  work=$(mktemp -d "$cache/tmp.XXXXXX")
  (cd "$work" && apt-get -o APT::Sandbox::User=root download -qq "linux-image-$abi")
  dpkg-deb -x "$work"/linux-image-"$abi"_*.deb "$work/x"
  mods=$work/x/lib/modules/$abi/kernel
  mkdir -p "$kdir"
  for m in lib/bch drivers/mtd/mtd drivers/mtd/nand/nandcore \
    drivers/mtd/nand/raw/nand drivers/mtd/nand/raw/nandsim; do
    cp "$mods/$m.ko" "$kdir/"
  done
  cp "$work/x/boot/vmlinuz-$abi" "$kdir/vmlinuz.tmp"
  mv "$kdir/vmlinuz.tmp" "$kdir/vmlinuz"
  rm -rf "$work"
fi

# --- 3. The command-line partition parser, which Debian builds without -------
if [ ! -f "$kdir/cmdlinepart.ko" ]; then
  ensure_packages "linux-headers-$abi" linux-source-6.1
  say "building cmdlinepart.ko for $abi"
  mdir=$kdir/cmdlinepart
  rm -rf "$mdir"
  mkdir -p "$mdir"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$mdir" --strip-components=4 \
    linux-source-6.1/drivers/mtd/parsers/cmdlinepart.c
  echo 'obj-m := cmdlinepart.o' >"$mdir/Kbuild"
  make -s -C "/usr/src/linux-headers-$abi" M="$mdir" modules >"$mdir/build.log" 2>&1 ||
    { cat "$mdir/build.log" >&2; exit 1; }
  cp "$mdir/cmdlinepart.ko" "$kdir/"
fi
echo "$abi" >"$cache/abi"
say "kernel $abi ready"

# --- 4. The tool, statically linked, and the image packer ---------------------
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUPDATE_STATIC=ON -DUPDATE_TESTS=OFF -DUPDATE_WERROR=ON >/dev/null
cmake --build "$build" --target update upfw-pack -j"$(nproc)" >"$build/build.log" 2>&1 ||
  { tail -n 40 "$build/build.log" >&2; exit 1; }
say "update and upfw-pack built"

# --- 5. Test images -----------------------------------------------------------
data=$build/rig-data
rm -rf "$data"
mkdir -p "$data"
pack() { "$build/upfw-pack" "$@" >/dev/null; }
random() { head -c "$2" /dev/urandom >"$data/$1"; }
random cmd 2048
random ker_a 1048576
random fs_a 5242880
random tool_a 4096
random ker_b 1048576
random fs_b 5242880
random tool_b 6144
random small 2048
head -c 41945088 /dev/zero >"$data/fs_big" # 40 MiB + one page: fs won't fit

comp() { echo "$1=$data/$2,version=$3,date=$4"; }
pack -o "$data/a.bin" "$(comp cmd cmd 0.7.0.80 2024/6/1)" \
  "$(comp ker ker_a 0.7.0.80 2024/6/1)" "$(comp fs fs_a 0.7.0.80 2024/6/1)" \
  "$(comp tool tool_a 0.7.0.80 2024/6/1)"
pack -o "$data/b.bin" "$(comp cmd cmd 0.7.0.81 2024/7/1)" \
  "$(comp ker ker_b 0.7.0.81 2024/7/1)" "$(comp fs fs_b 0.7.0.81 2024/7/1)" \
  "$(comp tool tool_b 0.7.0.81 2024/7/1)"
pack -o "$data/toobig.bin" "$(comp ker ker_b 0.7.0.82 2024/7/15)" \
  "$(comp fs fs_big 0.7.0.82 2024/7/15)"
pack -o "$data/older.bin" "$(comp ker small 0.7.0.82 2023/1/1)" \
  "$(comp fs small 0.7.0.82 2023/1/1)"
pack -o "$data/othercpu.bin" "$(comp ker small 43.7.0.82 2024/8/1)" \
  "$(comp fs small 43.7.0.82 2024/8/1)"
pack -o "$data/corrupt.bin" "$(comp ker small 0.7.0.82 2024/8/1)" \
  "$(comp fs small 0.7.0.82 2024/8/1)"
# Flip every bit of the last byte of the file system component.
size=$(stat -c %s "$data/corrupt.bin")
byte=$(od -An -tu1 -j $((size - 1)) -N1 "$data/corrupt.bin" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 255)))" |
  dd of="$data/corrupt.bin" bs=1 seek=$((size - 1)) conv=notrunc status=none
# Image A signed, the same with one byte of its file system changed, and the
# public key the guest trusts.
"$build/upfw-pack" --keygen "$data/maker" >/dev/null
"$build/upfw-pack" --sign "$data/maker" -i "$data/a.bin" -o "$data/signed.bin" >/dev/null
cp "$data/signed.bin" "$data/tampered.bin"
printf 'x' | dd of="$data/tampered.bin" bs=1 seek=$((2048 * 2 + 1048576 + 4096)) \
  conv=notrunc status=none
rm -f "$data/small" "$data/fs_big" "$data/cmd" "$data/maker"
say "test images packed"

# --- 6. The guest's initial RAM file system -----------------------------------
stage=$build/rig-root
rm -rf "$stage"
mkdir -p "$stage"/{bin,usr/bin,usr/sbin,lib/modules/rig,rig}
cp "$root/rig/init" "$stage/init"
cp /bin/busybox "$stage/bin/busybox"
cp "$build/update" "$stage/usr/bin/update"
cp /usr/sbin/flash_erase "$stage/usr/sbin/flash_erase"
for lib in $(ldd /usr/sbin/flash_erase | grep -o '/[^ ]*'); do
  mkdir -p "$stage$(dirname "$lib")"
  cp -L "$lib" "$stage$lib"
done
cp "$kdir"/*.ko "$stage/lib/modules/rig/"
cp -r "$root/rig/lib.sh" "$root/rig/bin" "$root/rig/scenarios" "$stage/rig/"
cp -r "$data" "$stage/rig/data"
chmod +x "$stage/init" "$stage/rig/bin/"*
(cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$build/rig-initrd.gz"
say "initramfs $(($(stat -c %s "$build/rig-initrd.gz") / 1024)) KiB"

# --- 7. Boot and judge --------------------------------------------------------
log=$build/rig-console.log
boot_start=$SECONDS
status=0
timeout "$guest_timeout" qemu-system-x86_64 -m 1024 -smp 1 -nographic -no-reboot -nic none \
  -kernel "$kdir/vmlinuz" -initrd "$build/rig-initrd.gz" \
  -append "console=ttyS0 panic=-1 loglevel=4 ubi.mtd=fs1" \
  </dev/null >"$log" 2>&1 || status=$?
tr -d '\r' <"$log" >"$log.txt"
say "guest ran $((SECONDS - boot_start)) s (qemu status $status), console in $log.txt"

grep -E '^(PASS|FAIL|INFO|RIG) |^  (out|err|readback)' "$log.txt" || true
passed=$(grep -c '^PASS ' "$log.txt" || true)
failed=$(grep -c '^FAIL ' "$log.txt" || true)
if ! grep -q '^RIG DONE' "$log.txt"; then
  echo "rig: the guest did not finish (timeout or crash); last console lines:"
  tail -n 30 "$log.txt"
  failed=$((failed + 1))
fi
echo "rig: wall time $((SECONDS - start)) s"
echo "rig: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
