#!/usr/bin/env bash
# Writes N tool files of about 40 lines each into DIR (spread over 50
# category folders), like a large real catalog; 50,000 files in seconds.
set -euo pipefail
n=${1:?count}; dir=${2:?dir}
python3 - "$n" "$dir" <<'PY'
import os, sys
n, top = int(sys.argv[1]), sys.argv[2]
TOOL = """id: tool-{i}
name: Tool number {i}
description: A generated tool used to measure how fast the catalog loads
category: category-{c}
tags: [bench, generated, tag-{t}]
versions:
  - version: "2.{v}.1"
    major_version: 2
    is_latest: true
    release_date: "2024-03-01"
    binaries:
      linux-amd64:
        url: https://downloads.example.invalid/tool-{i}/2.1/linux-amd64.tar.gz
        sha256: 0f5e7a1c2b3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccdd
        size: 1048576
    install_methods:
      - type: http
        platforms: [linux-amd64, linux-arm64]
        bubble_compatible: true
        url: https://downloads.example.invalid/tool-{i}/2.1/linux.tar.gz
        sha256: 0f5e7a1c2b3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccdd
        size: 1048576
        binary_name: tool-{i}
      - type: apt
        platforms: [linux-amd64, linux-arm64]
        package: tool-{i}
  - version: "1.9.0"
    major_version: 1
    release_date: "2023-01-01"
    install_methods:
      - type: pip
        platforms: [linux-amd64, linux-arm64, darwin-amd64, darwin-arm64]
        package: tool-{i}
        data_dirs: [share/tool-{i}]
      - type: cargo
        platforms: [darwin-arm64]
        bubble_compatible: false
"""
for i in range(n):
    sub = os.path.join(top, f"cat{i % 50}")
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, f"tool-{i}.yaml"), "w") as f:
        f.write(TOOL.format(i=i, c=i % 50, t=i % 7, v=i % 10))
PY
