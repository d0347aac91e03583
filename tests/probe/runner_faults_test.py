#!/usr/bin/env python3
"""Fault tests of the runner: the probe against hostile surroundings.

The probe (tests/probe/probe_main.cpp, see tests/support/probe_program.py)
runs as a user runs a test program (capture on, the pretty report unless a
test picks another) with standard output closed, full or left by its
reader, a log file that cannot be made or fills up, extreme stack sizes and
refused worker threads. The checks look at all of it: exit status, standard
error, the report on standard output and the log file.

usage: runner_faults_test.py GROUP PROBE
"""

import itertools
import os
import re
import resource
import shutil
import sys
import tempfile
import unittest

import golden_program as gp
import probe_program as pp
from golden_program import LOGFILE_WARNING as WARNING, os_message

# An unused user id for the tests that must not run as root.
STRANGER = 54321
UNSTABLE_ENV = {"ALLOW_UNSTABLE": "1"}


def unstable(*args):
    return ["-Z", "unstable-options", *args]


class FaultTest(unittest.TestCase):
    probe = None  # a probe_program.Probe, chosen by main

    @property
    def names(self):
        return self.probe.names

    def run_program(self, *args, log=True, **options):
        """Runs the probe with a log file unless `log` is off."""
        return self.probe.run(*args, log=log, **options)

    def all_ok_log(self):
        return "".join(f"ok {name}\n" for name in self.names)

    def pretty_prefix(self, count_done):
        """The first lines of a pretty run with one thread, up to the name
        part of the next case's line."""
        lines = "".join(f"test {name} ... ok\n" for name in self.names[:count_done])
        return f"\nrunning {len(self.names)} tests\n{lines}test {self.names[count_done]} ... "


class Stdout(FaultTest):
    """Standard output closed or full, in every format, running and listing,
    and a reader that goes away part-way."""
    FORMATS = {"pretty": [], "terse": ["--format", "terse"],
               "json": unstable("--format", "json"), "junit": unstable("--format", "junit")}

    def test_a_closed_or_full_stdout_ends_with_the_io_error(self):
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

    def run_with_leaving_reader(self, args, read, waiting):
        # The `waiting` cases wait for a gate that the reader opens once it
        # has gone, so the writes after that always meet a reader-less pipe.
        gate_dir = tempfile.mkdtemp(prefix="runner-faults-gate-")
        self.addCleanup(shutil.rmtree, gate_dir, ignore_errors=True)
        gate = os.path.join(gate_dir, "open")

        def reader(process):
            try:
                got = read(process.stdout)
                process.stdout.close()
                return got
            finally:
                open(gate, "w").close()

        return self.run_program(*args, env=UNSTABLE_ENV, wait=waiting, gate=gate,
                                reader=reader)

    def test_junit_to_a_reader_that_leaves_after_the_declaration(self):
        # The document is written when the run ends: every case has run by
        # then, and the log holds every entry although the report is lost.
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
            unstable("--format", "junit", "--test-threads", "1"), read, self.names[-1:])
        self.assertEqual(result.raw_out, first, "the declaration came first")
        result.expect_io_error(32, warned=True)
        self.assertEqual(result.log, self.all_ok_log(), "every entry in the log")

    def test_json_to_a_reader_that_leaves_mid_run(self):
        # Events are lines; whatever line the reader got last, the log holds
        # every result the report showed, and at most the one more whose
        # entry was written before the report failed. The cases take no
        # time, so all but the first wait for the reader to leave: else the
        # report could be in the pipe whole before the reader reads it.
        def read(stream):
            return b"".join(stream.readline() for _ in range(4))

        result = self.run_with_leaving_reader(
            unstable("--format", "json", "--test-threads", "1"), read, self.names[1:])
        result.expect_io_error(32, warned=True)
        shown = re.findall(r'"name": "(\w+)", "event": "ok"', result.out)
        logged = re.findall(r"^ok (\w+)$", result.log or "", re.M)
        self.assertEqual(result.log, "".join(f"ok {name}\n" for name in logged),
                         "whole log entries")
        self.assertEqual(logged[:len(shown)], shown, "the log holds what the report showed")
        self.assertIn(len(logged) - len(shown), (0, 1), result.describe())
        self.assertNotIn(self.names[-1], shown, "the report stopped before the last case")


class LogFile(FaultTest):
    """A log file that cannot be made, and one that fills up."""

    def test_a_log_file_that_cannot_be_made(self):
        for listing in (False, True):
            for where, code in (("missing", 2), ("directory", 21)):
                with self.subTest(listing=listing, path=where):
                    temp = tempfile.mkdtemp(prefix="runner-faults-log-")
                    self.addCleanup(shutil.rmtree, temp, ignore_errors=True)
                    path = os.path.join(temp, "no such folder", "run.log") \
                        if where == "missing" else temp
                    result = self.run_program("--logfile", path,
                                              *(["--list"] if listing else []), log=False)
                    result.expect_io_error(code)
                    # Nothing of the report: the run or listing never began.
                    self.assertEqual(result.out, WARNING, "only the warning on stdout")

    def test_full_at_the_first_entry(self):
        result = self.run_program("--test-threads", "1", "--logfile", "/dev/full", log=False)
        result.expect_io_error(28)
        # The report stops where the entry could not be written: the first
        # case's line is open and never closed.
        self.assertEqual(result.out, WARNING + self.pretty_prefix(0),
                         "the report up to the failure")

    def test_full_at_the_size_limit(self):
        # A file size limit fills the log part-way, in the middle of an
        # entry: the entries before it are whole, the one that reaches it is
        # cut, and the report stops at that case.
        full_log = self.all_ok_log()
        ends = list(itertools.accumulate(len(f"ok {name}\n") for name in self.names))
        cut = len(self.names) // 2
        limit = ends[cut] - 3

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        result = self.run_program("--test-threads", "1", preexec_fn=limit_file_size)
        result.expect_io_error(27)
        self.assertEqual(result.log, full_log[:limit], f"the log up to the limit of {limit} bytes")
        self.assertEqual(result.out, WARNING + self.pretty_prefix(cut),
                         "the report up to the failure")


class Stack(FaultTest):
    """TEST_MIN_STACK at both ends."""

    def test_tiny_with_failures_and_full_backtraces(self):
        # A stack of one byte asked for: workers get the least the runner
        # needs, and failure reports with full backtraces fit on it.
        failing = ["bravo", "foxtrot"]
        result = self.run_program("--test-threads", str(len(self.names)), fail=failing,
                                  env={"TEST_MIN_STACK": "1", "TEST_BACKTRACE": "full"})
        result.expect_summary(len(self.names) - 2, 2)
        for name in failing:
            result.expect_failure(name, pp.failure_message(name))

    def test_larger_than_memory(self):
        # No system can map a stack of a terabyte and keep it: the thread is
        # refused for want of resources (the case then runs on the main
        # thread), or the mapping is granted lazily. Either way every case
        # runs and passes.
        result = self.run_program("--test-threads", str(len(self.names)),
                                  env={"TEST_MIN_STACK": str(1 << 40)})
        result.expect_summary(len(self.names), 0)
        result.expect_passed(*self.names)

    def test_beyond_the_address_space(self):
        # The system refuses such a stack outright: that is no shortage of
        # resources, so the program stops with the refusal.
        result = self.run_program("--test-threads", "1", env={"TEST_MIN_STACK": str(2 ** 64 - 1)})
        self.assertEqual(result.status, 101, result.describe())
        self.assertRegex(result.err, r"\A\nthread 'main' \(\d+\) panicked at "
                                     r"runner/exec/run_loop\.cpp:\d+:\d+:\n"
                                     r"failed to spawn thread to run test: Invalid argument "
                                     r"\(os error 22\)\nnote: [^\n]*\n\Z")
        self.assertEqual(result.out, WARNING + self.pretty_prefix(0),
                         "the report up to the refused thread")
        self.assertEqual(result.log, "", "no entry in the log")


class Threads(FaultTest):
    """Worker threads refused for want of resources (RLIMIT_NPROC)."""

    def test_refused_threads_run_on_the_main_thread(self):
        # A limit of one process for the user leaves the program its main
        # thread and nothing more: every worker is refused with the
        # would-block error, so every case runs on the main thread, where
        # its failure report names that thread. The limit does not bind
        # root, so as root the program runs as a user of its own, from a
        # copy that user can reach.
        as_root = os.geteuid() == 0
        home = tempfile.mkdtemp(prefix="runner-faults-nproc-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        os.chmod(home, 0o755)
        program = os.path.join(home, "runner_probe")
        shutil.copy2(self.probe.program, program)

        def limit_processes():
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
            if as_root:
                os.setgroups([])
                os.setgid(STRANGER)
                os.setuid(STRANGER)

        # A leak check at exit needs a thread of its own, which the limit
        # refuses too.
        leaks_off = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
        count = len(self.names)
        result = self.run_program("--test-threads", str(count), program=program,
                                  preexec_fn=limit_processes, fail=self.names,
                                  owner=STRANGER if as_root else None, log=False, env=leaks_off)
        self.assertEqual(result.status, 101, result.describe())
        for name in self.names:
            with self.subTest(case=name):
                block = result.failure_block(name)
                self.assertRegex(block, r"\nthread 'main' \(\d+\) panicked at ",
                                 "ran on the main thread")
                self.assertIn(pp.failure_message(name) if name != pp.HOSTILE
                              else f"{name} should be ready, got: ", block)
        self.assertRegex(result.out, rf"\ntest result: FAILED\. 0 passed; {count} failed; "
                                     r"0 ignored; 0 measured; 0 filtered out; "
                                     r"finished in \d+\.\d\ds\n\n\Z")


GROUPS = {
    "stdout": Stdout,
    "log_file": LogFile,
    "stack": Stack,
    "threads": Threads,
}


def main(argv):
    if len(argv) != 3 or argv[1] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    FaultTest.probe = pp.Probe(argv[2])
    return gp.run_test_case(GROUPS[argv[1]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
