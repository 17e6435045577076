#!/usr/bin/env bash
# Compares whole processes with hyperfine:
#   1. start-up of `jev version` against a static program that does nothing;
#   2. loading a generated catalog of 5,000 tool files;
#   3. the YAML layer against yaml-cpp on the same files;
#   4. a durable Upsert into 100 records against a bare durable replace;
#   5. SHA-256 of a 1 GiB file: jev, a bare EVP loop, sha256sum;
#   6. extracting and promoting a 2,000+-file tar.gz against tar -xzf && sync;
#   7. `jev install` of that archive from a loopback server (download,
#      verify, extract, link, record) against curl -o && tar -xzf && sync;
#   8. `jev list` with 100 installed tools;
#   9. `jev search <misspelt word>` over 10,000 generated tools against
#      fzf --filter over the same 10,000 name-and-description lines;
#  10. `jev verify` of a 1 GiB file against sha256sum.
# Usage: bench/run.sh BUILD_DIR   (a Release build with JEV_BUILD_BENCH=ON)
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# Not under /tmp: a data root there would make jev a bubble session.
work=$(mktemp -d /var/tmp/jev-bench.XXXXXX)
server=
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT
export HOME="$work/home" JEV_HOME="$work/home/.jev" TMPDIR="$work" SHELL=/bin/sh
mkdir -p "$HOME"

echo "== start-up: jev version vs a trivial static program"
hyperfine -N --warmup 20 --runs 300 \
  "$build/bench/trivial" \
  "$build/jev version"

echo "== catalog load: 5,000 tool files"
"$here/gen_catalog.sh" 5000 "$work/catalog"
"$build/bench/catalog_load" "$work/catalog"
hyperfine -N --warmup 3 --runs 20 "$build/bench/catalog_load $work/catalog"

echo "== YAML parsers: our tree over libyaml vs yaml-cpp"
"$build/bench/yaml_parsers" "$work/catalog"

echo "== state file: Upsert into 100 records vs a bare durable replace"
mkdir -p "$work/state"
"$build/bench/state_upsert" "$work/state"

echo "== SHA-256 of a 1 GiB file (in the page cache)"
head -c 1G /dev/urandom >"$work/big"
hyperfine -N --warmup 1 --runs 5 \
  "$build/bench/sha256_file jev $work/big" \
  "$build/bench/sha256_file bare $work/big" \
  "sha256sum $work/big"
rm -f "$work/big"

echo "== extract and promote a 2,000+-file tar.gz vs tar -xzf && sync"
tar -czf "$work/doc.tar.gz" -C /usr/share doc
echo "$(tar -tzf "$work/doc.tar.gz" | wc -l) entries"
export HOME="$work/home" SHELL=/bin/sh PATH="$work/home/.jev/bin:$PATH"
hyperfine -N --warmup 2 --runs 10 \
  --prepare "rm -rf $work/root $work/tar" \
  "$build/bench/install_bundle $work/doc.tar.gz $work/root" \
  "sh -c 'mkdir -p $work/tar && tar -xzf $work/doc.tar.gz -C $work/tar && sync'"

echo "== jev install of that archive from loopback vs curl -o && tar -xzf && sync"
mkdir -p "$work/serve" "$work/work/catalog"
mv "$work/doc.tar.gz" "$work/serve/"
python3 "$here/../scripts/serve_dir.py" "$work/serve" "$work/port" &
server=$!
until [ -s "$work/port" ]; do sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/doc.tar.gz"
cat >"$work/work/catalog/doc.yaml" <<YAML
id: doc
name: doc
description: 2,000+ files
versions:
  - version: "1.0"
    install_methods:
      - type: http
        platforms: [linux-amd64, linux-arm64]
        url: $url
        sha256: $(sha256sum "$work/serve/doc.tar.gz" | cut -d' ' -f1)
YAML
(cd "$work/work" && hyperfine -N --warmup 2 --runs 10 \
  --prepare "rm -rf $work/home/.jev $work/curl" \
  "$build/jev install doc" \
  "sh -c 'mkdir -p $work/curl && curl -sSfo $work/curl/doc.tar.gz $url && tar -xzf $work/curl/doc.tar.gz -C $work/curl && sync'")

echo "== jev list with 100 installed tools"
rm -rf "$work/home/.jev"
"$build/jev" list >/dev/null 2>&1
{
  printf '{"installed": ['
  for i in $(seq 1 100); do
    [ "$i" -gt 1 ] && printf ','
    printf '{"tool_id": "tool%03d", "version": "1.%d.0", "install_dir": "%s/home/.jev/tools/tool%03d/1.%d.0", ' \
      "$i" "$i" "$work" "$i" "$i"
    printf '"installed_at": "2026-12-16T10:00:00Z", "method": "http", "verified": true}'
  done
  printf ']}'
} >"$work/home/.jev/metadata/installed.json"
hyperfine -N --warmup 5 --runs 100 "$build/jev list"

echo "== jev search of a misspelt word over 10,000 tools vs fzf --filter"
rm -rf "$work/search"
mkdir -p "$work/search"
"$here/gen_catalog.sh" 10000 "$work/search/catalog"
for ((i = 0; i < 10000; i++)); do
  echo "tool-$i Tool number $i A generated tool used to measure how fast the catalog loads"
done >"$work/search/lines.txt"
(cd "$work/search" && hyperfine -N --warmup 3 --runs 20 \
  "$build/jev search genrated" \
  "sh -c 'fzf --filter genrated < $work/search/lines.txt'")

echo "== jev verify of a 1 GiB file vs sha256sum"
head -c 1G /dev/urandom >"$work/big"
sum=$(sha256sum "$work/big" | cut -d' ' -f1)
hyperfine -N --warmup 1 --runs 5 "$build/jev verify $work/big $sum" "sha256sum $work/big"
rm -f "$work/big"
