#!/usr/bin/env python3
"""Whole-program tests of the golden suite.

The fixture copy of the program takes its project root from a folder under
the build tree. Each test lays out that root afresh: golden files copied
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
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import golden_program as gp

HINT = "No online listeners. Pass --all to include offline."
SETUP_FILE_MESSAGE = 'assertion failed: home.path().join(".vesk/murlery/testid/ready").exists()'


class SuiteTest(unittest.TestCase):
    """Runs the fixture's program with capture off and one thread, so that
    failure reports arrive on standard error in case order."""
    fixture = None  # a golden_program.Fixture, chosen by main

    def run_program(self, *args, env=None):
        return self.fixture.run("--no-capture", "--test-threads", "1", *args, env=env)

    def run_case(self, name, env=None):
        return self.run_program("--exact", name, env=env)


class Real(SuiteTest):
    """The program against the stand-in and the project's own golden files."""

    def test_every_case_passes(self):
        self.run_program().expect_pass()


class StandInTool(unittest.TestCase):
    """The stand-in on its own, started by `command`."""
    command = None

    def test_the_stand_in_keeps_listeners_and_inboxes(self):
        home = tempfile.mkdtemp(prefix="golden-stand-in-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        env = gp.clean_environment({"HOME": home, "VESK_HOME": os.path.join(home, ".vesk")})

        def murl(*args, data=b""):
            done = subprocess.run([*self.command, *args], input=data, env=env,
                                  capture_output=True, timeout=30)
            return done.returncode, done.stdout.decode(), done.stderr.decode()

        self.assertEqual(murl("setup", "a"), (0, "", "READY:a\n"))
        self.assertEqual(murl("setup", "b"), (0, "", "READY:b\n"))
        self.assertEqual(murl("list"), (0, "a\nb\n", ""))
        self.assertEqual(murl("deliver", "a", "me", data=b"hello\nworld"), (0, "", "SENT:a\n"))
        with open(os.path.join(home, ".vesk", "murlery", "a", "inbox")) as inbox:
            self.assertEqual(inbox.read(), "From: me\nhello\nworld\n")
        self.assertEqual(murl("deliver", "zz", "me"), (1, "", "NO_PERCH:zz\n"))
        self.assertEqual(murl("stop", "a"), (0, "", "STOPPED:a\n"))
        self.assertEqual(murl("stop", "a"), (0, "", "STOPPED:a\n"), "stop again")
        self.assertEqual(murl("stop", "--all"), (0, "", "STOPPED:b\n"))
        self.assertEqual(murl("list"), (0, "", HINT + "\n"))
        for bad in (["foobar"], [], ["setup"], ["stop", "../outside"], ["setup", ".."]):
            with self.subTest(usage_error=bad):
                code, out, err = murl(*bad)
                self.assertEqual((code, out), (2, ""))
                self.assertIn("Usage:", err)
        self.assertIn("foobar", murl("foobar")[2], "unknown command is named")
        self.assertEqual(os.listdir(home), [".vesk"], "nothing outside the state folder")


class StandIn(SuiteTest, StandInTool):
    """The stand-in, and the program against it from a root whose path
    holds a space and a quote."""

    def test_every_case_passes_from_a_root_with_a_space_and_a_quote(self):
        self.fixture.layout()
        self.run_program().expect_pass()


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
     gp.exit_code_mismatch("unknown_cmd", 0, 2)),
    ("golden_stop_nonexistent",
     "'stop nosuchid') echo STOPPED:nosuchid >&2; exit 3;;",
     gp.exit_code_mismatch("stop_nonexistent", 3, 0)),
    ("golden_stop_nonexistent",
     "'stop nosuchid') echo STOPPED:nosuchid; exit 0;;",
     "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "),
    ("golden_cleanup_session_empty",
     "cleanup-session) kill -KILL $$;;",
     gp.exit_code_mismatch("cleanup_session_empty", -1, 0)),
    ("golden_session_resume_empty",
     "session-resume) exit 1;;",
     gp.exit_code_mismatch("session_resume_empty", 1, 0)),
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
     gp.exit_code_mismatch("deliver", 4, 0)),
    ("golden_deliver_no_target",
     "'deliver nosuchid fromid') cat >/dev/null; echo 'no such listener' >&2; exit 1;;",
     "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: no such listener\n"),
    ("golden_stop_all",
     "'stop --all') exit 5;;",
     gp.exit_code_mismatch("stop_all", 5, 0)),
]


class BrokenTools(SuiteTest):
    def test_each_broken_behaviour_fails_its_case_with_the_exact_message(self):
        for case, branches, message in BROKEN_TOOLS:
            with self.subTest(case=case, tool=branches.splitlines()[0]):
                self.fixture.layout(tool=gp.case_branches(branches))
                result = self.run_case(case)
                if message is None:
                    result.expect_pass()
                else:
                    result.expect_reported(message)


class GoldenFiles(SuiteTest):
    def test_a_broken_golden_file_fails_its_case_only(self):
        path = self.fixture.golden_file
        invalid = ("an operation returned an error where success was required: "
                   "invalid integer: invalid digit")
        not_found = ": No such file or directory (os error 2)"
        scenarios = [
            # (what, replaced files, message or None when every case passes)
            ("a missing exit-code file", {"setup.exitcode": None},
             f"Failed to read {path('setup.exitcode')}{not_found}"),
            ("a missing output file", {"list_empty.stdout": None},
             f"Failed to read {path('list_empty.stdout')}{not_found}"),
            ("an exit-code file that is no number", {"stop_all.exitcode": b"0x0\n"}, invalid),
            ("a byte-order mark is no whitespace",
             {"stop_all.exitcode": b"\xef\xbb\xbf0\n"}, invalid),
            ("an exit-code file that is not UTF-8", {"stop_all.exitcode": b"0\xe9\n"},
             f"Failed to read {path('stop_all.exitcode')}: the file is not valid UTF-8 text"),
            ("whitespace around the exit code is trimmed",
             {"unknown_cmd.exitcode": b"\t+2 \r\n", "setup.exitcode": b"0"}, None),
            ("a line break in the output file counts", {"list_empty.stdout": b"\n"},
             "assertion `left == right` failed\n  left: []\n right: [10]"),
            ("another expected exit code is held against the tool",
             {"deliver_no_target.exitcode": b"0\n"},
             gp.exit_code_mismatch("deliver_no_target", 1, 0)),
        ]
        for what, files, message in scenarios:
            with self.subTest(what):
                self.fixture.layout(golden_files=files)
                result = self.run_program()
                if message is None:
                    result.expect_pass()
                else:
                    # Every other case still passes.
                    result.expect_reported(message, count=1)


# The starts of the tool each named case makes: (direct starts, which take
# MURL_BINARY when it is set; starts through bash, which always reach the
# built tool), by their arguments.
STARTS = {
    "golden_cleanup_session_empty": (["cleanup-session"], []),
    "golden_deliver": (["setup recvr", "stop recvr"], ["deliver recvr senderid"]),
    "golden_deliver_no_target": ([], ["deliver nosuchid fromid"]),
    "golden_list_empty": (["list"], []),
    "golden_session_resume_empty": (["session-resume"], []),
    "golden_setup": (["setup testid"], []),
    "golden_stop_all": (["stop --all"], []),
    "golden_stop_nonexistent": (["stop nosuchid"], []),
    "golden_unknown_cmd": (["foobar"], []),
}


class MurlBinary(SuiteTest):
    def test_a_missing_tool_fails_the_direct_starts_only(self):
        self.fixture.layout()
        missing = os.path.join(self.fixture.root, "no such murl")
        cause = f": NotFound: No such file or directory (os error 2), path: {missing}"
        result = self.fixture.run("--test-threads", "1", env={"MURL_BINARY": missing}, log=True)
        self.assertEqual(sorted(result.outcomes()), self.fixture.cases(), result.describe())
        for name in self.fixture.cases():
            with self.subTest(case=name):
                if name in gp.DIRECT_STARTS:
                    result.expect_failure(name, gp.DIRECT_STARTS[name] + cause)
                elif name in STARTS:
                    # A shell-only case still reaches the built tool and passes.
                    result.expect_passed(name)
                elif result.outcomes()[name] == "FAILED":
                    # A case named nowhere here fails only by its direct start.
                    self.assertRegex(result.failure_block(name),
                                     r"panicked at [^\n]*:\n[^\n]+" + re.escape(cause) + "\n")

    def test_an_empty_value_is_a_path_too(self):
        self.fixture.layout()
        result = self.run_case("golden_stop_all", env={"MURL_BINARY": ""})
        result.expect_reported("failed to run murl.sh stop --all: NotFound: "
                               "No such file or directory (os error 2)")

    def test_direct_and_shell_starts_name_their_own_tool(self):
        fixture = self.fixture
        fixture.layout(tool=gp.case_branches(
            '*) echo "built $* MURL=$MURL" >> "$GOLDEN_TEST_LOG";;'))
        log = os.path.join(fixture.root, "starts.log")
        other = os.path.join(fixture.root, "other murl")
        gp.write_script(other, '#!/usr/bin/env bash\n'
                               'echo "other $* MURL=$MURL LIVE=$LIVE" >> "$GOLDEN_TEST_LOG"\n'
                               f'exec "{fixture.tool}.real" "$@"\n')
        direct = re.escape(f" MURL={other} LIVE={other} live")
        built = re.escape(f" MURL={fixture.tool}")
        for name in fixture.cases():
            with self.subTest(case=name):
                open(log, "w").close()
                result = self.run_case(name, env={"MURL_BINARY": other, "GOLDEN_TEST_LOG": log})
                result.expect_pass()
                with open(log) as file:
                    starts = sorted(file.read().splitlines())
                if name in STARTS:
                    direct_args, shell_args = STARTS[name]
                    self.assertEqual(starts, sorted(
                        [f"other {args} MURL={other} LIVE={other} live" for args in direct_args]
                        + [f"built {args} MURL={fixture.tool}" for args in shell_args]))
                else:
                    self.assertTrue(starts, "the case starts the tool")
                    for start in starts:
                        self.assertRegex(start, rf"\A(other .+{direct}|built .+{built})\Z")


RECORDER = r"""*)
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
"""


class Environment(SuiteTest):
    def test_every_start_sees_its_own_sandbox(self):
        tool = self.fixture.tool
        self.fixture.layout(tool=gp.case_branches(RECORDER))
        log = os.path.join(self.fixture.root, "environment.log")
        self.run_program(env={"GOLDEN_TEST_LOG": log})
        with open(log) as file:
            records = [dict(line.split("=", 1) for line in block.strip().splitlines())
                       for block in file.read().split("--\n") if block.strip()]
        # Every named case's starts are there (a case named nowhere here
        # may add its own).
        named = collections.Counter(args for direct, shell in STARTS.values()
                                    for args in direct + shell)
        seen = collections.Counter(record["args"] for record in records)
        self.assertEqual(named - seen, collections.Counter(), "starts missing")
        settings = '{"env":{"MURL":"%s","LIVE":"%s live"},"hooks":{}}' % (tool, tool)
        homes = {}
        for record in records:
            with self.subTest(start=record["args"]):
                home = record["home"]
                self.assertRegex(os.path.basename(home), r"\A\.tmp[A-Za-z0-9]{6}\Z")
                self.assertEqual(record["userprofile"], home)
                self.assertEqual(record["vesk"], home + "/.vesk")
                self.assertEqual(record["murl"], tool)
                self.assertEqual(record["live"], tool + " live")
                self.assertEqual(record["pwd"], os.getcwd(), "working directory")
                self.assertEqual(record["settings"], settings)
                self.assertEqual(record["fds"].split(), ["0", "1", "2", "3"],
                                 "inherited descriptors")
                self.assertEqual(int(record["ignored"], 16) & 0x7fffffff, 0, "ignored signals")
            homes.setdefault(record["home"], []).append(record["args"])
        by_args = {record["args"]: record for record in records}
        stdin = {args: base64.b64decode(record["stdin"]) for args, record in by_args.items()}
        self.assertEqual(stdin["deliver recvr senderid"], b"hello world\n")
        self.assertEqual(stdin["deliver nosuchid fromid"], b"msg\n")
        self.assertEqual(stdin["list"], b"", "a direct start reads an empty input")
        self.assertEqual(by_args["list"]["home_entries"].split(),
                         ["./.claude", "./.claude/settings.json"],
                         "a fresh home holds only the settings")
        # The deliver case's three starts share a home; every case has its own.
        deliver_home = by_args["deliver recvr senderid"]["home"]
        self.assertEqual(sorted(homes[deliver_home]),
                         ["deliver recvr senderid", "setup recvr", "stop recvr"])
        self.assertEqual(len(homes), len(self.fixture.cases()), "one home per case")


LIST_HINT_ON_STDERR = f"echo '{HINT}' >&2; exit 0;;"

EXPLAINED = [
    # (what, case, wrapper branches, replaced golden files, environment,
    #  the exact message followed by its explanation)
    ("a changed line of standard output", "golden_list_empty",
     f"list) printf 'a\\nb\\nc'; {LIST_HINT_ON_STDERR}", {"list_empty.stdout": b"a\nb \nc\n"}, {},
     "assertion `left == right` failed\n  left: [97, 10, 98, 10, 99]\n"
     " right: [97, 10, 98, 32, 10, 99, 10]\n\n"
     "standard output differs from the golden file:\n"
     "--- tests/golden/murl/list_empty.stdout\n+++ murl's standard output\n"
     "@@ -1,3 +1,3 @@\n a\n-b\u00b7\n-c\n+b\n+c\n\\ No newline at end of file"),
    ("an exit code", "golden_session_resume_empty", "session-resume) exit 1;;", {}, {},
     gp.exit_code_mismatch("session_resume_empty", 1, 0)
     + "\n\nmurl exited with 1; tests/golden/murl/session_resume_empty.exitcode holds 0"),
    ("no exit code at all", "golden_cleanup_session_empty", "cleanup-session) kill -KILL $$;;",
     {}, {}, gp.exit_code_mismatch("cleanup_session_empty", -1, 0)
     + "\n\nmurl ended without an exit code (killed by a signal); "
       "tests/golden/murl/cleanup_session_empty.exitcode holds 0"),
    ("a missing standard-error marker", "golden_list_empty",
     "list) printf 'one\\ntwo\\r\\n' >&2; exit 0;;", {}, {},
     "list_empty stderr should contain the LIST-05 hint, got: one\ntwo\r\n\n\n"
     f'standard error does not hold "{HINT}"; its last lines:\n  one\n  two\u240d'),
    ("an empty standard error", "golden_list_empty", "list) exit 0;;", {}, {},
     "list_empty stderr should contain the LIST-05 hint, got: \n\n"
     f'standard error does not hold "{HINT}"; it is empty'),
    ("an empty MURL_BINARY", "golden_stop_all", None, {}, {"MURL_BINARY": ""},
     "failed to run murl.sh stop --all: NotFound: No such file or directory (os error 2)\n\n"
     'the program tried: "", from MURL_BINARY, which is set but empty; unset it to test the '
     "stand-in, or set it to murl's path"),
]


class Explain(SuiteTest):
    """GOLDEN_EXPLAIN=1: the exact message, then what it means."""

    def test_each_failure_is_explained_after_its_exact_message(self):
        for what, case, branches, files, env, message in EXPLAINED:
            with self.subTest(what):
                self.fixture.layout(tool=gp.case_branches(branches) if branches else gp.STAND_IN,
                                    golden_files=files)
                self.run_case(case, env={"GOLDEN_EXPLAIN": "1", **env}).expect_reported(message)

    def test_a_tool_that_cannot_be_started_is_named_with_where_it_came_from(self):
        missing = os.path.join(self.fixture.root, "no such murl")
        for tool, env, origin in (
                (gp.STAND_IN, {"MURL_BINARY": missing}, f'"{missing}", from MURL_BINARY'),
                (gp.MISSING, {}, f'"{self.fixture.tool}", the build output, which is not built '
                                 "yet; ./run builds it")):
            with self.subTest(origin=origin):
                self.fixture.layout(tool=tool)
                result = self.run_case("golden_stop_all", env={"GOLDEN_EXPLAIN": "1", **env})
                self.assertIn("\n\nthe program tried: " + origin + "\n", result.err,
                              result.describe())

    def test_without_the_variable_the_message_stands_alone(self):
        self.fixture.layout(tool=gp.case_branches("session-resume) exit 1;;"))
        for value in (None, "0"):
            with self.subTest(value=value):
                result = self.run_case("golden_session_resume_empty",
                                       env={"GOLDEN_EXPLAIN": value})
                result.expect_reported(gp.exit_code_mismatch("session_resume_empty", 1, 0))
                self.assertNotIn("murl exited with", result.err)


class Replay(SuiteTest):
    """GOLDEN_KEEP_HOMES=1: the replay script of a kept home, run by hand,
    does again what the failing case's starts did."""

    def test_the_replay_of_a_kept_failing_case_reproduces_it(self):
        tool = self.fixture.tool
        self.fixture.layout(tool='printf "%s\\n" "$*" >> "$HOME/starts"\n' + gp.case_branches(
            "'stop --all') printf 'out \\n'; printf 'err\\n' >&2; exit 5;;",
            "'deliver recvr senderid') cat; echo \"MURL=$MURL\" >&2; exit 4;;"))
        scenarios = [
            # (case, its failure, what the replay gives: status, stdout,
            #  stderr, the starts recorded in the home by the run and then
            #  by the replay)
            ("golden_stop_all", gp.exit_code_mismatch("stop_all", 5, 0),
             (5, b"out \n", b"err\n", "stop --all\n" * 2)),
            # Through bash -c with its piped input, after a direct setup;
            # the stop after the failure never ran.
            ("golden_deliver", gp.exit_code_mismatch("deliver", 4, 0),
             (4, b"hello world\n", f"READY:recvr\nMURL={tool}\n".encode(),
              "setup recvr\ndeliver recvr senderid\n" * 2)),
        ]

        def replay(folder):
            homes = [os.path.join(folder, name) for name in os.listdir(folder)]
            self.assertEqual(len(homes), 1, homes)
            done = subprocess.run(["sh", os.path.join(homes[0], "replay.sh")],
                                  env=gp.clean_environment(), stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60, cwd="/")
            with open(os.path.join(homes[0], "starts")) as file:
                return homes[0], (done.returncode, done.stdout, done.stderr, file.read())

        for case, message, replayed in scenarios:
            with self.subTest(case):
                result = self.fixture.run("--test-threads", "1", "--exact", case,
                                          env={"GOLDEN_KEEP_HOMES": "1"}, homes=replay)
                home, outcome = result.homes
                self.assertIn(message, result.out)
                self.assertEqual(result.err, f"kept home of {case}: {home}\n"
                                             f"  replay: sh '{home}/replay.sh'\n")
                self.assertEqual(outcome, replayed)


class Streams(SuiteTest):
    def test_megabytes_on_both_streams_do_not_block(self):
        self.fixture.layout(tool=gp.case_branches(
            "'stop nosuchid') head -c 8000000 /dev/zero | tr '\\0' e >&2\n"
            "    head -c 8000000 /dev/zero\n"
            "    echo STOPPED:nosuchid >&2; exit 0;;"))
        self.run_case("golden_stop_nonexistent").expect_pass()

    def test_a_huge_standard_error_is_reported_by_its_start_and_end(self):
        # Up to 64 KiB it is quoted whole; past that, its first and last
        # 32 KiB with the count of the bytes between on a line of its own.
        for size, quoted in ((65536, "e" * 65536),
                             (300000, "e" * 32768 + "\n[... 234464 bytes left out ...]\n"
                              + "e" * 32768)):
            with self.subTest(size=size):
                self.fixture.layout(tool=gp.case_branches(
                    f"'stop nosuchid') head -c {size} /dev/zero | tr '\\0' e >&2; exit 0;;"))
                result = self.run_case("golden_stop_nonexistent")
                result.expect_reported("stop_nonexistent stderr should contain "
                                       "'STOPPED:nosuchid', got: " + quoted)


GROUPS = {
    "stand_in": StandIn,
    "broken_tools": BrokenTools,
    "golden_files": GoldenFiles,
    "murl_binary": MurlBinary,
    "explain": Explain,
    "replay": Replay,
    "environment": Environment,
    "streams": Streams,
}


def main(argv):
    if len(argv) == 3 and argv[1] == "real":
        SuiteTest.fixture = gp.Fixture(argv[2])
        group = Real
    elif len(argv) >= 3 and argv[1] == "stand_in_tool":
        StandInTool.command = argv[2:]
        group = StandInTool
    elif len(argv) == 6 and argv[1] in GROUPS:
        SuiteTest.fixture = gp.Fixture(*argv[2:6])
        StandInTool.command = [argv[4]]
        group = GROUPS[argv[1]]
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return gp.run_test_case(group)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
