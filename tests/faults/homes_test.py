#!/usr/bin/env python3
"""Whole-program tests of the sandbox homes: none outlives its run, except
the homes of failing cases when GOLDEN_KEEP_HOMES=1 asks to keep them.

The tool is a wrapper that records each command line in the home it runs
in and fails two of them (golden_setup's and golden_stop_all's); the rest
reach the stand-in.

usage: homes_test.py PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
"""

import concurrent.futures
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import golden_program as gp  # noqa: E402

TWO_FAIL = ('printf "%s\\n" "$*" >> "$HOME/commands"\n'
            + gp.case_branches("'setup testid'|'stop --all') exit 3;;"))
FAILING = ["golden_setup", "golden_stop_all"]
FAIL_FAST = ("-Z", "unstable-options", "--fail-fast")
UNSTABLE = {"ALLOW_UNSTABLE": "1"}
KEPT = re.compile(r"kept home of (\w+): (.+)")
FAILED_CASE = re.compile(r"^test (\w+) \.\.\. FAILED$", re.M)


def homes_left(folder):
    """Each home left: its path and the command lines the tool recorded in
    it (None where it recorded none)."""
    left = {}
    for home in gp.homes_in(folder):
        commands = os.path.join(home, "commands")
        left[home] = None
        if os.path.exists(commands):
            with open(commands) as file:
                left[home] = file.read()
    return left


def kept_lines(result):
    """The homes named on standard error, by case. Every line there must be
    one whole such line, however the cases ran at once."""
    kept = {}
    for line in result.err.splitlines():
        match = KEPT.fullmatch(line)
        if not match:
            raise AssertionError(f"not a kept home line: {line!r}\n{result.describe()}")
        kept[match.group(1)] = match.group(2)
    return kept


class Homes(unittest.TestCase):
    fixture = None  # a golden_program.Fixture, chosen by main

    def run_program(self, *args, env=None):
        return self.fixture.run(*args, env=env, homes=homes_left)

    def test_exactly_the_failing_cases_homes_are_kept_and_named(self):
        self.fixture.layout(tool=TWO_FAIL)
        result = self.run_program("--test-threads", "9", env={"GOLDEN_KEEP_HOMES": "1"})
        result.expect_summary(7, 2)
        kept = kept_lines(result)
        self.assertEqual(sorted(kept), FAILING, result.describe())
        # Each line names its own case's home, with what the tool left there.
        self.assertEqual(result.homes, {kept["golden_setup"]: "setup testid\n",
                                        kept["golden_stop_all"]: "stop --all\n"},
                         result.describe())

    def test_any_other_value_keeps_nothing(self):
        self.fixture.layout(tool=TWO_FAIL)
        for value in (None, "", "0", "true", "yes", " 1", "1 ", "01"):
            with self.subTest(value=value):
                result = self.run_program("--test-threads", "9",
                                          env={"GOLDEN_KEEP_HOMES": value})
                result.expect_summary(7, 2)
                self.assertEqual((result.err, result.homes), ("", {}), result.describe())

    def test_a_passing_run_keeps_nothing(self):
        self.fixture.layout(tool=gp.STAND_IN)
        result = self.run_program("--test-threads", "9", env={"GOLDEN_KEEP_HOMES": "1"})
        result.expect_summary(9, 0)
        self.assertEqual((result.err, result.homes), ("", {}), result.describe())

    def test_a_fail_fast_run_keeps_only_failed_cases_homes(self):
        self.fixture.layout(tool=TWO_FAIL)
        # With three and nine threads the run ends while other cases still
        # run; a case whose tool the end stops is no failure of its own and
        # keeps no home.
        for threads in ("1", "3", "9"):
            with self.subTest(threads=threads):
                result = self.run_program(*FAIL_FAST, "--test-threads", threads,
                                          env={**UNSTABLE, "GOLDEN_KEEP_HOMES": "1"})
                self.assertEqual(result.status, 101, result.describe())
                failed = FAILED_CASE.findall(result.out)
                self.assertTrue(failed, result.describe())
                # A case that failed after the first may have named its home
                # before the run ended, but never a case that passed; the
                # homes of cases still running are gone.
                kept = kept_lines(result)
                self.assertTrue(set(failed) <= set(kept) <= set(FAILING), result.describe())
                self.assertEqual(sorted(result.homes), sorted(kept.values()), result.describe())

    def test_a_hundred_fail_fast_runs_leave_no_home(self):
        # With fewer threads than cases, each case that passes starts the
        # next one, so the failure ends the run while later cases are still
        # making their homes; those must go too.
        self.fixture.layout(tool=TWO_FAIL)

        def one(_):
            return self.run_program(*FAIL_FAST, "--test-threads", "3", env=UNSTABLE)

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = list(pool.map(one, range(100)))
        for result in results:
            self.assertEqual(result.status, 101, result.describe())
        left = [result for result in results if result.homes]
        self.assertEqual(len(left), 0, f"{len(left)} of 100 runs left homes; the first:\n"
                         + (f"{left[0].homes}\n{left[0].describe()}" if left else ""))


if __name__ == "__main__":
    sys.exit(gp.run_with_fixture(Homes, sys.argv, __doc__))
