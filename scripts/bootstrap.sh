#!/usr/bin/env bash
# Installs the Debian packages that building and testing jev need, when any
# is missing. Safe to run again: it does nothing when all are present.
set -euo pipefail

packages=(
  cmake ninja-build pkgconf g++ make git python3 python3-venv python3-pip openssl
  libfmt-dev nlohmann-json3-dev libyaml-dev libre2-dev libarchive-dev libssl-dev libcurl4-openssl-dev librnp-dev gnupg
  libgtest-dev libgmock-dev clang-format fish zsh libncurses-dev tmux lld
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(hyperfine libyaml-cpp-dev curl fzf)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "bootstrap: installing ${missing[*]}"
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
