#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Fails when the #include graph of a source folder has a cycle: a .h and its
# .cpp are one module, and an edge is a quoted include of another module of
# the same folder. Prints each cycle found. Standard library only.
# Usage: include_cycles.py TREE
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = re.compile(r"\.(h|cpp|inc)$")
SKIP = {"build", ".git"}


def folder_graph(tree, folder):
    edges = {}
    for name in sorted(os.listdir(os.path.join(tree, folder))):
        path = os.path.join(tree, folder, name)
        if not os.path.isfile(path) or not SOURCES.search(name):
            continue
        module = os.path.splitext(os.path.join(folder, name))[0]
        targets = edges.setdefault(module, set())
        with open(path, errors="replace") as source:
            for line in source:
                found = INCLUDE.match(line)
                if not found:
                    continue
                target = os.path.splitext(found.group(1))[0]
                if os.path.dirname(target) == folder and target != module:
                    targets.add(target)
    return edges


def cycles(edges):
    """The strongly connected parts of more than one module (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else "."
    failed = False
    for root, dirs, _ in os.walk(tree):
        dirs[:] = sorted(d for d in dirs if d not in SKIP and not d.startswith("build"))
        folder = os.path.relpath(root, tree)
        if folder == ".":
            continue
        for part in cycles(folder_graph(tree, folder)):
            print(f"{folder}: include cycle among {', '.join(os.path.basename(m) for m in part)}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
