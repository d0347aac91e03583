"""Shared support for the whole-program tests of golden_murl.

The whole-program tests start a copy of the program whose project root is a
fixture folder under the build tree (CMake builds one copy per test family,
see tests/cmake/*.cmake). Each test lays that root out afresh: the project's
golden files, some replaced or removed, and at target/debug/murl the
stand-in, nothing, a copy that cannot be executed, or a bash wrapper that
changes some behaviour and hands the rest to the stand-in (murl.real beside
it). Every run gets a clean environment and a private TMPDIR that must be
empty again afterwards: no sandbox home may outlive its case.

A test script finds this folder on its module path (golden_add_python_test
in cmake/python_tests.cmake sets PYTHONPATH; by hand, PYTHONPATH=tests/support),
writes one unittest.TestCase class per CTest group and hands the chosen class
to run_test_case:

    import unittest
    import golden_program as gp

    class Tools(unittest.TestCase):
        def test_a_killed_tool_fails_its_case(self):
            fixture.layout(tool=gp.case_branches("'stop --all') kill -KILL $$;;"))
            result = fixture.run("--test-threads", "9", log=True)
            result.expect_summary(passed=len(fixture.cases()) - 1, failed=1)
            result.expect_failure("golden_stop_all",
                                  gp.exit_code_mismatch("stop_all", -1, 0))

    fixture = gp.Fixture(*sys.argv[2:6])  # PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
    sys.exit(gp.run_test_case({"tools": Tools}[sys.argv[1]]))

Failed expectations raise AssertionError, so unittest reports them as
failures with the whole run (status, streams, log) in the message.

Whole reports are compared with approved files through ApprovedFile; run a
test with APPROVE=1 in the environment to write them anew, then review the
difference with git diff before committing it.
"""

import difflib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

# The file every failure report of a golden case points into.
SOURCE = "tests/golden_murl.cpp"
# The source every compiled case names in the program's listing.
LISTED_SOURCE = "tests\\golden_murl.cpp"
# The first expectation text of the named cases that start the tool
# directly, for tests that check those cases' exact messages
# (golden_deliver_no_target starts it through bash only). A case that is
# not named here is no fault: the case names and counts come from the
# program (compiled_cases).
DIRECT_STARTS = {
    "golden_cleanup_session_empty": "failed to run murl.sh cleanup-session",
    "golden_deliver": "setup recvr failed",
    "golden_list_empty": "failed to run murl.sh list",
    "golden_session_resume_empty": "failed to run murl.sh session-resume",
    "golden_setup": "failed to run murl.sh setup testid",
    "golden_stop_all": "failed to run murl.sh stop --all",
    "golden_stop_nonexistent": "failed to run murl.sh stop nosuchid",
    "golden_unknown_cmd": "failed to run murl.sh foobar",
}
IO_ERROR = "error: io error when listing tests: "
LOGFILE_WARNING = "warning: `--logfile` is deprecated\n"
# CTest counts a script that ends with this status as skipped (the
# fragments set SKIP_RETURN_CODE to it).
SKIP_STATUS = 77

# Everything the program or the suite reads from the environment, and the
# caller's terminal: none of it may leak from the shell that runs the tests.
_PROGRAM_VARIABLES = ("ALLOW_UNSTABLE", "MURL_BINARY", "TERM", "TERMINFO", "TERMINFO_DIRS",
                      "MSYSCON", "NO_COLOR")

_SUMMARY = re.compile(r"\ntest result: (ok|FAILED)\. (\d+) passed; (\d+) failed; 0 ignored; "
                      r"0 measured; 0 filtered out; finished in \d+\.\d\ds\n\n\Z")
_OUTCOME = re.compile(r"^test (\S+) \.\.\. (ok|FAILED)$", re.M)
_REPORT = re.compile(r"\nthread '([^']*)' \(\d+\) panicked at ([^\n]*):\n")


def clean_environment(extra=None):
    """The caller's environment without anything the program reads, plus
    `extra`; a value of None in `extra` removes that variable."""
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith(("TEST_", "GOLDEN_"))
                   and name not in _PROGRAM_VARIABLES}
    for name, value in (extra or {}).items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    return environment


_COMPILED_CASES = {}


def compiled_cases(program, emulator=()):
    """The names of the program's compiled cases, in name order, as its own
    listing gives them (`--list --format json`, through the unstable gate):
    asked once per program and process. Case files are left out: the
    listing runs with an empty cases folder, and only the cases whose
    source is the suite's own count."""
    key = (tuple(emulator), os.path.abspath(program))
    if key not in _COMPILED_CASES:
        with tempfile.TemporaryDirectory(prefix="golden-list-") as empty:
            done = subprocess.run(
                [*emulator, program, "-Z", "unstable-options", "--list", "--format", "json"],
                env=clean_environment({"ALLOW_UNSTABLE": "1", "GOLDEN_CASES": empty}),
                stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        events = [json.loads(line) for line in done.stdout.decode("utf-8", "replace").splitlines()
                  if line.startswith("{")]
        names = [event["name"] for event in events
                 if event.get("type") == "test" and event.get("event") == "discovered"
                 and event.get("source_path") == LISTED_SOURCE]
        _check(done.returncode == 0 and names,
               f"the program listed no compiled cases: {[*emulator, program]}",
               Result(done.returncode, done.stdout, done.stderr).describe())
        _COMPILED_CASES[key] = tuple(names)
    return list(_COMPILED_CASES[key])


def os_message(code):
    """How the program words a system error: "No such file or directory (os error 2)"."""
    return f"{os.strerror(code)} (os error {code})"


def exit_code_mismatch(label, left, right):
    """The suite's message for a tool that ended with `left` where the golden
    file says `right`; -1 stands for a tool ended by a signal."""
    return (f"assertion `left == right` failed: exit code mismatch for {label}\n"
            f"  left: {left}\n right: {right}")


def clip(text, limit=3000):
    """Long outputs shortened for failure messages."""
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} characters)"


def write_script(path, text):
    """An executable script, readable and runnable by other users too (the
    thread-limit test runs the program as a user of its own)."""
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)


def case_branches(*arms):
    """A wrapper body from bash `case "$*"` arms; each arm handles its
    command line, every other line reaches the stand-in."""
    return 'case "$*" in\n' + "\n".join(arms) + "\nesac"


# A sandbox home's name; the temporary folder may hold other files too (a
# sanitizer's runtime writes some there).
_HOME_NAME = re.compile(r"\.tmp[A-Za-z0-9]{6}")


def homes_in(folder):
    """The sandbox homes in the folder, as sorted paths: the folders whose
    name is a home's, whatever is left inside them."""
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if _HOME_NAME.fullmatch(name) and os.path.isdir(os.path.join(folder, name)))


# The values of Fixture.layout's `tool` other than a wrapper body.
STAND_IN = "stand-in"
MISSING = "missing"
NOT_EXECUTABLE = "not executable"


class Fixture:
    """A copy of the program and the project root it was built for.

    program: the program to run; root: its project root, laid out by
    `layout`; stand_in: the built stand-in murl; golden: the project's
    golden files to copy. Only `program` is needed to run without a layout.
    """

    def __init__(self, program, root=None, stand_in=None, golden=None, emulator=()):
        self.program = os.path.abspath(program)
        self.root = root and os.path.abspath(root)
        self.stand_in = stand_in
        self.golden = golden
        # What starts the program where it cannot start itself (Wine for
        # the cross build): CMake's CROSSCOMPILING_EMULATOR, often empty.
        self.emulator = list(emulator)

    def cases(self):
        """The program's compiled cases in name order (compiled_cases)."""
        return compiled_cases(self.program, self.emulator)

    @property
    def tool(self):
        """Where the program looks for murl."""
        return os.path.join(self.root, "target", "debug", "murl")

    @property
    def golden_dir(self):
        return os.path.join(self.root, "tests", "golden", "murl")

    def golden_file(self, name):
        return os.path.join(self.golden_dir, name)

    def layout(self, tool=STAND_IN, golden_files=None):
        """Lays the root out afresh.

        tool: STAND_IN, MISSING, NOT_EXECUTABLE, or the body of a bash
        wrapper, which runs first and then hands the command line to the
        stand-in; the body sees the stand-in's path as "$real".
        golden_files: name -> bytes to replace a golden file, or None to
        remove it.
        """
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.copytree(self.golden, self.golden_dir)
        os.makedirs(os.path.dirname(self.tool))
        for name, content in (golden_files or {}).items():
            path = self.golden_file(name)
            if os.path.exists(path):
                os.remove(path)
            if content is not None:
                with open(path, "wb") as file:
                    file.write(content)
        if tool == STAND_IN:
            shutil.copy2(self.stand_in, self.tool)
        elif tool == NOT_EXECUTABLE:
            shutil.copyfile(self.stand_in, self.tool)
            os.chmod(self.tool, 0o644)
        elif tool != MISSING:
            shutil.copy2(self.stand_in, self.tool + ".real")
            write_script(self.tool, '#!/usr/bin/env bash\nreal="$(dirname "$0")/murl.real"\n'
                                    f'{tool}\nexec "$real" "$@"\n')

    def run(self, *args, env=None, log=False, stdout=subprocess.PIPE, merge_streams=False,
            preexec_fn=None, program=None, owner=None, reader=None, homes=None, timeout=300):
        """Runs the program with `args` in a clean environment (plus `env`)
        and answers a Result.

        log: put "--logfile FILE" first and read FILE into Result.log.
        stdout: where standard output goes (a file, or None to inherit).
        merge_streams: standard error into the same pipe as standard output.
        preexec_fn: runs in the child before the program (limits, users).
        program: another program in place of the fixture's.
        owner: user id that owns the private TMPDIR.
        reader: consumes standard output itself; gets the process and
        answers the bytes it read.
        homes: gets the folder of sandbox homes once the program has ended,
        in place of the check that nothing is left there, and answers what
        goes into Result.homes; the folder is removed afterwards.
        """
        temp = tempfile.mkdtemp(prefix="golden-program-")
        homes_dir = os.path.join(temp, "homes")
        os.mkdir(homes_dir)
        log_path = os.path.join(temp, "run.log")
        if owner is not None:
            for path in (temp, homes_dir):
                os.chown(path, owner, owner)
        try:
            environment = clean_environment(env)
            environment["TMPDIR"] = homes_dir
            command = [*self.emulator, program or self.program,
                       *(["--logfile", log_path] if log else []), *args]
            process = subprocess.Popen(
                command, env=environment, stdin=subprocess.DEVNULL, stdout=stdout,
                stderr=subprocess.STDOUT if merge_streams else subprocess.PIPE,
                preexec_fn=preexec_fn)
            try:
                if reader is not None:
                    out = reader(process)
                    err = process.stderr.read()
                else:
                    out, err = process.communicate(timeout=timeout)
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
                raise AssertionError(f"the program did not end within {timeout} s: {command}")
            finally:
                if process.stderr:
                    process.stderr.close()
            looked = None
            if homes is not None:
                looked = homes(homes_dir)
            elif homes_in(homes_dir):
                raise AssertionError("sandbox homes were left behind: " + ", ".join(
                    os.path.basename(home) for home in homes_in(homes_dir)))
            log_text = None
            if log and os.path.exists(log_path):
                with open(log_path, encoding="utf-8") as file:
                    log_text = file.read()
            result = Result(process.returncode, out or b"", err or b"", log_text)
            result.homes = looked
            return result
        finally:
            shutil.rmtree(temp, ignore_errors=True)


def _check(condition, what, details=""):
    if not condition:
        raise AssertionError(what + ("\n" + details if details else ""))


class Result:
    """A finished run: status, the streams as bytes (raw_out, raw_err) and
    as text (out, err, undecodable bytes replaced), and the log file's text
    (None without one). The expect_* methods raise AssertionError naming
    what was missing, with the whole run attached."""

    def __init__(self, status, raw_out, raw_err, log=None):
        self.homes = None  # what Fixture.run's `homes` answered
        self.status = status
        self.raw_out = raw_out
        self.raw_err = raw_err
        self.out = raw_out.decode("utf-8", "replace")
        self.err = raw_err.decode("utf-8", "replace")
        self.log = log

    def describe(self):
        return (f"exit status {self.status}\n--- stdout ---\n{clip(self.out)}\n--- stderr ---\n"
                f"{clip(self.err)}\n--- log ---\n{clip(self.log or '')}")

    # --- the whole run ------------------------------------------------------

    def expect_summary(self, passed, failed):
        """The report ends in the summary line of a full run (nothing
        filtered out or ignored) with these counts, and the status matches."""
        match = _SUMMARY.search(self.out)
        _check(match, "expected the summary line at the end of the report", self.describe())
        word = "ok" if failed == 0 else "FAILED"
        _check(match.groups() == (word, str(passed), str(failed)),
               f"expected {passed} passed and {failed} failed", self.describe())
        _check(self.status == (0 if failed == 0 else 101), "exit status", self.describe())

    def expect_io_error(self, code, warned=False):
        """The run stopped on an input/output error: status 101 and the
        error line alone on standard error (after the --logfile warning,
        which the json and junit formats give there: warned)."""
        _check(self.status == 101, "expected exit status 101", self.describe())
        _check(self.err == (LOGFILE_WARNING if warned else "") + IO_ERROR + os_message(code) + "\n",
               "expected the io error line and nothing else on stderr", self.describe())

    def outcomes(self):
        """Each case's outcome in the pretty report: name -> "ok" or "FAILED"."""
        return dict(_OUTCOME.findall(self.out))

    # --- failure reports on standard error (capture off) --------------------

    def stderr_reports(self):
        """The failure reports on standard error: (position, offset of the
        message) for each."""
        return [(match.group(2), match.end()) for match in _REPORT.finditer(self.err)]

    def expect_pass(self):
        """Status 0 and no failure report on standard error."""
        _check(self.status == 0, "expected every case to pass", self.describe())
        _check(not self.stderr_reports(), "expected no failure report", self.describe())

    def expect_reported(self, message, count=None):
        """Status 101 and a failure report on standard error with exactly
        `message` at a position in the suite's source; with `count`, that
        many reports in all."""
        _check(self.status == 101, "expected exit status 101", self.describe())
        reports = self.stderr_reports()
        matching = [where for where, start in reports
                    if self.err.startswith(message + "\n", start)]
        _check(matching, "expected the failure message:\n" + clip(message), self.describe())
        for where in matching:
            _check(re.fullmatch(re.escape(SOURCE) + r":\d+:\d+", where),
                   f"expected the position in {SOURCE}, got {where}")
        if count is not None:
            _check(len(reports) == count, f"expected {count} failure reports", self.describe())

    # --- cases in a captured report -----------------------------------------

    def failure_block(self, name):
        """What the failures section of the report shows for a case: its
        captured output."""
        header = f"---- {name} stdout ----\n"
        start = self.out.find(header)
        _check(start >= 0, f"expected the captured output of {name}", self.describe())
        start += len(header)
        ends = [at for at in (self.out.find("\n---- ", start),
                              self.out.find("\n\nfailures:\n", start)) if at >= 0]
        return self.out[start:min(ends)] if ends else self.out[start:]

    def expect_failure(self, name, message, thread=None):
        """The case failed with `message`, reported on its own thread (or
        `thread`) at a position in the suite's source, is listed among the
        failures and has its "failed" entry in the log."""
        block = self.failure_block(name)
        report = _REPORT.search(block)
        _check(report, f"expected a failure report for {name}", clip(block))
        _check(report.group(1) == (thread or name), f"thread of {name}: {report.group(1)}")
        _check(re.fullmatch(re.escape(SOURCE) + r":\d+:\d+", report.group(2)),
               f"position of {name}: {report.group(2)}")
        _check(block[report.end():].startswith(message + "\n"),
               f"expected the message of {name}:\n{clip(message)}", clip(block))
        _check(f"\n    {name}\n" in self.out, f"{name} listed among the failures",
               self.describe())
        _check(f"failed {name}\n" in (self.log or ""), f"log entry of {name}", self.describe())

    def expect_passed(self, *names):
        """Each case has its "ok" line in the pretty report and in the log."""
        for name in names:
            _check(f"test {name} ... ok\n" in self.out, f"{name} reported ok", self.describe())
            _check(f"ok {name}\n" in (self.log or ""), f"log entry of {name}", self.describe())


def junit_schema(path):
    """The JUnit schema at `path`, for checks that need it. It is kept
    beside the clone (../shared/fixtures), so a clone on its own lacks it:
    then the calling test is skipped, saying so, rather than failed."""
    if not os.path.isfile(path):
        raise unittest.SkipTest(f"the JUnit schema is not at {path} (it is kept beside the "
                                "clone, in ../shared/fixtures); the schema check is skipped")
    return path


def check_junit_schema(document, schema):
    """Raises AssertionError with xmllint's complaint unless the JUnit
    document (bytes) is valid against the schema; skips the test when the
    schema is missing (see junit_schema)."""
    schema = junit_schema(schema)
    xmllint = shutil.which("xmllint")
    _check(xmllint, "xmllint is needed for the schema check (package libxml2-utils)")
    with tempfile.NamedTemporaryFile(suffix=".xml") as file:
        file.write(document)
        file.flush()
        done = subprocess.run([xmllint, "--noout", "--schema", schema, file.name],
                              capture_output=True, text=True)
    _check(done.returncode == 0, "the document is not valid against the JUnit schema",
           done.stderr + "\n--- document ---\n" + clip(document.decode("utf-8", "replace")))


# Set to 1 in the environment to write the approved files anew from this run.
APPROVE_VARIABLE = "APPROVE"


class ApprovedFile:
    """Approved outputs of one test, as named sections of one file.

    check(label, text) compares the text with the section of that name and
    raises AssertionError with a diff where they differ. With APPROVE=1 in
    the environment nothing is compared: save() writes every section
    checked in this run, in order, and drops the rest. Each section is a
    header line "### LABEL (N bytes)" and then exactly N bytes and a line
    feed, so any text, even one without a final line feed, comes back
    unchanged.
    """

    def __init__(self, path):
        self.path = path
        self.approving = os.environ.get(APPROVE_VARIABLE) == "1"
        self.sections = {}
        self.checked = {}
        if os.path.exists(path):
            with open(path, "rb") as file:
                data = file.read()
            at = 0
            while at < len(data):
                end = data.index(b"\n", at)
                header = re.fullmatch(rb"### (.*) \((\d+) bytes\)", data[at:end])
                _check(header, f"{path}: a section header was expected at byte {at}")
                start = end + 1
                stop = start + int(header.group(2))
                self.sections[header.group(1).decode()] = data[start:stop].decode("utf-8")
                at = stop + 1

    def check(self, label, text):
        _check("\n" not in label, "a section label is one line")
        self.checked[label] = text
        if self.approving:
            return
        _check(label in self.sections,
               f"no approved output {label!r} in {self.path}; run the test with "
               f"{APPROVE_VARIABLE}=1 to write it, and review the difference")
        approved = self.sections[label]
        if text != approved:
            diff = difflib.unified_diff(approved.splitlines(keepends=True),
                                        text.splitlines(keepends=True),
                                        "approved", "this run")
            raise AssertionError(f"{label}: the output differs from the approved one in "
                                 f"{self.path}\n" + clip("".join(map(repr_line, diff)), 6000))

    def save(self):
        if not self.approving:
            return
        if not self.checked:
            # A test that compares nothing whole keeps no file.
            if os.path.exists(self.path):
                os.remove(self.path)
            return
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "wb") as file:
            for label, text in self.checked.items():
                data = text.encode("utf-8")
                file.write(f"### {label} ({len(data)} bytes)\n".encode() + data + b"\n")


def repr_line(line):
    """A diff line with its control characters visible."""
    body = line.rstrip("\n")
    shown = body if body.isprintable() else body[0] + repr(body[1:])
    return shown + "\n"


def run_test_case(*groups, verbosity=2):
    """Runs one CTest group, given as TestCase classes (all their tests) or
    single tests (SomeCase("test_name")), and answers the script's exit
    status: 0 when all passed, 1 on any failure, SKIP_STATUS when every test
    was skipped."""
    tests = unittest.TestSuite(
        unittest.defaultTestLoader.loadTestsFromTestCase(group) if isinstance(group, type)
        else group for group in groups)
    outcome = unittest.TextTestRunner(verbosity=verbosity).run(tests)
    if not outcome.wasSuccessful():
        return 1
    if outcome.testsRun and len(outcome.skipped) == outcome.testsRun:
        return SKIP_STATUS
    return 0


def run_with_fixture(group, argv, usage):
    """The whole main() of a script whose one group runs against a Fixture
    made from its arguments (PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR):
    answers its exit status, 2 with the usage for other arguments."""
    if len(argv) != 5:
        print(usage, file=sys.stderr)
        return 2
    group.fixture = Fixture(*argv[1:])
    return run_test_case(group)
