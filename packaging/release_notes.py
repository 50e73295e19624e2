#!/usr/bin/env python3
"""One release's notes from release/NOTES.md, written into a package file's template:
    release_notes.py NOTES.md VERSION FORMAT TEMPLATE
prints TEMPLATE with its line holding @NOTES@ replaced by the notes of VERSION in FORMAT:
"changelog" (Debian changelog items, "  * ", wrapped at 79 columns) or "appstream" (an
AppStream release description, indented like the line it replaces). Fails with a message
naming the file when VERSION has no notes or the template no @NOTES@ line."""

import html
import re
import sys
import textwrap

HEADING = re.compile(r"^##\s+(\S+)\s*$")


def notes_of(text, version):
    """The items of VERSION's section, each one line of text; None when there is no section."""
    items, inside = None, False
    for line in text.splitlines():
        heading = HEADING.match(line)
        if heading:
            inside = heading.group(1) == version
            if inside:
                items = []
            continue
        if not inside:
            continue
        if line.startswith("- "):
            items.append(line[2:].strip())
        elif line.strip() and items:
            items[-1] += " " + line.strip()  # a wrapped item goes on
        elif line.strip():
            raise ValueError(f"the notes of {version} begin with text that is not an item: {line!r}")
    return items


def changelog(items, _indent):
    lines = []
    for item in items:
        lines += textwrap.wrap(item, width=79, initial_indent="  * ", subsequent_indent="    ",
                               break_long_words=False, break_on_hyphens=False)
    return lines


def appstream(items, indent):
    return ([f"{indent}<description>", f"{indent}  <ul>"]
            + [f"{indent}    <li>{html.escape(item, quote=False)}</li>" for item in items]
            + [f"{indent}  </ul>", f"{indent}</description>"])


FORMATS = {"changelog": changelog, "appstream": appstream}


def render(notes_text, version, form, template, notes_name="release/NOTES.md"):
    items = notes_of(notes_text, version)
    if not items:
        raise ValueError(f"{notes_name} has no notes for {version}: add a '## {version}' section "
                         "with one '- ' line per change")
    out, replaced = [], False
    for line in template.splitlines():
        if "@NOTES@" in line:
            out += FORMATS[form](items, line[: len(line) - len(line.lstrip())])
            replaced = True
        else:
            out.append(line)
    if not replaced:
        raise ValueError("the template has no @NOTES@ line")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 5 or argv[3] not in FORMATS:
        print(f"usage: {argv[0]} NOTES.md VERSION changelog|appstream TEMPLATE", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as notes, open(argv[4], encoding="utf-8") as template:
            sys.stdout.write(render(notes.read(), argv[2], argv[3], template.read(), argv[1]))
    except (OSError, ValueError) as error:
        print(f"release_notes.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
