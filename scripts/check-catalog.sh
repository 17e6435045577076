#!/bin/sh
# Checks that every apt package the built-in catalog names has a candidate
# on this machine (`apt-cache policy`), so `jev install` can really install
# it. Prints each offender as "<file>: <package>" and exits 1 if there is
# any. Needs apt's package lists (`apt-get update`); not part of CI, whose
# machines may carry other lists.
set -eu

cd "$(dirname "$0")/.."
catalog=embedded/catalog

# Each "- " item starts a new mapping; an item whose type is apt and that
# names a package prints "<file> <package>" once both keys were seen.
apt_packages() {
  awk '
    function unquote(v) { gsub(/^[ \t"'\'']+|[ \t"'\'']+$/, "", v); return v }
    FNR == 1 { type = ""; pkg = "" }
    /^[ \t]*- / { type = ""; pkg = ""; sub(/- /, "  ") }
    /^[ \t]*type:/ { v = $0; sub(/^[^:]*:/, "", v); type = unquote(v) }
    /^[ \t]*package:/ { v = $0; sub(/^[^:]*:/, "", v); pkg = unquote(v) }
    type == "apt" && pkg != "" { print FILENAME, pkg; type = ""; pkg = "" }
  ' "$@"
}

files=$(find "$catalog" -name '*.yaml' | sort)
[ -n "$files" ] || { echo "no tool files in $catalog" >&2; exit 1; }

list=$(mktemp)
trap 'rm -f "$list"' EXIT
# shellcheck disable=SC2086 # one word per file name
apt_packages $files >"$list"

bad=0
checked=0
while read -r file pkg; do
  checked=$((checked + 1))
  candidate=$(apt-cache policy "$pkg" 2>/dev/null | awk '/Candidate:/ { print $2 }')
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
    echo "$file: $pkg"
    bad=1
  fi
done <"$list"

if [ "$bad" -ne 0 ]; then
  echo "apt packages without a candidate (above); run apt-get update first if the lists are old" >&2
  exit 1
fi
echo "$checked apt packages, each with a candidate"
