#!/usr/bin/env bash
# Installs Debian 12 packages that are missing: by default what building and
# testing the project needs; with package names, those packages instead. A
# name with an architecture (libsodium-dev:armhf) adds that architecture to
# dpkg first when it is missing (Debian's multiarch packages).
set -euo pipefail
pkgs=("$@")
((${#pkgs[@]})) || pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev clang-format time libsodium-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  for p in "${missing[@]}"; do
    arch=${p#*:}
    [ "$arch" != "$p" ] || continue
    [ "$arch" = "$(dpkg --print-architecture)" ] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch"
  done
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
