#!/usr/bin/env python3
"""Checks one process-wide behaviour of case execution through exec_probe.

Usage: exec_probe_test.py CHECK PROBE_COMMAND...  (an emulator, if any, and the probe)
"""
import os
import re
import signal
import sys
import unittest

import golden_program as gp

NOTE = "note: set the environment variable `TEST_BACKTRACE=1` to see a backtrace\n"
REPORT_HEAD = r"\nthread '{name}' \(\d+\) panicked at {file}:\d+:\d+:\n"
PROBE_SOURCE = "tests/exec/exec_probe.cpp"


def expect(condition, what, detail=""):
    if not condition:
        raise AssertionError(what + ("\n--- details ---\n" + gp.clip(detail) if detail else ""))


def run(probe, scenario, **env_changes):
    """Runs one scenario of the probe (the last word of `probe`, started by
    the words before it) with nothing of the caller's test settings."""
    done = gp.Fixture(probe[-1], emulator=probe[:-1]).run(scenario, env=env_changes, timeout=120)
    return done.status, done.raw_out.decode(), done.raw_err.decode()


def outputs(stdout):
    """The '=== name' sections of the probe's standard output."""
    sections = {}
    for match in re.finditer(r"^=== (\S+)\n(.*?)(?=^=== |\Z)", stdout, re.M | re.S):
        sections[match.group(1)] = match.group(2)
    return sections


class ExecProbe(unittest.TestCase):
    """One test per check; CTest runs each on its own (exec.CHECK), since
    each scenario changes the probe's whole process. probe: an emulator, if
    any, and the probe."""

    probe = None

    def test_backtrace_note_once(self):
        values = [None, "0"]
        if os.name == "posix" and not self.probe[-1].endswith(".exe"):
            # A value that is not UTF-8 counts as not set, as for every variable.
            values.append(os.fsdecode(b"1\xff"))
        for value in values:
            env = {} if value is None else {"TEST_BACKTRACE": value}
            status, stdout, stderr = run(self.probe, "failures", **env)
            expect(status == 1, f"three failing cases end the run unpassed (TEST_BACKTRACE={value})", stderr)
            sections = outputs(stdout)
            expect(len(sections) == 3, "three case outputs", stdout)
            for name, text in sections.items():
                expect(re.search(REPORT_HEAD.format(name=name, file=re.escape(PROBE_SOURCE)), text),
                       f"{name} holds its own report", text)
            expect(stdout.count(NOTE) == 1, "exactly one note among the three reports", stdout)
            expect("stack backtrace" not in stdout, "no backtrace unless asked", stdout)

    def test_backtrace_short(self):
        status, stdout, stderr = run(self.probe, "one_failure", TEST_BACKTRACE="1")
        expect(status == 1, "the failing case fails the run", stderr)
        text = outputs(stdout)["failing_0"]
        expect("note: set the environment" not in text, "no note once backtraces are on", text)
        trace = text[text.index("stack backtrace:\n"):]
        frames = re.findall(r"^\s+\d+: (.*)$", trace, re.M)
        expect(len(frames) == 2, "the frames from the failure down to the case function", trace)
        expect(frames[0].startswith("probe::failing_helper"), "the failing function comes first", trace)
        expect(frames[1].startswith("probe::failing_case"), "then the case function", trace)
        for hidden in ("raise_failure", "run_case", "call_case_function", "backtrace"):
            expect(not any(hidden in frame for frame in frames), f"{hidden} is left out", trace)
        expect("TEST_BACKTRACE=full" in trace, "the short form tells how to see every frame", trace)

    def test_backtrace_full(self):
        status, stdout, stderr = run(self.probe, "one_failure", TEST_BACKTRACE="full")
        expect(status == 1, "the failing case fails the run", stderr)
        trace = outputs(stdout)["failing_0"]
        frames = re.findall(r"^\s+\d+: (0x[0-9a-f]+) - (.*)$", trace, re.M)
        names = [name for _, name in frames]
        for needed in ("runner::raise_failure", "probe::failing_helper", "probe::failing_case",
                       "runner::call_case_function", "runner::run_case"):
            expect(any(name.startswith(needed) for name in names), f"{needed} is among the frames", trace)
        order = [next(i for i, n in enumerate(names) if n.startswith(f))
                 for f in ("runner::raise_failure", "probe::failing_helper", "runner::run_case")]
        expect(order == sorted(order), "frames run from the failure down to the runner", trace)

    def test_uncatchable_failure(self):
        status, stdout, stderr = run(self.probe, "uncatchable")
        # The Windows C runtime ends an aborting process with status 3.
        aborted = 3 if self.probe[-1].endswith(".exe") else -signal.SIGABRT
        expect(status == aborted, "the process aborts", f"status {status}\n{stderr}")
        expect(stdout.startswith("captured before the abort\n"),
               "the case's captured output comes out on standard output first", stdout)
        expect("cannot be caught" in stdout, "its captured report comes with it", stdout)
        head = REPORT_HEAD.format(name="uncatchable_0", file=re.escape(PROBE_SOURCE))
        expect(re.search(head + "cannot be caught\n", stderr), "the report goes to standard error", stderr)

    def test_fatal_error(self):
        status, stdout, stderr = run(self.probe, "fatal")
        expect(status == 101, "a fatal error exits with 101", f"status {status}")
        expect(stdout == "", "nothing on standard output", stdout)
        expect(re.fullmatch(REPORT_HEAD.format(name="main", file=re.escape(PROBE_SOURCE))
                            + "malformed value\n" + re.escape(NOTE), stderr),
               "a failure report of the main thread with the note", stderr)

    def test_would_block_runs_on_main(self):
        # No system can give a thread a stack of 2^62 bytes: it answers that it
        # lacks the resources, and the case runs on the loop's own thread.
        status, stdout, stderr = run(self.probe, "one_failure", TEST_MIN_STACK="+4611686018427387904")
        expect(status == 1, "the case still runs and fails", stderr)
        text = outputs(stdout)["failing_0"]
        expect(re.search(REPORT_HEAD.format(name="main", file=re.escape(PROBE_SOURCE)), text),
               "its report names the main thread", text)

    def test_concurrent_reports_stay_whole(self):
        status, stdout, stderr = run(self.probe, "uncaptured_failures")
        expect(status == 1, "eight failing cases", stderr)
        expect(all(text == "" for text in outputs(stdout).values()), "nothing is captured", stdout)
        expect(stderr.count(NOTE) == 1, "one note", stderr)
        reports = stderr.replace(NOTE, "").split("\nthread '")[1:]
        expect(len(reports) == 8, "eight reports", stderr)
        for report in reports:
            name = report[:report.index("'")]
            message = "".join(f"{name} line {i} of its message\n" for i in range(12))
            expect(re.fullmatch(re.escape(name) + r"' \(\d+\) panicked at [^\n]+:\n" + re.escape(message) + "\n",
                                report), f"the report of {name} is whole", report)


def main(argv):
    if len(argv) < 3 or not hasattr(ExecProbe, "test_" + argv[1]):
        print(__doc__, file=sys.stderr)
        return 2
    ExecProbe.probe = argv[2:]
    return gp.run_test_case(ExecProbe("test_" + argv[1]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
