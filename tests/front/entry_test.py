#!/usr/bin/env python3
"""Whole-program checks of the runner's entry against the probe program.

The probe registers alpha, beta_fails, beta_ok and gamma. These checks hold
for any report layout: they look at exit statuses, at standard error, and at
which names the listing shows in which order.

Usage: entry_test.py GROUP [EMULATOR...] (GROUP: a TestCase class name); FRONT_PROBE names
the probe, which the emulator, when given, starts (a Windows build under Wine).
"""
import os
import signal
import sys
import tempfile
import unittest

import golden_program as gp

PROBE = os.environ.get("FRONT_PROBE", "")
EMULATOR = sys.argv[2:]
WINDOWS = PROBE.endswith(".exe")
# The probe's name as the probe sees it: under Wine, the Linux folders are
# its Z: drive.
SHOWN_PROBE = "Z:" + PROBE.replace("/", "\\") if EMULATOR else PROBE
NAMES = ["alpha", "beta_fails", "beta_ok", "gamma"]


def run(args, env=None, **kwargs):
    """Runs the probe in a clean environment; answers (status, stdout
    bytes, stderr bytes)."""
    done = gp.Fixture(PROBE, emulator=EMULATOR).run(*args, env=env, timeout=30, **kwargs)
    return done.status, done.raw_out, done.raw_err


def listed_names(stdout):
    """The probe's names in the order the listing shows them."""
    text = stdout.decode()
    found = [(text.find(name + ":"), name) for name in NAMES if (name + ":") in text]
    return [name for _, name in sorted(found)]


GATE = ["-Z", "unstable-options"]
OPEN = {"ALLOW_UNSTABLE": ""}


class Help(unittest.TestCase):
    def test_help_is_shown_with_status_0(self):
        for args in (["-h"], ["--help"], ["--h"], ["-hq"], ["-h", "--test-threads", "0"]):
            with self.subTest(args=args):
                status, out, err = run(args)
                self.assertEqual(status, 0)
                self.assertTrue(out.startswith(b"Usage: " + SHOWN_PROBE.encode() +
                                               b" [OPTIONS] [FILTERS...]\n\nOptions:\n"), out)
                self.assertIn(b"\nTest Attributes:\n", out)
                self.assertEqual(err, b"")

    def test_scanning_errors_come_before_help(self):
        status, out, err = run(["-h", "--verbose"])
        self.assertEqual((status, out, err), (101, b"", b"error: Unrecognized option: 'verbose'\n"))


class Rejections(unittest.TestCase):
    def test_each_rejection_prints_its_message_and_ends_with_101(self):
        cases = [
            (["--verbose"], {}, "Unrecognized option: 'verbose'"),
            (["-x"], {}, "Unrecognized option: 'x'"),
            (["--test-threads"], {}, "Argument to option 'test-threads' missing"),
            (["--exact=yes"], {}, "Option 'exact' does not take an argument"),
            (["--quiet", "-q"], {}, "Option 'quiet' given more than once"),
            (["--test-threads", "0"], {}, "argument for --test-threads must not be 0"),
            (["--test-threads", "4x"], {},
             "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"),
            (["--color", "yes"], {}, "argument for --color must be auto, always, or never (was yes)"),
            (["--format", "xml"], {},
             "argument for --format must be pretty, terse, json or junit (was xml)"),
            (["--include-ignored", "--ignored"], {},
             "the options --include-ignored and --ignored are mutually exclusive"),
            (GATE, {}, "the option `Z` is accepted only where unstable features are allowed "
                       "(set ALLOW_UNSTABLE)"),
            (["-Z", "experimental"], OPEN, "Unrecognized option to `Z`"),
            (["--shuffle"], OPEN, 'the "shuffle" flag is accepted only with -Z unstable-options'),
            (["--format", "json"], {}, 'the "json" format is accepted only with -Z unstable-options'),
            (GATE + ["--shuffle-seed", "x"], OPEN,
             "argument for --shuffle-seed must be a number (error: invalid digit found in string)"),
        ]
        for args, env, message in cases:
            with self.subTest(args=args):
                status, out, err = run(args, env)
                self.assertEqual(status, 101)
                self.assertEqual(out, b"")
                self.assertEqual(err, ("error: " + message + "\n").encode())

    def test_a_rejected_line_lists_and_runs_nothing(self):
        # --logfile would create the file and warn if the line were accepted.
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "out.log")
            status, out, _ = run(["--list", "--logfile", log, "--color", "yes"])
            self.assertEqual((status, out), (101, b""))
            self.assertFalse(os.path.exists(log))


class Listing(unittest.TestCase):
    def test_listing_shows_the_selection_in_name_order(self):
        cases = [
            (["--list"], NAMES),
            (["--list", "beta"], ["beta_fails", "beta_ok"]),
            (["--list", "gamma", "alpha"], ["alpha", "gamma"]),
            (["--list", "--exact", "beta"], []),
            (["--list", "--skip", "beta"], ["alpha", "gamma"]),
            (["--list", "-q"], NAMES),
            (GATE + ["--list", "--shuffle"], NAMES),
            (GATE + ["--list", "--shuffle-seed", "42"], NAMES),
            (GATE + ["--list", "--format", "junit"], NAMES),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                status, out, err = run(args, OPEN)
                self.assertEqual(status, 0, err)
                self.assertEqual(err, b"")
                self.assertEqual(listed_names(out), expected)

    def test_the_log_file_gets_one_line_per_case_after_the_warning(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "list.log")
            with open(log, "w") as stale:
                stale.write("stale contents\n")
            status, out, err = run(["--list", "--logfile", log, "_"])
            self.assertEqual((status, err), (0, b""))
            self.assertTrue(out.startswith(gp.LOGFILE_WARNING.encode()), out)
            self.assertEqual(listed_names(out), ["beta_fails", "beta_ok"])
            with open(log, "rb") as written:
                self.assertEqual(written.read(), b"test beta_fails\ntest beta_ok\n")

    def test_a_log_file_that_cannot_be_created_is_an_io_error(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "no-such-folder", "list.log")
            status, out, err = run(["--list", "--logfile", log])
            self.assertEqual(status, 101)
            self.assertEqual(listed_names(out), [])
            self.assertTrue(err.startswith(gp.IO_ERROR.encode()), err)
            self.assertTrue(err.endswith(b"\n") and err.count(b"\n") == 1, err)

    def test_the_listing_never_reads_test_threads(self):
        status, out, err = run(["--list"], {"TEST_THREADS": "0"})
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(listed_names(out), NAMES)


class Run(unittest.TestCase):
    def test_a_failing_case_makes_the_status_101(self):
        for args in ([], ["--no-capture"], ["--test-threads", "1"]):
            with self.subTest(args=args):
                status, _, err = run(args)
                self.assertEqual(status, 101)
                self.assertNotIn(b"error: ", err)


class RunSelection(unittest.TestCase):
    def test_the_status_follows_the_selected_cases_only(self):
        cases = [
            (["nothing_matches_this"], 0),  # a run of zero cases counts as all passed
            (["beta_ok"], 0),
            (["--skip", "fails"], 0),
            (["--test-threads", "1", "alpha", "gamma"], 0),
            (["beta_fails"], 101),
            (["--no-capture", "beta"], 101),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                status, _, _ = run(args)
                self.assertEqual(status, expected)


class Environment(unittest.TestCase):
    def test_malformed_values_stop_with_a_failure_report_of_the_main_thread(self):
        cases = [
            (["--report-time"], {"TEST_TIME_UNIT": "500"},
             b"Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, "
             b"but got 500\n"),
            (["--ensure-time"], {"TEST_TIME_DOCTEST": "100,50"},
             b"Test execution warn time should be less or equal to the critical time\n"),
            ([], {"TEST_SHUFFLE_SEED": "seed"}, b"TEST_SHUFFLE_SEED holds `seed`"),
        ]
        for args, env, message in cases:
            with self.subTest(env=env):
                status, out, err = run(GATE + args + ["--list"], {**OPEN, **env})
                self.assertEqual((status, out), (101, b""))
                self.assertIn(b"thread 'main'", err)
                self.assertIn(message, err)


class Arguments(unittest.TestCase):
    @unittest.skipIf(WINDOWS, "Windows hands a program its arguments as UTF-16, into which "
                              "Wine turns any bytes; the unpaired surrogate, Windows's text that "
                              "is not Unicode, is checked by the command-line unit tests")
    def test_an_argument_that_is_not_utf8_stops_before_parsing(self):
        for argument in (b"\xff", b"caf\xe9", b"--list\x80"):
            with self.subTest(argument=argument):
                status, out, err = run([b"--list", argument])
                self.assertEqual((status, out), (101, b""))
                self.assertIn(b"thread 'main'", err)
                self.assertIn(b"not valid Unicode", err)
                self.assertNotIn(b"error: ", err)

    def test_utf8_arguments_are_text(self):
        status, out, _ = run(["--list", "caf\u00e9"])
        self.assertEqual((status, listed_names(out)), (0, []))


class ClosedStdout(unittest.TestCase):
    """A closed standard output is a failed write, never a death by SIGPIPE."""

    def run_with_broken_pipe(self, args):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            return run(args, stdout=write_end)
        finally:
            os.close(write_end)

    def run_with_stdout_closed(self, args):
        return run(args, stdout=None, preexec_fn=lambda: os.close(1))

    def test_listing_to_a_closed_stdout_is_an_io_error(self):
        for start in (self.run_with_broken_pipe, self.run_with_stdout_closed):
            with self.subTest(start=start.__name__):
                status, _, err = start(["--list"])
                self.assertNotEqual(status, -signal.SIGPIPE)
                self.assertEqual(status, 101)
                self.assertTrue(err.startswith(gp.IO_ERROR.encode()), err)
                self.assertEqual(err.count(b"\n"), 1, err)

    def test_help_to_a_closed_stdout_is_fatal(self):
        for start in (self.run_with_broken_pipe, self.run_with_stdout_closed):
            with self.subTest(start=start.__name__):
                status, _, err = start(["--help"])
                self.assertEqual(status, 101)
                self.assertIn(b"thread 'main'", err)

    def test_a_failed_deprecation_warning_is_ignored(self):
        # The warning is the first write; the listing after it fails again
        # and that is what ends the program.
        status, _, err = self.run_with_broken_pipe(["--list", "--logfile", os.devnull])
        self.assertEqual(status, 101)
        self.assertTrue(err.startswith(gp.IO_ERROR.encode()), err)


if __name__ == "__main__":
    if not PROBE:
        sys.exit("FRONT_PROBE must name the probe program")
    group = globals().get(sys.argv[1]) if len(sys.argv) > 1 else None
    if not (isinstance(group, type) and issubclass(group, unittest.TestCase)):
        sys.exit(__doc__)
    sys.exit(gp.run_test_case(group))
