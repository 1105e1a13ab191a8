#!/usr/bin/env bash
# Builds the two Debian packages, the camera program for armhf and the host
# tools for this machine, both from Release builds with warnings as errors,
# and checks them with lintian (any error fails). Also stages the camera
# component as a firmware build does, dynamically and statically linked,
# checks that it holds the program alone, and reports its stripped size.
#
#   scripts/package.sh [OUT_DIR]   (default out/packages)
#
# Build directories: build/package-host, build/package-camera and
# build/package-camera-static.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/out/packages}
toolchain=$root/cmake/toolchain-armhf.cmake
start=$SECONDS

"$root/scripts/setup.sh" cmake make g++ g++-arm-linux-gnueabihf dpkg-dev lintian gzip
# dpkg-shlibdeps derives the camera package's dependencies from the armhf
# libraries the program links, which dpkg must know as armhf packages.
"$root/scripts/setup.sh" libc6:armhf libstdc++6:armhf libgcc-s1:armhf zlib1g-dev:armhf libsodium-dev:armhf

# configure DIR [cmake options...]; build DIR TARGET...
configure() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DUPDATE_TESTS=OFF \
    -DUPDATE_WERROR=ON "$@" >/dev/null
}
build() {
  local dir=$1; shift
  cmake --build "$dir" -j"$(nproc)" --target "$@" >"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/build.log" >&2; exit 1; }
}
package() {  # build_dir
  rm -f "$1"/*.deb
  (cd "$1" && cpack >cpack.log 2>&1) || { tail -n 20 "$1/cpack.log" >&2; exit 1; }
  cp "$1"/*.deb "$out/"
}

rm -rf "$out"
mkdir -p "$out"
host=$root/build/package-host
camera=$root/build/package-camera
static=$root/build/package-camera-static

configure "$host"
build "$host" all
package "$host"
configure "$camera" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
build "$camera" update install_files
package "$camera"
echo "== packages ($((SECONDS - start)) s)"
for deb in "$out"/*.deb; do
  printf '%s  %s bytes\n' "$(basename "$deb")" "$(stat -c %s "$deb")"
  dpkg-deb -f "$deb" Architecture Depends | sed 's/^/  /'
done

echo "== lintian"
status=0
lintian --fail-on error "$out"/*.deb || status=1
[ "$status" -eq 0 ] && echo "lintian: no errors" || echo "lintian: ERRORS"

# The camera's root file system gets the program and nothing else.
echo "== camera component, staged with --strip"
configure "$static" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DUPDATE_STATIC=ON
build "$static" update
for dir in "$camera" "$static"; do
  stage=$dir/stage
  rm -rf "$stage"
  DESTDIR=$stage cmake --install "$dir" --component camera --prefix /usr --strip >/dev/null
  files=$(cd "$stage" && find . -type f -o -type l)
  if [ "$files" != ./usr/sbin/update ]; then
    echo "camera component of $dir stages more than usr/sbin/update: $files"
    status=1
  fi
  kind=dynamic
  [ "$dir" = "$static" ] && kind=static
  echo "usr/sbin/update ($kind): $(stat -c %s "$stage/usr/sbin/update") bytes"
done
echo "== package checks: $((SECONDS - start)) s"
exit "$status"
