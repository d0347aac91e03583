#!/usr/bin/env python3
"""Whole-program tests of the golden suite.

The fixture copy of the program takes its project root from a folder under
the build tree. Each scenario lays out that root afresh: golden files copied
from the project (some replaced), and at target/debug/murl either the
stand-in itself or a small shell wrapper that breaks one behaviour and hands
everything else to the stand-in (murl.real beside it).

The program is judged by its exit status and by the failure reports on
standard error (capture off), never by the report format on standard output.
Each run gets a private TMPDIR, which must be empty again afterwards: no
sandbox home may outlive its case.

usage: golden_suite_test.py real PROGRAM
       golden_suite_test.py GROUP PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
       golden_suite_test.py stand_in_tool STAND_IN_COMMAND...
           (the stand-in alone, started by the command, e.g. an emulator and
           the program)
"""

import base64
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

GOLDEN_SOURCE = "tests/golden_murl.cpp"
HINT = "No online listeners. Pass --all to include offline."
SETUP_FILE_MESSAGE = 'assertion failed: home.path().join(".vesk/murlery/testid/ready").exists()'
DIRECT_CASES = {
    # case: the expectation text of its first direct start
    "golden_cleanup_session_empty": "failed to run murl.sh cleanup-session",
    "golden_deliver": "setup recvr failed",
    "golden_list_empty": "failed to run murl.sh list",
    "golden_session_resume_empty": "failed to run murl.sh session-resume",
    "golden_setup": "failed to run murl.sh setup testid",
    "golden_stop_all": "failed to run murl.sh stop --all",
    "golden_stop_nonexistent": "failed to run murl.sh stop nosuchid",
    "golden_unknown_cmd": "failed to run murl.sh foobar",
}


class Failed(Exception):
    pass


def check(condition, what, details=""):
    if not condition:
        raise Failed(what + ("\n" + details if details else ""))


def mismatch(label, left, right):
    return (f"assertion `left == right` failed: exit code mismatch for {label}\n"
            f"  left: {left}\n right: {right}")


class Run:
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    def describe(self):
        return (f"exit status {self.returncode}\n--- stdout ---\n{self.stdout}"
                f"\n--- stderr ---\n{self.stderr}")

    def reports(self):
        """The failure messages on standard error, each with its position."""
        found = []
        for match in re.finditer(r"\nthread '[^']*' \(\d+\) panicked at ([^\n]*):\n", self.stderr):
            found.append((match.group(1), match.end()))
        return found

    def expect_pass(self):
        check(self.returncode == 0, "expected every case to pass", self.describe())
        check(not self.reports(), "expected no failure report", self.describe())

    def expect_failure(self, message, count=None):
        check(self.returncode == 101, "expected exit status 101", self.describe())
        reports = self.reports()
        matching = [where for where, start in reports
                    if self.stderr.startswith(message + "\n", start)]
        check(matching, "expected the failure message:\n" + message, self.describe())
        for where in matching:
            check(re.fullmatch(re.escape(GOLDEN_SOURCE) + r":\d+:\d+", where),
                  f"expected the position in {GOLDEN_SOURCE}, got {where}")
        if count is not None:
            check(len(reports) == count, f"expected {count} failure reports", self.describe())


class Suite:
    def __init__(self, program, root=None, stand_in=None, golden=None, stand_in_command=None):
        self.program = program and os.path.abspath(program)
        self.root = root
        self.stand_in = stand_in
        self.stand_in_command = stand_in_command or [stand_in]
        self.golden = golden
        self.cwd = os.getcwd()

    @property
    def tool(self):
        return os.path.join(self.root, "target", "debug", "murl")

    def layout(self, wrapper=None, golden_files=None):
        """Lays out the fixture root: golden files, stand-in, wrapper."""
        shutil.rmtree(self.root, ignore_errors=True)
        golden_dir = os.path.join(self.root, "tests", "golden", "murl")
        os.makedirs(golden_dir)
        os.makedirs(os.path.dirname(self.tool))
        for name in os.listdir(self.golden):
            shutil.copyfile(os.path.join(self.golden, name), os.path.join(golden_dir, name))
        for name, content in (golden_files or {}).items():
            path = os.path.join(golden_dir, name)
            if content is None:
                os.remove(path)
            else:
                with open(path, "wb") as file:
                    file.write(content)
        if wrapper is None:
            shutil.copy2(self.stand_in, self.tool)
        else:
            shutil.copy2(self.stand_in, self.tool + ".real")
            write_script(self.tool, wrapper_script(wrapper))

    def run(self, *args, env=None):
        """Runs the program with capture off and a private TMPDIR."""
        temp = tempfile.mkdtemp(prefix="golden-suite-test-")
        try:
            environment = dict(os.environ)
            environment.pop("MURL_BINARY", None)
            environment.update(env or {})
            environment["TMPDIR"] = temp
            completed = subprocess.run(
                [self.program, "--no-capture", "--test-threads", "1", *args],
                cwd=self.cwd, env=environment, stdin=subprocess.DEVNULL,
                capture_output=True, timeout=240)
            left = os.listdir(temp)
            check(not left, "sandbox homes were left behind: " + ", ".join(left))
            return Run(completed.returncode,
                       completed.stdout.decode("utf-8", "replace"),
                       completed.stderr.decode("utf-8", "replace"))
        finally:
            shutil.rmtree(temp, ignore_errors=True)

    def run_case(self, name, env=None):
        return self.run("--exact", name, env=env)


def write_script(path, text):
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP)


def wrapper_script(branches):
    """A bash wrapper: the branches handle some command lines themselves,
    everything else goes to the stand-in."""
    return ('#!/usr/bin/env bash\n'
            'real="$(dirname "$0")/murl.real"\n'
            'case "$*" in\n'
            f'{branches}\n'
            'esac\n'
            'exec "$real" "$@"\n')


# --- groups -----------------------------------------------------------------

def group_real(suite):
    """The program against the stand-in and the project's own golden files."""
    def all_nine_pass():
        suite.run().expect_pass()
    return [all_nine_pass]


def the_stand_in_behaves(suite):
    def the_stand_in_keeps_listeners_and_inboxes():
        home = tempfile.mkdtemp(prefix="golden-stand-in-")
        try:
            env = dict(os.environ, HOME=home, VESK_HOME=os.path.join(home, ".vesk"))

            def murl(*args, data=b""):
                done = subprocess.run([*suite.stand_in_command, *args], input=data, env=env,
                                      capture_output=True, timeout=30)
                return done.returncode, done.stdout.decode(), done.stderr.decode()

            check(murl("setup", "a") == (0, "", "READY:a\n"), "setup")
            check(murl("setup", "b") == (0, "", "READY:b\n"), "second setup")
            check(murl("list") == (0, "a\nb\n", ""), "list of two")
            check(murl("deliver", "a", "me", data=b"hello\nworld") == (0, "", "SENT:a\n"),
                  "deliver")
            with open(os.path.join(home, ".vesk", "murlery", "a", "inbox")) as inbox:
                check(inbox.read() == "From: me\nhello\nworld\n", "inbox content")
            check(murl("deliver", "zz", "me") == (1, "", "NO_PERCH:zz\n"), "deliver to nobody")
            check(murl("stop", "a") == (0, "", "STOPPED:a\n"), "stop")
            check(murl("stop", "a") == (0, "", "STOPPED:a\n"), "stop again")
            check(murl("stop", "--all") == (0, "", "STOPPED:b\n"), "stop --all")
            check(murl("list") == (0, "", HINT + "\n"), "empty list")
            for bad in (["foobar"], [], ["setup"], ["stop", "../outside"], ["setup", ".."]):
                code, out, err = murl(*bad)
                check(code == 2 and out == "" and "Usage:" in err, f"usage error for {bad}", err)
            check("foobar" in murl("foobar")[2], "unknown command is named")
            check(os.listdir(home) == [".vesk"], "nothing outside the state folder")
        finally:
            shutil.rmtree(home, ignore_errors=True)

    return the_stand_in_keeps_listeners_and_inboxes


def group_stand_in(suite):
    def all_nine_pass_from_a_root_with_a_space_and_a_quote():
        suite.layout()
        suite.run().expect_pass()

    return [all_nine_pass_from_a_root_with_a_space_and_a_quote, the_stand_in_behaves(suite)]


BROKEN_TOOLS = [
    # (case, wrapper branches, expected message or None for a pass)
    ("golden_list_empty",
     f"list) printf 'l1\\n'; echo '{HINT}' >&2; exit 0;;",
     "assertion `left == right` failed\n  left: [108, 49, 10]\n right: []"),
    ("golden_list_empty",
     f"list) echo '{HINT}'; echo 'nothing here' >&2; exit 0;;",
     "assertion `left == right` failed\n  left: ["
     + ", ".join(str(b) for b in (HINT + "\n").encode()) + "]\n right: []"),
    ("golden_list_empty",
     "list) printf 'nothing\\nhere' >&2; exit 0;;",
     "list_empty stderr should contain the LIST-05 hint, got: nothing\nhere"),
    ("golden_unknown_cmd",
     "foobar) echo 'Usage: murl COMMAND' >&2; exit 2;;",
     "unknown_cmd stderr should mention 'foobar', got: Usage: murl COMMAND\n"),
    ("golden_unknown_cmd",
     "foobar) echo 'no command foobar' >&2; exit 2;;",
     "unknown_cmd stderr should contain 'Usage:', got: no command foobar\n"),
    ("golden_unknown_cmd",
     "foobar) echo 'foobar' >&2; echo 'Usage:' >&2; exit 0;;",
     mismatch("unknown_cmd", 0, 2)),
    ("golden_stop_nonexistent",
     "'stop nosuchid') echo STOPPED:nosuchid >&2; exit 3;;",
     mismatch("stop_nonexistent", 3, 0)),
    ("golden_stop_nonexistent",
     "'stop nosuchid') echo STOPPED:nosuchid; exit 0;;",
     "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "),
    ("golden_cleanup_session_empty",
     "cleanup-session) kill -KILL $$;;",
     mismatch("cleanup_session_empty", -1, 0)),
    ("golden_session_resume_empty",
     "session-resume) exit 1;;",
     mismatch("session_resume_empty", 1, 0)),
    ("golden_setup",
     "'setup testid') echo READY:testid >&2; exit 0;;",
     SETUP_FILE_MESSAGE),
    ("golden_setup",
     "'setup testid') \"$real\" \"$@\" 2>&1; exit 0;;",
     "setup stderr should contain 'READY:testid', got: "),
    # Something at the path is enough, a directory too.
    ("golden_setup",
     "'setup testid') mkdir -p \"$VESK_HOME/murlery/testid/ready\"; echo READY:testid >&2; exit 0;;",
     None),
    # The setup's own answers are not checked, nor anything about the stop.
    ("golden_deliver",
     "'setup recvr') \"$real\" \"$@\"; echo 'error: setup went wrong' >&2; exit 1;;\n"
     "'stop recvr') echo 'stop went wrong' >&2; exit 9;;",
     None),
    ("golden_deliver",
     "'deliver recvr senderid') cat >/dev/null; echo delivered >&2; exit 0;;",
     "deliver stderr should contain 'SENT:recvr', got: delivered\n"),
    ("golden_deliver",
     "'deliver recvr senderid') \"$real\" \"$@\"; exit 4;;",
     mismatch("deliver", 4, 0)),
    ("golden_deliver_no_target",
     "'deliver nosuchid fromid') cat >/dev/null; echo 'no such listener' >&2; exit 1;;",
     "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: no such listener\n"),
    ("golden_stop_all",
     "'stop --all') exit 5;;",
     mismatch("stop_all", 5, 0)),
]


def group_broken_tools(suite):
    def scenario(case, branches, message):
        def run():
            suite.layout(wrapper=branches)
            result = suite.run_case(case)
            if message is None:
                result.expect_pass()
            else:
                result.expect_failure(message)
        run.__name__ = f"{case}: {branches.splitlines()[0]}"
        return run
    return [scenario(*row) for row in BROKEN_TOOLS]


def group_golden_files(suite):
    golden_dir = os.path.join(suite.root, "tests", "golden", "murl")

    def scenario(title, files, case, message):
        def run():
            suite.layout(golden_files=files)
            result = suite.run()
            if message is None:
                result.expect_pass()
            else:
                # The other eight cases still pass.
                result.expect_failure(message, count=1)
        run.__name__ = title
        return run

    missing = os.path.join(golden_dir, "setup.exitcode")
    return [
        scenario("a missing exit-code file fails its case only", {"setup.exitcode": None},
                 "golden_setup",
                 f"Failed to read {missing}: No such file or directory (os error 2)"),
        scenario("a missing output file", {"list_empty.stdout": None}, "golden_list_empty",
                 "Failed to read " + os.path.join(golden_dir, "list_empty.stdout")
                 + ": No such file or directory (os error 2)"),
        scenario("an exit-code file that is no number", {"stop_all.exitcode": b"0x0\n"},
                 "golden_stop_all",
                 "an operation returned an error where success was required: "
                 "invalid integer: invalid digit"),
        scenario("a byte-order mark is no whitespace",
                 {"stop_all.exitcode": b"\xef\xbb\xbf0\n"}, "golden_stop_all",
                 "an operation returned an error where success was required: "
                 "invalid integer: invalid digit"),
        scenario("an exit-code file that is not UTF-8",
                 {"stop_all.exitcode": b"0\xe9\n"}, "golden_stop_all",
                 "Failed to read " + os.path.join(golden_dir, "stop_all.exitcode")
                 + ": the file is not valid UTF-8 text"),
        scenario("whitespace around the exit code is trimmed",
                 {"unknown_cmd.exitcode": b"\t+2 \r\n", "setup.exitcode": b"0"}, None, None),
        scenario("a line break in the output file counts",
                 {"list_empty.stdout": b"\n"}, "golden_list_empty",
                 "assertion `left == right` failed\n  left: []\n right: [10]"),
        scenario("another expected exit code is held against the tool",
                 {"deliver_no_target.exitcode": b"0\n"}, "golden_deliver_no_target",
                 mismatch("deliver_no_target", 1, 0)),
    ]


def group_murl_binary(suite):
    def a_missing_tool_fails_the_direct_starts_only():
        suite.layout()
        missing = os.path.join(suite.root, "no such murl")
        result = suite.run(env={"MURL_BINARY": missing})
        for expectation in DIRECT_CASES.values():
            result.expect_failure(
                f"{expectation}: NotFound: No such file or directory (os error 2), "
                f"path: {missing}")
        # The shell-only case still reaches the built tool and passes.
        check(len(result.reports()) == len(DIRECT_CASES), "only the direct starts fail",
              result.describe())

    def an_empty_value_is_a_path_too():
        suite.layout()
        result = suite.run_case("golden_stop_all", env={"MURL_BINARY": ""})
        result.expect_failure("failed to run murl.sh stop --all: NotFound: "
                              "No such file or directory (os error 2)")

    def direct_and_shell_starts_name_their_own_tool():
        suite.layout(wrapper=f'*) echo "built $* MURL=$MURL" >> "$GOLDEN_TEST_LOG";;')
        log = os.path.join(suite.root, "starts.log")
        other = os.path.join(suite.root, "other murl")
        write_script(other, '#!/usr/bin/env bash\n'
                            'echo "other $* MURL=$MURL LIVE=$LIVE" >> "$GOLDEN_TEST_LOG"\n'
                            f'exec "{suite.tool}.real" "$@"\n')
        suite.run(env={"MURL_BINARY": other, "GOLDEN_TEST_LOG": log}).expect_pass()
        with open(log) as file:
            starts = sorted(file.read().splitlines())
        expected = sorted(
            [f"other {args} MURL={other} LIVE={other} live" for args in
             ("cleanup-session", "foobar", "list", "session-resume", "setup recvr",
              "setup testid", "stop --all", "stop nosuchid", "stop recvr")]
            + [f"built deliver recvr senderid MURL={suite.tool}",
               f"built deliver nosuchid fromid MURL={suite.tool}"])
        check(starts == expected, "starts and the tools they used",
              "\n".join(starts) + "\n--- expected ---\n" + "\n".join(expected))

    return [a_missing_tool_fails_the_direct_starts_only, an_empty_value_is_a_path_too,
            direct_and_shell_starts_name_their_own_tool]


RECORDER = r'''*)
    {
        echo "args=$*"
        echo "home=$HOME"
        echo "userprofile=$USERPROFILE"
        echo "vesk=$VESK_HOME"
        echo "murl=$MURL"
        echo "live=$LIVE"
        echo "pwd=$PWD"
        echo "settings=$(cat "$HOME/.claude/settings.json")"
        echo "home_entries=$(cd "$HOME" && find . -mindepth 1 | sort | tr '\n' ' ')"
        echo "fds=$(ls /proc/self/fd | tr '\n' ' ')"
        echo "ignored=$(sed -n 's/^SigIgn:\t//p' /proc/self/status)"
        echo "stdin=$(base64 -w0)"
        echo "--"
    } >> "$GOLDEN_TEST_LOG"
    ;;
'''


def group_environment(suite):
    def every_start_sees_its_own_sandbox():
        suite.layout(wrapper=RECORDER)
        log = os.path.join(suite.root, "environment.log")
        suite.run(env={"GOLDEN_TEST_LOG": log})
        with open(log) as file:
            records = [dict(line.split("=", 1) for line in block.strip().splitlines())
                       for block in file.read().split("--\n") if block.strip()]
        check(len(records) == 11, f"expected 11 starts, got {len(records)}")
        settings = ('{"env":{"MURL":"%s","LIVE":"%s live"},"hooks":{}}'
                    % (suite.tool, suite.tool))
        homes = {}
        for record in records:
            where = record["args"]
            home = record["home"]
            check(re.fullmatch(r"\.tmp[A-Za-z0-9]{6}", os.path.basename(home)),
                  f"{where}: home name {home}")
            check(record["userprofile"] == home, f"{where}: USERPROFILE")
            check(record["vesk"] == home + "/.vesk", f"{where}: VESK_HOME")
            check(record["murl"] == suite.tool, f"{where}: MURL {record['murl']}")
            check(record["live"] == suite.tool + " live", f"{where}: LIVE")
            check(record["pwd"] == suite.cwd, f"{where}: working directory")
            check(record["settings"] == settings, f"{where}: settings", record["settings"])
            check(record["fds"].split() == ["0", "1", "2", "3"],
                  f"{where}: inherited descriptors {record['fds']}")
            check(int(record["ignored"], 16) & 0x7fffffff == 0,
                  f"{where}: ignored signals {record['ignored']}")
            homes.setdefault(home, []).append(where)
        by_args = {record["args"]: record for record in records}
        stdin = {args: base64.b64decode(record["stdin"]) for args, record in by_args.items()}
        check(stdin["deliver recvr senderid"] == b"hello world\n", "the message is delivered")
        check(stdin["deliver nosuchid fromid"] == b"msg\n", "the message is delivered")
        check(stdin["list"] == b"", "a direct start reads an empty input")
        check(by_args["list"]["home_entries"].split() == ["./.claude", "./.claude/settings.json"],
              "a fresh home holds only the settings", by_args["list"]["home_entries"])
        # The deliver case's three starts share a home; every case has its own.
        deliver_home = by_args["deliver recvr senderid"]["home"]
        check(sorted(homes[deliver_home]) ==
              ["deliver recvr senderid", "setup recvr", "stop recvr"], "one home per case")
        check(len(homes) == 9, f"expected nine homes, got {len(homes)}")

    return [every_start_sees_its_own_sandbox]


def group_streams(suite):
    def megabytes_on_both_streams_do_not_block():
        suite.layout(wrapper="'stop nosuchid') head -c 8000000 /dev/zero | tr '\\0' e >&2\n"
                             "    head -c 8000000 /dev/zero\n"
                             "    echo STOPPED:nosuchid >&2; exit 0;;")
        suite.run_case("golden_stop_nonexistent").expect_pass()

    def a_huge_standard_error_is_reported_whole():
        suite.layout(wrapper="'stop nosuchid') head -c 300000 /dev/zero | tr '\\0' e >&2; exit 0;;")
        result = suite.run_case("golden_stop_nonexistent")
        result.expect_failure("stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "
                              + "e" * 300000)

    return [megabytes_on_both_streams_do_not_block, a_huge_standard_error_is_reported_whole]


GROUPS = {
    "stand_in": group_stand_in,
    "broken_tools": group_broken_tools,
    "golden_files": group_golden_files,
    "murl_binary": group_murl_binary,
    "environment": group_environment,
    "streams": group_streams,
}


def main(argv):
    if len(argv) == 3 and argv[1] == "real":
        scenarios = group_real(Suite(argv[2]))
    elif len(argv) >= 3 and argv[1] == "stand_in_tool":
        scenarios = [the_stand_in_behaves(Suite(None, stand_in_command=argv[2:]))]
    elif len(argv) == 6 and argv[1] in GROUPS:
        suite = Suite(argv[2], argv[3], argv[4], argv[5])
        scenarios = GROUPS[argv[1]](suite)
    else:
        print(__doc__, file=sys.stderr)
        return 2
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
