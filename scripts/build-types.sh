#!/usr/bin/env bash
# Builds the `update` program in the build types and with the compilers that
# the other checks do not use, warnings as errors, so that every build type
# builds cleanly with GCC, clang and the armhf cross compiler. The other
# checks cover: GCC RelWithDebInfo (plain suite), GCC Release (host package),
# clang RelWithDebInfo (fuzz targets), armhf MinSizeRel (ARM suite) and
# armhf Release (camera package).
#
#   scripts/build-types.sh [TYPE:COMPILER...]
#
# COMPILER is g++, clang++ or armhf. BUILD_TYPES_TARGET names the targets
# (default update; "all" builds everything, tests included); build
# directories are build/types/TYPE-COMPILER.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
combos=("$@")
((${#combos[@]})) || combos=(Debug:g++ MinSizeRel:g++ Debug:clang++ Release:clang++
  MinSizeRel:clang++ Debug:armhf RelWithDebInfo:armhf)
target=${BUILD_TYPES_TARGET:-update}
"$root/scripts/setup.sh" cmake make g++ clang g++-arm-linux-gnueabihf zlib1g-dev zlib1g-dev:armhf libsodium-dev libsodium-dev:armhf

failed=()
for combo in "${combos[@]}"; do
  type=${combo%%:*} compiler=${combo#*:}
  case $compiler in
    armhf) args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake") ;;
    g++ | clang++) args=(-DCMAKE_CXX_COMPILER="$compiler") ;;
    *) echo "build-types: unknown compiler $compiler" >&2; exit 2 ;;
  esac
  build=$root/build/types/$type-$compiler
  start=$SECONDS
  tests=OFF
  [ "$target" != all ] || tests=ON
  if cmake -S "$root" -B "$build" "${args[@]}" -DCMAKE_BUILD_TYPE="$type" \
       -DUPDATE_WERROR=ON -DUPDATE_TESTS=$tests >/dev/null &&
     cmake --build "$build" -j"$(nproc)" --target $target >"$build/build.log" 2>&1; then
    echo "build-types: $type with $compiler: built ($((SECONDS - start)) s)"
  else
    echo "build-types: $type with $compiler: FAILED"
    grep -E -A3 'warning|error' "$build/build.log" | head -40 || true
    failed+=("$combo")
  fi
done
if ((${#failed[@]})); then
  echo "build-types: FAILED: ${failed[*]}"
  exit 1
fi
echo "build-types: every build type builds without a warning"
