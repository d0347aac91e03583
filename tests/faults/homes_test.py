#!/usr/bin/env python3
"""Whole-program tests of the sandbox homes: none outlives its run, except
the homes of failing cases when GOLDEN_KEEP_HOMES=1 asks to keep them.

The program is a copy whose project root is a fixture folder; its tool is a
bash wrapper that records each command line in the home it runs in, fails
some of them, and hands the rest to the stand-in. Every run gets a private
TMPDIR, so what is left there is what the run left.

usage: homes_test.py PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR [unittest arguments]
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = ROOT = STAND_IN = GOLDEN = None

RUNNER_VARIABLES = ("ALLOW_UNSTABLE", "TEST_NOCAPTURE", "TEST_SHUFFLE", "TEST_SHUFFLE_SEED",
                    "TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST",
                    "TEST_THREADS", "TEST_BACKTRACE", "TEST_MIN_STACK", "MURL_BINARY",
                    "GOLDEN_KEEP_HOMES")
KEPT = re.compile(r"kept home of (\w+): (.+)")
FAILED_CASE = re.compile(r"^test (\w+) \.\.\. FAILED$", re.M)

# golden_setup and golden_stop_all fail on their exit codes; the other seven
# pass. Every start leaves its command line in the home it ran in.
TWO_FAIL = ('printf "%s\\n" "$*" >> "$HOME/commands"\n'
            'case "$*" in "setup testid"|"stop --all") exit 3;; esac')


def lay_out(tool):
    """The fixture root: the project's golden files and, as the tool, a
    wrapper that runs `tool` before the stand-in (murl.real) takes over."""
    shutil.rmtree(ROOT, ignore_errors=True)
    golden_dir = os.path.join(ROOT, "tests", "golden", "murl")
    target = os.path.join(ROOT, "target", "debug")
    os.makedirs(golden_dir)
    os.makedirs(target)
    for name in os.listdir(GOLDEN):
        shutil.copyfile(os.path.join(GOLDEN, name), os.path.join(golden_dir, name))
    shutil.copy2(STAND_IN, os.path.join(target, "murl.real"))
    wrapper = os.path.join(target, "murl")
    with open(wrapper, "w") as file:
        file.write('#!/usr/bin/env bash\nreal="$(dirname "$0")/murl.real"\n'
                   f'{tool}\nexec "$real" "$@"\n')
    os.chmod(wrapper, 0o755)


class Run:
    def __init__(self, completed, temp):
        self.status = completed.returncode
        self.out = completed.stdout.decode("utf-8", "replace")
        self.err = completed.stderr.decode("utf-8", "replace")
        self.left = sorted(os.path.join(temp, name) for name in os.listdir(temp))
        # What the tool wrote in each home left, read before they go.
        self.commands = {}
        for home in self.left:
            path = os.path.join(home, "commands")
            if os.path.exists(path):
                with open(path) as file:
                    self.commands[home] = file.read()

    def kept(self):
        """The homes named on standard error, by case; every line of standard
        error must be one such line, whole."""
        kept = {}
        for line in self.err.splitlines():
            match = KEPT.fullmatch(line)
            if not match:
                raise AssertionError(f"unexpected line on standard error: {line!r}\n{self}")
            kept[match.group(1)] = match.group(2)
        return kept

    def __str__(self):
        return (f"exit status {self.status}\n--- stdout ---\n{self.out[-3000:]}\n"
                f"--- stderr ---\n{self.err[-3000:]}\n--- left ---\n{self.left}")


def run(*args, env=None):
    """Runs the program with a private TMPDIR; what it left there is in
    Run.left, and is then removed."""
    temp = tempfile.mkdtemp(prefix="golden-homes-")
    try:
        environment = {k: v for k, v in os.environ.items() if k not in RUNNER_VARIABLES}
        environment.update(env or {})
        environment["TMPDIR"] = temp
        completed = subprocess.run([PROGRAM, *args], env=environment, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=120)
        return Run(completed, temp)
    finally:
        shutil.rmtree(temp, ignore_errors=True)


FAIL_FAST = ("-Z", "unstable-options", "--fail-fast")
UNSTABLE = {"ALLOW_UNSTABLE": "1"}


class KeptHomes(unittest.TestCase):
    def test_exactly_the_failing_cases_homes_are_kept_and_named(self):
        lay_out(TWO_FAIL)
        result = run("--test-threads", "9", env={"GOLDEN_KEEP_HOMES": "1"})
        self.assertEqual(result.status, 101, result)
        self.assertEqual(sorted(FAILED_CASE.findall(result.out)),
                         ["golden_setup", "golden_stop_all"], result)
        kept = result.kept()
        self.assertEqual(sorted(kept), ["golden_setup", "golden_stop_all"], result)
        self.assertEqual(sorted(kept.values()), result.left, result)
        # Each name goes with its own case's home, and what the tool left
        # there is still in it.
        self.assertEqual(result.commands, {kept["golden_setup"]: "setup testid\n",
                                           kept["golden_stop_all"]: "stop --all\n"}, result)

    def test_only_the_value_1_keeps_homes(self):
        lay_out(TWO_FAIL)
        for value in (None, "", "0", "true", "yes", " 1", "1 ", "01"):
            with self.subTest(value=value):
                result = run("--test-threads", "9",
                             env={} if value is None else {"GOLDEN_KEEP_HOMES": value})
                self.assertEqual(result.status, 101, result)
                self.assertEqual(result.err, "", result)
                self.assertEqual(result.left, [], result)

    def test_passing_runs_keep_nothing(self):
        lay_out("")
        result = run("--test-threads", "9", env={"GOLDEN_KEEP_HOMES": "1"})
        self.assertEqual(result.status, 0, result)
        self.assertEqual((result.err, result.left), ("", []), result)

    def test_a_fail_fast_run_keeps_the_failed_cases_homes_and_removes_the_rest(self):
        lay_out(TWO_FAIL)
        for threads in ("1", "9"):
            with self.subTest(threads=threads):
                result = run(*FAIL_FAST, "--test-threads", threads,
                             env={**UNSTABLE, "GOLDEN_KEEP_HOMES": "1"})
                self.assertEqual(result.status, 101, result)
                failed = FAILED_CASE.findall(result.out)
                self.assertTrue(failed, result)
                # A case that failed after the first one may have named its
                # home before the run ended, but never a case that passed.
                kept = result.kept()
                self.assertTrue(set(failed) <= set(kept) <= {"golden_setup", "golden_stop_all"},
                                result)
                self.assertEqual(sorted(kept.values()), result.left, result)


class LeftHomes(unittest.TestCase):
    def test_a_hundred_fail_fast_runs_leave_no_home(self):
        # With fewer threads than cases, each case that passes starts the
        # next one, so the failure ends the run while later cases are still
        # making their homes; those must go too.
        lay_out(TWO_FAIL)

        def one(_):
            return run(*FAIL_FAST, "--test-threads", "3", env=UNSTABLE)

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = list(pool.map(one, range(100)))
        for result in results:
            self.assertEqual(result.status, 101, result)
        left = [result for result in results if result.left]
        self.assertEqual(len(left), 0, f"{len(left)} of 100 runs left homes; the first:\n"
                         + (str(left[0]) if left else ""))


if __name__ == "__main__":
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    PROGRAM, ROOT, STAND_IN, GOLDEN = (os.path.abspath(arg) for arg in sys.argv[1:5])
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
