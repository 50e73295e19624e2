#!/usr/bin/env python3
"""Fails when the program's version is written anywhere but in project(VERSION) of the
top-level CMakeLists.txt: as text ("1.4.2", "1.4.2.0", "v1.4.2") or as the numbers of a
version record ("1, 4, 2"). Prints each as "path:line: ..." and exits 1; 0 when none.

The files are what git tracks (git ls-files), or every file outside the build output when the
tree is not a git checkout. A few test files hold versions as plain data (releases offered to
a program told its own version, parser cases), and the release notes are kept under each
release's version; they are named in ALLOWED with the reason."""

import fnmatch
import pathlib
import re
import subprocess
import sys

# Files whose versions are arbitrary data, not the program's: a bump leaves them alone.
ALLOWED = {
    "tests/unit/base/semver_test.cpp": "cases of the version parser",
    "tests/unit/app/core_commands_test.cpp": "package information the test gives the commands",
    "tests/unit/services/updater/*": "running versions and releases of the updater's cases",
    "tests/windows/updater/*": "the running version and release of the Windows updater test",
    "tests/linux/install_update_test.cpp": "installed versions and packages of the install helper",
    "tests/fuzz/*": "fuzz seeds and their inputs",
    "tests/release/*": "versions the release tool signs and describes",
    "page-api/test/module.test.mjs": "update records in the fake bridge's answers",
    "bench/updater/*": "the release the benchmark downloads",
    "release/NOTES.md": "each release's notes, under the release's version",
}
# Where the version is written, and the only place.
SOURCE = "CMakeLists.txt"
PROJECT = re.compile(r"^\s*project\s*\([^)]*\bVERSION\s+(\d+)\.(\d+)\.(\d+)\b", re.MULTILINE)
SKIPPED_DIRS = {".git", "node_modules"}


def project_version(root):
    text = (pathlib.Path(root) / SOURCE).read_text(encoding="utf-8")
    match = PROJECT.search(text)
    if not match:
        raise ValueError(f"{SOURCE}: no project(... VERSION MAJOR.MINOR.PATCH ...)")
    return tuple(match.groups())


def patterns(version):
    major, minor, patch = (re.escape(part) for part in version)
    # Not part of a longer number on either side ("11.4.2" and "1.4.25" are other versions).
    dotted = rf"(?<![\d.]){major}\.{minor}\.{patch}(?!\d)"
    numbers = rf"(?<![\d.]){major}\s*,\s*{minor}\s*,\s*{patch}(?![\d.])"
    return re.compile(f"{dotted}|{numbers}")


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], check=True,
                             capture_output=True).stdout
        return sorted(name for name in out.decode("utf-8").split("\0") if name)
    except (OSError, subprocess.CalledProcessError):
        files = []
        for path in pathlib.Path(root).rglob("*"):
            parts = path.relative_to(root).parts
            if (path.is_file() and not SKIPPED_DIRS.intersection(parts)
                    and not parts[0].startswith("build")):
                files.append(path.relative_to(root).as_posix())
        return sorted(files)


def allowed(name):
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in ALLOWED)


def literals(root):
    root = pathlib.Path(root)
    version = project_version(root)
    found_in = patterns(version)
    found = []
    for name in tracked_files(root):
        if allowed(name):
            continue
        if found_in.search(name):
            found.append(f"{name}: the version {'.'.join(version)} is in the file's name")
        path = root / name
        if not path.is_file() or path.is_symlink():
            continue
        data = path.read_bytes()
        if b"\0" in data:
            continue  # images and other binary files
        text = data.decode("utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            if name == SOURCE and PROJECT.match(line):
                continue
            match = found_in.search(line)
            if match:
                found.append(f"{name}:{number}: {match.group(0)!r}: {line.strip()[:100]}")
    return found


def main(argv):
    if len(argv) != 2:
        print(f"usage: {argv[0]} <source tree>", file=sys.stderr)
        return 2
    if not pathlib.Path(argv[1], SOURCE).is_file():
        print(f"{argv[1]}: no {SOURCE}", file=sys.stderr)
        return 2
    try:
        found = literals(argv[1])
    except ValueError as error:
        print(error, file=sys.stderr)
        return 2
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} copies of the version outside project(VERSION) in {SOURCE}: take it "
              "from the build (ombrel/version.h, PROJECT_VERSION, OMBREL_VERSION in tests)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
