"""Shared support for the tests that drive the probe.

The probe (tests/probe/probe_main.cpp) is a program on the runner with seven
synthetic cases of its own, alpha to golf. Each writes one line of its own
to standard error and checks a value; the environment tells it which cases
fail that check, sleep 1.3 s first, or wait for a gate file first
(PROBE_FAIL, PROBE_SLOW, PROBE_WAIT and PROBE_GATE, read by the probe alone).
The runner's whole-program tests run it, not the golden suite, so that they
hold the runner's behaviour whatever the suite's cases are.

Runs go through golden_program.Fixture (a clean environment, a private
TMPDIR, a log file on request) and answer a ProbeResult.
"""

import os
import re
import subprocess

import golden_program as gp

# The file every failure report of the probe points into, as the reports
# show it, and where it is in this tree.
SOURCE = "tests/probe/probe_main.cpp"
SOURCE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "probe",
                           "probe_main.cpp")
# The case whose value holds hostile bytes when it fails.
HOSTILE = "charlie"
# What a case writes of its own (on standard error) before its check.
OWN_LINE = "{} writes a line of its own\n"


def failure_message(name):
    """The message of a case whose check fails (not the hostile one)."""
    return f"{name} should be ready, got: not ready"


def probe_environment(fail=(), slow=(), wait=(), gate=None):
    """The PROBE_* variables for these behaviours; every other PROBE_*
    variable of the caller's environment is removed."""
    environment = {name: None for name in os.environ if name.startswith("PROBE_")}
    for variable, names in (("PROBE_FAIL", fail), ("PROBE_SLOW", slow), ("PROBE_WAIT", wait)):
        if names:
            environment[variable] = ",".join(names)
    if gate is not None:
        environment["PROBE_GATE"] = gate
    return environment


class Probe(gp.Fixture):
    """The probe program, run as golden_program.Fixture runs a program, with
    the case behaviours as keyword arguments (see probe_environment)."""

    def __init__(self, program, emulator=()):
        super().__init__(program, emulator=emulator)
        self._names = None

    @property
    def names(self):
        """The probe's cases in name order, as its listing shows them."""
        if self._names is None:
            done = subprocess.run([*self.emulator, self.program, "--list", "--format", "terse"],
                                  capture_output=True, text=True, check=True,
                                  env=gp.clean_environment())
            self._names = [line[:-len(": test")] for line in done.stdout.splitlines()
                           if line.endswith(": test")]
        return self._names

    def run(self, *args, env=None, fail=(), slow=(), wait=(), gate=None, **options):
        environment = {**probe_environment(fail, slow, wait, gate), **(env or {})}
        done = super().run(*args, env=environment, **options)
        result = ProbeResult(done.status, done.raw_out, done.raw_err, done.log)
        result.homes = done.homes
        return result


class ProbeResult(gp.Result):
    """A finished run of the probe: golden_program.Result, with failure
    reports at positions in the probe's source."""

    def expect_failure(self, name, message, thread=None):
        """The case failed with `message`, reported on its own thread (or
        `thread`) at a position in the probe's source, after the case's own
        line, is listed among the failures and has its "failed" entry in the
        log."""
        block = self.failure_block(name)
        gp._check(block.startswith(OWN_LINE.format(name)), f"the own line of {name} first",
                  gp.clip(block))
        report = gp._REPORT.search(block)
        gp._check(report, f"expected a failure report for {name}", gp.clip(block))
        gp._check(report.group(1) == (thread or name), f"thread of {name}: {report.group(1)}")
        gp._check(re.fullmatch(re.escape(SOURCE) + r":\d+:\d+", report.group(2)),
                  f"position of {name}: {report.group(2)}")
        gp._check(block[report.end():].startswith(message + "\n"),
                  f"expected the message of {name}:\n{gp.clip(message)}", gp.clip(block))
        gp._check(f"\n    {name}\n" in self.out, f"{name} listed among the failures",
                  self.describe())
        gp._check(f"failed {name}\n" in (self.log or ""), f"log entry of {name}", self.describe())


def check_lines():
    """Line number in the probe's source -> "<NAME check>" for the check
    of each case, found by its text (one check per line)."""
    found = {}
    with open(SOURCE_FILE) as file:
        for number, line in enumerate(file, 1):
            if line.lstrip().startswith("check_ready(prepare("):
                name = line.split('"')[1]
                found[number] = f"<{name} check>"
    if not found:
        raise AssertionError(f"no case check found in {SOURCE_FILE}")
    return found
