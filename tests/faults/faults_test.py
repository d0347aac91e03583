#!/usr/bin/env python3
"""Fault tests: the whole program against hostile surroundings.

The program runs as a user runs it (capture on, the pretty report unless a
test picks another), against a copy of itself whose project root is a
folder under the build tree. Each test lays that root out afresh: the
project's golden files (some replaced), and at target/debug/murl the
stand-in, a wrapper around it that misbehaves, or nothing. The checks look
at all of it: exit status, standard error, the report on standard output
and the log file.

usage: faults_test.py GROUP PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
       faults_test.py repeated_runs PROGRAM RUNS
"""

import concurrent.futures
import ctypes
import itertools
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

import golden_program as gp
from golden_program import LOGFILE_WARNING as WARNING, os_message

# The program's cases in name order, as it lists them (set by main).
NAMES = []

# An unused user id for the tests that must not run as root.
STRANGER = 54321
UNSTABLE_ENV = {"ALLOW_UNSTABLE": "1"}


def unstable(*args):
    return ["-Z", "unstable-options", *args]


def all_ok_log():
    return "".join(f"ok {name}\n" for name in NAMES)


def pretty_prefix(count_done):
    """The first lines of a pretty run with one thread, up to the name part
    of the next case's line."""
    lines = "".join(f"test {name} ... ok\n" for name in NAMES[:count_done])
    return f"\nrunning 9 tests\n{lines}test {NAMES[count_done]} ... "


class FaultTest(unittest.TestCase):
    fixture = None  # a golden_program.Fixture, chosen by main

    def run_program(self, *args, log=True, **options):
        """Runs the fixture's program with a log file unless `log` is off."""
        return self.fixture.run(*args, log=log, **options)


class Stdout(FaultTest):
    """Standard output closed or full, in every format, running and listing,
    and a reader that goes away part-way."""
    FORMATS = {"pretty": [], "terse": ["--format", "terse"],
               "json": unstable("--format", "json"), "junit": unstable("--format", "junit")}
    # The last case (foobar) waits for a gate that the reader opens once it
    # has gone, so the writes after that always meet a reader-less pipe.
    GATED = 'case "$*" in foobar) while [ ! -e "$FAULTS_GATE" ]; do sleep 0.01; done;; esac'

    def test_a_closed_or_full_stdout_ends_with_the_io_error(self):
        self.fixture.layout()
        for format_name, format_args in self.FORMATS.items():
            for listing in (False, True):
                for how in ("full", "closed"):
                    with self.subTest(format=format_name, listing=listing, stdout=how):
                        args = [*format_args, *(["--list"] if listing else [])]
                        if how == "full":
                            with open("/dev/full", "wb") as full:
                                result = self.run_program(*args, env=UNSTABLE_ENV, stdout=full)
                            code = 28
                        else:
                            result = self.run_program(*args, env=UNSTABLE_ENV, stdout=None,
                                                      preexec_fn=lambda: os.close(1))
                            code = 9
                        result.expect_io_error(
                            code, warned=format_name in ("json", "junit"))
                        # The log file was made (emptied) before the first
                        # failed write, and nothing ran, so nothing is
                        # missing from it.
                        self.assertEqual(result.log, "", result.describe())

    def run_with_leaving_reader(self, args, read):
        gate_dir = tempfile.mkdtemp(prefix="golden-faults-gate-")
        self.addCleanup(shutil.rmtree, gate_dir, ignore_errors=True)
        gate = os.path.join(gate_dir, "open")

        def reader(process):
            try:
                got = read(process.stdout)
                process.stdout.close()
                return got
            finally:
                open(gate, "w").close()

        return self.run_program(*args, env={**UNSTABLE_ENV, "FAULTS_GATE": gate}, reader=reader)

    def test_junit_to_a_reader_that_leaves_after_the_declaration(self):
        # The document is written when the run ends: every case has run by
        # then, and the log holds every entry although the report is lost.
        self.fixture.layout(tool=self.GATED)
        first = b'<?xml version="1.0" encoding="UTF-8"?>'

        def read(stream):
            got = b""
            while len(got) < len(first):
                piece = stream.read(len(first) - len(got))
                if not piece:
                    break
                got += piece
            return got

        result = self.run_with_leaving_reader(
            unstable("--format", "junit", "--test-threads", "1"), read)
        self.assertEqual(result.raw_out, first, "the declaration came first")
        result.expect_io_error(32, warned=True)
        self.assertEqual(result.log, all_ok_log(), "every entry in the log")

    def test_json_to_a_reader_that_leaves_mid_run(self):
        # Events are lines; whatever line the reader got last, the log holds
        # every result the report showed, and at most the one more whose
        # entry was written before the report failed.
        self.fixture.layout(tool=self.GATED)

        def read(stream):
            return b"".join(stream.readline() for _ in range(4))

        result = self.run_with_leaving_reader(
            unstable("--format", "json", "--test-threads", "1"), read)
        result.expect_io_error(32, warned=True)
        shown = re.findall(r'"name": "(\w+)", "event": "ok"', result.out)
        logged = re.findall(r"^ok (\w+)$", result.log or "", re.M)
        self.assertEqual(result.log, "".join(f"ok {name}\n" for name in logged),
                         "whole log entries")
        self.assertEqual(logged[:len(shown)], shown, "the log holds what the report showed")
        self.assertIn(len(logged) - len(shown), (0, 1), result.describe())
        self.assertNotIn("golden_unknown_cmd", shown, "the report stopped before the last case")


class LogFile(FaultTest):
    """A log file that cannot be made, and one that fills up."""

    def test_a_log_file_that_cannot_be_made(self):
        self.fixture.layout()
        for listing in (False, True):
            for where, code in (("missing", 2), ("directory", 21)):
                with self.subTest(listing=listing, path=where):
                    temp = tempfile.mkdtemp(prefix="golden-faults-log-")
                    self.addCleanup(shutil.rmtree, temp, ignore_errors=True)
                    path = os.path.join(temp, "no such folder", "run.log") \
                        if where == "missing" else temp
                    result = self.run_program("--logfile", path,
                                              *(["--list"] if listing else []), log=False)
                    result.expect_io_error(code)
                    # Nothing of the report: the run or listing never began.
                    self.assertEqual(result.out, WARNING, "only the warning on stdout")

    def test_full_at_the_first_entry(self):
        self.fixture.layout()
        result = self.run_program("--test-threads", "1", "--logfile", "/dev/full", log=False)
        result.expect_io_error(28)
        # The report stops where the entry could not be written: the first
        # case's line is open and never closed.
        self.assertEqual(result.out, WARNING + pretty_prefix(0), "the report up to the failure")

    def test_full_at_the_size_limit(self):
        # A file size limit fills the log part-way: the entries before it
        # are whole, the one that reaches it is cut, and the report stops at
        # that case. The limit binds every file the program writes, so it
        # must leave room for the settings file of each case.
        tool = self.fixture.tool
        self.fixture.layout()
        settings = len(f'{{"env":{{"MURL":"{tool}","LIVE":"{tool} live"}},"hooks":{{}}}}')
        full_log = all_ok_log()
        ends = list(itertools.accumulate(len(f"ok {name}\n") for name in NAMES))
        cut = [k for k, end in enumerate(ends) if end - 3 > settings]
        if not cut:
            self.skipTest(f"no size limit fits a settings file of {settings} bytes")
        limit = ends[cut[0]] - 3

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        result = self.run_program("--test-threads", "1", preexec_fn=limit_file_size)
        result.expect_io_error(27)
        self.assertEqual(result.log, full_log[:limit], f"the log up to the limit of {limit} bytes")
        self.assertEqual(result.out, WARNING + pretty_prefix(cut[0]),
                         "the report up to the failure")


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
        # message, the whole output as a list of byte values, is in the
        # report in full.
        size = 4 * 1024 * 1024
        self.fixture.layout(tool=f"head -c {size} /dev/zero | tr '\\0' x\n"
                                 f"head -c {size} /dev/zero | tr '\\0' y >&2")
        result = self.run_program("--test-threads", "9")
        result.expect_summary(len(NAMES) - 1, 1)
        result.expect_failure("golden_list_empty",
                              "assertion `left == right` failed\n  left: ["
                              + ", ".join(["120"] * size) + "]\n right: []")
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


class Stack(FaultTest):
    """TEST_MIN_STACK at both ends."""

    def test_tiny_with_failures_and_full_backtraces(self):
        # A stack of one byte asked for: workers get the least the runner
        # needs, and failure reports with full backtraces fit on it.
        self.fixture.layout(tool=gp.case_branches(
            '  "stop --all") echo "bad stop" >&2; exit 3;;',
            '  "foobar") exit 0;;'))
        result = self.run_program("--test-threads", "9",
                                  env={"TEST_MIN_STACK": "1", "TEST_BACKTRACE": "full"})
        result.expect_summary(7, 2)
        result.expect_failure("golden_stop_all", gp.exit_code_mismatch("stop_all", 3, 0))
        result.expect_failure("golden_unknown_cmd", gp.exit_code_mismatch("unknown_cmd", 0, 2))

    def test_larger_than_memory(self):
        # No system can map a stack of a terabyte and keep it: the thread is
        # refused for want of resources (the case then runs on the main
        # thread), or the mapping is granted lazily. Either way every case
        # runs and passes.
        self.fixture.layout()
        result = self.run_program("--test-threads", "9", env={"TEST_MIN_STACK": str(1 << 40)})
        result.expect_summary(9, 0)
        result.expect_passed(*NAMES)

    def test_beyond_the_address_space(self):
        # The system refuses such a stack outright: that is no shortage of
        # resources, so the program stops with the refusal.
        self.fixture.layout()
        result = self.run_program("--test-threads", "1", env={"TEST_MIN_STACK": str(2 ** 64 - 1)})
        self.assertEqual(result.status, 101, result.describe())
        self.assertRegex(result.err, r"\A\nthread 'main' \(\d+\) panicked at "
                                     r"runner/exec/run_loop\.cpp:\d+:\d+:\n"
                                     r"failed to spawn thread to run test: Invalid argument "
                                     r"\(os error 22\)\nnote: [^\n]*\n\Z")
        self.assertEqual(result.out, WARNING + f"\nrunning 9 tests\ntest {NAMES[0]} ... ",
                         "the report up to the refused thread")
        self.assertEqual(result.log, "", "no entry in the log")


class Threads(FaultTest):
    """Worker threads refused for want of resources (RLIMIT_NPROC)."""

    def test_refused_threads_run_on_the_main_thread(self):
        # A limit of one process for the user leaves the program its main
        # thread and nothing more: every worker is refused with the
        # would-block error, so every case runs on the main thread, where
        # it cannot start the tool either. The limit does not bind root, so
        # as root the program runs as a user of its own, from a copy that
        # user can reach.
        self.fixture.layout()
        as_root = os.geteuid() == 0
        home = tempfile.mkdtemp(prefix="golden-faults-nproc-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        os.chmod(home, 0o755)
        program = os.path.join(home, "golden_murl")
        shutil.copy2(self.fixture.program, program)

        def limit_processes():
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
            if as_root:
                os.setgroups([])
                os.setgid(STRANGER)
                os.setuid(STRANGER)

        # A leak check at exit needs a thread of its own, which the limit
        # refuses too.
        leaks_off = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
        result = self.run_program("--test-threads", "9", program=program,
                                  preexec_fn=limit_processes,
                                  owner=STRANGER if as_root else None, log=False, env=leaks_off)
        self.assertEqual(result.status, 101, result.describe())
        refused = f"WouldBlock: {os_message(11)}"
        for name in NAMES:
            with self.subTest(case=name):
                block = result.failure_block(name)
                self.assertRegex(block, r"\nthread 'main' \(\d+\) panicked at ",
                                 "ran on the main thread")
                self.assertIn(refused, block, "could not start the tool")
        self.assertRegex(result.out, r"\ntest result: FAILED\. 0 passed; 9 failed; 0 ignored; "
                                     r"0 measured; 0 filtered out; finished in \d+\.\d\ds\n\n\Z")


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
    "stdout": Stdout,
    "log_file": LogFile,
    "tools": Tools,
    "golden_files": GoldenFiles,
    "stack": Stack,
    "threads": Threads,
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
