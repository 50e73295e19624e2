#!/usr/bin/env python3
"""The version-literal check over small trees: each copy of the version outside
project(VERSION) is named with its file and line, in the forms the tree used to hold them."""

import contextlib
import io
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).with_name("literal_check.py")
sys.path.insert(0, str(CHECK.parent))
import literal_check  # noqa: E402

PROJECT = "cmake_minimum_required(VERSION 3.25)\nproject(ombrel_desktop VERSION 1.4.2 LANGUAGES CXX)\n"


def make_tree(root, files):
    for name, text in {"CMakeLists.txt": PROJECT, **files}.items():
        path = pathlib.Path(root, name)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(text if isinstance(text, bytes) else text.encode())


def run(root):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        code = literal_check.main(["literal_check.py", str(root)])
    return code, [line for line in out.getvalue().splitlines() if not line[0].isdigit()]


def check(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        return run(root)


class LiteralCheck(unittest.TestCase):
    def test_copies_are_named_by_file_and_line(self):
        cases = [
            # (file, text, the start of the line reported, or None)
            ("config/app_config.h", 'x;\ninline constexpr char kVersionText[] = "1.4.2";\n',
             "config/app_config.h:2: '1.4.2'"),
            ("resources/ombrel.rc", "1 VERSIONINFO\nFILEVERSION 1, 4, 2, 0\n",
             "resources/ombrel.rc:2: '1, 4, 2'"),
            ("packaging/windows/ombrel.nsi", 'VIProductVersion "1.4.2.0"\n',
             "packaging/windows/ombrel.nsi:1: '1.4.2'"),
            ("page-api/ombrel-desktop.js", "export const version = 'v1.4.2';\n",
             "page-api/ombrel-desktop.js:1: '1.4.2'"),
            ("page-api/package.json", '{\n  "version": "1.4.2",\n}\n',
             "page-api/package.json:2: '1.4.2'"),
            ("scripts/test.sh", "deb_test.sh build/ombrel-desktop_1.4.2_amd64.deb\n",
             "scripts/test.sh:1: '1.4.2'"),
            ("tests/unit/config/grants_test.cpp", "EXPECT_EQ(v, (SemVer{1,4,2, {}, {}}));\n",
             "tests/unit/config/grants_test.cpp:1: '1,4,2'"),
            ("demo/site/desktop/linux/x86_64/1.4.2", "{}\n",
             "demo/site/desktop/linux/x86_64/1.4.2: the version 1.4.2 is in the file's name"),
            # Other versions, and the version inside longer numbers.
            ("a.txt", "11.4.2 1.4.25 1.4.20 0.1.4.2 1.4.3 2.4.2 1, 4, 20 1.4 4.2\n", None),
            ("b.h", "#pragma once // 1.4\n", None),
            # Data files the allow-list names, and binary files.
            ("tests/unit/base/semver_test.cpp", '"1.4.2",\n', None),
            ("tests/unit/services/updater/updater_test.cpp", 'current = "1.4.2";\n', None),
            ("icons/icon.png", b"\x89PNG\0\0 1.4.2", None),
        ]
        for name, text, expected in cases:
            with self.subTest(file=name):
                code, lines = check({name: text})
                if expected is None:
                    self.assertEqual((code, lines), (0, []))
                else:
                    self.assertEqual(code, 1)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith(expected), lines[0])

    def test_only_the_project_line_of_the_top_level_file_may_hold_it(self):
        code, lines = check({"CMakeLists.txt": PROJECT + 'set(OMBREL_VERSION "1.4.2")\n'})
        self.assertEqual(code, 1)
        self.assertEqual([line.split(":")[:2] for line in lines], [["CMakeLists.txt", "3"]])

    def test_every_copy_of_a_tree_is_reported(self):
        code, lines = check({"a.cpp": '"1.4.2"\n\n"1.4.2"\n', "b/c.sh": "1.4.2\n"})
        self.assertEqual(code, 1)
        self.assertEqual([line.split(": ")[0] for line in lines], ["a.cpp:1", "a.cpp:3", "b/c.sh:1"])

    @unittest.skipUnless(shutil.which("git"), "git is not installed")
    def test_a_git_tree_is_checked_by_what_git_tracks(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"tracked.h": '"1.4.2"\n', "build/linux/version.h": '"1.4.2"\n'})
            git = ["git", "-C", root, "-c", "user.name=t", "-c", "user.email=t@t"]
            subprocess.run(git + ["init", "-q"], check=True)
            subprocess.run(git + ["add", "CMakeLists.txt", "tracked.h"], check=True)
            pathlib.Path(root, "untracked.h").write_text('"1.4.2"\n')
            code, lines = run(root)
            self.assertEqual(code, 1)
            self.assertEqual([line.split(":")[0] for line in lines], ["tracked.h"])

    def test_a_tree_without_a_version_is_an_error(self):
        for top in ["project(x LANGUAGES CXX)\n", "project(x VERSION 1.4 LANGUAGES CXX)\n"]:
            with self.subTest(top=top), tempfile.TemporaryDirectory() as root:
                make_tree(root, {"CMakeLists.txt": top})
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    self.assertEqual(run(root)[0], 2)
                self.assertIn("no project(", err.getvalue())


if __name__ == "__main__":
    unittest.main()
