#!/usr/bin/env bash
# The I/O-fault campaign on a sample of calls (the full campaign is
# scripts/faults.sh --full): every scenario and kind not listed as a known
# violation must hold at every call tried, every scenario must make flash
# calls, and the signed scenarios must fail image reads, among them the
# first two (the header and trusted keys their signature check reads).
set -euo pipefail
: "${UPDATE_SIM:?}" "${UPFW_PACK:?}" "${SIMDEV:?}"
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL faults_sample: $*" >&2; exit 1; }

"$scripts/faults.sh" --points 1 >"$tmp/out" 2>&1 || fail "campaign: $(cat "$tmp/out")"
cat "$tmp/out"
for s in setvar-nand setvar-nor switch update-bank1 update-bank2 uboot-bank1 \
  uboot-bank2 analysis signed-uboot signed-analysis; do
  grep -q "^$s " "$tmp/out" || fail "no rows for $s"
  # scenario kind calls tried held violated [note]
  awk -v s="$s" '$1 == s && $2 == "erase" && $3 > 0 { found = 1 } END { exit !found }' \
    "$tmp/out" || fail "$s erases nothing"
done
for s in signed-uboot signed-analysis; do
  awk -v s="$s" '$1 == s && $2 == "image-read" && $4 > 2 { found = 1 } END { exit !found }' \
    "$tmp/out" || fail "$s fails too few image reads"
done
awk '$4 ~ /^[0-9]+$/ && $4 != $5 { bad = 1; print } END { exit bad }' "$tmp/out" ||
  fail "points that did not hold"
echo "PASS faults_sample"
