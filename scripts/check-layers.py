#!/usr/bin/env python3
"""Checks that every library under src/ includes only the headers of the
libraries it links (directly or through them), and links nothing it does not
use. The links are read from the CMakeLists.txt files, so the build's own
dependency graph is the rule: an upward include, or one across to a sibling
the library does not link, fails `make test`. The links themselves must
follow the layers of ARCHITECTURE.md's diagram (LAYERS below): a library never
links one the diagram puts above it."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
# The terminal UI is a program of its own beside the command line, with its
# library in tui/ rather than under src/.
FOLDERS = [p for p in SRC.iterdir() if p.is_dir()] + [ROOT / "tui"]
LINK = re.compile(r"target_link_libraries\(\s*(jev_\w+)([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/', re.M)

# ARCHITECTURE.md's diagram, top to bottom: one row a layer.
LAYERS = [
    ["cli", "tui"],
    ["search", "serve"],
    ["engine"],
    ["sources"],
    ["installer", "dotfiles"],
    ["adapter"],
    ["catalog", "profiles", "metadata", "settings", "records"],
    ["util", "assets"],
]
DEPTH = {lib: depth for depth, row in enumerate(LAYERS) for lib in row}
# The terminal UI reaches the engine only through `jev serve --stdio`.
NEVER_LINKED = {"tui": {"engine", "serve", "cli"}}


def read_links():
    links = {}
    for cmake in (folder / "CMakeLists.txt" for folder in FOLDERS):
        if not cmake.exists():
            continue
        for name, args in LINK.findall(cmake.read_text()):
            deps = set(re.findall(r"\bjev_(\w+)", args))
            links.setdefault(name[len("jev_"):], set()).update(deps)
    return links


def closure(lib, links, seen=None):
    seen = set() if seen is None else seen
    for dep in links.get(lib, ()):
        if dep not in seen:
            seen.add(dep)
            closure(dep, links, seen)
    return seen


def layer_problems(links):
    problems = []
    for lib in sorted(links):
        if lib not in DEPTH:
            problems.append(f"src/{lib}: not placed in the layer table of scripts/check-layers.py")
            continue
        for dep in sorted(closure(lib, links) & NEVER_LINKED.get(lib, set())):
            problems.append(f"{lib}: links jev_{dep}, which it may reach only through the protocol")
        for dep in sorted(links[lib]):
            if DEPTH.get(dep, len(LAYERS)) < DEPTH[lib]:
                problems.append(f"src/{lib}: links jev_{dep}, which the architecture diagram puts above it")
    return problems


def main():
    links = read_links()
    problems = layer_problems(links)
    for folder in sorted(FOLDERS):
        lib = folder.name
        reachable = closure(lib, links) | {lib}
        used = set()
        for source in sorted(folder.rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            for target in sorted(set(INCLUDE.findall(source.read_text()))):
                used.add(target)
                if target not in reachable:
                    problems.append(f"{source.relative_to(ROOT)}: includes {target}/ but jev_{lib} "
                                    f"does not link jev_{target}")
        for dep in sorted(links.get(lib, ()) - used):
            problems.append(f"src/{lib}: links jev_{dep} but includes none of its headers")
    for p in problems:
        print(f"layers: {p}", file=sys.stderr)
    if problems:
        return 1
    print(f"layers: {len(links)} libraries OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
