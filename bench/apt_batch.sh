#!/usr/bin/env bash
# `jev apply` of a profile of real apt packages (one apt-get run for all of
# them) against the same tools installed one apt-get run each (`jev install`
# with the tools in turn, the path every tool took before). Not part of CI:
# it needs root and the Debian mirror, and installs and purges PKGS on this
# machine (none may be installed before). A warm-up round installs the
# packages' dependencies and fills apt's download cache, so that both sides
# time apt and dpkg, not the network.
#
#   bench/apt_batch.sh [path/to/jev]      (ROUNDS=3, PKGS="tree pv ...")
set -euo pipefail

jev=$(realpath "${1:-build/test/jev}")
read -r -a pkgs <<<"${PKGS:-tree pv figlet ncdu dos2unix units pwgen cmatrix}"
rounds=${ROUNDS:-3}
export DEBIAN_FRONTEND=noninteractive

[ "$(id -u)" = 0 ] || { echo "apt_batch: run as root" >&2; exit 2; }
for p in "${pkgs[@]}"; do
  if dpkg -s "$p" >/dev/null 2>&1; then
    echo "apt_batch: $p is already installed; pick packages that are not (PKGS=...)" >&2
    exit 2
  fi
done

work=$(mktemp -d /var/tmp/jev-apt-bench.XXXXXX)
purge() { apt-get purge -y -q "${pkgs[@]}" >/dev/null 2>&1 || true; }
trap 'purge; rm -rf "$work"' EXIT
mkdir -p "$work/catalog" "$work/profiles"
for p in "${pkgs[@]}"; do
  printf 'id: %s\nname: %s\nversions:\n  - version: "1"\n    install_methods:\n' "$p" "$p" >"$work/catalog/$p.yaml"
  printf '      - type: apt\n        platforms: [linux-amd64, linux-arm64]\n' >>"$work/catalog/$p.yaml"
done
list=$(IFS=,; echo "${pkgs[*]}")
printf 'id: bench\nname: Bench\ndescription: apt batch bench\ntools: [%s]\n' "${list//,/, }" \
  >"$work/profiles/bench.yaml"

# Seconds taken by one jev run in a fresh data root; fails when any tool did.
timed() {
  rm -rf "$work/home" && mkdir -p "$work/home"
  local start end
  start=$(date +%s.%N)
  (cd "$work" && HOME="$work/home" JEV_HOME="$work/home/.jev" SHELL=/bin/sh "$jev" "$@" >"$work/out.log" 2>&1) ||
    { cat "$work/out.log" >&2; return 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

echo "warm-up: dependencies and apt's download cache" >&2
apt-get install -y -q "${pkgs[@]}" >/dev/null
purge

batched=() single=()
for ((r = 1; r <= rounds; r++)); do
  b=$(timed apply bench); purge
  s=$(timed install "${pkgs[@]}"); purge
  printf 'round %d: batched %.2f s, one at a time %.2f s\n' "$r" "$b" "$s"
  batched+=("$b") single+=("$s")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mb=$(median "${batched[@]}") ms=$(median "${single[@]}")
printf '%d packages, median of %d: batched %.2f s, one at a time %.2f s, ratio %.2fx (goal <= 0.6x)\n' \
  "${#pkgs[@]}" "$rounds" "$mb" "$ms" "$(echo "$mb / $ms" | bc -l)"
