#!/usr/bin/env python3
"""Runs the fast tests (ctest labels: unit, not slow) one process per binary.

ctest starts a process for every test, and under the sanitizers a process's
start costs more than most unit tests; here each binary runs once with a
filter naming its fast tests, the binaries two at a time. The labels stay
the one list of what is fast: the tests come from ctest itself.
"""
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

build = sys.argv[1] if len(sys.argv) > 1 else "build/test"
jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 2
listing = subprocess.run(["ctest", "--test-dir", build, "-N", "-L", "^unit$", "-LE", "^slow$", "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
by_binary = {}
for test in json.loads(listing)["tests"]:
    binary, name = test["command"][0], test["command"][1].removeprefix("--gtest_filter=")
    by_binary.setdefault(binary, []).append(name)


def run(binary):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
    args = [binary, "--gtest_brief=1", "--gtest_filter=" + ":".join(by_binary[binary])]
    done = subprocess.run(args, cwd=os.path.dirname(binary), env=env, capture_output=True, text=True)
    return binary, len(by_binary[binary]), done.returncode, done.stdout + done.stderr


failed = 0
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for binary, count, code, output in pool.map(run, sorted(by_binary)):
        print(f"{os.path.basename(binary)}: {count} tests, {'ok' if code == 0 else 'FAILED'}")
        if code != 0:
            failed += 1
            print(output)
sys.exit(1 if failed else 0)
