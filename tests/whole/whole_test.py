#!/usr/bin/env python3
"""Whole-program checks of the finished program, byte for byte.

A copy of the program whose project root is a fixture folder runs against
the stand-in murl, or against a bash wrapper in its place that changes one
behaviour (a delivery that fails its check, a slow stop) and hands every
other command line to the stand-in. Each check compares the whole of
standard output with the text built here from the rules of the format; only
what is free to vary is left open: the order in which concurrent cases
finish (taken from the output and checked to be a permutation), times (their
form is checked), thread ids and the column of the failed check.

usage: whole_test.py GROUP PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR JUNIT_SCHEMA
"""

import json
import os
import pty
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import golden_program as gp  # noqa: E402

SKIPPED = 77

NAMES = [
    "golden_cleanup_session_empty", "golden_deliver", "golden_deliver_no_target",
    "golden_list_empty", "golden_session_resume_empty", "golden_setup", "golden_stop_all",
    "golden_stop_nonexistent", "golden_unknown_cmd",
]
# Source positions of the registry, as the JSON discovery events show them.
START_LINES = {
    "golden_cleanup_session_empty": 161, "golden_deliver": 219, "golden_deliver_no_target": 265,
    "golden_list_empty": 88, "golden_session_resume_empty": 176, "golden_setup": 195,
    "golden_stop_all": 296, "golden_stop_nonexistent": 139, "golden_unknown_cmd": 113,
}
SEED_1_ORDER = [
    "golden_setup", "golden_session_resume_empty", "golden_stop_all", "golden_list_empty",
    "golden_deliver", "golden_cleanup_session_empty", "golden_unknown_cmd",
    "golden_stop_nonexistent", "golden_deliver_no_target",
]

SUITE_SOURCE = "tests/golden_murl.cpp"
NOTE = "note: set the environment variable `TEST_BACKTRACE=1` to see a backtrace\n"
WARNING = "warning: `--logfile` is deprecated\n"
DELIVER_MESSAGE = "deliver stderr should contain 'SENT:recvr', got: delivered\n"
GATE = ["-Zunstable-options"]
RED, GREEN, YELLOW = 1, 2, 3

# Wrapper branches: bash `case "$*"` arms in place of the stand-in.
FAILING_DELIVERY = "'deliver recvr senderid') cat >/dev/null; echo delivered >&2; exit 0;;"
SLOW_STOP_ALL = "'stop --all') sleep 1.3;;"
HOSTILE_DELIVERY = ("'deliver recvr senderid') cat >/dev/null; printf "
                    "'\\033[31mred\\033[0m \"q\" \\\\ ]]> <? a\\tb\\rc\\0d\\177e\\377f\\n' >&2; exit 0;;")

CONFIG = {}


def clean_environment():
    # The same behaviour wherever the checks run: nothing from the caller's
    # terminal or test settings reaches the program.
    for name in list(os.environ):
        if name.startswith("TEST_") or name in (
                "TERM", "TERMINFO", "TERMINFO_DIRS", "MSYSCON", "ALLOW_UNSTABLE", "MURL_BINARY"):
            del os.environ[name]


def suite_line(marker):
    """The line of the suite's source that holds a check, for the position
    a failure report shows."""
    source = os.path.join(os.path.dirname(CONFIG["golden_dir"]), "..", "golden_murl.cpp")
    with open(source) as file:
        for number, line in enumerate(file, 1):
            if marker in line:
                return number
    raise AssertionError(f"no line holds {marker!r}")


DELIVER_CHECK = '"SENT:recvr", "deliver stderr'


def failure_report(name, message, note=True, check=DELIVER_CHECK):
    """A failure report as it stands in captured output, thread id and
    column left open; `check` is text on the line of the failed check."""
    line = suite_line(check)
    return (f"\nthread '{name}' (TID) panicked at {SUITE_SOURCE}:{line}:COL:\n{message}\n"
            + (NOTE if note else ""))


def normalise(text):
    return re.sub(r"\(\d+\) panicked at ([^\n:]+:\d+):\d+:", r"(TID) panicked at \1:COL:", text)


# --- the fixture ------------------------------------------------------------

class Run:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.raw = stdout
        self.stdout = normalise(stdout.decode("utf-8"))
        self.stderr = normalise(stderr.decode("utf-8", "replace"))


def lay_out(*branches):
    """The fixture root: golden files and the stand-in, or a wrapper with
    the given branches in its place."""
    root = CONFIG["root"]
    tool = os.path.join(root, "target", "debug", "murl")
    shutil.rmtree(root, ignore_errors=True)
    shutil.copytree(CONFIG["golden_dir"], os.path.join(root, "tests", "golden", "murl"))
    os.makedirs(os.path.dirname(tool))
    if not branches:
        shutil.copy2(CONFIG["stand_in"], tool)
        return
    shutil.copy2(CONFIG["stand_in"], tool + ".real")
    with open(tool, "w") as file:
        file.write('#!/usr/bin/env bash\ncase "$*" in\n' + "\n".join(branches)
                   + '\nesac\nexec "$(dirname "$0")/murl.real" "$@"\n')
    os.chmod(tool, stat.S_IRWXU)


def run(args, env=None, gate=False, merge_streams=False, stdout=None):
    """Runs the program with a private TMPDIR that must be empty again
    afterwards: no sandbox home outlives its case."""
    temp = tempfile.mkdtemp(prefix="whole-test-")
    try:
        environment = dict(os.environ, TMPDIR=temp, TEST_THREADS="4")
        if gate:
            environment["ALLOW_UNSTABLE"] = "1"
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        done = subprocess.run(
            [CONFIG["program"], *(GATE if gate else []), *args], env=environment,
            stdin=subprocess.DEVNULL, stdout=stdout or subprocess.PIPE,
            stderr=subprocess.STDOUT if merge_streams else subprocess.PIPE, timeout=120)
        left = os.listdir(temp)
        assert not left, "sandbox homes were left behind: " + ", ".join(left)
        return Run(done.returncode, done.stdout or b"", done.stderr or b"")
    finally:
        shutil.rmtree(temp, ignore_errors=True)


# --- the formats, built from their rules ------------------------------------

class Result:
    """One finished case: outcome "ok", "failed", "time" (time limit
    exceeded) or "ignored", and its captured output."""

    def __init__(self, name, outcome="ok", output=""):
        self.name, self.outcome, self.output = name, outcome, output

    @property
    def failing(self):
        return self.outcome in ("failed", "time")


def plain(text, colour):
    return text


def section(entries, title):
    blocks = "".join(f"---- {r.name} stdout ----\n{r.output}\n" for r in entries if r.output)
    return (f"\n{title}:\n" + ("\n" + blocks if blocks else "") + f"\n{title}:\n"
            + "".join(f"    {name}\n" for name in sorted(r.name for r in entries)))


def summary(results, filtered_out, paint):
    counts = {kind: sum(r.outcome == kind for r in results) for kind in ("ok", "ignored")}
    failed = sum(r.failing for r in results)
    word = paint("FAILED", RED) if failed else paint("ok", GREEN)
    return (f"\ntest result: {word}. {counts['ok']} passed; {failed} failed; "
            f"{counts['ignored']} ignored; 0 measured; {filtered_out} filtered out; "
            "finished in <RUN TIME>s\n\n")


def running(count, seed=None):
    return (f"\nrunning {count} test{'' if count == 1 else 's'}"
            + (f" (shuffle seed: {seed})" if seed is not None else "") + "\n")


WORDS = {"ok": ("ok", GREEN), "failed": ("FAILED", RED),
         "time": ("FAILED (time limit exceeded)", RED), "ignored": ("ignored", YELLOW)}


def pretty(results, filtered_out=0, count=None, report_time=False, show_output=False,
           seed=None, paint=plain, time_colour=None):
    """The pretty report; result lines as the concurrent form writes them
    (the sequential form writes the same bytes)."""
    text = running(len(results) if count is None else count, seed)
    for result in results:
        word, colour = WORDS[result.outcome]
        time = ""
        if report_time and result.outcome != "ignored":
            time = " <CASE TIME>" if time_colour is None else paint(" <CASE TIME>", time_colour)
        text += f"test {result.name} ... {paint(word, colour)}{time}\n"
    if show_output:
        text += section([r for r in results if r.outcome == "ok"], "successes")
    if any(r.failing for r in results):
        if any(r.outcome == "failed" for r in results):
            text += section([r for r in results if r.outcome == "failed"], "failures")
        if any(r.outcome == "time" for r in results):
            text += section([r for r in results if r.outcome == "time"],
                            "failures (time limit exceeded)")
    return text + summary(results, filtered_out, paint)


def terse(results, filtered_out=0, show_output=False, paint=plain):
    text = running(len(results))
    count = column = 0

    def progress():
        nonlocal column
        column = 0
        return f" {count}/{len(results)}\n"

    for result in results:
        if result.failing:
            if column:
                text += progress()
            count += 1
            text += f"{result.name} --- {paint('FAILED', RED)}\n"
            continue
        text += paint(".", GREEN) if result.outcome == "ok" else paint("i", YELLOW)
        count += 1
        column += 1
        if column % 88 == 87:
            text += progress()
    if show_output:
        text += section([r for r in results if r.outcome == "ok"], "successes")
    if any(r.failing for r in results):
        text += section([r for r in results if r.outcome == "failed"], "failures")
    return text + summary(results, filtered_out, paint)


def junit(results, report_time=False, show_output=False, count=None):
    time = "<CASE TIME>" if report_time else "0"
    failed = sum(r.failing for r in results)
    ignored = sum(r.outcome == "ignored" for r in results)
    text = ('<?xml version="1.0" encoding="UTF-8"?><testsuites>'
            f'<testsuite name="test" package="test" id="0" errors="0" failures="{failed}" '
            f'tests="{len(results) if count is None else count}" skipped="{ignored}" >')
    for result in results:
        tag = f'<testcase classname="integration" name="{result.name}" time="{time}"'
        if result.outcome == "ok":
            text += tag + ("/>" if not (show_output and result.output) else
                           "><system-out>" + cdata(result.output) + "</system-out></testcase>")
        elif result.outcome == "failed":
            text += (tag + '><failure type="assert"/>'
                     + ("<system-out>" + cdata(result.output) + "</system-out>"
                        if result.output else "") + "</testcase>")
        elif result.outcome == "time":
            text += tag + '><failure type="timeout"/></testcase>'
    return text + "<system-out/><system-err/></testsuite></testsuites>\n"


def cdata(text):
    # Characters XML 1.0 forbids even in CDATA are written as visible escapes.
    text = re.sub("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]",
                  lambda m: "\\u{%x}" % ord(m.group()), text)
    text = text.replace("]]>", "]]]]><![CDATA[>").replace("<?", "<]]><![CDATA[?")
    text = text.replace("\n", "]]>&#xA;<![CDATA[").replace("<![CDATA[]]>", "")
    return "<![CDATA[" + text + "]]>"


def json_escape(text):
    named = {0x22: '\\"', 0x5C: "\\\\", 0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0C: "\\f",
             0x0D: "\\r"}
    out = b""
    for byte in text.encode():
        if byte in named:
            out += named[byte].encode()
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\u00%02x" % byte
        else:
            out += bytes([byte])
    return out.decode()


def json_line(pairs):
    def value(v):
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, int):
            return str(v)
        return '"' + json_escape(v) + '"'
    return "{ " + ", ".join(f'"{k}": {value(v)}' for k, v in pairs) + " }\n"


def shortest_seconds(text):
    """The shortest positional decimal that reads back as the same double."""
    digits = format(Decimal(repr(float(text))), "f")
    return digits[:-2] if digits.endswith(".0") else digits


def json_events(text, test):
    """Parses the JSON report. Every line must be laid out exactly as the
    format says (checked by writing it again); times are checked for their
    form and then left open as "T"."""
    events = []
    for line in text.splitlines(keepends=True):
        def time(match):
            test.assertEqual(match.group(1), shortest_seconds(match.group(1)), line)
            return '"exec_time": "T"'
        opened = re.sub(r'"exec_time": ([0-9.eE+-]+)', time, line)
        pairs = json.loads(opened, object_pairs_hook=list)
        test.assertEqual(json_line(pairs), opened, "layout of a JSON line")
        events.append(pairs)
    return events


def json_run(results, filtered_out=0, threads=4, report_time=False, show_output=False,
             seed=None, count=None):
    """The JSON event lines of a concurrent run whose cases finished in the
    order given and started as early as the thread count allowed."""
    started = [("type", "suite"), ("event", "started"),
               ("test_count", len(results) if count is None else count)]
    events = [started + ([("shuffle_seed", seed)] if seed is not None else [])]
    queue = sorted(r.name for r in results) if seed is None else None
    order = queue if queue is not None else [r.name for r in results]
    pending = list(order)

    def start(n):
        for _ in range(min(n, len(pending))):
            events.append([("type", "test"), ("event", "started"), ("name", pending.pop(0))])

    start(threads)
    for result in results:
        event = {"ok": "ok", "ignored": "ignored"}.get(result.outcome, "failed")
        pairs = [("type", "test"), ("name", result.name), ("event", event)]
        if report_time and result.outcome != "ignored":
            pairs.append(("exec_time", "T"))
        if result.output and (show_output or result.outcome != "ok"):
            pairs.append(("stdout", result.output))
        if result.outcome == "time":
            pairs.append(("reason", "time limit exceeded"))
        events.append(pairs)
        start(1)
    failed = sum(r.failing for r in results)
    events.append([("type", "suite"), ("event", "failed" if failed else "ok"),
                   ("passed", sum(r.outcome == "ok" for r in results)), ("failed", failed),
                   ("ignored", sum(r.outcome == "ignored" for r in results)), ("measured", 0),
                   ("filtered_out", filtered_out), ("exec_time", "T")])
    return events


def finish_order(run, fmt):
    """The order in which the cases finished, as the report shows it."""
    if fmt == "pretty":
        return re.findall(r"^test (\S+) \.\.\. ", run.stdout, re.M)
    if fmt == "json":
        return [e["name"] for e in map(json.loads, run.stdout.splitlines())
                if e["type"] == "test" and e["event"] != "started"]
    if fmt == "junit":
        return re.findall(r'<testcase classname="integration" name="([^"]+)"', run.stdout)
    raise ValueError(fmt)


def open_times(text):
    """Leaves case and run times open after checking their form: three
    decimals for a case, two for the run."""
    text = re.sub(r" <\d+\.\d{3}s>", " <CASE TIME>", text)
    text = re.sub(r'time="(\d+(?:\.\d*[1-9])?)"', lambda m: 'time="<CASE TIME>"'
                  if m.group(1) != "0" else m.group(0), text)
    return re.sub(r"finished in \d+\.\d\ds", "finished in <RUN TIME>s", text)


class WholeTest(unittest.TestCase):
    maxDiff = None

    def results_in(self, order, outcomes=None, outputs=None):
        """Results in the order the run shows, which must cover exactly the
        expected cases."""
        outcomes = outcomes or {}
        self.assertEqual(sorted(order), sorted(outcomes.get("names", NAMES)), "cases run")
        return [Result(n, outcomes.get(n, "ok"), (outputs or {}).get(n, "")) for n in order]


# --- groups -----------------------------------------------------------------

class Formats(WholeTest):
    """Every format, with and without --show-output and --report-time, for
    a run where all pass and one where golden_deliver fails its check."""

    def test_each_format_whole(self):
        hostile_message = ("deliver stderr should contain 'SENT:recvr', got: "
                           '\x1b[31mred\x1b[0m "q" \\ ]]> <? a\tb\rc\x00d\x7fe\ufffdf\n')
        scenarios = [
            ("all pass", [], None),
            ("golden_deliver fails", [FAILING_DELIVERY], DELIVER_MESSAGE),
            # Colour codes, quotes, a backslash, CDATA ends, controls and a
            # byte that is not UTF-8 in the tool's standard error reach the
            # failure message, and every format must still hold together.
            ("a hostile message", [HOSTILE_DELIVERY], hostile_message),
        ]
        for title, branches, message in scenarios:
            lay_out(*branches)
            outcomes = {"golden_deliver": "failed"} if message else {}
            outputs = {"golden_deliver": failure_report("golden_deliver", message)} if message else {}
            for fmt in ("pretty", "terse", "json", "junit"):
                for show_output in (False, True):
                    for report_time in (False, True):
                        options = (["--show-output"] if show_output else []) + (
                            ["--report-time"] if report_time else [])
                        args = {"pretty": [], "terse": ["-q"]}.get(fmt, ["--format", fmt])
                        gated = fmt in ("json", "junit") or report_time
                        with self.subTest(title, fmt=fmt, options=options):
                            done = run(args + options, gate=gated)
                            self.assertEqual(done.status, 101 if message else 0, done.stderr)
                            self.assertEqual(done.stderr, "")
                            self.check_format(fmt, done, outcomes, outputs, report_time,
                                              show_output)

    def check_format(self, fmt, done, outcomes, outputs, report_time, show_output):
        if fmt == "terse":
            # Only the place of the failure line says anything of the order.
            order = list(NAMES)
            if "golden_deliver" in outcomes:
                before = re.match(r"\nrunning 9 tests\n(\.*)", done.stdout).group(1)
                order.remove("golden_deliver")
                order.insert(len(before), "golden_deliver")
            self.assertEqual(open_times(done.stdout), terse(
                self.results_in(order, outcomes, outputs), show_output=show_output))
            return
        results = self.results_in(finish_order(done, fmt), outcomes, outputs)
        if fmt == "pretty":
            self.assertEqual(open_times(done.stdout), pretty(
                results, report_time=report_time, show_output=show_output))
        elif fmt == "json":
            self.assertEqual(json_events(done.stdout, self), json_run(
                results, report_time=report_time, show_output=show_output))
        else:
            self.assertEqual(open_times(done.stdout), junit(
                results, report_time=report_time, show_output=show_output))

    def test_a_default_run_is_concurrent_and_passes(self):
        lay_out()
        done = run([], env={"TEST_THREADS": None})
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(open_times(done.stdout),
                         pretty(self.results_in(finish_order(done, "pretty"))))

    def test_a_case_failure_report_names_its_thread_and_check(self):
        lay_out(FAILING_DELIVERY)
        done = run(["--exact", "golden_deliver"])
        self.assertEqual(done.status, 101)
        self.assertIn("\n---- golden_deliver stdout ----\n" + failure_report(
            "golden_deliver", DELIVER_MESSAGE) + "\n", done.stdout)

    def test_only_the_first_report_of_the_run_carries_the_note(self):
        lay_out(FAILING_DELIVERY, "'stop --all') exit 7;;")
        done = run(["--test-threads", "1"])
        self.assertEqual(done.status, 101)
        exit_message = ("assertion `left == right` failed: exit code mismatch for stop_all\n"
                        "  left: 7\n right: 0")
        stop_all = failure_report("golden_stop_all", exit_message, note=False,
                                  check='check_exit_code(result, "stop_all")')
        self.assertEqual(open_times(done.stdout), pretty(self.results_in(
            NAMES, {"golden_deliver": "failed", "golden_stop_all": "failed"},
            {"golden_deliver": failure_report("golden_deliver", DELIVER_MESSAGE),
             "golden_stop_all": stop_all})))

    def test_a_short_backtrace_starts_at_the_failed_check(self):
        lay_out(FAILING_DELIVERY)
        done = run(["--exact", "golden_deliver"], env={"TEST_BACKTRACE": "1"})
        head = failure_report("golden_deliver", DELIVER_MESSAGE, note=False)
        self.assertIn(head + "stack backtrace:\n", done.stdout)
        frames = re.findall(r"^ +(\d+): (.*)$", done.stdout.split(head, 1)[1], re.M)
        # The check that failed, then the case body that called it; nothing
        # of the runner above them.
        self.assertRegex(frames[0][1], r"^golden::check_stderr_contains\(")
        self.assertEqual(frames[1][1], "golden_cases::golden_deliver()")
        self.assertFalse([f for f in frames if "runner::" in f[1].split("(")[0]], frames)


class Sequential(WholeTest):
    """One thread: strict alternation in run order; the shuffle seed; a run
    that selects nothing."""

    def test_one_thread_alternates_started_and_finished(self):
        lay_out(FAILING_DELIVERY)
        done = run(["--test-threads", "1", "--format", "json"], gate=True)
        self.assertEqual(done.status, 101)
        results = self.results_in(NAMES, {"golden_deliver": "failed"},
                                  {"golden_deliver": failure_report("golden_deliver",
                                                                    DELIVER_MESSAGE)})
        self.assertEqual(json_events(done.stdout, self), json_run(results, threads=1))

    def test_one_thread_writes_the_name_part_before_the_case_runs(self):
        lay_out(FAILING_DELIVERY)
        done = run(["--test-threads", "1"])
        report = failure_report("golden_deliver", DELIVER_MESSAGE)
        self.assertEqual(open_times(done.stdout), pretty(
            self.results_in(NAMES, {"golden_deliver": "failed"}, {"golden_deliver": report})))

    def test_seed_1_gives_its_order_and_shows_the_seed(self):
        lay_out()
        results = self.results_in(SEED_1_ORDER)
        for fmt, args in (("pretty", []), ("json", ["--format", "json"])):
            with self.subTest(fmt=fmt):
                done = run(["--shuffle-seed", "1", "--test-threads", "1", *args], gate=True)
                self.assertEqual(done.status, 0, done.stderr)
                if fmt == "pretty":
                    self.assertEqual(open_times(done.stdout), pretty(results, seed=1))
                else:
                    self.assertEqual(json_events(done.stdout, self),
                                     json_run(results, threads=1, seed=1))

    def test_a_filter_that_matches_nothing_runs_zero_cases_and_passes(self):
        lay_out()
        expected = {
            "pretty": pretty([], filtered_out=9), "terse": terse([], filtered_out=9),
            "junit": junit([]),
        }
        for fmt in ("pretty", "terse", "json", "junit"):
            with self.subTest(fmt=fmt):
                done = run(["--format", fmt, "no_such_case"], gate=True)
                self.assertEqual(done.status, 0, done.stderr)
                if fmt == "json":
                    self.assertEqual(json_events(done.stdout, self),
                                     json_run([], filtered_out=9))
                else:
                    self.assertEqual(open_times(done.stdout), expected[fmt])

    def test_bench_without_test_reports_every_case_ignored(self):
        lay_out(FAILING_DELIVERY)
        done = run(["--bench", "--test-threads", "1"])
        self.assertEqual(done.status, 0, done.stderr)
        self.assertEqual(open_times(done.stdout), pretty(
            self.results_in(NAMES, {n: "ignored" for n in NAMES})))


class Logfile(WholeTest):
    def log_path(self):
        folder = tempfile.mkdtemp(prefix="whole-log-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "run.log")
        with open(path, "w") as file:
            file.write("left from an earlier run\n")
        return path

    def test_entries_follow_completion_order_with_times(self):
        lay_out(FAILING_DELIVERY)
        for report_time in (False, True):
            with self.subTest(report_time=report_time):
                log = self.log_path()
                done = run(["--logfile", log] + (["--report-time"] if report_time else []),
                           gate=report_time)
                self.assertEqual(done.status, 101)
                self.assertTrue(done.stdout.startswith(WARNING + "\nrunning 9 tests\n"))
                order = finish_order(done, "pretty")
                self.assertEqual(open_times(done.stdout[len(WARNING):]), pretty(
                    self.results_in(order, {"golden_deliver": "failed"}, {
                        "golden_deliver": failure_report("golden_deliver", DELIVER_MESSAGE)}),
                    report_time=report_time))
                with open(log, "rb") as file:
                    entries = file.read().decode()
                time = " <CASE TIME>" if report_time else ""
                self.assertEqual(open_times(entries), "".join(
                    f"{'failed' if n == 'golden_deliver' else 'ok'} {n}{time}\n" for n in order))

    def test_a_run_of_no_case_empties_the_file(self):
        lay_out()
        log = self.log_path()
        done = run(["--logfile", log, "no_such_case"])
        self.assertEqual(done.status, 0)
        self.assertEqual(open_times(done.stdout), WARNING + pretty([], filtered_out=9))
        self.assertEqual(os.path.getsize(log), 0)


class NoCapture(WholeTest):
    def test_reports_go_to_standard_error_between_name_and_result(self):
        lay_out(FAILING_DELIVERY)
        report = failure_report("golden_deliver", DELIVER_MESSAGE)
        done = run(["--no-capture", "--test-threads", "1"], merge_streams=True)
        self.assertEqual(done.status, 101)
        # Nothing is captured, so the failures section lists the name only.
        expected = pretty(self.results_in(NAMES, {"golden_deliver": "failed"}))
        expected = expected.replace("test golden_deliver ... FAILED",
                                    "test golden_deliver ... " + report + "FAILED")
        self.assertEqual(open_times(done.stdout), expected)

    def test_standard_output_holds_only_the_report(self):
        lay_out(FAILING_DELIVERY)
        done = run(["--no-capture", "--format", "json"], gate=True)
        self.assertEqual(done.status, 101)
        self.assertEqual(done.stderr, failure_report("golden_deliver", DELIVER_MESSAGE))
        order = finish_order(done, "json")
        self.assertEqual(json_events(done.stdout, self), json_run(
            self.results_in(order, {"golden_deliver": "failed"})))


class FailFast(WholeTest):
    def test_one_thread_stops_after_the_first_failure(self):
        lay_out(FAILING_DELIVERY)
        report = failure_report("golden_deliver", DELIVER_MESSAGE)
        done = run(["--fail-fast", "--test-threads", "1"], gate=True)
        self.assertEqual(done.status, 101)
        self.assertEqual(open_times(done.stdout), pretty(
            [Result("golden_cleanup_session_empty"), Result("golden_deliver", "failed", report)],
            count=9))

    def test_no_case_starts_after_the_first_failure(self):
        # Every other case is slow, so the failure comes first and the run
        # ends while the three cases started beside it still run; their
        # homes are removed as the process ends.
        lay_out(FAILING_DELIVERY, "'setup recvr') ;;", "*) sleep 1; exit 0;;")
        done = run(["--fail-fast", "--format", "json"], gate=True)
        self.assertEqual(done.status, 101, done.stderr)
        started = [[("type", "test"), ("event", "started"), ("name", name)] for name in NAMES[:4]]
        self.assertEqual(json_events(done.stdout, self), [
            [("type", "suite"), ("event", "started"), ("test_count", 9)], *started,
            [("type", "test"), ("name", "golden_deliver"), ("event", "failed"),
             ("stdout", failure_report("golden_deliver", DELIVER_MESSAGE))],
            [("type", "suite"), ("event", "failed"), ("passed", 0), ("failed", 1),
             ("ignored", 0), ("measured", 0), ("filtered_out", 0), ("exec_time", "T")]])


class TimeLimits(WholeTest):
    """golden_stop_all is slowed past the critical time of 1 s; golden_stop_nonexistent
    runs beside it at the tool's own speed."""

    def test_ensure_time_fails_the_slow_case_in_every_format(self):
        lay_out(SLOW_STOP_ALL)
        outcomes = {"names": ["golden_stop_all", "golden_stop_nonexistent"],
                    "golden_stop_all": "time"}
        for fmt in ("pretty", "terse", "json", "junit"):
            with self.subTest(fmt=fmt):
                log = os.path.join(CONFIG["root"], "time.log")
                done = run(["--ensure-time", "--format", fmt, "--logfile", log, "stop"],
                           gate=True)
                self.assertEqual(done.status, 101, done.stderr)
                self.assertTrue(done.stdout.startswith(WARNING))
                report = done.stdout[len(WARNING):]
                order = ["golden_stop_nonexistent", "golden_stop_all"]
                results = self.results_in(order, outcomes)
                if fmt == "json":
                    self.assertEqual(json_events(report, self), json_run(
                        results, filtered_out=7, report_time=True))
                else:
                    expected = {"pretty": lambda: pretty(results, 7, report_time=True),
                                "terse": lambda: terse(results, 7),
                                "junit": lambda: junit(results, report_time=True)}[fmt]()
                    self.assertEqual(open_times(report), expected)
                with open(log) as file:
                    entries = file.read()
                self.assertRegex(entries, r"\Aok golden_stop_nonexistent <0\.\d{3}s>\n"
                                 r"failed \(time limit exceeded\) golden_stop_all <1\.\d{3}s>\n\Z")

    def test_report_time_alone_never_fails_a_case(self):
        lay_out(SLOW_STOP_ALL)
        done = run(["--report-time", "--exact", "golden_stop_all"], gate=True)
        self.assertEqual(done.status, 0, done.stderr)
        self.assertRegex(done.stdout, r"test golden_stop_all \.\.\. ok <1\.\d{3}s>\n")


class Listing(WholeTest):
    LINES = "".join(f"{name}: test\n" for name in NAMES)

    def test_every_format_lists_the_nine_cases(self):
        lay_out()
        discovered = [[("type", "suite"), ("event", "discovery")]] + [
            [("type", "test"), ("event", "discovered"), ("name", name), ("ignore", False),
             ("ignore_message", ""), ("source_path", "tests\\golden_murl.cpp"),
             ("start_line", START_LINES[name]), ("start_col", 4),
             ("end_line", START_LINES[name]), ("end_col", 4 + len(name))] for name in NAMES] + [
            [("type", "suite"), ("event", "completed"), ("tests", 9), ("benchmarks", 0),
             ("total", 9), ("ignored", 0)]]
        pretty_listing = self.LINES + "\n9 tests, 0 benchmarks\n"
        for fmt, expected in (("pretty", pretty_listing), ("terse", self.LINES),
                              ("json", discovered), ("junit", pretty_listing)):
            for with_log in (False, True):
                with self.subTest(fmt=fmt, with_log=with_log):
                    log = os.path.join(CONFIG["root"], "list.log")
                    with open(log, "w") as file:
                        file.write("earlier\n")
                    done = run(["--list", "--format", fmt]
                               + (["--logfile", log] if with_log else []), gate=True)
                    self.assertEqual(done.status, 0, done.stderr)
                    self.assertEqual(done.stderr, "")
                    text = done.stdout
                    if with_log:
                        self.assertTrue(text.startswith(WARNING), text)
                        text = text[len(WARNING):]
                        with open(log) as file:
                            self.assertEqual(file.read(),
                                             "".join(f"test {name}\n" for name in NAMES))
                    if fmt == "json":
                        self.assertEqual(json_events(text, self), expected)
                    else:
                        self.assertEqual(text, expected)

    def test_a_listing_of_nothing(self):
        lay_out()
        for args, expected in (([], "0 tests, 0 benchmarks\n"), (["-q"], "")):
            done = run(["--list", "no_such_case", *args])
            self.assertEqual((done.status, done.stdout), (0, expected))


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

    @staticmethod
    def marked(text, colour):
        return f"<F{colour}>{text}<R>"

    def test_pretty_and_terse_colour_only_their_words(self):
        terminal = self.described()
        lay_out(FAILING_DELIVERY)
        report = failure_report("golden_deliver", DELIVER_MESSAGE)
        outcomes = {"golden_deliver": "failed"}
        outputs = {"golden_deliver": report}
        for thresholds, time_colour in (("0,100000", YELLOW), ("0,0", RED),
                                        ("100000,100000", None)):
            with self.subTest(thresholds=thresholds):
                done = run(["--color", "always", "--report-time"], gate=True,
                           env=dict(terminal, TEST_TIME_INTEGRATION=thresholds))
                self.assertEqual(done.status, 101)
                results = self.results_in(finish_order(done, "pretty"), outcomes, outputs)
                self.assertEqual(open_times(done.stdout), pretty(
                    results, report_time=True, paint=self.marked, time_colour=time_colour))
        with self.subTest(fmt="terse"):
            done = run(["--color", "always", "-q", "--test-threads", "1"], env=terminal)
            self.assertEqual(open_times(done.stdout), terse(
                self.results_in(NAMES, outcomes, outputs), paint=self.marked))
        with self.subTest(outcome="ignored"):
            done = run(["--color", "always", "--bench", "--test-threads", "1"], env=terminal)
            self.assertEqual(open_times(done.stdout), pretty(
                self.results_in(NAMES, {n: "ignored" for n in NAMES}), paint=self.marked))

    def test_no_colour_where_none_belongs(self):
        terminal = self.described()
        lay_out(FAILING_DELIVERY)
        for why, args, env in (
                ("never", ["--color", "never"], terminal),
                ("auto to a pipe", [], terminal),
                ("json", ["--color", "always", "--format", "json"], terminal),
                ("junit", ["--color", "always", "--format", "junit"], terminal),
                ("listing", ["--color", "always", "--list"], terminal),
                ("TERM unset: the console colours nothing here",
                 ["--color", "always"], dict(terminal, TERM=None, MSYSCON="mintty.exe"))):
            with self.subTest(why=why):
                done = run(args, env=env, gate=True)
                self.assertNotIn("<F", done.stdout)
                self.assertNotIn("\x1b", done.stdout)
                self.assertNotIn("<R>", done.stdout)

    def test_mintty_with_an_unknown_terminal_uses_ansi_codes(self):
        lay_out(FAILING_DELIVERY)
        empty = tempfile.mkdtemp(prefix="whole-terminfo-")
        self.addCleanup(shutil.rmtree, empty)
        done = run(["--color", "always", "--exact", "golden_deliver"],
                   env={"TERM": "no-such-terminal", "TERMINFO_DIRS": empty,
                        "MSYSCON": "mintty.exe"})
        ansi = {RED: "\x1b[31m", GREEN: "\x1b[32m"}
        self.assertEqual(open_times(done.stdout), pretty(
            [Result("golden_deliver", "failed",
                    failure_report("golden_deliver", DELIVER_MESSAGE))], filtered_out=8,
            paint=lambda text, colour: ansi[colour] + text + "\x1b[0m"))

    def test_a_system_description_gives_its_own_bytes(self):
        tput = shutil.which("tput")
        if tput is None:
            self.skipTest("tput is needed (package ncurses-bin)")

        def capability(*args):
            done = subprocess.run([tput, "-T", "xterm-256color", *args], capture_output=True)
            if done.returncode != 0:
                self.skipTest("no xterm-256color description on this system")
            return done.stdout.decode()

        lay_out()
        sgr0 = capability("sgr0")
        paint = lambda text, colour: capability("setaf", str(colour)) + text + sgr0
        done = run(["--color", "always", "--test-threads", "1"],
                   env={"TERM": "xterm-256color"})
        self.assertEqual(open_times(done.stdout), pretty(self.results_in(NAMES), paint=paint))

    def test_auto_colours_a_terminal_while_capturing(self):
        terminal = self.described()
        lay_out()
        for args, coloured in (([], True), (["--no-capture"], False)):
            with self.subTest(args=args):
                try:
                    leader, follower = pty.openpty()
                except OSError as error:
                    self.skipTest(f"no pseudo-terminal here: {error}")
                try:
                    done = run(["--test-threads", "1", "--exact", "golden_setup", *args],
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
                self.assertEqual(done.status, 0)
                paint = self.marked if coloured else plain
                self.assertEqual(open_times(text.decode().replace("\r\n", "\n")), pretty(
                    [Result("golden_setup")], filtered_out=8, paint=paint))


class JunitSchema(WholeTest):
    """The JUnit reports of the runs above, held against the JUnit schema
    (kept beside the clone: where it is missing, this group skips)."""

    def test_every_junit_report_is_valid_against_the_schema(self):
        gp.junit_schema(CONFIG["schema"])
        runs = [
            ("all pass", [], []),
            ("golden_deliver fails", [FAILING_DELIVERY], []),
            ("a hostile message", [HOSTILE_DELIVERY], []),
            ("a time limit exceeded", [SLOW_STOP_ALL], ["--ensure-time", "stop"]),
            ("no case", [], ["no_such_case"]),
        ]
        for title, branches, args in runs:
            lay_out(*branches)
            for options in ([], ["--show-output", "--report-time"]):
                with self.subTest(title, options=options):
                    done = run(["--format", "junit", *options, *args], gate=True)
                    self.assertEqual(done.stderr, "")
                    gp.check_junit_schema(done.raw, CONFIG["schema"])


GROUPS = {
    "formats": Formats, "sequential": Sequential, "logfile": Logfile, "no_capture": NoCapture,
    "fail_fast": FailFast, "time_limits": TimeLimits, "listing": Listing, "colour": Colour,
    "junit_schema": JunitSchema,
}


def main(argv):
    if len(argv) != 7 or argv[1] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    CONFIG.update(program=os.path.abspath(argv[2]), root=argv[3], stand_in=argv[4],
                  golden_dir=argv[5], schema=argv[6])
    if shutil.which("bash") is None:
        return SKIPPED
    clean_environment()
    return gp.run_test_case(GROUPS[argv[1]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
