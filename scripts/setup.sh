#!/usr/bin/env bash
# Installs Debian 12 packages that are missing: by default what building and
# testing the project needs; with package names, those packages instead. A
# package of another architecture (zlib1g-dev:armhf) has that architecture
# enabled first. Waits for a package manager that another run holds.
set -euo pipefail
pkgs=("$@")
((${#pkgs[@]})) || pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libsodium-dev clang-format time groff-base)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  for p in "${missing[@]}"; do
    [[ $p == *:* ]] || continue
    arch=${p##*:}
    [ "$arch" = "$(dpkg --print-architecture)" ] ||
      dpkg --print-foreign-architectures | grep -qx "$arch" ||
      $SUDO dpkg --add-architecture "$arch"
  done
  apt=(apt-get -o DPkg::Lock::Timeout=600)
  $SUDO "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO "${apt[@]}" install -y -qq "${missing[@]}" >/dev/null
fi
