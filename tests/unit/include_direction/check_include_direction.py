#!/usr/bin/env python3
"""Checks the direction of the includes between the libraries under src/.

Each top-level folder under src/ is a library, and dependencies run one way only:

    utils <- platform <- platform_integration <- config <- core <- services <- ui <- app

A file in folder X may include "X/..." and the headers of the folders to the left of X. Files
directly in src/ (main.cpp) may include anything. Includes in <> are system and library headers
and are not checked, except that nothing under src/platform/ may reach a Qt header, directly
or through the project headers it includes (the OS layer builds without Qt).

Usage: check_include_direction.py <src folder>. Prints one line per violation and exits with 1
when there is any, 0 otherwise. A folder without any source file (a wrong path) exits with 2:
checking nothing must not pass.
"""

import os
import re
import sys

ORDER = ["utils", "platform", "platform_integration", "config", "core", "services", "ui", "app"]
QT_FREE = "platform"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inl")

# Blanks only, not \s: \s would also match the empty lines above an include, and the line
# number would then be that of the first of them.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.MULTILINE)
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.DOTALL)
LINE_COMMENT = re.compile(r"//[^\n]*")
QT_HEADER = re.compile(r"^(Q[A-Za-z0-9_]*|Qt[A-Za-z0-9_]*/.*)$")


def includes(path):
    """(line, kind, name) of each #include outside comments; kind is '<' or '"'."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    # Comments are blanked out line by line so that the line numbers stay right.
    text = BLOCK_COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    text = LINE_COMMENT.sub("", text)
    found = []
    for m in INCLUDE.finditer(text):
        found.append((text.count("\n", 0, m.start()) + 1, m.group(1), m.group(2)))
    return found


def resolve(src, including_file, name):
    """The file under src that a quoted include names, or None when it is not one of ours.
    Like the compiler: beside the including file first, then from src/."""
    for base in (os.path.dirname(including_file), src):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate) and candidate.startswith(src + os.sep):
            return candidate
    return None


def folder_of(src, path):
    """The top-level folder under src of `path`, or None for a file directly in src."""
    parts = os.path.relpath(path, src).split(os.sep)
    return parts[0] if len(parts) > 1 else None


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-2].strip(), file=sys.stderr)
        return 2
    src = os.path.abspath(sys.argv[1])
    rank = {name: i for i, name in enumerate(ORDER)}
    order_text = " <- ".join(ORDER)
    problems = []

    files = []
    for root, dirs, names in os.walk(src):
        dirs.sort()
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                files.append(os.path.join(root, name))
    if not files:
        print(f"no source files under {src}", file=sys.stderr)
        return 2
    parsed = {path: includes(path) for path in files}

    def where(path, line):
        return f"{os.path.relpath(path, os.path.dirname(src))}:{line}"

    for path in files:
        folder = folder_of(src, path)
        if folder is None:
            continue  # main.cpp and its kind
        if folder not in rank:
            problems.append(f"{where(path, 1)}: folder '{folder}' is not in the dependency "
                            f"order {order_text}")
            continue
        for line, kind, name in parsed[path]:
            if kind != '"':
                continue
            target = resolve(src, path, name)
            target_folder = folder_of(src, target) if target else name.split("/")[0]
            if target_folder in rank and rank[target_folder] > rank[folder]:
                problems.append(f'{where(path, line)}: {folder} must not include "{name}" '
                                f"({target_folder} is to the right of {folder} in {order_text})")

    def qt_reached_from(start):
        """The chain of project headers from `start` to the first Qt include, or None."""
        stack = [(start, [start])]
        seen = {start}
        while stack:
            current, chain = stack.pop()
            for _, kind, name in parsed.get(current, []):
                if kind == "<" and QT_HEADER.match(name):
                    return chain, name
                target = resolve(src, current, name) if kind == '"' else None
                if target and target not in seen:
                    seen.add(target)
                    stack.append((target, chain + [target]))
        return None

    # The OS layer reaches no Qt header, directly or through a project header.
    for path in files:
        if folder_of(src, path) != QT_FREE:
            continue
        for line, kind, name in parsed[path]:
            if kind == "<" and QT_HEADER.match(name):
                problems.append(f"{where(path, line)}: {QT_FREE} must not include Qt headers: "
                                f"<{name}>")
            target = resolve(src, path, name) if kind == '"' else None
            reached = qt_reached_from(target) if target else None
            if reached:
                chain, qt = reached
                via = " -> ".join(os.path.relpath(p, src) for p in chain)
                problems.append(f"{where(path, line)}: {QT_FREE} must not include Qt headers: "
                                f"<{qt}> through {via}")

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problem(s) with the dependency order {order_text}")
        return 1
    print(f"{len(files)} files follow the dependency order {order_text}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
