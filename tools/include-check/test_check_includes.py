"""The include check on small trees: one that keeps every rule, one that breaks each of them once, the
first with a single include back up the subsystem layers, and the first with each way a seam header is
included or left out."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import check_includes  # noqa: E402


def fixture(name):
    return os.path.join(HERE, "fixtures", name)


class IncludeCheckTest(unittest.TestCase):
    def test_a_layered_tree_passes(self):
        self.assertEqual(check_includes.findings(fixture("layered")), [])

    def test_a_tangled_tree_reports_each_broken_rule_with_the_include_line(self):
        self.assertEqual(check_includes.findings(fixture("tangled")), [
            "extras/ is not a subsystem folder: the back end's folders are platform/ and base, persist, capture, "
            "speech, polish, input, dictation, translation, application",
            "base includes application (base/app/events.cpp:1): base/ sits below application/, so its includes "
            "run down only",
            "persist includes capture (persist/settings/settings.hpp:3): persist/ sits below capture/, so its "
            "includes run down only",
            "include cycle between modules base/clock, base/logging: base/clock -> base/logging "
            "(base/clock/clock.hpp:3); base/logging -> base/clock (base/logging/logging.hpp:3)",
            "base/app includes application/shell (base/app/events.cpp:1): only the shell and the backends may",
            "persist/settings includes platform/sim (persist/settings/settings.cpp:3): only the shell and the "
            "backends may",
            "the platform interfaces include base/app (platform/role.hpp:3): they sit below the back end",
            "persist/settings/settings_reader.cpp:3: persist/settings/settings_testing.hpp includes a test seam "
            "header: only tests and the file that defines its seams may",
        ])

    def test_one_include_back_up_the_layers_fails_a_layered_tree(self):
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, "src")
            shutil.copytree(fixture("layered"), tree)
            with open(os.path.join(tree, "persist", "settings", "settings.cpp"), "w") as f:
                f.write('#include "persist/settings/settings.hpp"\n\n#include "capture/audio/audio.hpp"\n')
            self.assertEqual(check_includes.findings(tree), [
                "persist includes capture (persist/settings/settings.cpp:3): persist/ sits below capture/, so "
                "its includes run down only",
                "include cycle between modules capture/audio, persist/settings: capture/audio -> persist/settings "
                "(capture/audio/audio.hpp:3); persist/settings -> capture/audio (persist/settings/settings.cpp:3)",
            ])

    def test_cycles_are_found_through_longer_loops(self):
        edges = {("a", "b"): "a", ("b", "c"): "b", ("c", "a"): "c", ("c", "d"): "c", ("d", "e"): "d",
                 ("e", "d"): "e", ("f", "a"): "f"}
        self.assertEqual(check_includes.cycles(edges), [["a", "b", "c"], ["d", "e"]])

    def test_a_test_seam_header_included_by_any_product_root_fails_the_check(self):
        script = os.path.join(HERE, "check_includes.py")
        with tempfile.TemporaryDirectory() as tmp:
            native = os.path.join(tmp, "native")
            os.makedirs(native)
            with open(os.path.join(native, "bridge.cpp"), "w") as f:
                f.write('#include "native/bridge.hpp"\n#include "persist/settings/settings_testing.hpp"\n')
            self.assertEqual(check_includes.seam_findings(native), [
                "bridge.cpp:2: persist/settings/settings_testing.hpp includes a test seam header: only tests and "
                "the file that defines its seams may",
            ])
            run = subprocess.run([sys.executable, script, fixture("layered"), native], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            self.assertEqual(run.stdout.splitlines(), [
                "native/bridge.cpp:2: persist/settings/settings_testing.hpp includes a test seam header: only "
                "tests and the file that defines its seams may",
            ])
            os.remove(os.path.join(native, "bridge.cpp"))
            run = subprocess.run([sys.executable, script, fixture("layered"), native], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_a_source_file_includes_its_own_seam_header_and_no_other_file_does(self):
        def tree_with(tmp, files):
            root = os.path.join(tmp, "src")
            shutil.copytree(fixture("layered"), root)
            for rel, text in files.items():
                with open(os.path.join(root, *rel.split("/")), "w") as f:
                    f.write(text)
            return root

        defines = 'namespace settings {\nvoid reset_settings_for_tests() {}\n}\n'
        cases = [
            ("the defining file includes its own header, from the root", {}, []),
            ("the defining file includes its own header from its folder",
             {"persist/settings/settings.cpp": '#include "settings_testing.hpp"\n' + defines}, []),
            ("the defining file without its header",
             {"persist/settings/settings.cpp": '#include "persist/settings/settings.hpp"\n' + defines},
             ["persist/settings/settings.cpp defines test seams without including "
              "persist/settings/settings_testing.hpp: their declarations go unchecked"]),
            ("another file of the module",
             {"persist/settings/settings_view.cpp": '#include "persist/settings/settings_testing.hpp"\n'},
             ["persist/settings/settings_view.cpp:1: persist/settings/settings_testing.hpp includes a test seam "
              "header: only tests and the file that defines its seams may"]),
            ("the module's header",
             {"persist/settings/settings.hpp": '#pragma once\n#include "persist/settings/settings_testing.hpp"\n'},
             ["persist/settings/settings.hpp:2: persist/settings/settings_testing.hpp includes a test seam "
              "header: only tests and the file that defines its seams may"]),
            ("a file of that name in another folder",
             {"application/shell/settings.cpp": '#include "persist/settings/settings_testing.hpp"\n'},
             ["application/shell/settings.cpp:1: persist/settings/settings_testing.hpp includes a test seam "
              "header: only tests and the file that defines its seams may"]),
        ]
        for name, files, want in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                self.assertEqual(check_includes.findings(tree_with(tmp, files)), want)

        # In a further product root (the native bridge, its files beside each other) the same two rules.
        script = os.path.join(HERE, "check_includes.py")
        with tempfile.TemporaryDirectory() as tmp:
            native = os.path.join(tmp, "native")
            os.makedirs(native)
            with open(os.path.join(native, "tap_testing.hpp"), "w") as f:
                f.write("#pragma once\nvoid drain_for_tests();\n")
            with open(os.path.join(native, "tap.cpp"), "w") as f:
                f.write('#include "tap.hpp"\n\nvoid drain_for_tests() {}\n')
            run = subprocess.run([sys.executable, script, fixture("layered"), native], capture_output=True,
                                 text=True)
            self.assertEqual(run.stdout.splitlines(), [
                "native/tap.cpp defines test seams without including tap_testing.hpp: their declarations go "
                "unchecked",
            ])
            with open(os.path.join(native, "tap.cpp"), "w") as f:
                f.write('#include "tap.hpp"\n#include "tap_testing.hpp"\n\nvoid drain_for_tests() {}\n')
            run = subprocess.run([sys.executable, script, fixture("layered"), native], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_the_command_fails_only_on_a_broken_tree(self):
        script = os.path.join(HERE, "check_includes.py")
        for name, status in (("layered", 0), ("tangled", 1)):
            with self.subTest(name):
                run = subprocess.run([sys.executable, script, fixture(name)], capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
