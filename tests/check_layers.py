#!/usr/bin/env python3
"""Fails when the folders stop forming one stack: a folder may include only
itself and the folders below it, and no two folders may include each other.

Usage: check_layers.py SOURCE_DIR
"""
import os
import re
import sys

# Lowest first. platform/platform.h is the interface every layer may use; the
# front ends, the builder, the tools and the tests sit on top of the stack.
STACK = ["platform", "codec", "core", "resources", "archive", "ui", "startup"]
TOP = ["platform/posix", "platform/win32", "builder", "resources/build", "tools", "tests"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    """The stack folder (or top folder) a source path belongs to, or None."""
    for top in TOP:
        if path == top or path.startswith(top + "/"):
            return top
    first = path.split("/", 1)[0]
    return first if first in STACK else None


def main():
    root = sys.argv[1]
    edges = {}  # (from, to) -> first "file -> include" seen
    for base in STACK + TOP:
        for dirpath, dirs, files in os.walk(os.path.join(root, base)):
            dirs[:] = [d for d in dirs if d != "corpus"]
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                source = folder_of(path)
                if source is None:
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    if inc.startswith("support/") or inc.startswith("unit/"):
                        inc = "tests/" + inc
                    target = folder_of(inc)
                    if target is None or target == source:
                        continue
                    edges.setdefault((source, target), f"{path} -> {inc}")
    errors = []
    for (source, target), example in sorted(edges.items()):
        if target in TOP and source not in TOP:
            errors.append(f"{source}/ includes the front end or tool folder {target}/: {example}")
        elif source in STACK and target in STACK and STACK.index(target) > STACK.index(source):
            errors.append(f"{source}/ includes {target}/, which lies above it: {example}")
        if source < target and (target, source) in edges:
            errors.append(f"{source}/ and {target}/ include each other: {example}; "
                          f"{edges[(target, source)]}")
    for error in errors:
        print(error)
    if errors:
        return 1
    print(f"{len(edges)} folder dependencies, all pointing down the stack")
    return 0


if __name__ == "__main__":
    sys.exit(main())
