#!/usr/bin/env python3
"""Reliability tests: a golden run always ends, with its report, and leaves
no tool process and no home behind, whatever the tool does and however the
run is ended.

The tool is a bash wrapper around the stand-in that misbehaves for some
command lines. Every process a test means to leave running writes its id
to the file named by $PIDS, so that the test can tell whether it is still
running afterwards (and end it, where leaving it is the point).

usage: reliability_test.py GROUP PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
"""

import array
import fcntl
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import golden_program as gp

# Records the wrapper's own id and that of a child it leaves holding both
# output streams.
LEAVE_ONE = 'sleep 600 & echo $! >> "$PIDS"'
RECORD_SELF = 'echo $$ >> "$PIDS"'


def running(pid):
    """Whether the process runs: it exists and is no zombie."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return False
    return text[text.rindex(")") + 2] != "Z"


def instrumented(program):
    """Whether the program was built with a sanitizer, which reserves more
    address space than a memory limit leaves."""
    with open(program, "rb") as binary:
        content = binary.read()
    return b"__asan_init" in content or b"__tsan_init" in content


class ReliabilityTest(unittest.TestCase):
    fixture = None  # a golden_program.Fixture, chosen by main

    def setUp(self):
        handle, self.pids_path = tempfile.mkstemp(prefix="golden-pids-")
        os.close(handle)

    def tearDown(self):
        self.forget_pids()
        os.remove(self.pids_path)

    def forget_pids(self):
        """Ends what the last run left and starts a new record."""
        for pid in self.pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        open(self.pids_path, "w").close()

    def pids(self):
        with open(self.pids_path) as file:
            return [int(line) for line in file.read().split()]

    def run_program(self, *args, env=None, **options):
        return self.fixture.run(*args, log=True, env={"PIDS": self.pids_path, **(env or {})},
                                **options)

    def expect_no_process_left(self):
        """Every recorded process has ended, within a few seconds: a killed
        process dies a moment after the signal."""
        deadline = time.monotonic() + 10
        left = self.pids()
        while left and time.monotonic() < deadline:
            time.sleep(0.05)
            left = [pid for pid in left if running(pid)]
        self.assertFalse(left, "tool processes left running")


class Tools(ReliabilityTest):
    """A tool that leaves processes behind, floods its output, or runs under
    a parent that ignores SIGCHLD."""

    def test_a_leftover_process_holding_the_streams_does_not_hold_the_case(self):
        # The natural shape of a setup that starts a listener. Its case ends
        # about a second after the tool, and golden_deliver reaches its own
        # stop; every case passes.
        for holds in ("both streams", "standard output", "standard error"):
            with self.subTest(holds=holds):
                self.forget_pids()
                redirect = {"both streams": "", "standard output": " 2>/dev/null",
                            "standard error": " >/dev/null"}[holds]
                self.fixture.layout(tool=gp.case_branches(
                    f'  "setup "*) sleep 600{redirect} & echo $! >> "$PIDS";;'))
                result = self.run_program("--test-threads", "9", timeout=60)
                result.expect_summary(len(self.fixture.cases()), 0)
                self.assertEqual(len(self.pids()), 2, "both setups left their process")

    def test_a_flood_under_a_memory_limit_fails_its_case_alone(self):
        if instrumented(self.fixture.program):
            self.skipTest("a sanitizer's shadow memory does not fit under the limit")

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (400_000_000, 400_000_000))

        self.fixture.layout(tool=gp.case_branches(
            '  "list") head -c 2000000000 /dev/zero; exit 0;;'))
        result = self.run_program("--test-threads", "9", preexec_fn=limit_memory)
        result.expect_summary(len(self.fixture.cases()) - 1, 1)
        result.expect_failure("golden_list_empty",
                              "failed to run murl.sh list: could not keep the standard output "
                              "of the process: out of memory")

    def test_an_ignored_sigchld_is_put_back(self):
        # Ignored by the parent, it would let the system reap every tool
        # before the program could wait for it.
        self.fixture.layout()
        result = self.run_program(
            "--test-threads", "9",
            preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        result.expect_summary(len(self.fixture.cases()), 0)


class TimeLimit(ReliabilityTest):
    """GOLDEN_TOOL_TIMEOUT."""

    def test_a_tool_that_does_not_finish_is_stopped_with_everything_it_started(self):
        for shape, body in (("sleeps", f"{RECORD_SELF}; sleep 600"),
                            ("leaves a process and sleeps", f"{RECORD_SELF}; {LEAVE_ONE}; wait")):
            with self.subTest(tool=shape):
                self.forget_pids()
                self.fixture.layout(tool=gp.case_branches(f'  "list") {body};;'))
                # Ten minutes of sleep, stopped at two seconds: the run ends
                # well within its own limit of a minute. The other cases
                # stay out, as a loaded machine may start even the stand-in
                # slower than that.
                result = self.run_program("--exact", "golden_list_empty",
                                          env={"GOLDEN_TOOL_TIMEOUT": "2"}, timeout=60)
                self.assertIn("\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
                              f"{len(self.fixture.cases()) - 1} filtered out;", result.out,
                              result.describe())
                result.expect_failure("golden_list_empty",
                                      "failed to run murl.sh list: the tool did not finish "
                                      "within 2 seconds and was stopped")
                self.expect_no_process_left()

    def test_a_value_the_suites_variables_do_not_take_ends_the_run_at_start(self):
        self.fixture.layout()
        for variable, value, takes in (
                ("GOLDEN_TOOL_TIMEOUT", "0", "a positive number of seconds"),
                ("GOLDEN_TOOL_TIMEOUT", "2s", "a positive number of seconds"),
                ("GOLDEN_TOOL_TIMEOUT", "", "a positive number of seconds"),
                ("GOLDEN_UPDATE", "true", "0 or 1"),
                ("GOLDEN_KEEP_HOMES", "yes", "0 or 1"),
                ("GOLDEN_EXPLAIN", "2", "0 or 1")):
            with self.subTest(variable=variable, value=value):
                result = self.run_program(env={variable: value})
                self.assertEqual((result.status, result.out, result.err),
                                 (101, "", f'error: {variable} takes {takes}, not "{value}"\n'),
                                 result.describe())


class Interrupts(ReliabilityTest):
    """Ending a run early: by a signal, or by --fail-fast."""

    # Every start hangs: the wrapper and the child it leaves.
    HANGING = f"{RECORD_SELF}; {LEAVE_ONE}; wait"

    def test_a_signal_stops_the_tools_removes_the_homes_and_ends_with_its_status(self):
        cases = len(self.fixture.cases())
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                self.forget_pids()
                self.fixture.layout(tool=self.HANGING)

                def interrupt(process):
                    # As a terminal sends it: to the program's process group,
                    # once every case's tool (two processes each) runs.
                    deadline = time.monotonic() + 60
                    while len(self.pids()) < 2 * cases and time.monotonic() < deadline:
                        time.sleep(0.05)
                    os.killpg(process.pid, number)
                    return process.stdout.read()

                result = self.run_program("--test-threads", str(cases), preexec_fn=os.setpgrp,
                                          reader=interrupt, timeout=60)
                self.assertEqual(len(self.pids()), 2 * cases, result.describe())
                self.assertEqual(result.status, 128 + number, result.describe())
                # The report stops between two writes, never inside one.
                self.assertRegex(result.out, r"\A" + re.escape(gp.LOGFILE_WARNING)
                                 + rf"\nrunning {cases} tests\n(test golden_\w+ \.\.\. \w+\n)*\Z")
                self.expect_no_process_left()

    def test_fail_fast_stops_the_tools_still_running(self):
        # golden_list_empty fails at once; the other cases' tools hang.
        self.fixture.layout(tool=gp.case_branches('  "list") exit 3;;', f'  *) {self.HANGING};;'))
        result = self.run_program("-Z", "unstable-options", "--fail-fast", "--test-threads", "9",
                                  env={"ALLOW_UNSTABLE": "1"}, timeout=60)
        self.assertEqual(result.status, 101, result.describe())
        self.assertIn("test golden_list_empty ... FAILED\n", result.out)
        self.expect_no_process_left()


def golden_tree(fixture):
    """Every entry of the golden folder: a file's bytes, or None for a
    folder. A temporary file that an update left beside a golden file shows
    up as an entry of its own."""
    tree = {}
    for name in os.listdir(fixture.golden_dir):
        path = fixture.golden_file(name)
        if os.path.isdir(path):
            tree[name] = None
        else:
            with open(path, "rb") as file:
                tree[name] = file.read()
    return tree


class EarlyEnd(ReliabilityTest):
    """A run in update mode, or keeping homes, that ends before its cases
    do: the cases whose tools the end stopped update nothing, keep no home
    and are not reported as failures. Each configuration runs a few times:
    the end races with the cases it stops."""

    UPDATE = {"GOLDEN_UPDATE": "1"}
    RUNS = 4
    HANGING = Interrupts.HANGING
    SUMMARY = re.compile(r"interrupted: (\d+) passed, (\d+) failed, (\d+) not run\n")

    def wait_for_tools(self, count):
        deadline = time.monotonic() + 60
        while len(self.pids()) < count and time.monotonic() < deadline:
            time.sleep(0.02)

    def test_a_fail_fast_end_updates_nothing_and_keeps_only_the_real_failures_home(self):
        # golden_cleanup_session_empty, the first case, fails for real even
        # in update mode (its golden file is a folder, which cannot be
        # read); the tools of the cases running beside it hang until the
        # end stops them.
        tool = gp.case_branches("  'cleanup-session') sleep 0.3;;", f"  *) {self.HANGING};;")
        for threads in ("1", "3", "9"):
            for run in range(self.RUNS):
                with self.subTest(threads=threads, run=run):
                    self.forget_pids()
                    self.fixture.layout(tool=tool)
                    os.remove(self.fixture.golden_file("cleanup_session_empty.exitcode"))
                    os.mkdir(self.fixture.golden_file("cleanup_session_empty.exitcode"))
                    before = golden_tree(self.fixture)
                    result = self.run_program(
                        "-Z", "unstable-options", "--fail-fast", "--test-threads", threads,
                        env={"ALLOW_UNSTABLE": "1", "GOLDEN_KEEP_HOMES": "1", **self.UPDATE},
                        homes=gp.homes_in, timeout=60)
                    self.assertEqual(result.status, 101, result.describe())
                    self.assertEqual(golden_tree(self.fixture), before, result.describe())
                    self.assertEqual(re.findall(r"^test (\w+) \.\.\. FAILED$", result.out, re.M),
                                     ["golden_cleanup_session_empty"], result.describe())
                    kept = re.findall(r"^kept home of (\w+): (.+)$", result.err, re.M)
                    self.assertEqual([name for name, _ in kept],
                                     ["golden_cleanup_session_empty"], result.describe())
                    self.assertEqual(result.homes, [kept[0][1]], result.describe())
                    self.assertNotIn("updated ", result.err)
                    self.expect_no_process_left()

    def test_an_interrupt_updates_nothing_reports_no_failure_and_counts_the_cases(self):
        # Cases whose tools end at once pass before the interrupt, the
        # others hang until it stops them.
        # With a thread for every case, the two that end at once pass; with
        # one or three, hanging cases take every thread first.
        tool = gp.case_branches("  'stop nosuchid'|'foobar') ;;", f"  *) {self.HANGING};;")
        cases = len(self.fixture.cases())
        for number in (signal.SIGINT, signal.SIGTERM):
            for threads, passed in ((1, 0), (3, 0), (cases, 2)):
                for run in range(self.RUNS):
                    with self.subTest(signal=number.name, threads=threads, run=run):
                        self.forget_pids()
                        self.fixture.layout(tool=tool)
                        before = golden_tree(self.fixture)
                        hanging = min(threads, cases - 2)

                        def interrupt(process):
                            # Once every thread's tool hangs (two processes
                            # each) and the passing cases are reported.
                            self.wait_for_tools(2 * hanging)
                            seen = b""
                            while seen.count(b" ... ok\n") < passed:
                                line = process.stdout.readline()
                                if not line:
                                    break
                                seen += line
                            os.killpg(process.pid, number)
                            return seen + process.stdout.read()

                        result = self.run_program(
                            "--test-threads", str(threads), env=self.UPDATE,
                            preexec_fn=os.setpgrp, reader=interrupt, timeout=60)
                        self.assertEqual(result.status, 128 + number, result.describe())
                        self.assertEqual(golden_tree(self.fixture), before, result.describe())
                        self.assertNotIn("FAILED", result.out)
                        self.assertNotIn("panicked", result.err)
                        self.assertEqual(self.SUMMARY.findall(result.err),
                                         [(str(passed), "0", str(cases - passed))],
                                         result.describe())
                        self.expect_no_process_left()

    def test_an_interrupt_ends_a_run_whose_standard_output_nobody_reads(self):
        # golden_list_empty fails with a failure report far larger than a
        # pipe holds, so the report blocks in its write once the pipe is
        # full; the interrupt must end the run all the same.
        self.fixture.layout(tool=gp.case_branches("  'list') head -c 100000 /dev/zero;;"))
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name):

                def stall(process):
                    # Never read: wait until the pipe is full, then interrupt.
                    size = array.array("i", [0])
                    deadline = time.monotonic() + 60
                    while size[0] < 65536 and time.monotonic() < deadline:
                        time.sleep(0.02)
                        fcntl.ioctl(process.stdout.fileno(), termios.FIONREAD, size)
                    process.send_signal(number)
                    try:
                        # A guard against a hang, not a measure of speed.
                        process.wait(timeout=20)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        raise AssertionError("the interrupt did not end the run")
                    return b""

                result = self.run_program("--test-threads", "9", reader=stall, timeout=60)
                self.assertEqual(result.status, 128 + number, result.describe())
                self.assertEqual(self.SUMMARY.findall(result.err),
                                 [(str(len(self.fixture.cases()) - 1), "1", "0")],
                                 result.describe())


# What a tool leaves running as it ends, each writing its id to $PIDS: a
# child in its group, a daemon that left every group (the shell that made
# it in a session of its own ends at once), and one that keeps making a
# folder in $HOME, which would bring a removed home back.
LEAVE_TREE = (
    'sleep 600 </dev/null >/dev/null 2>&1 & echo $! >> "$PIDS"\n'
    'setsid sh -c \'sleep 600 </dev/null >/dev/null 2>&1 & echo $! >> "$PIDS"\' </dev/null\n'
    'python3 -c \'import os, time\nwhile True:\n'
    '    os.makedirs(os.path.join(os.environ["HOME"], "again"), exist_ok=True)\n'
    '    time.sleep(0.01)\' </dev/null >/dev/null 2>&1 & echo $! >> "$PIDS"\n')


def still_running(pids):
    return [pid for pid in pids if running(pid)]


class Leftovers(ReliabilityTest):
    """Nothing a case's tool started outlives the case, nor the runner
    killed outright."""

    def test_what_a_tool_leaves_running_is_stopped_when_it_ends_and_its_home_stays_gone(self):
        # Stopped before the home is removed: nothing is left to bring it
        # back. The line names the case and the count, at one thread and
        # among cases running at once.
        for threads in ("1", "9"):
            with self.subTest(threads=threads):
                self.forget_pids()
                self.fixture.layout(tool=gp.case_branches(f'  "list") {LEAVE_TREE};;'))

                def homes_a_moment_later(folder):
                    time.sleep(0.3)
                    return gp.homes_in(folder)

                result = self.run_program("--test-threads", threads, homes=homes_a_moment_later,
                                          timeout=60)
                result.expect_summary(len(self.fixture.cases()), 0)
                self.assertEqual(len(self.pids()), 3, result.describe())
                self.assertEqual(still_running(self.pids()), [], "stopped before the case ended")
                self.assertEqual(re.findall(r"^.*left running.*$", result.err, re.M),
                                 ["golden_list_empty: stopped 3 processes the tool left running"],
                                 result.describe())
                self.assertEqual(result.homes, [], "a home came back after its removal")

    def test_a_daemon_of_a_case_still_running_is_not_taken_for_another_cases(self):
        # Both tools leave a daemon in a session of its own; golden_setup's
        # still needs its daemon when golden_list_empty's tool ends, and
        # fails if that end stopped it. Each case stops its own.
        daemon = ('setsid sh -c \'sleep 600 </dev/null >/dev/null 2>&1 & echo $! > "$HOME/daemon"; '
                  'echo $! >> "$PIDS"\' </dev/null')
        self.fixture.layout(tool=gp.case_branches(
            f'  "list") {daemon};;',
            f'  "setup testid") {daemon}; sleep 1; kill -0 "$(cat "$HOME/daemon")" || exit 3;;'))
        result = self.run_program("--test-threads", "9", timeout=60)
        result.expect_summary(len(self.fixture.cases()), 0)
        self.assertEqual(sorted(re.findall(r"^.*left running.*$", result.err, re.M)),
                         ["golden_list_empty: stopped 1 process the tool left running",
                          "golden_setup: stopped 1 process the tool left running"],
                         result.describe())
        self.assertEqual(len(self.pids()), 2)
        self.assertEqual(still_running(self.pids()), [])

    def test_explain_mode_names_them_in_the_failure(self):
        self.fixture.layout(tool=gp.case_branches(
            '  "list") sleep 600 </dev/null >/dev/null 2>&1 & echo $! >> "$PIDS"; exit 3;;'))
        result = self.run_program("--exact", "golden_list_empty", env={"GOLDEN_EXPLAIN": "1"},
                                  timeout=60)
        self.assertIn("golden_list_empty: stopped 1 process the tool left running\n", result.err)
        self.assertIn("\n\nstopped before the checks: 1 process the tool left running when it ended",
                      result.out, result.describe())
        self.assertEqual(still_running(self.pids()), [])

    def test_a_runner_killed_outright_leaves_no_process_of_a_tool(self):
        # Each case's tool leaves the tree and sleeps on; the runner is
        # killed once every tool runs.
        cases = len(self.fixture.cases())
        self.fixture.layout(tool=f"{RECORD_SELF}\n{LEAVE_TREE}exec sleep 600")

        def kill_outright(process):
            deadline = time.monotonic() + 60
            while len(self.pids()) < 4 * cases and time.monotonic() < deadline:
                time.sleep(0.02)
            process.kill()
            return process.stdout.read()

        self.run_program("--test-threads", str(cases), reader=kill_outright,
                         homes=gp.homes_in, timeout=60)
        self.assertEqual(len(self.pids()), 4 * cases)
        deadline = time.monotonic() + 2
        left = still_running(self.pids())
        while left and time.monotonic() < deadline:
            time.sleep(0.02)
            left = still_running(left)
        self.assertEqual(left, [], "tool processes outlived the runner by 2 s")


GROUPS = {"tools": Tools, "time_limit": TimeLimit, "interrupts": Interrupts, "early_end": EarlyEnd,
          "leftovers": Leftovers}


def main(argv):
    if len(argv) != 6 or argv[1] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    ReliabilityTest.fixture = gp.Fixture(*argv[2:])
    return gp.run_test_case(GROUPS[argv[1]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
