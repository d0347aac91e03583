#!/usr/bin/env python3
"""Whole-program checks of the runner's reports, byte for byte.

The probe (tests/probe/probe_main.cpp, see tests/support/probe_program.py)
runs its seven synthetic cases, with the environment saying which of them
fail their check (bravo, or charlie with a hostile message) or are slow.
Each check compares the whole of standard output with an approved file
under tests/whole/expected/, one per test, after normalising what is free
to vary: times (their form is kept), thread ids, the column of a failed
check, and, where cases run concurrently, the order in which they finish
(which the checks that care about it test on their own).

To approve new outputs after a deliberate change of a report, run the
group with APPROVE=1 in the environment (APPROVE=1 ctest --test-dir build
-R whole) and review the change with git diff before committing it.

usage: whole_test.py GROUP PROBE JUNIT_SCHEMA
"""

import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import golden_program as gp
import probe_program as pp

EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "expected")
WARNING = gp.LOGFILE_WARNING
GATE = ["-Zunstable-options"]

# The case behaviours of the runs below (probe_program.Probe.run).
FAILING = {"fail": ["bravo"]}
HOSTILE = {"fail": [pp.HOSTILE]}
# echo sleeps past the critical time of 1 s; delta runs beside it at full
# speed, so it finishes first. The two alone are selected by these filters.
SLOW = {"slow": ["echo"]}
TIMED = ["delta", "echo"]

PROBE = None
SCHEMA = None


def check_lines():
    """Line number -> name of each case's check in the probe's source: the
    approved files name them, so that lines moved in the source leave them
    valid while a report at the wrong check still differs."""
    return pp.check_lines()


def run(args, env=None, gate=False, merge_streams=False, stdout=None, **behaviour):
    """Runs the probe, four threads unless `env` says otherwise; `gate`
    allows the unstable options; `behaviour` as probe_program.Probe.run
    takes it."""
    environment = {"TEST_THREADS": "4", **({"ALLOW_UNSTABLE": "1"} if gate else {}), **(env or {})}
    return PROBE.run(*(GATE if gate else []), *args, env=environment,
                     merge_streams=merge_streams,
                     stdout=subprocess.PIPE if stdout is None else stdout, **behaviour)


# --- normalising --------------------------------------------------------------

def normalise(text, order=None):
    """The report with what may vary between runs replaced by markers.

    order: the format of a concurrent run ("pretty", "terse", "json",
    "junit"), whose results are then put in name order.
    """
    lines = check_lines()

    def position(match):
        line = int(match.group(2))
        shown = lines.get(line, line) if match.group(1) == pp.SOURCE else line
        return f"(TID) panicked at {match.group(1)}:{shown}:COL:"

    text = re.sub(r"\(\d+\) panicked at ([^\n:]+):(\d+):\d+:", position, text)
    text = re.sub(r" <\d+\.\d{3}s>", " <CASE TIME>", text)
    text = re.sub(r'time="(\d+(?:\.\d*[1-9])?)"',
                  lambda m: m.group(0) if m.group(1) == "0" else 'time="<CASE TIME>"', text)
    text = re.sub(r'"exec_time": \d+(?:\.\d*[1-9])?(?=[ ,])', '"exec_time": "<TIME>"', text)
    text = re.sub(r"finished in \d+\.\d\ds", "finished in <RUN TIME>s", text)
    return {None: lambda t: t, "pretty": pretty_in_name_order, "terse": terse_in_name_order,
            "json": json_in_name_order, "junit": junit_in_name_order}[order](text)


def pretty_in_name_order(text):
    """Each block of result lines sorted by name, and the captured outputs
    of the successes."""
    text = re.sub(r"(?:^test \S+ \.\.\. [^\n]*\n)+",
                  lambda m: "".join(sorted(m.group(0).splitlines(keepends=True))),
                  text, flags=re.M)
    return outputs_in_name_order(text)


def outputs_in_name_order(text):
    """The captured output of each success ("---- NAME stdout ----" and
    what it wrote), which the report shows in the order the cases
    finished, sorted by name."""
    def by_name(match):
        blocks = re.split(r"(?m)^(?=---- \S+ stdout ----$)", match.group(0))
        return "".join(sorted(block for block in blocks if block))
    return re.sub(r"(?s)(?<=\nsuccesses:\n\n)---- .*?(?=\nsuccesses:\n)", by_name, text)


def terse_in_name_order(text):
    """The failure line moved to the front: the progress count before it
    must count the marks before it."""
    def front(match):
        head, total, before, count, failed, after = match.groups()
        if before or count:
            assert count == f" {len(before)}/{total}\n", \
                f"progress {count!r} after {len(before)} marks"
        return head + failed + before + after
    text = re.sub(r"(\nrunning (\d+) tests\n)(\.*)( \d+/\d+\n)?(\w+ --- [^\n]*\n)(\.*)",
                  front, text)
    return outputs_in_name_order(text)


def json_in_name_order(text):
    """The suite's start, every test start as written (in name order when
    nothing is shuffled), every test result sorted by name, the rest."""
    starts, results, rest = [], [], []
    for line in text.splitlines(keepends=True):
        event = json.loads(line)
        if event.get("type") != "test":
            rest.append(line)
        elif event["event"] == "started":
            starts.append(line)
        else:
            results.append((event["name"], line))
    return rest[0] + "".join(starts) + "".join(line for _, line in sorted(results)) + "".join(rest[1:])


def junit_in_name_order(text):
    """The test case elements, which follow one another, sorted by name."""
    cases = list(re.finditer(r'<testcase classname="integration" name="([^"]+)"'
                             r'(?:[^>"]|"[^"]*")*?(?:/>|>.*?</testcase>)', text))
    if not cases:
        return text
    start, end = cases[0].start(), cases[-1].end()
    assert "".join(c.group(0) for c in cases) == text[start:end], "test cases follow one another"
    ordered = sorted(cases, key=lambda c: c.group(1))
    return text[:start] + "".join(c.group(0) for c in ordered) + text[end:]


def finish_order(text, fmt):
    """The order in which the cases finished, as the report shows it."""
    if fmt == "pretty":
        return re.findall(r"^test (\S+) \.\.\. ", text, re.M)
    if fmt == "json":
        return [e["name"] for e in map(json.loads, text.splitlines())
                if e["type"] == "test" and e["event"] != "started"]
    raise ValueError(fmt)


class WholeTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        group = re.sub(r"(?<=[a-z])(?=[A-Z])", "_", type(self).__name__).lower()
        self.approved = gp.ApprovedFile(os.path.join(EXPECTED, group,
                                                     self._testMethodName[len("test_"):] + ".txt"))
        self.addCleanup(self.approved.save)

    def expect(self, label, text, order=None):
        """The normalised text is the approved one of this label."""
        self.approved.check(label, normalise(text, order))

    def expect_run(self, label, done, status, order=None, err=""):
        """The run ended with `status`, wrote `err` (nothing, unless said) to
        standard error and its report is the approved one; answers the
        report."""
        self.assertEqual(done.status, status, done.describe())
        self.assertEqual(done.err, err, done.describe())
        done.raw_out.decode("utf-8")  # the report is UTF-8, whatever the tools wrote
        self.expect(label, done.out, order)
        return done.out

    def expect_concurrent_starts(self, text, threads=4, count=None):
        """JSON events of a concurrent run: the cases start in name order, as
        many at once as there are threads, and another as each finishes."""
        events = [(e["event"], e["name"]) for e in map(json.loads, text.splitlines())
                  if e["type"] == "test"]
        started = [name for event, name in events if event == "started"]
        count = len(PROBE.names) if count is None else count
        self.assertEqual(started, sorted(started), "cases start in name order")
        self.assertEqual(len(started), count, events)
        running = most = 0
        pending = count
        for event, name in events:
            if event == "started":
                running += 1
                pending -= 1
            else:
                self.assertGreater(running, 0, f"{name} finished before it started")
                self.assertEqual(running, min(threads, running + pending),
                                 f"all threads were busy until {name} finished: {events}")
                running -= 1
            most = max(most, running)
        self.assertEqual(most, min(threads, count), events)


# --- groups -----------------------------------------------------------------

class Normalising(unittest.TestCase):
    """What the comparisons rest on: the normaliser keeps every difference
    but the ones it is for."""

    def test_runs_that_differ_only_in_what_may_vary_compare_equal(self):
        line = next(iter(check_lines()))
        name = check_lines()[line]
        report = ("\nthread 'bravo' ({tid}) panicked at tests/probe/probe_main.cpp:{line}:{col}:\n"
                  "test alpha ... ok <{time}s>\nfinished in {run}s\n")
        first = report.format(tid=1, line=line, col=5, time="0.001", run="0.10")
        second = report.format(tid=2, line=line, col=9, time="1.250", run="3.45")
        self.assertEqual(normalise(first), normalise(second))
        self.assertIn(f"{name}:COL:", normalise(first))
        for other in (report.format(tid=1, line=line + 1, col=5, time="0.001", run="0.10"),
                      first.replace("ok <", "FAILED <"), first.replace("0.001s", "0.01s")):
            self.assertNotEqual(normalise(other), normalise(first), other)

    def test_concurrent_orders_compare_equal_and_nothing_else_does(self):
        pretty = ["test b ... ok\ntest a ... FAILED\n\nfailures:\n", "test a ... FAILED\ntest b ... ok\n\nfailures:\n"]
        terse = ["\nrunning 9 tests\n.. 2/9\nbravo --- FAILED\n......\n",
                 "\nrunning 9 tests\n.... 4/9\nbravo --- FAILED\n....\n"]
        terse_fixed = "\nrunning 9 tests\nbravo --- FAILED\n........\n"
        events = ['{ "type": "suite", "event": "started" }\n',
                  '{ "type": "test", "event": "started", "name": "a" }\n',
                  '{ "type": "test", "event": "started", "name": "b" }\n',
                  '{ "type": "test", "name": "b", "event": "ok" }\n',
                  '{ "type": "test", "name": "a", "event": "failed", "stdout": "x" }\n',
                  '{ "type": "suite", "event": "failed" }\n']
        json_a = "".join(events)
        json_b = "".join(events[:2] + events[4:5] + events[2:4] + events[5:])
        cases = ['<testcase classname="integration" name="b" time="0.5"/>',
                 '<testcase classname="integration" name="a" time="0"><failure type="assert"/>'
                 '<system-out><![CDATA[/> <testcase ]]></system-out></testcase>']
        junit = "<testsuite >{}<system-out/></testsuite>\n"
        for fmt, one, other, change in (
                ("pretty", *pretty, ("FAILED", "ignored")),
                ("json", json_a, json_b, ('"x"', '"y"')),
                ("junit", junit.format(cases[0] + cases[1]), junit.format(cases[1] + cases[0]),
                 ('"assert"', '"timeout"'))):
            with self.subTest(fmt=fmt):
                self.assertEqual(normalise(one, fmt), normalise(other, fmt))
                self.assertNotEqual(normalise(one, fmt), normalise(one.replace(*change), fmt))
        with self.subTest("the outputs of successes"):
            section = "\nsuccesses:\n\n{}\nsuccesses:\n    a\n    b\n"
            a, b = "---- a stdout ----\na's\n\nline\n\n", "---- b stdout ----\nb's\n\n"
            self.assertEqual(normalise(section.format(b + a), "pretty"),
                             section.format(a + b))
            self.assertNotEqual(normalise(section.format(b + a), "pretty"),
                                section.format(a.replace("line", "lime") + b))
        with self.subTest(fmt="terse"):
            self.assertEqual([normalise(t, "terse") for t in terse], [terse_fixed] * 2)
            with self.assertRaisesRegex(AssertionError, "progress"):
                normalise(terse[1].replace(" 4/9", " 3/9"), "terse")


class Formats(WholeTest):
    """Every format, with and without --show-output and --report-time, for
    a run where all pass and one where bravo fails its check."""

    def test_each_format_whole(self):
        scenarios = [
            ("all pass", {}, 0),
            ("bravo fails", FAILING, 101),
            # Colour codes, quotes, a backslash, CDATA ends, controls and a
            # byte that is not UTF-8 in the value charlie sees reach the
            # failure message, and every format must still hold together.
            ("a hostile message", HOSTILE, 101),
        ]
        for title, behaviour, status in scenarios:
            for fmt in ("pretty", "terse", "json", "junit"):
                for options in ([], ["--show-output"], ["--report-time"],
                                ["--show-output", "--report-time"]):
                    args = {"pretty": [], "terse": ["-q"]}.get(fmt, ["--format", fmt])
                    gated = fmt in ("json", "junit") or "--report-time" in options
                    with self.subTest(title, fmt=fmt, options=options):
                        done = run(args + options, gate=gated, **behaviour)
                        text = self.expect_run(f"{title}, {fmt} {' '.join(options)}".rstrip(),
                                               done, status, order=fmt)
                        if fmt == "json":
                            self.expect_concurrent_starts(text)

    def test_a_default_run_is_concurrent_and_passes(self):
        done = run([], env={"TEST_THREADS": None})
        self.expect_run("default", done, 0, order="pretty")

    def test_a_case_failure_report_names_its_thread_and_check(self):
        self.expect_run("bravo", run(["--exact", "bravo"], **FAILING), 101)

    def test_only_the_first_report_of_the_run_carries_the_note(self):
        self.expect_run("two failures", run(["--test-threads", "1"], fail=["bravo", "foxtrot"]),
                        101)

    def test_a_short_backtrace_starts_at_the_failed_check(self):
        done = run(["--exact", "bravo"], env={"TEST_BACKTRACE": "1"}, **FAILING)
        head = ("\nthread 'bravo' (TID) panicked at tests/probe/probe_main.cpp:"
                f"<bravo check>:COL:\n{pp.failure_message('bravo')}\nstack backtrace:\n")
        text = normalise(done.out)
        self.assertIn(head, text)
        frames = re.findall(r"^ +(\d+): (.*)$", text.split(head, 1)[1], re.M)
        # The check that failed, then the case body that called it; nothing
        # of the runner above them.
        self.assertRegex(frames[0][1], r"^probe::check_ready\(")
        self.assertRegex(frames[1][1], r"^probe_cases::bravo(\[abi:cxx11\])?\(\)$")
        self.assertFalse([f for f in frames if "runner::" in f[1].split("(")[0]], frames)


class Sequential(WholeTest):
    """One thread: strict alternation in run order; the shuffle seed; a run
    that selects nothing."""

    def test_one_thread_alternates_started_and_finished(self):
        done = run(["--test-threads", "1", "--format", "json"], gate=True, **FAILING)
        self.expect_run("json", done, 101)

    def test_one_thread_writes_the_name_part_before_the_case_runs(self):
        self.expect_run("pretty", run(["--test-threads", "1"], **FAILING), 101)

    def test_seed_1_gives_its_order_and_shows_the_seed(self):
        for fmt, args in (("pretty", []), ("json", ["--format", "json"])):
            with self.subTest(fmt=fmt):
                done = run(["--shuffle-seed", "1", "--test-threads", "1", *args], gate=True)
                self.expect_run(fmt, done, 0)

    def test_a_filter_that_matches_nothing_runs_zero_cases_and_passes(self):
        for fmt in ("pretty", "terse", "json", "junit"):
            with self.subTest(fmt=fmt):
                self.expect_run(fmt, run(["--format", fmt, "no_such_case"], gate=True), 0)

    def test_bench_without_test_reports_every_case_ignored(self):
        self.expect_run("bench", run(["--bench", "--test-threads", "1"], **FAILING), 0)


class Logfile(WholeTest):
    def log_path(self):
        folder = tempfile.mkdtemp(prefix="whole-log-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "run.log")
        with open(path, "w") as file:
            file.write("left from an earlier run\n")
        return path

    def test_entries_follow_completion_order_with_times(self):
        for report_time in (False, True):
            with self.subTest(report_time=report_time):
                log = self.log_path()
                done = run(["--logfile", log] + (["--report-time"] if report_time else []),
                           gate=report_time, **FAILING)
                self.expect_run(f"report, report time {report_time}", done, 101, order="pretty")
                with open(log, "rb") as file:
                    entries = file.read().decode()
                self.assertEqual(re.findall(r"^\S+ (\S+)", entries, re.M),
                                 finish_order(done.out, "pretty"), "entries in completion order")
                self.expect(f"log, report time {report_time}",
                            "".join(sorted(entries.splitlines(keepends=True), key=lambda l: l.split()[1])))

    def test_a_run_of_no_case_empties_the_file(self):
        log = self.log_path()
        self.expect_run("report", run(["--logfile", log, "no_such_case"]), 0)
        self.assertEqual(os.path.getsize(log), 0)


class NoCapture(WholeTest):
    def test_reports_go_to_standard_error_between_name_and_result(self):
        # Nothing is captured, so the failures section lists the name only.
        done = run(["--no-capture", "--test-threads", "1"], merge_streams=True, **FAILING)
        self.expect_run("merged streams", done, 101)

    def test_standard_output_holds_only_the_report(self):
        done = run(["--no-capture", "--format", "json"], gate=True, **FAILING)
        self.assertEqual(done.status, 101)
        self.expect("stdout", done.out, order="json")
        self.expect_concurrent_starts(done.out)
        # The cases' own lines, each whole and once, in whatever order the
        # threads wrote them; the failure report whole between them.
        err = done.err
        for name in PROBE.names:
            line = pp.OWN_LINE.format(name)
            self.assertEqual(err.count(line), 1, f"{line!r} once in:\n{done.err}")
            err = err.replace(line, "", 1)
        self.expect("stderr", err)


class FailFast(WholeTest):
    def test_one_thread_stops_after_the_first_failure(self):
        self.expect_run("pretty", run(["--fail-fast", "--test-threads", "1"], gate=True,
                                      **FAILING), 101)

    def test_no_case_starts_after_the_first_failure(self):
        # Every other case is slow, so the failure comes first and the run
        # ends while the three cases started beside it still run.
        slow = [name for name in PROBE.names if name not in FAILING["fail"]]
        self.expect_run("json", run(["--fail-fast", "--format", "json"], gate=True,
                                    slow=slow, **FAILING), 101)


class TimeLimits(WholeTest):
    """echo sleeps past the critical time of 1 s; delta runs beside it at
    full speed, so it finishes first. The slow case's time is only known to
    be past 1 s: a loaded machine adds to it."""

    def test_ensure_time_fails_the_slow_case_in_every_format(self):
        folder = tempfile.mkdtemp(prefix="whole-time-")
        self.addCleanup(shutil.rmtree, folder)
        for fmt in ("pretty", "terse", "json", "junit"):
            with self.subTest(fmt=fmt):
                log = os.path.join(folder, "time.log")
                done = run(["--ensure-time", "--format", fmt, "--logfile", log, *TIMED],
                           gate=True, **SLOW)
                # The documents keep standard output to themselves.
                self.expect_run(fmt, done, 101,
                                err=WARNING if fmt in ("json", "junit") else "")
                with open(log) as file:
                    entries = file.read()
                self.assertRegex(entries, r"\Aok delta <0\.\d{3}s>\n"
                                 r"failed \(time limit exceeded\) echo <[1-9]\d*\.\d{3}s>\n\Z")

    def test_report_time_alone_never_fails_a_case(self):
        done = run(["--report-time", "--exact", "echo"], gate=True, **SLOW)
        self.assertEqual(done.status, 0, done.describe())
        self.assertRegex(done.out, r"test echo \.\.\. ok <[1-9]\d*\.\d{3}s>\n")


class Listing(WholeTest):
    def test_every_format_lists_every_case(self):
        folder = tempfile.mkdtemp(prefix="whole-list-")
        self.addCleanup(shutil.rmtree, folder)
        for fmt in ("pretty", "terse", "json", "junit"):
            for with_log in (False, True):
                with self.subTest(fmt=fmt, with_log=with_log):
                    log = os.path.join(folder, "list.log")
                    with open(log, "w") as file:
                        file.write("earlier\n")
                    done = run(["--list", "--format", fmt]
                               + (["--logfile", log] if with_log else []), gate=True)
                    # The documents keep standard output to themselves.
                    document = with_log and fmt in ("json", "junit")
                    self.expect_run(f"{fmt}{', log' if with_log else ''}", done, 0,
                                    err=WARNING if document else "")
                    if with_log:
                        with open(log) as file:
                            self.assertEqual(file.read(),
                                             "".join(f"test {name}\n" for name in PROBE.names))

    def test_a_listing_of_nothing(self):
        for args in ([], ["-q"]):
            with self.subTest(args=args):
                self.expect_run(" ".join(["--list", *args]),
                                run(["--list", "no_such_case", *args]), 0)


class Colour(WholeTest):
    """Colour reaches standard output as the terminal description's own
    setaf and sgr0 bytes, around the words that carry colour and nowhere
    else."""

    def described(self):
        tic = shutil.which("tic")
        if tic is None:
            self.skipTest("tic is needed (package ncurses-bin)")
        folder = tempfile.mkdtemp(prefix="whole-terminfo-")
        self.addCleanup(shutil.rmtree, folder)
        source = os.path.join(folder, "whole.src")
        with open(source, "w") as file:
            file.write("whole-term|terminal of the whole-program checks,\n"
                       "\tcolors#8, setaf=<F%p1%d>, setab=<B%p1%d>, sgr0=<R>,\n")
        subprocess.run([tic, "-x", "-o", folder, source], check=True, capture_output=True)
        return {"TERM": "whole-term", "TERMINFO": folder}

    def test_pretty_and_terse_colour_only_their_words(self):
        terminal = self.described()
        # Case times are all warned of, all critical, or neither.
        for thresholds in ("0,100000", "0,0", "100000,100000"):
            with self.subTest(thresholds=thresholds):
                done = run(["--color", "always", "--report-time"], gate=True,
                           env=dict(terminal, TEST_TIME_INTEGRATION=thresholds), **FAILING)
                self.expect_run(f"pretty, thresholds {thresholds}", done, 101, order="pretty")
        with self.subTest(fmt="terse"):
            done = run(["--color", "always", "-q", "--test-threads", "1"], env=terminal,
                       **FAILING)
            self.expect_run("terse", done, 101)
        with self.subTest(outcome="ignored"):
            done = run(["--color", "always", "--bench", "--test-threads", "1"], env=terminal,
                       **FAILING)
            self.expect_run("ignored", done, 0)

    def test_no_colour_where_none_belongs(self):
        terminal = self.described()
        for why, args, env in (
                ("never", ["--color", "never"], terminal),
                ("auto to a pipe", [], terminal),
                ("json", ["--color", "always", "--format", "json"], terminal),
                ("junit", ["--color", "always", "--format", "junit"], terminal),
                ("listing", ["--color", "always", "--list"], terminal),
                ("TERM unset: the console colours nothing here",
                 ["--color", "always"], dict(terminal, TERM=None, MSYSCON="mintty.exe"))):
            with self.subTest(why=why):
                done = run(args, env=env, gate=True, **FAILING)
                self.assertNotIn("<F", done.out)
                self.assertNotIn("\x1b", done.out)
                self.assertNotIn("<R>", done.out)

    def test_mintty_with_an_unknown_terminal_uses_ansi_codes(self):
        empty = tempfile.mkdtemp(prefix="whole-terminfo-")
        self.addCleanup(shutil.rmtree, empty)
        done = run(["--color", "always", "--exact", "bravo"],
                   env={"TERM": "no-such-terminal", "TERMINFO_DIRS": empty,
                        "MSYSCON": "mintty.exe"}, **FAILING)
        self.expect_run("ansi", done, 101)

    def test_a_system_description_gives_its_own_bytes(self):
        tput = shutil.which("tput")
        if tput is None:
            self.skipTest("tput is needed (package ncurses-bin)")

        def capability(*args):
            done = subprocess.run([tput, "-T", "xterm-256color", *args], capture_output=True)
            if done.returncode != 0 or not done.stdout:
                self.skipTest("no xterm-256color description on this system")
            return done.stdout.decode()

        done = run(["--color", "always", "--test-threads", "1"],
                   env={"TERM": "xterm-256color"})
        self.assertEqual(done.status, 0, done.describe())
        # The system's bytes, whatever they are, shown as the markers of the
        # test's own description.
        text = done.out
        for colour in (1, 2, 3):
            text = text.replace(capability("setaf", str(colour)), f"<F{colour}>")
        self.expect("system description", text.replace(capability("sgr0"), "<R>"))

    def test_padding_in_a_system_description_never_reaches_the_screen(self):
        # vt100 asks for a delay after its reset ("$<2>"): its bytes go out,
        # the delay is neither printed nor waited for.
        tput = shutil.which("tput")
        if tput is None:
            self.skipTest("tput is needed (package ncurses-bin)")
        system = {"TERM": "vt100", "TERMINFO": "/usr/share/terminfo"}
        sgr0 = subprocess.run([tput, "sgr0"], capture_output=True, env=dict(os.environ, **system))
        if sgr0.returncode != 0 or b"\x1b" not in sgr0.stdout:
            self.skipTest("no vt100 description under /usr/share/terminfo")
        done = run(["--color", "always", "--test-threads", "1"], env=system)
        self.assertEqual(done.status, 0, done.describe())
        self.assertNotIn("$<", done.out)
        self.assertIn(sgr0.stdout.decode(), done.out)

    def test_auto_colours_a_terminal_while_capturing(self):
        terminal = self.described()
        for args, label in (([], "capturing"), (["--no-capture"], "not capturing")):
            with self.subTest(args=args):
                try:
                    leader, follower = pty.openpty()
                except OSError as error:
                    self.skipTest(f"no pseudo-terminal here: {error}")
                try:
                    done = run(["--test-threads", "1", "--exact", "alpha", *args],
                               env=terminal, stdout=follower)
                    os.close(follower)
                    follower = None
                    text = b""
                    while True:
                        try:
                            chunk = os.read(leader, 4096)
                        except OSError:
                            break
                        if not chunk:
                            break
                        text += chunk
                finally:
                    os.close(leader)
                    if follower is not None:
                        os.close(follower)
                self.assertEqual(done.status, 0, done.describe())
                self.expect(label, text.decode().replace("\r\n", "\n"))


    def test_no_color_turns_only_the_automatic_colour_off(self):
        terminal = self.described()
        for args, coloured in (([], False), (["--color", "always"], True)):
            with self.subTest(args=args):
                try:
                    leader, follower = pty.openpty()
                except OSError as error:
                    self.skipTest(f"no pseudo-terminal here: {error}")
                try:
                    done = run(["--test-threads", "1", "--exact", "alpha", *args],
                               env={**terminal, "NO_COLOR": "1"}, stdout=follower)
                    os.close(follower)
                    follower = None
                    text = b""
                    while chunk := self.read_some(leader):
                        text += chunk
                finally:
                    os.close(leader)
                    if follower is not None:
                        os.close(follower)
                self.assertEqual(done.status, 0, done.describe())
                self.assertEqual(b"<F" in text, coloured, text)  # the described setaf

    @staticmethod
    def read_some(fd):
        try:
            return os.read(fd, 4096)
        except OSError:  # the terminal's other end is closed
            return b""


class JunitSchema(unittest.TestCase):
    """The JUnit reports of the runs above, held against the JUnit schema
    (kept beside the clone: where it is missing, this group skips)."""

    def test_every_junit_report_is_valid_against_the_schema(self):
        gp.junit_schema(SCHEMA)
        runs = [
            ("all pass", {}, []),
            ("bravo fails", FAILING, []),
            ("a hostile message", HOSTILE, []),
            ("a time limit exceeded", SLOW, ["--ensure-time", *TIMED]),
            ("no case", {}, ["no_such_case"]),
        ]
        for title, behaviour, args in runs:
            for options in ([], ["--show-output", "--report-time"]):
                with self.subTest(title, options=options):
                    done = run(["--format", "junit", *options, *args], gate=True, **behaviour)
                    self.assertEqual(done.err, "")
                    gp.check_junit_schema(done.raw_out, SCHEMA)


GROUPS = {
    "formats": Formats, "sequential": Sequential, "logfile": Logfile, "no_capture": NoCapture,
    "fail_fast": FailFast, "time_limits": TimeLimits, "listing": Listing, "colour": Colour,
    "junit_schema": JunitSchema, "normalising": Normalising,
}


def main(argv):
    global PROBE, SCHEMA
    if len(argv) != 4 or argv[1] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    PROBE = pp.Probe(argv[2])
    SCHEMA = argv[3]
    return gp.run_test_case(GROUPS[argv[1]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
