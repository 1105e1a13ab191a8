#!/usr/bin/env bash
# Configures and builds the project into a build directory.
# Usage: scripts/build.sh BUILD_DIR [cmake options...]
set -euo pipefail
dir=$1; shift
cmake -S "$(dirname "$0")/.." -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
