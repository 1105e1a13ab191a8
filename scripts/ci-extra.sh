#!/usr/bin/env bash
# The target checks that run after the host suites: the 32-bit ARM build
# under user-mode emulation, then the kernel rig on real MTD devices.
# Exits non-zero when either fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
status=0

echo "== ARM build and tests"
t=$SECONDS
"$root/scripts/arm-test.sh" || status=1
arm_time=$((SECONDS - t))

echo "== kernel rig"
t=$SECONDS
"$root/scripts/rig.sh" || status=1
rig_time=$((SECONDS - t))

echo "== target checks: ARM ${arm_time} s, kernel rig ${rig_time} s, total $((SECONDS - start)) s"
[ "$status" -eq 0 ] && echo "target checks: passed" || echo "target checks: FAILED"
exit "$status"
