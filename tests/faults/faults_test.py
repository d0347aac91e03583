#!/usr/bin/env python3
"""Fault tests: the whole program against hostile surroundings.

The program runs as a user runs it (capture on, the pretty report unless a
scenario picks another), against a copy of itself whose project root is a
folder under the build tree. Each scenario lays that root out afresh: the
project's golden files (some replaced), and at target/debug/murl the
stand-in, a wrapper around it that misbehaves, or nothing. Every run gets
a private TMPDIR that must be empty again afterwards: no sandbox home may
outlive the run. The checks look at all of it: exit status, standard
error, the report on standard output and the log file.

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
import stat
import subprocess
import sys
import tempfile

NAMES = ["golden_cleanup_session_empty", "golden_deliver", "golden_deliver_no_target",
         "golden_list_empty", "golden_session_resume_empty", "golden_setup",
         "golden_stop_all", "golden_stop_nonexistent", "golden_unknown_cmd"]
SOURCE = "tests/golden_murl.cpp"
IO_ERROR = "error: io error when listing tests: "
WARNING = "warning: `--logfile` is deprecated\n"
RUNNER_VARIABLES = ("ALLOW_UNSTABLE", "TEST_NOCAPTURE", "TEST_SHUFFLE", "TEST_SHUFFLE_SEED",
                    "TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST",
                    "TEST_THREADS", "TEST_BACKTRACE", "TEST_MIN_STACK", "MURL_BINARY")
SUMMARY = re.compile(r"\ntest result: (ok|FAILED)\. (\d+) passed; (\d+) failed; 0 ignored; "
                     r"0 measured; 0 filtered out; finished in \d+\.\d\ds\n\n\Z")
# An unused user id for the scenarios that must not run as root.
STRANGER = 54321


class Failed(Exception):
    pass


def check(condition, what, details=""):
    if not condition:
        raise Failed(what + ("\n" + details if details else ""))


def os_message(code):
    return f"{os.strerror(code)} (os error {code})"


def clip(text, limit=3000):
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} characters)"


class Run:
    def __init__(self, status, out, err, log):
        self.status = status
        self.out = out
        self.err = err
        self.log = log

    def describe(self):
        return (f"exit status {self.status}\n--- stdout ---\n{clip(self.out)}\n--- stderr ---\n"
                f"{clip(self.err)}\n--- log ---\n{clip(self.log or '')}")

    def expect_summary(self, passed, failed):
        match = SUMMARY.search(self.out)
        check(match, "expected the summary line at the end of the report", self.describe())
        word = "ok" if failed == 0 else "FAILED"
        check(match.groups() == (word, str(passed), str(failed)),
              f"expected {passed} passed and {failed} failed", self.describe())
        check(self.status == (0 if failed == 0 else 101), "exit status", self.describe())

    def expect_io_error(self, code, warned=False):
        # The json and junit formats give the --logfile warning on stderr.
        check(self.status == 101, "expected exit status 101", self.describe())
        check(self.err == (WARNING if warned else "") + IO_ERROR + os_message(code) + "\n",
              "expected the io error line and nothing else on stderr", self.describe())

    def failure_block(self, name):
        """What the failures section shows for a case: its captured output."""
        header = f"---- {name} stdout ----\n"
        start = self.out.find(header)
        check(start >= 0, f"expected the captured output of {name}", self.describe())
        start += len(header)
        ends = [at for at in (self.out.find("\n---- ", start), self.out.find("\n\nfailures:\n", start))
                if at >= 0]
        return self.out[start:min(ends)] if ends else self.out[start:]

    def expect_failure(self, name, message, thread=None):
        """The case failed with that message, reported on its own thread."""
        block = self.failure_block(name)
        report = re.search(r"\nthread '([^']*)' \(\d+\) panicked at ([^\n]*):\n", block)
        check(report, f"expected a failure report for {name}", clip(block))
        check(report.group(1) == (thread or name), f"thread of {name}: {report.group(1)}")
        check(re.fullmatch(re.escape(SOURCE) + r":\d+:\d+", report.group(2)),
              f"position of {name}: {report.group(2)}")
        check(block[report.end():].startswith(message + "\n"),
              f"expected the message of {name}:\n{clip(message)}", clip(block))
        check(f"\n    {name}\n" in self.out, f"{name} listed among the failures", self.describe())
        check(f"failed {name}\n" in (self.log or ""), f"log entry of {name}", self.describe())

    def expect_passed(self, *names):
        for name in names:
            check(f"test {name} ... ok\n" in self.out, f"{name} reported ok", self.describe())
            check(f"ok {name}\n" in (self.log or ""), f"log entry of {name}", self.describe())


class Fixture:
    def __init__(self, program, root, stand_in, golden):
        self.program = os.path.abspath(program)
        self.root = os.path.abspath(root)
        self.stand_in = stand_in
        self.golden = golden
        self.golden_dir = os.path.join(self.root, "tests", "golden", "murl")

    @property
    def tool(self):
        return os.path.join(self.root, "target", "debug", "murl")

    def layout(self, tool="stand-in", golden_files=None):
        """tool: "stand-in", "missing", "not executable", or the body of a
        bash wrapper that runs before the stand-in (murl.real) takes over."""
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.golden_dir)
        os.makedirs(os.path.dirname(self.tool))
        for name in os.listdir(self.golden):
            shutil.copyfile(os.path.join(self.golden, name), os.path.join(self.golden_dir, name))
        for name, content in (golden_files or {}).items():
            path = os.path.join(self.golden_dir, name)
            os.remove(path)
            if content is not None:
                with open(path, "wb") as file:
                    file.write(content)
        if tool == "stand-in":
            shutil.copy2(self.stand_in, self.tool)
        elif tool == "not executable":
            shutil.copyfile(self.stand_in, self.tool)
            os.chmod(self.tool, 0o644)
        elif tool != "missing":
            shutil.copy2(self.stand_in, self.tool + ".real")
            with open(self.tool, "w") as file:
                file.write('#!/usr/bin/env bash\nreal="$(dirname "$0")/murl.real"\n'
                           f'{tool}\nexec "$real" "$@"\n')
            os.chmod(self.tool, 0o755)

    def run(self, *args, env=None, stdout=subprocess.PIPE, log=True, preexec_fn=None,
            program=None, owner=None, timeout=300, reader=None):
        """Runs the program with a private TMPDIR (owned by `owner` when
        given) and, with `log`, a log file beside it. `reader` may consume
        standard output itself; it gets the process."""
        temp = tempfile.mkdtemp(prefix="golden-faults-")
        homes = os.path.join(temp, "homes")
        os.mkdir(homes)
        log_path = os.path.join(temp, "run.log")
        if owner is not None:
            for path in (temp, homes):
                os.chown(path, owner, owner)
        try:
            environment = {k: v for k, v in os.environ.items() if k not in RUNNER_VARIABLES}
            environment.update(env or {})
            environment["TMPDIR"] = homes
            command = [program or self.program, *(["--logfile", log_path] if log else []), *args]
            process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                                       stdout=stdout, stderr=subprocess.PIPE,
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
                raise Failed(f"the program did not end within {timeout} s: {command}")
            left = os.listdir(homes)
            check(not left, "sandbox homes were left behind: " + ", ".join(left))
            log_text = None
            if log and os.path.exists(log_path):
                with open(log_path, encoding="utf-8") as file:
                    log_text = file.read()
            return Run(process.returncode, (out or b"").decode("utf-8", "replace"),
                       err.decode("utf-8", "replace"), log_text)
        finally:
            shutil.rmtree(temp, ignore_errors=True)


def all_ok_log():
    return "".join(f"ok {name}\n" for name in NAMES)


def unstable(*args):
    return ["-Z", "unstable-options", *args]


UNSTABLE_ENV = {"ALLOW_UNSTABLE": "1"}

# The first lines of a pretty run with one thread, up to a case's name part.
def pretty_prefix(count_done):
    lines = "".join(f"test {name} ... ok\n" for name in NAMES[:count_done])
    return f"\nrunning 9 tests\n{lines}test {NAMES[count_done]} ... "


# --- groups -------------------------------------------------------------------

def group_stdout(fx):
    """Standard output closed or full, in every format, running and listing,
    and a reader that goes away part-way."""
    formats = {"pretty": [], "terse": ["--format", "terse"], "json": unstable("--format", "json"),
               "junit": unstable("--format", "junit")}

    def scenario(format_name, listing, how):
        def run():
            fx.layout()
            args = [*formats[format_name], *(["--list"] if listing else [])]
            if how == "full":
                with open("/dev/full", "wb") as full:
                    result = fx.run(*args, env=UNSTABLE_ENV, stdout=full)
                code = 28
            else:
                result = fx.run(*args, env=UNSTABLE_ENV, stdout=None,
                                preexec_fn=lambda: os.close(1))
                code = 9
            result.expect_io_error(code, warned=format_name in ("json", "junit"))
            # The log file was made (emptied) before the first failed write,
            # and nothing ran, so nothing is missing from it.
            check(result.log == "", "expected an empty log file", result.describe())
        run.__name__ = f"{format_name} {'listing' if listing else 'run'} to a {how} stdout"
        return run

    # The last case (foobar) waits for a gate that the reader opens once it
    # has gone, so the writes after that always meet a reader-less pipe.
    gated = 'case "$*" in foobar) while [ ! -e "$FAULTS_GATE" ]; do sleep 0.01; done;; esac'

    def run_with_leaving_reader(args, read):
        gate_dir = tempfile.mkdtemp(prefix="golden-faults-gate-")
        gate = os.path.join(gate_dir, "open")

        def reader(process):
            try:
                got = read(process.stdout)
                process.stdout.close()
                return got
            finally:
                open(gate, "w").close()

        try:
            return fx.run(*args, env={**UNSTABLE_ENV, "FAULTS_GATE": gate}, reader=reader)
        finally:
            shutil.rmtree(gate_dir, ignore_errors=True)

    def junit_to_a_reader_that_leaves_after_the_declaration():
        # The document is written when the run ends: every case has run by
        # then, and the log holds every entry although the report is lost.
        fx.layout(tool=gated)
        first = b'<?xml version="1.0" encoding="UTF-8"?>'

        def read(stream):
            got = b""
            while len(got) < len(first):
                piece = stream.read(len(first) - len(got))
                if not piece:
                    break
                got += piece
            return got

        result = run_with_leaving_reader(unstable("--format", "junit", "--test-threads", "1"), read)
        check(result.out.encode() == first, "the declaration came first", result.describe())
        result.expect_io_error(32, warned=True)
        check(result.log == all_ok_log(), "every entry in the log", result.describe())

    def json_to_a_reader_that_leaves_mid_run():
        # Events are lines; whatever line the reader got last, the log holds
        # every result the report showed, and at most the one more whose
        # entry was written before the report failed.
        fx.layout(tool=gated)

        def read(stream):
            return b"".join(stream.readline() for _ in range(4))

        result = run_with_leaving_reader(unstable("--format", "json", "--test-threads", "1"), read)
        result.expect_io_error(32, warned=True)
        shown = re.findall(r'"name": "(\w+)", "event": "ok"', result.out)
        logged = re.findall(r"^ok (\w+)$", result.log or "", re.M)
        check(result.log == "".join(f"ok {name}\n" for name in logged), "whole log entries",
              result.describe())
        check(logged[:len(shown)] == shown and len(logged) - len(shown) in (0, 1),
              "the log holds what the report showed", result.describe())
        check("golden_unknown_cmd" not in shown, "the report stopped before the last case",
              result.describe())

    return ([scenario(f, listing, how) for f in formats for listing in (False, True)
             for how in ("full", "closed")]
            + [junit_to_a_reader_that_leaves_after_the_declaration,
               json_to_a_reader_that_leaves_mid_run])


def group_log_file(fx):
    """A log file that cannot be made, and one that fills up."""
    def cannot_be_made():
        fx.layout()
        for listing in (False, True):
            for where, code in (("missing", 2), ("directory", 21)):
                temp = tempfile.mkdtemp(prefix="golden-faults-log-")
                try:
                    path = os.path.join(temp, "no such folder", "run.log") \
                        if where == "missing" else temp
                    result = fx.run("--logfile", path, *(["--list"] if listing else []), log=False)
                    result.expect_io_error(code)
                    # Nothing of the report: the run or listing never began.
                    check(result.out == WARNING, "only the warning on stdout", result.describe())
                finally:
                    shutil.rmtree(temp, ignore_errors=True)

    def full_at_the_first_entry():
        fx.layout()
        result = fx.run("--test-threads", "1", "--logfile", "/dev/full", log=False)
        result.expect_io_error(28)
        # The report stops where the entry could not be written: the first
        # case's line is open and never closed.
        check(result.out == WARNING + pretty_prefix(0), "the report up to the failure",
              result.describe())

    def full_at_the_size_limit():
        # A file size limit fills the log part-way: the entries before it
        # are whole, the one that reaches it is cut, and the report stops at
        # that case. The limit binds every file the program writes, so it
        # must leave room for the settings file of each case.
        fx.layout()
        settings = len(f'{{"env":{{"MURL":"{fx.tool}","LIVE":"{fx.tool} live"}},"hooks":{{}}}}')
        full_log = all_ok_log()
        ends = list(itertools.accumulate(len(f"ok {name}\n") for name in NAMES))
        cut = [k for k, end in enumerate(ends) if end - 3 > settings]
        if not cut:
            print(f"note: no size limit fits a settings file of {settings} bytes; skipped")
            return
        limit = ends[cut[0]] - 3

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        result = fx.run("--test-threads", "1", preexec_fn=limit_file_size)
        result.expect_io_error(27)
        check(result.log == full_log[:limit], f"the log up to the limit of {limit} bytes",
              result.describe())
        check(result.out == WARNING + pretty_prefix(cut[0]), "the report up to the failure",
              result.describe())

    return [cannot_be_made, full_at_the_first_entry, full_at_the_size_limit]


def group_tools(fx):
    """A tool that is missing, not executable, killed, or very talkative."""
    direct = {  # case: expectation text of its first direct start
        "golden_cleanup_session_empty": "failed to run murl.sh cleanup-session",
        "golden_deliver": "setup recvr failed",
        "golden_list_empty": "failed to run murl.sh list",
        "golden_session_resume_empty": "failed to run murl.sh session-resume",
        "golden_setup": "failed to run murl.sh setup testid",
        "golden_stop_all": "failed to run murl.sh stop --all",
        "golden_stop_nonexistent": "failed to run murl.sh stop nosuchid",
        "golden_unknown_cmd": "failed to run murl.sh foobar",
    }

    def unusable(tool, kind, code, shell_status):
        def run():
            fx.layout(tool=tool)
            result = fx.run("--test-threads", "9")
            result.expect_summary(0, 9)
            for name, expectation in direct.items():
                result.expect_failure(
                    name, f"{expectation}: {kind}: {os_message(code)}, path: {fx.tool}")
            # The shell start reaches bash, which cannot run the tool either.
            result.expect_failure(
                "golden_deliver_no_target",
                "assertion `left == right` failed: exit code mismatch for deliver_no_target\n"
                f"  left: {shell_status}\n right: 1")
        run.__name__ = f"a tool that is {tool}"
        return run

    def killed_by_a_signal():
        fx.layout(tool='ulimit -c 0\ncase "$*" in "stop --all") kill -SEGV $$;; esac')
        result = fx.run("--test-threads", "9")
        result.expect_summary(8, 1)
        result.expect_failure("golden_stop_all",
                              "assertion `left == right` failed: exit code mismatch for stop_all\n"
                              "  left: -1\n right: 0")

    def megabytes_on_both_streams():
        # Every start writes 4 MiB to each stream before the tool's own
        # output. Only the case that compares standard output fails, and its
        # message, the whole output as a list of byte values, is in the
        # report in full.
        size = 4 * 1024 * 1024
        fx.layout(tool=f"head -c {size} /dev/zero | tr '\\0' x\n"
                       f"head -c {size} /dev/zero | tr '\\0' y >&2")
        result = fx.run("--test-threads", "9")
        result.expect_summary(8, 1)
        result.expect_failure("golden_list_empty",
                              "assertion `left == right` failed\n  left: ["
                              + ", ".join(["120"] * size) + "]\n right: []")
        result.expect_passed(*[n for n in NAMES if n != "golden_list_empty"])

    return [unusable("missing", "NotFound", 2, 127),
            unusable("not executable", "PermissionDenied", 13, 126),
            killed_by_a_signal, megabytes_on_both_streams]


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
    """Whether the program, started as the scenarios start it, is refused
    the file: not so where nothing can take away root's override."""
    try:
        done = subprocess.run(["cat", path], preexec_fn=drop_file_permission_override,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (OSError, subprocess.SubprocessError):
        return False
    return done.returncode == 1


def group_golden_files(fx):
    def missing_empty_marked_unreadable_or_a_folder():
        fx.layout(golden_files={
            "setup.exitcode": None,
            "stop_all.exitcode": b"",
            "unknown_cmd.exitcode": "\ufeff2\n".encode(),
            "list_empty.stdout": b"",
            "deliver.exitcode": None,
        })
        unreadable = os.path.join(fx.golden_dir, "list_empty.stdout")
        os.chmod(unreadable, 0)
        os.mkdir(os.path.join(fx.golden_dir, "deliver.exitcode"))
        if not unreadable_to_the_program(unreadable):
            raise Failed("cannot make a file unreadable to the program here")
        result = fx.run("--test-threads", "9", preexec_fn=drop_file_permission_override)
        result.expect_summary(4, 5)
        path = lambda name: os.path.join(fx.golden_dir, name)  # noqa: E731
        bad = "an operation returned an error where success was required: invalid integer: "
        result.expect_failure("golden_setup", f"Failed to read {path('setup.exitcode')}: "
                              + os_message(2))
        result.expect_failure("golden_stop_all", bad + "empty text")
        result.expect_failure("golden_unknown_cmd", bad + "invalid digit")
        result.expect_failure("golden_list_empty", f"Failed to read {unreadable}: "
                              + os_message(13))
        result.expect_failure("golden_deliver", f"Failed to read {path('deliver.exitcode')}: "
                              + os_message(21))
        result.expect_passed("golden_cleanup_session_empty", "golden_deliver_no_target",
                             "golden_session_resume_empty", "golden_stop_nonexistent")

    return [missing_empty_marked_unreadable_or_a_folder]


def group_stack(fx):
    """TEST_MIN_STACK at both ends."""
    failing = ('case "$*" in\n'
               '  "stop --all") echo "bad stop" >&2; exit 3;;\n'
               '  "foobar") exit 0;;\n'
               'esac')

    def tiny_with_failures_and_full_backtraces():
        # A stack of one byte asked for: workers get the least the runner
        # needs, and failure reports with full backtraces fit on it.
        fx.layout(tool=failing)
        result = fx.run("--test-threads", "9",
                        env={"TEST_MIN_STACK": "1", "TEST_BACKTRACE": "full"})
        result.expect_summary(7, 2)
        result.expect_failure("golden_stop_all",
                              "assertion `left == right` failed: exit code mismatch for stop_all\n"
                              "  left: 3\n right: 0")
        result.expect_failure("golden_unknown_cmd",
                              "assertion `left == right` failed: exit code mismatch for "
                              "unknown_cmd\n  left: 0\n right: 2")

    def larger_than_memory():
        # No system can map a stack of a terabyte and keep it: the thread is
        # refused for want of resources (the case then runs on the main
        # thread), or the mapping is granted lazily. Either way every case
        # runs and passes.
        fx.layout()
        result = fx.run("--test-threads", "9", env={"TEST_MIN_STACK": str(1 << 40)})
        result.expect_summary(9, 0)
        result.expect_passed(*NAMES)

    def beyond_the_address_space():
        # The system refuses such a stack outright: that is no shortage of
        # resources, so the program stops with the refusal.
        fx.layout()
        result = fx.run("--test-threads", "1", env={"TEST_MIN_STACK": str(2 ** 64 - 1)})
        check(result.status == 101, "exit status 101", result.describe())
        check(re.fullmatch(r"\nthread 'main' \(\d+\) panicked at runner/exec/run_loop\.cpp:\d+:\d+:\n"
                           r"failed to spawn thread to run test: Invalid argument \(os error 22\)\n"
                           r"note: [^\n]*\n", result.err), "the fatal report", result.describe())
        check(result.out == WARNING + f"\nrunning 9 tests\ntest {NAMES[0]} ... ",
              "the report up to the refused thread", result.describe())
        check(result.log == "", "no entry in the log", result.describe())

    return [tiny_with_failures_and_full_backtraces, larger_than_memory, beyond_the_address_space]


def group_threads(fx):
    """Worker threads refused for want of resources (RLIMIT_NPROC)."""
    def refused_threads_run_on_the_main_thread():
        # A limit of one process for the user leaves the program its main
        # thread and nothing more: every worker is refused with the
        # would-block error, so every case runs on the main thread, where
        # it cannot start the tool either. The limit does not bind root, so
        # as root the program runs as a user of its own, from a copy that
        # user can reach.
        fx.layout()
        as_root = os.geteuid() == 0
        home = tempfile.mkdtemp(prefix="golden-faults-nproc-")
        try:
            os.chmod(home, 0o755)
            program = os.path.join(home, "golden_murl")
            shutil.copy2(fx.program, program)

            def limit_processes():
                resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
                if as_root:
                    os.setgroups([])
                    os.setgid(STRANGER)
                    os.setuid(STRANGER)

            # A leak check at exit needs a thread of its own, which the
            # limit refuses too.
            leaks_off = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
            result = fx.run("--test-threads", "9", program=program, preexec_fn=limit_processes,
                            owner=STRANGER if as_root else None, log=False, env=leaks_off)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        check(result.status == 101, "exit status 101", result.describe())
        refused = f"WouldBlock: {os_message(11)}"
        for name in NAMES:
            block = result.failure_block(name)
            check(re.search(r"\nthread 'main' \(\d+\) panicked at ", block),
                  f"{name} ran on the main thread", clip(block))
            check(refused in block, f"{name} could not start the tool", clip(block))
        check(SUMMARY.search(result.out) and "0 passed; 9 failed;" in result.out,
              "the summary", result.describe())

    return [refused_threads_run_on_the_main_thread]


GROUPS = {
    "stdout": group_stdout,
    "log_file": group_log_file,
    "tools": group_tools,
    "golden_files": group_golden_files,
    "stack": group_stack,
    "threads": group_threads,
}


# --- repeated runs ------------------------------------------------------------

def repeated_runs(program, runs):
    """Full runs with nine threads, several at a time: each passes, leaves
    no home behind and ends in time."""
    def one(index):
        temp = tempfile.mkdtemp(prefix="golden-repeat-")
        try:
            environment = {k: v for k, v in os.environ.items() if k not in RUNNER_VARIABLES}
            environment["TMPDIR"] = temp
            try:
                done = subprocess.run([program, "--test-threads", "9"], env=environment,
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            except subprocess.TimeoutExpired:
                return f"run {index} hung"
            out = done.stdout.decode("utf-8", "replace")
            if done.returncode != 0 or not re.search(r"test result: ok\. 9 passed; 0 failed;", out):
                return f"run {index}: status {done.returncode}\n{clip(out)}\n{clip(done.stderr.decode())}"
            left = os.listdir(temp)
            if left:
                return f"run {index} left homes behind: {', '.join(left)}"
            return None
        finally:
            shutil.rmtree(temp, ignore_errors=True)

    workers = max(2, os.cpu_count() or 2)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        problems = [p for p in pool.map(one, range(runs)) if p]
    for problem in problems[:10]:
        print(problem)
    print(f"{runs - len(problems)} passed, {len(problems)} failed")
    return 1 if problems else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "repeated_runs":
        return repeated_runs(os.path.abspath(argv[2]), int(argv[3]))
    if len(argv) != 6 or argv[1] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    fixture = Fixture(*argv[2:])
    scenarios = GROUPS[argv[1]](fixture)
    failures = 0
    for scenario in scenarios:
        try:
            scenario()
            print(f"ok      {scenario.__name__}")
        except Failed as failure:
            failures += 1
            print(f"FAILED  {scenario.__name__}\n{failure}\n")
    print(f"{len(scenarios) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
