#!/usr/bin/env python3
"""Checks the include graph of the desktop back end's source tree (apps/desktop/src).

The tree has one folder per subsystem, each holding module folders ("speech/local_stt"), the foundation
folder base/ below them all, and the platform layer, which counts as three modules: its interfaces
(platform/ itself) and the two backends (platform/linux, platform/sim). The subsystem folders are layered
in the order of SUBSYSTEMS, lowest first; an include may name its own folder or one below it. The check
fails on
  - a folder under the source root that is neither platform/ nor a subsystem folder of SUBSYSTEMS,
  - an include that runs back up from a subsystem folder to a higher one,
  - an include cycle between modules (reported once per strongly connected group, with one include line
    for each edge of the cycle),
  - a module of the back end including a backend folder or the shell (only the shell, the backends and the
    native bridge may choose a backend),
  - a platform interface including anything of the back end,
  - a product file including a test seam header ("*_testing.hpp", the "..._for_tests" functions that let
    tests swap or reset a module's state): only tests include those, and the one source file that defines
    its seams, "x.cpp" beside "x_testing.hpp" (named from the root or from its own folder),
  - a source file "x.cpp" that defines seams ("..._for_tests") beside its seam header "x_testing.hpp"
    without including it: a definition no declaration is checked against can change its type unseen.
  The two seam rules also hold in the further product roots given after the source root (the native
  bridge, the text core's sources).
Only quoted includes that name a folder of the tree ("persist/settings/user_settings.hpp") count; system
and core headers ("voxquill/…") are outside the tree.

Usage: check_includes.py <source root> [<product root> ...]   (exit status 1 and one line per finding)
"""
import os
import posixpath
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
SEAM_NAME = re.compile(r'\b\w+_for_tests\b')
SUFFIXES = (".hpp", ".h", ".cpp", ".cc", ".inc")
# The subsystem folders, lowest first: each may include its own modules and those of the folders before it.
SUBSYSTEMS = ("base", "persist", "capture", "speech", "polish", "input", "dictation", "translation",
              "application")
PLATFORM = "platform"
BACKENDS = ("platform/linux", "platform/sim")
SHELL = "application/shell"
# Modules that sit above the back end and may include backends.
ABOVE_BACKENDS = (SHELL,) + BACKENDS
# A module's test seams live in a header of this ending beside it, which only tests and the source file that
# defines them include.
SEAM_SUFFIX = "_testing.hpp"
SOURCE_SUFFIXES = (".cpp", ".cc")


def module_of(rel_path):
    """The module a path (relative to the source root, '/'-separated) belongs to, or None."""
    parts = rel_path.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == PLATFORM:
        if len(parts) >= 3 and "/".join(parts[:2]) in BACKENDS:
            return "/".join(parts[:2])
        return PLATFORM
    if parts[0] in SUBSYSTEMS and len(parts) >= 3:
        return "/".join(parts[:2])
    return None


def subsystem_of(module):
    """The subsystem folder of a module, or None for the platform layer."""
    head = module.split("/")[0]
    return head if head in SUBSYSTEMS else None


def stray_folders(root):
    """Folders under the source root that are neither the platform layer nor a known subsystem folder."""
    known = set(SUBSYSTEMS) | {PLATFORM}
    return sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)) and d not in known)


def includes(root):
    """Every quoted include under a root, in a fixed order: (path relative to the root, included name, line)."""
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SUFFIXES):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                yield rel, m.group(1), text.count("\n", 0, m.start()) + 1


def scan(root):
    """Returns the include edges: {(from_module, to_module): first 'file:line' that makes the edge}."""
    edges = {}
    for rel, included, line in includes(root):
        src, dst = module_of(rel), module_of(included)
        if src is None or dst is None or dst == src:
            continue
        edges.setdefault((src, dst), f"{rel}:{line}")
    return edges


def own_seam_header(rel):
    """The seam header a source file defines the seams of ("dir/x_testing.hpp" for "dir/x.cpp"), or None."""
    folder, name = posixpath.split(rel)
    stem, ext = posixpath.splitext(name)
    if ext not in SOURCE_SUFFIXES:
        return None
    return posixpath.join(folder, stem + SEAM_SUFFIX)


def names_own_seam_header(rel, included):
    """Whether an include in `rel` names the file's own seam header, from the root or from its folder."""
    own = own_seam_header(rel)
    return own is not None and included in (own, posixpath.basename(own))


def seam_includes(root):
    """'file:line: header' for every include of a test seam header ("*_testing.hpp") under a product root
    other than a source file's own."""
    return [f"{rel}:{line}: {included}" for rel, included, line in includes(root)
            if included.rsplit("/", 1)[-1].endswith(SEAM_SUFFIX) and not names_own_seam_header(rel, included)]


def unchecked_seams(root):
    """'file: header' for every source file that defines seams beside its seam header without including it."""
    including = {rel for rel, included, _ in includes(root) if names_own_seam_header(rel, included)}
    out = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            own = own_seam_header(rel)
            if own is None or rel in including or not os.path.isfile(os.path.join(root, *own.split("/"))):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                if SEAM_NAME.search(f.read()):
                    out.append(f"{rel}: {own}")
    return out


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


def upward(edges):
    """{(from_subsystem, to_subsystem): first 'file:line'} for every include that runs up the layers."""
    found = {}
    for (a, b), where in sorted(edges.items()):
        sa, sb = subsystem_of(a), subsystem_of(b)
        if sa and sb and SUBSYSTEMS.index(sb) > SUBSYSTEMS.index(sa):
            found.setdefault((sa, sb), where)
    return found


def seam_findings(root):
    return ([f"{where} includes a test seam header: only tests and the file that defines its seams may"
             for where in seam_includes(root)] +
            [f"{rel} defines test seams without including {header}: their declarations go unchecked"
             for rel, header in (line.split(": ", 1) for line in unchecked_seams(root))])


def findings(root):
    out = [f"{d}/ is not a subsystem folder: the back end's folders are platform/ and {', '.join(SUBSYSTEMS)}"
           for d in stray_folders(root)]
    edges = scan(root)
    for (a, b), where in sorted(upward(edges).items()):
        out.append(f"{a} includes {b} ({where}): {a}/ sits below {b}/, so its includes run down only")
    for group in cycles(edges):
        members = set(group)
        where = "; ".join(f"{a} -> {b} ({edges[(a, b)]})" for (a, b) in sorted(edges) if a in members
                          and b in members)
        out.append(f"include cycle between modules {', '.join(group)}: {where}")
    for (a, b), where in sorted(edges.items()):
        if a in ABOVE_BACKENDS:
            continue
        if b in BACKENDS or b == SHELL:
            out.append(f"{a} includes {b} ({where}): only the shell and the backends may")
        elif a == PLATFORM:
            out.append(f"the platform interfaces include {b} ({where}): they sit below the back end")
    return out + seam_findings(root)


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    found = findings(argv[1])
    for root in argv[2:]:
        found += [f"{os.path.basename(os.path.normpath(root))}/{line}" for line in seam_findings(root)]
    for line in found:
        print(line)
    if not found:
        print(f"include graph of {argv[1]}: no cycle, no include up the subsystem layers or past a layer, "
              f"no test seam header in product code but in the file that defines its seams")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
