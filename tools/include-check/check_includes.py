#!/usr/bin/env python3
"""Checks the include graph of the desktop back end's source tree (apps/desktop/src).

Every folder directly under the source root is a module; the platform layer counts as three: its interfaces
(platform/ itself) and the two backends (platform/linux, platform/sim). The check fails on
  - an include cycle between modules (reported once per strongly connected group, with one include line
    for each edge of the cycle),
  - a module of the back end including a backend folder or the shell (only the shell, the backends and the
    native bridge may choose a backend),
  - a platform interface including anything of the back end.
Only quoted includes that name a module folder ("settings/user_settings.hpp") count; system and core headers
("voxquill/…") are outside the tree.

Usage: check_includes.py <source root>   (exit status 1 and one line per finding when the tree breaks a rule)
"""
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
SUFFIXES = (".hpp", ".h", ".cpp", ".cc", ".inc")
BACKENDS = ("platform/linux", "platform/sim")
# Modules that sit above the back end and may include backends.
ABOVE_BACKENDS = ("shell",) + BACKENDS


def module_of(rel_path, modules):
    """The module a path (relative to the source root, '/'-separated) belongs to, or None."""
    parts = rel_path.split("/")
    if len(parts) < 2 or parts[0] not in modules:
        return None
    if parts[0] == "platform" and len(parts) >= 3 and "/".join(parts[:2]) in BACKENDS:
        return "/".join(parts[:2])
    return parts[0]


def scan(root):
    """Returns the include edges: {(from_module, to_module): first 'file:line' that makes the edge}."""
    modules = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}
    edges = {}
    for folder, _dirs, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            src = module_of(rel, modules)
            if src is None:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                dst = module_of(m.group(1), modules)
                if dst is None or dst == src:
                    continue
                line = text.count("\n", 0, m.start()) + 1
                edges.setdefault((src, dst), f"{rel}:{line}")
    return edges


def cycles(edges):
    """The strongly connected groups of more than one module (Tarjan), each sorted, in sorted order."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
        graph.setdefault(b, [])
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return sorted(groups)


def findings(root):
    edges = scan(root)
    out = []
    for group in cycles(edges):
        members = set(group)
        where = "; ".join(f"{a} -> {b} ({edges[(a, b)]})" for (a, b) in sorted(edges) if a in members
                          and b in members)
        out.append(f"include cycle between modules {', '.join(group)}: {where}")
    for (a, b), where in sorted(edges.items()):
        if a in ABOVE_BACKENDS:
            continue
        if b in BACKENDS or b == "shell":
            out.append(f"{a} includes {b} ({where}): only the shell and the backends may")
        elif a == "platform":
            out.append(f"the platform interfaces include {b} ({where}): they sit below the back end")
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = findings(argv[1])
    for line in found:
        print(line)
    if not found:
        print(f"include graph of {argv[1]}: no cycle, no reach past a layer")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
