"""The include check on two small trees: one that keeps every rule and one that breaks each of them once."""
import os
import subprocess
import sys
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
            "include cycle between modules logging, state: logging -> state (logging/logging.hpp:3); "
            "state -> logging (state/state.hpp:3)",
            "app includes shell (app/events.cpp:1): only the shell and the backends may",
            "the platform interfaces include app (platform/role.hpp:3): they sit below the back end",
            "settings includes platform/sim (settings/settings.cpp:3): only the shell and the backends may",
        ])

    def test_cycles_are_found_through_longer_loops(self):
        edges = {("a", "b"): "a", ("b", "c"): "b", ("c", "a"): "c", ("c", "d"): "c", ("d", "e"): "d",
                 ("e", "d"): "e", ("f", "a"): "f"}
        self.assertEqual(check_includes.cycles(edges), [["a", "b", "c"], ["d", "e"]])

    def test_the_command_fails_only_on_a_broken_tree(self):
        script = os.path.join(HERE, "check_includes.py")
        for name, status in (("layered", 0), ("tangled", 1)):
            with self.subTest(name):
                run = subprocess.run([sys.executable, script, fixture(name)], capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
