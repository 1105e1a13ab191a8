# Shared by the campaigns on the simulated camera (powercut.sh, faults.sh,
# badblocks.sh), sourced after `set -euo pipefail`: the programs, the work
# directory and the upgrade images.

# The programs: $UPDATE_SIM, $SIMDEV, $UPFW_PACK, else those of $BUILD_DIR
# (default build/plain).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build/plain}
UPDATE_SIM=${UPDATE_SIM:-$build/update-sim}
SIMDEV=${SIMDEV:-$build/simdev}
UPFW_PACK=${UPFW_PACK:-$build/upfw-pack}
export UPDATE_SIM SIMDEV

# campaign_start NAME: checks the programs are built and makes $work (a new
# temporary directory unless given), removed at exit unless $keep is 1.
campaign_start() {
  local p
  for p in "$UPDATE_SIM" "$SIMDEV" "$UPFW_PACK"; do
    [ -x "$p" ] || { echo "$1: $p is not built" >&2; exit 2; }
  done
  if [ -z "$work" ]; then work=$(mktemp -d); fi
  mkdir -p "$work"
  [ "$keep" -eq 1 ] || trap 'rm -rf "$work"' EXIT
}

# The upgrade images in $work: kernel and file system (kerfs.upfw); the same
# with a boot loader whose minor byte matches the installed one (43.1.0.2)
# and is newer (uboot.upfw); the same with a command program (cmd.upfw).
make_images() {
  head -c 100000 /dev/urandom >"$work/ker.bin"
  head -c 300001 /dev/urandom >"$work/fs.bin"
  head -c 70000 /dev/urandom >"$work/bld.bin"
  printf '#!/bin/sh\necho hello from update\n' >"$work/cmd.bin"
  local ker="$work/ker.bin",version=43.7.0.80,date=2025/1/2
  local fs="$work/fs.bin",version=43.7.0.81,date=2025/1/3
  "$UPFW_PACK" -o "$work/kerfs.upfw" ker="$ker" fs="$fs" >/dev/null
  "$UPFW_PACK" -o "$work/uboot.upfw" \
    bld="$work/bld.bin",version=43.1.0.3,date=2025/1/1 ker="$ker" fs="$fs" >/dev/null
  "$UPFW_PACK" -o "$work/cmd.upfw" cmd="$work/cmd.bin",version=0.1.0.1 \
    ker="$ker" fs="$fs" >/dev/null
}
