#!/usr/bin/env bash
# The image-rewrite campaign on a sample of flash operations (the full
# campaign is scripts/rewrite.sh --full): every check must hold at every
# operation tried, every operation tried must be reached, and each update
# must both switch (a rewrite after the last read-back) and refuse (a
# rewrite before it).
set -euo pipefail
: "${UPDATE_SIM:?}" "${UPFW_PACK:?}" "${SIMDEV:?}"
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL rewrite_sample: $*" >&2; exit 1; }

"$scripts/rewrite.sh" --points 4 >"$tmp/out" 2>&1 || fail "campaign: $(cat "$tmp/out")"
cat "$tmp/out"
while read -r s switches; do
  # scenario ops tried held switched extracted violated
  read -r _ _ tried held switched _ bad < <(grep "^$s " "$tmp/out") ||
    fail "no row for $s"
  [ "$tried" -gt 8 ] && [ "$held" -eq "$tried" ] && [ "$bad" -eq 0 ] ||
    fail "$s: $(grep "^$s " "$tmp/out")"
  [ "$switches" = no ] || { [ "$switched" -gt 0 ] && [ "$switched" -lt "$tried" ]; } ||
    fail "$s: switched $switched of $tried"
done <<'SCENARIOS'
update-bank1 yes
update-bank2 yes
analysis no
SCENARIOS
echo "PASS rewrite_sample"
