#!/usr/bin/env python3
"""GOLDEN_UPDATE=1 against the whole program: golden files rewritten from
what a fake tool did, and nothing else.

The program is a copy whose project root is a fixture folder under the
build tree; each test lays it out afresh with the project's golden files
and a wrapper around the stand-in whose answers differ from them.

usage: update_test.py PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
"""

import os
import re
import sys
import unittest

import golden_program as gp

UPDATE = {"GOLDEN_UPDATE": "1"}
# The golden files as the program names them on standard error.
SHOWN = "tests/golden/murl/"
# A stand-in that answers differently: list prints more than the empty
# listing (bytes no text check would accept), stop --all fails.
DIFFERING = gp.case_branches(
    """  'list') "$real" "$@" >/dev/null; printf 'a\\r\\n\\377\\000b'; exit 0;;""",
    "  'stop --all') exit 3;;")


def golden_state(fixture):
    """Each golden file's bytes and identity: a file that is written anew
    (a rename over the old one) gets another inode."""
    state = {}
    for name in os.listdir(fixture.golden_dir):
        path = fixture.golden_file(name)
        with open(path, "rb") as file:
            info = os.stat(path)
            state[name] = (file.read(), info.st_ino, info.st_mtime_ns)
    return state


def report_shape(result):
    """The report without its one varying figure, the time taken."""
    return re.sub(r"finished in \d+\.\d\ds", "finished in T", result.out)


def updated_lines(result):
    return sorted(result.err.splitlines())


class Update(unittest.TestCase):
    fixture = None  # a golden_program.Fixture, chosen by main

    def test_rewrites_exactly_the_files_that_differed_and_a_normal_run_then_passes(self):
        fixture = self.fixture
        fixture.layout(tool=DIFFERING, golden_files={
            "session_resume_empty.exitcode": None,  # none yet: created
            "cleanup_session_empty.exitcode": b" +0\r\n",  # the same code: kept as it is
        })
        before = golden_state(fixture)

        updating = fixture.run("--test-threads", "1", env=UPDATE)
        updating.expect_summary(len(fixture.cases()), 0)
        self.assertEqual(updated_lines(updating), [
            f"updated {SHOWN}list_empty.stdout",
            f"updated {SHOWN}session_resume_empty.exitcode",
            f"updated {SHOWN}stop_all.exitcode",
        ], updating.describe())
        self.assertTrue(updating.err.endswith("\n"), updating.describe())

        after = golden_state(fixture)
        self.assertEqual(set(after), set(before) | {"session_resume_empty.exitcode"})
        self.assertEqual(after["list_empty.stdout"][0], b"a\r\n\xff\x00b")
        self.assertEqual(after["stop_all.exitcode"][0], b"3\n")
        self.assertEqual(after["session_resume_empty.exitcode"][0], b"0\n")
        for name in set(before) - {"list_empty.stdout", "stop_all.exitcode"}:
            self.assertEqual(after[name], before[name], f"{name} was touched")

        normal = fixture.run("--test-threads", "1")
        normal.expect_summary(len(fixture.cases()), 0)
        self.assertEqual(normal.err, "")
        # The report of an update is the report of a run that passed.
        self.assertEqual(report_shape(updating), report_shape(normal))
        self.assertEqual(golden_state(fixture), after)

    def test_cases_updating_at_once_name_each_file_on_a_line_of_its_own(self):
        fixture = self.fixture
        fixture.layout(tool='"$real" "$@"; exit 42')
        result = fixture.run("--test-threads", "9", env=UPDATE)
        result.expect_summary(len(fixture.cases()), 0)
        names = sorted(name for name in os.listdir(fixture.golden_dir) if name.endswith(".exitcode"))
        self.assertEqual(updated_lines(result), [f"updated {SHOWN}{name}" for name in names],
                         result.describe())
        for name in names:
            with open(fixture.golden_file(name), "rb") as file:
                self.assertEqual(file.read(), b"42\n", name)

    def test_filters_choose_the_cases_whose_files_are_updated(self):
        fixture = self.fixture
        fixture.layout(tool=DIFFERING)
        before = golden_state(fixture)
        result = fixture.run("golden_stop_all", env=UPDATE)
        self.assertEqual(result.status, 0, result.describe())
        self.assertEqual(result.err, f"updated {SHOWN}stop_all.exitcode\n")
        after = golden_state(fixture)
        self.assertEqual(after["list_empty.stdout"], before["list_empty.stdout"])

    def test_markers_and_the_setup_file_still_fail(self):
        # The exit code is still brought up to date before the marker check
        # fails: the case goes on after an update.
        fixture = self.fixture
        fixture.layout(tool=gp.case_branches(
            "  'stop nosuchid') exit 5;;",
            "  'setup testid') echo READY:testid >&2; exit 0;;"))
        result = fixture.run("--test-threads", "9", env=UPDATE, log=True)
        result.expect_summary(len(fixture.cases()) - 2, 2)
        result.expect_failure("golden_stop_nonexistent",
                              "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: ")
        result.expect_failure("golden_setup", 'assertion failed: '
                              'home.path().join(".vesk/murlery/testid/ready").exists()')
        self.assertEqual(result.err, f"updated {SHOWN}stop_nonexistent.exitcode\n")
        with open(fixture.golden_file("stop_nonexistent.exitcode"), "rb") as file:
            self.assertEqual(file.read(), b"5\n")


if __name__ == "__main__":
    sys.exit(gp.run_with_fixture(Update, sys.argv, __doc__))
