#!/usr/bin/env bash
# The manual pages against the programs: each page documents exactly the
# options (and commands) the program's own usage listing names, renders
# without a warning, and carries the version the host tools report.
set -euo pipefail
: "${UPDATE_SIM:?}" "${UPFW_PACK:?}" "${SIMDEV:?}" "${BUILD_DIR:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL man_pages: $*" >&2; exit 1; }
man=$BUILD_DIR/man

"$SIMDEV" create "$tmp/dev" --small >/dev/null
export UPDATE_SIM_ROOT=$tmp/dev

# page | program name in its usage | command printing the usage
cases=(
  "update.8|update|$UPDATE_SIM --help"
  "update-sim.1|update|$UPDATE_SIM --help"
  "upfw-pack.1|upfw-pack|$UPFW_PACK --help"
  "simdev.1|simdev|$SIMDEV --help"
)

# Options of a text: -x and --long words that start the text or follow a
# blank, '[', '|' or ','.
options() {
  grep -oE '(^|[][ |,])--?[A-Za-z?][A-Za-z0-9_-]*' | sed 's/^[][ |,]//'
}

# The tag lines of the OPTIONS and COMMANDS sections, as plain text: options,
# and for COMMANDS the command word.
page_names() {  # page
  awk '
    /^\.SH / { section = $2; next }
    tag { tag = 0; print section "\t" $0; next }
    /^\.T[PQ]/ { tag = (section == "OPTIONS" || section == "COMMANDS") }
  ' "$1" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\c//g' -e 's/"//g' \
    -e 's/^\([A-Z]*\)\t\.[A-Z]* */\1\t/' >"$tmp/tags"
  cut -f2 "$tmp/tags" | options
  awk -F'\t' '$1 == "COMMANDS" { split($2, w, " "); print w[1] }' "$tmp/tags"
}

usage_names() {  # program usage_file
  options <"$2"
  sed -nE "s/^(usage:)?[[:space:]]*$1 ([a-z][a-z0-9_-]*).*/\\2/p" "$2"
}

for c in "${cases[@]}"; do
  IFS='|' read -r page prog cmd <<<"$c"
  [ -s "$man/$page" ] || fail "$man/$page missing"
  $cmd >"$tmp/usage" 2>&1 || fail "$cmd exited $?"
  page_names "$man/$page" | sort -u >"$tmp/page.names"
  usage_names "$prog" "$tmp/usage" | sort -u >"$tmp/usage.names"
  [ -s "$tmp/usage.names" ] || fail "$cmd: no options found in its usage"
  if ! diff "$tmp/usage.names" "$tmp/page.names" >"$tmp/diff"; then
    fail "$page does not document what '$cmd' lists (< usage only, > page only):
$(grep '^[<>]' "$tmp/diff")"
  fi

  # Renders without a warning.
  groff -ww -z -man "$man/$page" >"$tmp/lint" 2>&1 || fail "$page: groff failed"
  if command -v mandoc >/dev/null; then
    mandoc -T lint -W warning "$man/$page" >>"$tmp/lint" 2>&1 || true
  fi
  [ ! -s "$tmp/lint" ] || fail "$page: warnings: $(cat "$tmp/lint")"
done

# The host tools report the version the pages carry.
version=$(sed -n '1s/.*"update \([^"]*\)".*/\1/p' "$man/update.8")
[ -n "$version" ] || fail "update.8: no version in its title line"
for tool in "$UPFW_PACK:upfw-pack" "$SIMDEV:simdev"; do
  out=$("${tool%%:*}" --version) || fail "${tool#*:} --version exited $?"
  [ "$out" = "${tool#*:} $version" ] || fail "${tool#*:} --version printed '$out'"
done

echo "PASS man_pages"
