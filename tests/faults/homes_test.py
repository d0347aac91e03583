#!/usr/bin/env python3
"""Whole-program tests of the sandbox homes: none outlives its run, except
the homes of failing cases when GOLDEN_KEEP_HOMES=1 asks to keep them.

The tool is a wrapper that records each command line in the home it runs
in and fails two of them (golden_setup's and golden_stop_all's); the rest
reach the stand-in.

usage: homes_test.py PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
       homes_test.py --share-a-pid PROGRAM TMPDIR   (as pid 1 of a pid namespace
                     with its own /proc; see share_a_pid_with_an_ended_process)
"""

import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import golden_program as gp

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
    one whole such line followed by the one that replays its home, however
    the cases ran at once."""
    kept = {}
    lines = result.err.splitlines()
    for line, replay in zip(lines[::2], lines[1::2] + [None]):
        match = KEPT.fullmatch(line)
        if not match or replay != f"  replay: sh '{match.group(2)}/replay.sh'":
            raise AssertionError(f"not a kept home and its replay: {line!r}, {replay!r}\n"
                                 f"{result.describe()}")
        kept[match.group(1)] = match.group(2)
    return kept


def start_time(pid):
    """The process's start time as /proc/PID/stat gives it (field 22)."""
    with open(f"/proc/{pid}/stat") as file:
        return file.read().rsplit(")", 1)[1].split()[19]


# Each case records its pid in its home and then waits, so that a run is
# killed with every case still running.
WAITING = 'echo $$ > "$HOME/pid.tmp" && mv "$HOME/pid.tmp" "$HOME/pid"\nexec sleep 60'
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
SHARE_A_PID = "--share-a-pid"


def waiting_homes(folder):
    """The homes in the folder whose tools have started (WAITING)."""
    return [name for name in os.listdir(folder)
            if os.path.exists(os.path.join(folder, name, "pid"))]


def pid_namespaces_missing():
    """Why no pid namespace can be made here, or None when one can."""
    if not shutil.which("nsenter"):
        return "nsenter is not installed"
    try:
        done = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"],
                              capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"unshare cannot run: {error}"
    if done.returncode != 0:
        return ("no pid namespace can be made here (needs root or user namespaces): "
                + done.stderr.decode("utf-8", "replace").strip())
    return None


NO_PID_NAMESPACES = pid_namespaces_missing() if sys.platform.startswith("linux") else "Linux only"


def share_a_pid_with_an_ended_process(program, temp):
    """Run as pid 1 of a pid namespace with a /proc of its own, so that the
    ids in it are this function's to give: a run in a nested namespace that
    did not mount its own /proc has the id of a process here, which ends;
    then a second run in the nested namespace sweeps the temporary folder.
    Prints whether the first run's home, still live, was kept or swept."""
    environment = gp.clean_environment({"TMPDIR": temp})
    # A process here, and a run of the same id in the nested namespace: sh
    # is 1 there, and each process it starts takes the next id.
    host = subprocess.Popen(["sleep", "600"], **QUIET)
    take_ids = 'i=2; while [ "$i" -lt "$0" ]; do /bin/true; i=$((i + 1)); done; "$@"; :'
    nested = subprocess.Popen(["unshare", "--pid", "--fork", "sh", "-c", take_ids, str(host.pid),
                               program, "--test-threads", "1", "golden_setup"],
                              env=environment, **QUIET)
    deadline = time.monotonic() + 60
    while not waiting_homes(temp) and time.monotonic() < deadline:
        time.sleep(0.05)
    if not waiting_homes(temp):
        print(f"the first run made no home: {os.listdir(temp)}")
        return 1
    first = waiting_homes(temp)[0]
    with open(os.path.join(temp, first + ".owner")) as file:
        owner = file.read().split()[0]
    if owner != str(host.pid):
        print(f"the nested run has id {owner}, which no process started here has ({host.pid})")
        return gp.SKIP_STATUS
    host.kill()
    host.wait()
    with open(f"/proc/{nested.pid}/task/{nested.pid}/children") as file:
        nested_init = file.read().split()[0]
    subprocess.Popen(["nsenter", f"--pid=/proc/{nested_init}/ns/pid", "--",
                      program, "--test-threads", "1", "golden_setup"], env=environment, **QUIET)
    # Its home comes after its sweep.
    deadline = time.monotonic() + 60
    while set(waiting_homes(temp)) <= {first} and time.monotonic() < deadline:
        time.sleep(0.05)
    if set(waiting_homes(temp)) <= {first}:
        print(f"the second run made no home: {os.listdir(temp)}")
        return 1
    kept = os.path.exists(os.path.join(temp, first, "pid"))
    print("live home kept" if kept else "live home swept")
    # Ending, this process ends everything in its namespace.
    return 0


class KilledRuns:
    """Runs of the program in one private TMPDIR, one after another."""

    def __init__(self, test, fixture):
        self.test = test
        self.fixture = fixture
        self.temp = tempfile.mkdtemp(prefix="golden-killed-")
        test.addCleanup(shutil.rmtree, self.temp, True)

    def start(self, *args, prefix=()):
        environment = gp.clean_environment({"TMPDIR": self.temp})
        return subprocess.Popen([*prefix, *self.fixture.emulator, self.fixture.program, *args],
                                env=environment, **QUIET)

    def homes_waiting(self, count):
        """The homes whose tools have started, once `count` have."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            homes = waiting_homes(self.temp)
            if len(homes) >= count:
                return homes
            time.sleep(0.05)
        self.test.fail(f"the tools did not start: {os.listdir(self.temp)}")


class Homes(unittest.TestCase):
    fixture = None  # a golden_program.Fixture, chosen by main

    def run_program(self, *args, env=None):
        return self.fixture.run(*args, env=env, homes=homes_left)

    def test_exactly_the_failing_cases_homes_are_kept_and_named(self):
        self.fixture.layout(tool=TWO_FAIL)
        result = self.run_program("--test-threads", "9", env={"GOLDEN_KEEP_HOMES": "1"})
        result.expect_summary(len(self.fixture.cases()) - len(FAILING), len(FAILING))
        kept = kept_lines(result)
        self.assertEqual(sorted(kept), FAILING, result.describe())
        # Each line names its own case's home, with what the tool left there.
        self.assertEqual(result.homes, {kept["golden_setup"]: "setup testid\n",
                                        kept["golden_stop_all"]: "stop --all\n"},
                         result.describe())

    def test_the_values_that_keep_nothing(self):
        self.fixture.layout(tool=TWO_FAIL)
        for value in (None, "", "0"):
            with self.subTest(value=value):
                result = self.run_program("--test-threads", "9",
                                          env={"GOLDEN_KEEP_HOMES": value})
                result.expect_summary(len(self.fixture.cases()) - len(FAILING), len(FAILING))
                self.assertEqual((result.err, result.homes), ("", {}), result.describe())

    def test_a_passing_run_keeps_nothing(self):
        self.fixture.layout(tool=gp.STAND_IN)
        result = self.run_program("--test-threads", "9", env={"GOLDEN_KEEP_HOMES": "1"})
        result.expect_summary(len(self.fixture.cases()), 0)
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

    @unittest.skipUnless(os.path.exists("/proc/self/stat"), "needs /proc")
    def test_the_next_run_removes_the_homes_of_a_killed_run_and_no_others(self):
        runs = KilledRuns(self, self.fixture)
        self.fixture.layout(tool=WAITING)
        run = runs.start("--test-threads", "3")
        homes = runs.homes_waiting(3)
        run.kill()
        run.wait()
        for home in homes:
            with open(os.path.join(runs.temp, home, "pid")) as file:
                os.kill(int(file.read()), signal.SIGKILL)
        # Each home the killed run left has its record beside it, and only
        # that: nothing of the record's is inside.
        left = sorted(os.listdir(runs.temp))
        self.assertEqual(left, sorted([*homes, *(home + ".owner" for home in homes)]))
        for home in homes:
            self.assertEqual(sorted(os.listdir(os.path.join(runs.temp, home))),
                             [".claude", "pid"])

        # Homes and records that are not the killed run's.
        pid = os.getpid()
        scope = os.readlink("/proc/self/ns/pid")
        gone = 2**22 + 7  # above any pid the kernel hands out
        others = {
            ".tmpLive01": f"{pid} {start_time(pid)} {scope}\n",  # its owner runs: stays
            ".tmpStale1": f"{pid} 1 {scope}\n",    # the id reused since: goes
            ".tmpGone01": f"{gone} 1 {scope}\n",   # no such process: goes
            ".tmpElse01": f"{gone} 1 pid:[1]\n",   # another pid namespace's: stays
            ".tmpUnread": "",                      # a record being written: stays
            ".tmpNoRec1": None,                    # no record: stays
            "not-a-home": f"{gone} 1 {scope}\n",   # not named as a home: stays
        }
        for name, record in others.items():
            os.makedirs(os.path.join(runs.temp, name, "inside"))
            if record is not None:
                with open(os.path.join(runs.temp, name + ".owner"), "w") as file:
                    file.write(record)
        # Records that are no plain file of this user's, whose text says
        # their run has ended: a link to such a record, a FIFO (which must
        # not stall the run either) and, as root, another user's.
        free = f"{gone} 1 {scope} held\n"
        elsewhere = tempfile.mkdtemp(prefix="golden-record-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        with open(os.path.join(elsewhere, "free.owner"), "w") as file:
            file.write(free)
        unlike = [".tmpLink01", ".tmpFifo01"]
        os.symlink(os.path.join(elsewhere, "free.owner"), os.path.join(runs.temp, ".tmpLink01.owner"))
        os.mkfifo(os.path.join(runs.temp, ".tmpFifo01.owner"), 0o600)
        if os.geteuid() == 0:
            unlike.append(".tmpUser01")
            with open(os.path.join(runs.temp, ".tmpUser01.owner"), "w") as file:
                file.write(free)
            os.chown(os.path.join(runs.temp, ".tmpUser01.owner"), 65534, 65534)
        for name in unlike:
            os.makedirs(os.path.join(runs.temp, name, "inside"))

        self.fixture.layout(tool=gp.STAND_IN)
        second = runs.start("--test-threads", "1", "golden_setup")
        self.assertEqual(second.wait(timeout=120), 0)
        kept = (".tmpLive01", ".tmpElse01", ".tmpUnread", "not-a-home", *unlike)
        expected = {*kept, *(name + ".owner" for name in kept), ".tmpNoRec1"}
        self.assertEqual(set(os.listdir(runs.temp)), expected)
        for name in (*kept, ".tmpNoRec1"):
            self.assertEqual(os.listdir(os.path.join(runs.temp, name)), ["inside"])

    @unittest.skipIf(NO_PID_NAMESPACES, NO_PID_NAMESPACES)
    def test_a_live_home_stays_though_its_run_id_names_an_ended_process(self):
        # A pid namespace without its own /proc: the run's id there is
        # another process's in the /proc it reads, and that one ends.
        runs = KilledRuns(self, self.fixture)
        self.fixture.layout(tool=WAITING)
        done = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", sys.executable,
                               os.path.abspath(__file__), SHARE_A_PID, self.fixture.program,
                               runs.temp], capture_output=True, timeout=240)
        out = done.stdout.decode("utf-8", "replace")
        if done.returncode == gp.SKIP_STATUS:
            self.skipTest(out.strip())
        self.assertEqual((done.returncode, out), (0, "live home kept\n"),
                         done.stderr.decode("utf-8", "replace"))

    @unittest.skipIf(NO_PID_NAMESPACES, NO_PID_NAMESPACES)
    def test_the_homes_of_a_run_killed_in_a_pid_namespace_since_ended_are_removed(self):
        runs = KilledRuns(self, self.fixture)
        self.fixture.layout(tool=WAITING)
        # The run is the namespace's first process: killed, it takes the
        # namespace and its tools with it, and its ids mean nothing anymore.
        run = runs.start("--test-threads", "3", prefix=("unshare", "--pid", "--fork", "--kill-child"))
        homes = runs.homes_waiting(3)
        run.kill()
        run.wait()
        self.assertEqual(sorted(os.listdir(runs.temp)),
                         sorted([*homes, *(home + ".owner" for home in homes)]))

        self.fixture.layout(tool=gp.STAND_IN)
        second = runs.start("--test-threads", "1", "golden_setup")
        self.assertEqual(second.wait(timeout=120), 0)
        self.assertEqual(os.listdir(runs.temp), [])


if __name__ == "__main__":
    if sys.argv[1:2] == [SHARE_A_PID] and len(sys.argv) == 4:
        sys.exit(share_a_pid_with_an_ended_process(*sys.argv[2:]))
    sys.exit(gp.run_with_fixture(Homes, sys.argv, __doc__))
