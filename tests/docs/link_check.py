#!/usr/bin/env python3
"""Fails when a relative link of a Markdown page names a file that is not there, or a heading
its page does not have. Prints each as "page:line: target: why" and exits 1; 0 when none."""

import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"#{1,6}\s+(.*)")
SKIPPED = {"build", "node_modules", ".git"}


def slug(heading):
    """The anchor a heading gets: lower case, punctuation dropped, spaces as hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(page):
    return {slug(m.group(1)) for line in page.read_text(encoding="utf-8").splitlines()
            if (m := HEADING.match(line))}


def broken(root):
    root = pathlib.Path(root)
    found = []
    for page in sorted(root.rglob("*.md")):
        if SKIPPED & set(page.relative_to(root).parts):
            continue
        fenced = False
        for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), start=1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
            if fenced:
                continue
            for target in LINK.findall(line):
                if re.match(r"[a-z][a-z0-9+.-]*:", target):
                    continue  # an address, not a file of the tree
                file, _, anchor = target.partition("#")
                dest = (page.parent / file) if file else page
                name = page.relative_to(root).as_posix()
                if not dest.exists():
                    found.append(f"{name}:{number}: {target}: no such file")
                elif anchor and dest.suffix == ".md" and anchor not in anchors(dest):
                    found.append(f"{name}:{number}: {target}: no such heading")
    return found


def main(argv):
    if len(argv) != 2 or not pathlib.Path(argv[1]).is_dir():
        print(f"usage: {argv[0]} <source tree>", file=sys.stderr)
        return 2
    found = broken(argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
