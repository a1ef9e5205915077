#!/usr/bin/env python3
"""Functions of the program that nothing calls.

Two modes:

  check_dead_code.py record OUT -- LINK COMMAND...
      Runs the link command (the linker launcher of the check's links) and keeps what the
      linker prints (--print-gc-sections) in OUT, and the command in OUT.json.

  check_dead_code.py check --allow-list FILE --build-dir DIR --source-dir DIR
                           [--users DIR]... LIST...
      Reads the lists of the programs' links and fails on each function of the dorvella
      namespace that every program's link dropped, that no test or benchmark reaches and that
      the allow-list does not name. Each is printed with the file (and line) that defines it.
      What the tests reach: the first program's link once more, with every dorvella symbol
      that an object file under a --users folder refers to kept as a root.
"""

import argparse
import fnmatch
import glob
import json
import os
import re
import subprocess
import sys

REMOVED = re.compile(r"^removing unused section (?P<object>.+?):\((?P<section>[^)]*)\)$")
# GCC's sections of one function: .text.<name>, its cold part .text.unlikely.<name>, ...
FUNCTION_SECTION = re.compile(r"^\.text\.(?:unlikely\.|hot\.|startup\.|exit\.)?(?P<symbol>_Z.+)$")
# Copies GCC makes of a function for some of its callers; the function itself is judged.
CLONE = re.compile(r"\.(?:isra|constprop|part|cold|lto_priv|localalias)(?:\.\d+)?")
# Object files of the build: <dir>/CMakeFiles/<target>.dir/<path of the source>.o
OBJECT = re.compile(r"^(?P<dir>.*?)/?CMakeFiles/[^/]+\.dir/(?P<source>.+)\.o$")


def record(out, command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    with open(out, "w", encoding="utf-8") as f:
        f.write(result.stdout)
    with open(out + ".json", "w", encoding="utf-8") as f:
        json.dump({"directory": os.getcwd(), "command": command}, f)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
    return result.returncode


# A symbol of the dorvella namespace (a function, a member, a variable), as mangled.
OWN_SYMBOL = re.compile(r"^_ZN[KVrOR]*8dorvella")


def symbols_used_by(folders, skip):
    """The dorvella symbols that the object files under `folders` refer to."""
    used = set()
    objects = []
    for folder in folders:
        objects += [path for path in glob.glob(os.path.join(folder, "**", "*.o"), recursive=True)
                    if not path.startswith(skip)]
    # A few hundred objects, in batches (one nm per batch).
    for start in range(0, len(objects), 200):
        out = subprocess.run(["nm", "-u", "--format=just-symbols"] + objects[start:start + 200],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        used.update(line.strip() for line in out.splitlines() if OWN_SYMBOL.match(line.strip()))
    return used


def relink_with_roots(recorded_list, roots, out):
    """The recorded link again, into `out`, with `roots` kept; the list it prints."""
    with open(recorded_list + ".json", encoding="utf-8") as f:
        recorded = json.load(f)
    command = list(recorded["command"])
    at = command.index("-o")
    command[at + 1] = out
    rsp = out + ".roots"
    with open(rsp, "w", encoding="utf-8") as f:
        f.write("".join(f"--undefined={symbol}\n" for symbol in sorted(roots)))
    command.append(f"-Wl,@{rsp}")
    result = subprocess.run(command, cwd=recorded["directory"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
        raise SystemExit("the link with the tests' roots failed")
    listing = out + ".gc-sections.txt"
    with open(listing, "w", encoding="utf-8") as f:
        f.write(result.stdout)
    return listing


def demangle(symbols):
    if not symbols:
        return {}
    result = subprocess.run(["c++filt"], input="\n".join(symbols) + "\n", stdout=subprocess.PIPE,
                            text=True, check=True)
    return dict(zip(symbols, result.stdout.splitlines()))


def dropped_functions(path):
    """{mangled symbol: object file} of the functions one link dropped."""
    dropped = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = REMOVED.match(line.strip())
            if not m:
                continue
            s = FUNCTION_SECTION.match(m.group("section"))
            if not s or CLONE.search(s.group("symbol")):
                continue
            dropped.setdefault(s.group("symbol"), m.group("object"))
    return dropped


SHORT_NAMES = [
    ("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
     "std::string"),
    ("std::basic_string_view<char, std::char_traits<char> >", "std::string_view"),
    ("[abi:cxx11]", ""),
]


def readable(name):
    """The demangled name with the standard strings' usual names."""
    for long_name, short_name in SHORT_NAMES:
        name = name.replace(long_name, short_name)
    return name


def is_own_function(name):
    """A function written in the program: of the dorvella namespace, not one the compiler makes
    (destructor variants, thunks) nor a library template instantiated for a dorvella type."""
    if not name.startswith("dorvella::"):
        return False
    head = name.split("(", 1)[0]
    # A template's instantiation (for a file's own type, which makes it a local symbol) is
    # judged by its template, not by each use.
    return "::~" not in head and "<" not in head


def read_allow_list(path):
    """[(pattern, pending, line number)]; a block of entries below a line "# pending" (and up to
    the next line "# end pending") is the pending block."""
    entries = []
    pending = False
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if line.lower().startswith("# pending"):
                pending = True
                continue
            if line.lower().startswith("# end pending"):
                pending = False
                continue
            if not line or line.startswith("#"):
                continue
            entries.append((line, pending, number))
    return entries


def source_of(obj, build_dir, source_dir):
    """The source file of an object file of the build, relative to the source folder."""
    rel = os.path.relpath(os.path.join(build_dir, obj), build_dir)
    m = OBJECT.match(rel)
    if not m:
        return obj
    candidate = os.path.join(m.group("dir"), m.group("source"))
    if os.path.exists(os.path.join(source_dir, candidate)):
        return candidate
    return os.path.join(os.path.relpath(build_dir, source_dir), candidate)


WEAK_SYMBOLS = {}


def is_weak(obj, symbol, build_dir):
    """Whether the object defines the symbol weakly: an inline function or a template
    instantiation, which any file that uses it emits and whose unused copies say nothing."""
    if obj not in WEAK_SYMBOLS:
        out = subprocess.run(["nm", "--defined-only", os.path.join(build_dir, obj)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        WEAK_SYMBOLS[obj] = {
            parts[2] for parts in (line.split() for line in out.splitlines())
            if len(parts) == 3 and parts[1] in ("W", "V", "w", "v", "u")
        }
    return symbol in WEAK_SYMBOLS[obj]


SYMBOL_TABLES = {}


def definition_line(obj, symbol, build_dir, source_dir):
    """file:line of the symbol's definition, from the object's line tables, when it has them."""
    if obj not in SYMBOL_TABLES:
        try:
            SYMBOL_TABLES[obj] = subprocess.run(
                ["nm", "-l", "--defined-only", os.path.join(build_dir, obj)],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        except OSError:
            SYMBOL_TABLES[obj] = ""
    for line in SYMBOL_TABLES[obj].splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and parts[2] == symbol:
            where = parts[3].strip()
            path, _, number = where.rpartition(":")
            if path.startswith(source_dir):
                path = os.path.relpath(path, source_dir)
            return f"{path}:{number}"
    return None


def check(args):
    paths = list(args.lists)
    if args.users:
        roots = symbols_used_by(args.users, os.path.dirname(os.path.abspath(args.lists[0])))
        paths.append(relink_with_roots(args.lists[0], roots, os.path.join(
            os.path.dirname(os.path.abspath(args.lists[0])), "with_test_roots")))
    lists = [dropped_functions(path) for path in paths]
    # Dead only when no program reaches it.
    common = set(lists[0])
    for other in lists[1:]:
        common &= set(other)
    names = {symbol: readable(name) for symbol, name in demangle(sorted(common)).items()}
    dead = {
        symbol: names[symbol]
        for symbol in common
        if is_own_function(names[symbol])
        and not is_weak(lists[0][symbol], symbol, args.build_dir)
    }

    if args.users:
        # Reached by the tests alone: listed for a look, not a failure (a test's seam is fine).
        programs = set(lists[0])
        for other in lists[1:-1]:
            programs &= set(other)
        test_only_names = demangle(sorted(programs - common))
        listing = os.path.join(os.path.dirname(os.path.abspath(args.lists[0])),
                               "reached_by_tests_only.txt")
        with open(listing, "w", encoding="utf-8") as f:
            for symbol in sorted(programs - common):
                name = readable(test_only_names[symbol])
                if is_own_function(name) and not is_weak(lists[0][symbol], symbol,
                                                         args.build_dir):
                    f.write(f"{source_of(lists[0][symbol], args.build_dir, args.source_dir)}: "
                            f"{name}\n")
        print(f"Functions that only tests or benchmarks reach: {listing}")

    entries = read_allow_list(args.allow_list)
    used = set()
    failing = []
    for symbol, name in sorted(dead.items(), key=lambda item: item[1]):
        matched = [e for e in entries if fnmatch.fnmatchcase(name, e[0])]
        if matched:
            used.update(e[2] for e in matched)
        else:
            failing.append(symbol)

    stale = [e for e in entries if e[2] not in used]
    stale_kept = [e for e in stale if not e[1]]
    stale_pending = [e for e in stale if e[1]]
    allow = os.path.relpath(args.allow_list, args.source_dir)

    print(f"{len(dead)} functions of the dorvella namespace are reached by no program, test "
          "or benchmark; "
          f"{len(dead) - len(failing)} of them are on the allow-list ({allow}).")
    if stale_pending:
        print(f"\nThese entries of the pending block of {allow} match no unreached function any "
              "more (it is gone or called now); remove them from it:")
        for pattern, _, number in stale_pending:
            print(f"  {allow}:{number}: {pattern}")
    if failing:
        print("\nFunctions that nothing calls (remove them, or call them; one kept on purpose goes "
              f"on {allow} with a comment saying why):")
        for symbol in failing:
            obj = lists[0][symbol]
            source = source_of(obj, args.build_dir, args.source_dir)
            where = definition_line(obj, symbol, args.build_dir, args.source_dir)
            if where is None:
                place = source
            elif where.startswith(source):
                place = where
            else:
                place = f"{source} ({where})"
            print(f"  {place}: {dead[symbol]}")
    if stale_kept:
        print(f"\nEntries of {allow} that match no dropped function (remove them):")
        for pattern, _, number in stale_kept:
            print(f"  {allow}:{number}: {pattern}")
    if failing or stale_kept:
        print(f"\n{len(failing)} unreachable functions, {len(stale_kept)} stale allow-list entries.")
        return 1
    print("No function of the program is unreachable beyond the allow-list.")
    return 0


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "record":
        if "--" not in sys.argv:
            sys.exit("usage: check_dead_code.py record OUT -- COMMAND...")
        split = sys.argv.index("--")
        return record(sys.argv[2], sys.argv[split + 1:])
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["check"])
    parser.add_argument("--allow-list", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--users", action="append", default=[])
    parser.add_argument("lists", nargs="+")
    return check(parser.parse_args())


if __name__ == "__main__":
    sys.exit(main())
