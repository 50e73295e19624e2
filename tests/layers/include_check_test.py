#!/usr/bin/env python3
"""The include check over small trees: each bad include is named with its file and line and its
reason, and what the layers allow passes."""

import contextlib
import io
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).with_name("include_check.py")
sys.path.insert(0, str(CHECK.parent))
import include_check  # noqa: E402


def run(files):
    """The checker's exit code and printed lines over a tree made of `files`."""
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = include_check.main(["include_check.py", root])
        return code, out.getvalue().splitlines()


class IncludeCheck(unittest.TestCase):
    def test_bad_includes_are_named_by_file_and_line(self):
        cases = [
            # (file, text, the line reported or None)
            ("services/opener/opener.cpp", '#include <vector>\n#include "src/lib/app.h"\n',
             "services/opener/opener.cpp:2: includes src/lib/app.h"),
            ("services/updater/updater.h", '  #  include <src/compose.h>\n',
             "services/updater/updater.h:1: includes src/compose.h"),
            ("base/url.cpp", '#include "base/url.h"\n\n#include "platform/idna.h"\n',
             "base/url.cpp:3: includes platform/idna.h"),
            ("services/a.cpp", '#include "runtime/service.h"\n#include "platform/shell.h"\n', None),
            ("base/glob.cpp", '#include "base/glob.h"\n// #include-free comment: platform/x.h\n',
             None),
            ("src/lib/app.cpp", '#include "src/lib/app.h"\n', None),
            ("runtime/bridge.cpp", '#include "platform/event_loop.h"\n', None),
            ("services/srcx/a.cpp", '#include "srcx/a.h"\n', None),
        ]
        for name, text, expected in cases:
            with self.subTest(file=name):
                code, lines = run({name: text})
                if expected is None:
                    self.assertEqual((code, lines), (0, []))
                else:
                    self.assertEqual(code, 1)
                    self.assertEqual(len(lines), 1)
                    self.assertTrue(lines[0].startswith(expected + " ("), lines[0])

    def test_the_layer_order_a_service_apart_and_a_backend_at_home(self):
        cases = [
            # (file, the header it includes, a word of the reason or None when allowed)
            ("config/gate.cpp", "platform/shell.h", "layer"),
            ("base/semver.cpp", "ombrel/version.h", "layer"),
            ("config/app_config.cpp", "ombrel/build_settings.h", None),
            ("platform/window.h", "runtime/bridge.h", "layer"),
            ("platform/webview.h", "config/origins.h", None),
            ("runtime/bridge_calls.cpp", "services/opener/opener.h", "layer"),
            ("runtime/service.h", "src/lib/app.h", "layer"),
            ("src/lib/app.cpp", "src/compose.h", "layer"),
            ("src/lib/tray.cpp", "runtime/bridge.h", None),
            ("src/compose.cpp", "services/deep_link/deep_link.h", None),
            ("platform/linux/window.cpp", "runtime/bridge.h", "layer"),
            ("platform/windows/tray.cpp", "base/utf.h", None),
            ("services/opener/opener.cpp", "services/updater/updater.h", "another"),
            ("services/updater/install.cpp", "services/updater/install_deb.h", None),
            ("services/a.cpp", "services/updater/updater.h", "another"),
            ("src/lib/app.cpp", "platform/linux/desktop.h", "layer"),
            ("src/compose.cpp", "platform/windows/wide.h", "layer"),
            ("src/main.cpp", "platform/linux/desktop.h", None),
            ("src/main.cpp", "services/updater/environment.h", None),
            ("src/main.cpp", "platform/fake/desktop.h", "own system"),
            ("packaging/windows/setup_helper.cpp", "platform/windows/quit_key.h", None),
            ("packaging/linux/install_update.cpp", "platform/windows/quit_key.h", "own system"),
            ("platform/linux/shell.cpp", "platform/windows/wide.h", "own system"),
            ("platform/linux/window.cpp", "platform/linux/desktop.h", None),
            ("release/main.cpp", "services/updater/verify.h", None),
            ("tests/unit/app_test.cpp", "platform/fake/desktop.h", None),
            ("platform/windows/webview2.cpp", "wrl/client.h", None),
        ]
        for name, header, reason in cases:
            with self.subTest(file=name, header=header):
                code, lines = run({name: f'#include "{header}"\n'})
                if reason is None:
                    self.assertEqual((code, lines), (0, []))
                else:
                    self.assertEqual(code, 1)
                    self.assertEqual(len(lines), 1)
                    self.assertTrue(lines[0].startswith(f"{name}:1: includes {header} ("),
                                    lines[0])
                    self.assertIn(reason, lines[0])

    def test_every_bad_include_of_a_tree_is_reported(self):
        code, lines = run({
            "services/x/x.h": '#include "src/lib/app.h"\n#include "src/lib/tray.h"\n',
            "base/y.cpp": '#include "platform/os_random.h"\n',
            "services/x/ok.cpp": '#include "runtime/service.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual([line.split(" (")[0] for line in lines], [
            "services/x/x.h:1: includes src/lib/app.h",
            "services/x/x.h:2: includes src/lib/tray.h",
            "base/y.cpp:1: includes platform/os_random.h",
        ])

    def test_a_missing_tree_is_an_error_not_a_pass(self):
        done = subprocess.run([sys.executable, str(CHECK), "/nonexistent/ombrel-tree"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("not a folder", done.stderr)


if __name__ == "__main__":
    unittest.main()
