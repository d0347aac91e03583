#!/usr/bin/env python3
"""Tests of the whole-program test support: its expectations must reject
what differs from them, and its runs must keep the caller's settings out
and catch sandbox homes left behind."""

import os
import re
import shutil
import sys
import tempfile
import unittest
from unittest import mock

import golden_program as gp

SUMMARY_OK = ("\ntest result: ok. 9 passed; 0 failed; 0 ignored; 0 measured; "
              "0 filtered out; finished in 0.52s\n\n")
SUMMARY_FAILED = ("\ntest result: FAILED. 8 passed; 1 failed; 0 ignored; 0 measured; "
                  "0 filtered out; finished in 1.03s\n\n")
MESSAGE = gp.exit_code_mismatch("stop_all", 5, 0)
REPORT = f"\nthread 'golden_stop_all' (77) panicked at tests/golden_murl.cpp:300:5:\n{MESSAGE}\n"


def result(status=0, out="", err="", log=None):
    return gp.Result(status, out.encode(), err.encode(), log)


def captured(thread="golden_stop_all", position="tests/golden_murl.cpp:300:5", message=MESSAGE):
    """A pretty report in which golden_stop_all failed."""
    return ("\nrunning 9 tests\n"
            "\nfailures:\n\n---- golden_stop_all stdout ----\n"
            f"\nthread '{thread}' (77) panicked at {position}:\n{message}\n"
            "\n\nfailures:\n    golden_stop_all\n" + SUMMARY_FAILED)


class Expectations(unittest.TestCase):
    def test_each_expectation_holds_for_its_run_and_rejects_a_difference(self):
        cases = [
            # (what, run, expectation, holds)
            ("summary", result(0, SUMMARY_OK), lambda r: r.expect_summary(9, 0), True),
            ("summary with other counts", result(0, SUMMARY_OK),
             lambda r: r.expect_summary(8, 1), False),
            ("summary with the wrong status", result(101, SUMMARY_OK),
             lambda r: r.expect_summary(9, 0), False),
            ("failed summary", result(101, SUMMARY_FAILED),
             lambda r: r.expect_summary(8, 1), True),
            ("summary not at the end", result(0, SUMMARY_OK + "more\n"),
             lambda r: r.expect_summary(9, 0), False),
            ("io error", result(101, err=gp.IO_ERROR + gp.os_message(28) + "\n"),
             lambda r: r.expect_io_error(28), True),
            ("io error with more on stderr",
             result(101, err=gp.IO_ERROR + gp.os_message(28) + "\nmore\n"),
             lambda r: r.expect_io_error(28), False),
            ("io error of another kind", result(101, err=gp.IO_ERROR + gp.os_message(9) + "\n"),
             lambda r: r.expect_io_error(28), False),
            ("pass", result(0, err="some output\n"), lambda r: r.expect_pass(), True),
            ("pass with a report", result(0, err=REPORT), lambda r: r.expect_pass(), False),
            ("report", result(101, err=REPORT), lambda r: r.expect_reported(MESSAGE, 1), True),
            ("report of a longer message", result(101, err=REPORT.replace(" 0\n", " 0 more\n")),
             lambda r: r.expect_reported(MESSAGE), False),
            ("report elsewhere", result(101, err=REPORT.replace("golden_murl.cpp", "other.cpp")),
             lambda r: r.expect_reported(MESSAGE), False),
            ("report counted", result(101, err=REPORT + REPORT),
             lambda r: r.expect_reported(MESSAGE, 1), False),
            ("report with status 0", result(0, err=REPORT),
             lambda r: r.expect_reported(MESSAGE), False),
            ("captured failure", result(101, captured(), log="failed golden_stop_all\n"),
             lambda r: r.expect_failure("golden_stop_all", MESSAGE), True),
            ("captured failure on another thread",
             result(101, captured(thread="main"), log="failed golden_stop_all\n"),
             lambda r: r.expect_failure("golden_stop_all", MESSAGE), False),
            ("captured failure on the thread named",
             result(101, captured(thread="main"), log="failed golden_stop_all\n"),
             lambda r: r.expect_failure("golden_stop_all", MESSAGE, thread="main"), True),
            ("captured failure with another message",
             result(101, captured(message="other"), log="failed golden_stop_all\n"),
             lambda r: r.expect_failure("golden_stop_all", MESSAGE), False),
            ("captured failure without its log entry", result(101, captured(), log=""),
             lambda r: r.expect_failure("golden_stop_all", MESSAGE), False),
            ("captured failure of another case",
             result(101, captured(), log="failed golden_setup\n"),
             lambda r: r.expect_failure("golden_setup", MESSAGE), False),
            ("passed", result(0, "test golden_setup ... ok\n", log="ok golden_setup\n"),
             lambda r: r.expect_passed("golden_setup"), True),
            ("passed without its log entry", result(0, "test golden_setup ... ok\n", log=""),
             lambda r: r.expect_passed("golden_setup"), False),
        ]
        for what, run, expectation, holds in cases:
            with self.subTest(what):
                if holds:
                    expectation(run)
                else:
                    with self.assertRaises(AssertionError):
                        expectation(run)


class Runs(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="golden-program-test-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def program(self, body):
        path = os.path.join(self.folder, "program")
        gp.write_script(path, "#!/bin/sh\n" + body + "\n")
        return gp.Fixture(path)

    def test_the_caller_s_settings_stay_out_and_env_adds_or_removes(self):
        fixture = self.program(
            'echo "$TEST_THREADS|$MURL_BINARY|$TERM|$GOLDEN_KEEP_HOMES|$KEPT|$ADDED|$GONE"')
        caller = {"TEST_THREADS": "3", "MURL_BINARY": "/x", "TERM": "xterm",
                  "GOLDEN_KEEP_HOMES": "1", "KEPT": "k", "GONE": "g"}
        with mock.patch.dict(os.environ, caller):
            done = fixture.run(env={"ADDED": "a", "GONE": None})
        self.assertEqual(done.out, "||||k|a|\n")

    def test_a_log_file_comes_first_and_is_read_back(self):
        fixture = self.program('[ "$1" = --logfile ] && printf "ok one\\n" > "$2"; echo "$3"')
        done = fixture.run("--list", log=True)
        self.assertEqual((done.out, done.log), ("--list\n", "ok one\n"))

    def test_the_emulator_starts_the_program(self):
        fixture = self.program("exit 3")
        emulator = os.path.join(self.folder, "emulator")
        gp.write_script(emulator, '#!/bin/sh\necho "started $(basename "$1") $2"\n')
        done = gp.Fixture(fixture.program, emulator=[emulator]).run("--list")
        self.assertEqual((done.status, done.out), (0, "started program --list\n"))

    def test_a_sandbox_home_left_behind_fails_the_run(self):
        fixture = self.program('mkdir "$TMPDIR/.tmpABCDEF"')
        with self.assertRaisesRegex(AssertionError, r"left behind: \.tmpABCDEF"):
            fixture.run()

    def test_only_folders_named_as_homes_count_as_homes_left(self):
        # What a sanitizer's runtime writes into TMPDIR, and a home-like name
        # that is no folder, are no homes.
        fixture = self.program('touch "$TMPDIR/tsan.rodata.30009" "$TMPDIR/.tmpFILE01"; '
                               'mkdir "$TMPDIR/.tmpABCDEF" "$TMPDIR/.tmpTOOLONG" "$TMPDIR/tmpABCDEF"')
        done = fixture.run(homes=gp.homes_in)
        self.assertEqual([os.path.basename(home) for home in done.homes], [".tmpABCDEF"])
        fixture = self.program('touch "$TMPDIR/tsan.rodata.30009"; mkdir "$TMPDIR/.tmpTOOLONG"')
        self.assertEqual(fixture.run().status, 0)

    def test_homes_left_can_be_looked_at_instead(self):
        fixture = self.program('mkdir "$TMPDIR/.tmpABCDEF"')
        done = fixture.run(homes=os.listdir)
        self.assertEqual(done.homes, [".tmpABCDEF"])

    def test_a_program_that_does_not_end_fails_the_run(self):
        fixture = self.program("exec sleep 30")
        with self.assertRaisesRegex(AssertionError, "did not end within 1 s"):
            fixture.run(timeout=1)

    def test_compiled_cases_come_from_the_program_s_listing_asked_once(self):
        calls = os.path.join(self.folder, "calls")
        listing = [
            '{ "type": "suite", "event": "discovery" }',
            '{ "type": "test", "event": "discovered", "name": "golden_a", '
            '"source_path": "tests\\\\golden_murl.cpp" }',
            '{ "type": "test", "event": "discovered", "name": "golden_file", '
            '"source_path": "tests/golden/cases/file.toml" }',
            '{ "type": "test", "event": "discovered", "name": "golden_b", '
            '"source_path": "tests\\\\golden_murl.cpp" }',
            '{ "type": "suite", "event": "completed" }',
        ]

        def program(name, body):
            # A program of its own name each: the answer is kept by path.
            path = os.path.join(self.folder, name)
            gp.write_script(path, "#!/bin/sh\n" + body + "\n")
            return gp.Fixture(path)

        fixture = program("lists",
                          f'echo "$ALLOW_UNSTABLE $* $(ls -A "$GOLDEN_CASES")" >> "{calls}"\n'
                          + "".join(f"printf '%s\\n' '{line}'\n" for line in listing))
        self.assertEqual(fixture.cases(), ["golden_a", "golden_b"])
        self.assertEqual(fixture.cases(), ["golden_a", "golden_b"])
        with open(calls) as file:
            self.assertEqual(file.read(), "1 -Z unstable-options --list --format json \n",
                             "one listing, through the gate, from an empty cases folder")
        for name, body in (("lists nothing", "exit 0"),
                           ("fails", f"printf '%s\\n' '{listing[1]}'; exit 101")):
            with self.subTest(program=name):
                with self.assertRaisesRegex(AssertionError, "listed no compiled cases"):
                    program(name, body).cases()

    def test_layout_puts_the_tool_and_golden_files_in_place(self):
        golden = os.path.join(self.folder, "golden")
        os.mkdir(golden)
        for name in ("setup.exitcode", "list_empty.stdout"):
            with open(os.path.join(golden, name), "w") as file:
                file.write("0\n")
        stand_in = os.path.join(self.folder, "stand-in")
        gp.write_script(stand_in, '#!/bin/sh\necho "stand-in $*"\n')
        fixture = gp.Fixture(stand_in, os.path.join(self.folder, "root"), stand_in, golden)

        def tool_says(*args):
            done = gp.Fixture(fixture.tool).run(*args)
            return done.status, done.out

        fixture.layout(golden_files={"setup.exitcode": b"2\n", "list_empty.stdout": None,
                                     "new.stdout": b"x"})
        self.assertEqual(sorted(os.listdir(fixture.golden_dir)), ["new.stdout", "setup.exitcode"])
        with open(fixture.golden_file("setup.exitcode"), "rb") as file:
            self.assertEqual(file.read(), b"2\n")
        self.assertEqual(tool_says("list"), (0, "stand-in list\n"))

        fixture.layout(tool=gp.case_branches("list) echo wrapped; exit 3;;"))
        self.assertEqual(sorted(os.listdir(fixture.golden_dir)),
                         ["list_empty.stdout", "setup.exitcode"], "laid out afresh")
        self.assertEqual(tool_says("list"), (3, "wrapped\n"))
        self.assertEqual(tool_says("stop", "a"), (0, "stand-in stop a\n"))

        fixture.layout(tool=gp.MISSING)
        self.assertFalse(os.path.exists(fixture.tool))
        fixture.layout(tool=gp.NOT_EXECUTABLE)
        self.assertEqual(os.stat(fixture.tool).st_mode & 0o111, 0)


class JunitSchema(unittest.TestCase):
    # A schema of its own, so that these run where the project's is missing.
    SCHEMA = (b'<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">'
              b'<xs:element name="testsuites"><xs:complexType>'
              b'<xs:attribute name="tests" type="xs:int"/></xs:complexType></xs:element>'
              b'</xs:schema>')

    def setUp(self):
        if shutil.which("xmllint") is None:
            self.skipTest("xmllint is needed (package libxml2-utils)")
        folder = tempfile.mkdtemp(prefix="golden-program-test-")
        self.addCleanup(shutil.rmtree, folder)
        self.schema = os.path.join(folder, "schema.xsd")
        with open(self.schema, "wb") as file:
            file.write(self.SCHEMA)

    def test_a_document_is_held_against_the_schema(self):
        gp.check_junit_schema(b'<testsuites tests="3"/>\n', self.schema)
        for document in (b'<testsuites tests="three"/>', b"<testsuite/>", b"<testsuites>"):
            with self.subTest(document=document):
                with self.assertRaisesRegex(AssertionError, "not valid against the JUnit schema"):
                    gp.check_junit_schema(document, self.schema)

    def test_a_missing_schema_skips_the_check_and_says_where_it_was_looked_for(self):
        missing = os.path.join(os.path.dirname(self.schema), "absent", "junit-10.xsd")
        with self.assertRaisesRegex(unittest.SkipTest, re.escape(missing) + ".*skipped"):
            gp.check_junit_schema(b"<testsuites>", missing)


class Approved(unittest.TestCase):
    TEXTS = {"plain": "running 9 tests\n", "no final line feed": "a\nb",
             "controls and a header inside": "\x1b[31m\r\x00\n### x (3 bytes)\n", "empty": ""}

    def setUp(self):
        folder = tempfile.mkdtemp(prefix="golden-program-test-")
        self.addCleanup(shutil.rmtree, folder)
        self.path = os.path.join(folder, "expected", "case.txt")

    def approve(self, texts):
        with mock.patch.dict(os.environ, {gp.APPROVE_VARIABLE: "1"}):
            approved = gp.ApprovedFile(self.path)
            for label, text in texts.items():
                approved.check(label, text + "different")  # nothing is compared
                approved.check(label, text)
            approved.save()

    def test_approved_texts_come_back_exactly_and_a_difference_fails(self):
        self.approve(self.TEXTS)
        with mock.patch.dict(os.environ, {gp.APPROVE_VARIABLE: "0"}):
            approved = gp.ApprovedFile(self.path)
            for label, text in self.TEXTS.items():
                with self.subTest(label):
                    approved.check(label, text)
                    for other in [text + "\n", "x" + text] + ([text[:-1]] if text else []):
                        with self.assertRaisesRegex(AssertionError, "differs from the approved"):
                            approved.check(label, other)
            approved.save()  # without APPROVE it leaves the file alone
        self.assertEqual(gp.ApprovedFile(self.path).sections, self.TEXTS)

    def test_a_missing_output_fails_and_says_how_to_approve(self):
        self.approve({"kept": "x"})
        with mock.patch.dict(os.environ, {gp.APPROVE_VARIABLE: ""}):
            for path in (self.path, self.path + ".missing"):
                with self.subTest(path=path):
                    with self.assertRaisesRegex(AssertionError, "no approved output 'other'.*APPROVE=1"):
                        gp.ApprovedFile(path).check("other", "x")

    def test_approving_drops_what_the_run_no_longer_checks(self):
        self.approve({"old": "1", "kept": "2"})
        self.approve({"kept": "3"})
        self.assertEqual(gp.ApprovedFile(self.path).sections, {"kept": "3"})


class GroupStatus(unittest.TestCase):
    def test_a_group_answers_ctest_s_status(self):
        def group(*outcomes):
            methods = {f"test_{index}": (lambda self, outcome=outcome: outcome(self))
                       for index, outcome in enumerate(outcomes)}
            return type("Group", (unittest.TestCase,), methods)

        def passes(test):
            pass

        def skips(test):
            test.skipTest("not here")

        def fails(test):
            test.fail("wrong")

        for outcomes, status in (((passes, skips), 0), ((skips, skips), gp.SKIP_STATUS),
                                 ((skips, fails), 1), ((passes, fails), 1)):
            with self.subTest(outcomes=[o.__name__ for o in outcomes]):
                with open(os.devnull, "w") as quiet, mock.patch("sys.stderr", quiet):
                    self.assertEqual(gp.run_test_case(group(*outcomes), verbosity=0), status)
        # A group of several classes answers for all of them together.
        for groups, status in ((((skips,), (skips, skips)), gp.SKIP_STATUS),
                               (((skips,), (passes,)), 0), (((passes,), (fails,)), 1)):
            with self.subTest(classes=groups):
                with open(os.devnull, "w") as quiet, mock.patch("sys.stderr", quiet):
                    self.assertEqual(gp.run_test_case(*(group(*g) for g in groups),
                                                      verbosity=0), status)


if __name__ == "__main__":
    unittest.main(verbosity=2)
