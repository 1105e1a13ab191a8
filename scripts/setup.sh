#!/usr/bin/env bash
# Installs Debian 12 packages that are missing: by default what building and
# testing the project needs; with package names, those packages instead.
set -euo pipefail
pkgs=("$@")
((${#pkgs[@]})) || pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev clang-format time)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
