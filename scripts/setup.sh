#!/usr/bin/env bash
# Installs Debian 12 packages that are missing: by default what building and
# testing the project needs; with package names, those packages instead.
# With --armhf first, the names are packages of the camera's architecture
# (armhf), installed beside the host's through multiarch (the architecture
# is added to dpkg when it is not known yet): the libraries that cross
# builds link and that dpkg-shlibdeps looks up.
#
#   scripts/setup.sh [PKG...]
#   scripts/setup.sh --armhf PKG...
set -euo pipefail
arch=
if [ "${1:-}" = --armhf ]; then
  arch=armhf
  shift
fi
pkgs=("$@")
((${#pkgs[@]})) || pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev clang-format time groff-base)
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
updated=0
if [ -n "$arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  echo "setup: adding the $arch architecture"
  $SUDO dpkg --add-architecture "$arch"
  $SUDO apt-get update -qq
  updated=1
fi
missing=()
for p in "${pkgs[@]}"; do
  [ -z "$arch" ] || p=$p:$arch
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  [ "$updated" -eq 1 ] || $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
