#!/usr/bin/env python3
"""Fails when an include line breaks the layering: a file includes from a layer it may not
reach, a service includes another service, or a backend folder is included from outside its
own system and src/main.cpp. Prints every such include as "path:line: ..." and exits 1; 0 when
none. Tests and benchmarks may include anything and are not read."""

import pathlib
import re
import sys

# The layer order, bottom first: (layer, the paths it holds, the layers it may include). A path
# belongs to the first layer with a matching prefix, so the backend folders come before the seam.
# A layer reaches those below it; a backend implements the seam and reaches nothing above it.
LAYERS = [
    ("base", ("base/",), {"base"}),
    # ombrel/ is the build's generated settings and version headers.
    ("config", ("config/", "ombrel/"), {"base", "config"}),
    ("backend", ("platform/linux/", "platform/windows/", "platform/fake/"),
     {"base", "config", "platform seam", "backend"}),
    ("platform seam", ("platform/",), {"base", "config", "platform seam"}),
    ("runtime", ("runtime/",), {"base", "config", "platform seam", "runtime"}),
    ("services", ("services/",), {"base", "config", "platform seam", "runtime", "services"}),
    ("application", ("src/lib/",),
     {"base", "config", "platform seam", "runtime", "services", "application"}),
    ("composition", ("src/compose.",),
     {"base", "config", "platform seam", "runtime", "services", "application", "composition"}),
    # The programs: the shell's entry and the separate tools and helpers it ships with.
    ("programs", ("src/main.cpp", "release/", "packaging/"),
     {"base", "config", "platform seam", "runtime", "services", "application", "composition",
      "backend", "programs"}),
]
# The backend folders and who may include each: its own system's folders and src/main.cpp.
# The fakes belong to the tests and benchmarks, which are not read here.
BACKENDS = {
    "platform/linux/": ("platform/linux/", "packaging/linux/", "src/main.cpp"),
    "platform/windows/": ("platform/windows/", "packaging/windows/", "src/main.cpp"),
    "platform/fake/": ("platform/fake/",),
}
FOLDERS = ["base", "config", "platform", "runtime", "services", "src", "release", "packaging"]
SOURCES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".ipp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')
RANK = {name: rank for rank, (name, _, _) in enumerate(LAYERS)}


def layer_of(path):
    """The layer a path of the tree belongs to, or None (a system or library header)."""
    for name, prefixes, _ in LAYERS:
        if any(path.startswith(prefix) for prefix in prefixes):
            return name
    return None


def service_of(path):
    """The service folder of a path under services/, or None for a file beside them."""
    parts = path.split("/")
    return parts[1] if parts[0] == "services" and len(parts) > 2 else None


def judge(name, target):
    """Why `name` may not include `target`, or None when it may."""
    own, theirs = layer_of(name), layer_of(target)
    if own is None or theirs is None:
        return None
    allowed = dict((layer, may) for layer, _, may in LAYERS)[own]
    if theirs not in allowed:
        return f"the {own} layer may not include the {theirs} layer"
    if own == theirs == "services" and service_of(target) != service_of(name):
        return "no service includes another; they meet through runtime/service.h"
    for folder, includers in BACKENDS.items():
        if target.startswith(folder) and not any(name.startswith(i) for i in includers):
            return f"{folder} is included only from its own system and src/main.cpp"
    return None


def violations(root):
    root = pathlib.Path(root)
    files = []
    for folder in FOLDERS:
        top = root / folder
        if top.is_dir():
            files += [p for p in top.rglob("*") if p.suffix in SOURCES and p.is_file()]
    named = [(path.relative_to(root).as_posix(), path) for path in files]
    # From the top of the order down, so the highest layer's faults come first.
    named.sort(key=lambda item: (-RANK.get(layer_of(item[0]), -1), item[0]))
    found = []
    for name, path in named:
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            why = judge(name, match.group(1))
            if why:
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
