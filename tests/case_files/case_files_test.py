#!/usr/bin/env python3
"""Whole-program tests of golden cases written as files.

usage: case_files_test.py GROUP PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR EXAMPLES
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The broken tools it shares with the suite's own tests, one folder up.
sys.path.insert(0, os.path.join(HERE, ".."))
import golden_program as gp  # noqa: E402
from golden_suite_test import BROKEN_TOOLS  # noqa: E402

OUTCOME = re.compile(r"^test (\S+) \.\.\. (ok|FAILED)$", re.M)


class CaseFileTest(unittest.TestCase):
    fixture = None
    examples = None

    SHOWN = os.path.join("tests", "golden", "cases")  # the folder as reports show it

    @property
    def cases_dir(self):
        """The folder the program reads case files from by default."""
        return os.path.join(self.fixture.root, "tests", "golden", "cases")

    def outcomes(self, result):
        return dict(OUTCOME.findall(result.out))

    def write_case(self, name, text, folder=None):
        folder = folder or self.cases_dir
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".toml")
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path


class Twins(CaseFileTest):
    """Each example case passes and fails exactly where its compiled twin
    does: against the stand-in, and against every broken tool the compiled
    cases are tested with."""

    def test_each_file_case_passes_and_fails_with_its_compiled_twin(self):
        env = {"GOLDEN_CASES": self.examples}
        self.fixture.layout()
        result = self.fixture.run("--test-threads", "2", env=env)
        outcomes = self.outcomes(result)
        examples = [name for name in os.listdir(self.examples) if name.endswith(".toml")]
        self.assertEqual(len(outcomes), len(self.fixture.cases()) + len(examples),
                         result.describe())
        self.assertEqual(set(outcomes.values()), {"ok"}, result.describe())
        for case, branches, message in BROKEN_TOOLS:
            twin = case.replace("golden_", "golden_file_", 1)
            with self.subTest(case=case, tool=branches.splitlines()[0]):
                self.fixture.layout(tool=gp.case_branches(branches))
                result = self.fixture.run("--exact", case, twin, env=env)
                outcomes = self.outcomes(result)
                expected = "ok" if message is None else "FAILED"
                self.assertEqual(outcomes, {case: expected, twin: expected}, result.describe())


class Workflow(CaseFileTest):
    """Adding a case: one case file, one run in update mode, then it passes."""

    def test_a_new_case_is_written_by_the_update_mode_and_then_passes(self):
        self.fixture.layout()
        self.write_case("list_twice", 'description = "list, in a new case"\nargs = ["list"]\n')
        golden = os.path.join(self.cases_dir, "list_twice")

        first = self.fixture.run("--exact", "golden_list_twice")
        self.assertEqual(first.status, 101, first.describe())
        self.assertIn("list_twice.exitcode does not exist: run the case once with "
                      "GOLDEN_UPDATE=1", first.out)

        updated = self.fixture.run("--exact", "golden_list_twice", env={"GOLDEN_UPDATE": "1"})
        self.assertEqual(updated.status, 0, updated.describe())
        shown = "updated tests/golden/cases/list_twice"
        self.assertEqual(updated.err, "".join(f"{shown}.{ext}\n"
                                              for ext in ("exitcode", "stdout", "stderr")))
        expected = {"exitcode": b"0\n", "stdout": b"",
                    "stderr": b"No online listeners. Pass --all to include offline.\n"}
        for ext, content in expected.items():
            with open(f"{golden}.{ext}", "rb") as file:
                self.assertEqual(file.read(), content, ext)

        again = self.fixture.run("--exact", "golden_list_twice")
        self.assertEqual(again.status, 0, again.describe())
        self.assertEqual(self.outcomes(again), {"golden_list_twice": "ok"})

        # The exact standard error is held: a changed one fails the case.
        with open(golden + ".stderr", "wb") as file:
            file.write(b"something else\n")
        changed = self.fixture.run("--exact", "golden_list_twice", "--no-capture")
        changed_report = ("assertion `left == right` failed: standard error mismatch for "
                          "list_twice\n  left: No online listeners. Pass --all to include "
                          "offline.\n\n right: something else\n")
        self.assertIn(changed_report, changed.err)
        self.assertIn(f"panicked at {os.path.join(self.SHOWN, 'list_twice.toml')}:2:1:",
                      changed.err)


class Errors(CaseFileTest):
    """Malformed case files fail as their own case, naming file, line and
    problem; a name taken twice ends the program at start."""

    MALFORMED = [
        ('args = ["list"]\nstdot = "ignore"\n', 2, "unknown key `stdot`"),
        ('description = "no start"\n', 1, "`args` is missing: the tool's arguments, as a list of strings"),
        ('args = "list"\n', 1, "`args` must be a list of strings"),
        ('args = ["list",\n  3]\n', 2, "`args` must be a list of strings"),
        ('args = ["list"]\nstdout = "sometimes"\n', 2, '`stdout` must be "exact" or "ignore"'),
        ('args = ["list"]\n[[before]]\nargs = ["setup"]\nexit = "never"\n', 4,
         '`exit` must be an exit code or "any"'),
        ('args = ["list"]\n[[files]]\ncontent = "x"\n', 2, "`path` is missing: a path relative to the home"),
        ('args = ["list"\n', 1, None),  # the parser's own words
        # Paths that would leave the home, and values no process can carry.
        ('args = ["list"]\n[[files]]\npath = "/etc/hostname"\ncontent = ""\n', 3,
         "`path` must be relative to the home, not absolute"),
        ('args = ["list"]\n[[files]]\npath = "a/../../etc/hostname"\n', 3,
         "`path` must not hold a `..` part, which would leave the home"),
        ('args = ["list",\n  "a\\u0000b"]\n', 2,
         "`args` holds a NUL character, which no argument of a process can carry"),
        ('args = ["list"]\n[env]\nX = "a\\u0000b"\n', 3,
         "`env` value of X holds a NUL character, which no environment variable can carry"),
        ('args = ["list"]\n[env]\n"X=Y" = "1"\n', 3,
         '`env` name "X=Y" cannot name an environment variable: a name must not be empty or '
         "hold `=` or a NUL character"),
        # Too deep for the parser's stack, too large to read at start.
        ('args = ["list"]\n' + "a." * 300000 + "a = 1\n", 2,
         "the file nests its tables, arrays and dotted keys more than 64 levels deep"),
        ('args = ["list"]\n#' + "x" * (1 << 20) + "\n", 1,
         "the file is larger than 1 MiB (1048576 bytes), the most a case file may hold"),
    ]

    def test_a_malformed_file_fails_as_its_own_case_naming_file_line_and_problem(self):
        self.fixture.layout()
        for number, (text, line, problem) in enumerate(self.MALFORMED):
            path = self.write_case(f"bad{number}", text)
        result = self.fixture.run("--no-capture", env={})
        outcomes = self.outcomes(result)
        for number, (text, line, problem) in enumerate(self.MALFORMED):
            with self.subTest(text=text[:80]):
                path = os.path.join(self.SHOWN, f"bad{number}.toml")
                self.assertEqual(outcomes.get(f"golden_bad{number}"), "FAILED", result.describe())
                prefix = f"malformed case file {path}:{line}: "
                self.assertIn(f"panicked at {path}:{line}:1:\n{prefix}{problem or ''}", result.err)
        for name in self.fixture.cases():
            self.assertEqual(outcomes.get(name), "ok", name)

    def test_a_missing_step_exit_or_file_fails_the_case_naming_it(self):
        self.fixture.layout()
        cases = {
            "step": ('args = ["list"]\n[[before]]\nargs = ["foobar"]\n', 3,
                     "assertion `left == right` failed: step 1 (foobar) ended with another exit code"
                     "\n  left: 2\n right: 0"),
            "home_file": ('args = ["list"]\nstdout = "ignore"\nstderr_contains = []\n'
                          '[[files]]\npath = "nothing/here"\n', 4,
                          "assertion failed: the home holds nothing/here"),
            "content": ('args = ["setup", "testid"]\nstdout = "ignore"\nstderr_contains = []\n'
                        '[[files]]\npath = ".claude/settings.json"\ncontent = "{}"\n', 4,
                        "assertion `left == right` failed: content mismatch for .claude/settings.json"),
        }
        for name, (text, _, _) in cases.items():
            self.write_case(name, text)
            for ext, content in (("exitcode", "0\n"), ("stdout", ""), ("stderr", "")):
                with open(os.path.join(self.cases_dir, f"{name}.{ext}"), "w") as file:
                    file.write(content)
        result = self.fixture.run("--no-capture", "--exact", *("golden_" + n for n in cases))
        for name, (_, line, message) in cases.items():
            with self.subTest(case=name):
                path = os.path.join(self.SHOWN, name + ".toml")
                self.assertIn(f"panicked at {path}:{line}:1:\n{message}", result.err)

    def test_a_link_the_tool_made_in_the_home_is_reported_and_never_followed(self):
        # The tool links a file and a folder outside its home; the case
        # asks for their content, which must never reach the report.
        outside = tempfile.mkdtemp(prefix="golden-outside-")
        self.addCleanup(shutil.rmtree, outside)
        secret = os.path.join(outside, "secret")
        with open(secret, "w") as file:
            file.write("SECRET-CONTENT\n")
        self.fixture.layout(tool=gp.case_branches(
            'links) ln -s "$OUTSIDE/secret" "$HOME/leak"; mkdir "$HOME/d"; '
            'ln -s "$OUTSIDE" "$HOME/d/out"; ln -s . "$HOME/self"; truncate -s 2G "$HOME/big"; '
            'exit 0;;'))
        head = (f'args = ["links"]\nstdout = "ignore"\nstderr_contains = []\n'
                f'[env]\nOUTSIDE = "{outside}"\n[[files]]\n')
        cases = {
            "leak": ('path = "leak"\ncontent = "x"\n', 6,
                     "the home's leak is a symbolic link, which a case does not follow"),
            "leak_exists": ('path = "leak"\n', 6,
                            "the home's leak is a symbolic link, which a case does not follow"),
            "folder": ('path = "d/out/secret"\ncontent = "x"\n', 6,
                       "the home's d/out (on the way to d/out/secret) is a symbolic link, "
                       "which a case does not follow"),
            "inside": ('path = "self/d"\n', 6,
                       "the home's self (on the way to self/d) is a symbolic link, "
                       "which a case does not follow"),
        }
        for name, (tail, _, _) in cases.items():
            self.write_case(name, head + tail)
            with open(os.path.join(self.cases_dir, f"{name}.exitcode"), "w") as file:
                file.write("0\n")
        # A file beyond the stream cap is not read: the case names the cap.
        self.write_case("big", head + 'path = "big"\ncontent = "x"\n')
        with open(os.path.join(self.cases_dir, "big.exitcode"), "w") as file:
            file.write("0\n")
        result = self.fixture.run("--no-capture", "--exact", "golden_big",
                                  *("golden_" + n for n in cases))
        self.assertNotIn("SECRET-CONTENT", result.out + result.err)
        self.assertRegex(result.err, r"panicked at \S*big\.toml:6:1:\nFailed to read \S*/big: "
                                     r"the file is larger than 1073741824 bytes\n")
        for name, (_, line, message) in cases.items():
            with self.subTest(case=name):
                path = os.path.join(self.SHOWN, name + ".toml")
                self.assertIn(f"panicked at {path}:{line}:1:\n{message}\n", result.err)
        self.assertEqual(set(self.outcomes(result).values()), {"FAILED"}, result.describe())

    def test_a_file_name_with_a_line_break_fails_under_a_name_on_one_line(self):
        self.fixture.layout()
        self.write_case("two\nlines", 'args = ["list"]\n')
        result = self.fixture.run("--no-capture", "--exact", "golden_two\\u{a}lines")
        self.assertEqual(self.outcomes(result), {"golden_two\\u{a}lines": "FAILED"},
                         result.describe())
        self.assertIn(f"panicked at {os.path.join(self.SHOWN, 'two')}\\u{{a}}lines.toml:1:1:\n",
                      result.err)
        self.assertIn("the file's name holds a control character (shown as \\u{..}), which "
                      "would break the lines of reports: rename the file\n", result.err)
        listed = self.fixture.run("--list", "--format", "terse")
        self.assertIn("golden_two\\u{a}lines: test\n", listed.out)
        self.assertNotIn("two\n", listed.out + result.out)

    def test_two_cases_of_one_name_end_the_program_at_start_naming_both(self):
        self.fixture.layout()
        self.write_case("setup", 'args = ["setup", "testid"]\n')
        path = os.path.join(self.SHOWN, "setup.toml")
        for args in ((), ("--list",), ("--exact", "golden_list_empty")):
            with self.subTest(args=args):
                result = self.fixture.run(*args)
                self.assertEqual(result.status, 101)
                self.assertEqual(result.out, "")
                self.assertEqual(result.err, "error: two cases are named golden_setup: "
                                 f"tests\\golden_murl.cpp:195 and {path}:1\n")

    def test_a_cases_folder_that_does_not_exist_holds_no_cases(self):
        self.fixture.layout()
        result = self.fixture.run(env={"GOLDEN_CASES": os.path.join(self.fixture.root, "none")})
        result.expect_summary(len(self.fixture.cases()), 0)


class Partition(CaseFileTest):
    """GOLDEN_PARTITION=K/N runs the K-th of N parts, each case in exactly
    one part, chosen by its name alone."""

    def listed(self, partition=None):
        env = {"GOLDEN_PARTITION": partition} if partition else {}
        result = self.fixture.run("--list", "--format", "terse", env=env)
        self.assertEqual(result.status, 0, result.describe())
        return {line[:-len(": test")] for line in result.out.splitlines()}

    def test_every_case_runs_in_exactly_one_part_for_any_count(self):
        self.fixture.layout()
        for number in range(30):
            self.write_case(f"extra_{number}", 'args = ["list"]\n')
        everything = self.listed()
        self.assertEqual(len(everything), len(self.fixture.cases()) + 30)
        for count in range(1, 6):
            with self.subTest(count=count):
                parts = [self.listed(f"{index}/{count}") for index in range(1, count + 1)]
                self.assertEqual(sum(len(part) for part in parts), len(everything))
                self.assertEqual(set().union(*parts), everything)
                if count > 1:
                    self.assertTrue(all(len(part) < len(everything) for part in parts))
        # A new case moves no other between parts.
        before = [self.listed(f"{index}/3") for index in range(1, 4)]
        self.write_case("newcomer", 'args = ["list"]\n')
        after = [self.listed(f"{index}/3") - {"golden_newcomer"} for index in range(1, 4)]
        self.assertEqual(before, after)

    def test_the_run_counts_the_other_parts_as_filtered_out(self):
        self.fixture.layout()
        part = self.listed("2/3")
        result = self.fixture.run(env={"GOLDEN_PARTITION": "2/3"})
        self.assertEqual(result.status, 0, result.describe())
        self.assertIn(f"test result: ok. {len(part)} passed; 0 failed; 0 ignored; 0 measured; "
                      f"{len(self.fixture.cases()) - len(part)} filtered out;", result.out)
        self.assertEqual(set(self.outcomes(result)), part)

    def test_a_malformed_value_ends_the_program_at_start(self):
        self.fixture.layout()
        for value in ("0/3", "4/3", "1/0", "", "3", "a/b", "1/3x", "+1/3", "-1/3", " 1/3",
                      "1/99999999999999999999"):
            with self.subTest(value=value):
                result = self.fixture.run("--list", env={"GOLDEN_PARTITION": value})
                self.assertEqual(result.status, 101)
                self.assertEqual(result.out, "")
                self.assertEqual(result.err, "error: GOLDEN_PARTITION takes K/N with "
                                 f'1 <= K <= N, not "{value}"\n')


GROUPS = {"twins": Twins, "workflow": Workflow, "errors": Errors, "partition": Partition}


def main(argv):
    if len(argv) != 7 or argv[1] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    CaseFileTest.fixture = gp.Fixture(*argv[2:6])
    CaseFileTest.examples = os.path.abspath(argv[6])
    return gp.run_test_case(GROUPS[argv[1]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
