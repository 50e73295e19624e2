#!/usr/bin/env python3
"""The release notes written into the package's changelog and AppStream entry: one version's
section and no other, wrapped items, escaped text, and clear failures."""

import pathlib
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "packaging"))
import release_notes  # noqa: E402

NOTES = """# Release notes

Text about the file, with a - dash.

## 2.0.0

- Newest change, long enough that the changelog has to wrap it onto a second line somewhere.
- Second change,
  written on two lines.

## 1.9.0

- An older change.
"""
CHANGELOG = "pkg (@VERSION@) unstable\n\n@NOTES@\n\n -- me  @DATE@\n"
METAINFO = "<releases>\n  <release>\n      @NOTES@\n  </release>\n</releases>\n"


class ReleaseNotes(unittest.TestCase):
    def test_a_versions_section_and_no_other(self):
        cases = [
            ("2.0.0", "changelog", CHANGELOG,
             "pkg (@VERSION@) unstable\n\n"
             "  * Newest change, long enough that the changelog has to wrap it onto a second\n"
             "    line somewhere.\n"
             "  * Second change, written on two lines.\n\n -- me  @DATE@\n"),
            ("1.9.0", "changelog", CHANGELOG,
             "pkg (@VERSION@) unstable\n\n  * An older change.\n\n -- me  @DATE@\n"),
            ("1.9.0", "appstream", METAINFO,
             "<releases>\n  <release>\n      <description>\n        <ul>\n"
             "          <li>An older change.</li>\n        </ul>\n      </description>\n"
             "  </release>\n</releases>\n"),
        ]
        for version, form, template, expected in cases:
            with self.subTest(version=version, form=form):
                self.assertEqual(release_notes.render(NOTES, version, form, template), expected)

    def test_changelog_lines_fit_and_markup_is_escaped(self):
        long = "## 3.0.0\n\n- " + " ".join(["word"] * 40) + "\n- Tags <b> & \"quotes\"\n"
        lines = release_notes.render(long, "3.0.0", "changelog", "@NOTES@").splitlines()
        self.assertTrue(all(len(line) <= 79 for line in lines), lines)
        self.assertEqual(lines[-1], '  * Tags <b> & "quotes"')
        xml = release_notes.render(long, "3.0.0", "appstream", "@NOTES@")
        self.assertIn('<li>Tags &lt;b&gt; &amp; "quotes"</li>', xml)

    def test_failures_name_what_is_missing(self):
        cases = [
            (NOTES, "2.1.0", CHANGELOG, "has no notes for 2.1.0"),
            ("## 2.1.0\n\n", "2.1.0", CHANGELOG, "has no notes for 2.1.0"),
            ("## 2.1.0\n\nNot an item.\n- An item.\n", "2.1.0", CHANGELOG, "not an item"),
            (NOTES, "2.0.0", "no marker here\n", "no @NOTES@ line"),
            # A version's prefix is another version.
            ("## 2.0.0-rc.1\n\n- Candidate.\n", "2.0.0", CHANGELOG, "has no notes for 2.0.0"),
        ]
        for notes, version, template, message in cases:
            with self.subTest(message=message, version=version):
                with self.assertRaises(ValueError) as raised:
                    release_notes.render(notes, version, "changelog", template)
                self.assertIn(message, str(raised.exception))

    def test_the_trees_notes_cover_its_version(self):
        text = (ROOT / "CMakeLists.txt").read_text()
        version = release_notes.re.search(r"project\([^)]*VERSION (\d+\.\d+\.\d+)", text).group(1)
        notes = (ROOT / "release" / "NOTES.md").read_text()
        self.assertTrue(release_notes.notes_of(notes, version), version)


if __name__ == "__main__":
    unittest.main()
