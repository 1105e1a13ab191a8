#!/usr/bin/env bash
# Builds the whole project for the camera's 32-bit ARM (armhf) and runs the
# unit tests and the end-to-end scripts under user-mode emulation
# (qemu-arm-static), so that faults of a 32-bit off_t, size_t or long, of
# alignment or of format strings show up here. Reports the stripped sizes
# of the ARM `update`, dynamically and statically linked, and what of the
# static one is zlib's and libsodium's (Debian's armhf libraries, linked
# statically), with libsodium's members by size.
#
# Usage: scripts/arm-test.sh   (ARM_BUILD: build directory, default build/arm)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ARM_BUILD:-$root/build/arm}
triple=arm-linux-gnueabihf
sysroot=/usr/$triple
start=$SECONDS

say() { echo "== arm: $* ($((SECONDS - start)) s)"; }

"$root/scripts/setup.sh" g++-$triple qemu-user-static googletest cmake make \
  zlib1g-dev:armhf libsodium-dev libsodium-dev:armhf
qemu=$(command -v qemu-arm-static)

# --- Build: everything dynamically linked, plus a static `update` -------------
toolchain=$root/cmake/toolchain-armhf.cmake
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DUPDATE_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
  { tail -n 60 "$build/build.log" >&2; exit 1; }
cmake -S "$root" -B "$build-static" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DUPDATE_STATIC=ON -DUPDATE_TESTS=OFF -DUPDATE_WERROR=ON \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-Map=$build-static/update.map" >/dev/null
cmake --build "$build-static" --target update -j"$(nproc)" >"$build-static/build.log" 2>&1 ||
  { tail -n 60 "$build-static/build.log" >&2; exit 1; }
say "built"

$triple-readelf -h "$build/update" | grep -q "Machine:.*ARM" || { echo "arm: $build/update is not an ARM program" >&2; exit 1; }
failed=0

# The ARM programs that tests and scripts start, behind small wrappers that
# run them under the emulator, with the runtime of the toolchain's sysroot
# (as CMAKE_CROSSCOMPILING_EMULATOR in the toolchain file).
wrap=$build/qemu-wrap
mkdir -p "$wrap"
for prog in update-sim upfw-pack simdev; do
  printf '#!/bin/sh\nexec %s -L %s -E LD_LIBRARY_PATH=/lib %s "$@"\n' \
    "$qemu" "$sysroot" "$build/$prog" >"$wrap/$prog"
  chmod +x "$wrap/$prog"
done
export UPDATE_SIM=$wrap/update-sim UPFW_PACK=$wrap/upfw-pack SIMDEV=$wrap/simdev

# --- Unit tests under emulation (ctest runs them through qemu-arm-static) -----
ctest --test-dir "$build" -E '^e2e_' --output-on-failure || failed=1
say "unit tests done"

# --- End-to-end scripts -----------------------------------------------------------
e2e_pass=0
e2e_fail=0
for script in "$root"/tests/e2e/*_test.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$script" .sh)
  if BUILD_DIR=$build bash "$script" >"$build/$name.log" 2>&1; then
    echo "arm e2e $name: passed"
    e2e_pass=$((e2e_pass + 1))
  else
    echo "arm e2e $name: FAILED; its output:"
    tail -n 40 "$build/$name.log"
    e2e_fail=$((e2e_fail + 1))
  fi
done
echo "arm e2e: $e2e_pass passed, $e2e_fail failed"
[ "$e2e_fail" -eq 0 ] || failed=1
say "end-to-end scripts done"

# --- Sizes of the program that ships ---------------------------------------------
strip_size() {
  $triple-strip -o "$1.stripped" "$1"
  stat -c %s "$1.stripped"
}
dyn=$(strip_size "$build/update")
sta=$(strip_size "$build-static/update")
echo "arm: stripped update: dynamic $dyn bytes, static $sta bytes"
# A library's share: the loaded sections its members bring in, from the
# link map (a member's section and its address line may be split over two
# lines), one "size member" line per member.
members() {  # archive name, e.g. libz.a
  awk -v lib="$1(" '
    function hex(t,   i, n) {
      n = 0; t = tolower(t); sub(/^0x/, "", t)
      for (i = 1; i <= length(t); i++) n = n * 16 + index("0123456789abcdef", substr(t, i, 1)) - 1
      return n
    }
    /^ \.[^ ]+$/ { sec = $1; next }
    index($NF, lib) {
      if (NF == 4) { s = $1; z = $3 } else if (NF == 3) { s = sec; z = $2 } else z = ""
      if (z != "" && s ~ /^\.(text|rodata|data|ARM\.ex)/) {
        m = substr($NF, index($NF, lib) + length(lib)); sub(/\)$/, "", m)
        size[m] += hex(z)
      }
    }
    { sec = "" }
    END { for (m in size) print size[m], m }' "$build-static/update.map" | sort -rn
}
share() {  # archive name
  members "$1" | awk '{ t += $1 } END { print t + 0 }'
}
echo "arm: of the static update, zlib (CRC-32) brings $(share libz.a) bytes of code and tables"
echo "arm: of the static update, libsodium (SHA-256, Ed25519) brings $(share libsodium.a) bytes:"
members libsodium.a | awk '{ printf "arm:   %7d %s\n", $1, $2 }'
echo "arm: wall time $((SECONDS - start)) s"
exit "$failed"
