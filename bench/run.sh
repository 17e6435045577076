#!/usr/bin/env bash
# jev's hot paths, each a ratio against a floor measured in the same run:
#   1. start-up: `jev version` vs a static program that does nothing;
#   2. `jev search <misspelt word>` over 1k, 10k and 50k generated tools vs
#      fzf --filter over the same name-and-description lines;
#   3. `jev list --all` over 5k and 50k tools vs reading the files (cat),
#      warm (the parsed-catalog cache valid) and cold (no cache);
#   4. `jev install` of a one-file tool from a 50k-tool catalog vs the same
#      install from a one-tool catalog (what the catalog adds), cold and warm;
#   5. a durable Upsert into 100 records vs a bare durable replace;
#   6. `jev verify` of a 1 GiB file vs sha256sum;
# then the older comparisons with hyperfine: catalog load, the YAML layer
# against yaml-cpp, SHA-256 loops, extract and promote, a loopback install
# of 2,000+ files, `jev list` of 100 installed tools.
# The ratios come from bench/pairs.c: the two commands alternate, so a
# machine whose load changes weighs on both; each line gives the median
# ratio with its 10th and 90th percentiles and both medians.
# Usage: bench/run.sh BUILD_DIR   (a Release build with JEV_BUILD_BENCH=ON)
#        BENCH_QUICK=1 bench/run.sh BUILD_DIR   (the ratios only)
# Needs hyperfine, fzf, curl, python3 (scripts/bootstrap.sh --bench).
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# Not under /tmp: a data root there would make jev a bubble session.
work=$(mktemp -d /var/tmp/jev-bench.XXXXXX)
server=
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT
export HOME="$work/home" JEV_HOME="$work/home/.jev" TMPDIR="$work" SHELL=/bin/sh
mkdir -p "$HOME"
pairs="$build/bench/pairs"
jev="$build/jev"

echo "== ratios (median, p10, p90 of interleaved pairs; then both medians)"
"$pairs" -n 301 -w 20 "start-up: jev version / static trivial" "$jev" version -- "$build/bench/trivial"
"$pairs" -n 301 -w 20 "start-up floor: dynamic trivial / static trivial" "$build/bench/trivial_dynamic" -- \
  "$build/bench/trivial"

for n in 1000 10000 50000; do
  d="$work/search-$n"
  "$here/gen_catalog.sh" "$n" "$d/catalog"
  for ((i = 0; i < n; i++)); do
    echo "tool-$i Tool number $i A generated tool used to measure how fast the catalog loads"
  done >"$d/lines.txt"
  (cd "$d" && "$pairs" -n 21 "search ${n} tools: jev / fzf --filter" "$jev" search genrated -- \
    fzf --filter genrated "<$d/lines.txt")
done

for n in 5000 50000; do
  d="$work/search-$n"
  [ -d "$d/catalog" ] || "$here/gen_catalog.sh" "$n" "$d/catalog"
  (cd "$d" && "$pairs" -n 21 "list --all ${n} tools, warm: jev / cat files" "$jev" list --all -- \
    find "$d/catalog" -name '*.yaml' -exec cat '{}' +)
  # Cold: the parsed-catalog cache is removed before every run, so jev parses
  # the YAML and writes the cache again.
  (cd "$d" && "$pairs" -n 11 -w 1 -p "rm -rf $JEV_HOME/cache" "list --all ${n} tools, cold: jev / cat files" \
    "$jev" list --all -- find "$d/catalog" -name '*.yaml' -exec cat '{}' +)
done

printf '#!/bin/sh\necho one\n' >"$work/one"
chmod 755 "$work/one"
mkdir -p "$work/serve" "$work/one-tool/catalog"
tar -czf "$work/serve/one.tar.gz" -C "$work" one
python3 "$here/../scripts/serve_dir.py" "$work/serve" "$work/port" &
server=$!
until [ -s "$work/port" ]; do sleep 0.05; done
cat >"$work/one.yaml" <<YAML
id: one
name: one
description: one file
versions:
  - version: "1.0"
    install_methods:
      - type: http
        platforms: [linux-amd64, linux-arm64]
        url: http://127.0.0.1:$(cat "$work/port")/one.tar.gz
        sha256: $(sha256sum "$work/serve/one.tar.gz" | cut -d' ' -f1)
        binary_name: one
YAML
cp "$work/one.yaml" "$work/one-tool/catalog/"
cp "$work/one.yaml" "$work/search-50000/catalog/"
install="cd %s && $jev install one"
"$pairs" -n 11 -w 1 -p "rm -rf $JEV_HOME" "install from 50k tools / from 1 tool, cold" \
  sh -c "$(printf "$install" "$work/search-50000")" -- sh -c "$(printf "$install" "$work/one-tool")"
# Warm: everything but the data root's cache/ is removed, so both keep their
# parsed catalog (and the downloaded archive).
keep_cache="find $JEV_HOME -mindepth 1 -maxdepth 1 ! -name cache -exec rm -rf {} +"
"$pairs" -n 11 -w 1 -p "$keep_cache" "install from 50k tools / from 1 tool, warm" \
  sh -c "$(printf "$install" "$work/search-50000")" -- sh -c "$(printf "$install" "$work/one-tool")"
kill "$server"
server=

mkdir -p "$work/state"
"$build/bench/state_upsert" "$work/state"

head -c 1G /dev/urandom >"$work/big"
sum=$(sha256sum "$work/big" | cut -d' ' -f1)
"$pairs" -n 7 -w 1 "verify 1 GiB: jev / sha256sum" "$jev" verify "$work/big" "$sum" -- sha256sum "$work/big"
[ -n "${BENCH_QUICK:-}" ] && exit 0

echo "== catalog load: 5,000 tool files"
"$build/bench/catalog_load" "$work/search-5000/catalog"
hyperfine -N --warmup 3 --runs 20 "$build/bench/catalog_load $work/search-5000/catalog"

echo "== YAML parsers: our tree over libyaml vs yaml-cpp"
"$build/bench/yaml_parsers" "$work/search-5000/catalog"

echo "== SHA-256 of a 1 GiB file (in the page cache)"
hyperfine -N --warmup 1 --runs 5 \
  "$build/bench/sha256_file jev $work/big" \
  "$build/bench/sha256_file bare $work/big" \
  "sha256sum $work/big"
rm -f "$work/big"

echo "== extract and promote a 2,000+-file tar.gz vs tar -xzf && sync"
tar -czf "$work/doc.tar.gz" -C /usr/share doc
echo "$(tar -tzf "$work/doc.tar.gz" | wc -l) entries"
export PATH="$work/home/.jev/bin:$PATH"
hyperfine -N --warmup 2 --runs 10 \
  --prepare "rm -rf $work/root $work/tar" \
  "$build/bench/install_bundle $work/doc.tar.gz $work/root" \
  "sh -c 'mkdir -p $work/tar && tar -xzf $work/doc.tar.gz -C $work/tar && sync'"

echo "== jev install of that archive from loopback vs curl -o && tar -xzf && sync"
mkdir -p "$work/serve" "$work/work/catalog"
mv "$work/doc.tar.gz" "$work/serve/"
rm -f "$work/port"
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
  "$jev install doc" \
  "sh -c 'mkdir -p $work/curl && curl -sSfo $work/curl/doc.tar.gz $url && tar -xzf $work/curl/doc.tar.gz -C $work/curl && sync'")

echo "== jev list with 100 installed tools"
rm -rf "$work/home/.jev"
"$jev" list >/dev/null 2>&1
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
hyperfine -N --warmup 5 --runs 100 "$jev list"
