#!/usr/bin/env python3
"""Fails when a file includes from a layer above its own: services/ from src/, base/ from
platform/. Prints every such include as "path:line: ..." and exits 1; 0 when none."""

import pathlib
import re
import sys

# (folder of the including file, folder it may not include from, why)
RULES = [
    ("services", "src", "services sit below the application; reach it through runtime/service.h"),
    ("base", "platform", "base sits below the platform seam"),
]
SOURCES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def violations(root):
    root = pathlib.Path(root)
    found = []
    for folder, banned, why in RULES:
        top = root / folder
        if not top.is_dir():
            continue
        for path in sorted(top.rglob("*")):
            if path.suffix not in SOURCES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), start=1):
                match = INCLUDE.match(line)
                if match and match.group(1).split("/")[0] == banned:
                    name = path.relative_to(root).as_posix()
                    found.append(f"{name}:{number}: includes {match.group(1)} ({why})")
    return found


def main(argv):
    if len(argv) != 2:
        print(f"usage: {argv[0]} <source tree>", file=sys.stderr)
        return 2
    if not pathlib.Path(argv[1]).is_dir():
        print(f"{argv[1]}: not a folder", file=sys.stderr)
        return 2
    found = violations(argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
