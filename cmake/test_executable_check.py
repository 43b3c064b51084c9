#!/usr/bin/env python3
"""Checks the test sources linked into one test executable (cmake/TandrelModule.cmake).

Each test runs in a process of its own, but the files of one executable share the process's
definitions. The check fails, and removes the executable, when
  - a test source defines the global allocator (operator new or delete) or a function of the C
    library: that would hold for every test of the executable, not only for that file's;
  - two test sources define one inline function, template instance or vtable differently: the
    linker keeps one of them for both files. A helper of one name in two files does this (give it
    internal linkage, an anonymous namespace), and so does a template that sees an overload in one
    file only (a GoogleTest printer, say).
Two definitions count as the same when their code has the same size and refers to the same
symbols at the same offsets.

  test_executable_check.py --nm NM --readelf READELF --libc LIBC --executable EXE OBJECT...
"""
import argparse
import os
import re
import subprocess
import sys


def run(tool, *args):
    result = subprocess.run([tool, *args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"test_executable_check: {tool} {' '.join(args)} failed:\n{result.stderr}")
    return result.stdout


def defined_symbols(nm, path, *options):
    """name -> (kind, size) of the symbols PATH defines."""
    symbols = {}
    for line in run(nm, "--defined-only", "--format=posix", "--print-size", *options, path).splitlines():
        fields = line.split()
        if len(fields) >= 2:
            size = int(fields[3], 16) if len(fields) >= 4 else 0
            symbols[fields[0]] = (fields[1], size)
    return symbols


SECTION = re.compile(r"^\s*\[\s*(\d+)\]\s+(\S+)")
SYMBOL = re.compile(r"^\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+\S+\s+(?:WEAK|GLOBAL|GNU_UNIQUE)\s+\S+\s+(\d+)\s+(\S+)")
RELOCATIONS = re.compile(r"^Relocation section '\.rela(\.[^']*)'")
ENTRY = re.compile(r"^([0-9a-f]+)\s+[0-9a-f]+\s+(\S+)\s+(?:[0-9a-f]+\s+(.*))?$")


def code_references(readelf, path):
    """symbol -> the relocations within its code or data: (offset from the symbol, type, target).
    A reference to a local label or section (a string constant, say) is named by its kind only:
    its place differs from file to file."""
    sections = {}  # index -> name
    places = {}  # symbol -> (section name, value, size)
    relocations = {}  # section name -> [(offset, type, target)]
    current = None
    for line in run(readelf, "-W", "-S", "-s", "-r", path).splitlines():
        match = RELOCATIONS.match(line)
        if match:
            current = relocations.setdefault(match.group(1), [])
            continue
        match = ENTRY.match(line.strip()) if current is not None else None
        if match:
            target = match.group(3) or ""
            name = target.split(" ")[0]
            if name.startswith("."):
                target = "local " + re.sub(r"[0-9]+$", "", name.split(".")[1])
            current.append((int(match.group(1), 16), match.group(2), target))
            continue
        match = SECTION.match(line)
        if match:
            sections[match.group(1)] = match.group(2)
            continue
        match = SYMBOL.match(line)
        if match:
            places[match.group(4)] = (match.group(3), int(match.group(1), 16), int(match.group(2)))
    references = {}
    for symbol, (index, value, size) in places.items():
        entries = relocations.get(sections.get(index, ""), [])
        references[symbol] = tuple((o - value, t, n) for o, t, n in entries if value <= o < value + size)
    return references


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", required=True)
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--libc", required=True)
    parser.add_argument("--executable", required=True)
    parser.add_argument("objects", nargs="+")
    options = parser.parse_args()

    libc = {name for name, (kind, _) in defined_symbols(options.nm, options.libc, "-D").items() if kind in "TWi"}
    problems = []
    seen = {}  # weak symbol -> (file, fingerprint) of its first definition
    for path in options.objects:
        if not path.endswith(".cpp.o") or "_autogen" in path:
            continue
        source = os.path.basename(path)[: -len(".o")]
        symbols = defined_symbols(options.nm, path)
        references = None
        for name, (kind, size) in sorted(symbols.items()):
            if kind in "TW" and (re.match(r"_Z(nw|na|dl|da)", name) or (name in libc and name != "main")):
                problems.append((f"{source} defines", name, "which every test of the executable would then use"))
            if kind not in "WVu":
                continue
            if references is None:
                references = code_references(options.readelf, path)
            fingerprint = (size, references.get(name, ()))
            if name not in seen:
                seen[name] = (source, fingerprint)
            elif seen[name][1] != fingerprint:
                problems.append((f"{seen[name][0]} and {source} define", name, "differently"))
    if problems:
        if os.path.exists(options.executable):
            os.remove(options.executable)
        names = [p[1] for p in problems]
        try:
            demangled = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
            if len(demangled.splitlines()) == len(names):
                names = demangled.splitlines()
        except OSError:
            pass
        listed = "\n".join(f"  {who} {name}, {what}" for (who, _, what), name in zip(problems, names))
        sys.exit(f"{options.executable}: test sources linked together would not be what they were alone:\n{listed}\n"
                 "Give a file's own helpers internal linkage (an anonymous namespace); a file that must "
                 "replace something for the whole process is linked alone when its text or a test header "
                 "it includes shows \"operator new\", \"operator delete\", \"AddGlobalTestEnvironment\" or a main.")

if __name__ == "__main__":
    main()
