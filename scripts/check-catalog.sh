#!/bin/sh
# Checks the built-in catalog's install methods:
# - every apt package it names has a candidate on this machine
#   (`apt-cache policy`), so `jev install` can really install it; needs apt's
#   package lists (`apt-get update`);
# - every http method has an https URL, a SHA-256 of 64 hex digits and a
#   format the installer knows (given, or by the URL's suffix);
# - with --fetch (a machine with internet), every http download's SHA-256
#   is the one the catalog states.
# Prints each offender as "<file>: <what>" and exits 1 if there is any. Not
# part of CI, whose machines may carry other lists and reach no release host.
#
# Usage: check-catalog.sh [--fetch] [--no-apt] [CATALOG_DIR]
set -eu

usage() {
  echo "usage: $0 [--fetch] [--no-apt] [CATALOG_DIR]" >&2
  exit 2
}

fetch=0
apt=1
catalog=
while [ $# -gt 0 ]; do
  case "$1" in
  --fetch) fetch=1 ;;
  --no-apt) apt=0 ;;
  -*) usage ;;
  *) [ -z "$catalog" ] || usage; catalog=$1 ;;
  esac
  shift
done
if [ -z "$catalog" ]; then
  cd "$(dirname "$0")/.."
  catalog=embedded/catalog
fi

# The formats the installer unpacks (catalog::archiveFormats).
formats="tar.gz tgz tar.bz2 tbz2 tar.xz txz tar.zst tzst zip gz xz zst raw"

# Prints one line per install method that names a package or a URL:
# "<file> <type> <package> <url> <sha256> <format>", "-" for an absent value.
# Each "- " item starts a new mapping; a method ends at the next item, the
# next version or the end of the file.
methods() {
  awk '
    function unquote(v) { sub(/^[^:]*:/, "", v); gsub(/^[ \t"'\'']+|[ \t"'\'']+$/, "", v); return v }
    function flush() {
      if (type != "" && (pkg != "" || url != ""))
        print file, type, dash(pkg), dash(url), dash(sha), dash(fmt)
      type = ""; pkg = ""; url = ""; sha = ""; fmt = ""
    }
    function dash(v) { return v == "" ? "-" : v }
    FNR == 1 { flush(); file = FILENAME }
    /^[ \t]*- / { flush(); sub(/- /, "  ") }
    /^[ \t]*type:/ { type = unquote($0) }
    /^[ \t]*package:/ { pkg = unquote($0) }
    /^[ \t]*url:/ { url = unquote($0) }
    /^[ \t]*sha256:/ { sha = unquote($0) }
    /^[ \t]*format:/ { fmt = unquote($0) }
    END { flush() }
  ' "$@"
}

# The format a file name's suffix names, or "" (catalog::archiveFormatOf).
format_of() {
  for f in tar.gz tgz tar.bz2 tbz2 tar.xz txz tar.zst tzst zip gz xz zst; do
    case "$1" in *?."$f") echo "$f"; return ;; esac
  done
}

known_format() {
  for f in $formats; do [ "$1" = "$f" ] && return 0; done
  return 1
}

sha256_of() {
  if command -v sha256sum >/dev/null 2>&1; then sha256sum "$1" | cut -d' ' -f1; else shasum -a 256 "$1" | cut -d' ' -f1; fi
}

files=$(find "$catalog" -name '*.yaml' | sort)
[ -n "$files" ] || { echo "no tool files in $catalog" >&2; exit 1; }

list=$(mktemp)
download=$(mktemp)
trap 'rm -f "$list" "$download"' EXIT
# shellcheck disable=SC2086 # one word per file name
methods $files >"$list"

bad=0
packages=0
downloads=0
offend() {
  echo "$1: $2"
  bad=1
}

check_apt() { # file package
  packages=$((packages + 1))
  candidate=$(apt-cache policy "$2" 2>/dev/null | awk '/Candidate:/ { print $2 }')
  if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then offend "$1" "$2: no apt candidate"; fi
}

check_http() { # file url sha256 format
  downloads=$((downloads + 1))
  case "$2" in https://?*) ;; *) offend "$1" "$2: not an https URL" ;; esac
  sha=$(printf '%s' "$3" | tr 'A-F' 'a-f')
  if ! printf '%s\n' "$sha" | grep -Eq '^[0-9a-f]{64}$'; then
    offend "$1" "$2: sha256 \"$3\" is not 64 hex digits"
  elif [ "$sha" = "0000000000000000000000000000000000000000000000000000000000000000" ]; then
    offend "$1" "$2: sha256 is the placeholder of zeros"
  fi
  format=$4
  [ "$format" != "-" ] || format=$(format_of "$2")
  if [ -z "$format" ]; then
    offend "$1" "$2: no format, and the URL names none"
  elif ! known_format "$format"; then
    offend "$1" "$2: unknown format \"$format\""
  fi
  [ "$fetch" -eq 1 ] || return 0
  if ! curl -fsSL --retry 2 -o "$download" "$2"; then
    offend "$1" "$2: download failed"
  elif [ "$(sha256_of "$download")" != "$sha" ]; then
    offend "$1" "$2: sha256 is $(sha256_of "$download"), the catalog states $3"
  fi
}

while read -r file type pkg url sha format; do
  case "$type" in
  apt) [ "$apt" -eq 0 ] || check_apt "$file" "$pkg" ;;
  http) check_http "$file" "$url" "$sha" "$format" ;;
  esac
done <"$list"

if [ "$bad" -ne 0 ]; then
  hint=
  [ "$apt" -eq 0 ] || hint="; run apt-get update first if apt's lists are old"
  echo "catalog problems (above)$hint" >&2
  exit 1
fi
summary="$downloads downloads, each with an https URL, a SHA-256 and a known format"
[ "$fetch" -eq 0 ] || summary="$downloads downloads, each fetched and matching its SHA-256"
[ "$apt" -eq 0 ] || summary="$packages apt packages, each with a candidate; $summary"
echo "$summary"
