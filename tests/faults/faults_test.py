#!/usr/bin/env python3
"""Fault tests of the golden suite: broken tools and golden files.

The program runs as a user runs it (capture on, the pretty report unless a
test picks another), against a copy of itself whose project root is a
folder under the build tree. Each test lays that root out afresh: the
project's golden files (some replaced), and at target/debug/murl the
stand-in, a wrapper around it that misbehaves, or nothing. The checks look
at all of it: exit status, standard error, the report on standard output
and the log file. The runner's own faults (standard output, the log file,
stacks, threads) are tested against the probe: tests/probe/.

usage: faults_test.py GROUP PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
       faults_test.py repeated_runs PROGRAM RUNS
"""

import concurrent.futures
import ctypes
import os
import re
import subprocess
import sys
import unittest

import golden_program as gp
from golden_program import os_message

# The program's cases in name order, as it lists them (set by main).
NAMES = []


class FaultTest(unittest.TestCase):
    fixture = None  # a golden_program.Fixture, chosen by main

    def run_program(self, *args, log=True, **options):
        """Runs the fixture's program with a log file unless `log` is off."""
        return self.fixture.run(*args, log=log, **options)


class Tools(FaultTest):
    """A tool that is missing, not executable, killed, or very talkative."""

    def test_an_unusable_tool_fails_every_case(self):
        for tool, kind, code, shell_status in ((gp.MISSING, "NotFound", 2, 127),
                                               (gp.NOT_EXECUTABLE, "PermissionDenied", 13, 126)):
            with self.subTest(tool=tool):
                self.fixture.layout(tool=tool)
                result = self.run_program("--test-threads", "9")
                result.expect_summary(0, len(NAMES))
                cause = f"{kind}: {os_message(code)}, path: {self.fixture.tool}"
                for name, expectation in gp.DIRECT_STARTS.items():
                    result.expect_failure(name, f"{expectation}: {cause}")
                # The shell start reaches bash, which cannot run the tool either.
                result.expect_failure("golden_deliver_no_target",
                                      gp.exit_code_mismatch("deliver_no_target", shell_status, 1))
                # A case named nowhere here fails by one of the two starts.
                for name in set(NAMES) - set(gp.DIRECT_STARTS) - {"golden_deliver_no_target"}:
                    self.assertRegex(result.failure_block(name),
                                     r"panicked at [^\n]*:\n([^\n]+: " + re.escape(cause)
                                     + r"|[^\n]*exit code mismatch [^\n]*\n  left: "
                                     + f"{shell_status})\n")

    def test_a_tool_killed_by_a_signal(self):
        self.fixture.layout(tool='ulimit -c 0\ncase "$*" in "stop --all") kill -SEGV $$;; esac')
        result = self.run_program("--test-threads", "9")
        result.expect_summary(len(NAMES) - 1, 1)
        result.expect_failure("golden_stop_all", gp.exit_code_mismatch("stop_all", -1, 0))

    def test_megabytes_on_both_streams(self):
        # Every start writes 4 MiB to each stream before the tool's own
        # output. Only the case that compares standard output fails, and its
        # message, the output as a list of byte values, holds the values of
        # its first and last 32 KiB and counts the bytes between.
        size = 4 * 1024 * 1024
        half = 32 * 1024
        self.fixture.layout(tool=f"head -c {size} /dev/zero | tr '\\0' x\n"
                                 f"head -c {size} /dev/zero | tr '\\0' y >&2")
        result = self.run_program("--test-threads", "9")
        result.expect_summary(len(NAMES) - 1, 1)
        values = ", ".join(["120"] * half)
        result.expect_failure("golden_list_empty",
                              "assertion `left == right` failed\n  left: [" + values
                              + f",\n[... {size - 2 * half} bytes left out ...]\n" + values
                              + "]\n right: []")
        result.expect_passed(*[n for n in NAMES if n != "golden_list_empty"])


def drop_file_permission_override():
    """Makes file permissions bind the program even when it runs as root:
    the capabilities that override them leave the bounding set, so the
    program cannot have them after exec."""
    if os.geteuid() != 0:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    pr_capbset_drop, cap_dac_override, cap_dac_read_search = 24, 1, 2
    for capability in (cap_dac_override, cap_dac_read_search):
        if libc.prctl(pr_capbset_drop, capability, 0, 0, 0) != 0:
            os._exit(99)


def unreadable_to_the_program(path):
    """Whether the program, started as the tests start it, is refused the
    file: not so where nothing can take away root's override."""
    try:
        done = subprocess.run(["cat", path], preexec_fn=drop_file_permission_override,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.SubprocessError):
        return False
    return done.returncode == 1


class GoldenFiles(FaultTest):
    def test_missing_empty_marked_unreadable_or_a_folder(self):
        fixture = self.fixture
        fixture.layout(golden_files={
            "setup.exitcode": None,
            "stop_all.exitcode": b"",
            "unknown_cmd.exitcode": "\ufeff2\n".encode(),
            "list_empty.stdout": b"",
            "deliver.exitcode": None,
        })
        unreadable = fixture.golden_file("list_empty.stdout")
        os.chmod(unreadable, 0)
        os.mkdir(fixture.golden_file("deliver.exitcode"))
        if not unreadable_to_the_program(unreadable):
            self.fail("cannot make a file unreadable to the program here")
        result = self.run_program("--test-threads", "9", preexec_fn=drop_file_permission_override)
        failing = {"golden_setup", "golden_stop_all", "golden_unknown_cmd", "golden_list_empty",
                   "golden_deliver"}
        result.expect_summary(len(NAMES) - len(failing), len(failing))
        bad = "an operation returned an error where success was required: invalid integer: "
        result.expect_failure("golden_setup",
                              f"Failed to read {fixture.golden_file('setup.exitcode')}: "
                              + os_message(2))
        result.expect_failure("golden_stop_all", bad + "empty text")
        result.expect_failure("golden_unknown_cmd", bad + "invalid digit")
        result.expect_failure("golden_list_empty", f"Failed to read {unreadable}: "
                              + os_message(13))
        result.expect_failure("golden_deliver",
                              f"Failed to read {fixture.golden_file('deliver.exitcode')}: "
                              + os_message(21))
        result.expect_passed(*[name for name in NAMES if name not in failing])

    def test_a_fifo_or_a_device_fails_its_case_at_once(self):
        # A FIFO without a writer would hold its case in open() for ever,
        # and /dev/zero would be read until memory runs out.
        fixture = self.fixture
        fixture.layout(golden_files={"setup.exitcode": None, "list_empty.stdout": None})
        os.mkfifo(fixture.golden_file("setup.exitcode"))
        os.symlink("/dev/zero", fixture.golden_file("list_empty.stdout"))
        result = self.run_program("--test-threads", "9", timeout=60)
        result.expect_summary(len(NAMES) - 2, 2)
        result.expect_failure("golden_setup",
                              f"Failed to read {fixture.golden_file('setup.exitcode')}: "
                              "the file is a FIFO, not a regular file")
        result.expect_failure("golden_list_empty",
                              f"Failed to read {fixture.golden_file('list_empty.stdout')}: "
                              "the file is a character device, not a regular file")


class RepeatedRuns(unittest.TestCase):
    """Full runs with nine threads, several at a time: each passes, leaves
    no home behind and ends in time."""
    program = None
    runs = 0

    def test_every_run_passes_and_cleans_up(self):
        fixture = gp.Fixture(self.program)
        passed = re.compile(rf"test result: ok\. {len(fixture.cases())} passed; 0 failed;")

        def one(index):
            try:
                result = fixture.run("--test-threads", "9", timeout=120)
            except AssertionError as problem:
                return f"run {index}: {problem}"
            if result.status != 0 or not passed.search(result.out):
                return f"run {index}: {result.describe()}"
            return None

        workers = max(2, os.cpu_count() or 2)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            problems = [p for p in pool.map(one, range(self.runs)) if p]
        self.assertFalse(problems, f"{len(problems)} of {self.runs} runs failed:\n"
                                   + "\n".join(problems[:10]))


GROUPS = {
    "tools": Tools,
    "golden_files": GoldenFiles,
}


def main(argv):
    if len(argv) == 4 and argv[1] == "repeated_runs":
        RepeatedRuns.program, RepeatedRuns.runs = argv[2], int(argv[3])
        return gp.run_test_case(RepeatedRuns)
    if len(argv) != 6 or argv[1] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    FaultTest.fixture = gp.Fixture(*argv[2:])
    NAMES[:] = FaultTest.fixture.cases()
    return gp.run_test_case(GROUPS[argv[1]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
