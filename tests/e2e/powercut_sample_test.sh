#!/usr/bin/env bash
# The power-cut campaign on a sample of cut points (the full campaign is
# scripts/powercut.sh --full), and a short bad-block campaign: every
# invariant must hold at every cut point tried, every update must succeed
# with a matching read-back or fail with a writer/verifier code.
set -euo pipefail
: "${UPDATE_SIM:?}" "${UPFW_PACK:?}" "${SIMDEV:?}"
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL powercut_sample: $*" >&2; exit 1; }

"$scripts/powercut.sh" --points 4 >"$tmp/out" 2>&1 || fail "campaign: $(cat "$tmp/out")"
cat "$tmp/out"
for s in setvar-nand setvar-nor switch update-bank1 update-bank2 update-uboot \
  update-signed; do
  # scenario ops tried held failed ...
  read -r _ ops tried held failed _ < <(grep "^$s " "$tmp/out") || fail "no row for $s"
  [ "$tried" -gt 4 ] && [ "$failed" -eq 0 ] || fail "$s: $(grep "^$s " "$tmp/out")"
  # Only cuts in the boot loader's own partition may cost the boot loader.
  [[ $s = update-uboot || $s = update-signed ]] || [ "$held" -eq "$tried" ] ||
    fail "$s: not all held"
done

"$scripts/badblocks.sh" --runs 12 >"$tmp/bad" 2>&1 || fail "bad blocks: $(cat "$tmp/bad")"
cat "$tmp/bad"
echo "PASS powercut_sample"
