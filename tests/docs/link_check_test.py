#!/usr/bin/env python3
"""The link check over small trees: a link to a missing file or heading is named with its page
and line; links that resolve, addresses and code pass."""

import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import link_check  # noqa: E402

PAGES = {
    "README.md": "# Ombrel desktop\n\n## Set-up: the two commands\n",
    "docs/architecture.md": "# How it is laid out\n\n## The thread rule\n",
    "bench/run.sh": "",
}


def run(text):
    """The checker's exit code and lines for `tests/README.md` holding `text`, beside PAGES."""
    with tempfile.TemporaryDirectory() as root:
        for name, body in {**PAGES, "tests/README.md": text}.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(body)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = link_check.main(["link_check.py", root])
        return code, out.getvalue().splitlines()


class LinkCheck(unittest.TestCase):
    def test_each_link_is_judged(self):
        cases = [
            # (the page's text, the line reported or None)
            ("See [the README](../README.md).\n", None),
            ("[threads](../docs/architecture.md#the-thread-rule)\n", None),
            ("[set-up](../README.md#set-up-the-two-commands)\n", None),
            ("[the script](../bench/run.sh) and [mail](mailto:a@b.c)\n", None),
            ("[site](https://ombrel.app/chats)\n", None),
            ("# Tests\n\n[above](#tests)\n", None),
            ("```js\nconst a = [x](y);\n```\n", None),
            ("\n[soak](soak.md)\n", "tests/README.md:2: soak.md: no such file"),
            ("[gone](../docs/architecture.md#threads)\n",
             "tests/README.md:1: ../docs/architecture.md#threads: no such heading"),
            ("[a](../README.md) [b](../packaging/README.md)\n",
             "tests/README.md:1: ../packaging/README.md: no such file"),
            ("[self](#soak)\n", "tests/README.md:1: #soak: no such heading"),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                code, lines = run(text)
                self.assertEqual((code, lines), (0, []) if expected is None else (1, [expected]))


if __name__ == "__main__":
    unittest.main()
