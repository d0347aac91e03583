#!/usr/bin/env python3
"""What a failure report copies of a tool's output: bounded in size and in
memory however much the tool wrote, and shown to a terminal without the
control bytes the tool wrote, while a file or pipe gets them as they were.

The tool is a bash wrapper around the stand-in that misbehaves for
`stop nosuchid`, the command line of golden_stop_nonexistent, whose only
check after the exit code is a marker on standard error.

usage: reports_test.py GROUP PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
"""

import os
import pty
import resource
import sys
import tty
import unittest

import golden_program as gp

CASE = "golden_stop_nonexistent"
PREFIX = "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "
# The stream a flooding tool writes: far past what a report quotes, small
# enough to stay cheap.
FLOOD = 100 * 1024 * 1024
# What a report quotes of one output (runner/text/excerpt.hpp).
EXCERPT_LIMIT = 64 * 1024


def instrumented(program):
    """Whether the program was built with a sanitizer, whose shadow memory
    makes its resident size say nothing of the program's own."""
    with open(program, "rb") as binary:
        content = binary.read()
    return b"__asan_init" in content or b"__tsan_init" in content


def peak_of_children():
    """The largest resident size of any child ended so far, in bytes."""
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024


class ReportsTest(unittest.TestCase):
    fixture = None  # a golden_program.Fixture, chosen by main


class Bounded(ReportsTest):
    """A tool that floods standard error and misses its marker."""

    def test_a_flood_is_quoted_by_its_start_and_end_in_bounded_memory(self):
        self.fixture.layout(tool=gp.case_branches(
            f"  'stop nosuchid') head -c {FLOOD} /dev/zero | tr '\\0' x >&2; exit 0;;"))
        # No child before this one came near the flood's size: the peak
        # that getrusage keeps over all children is this run's.
        for explain in ("0", "1"):
            with self.subTest(GOLDEN_EXPLAIN=explain):
                result = self.fixture.run("--exact", CASE, env={"GOLDEN_EXPLAIN": explain},
                                          log=True, timeout=120)
                self.assertEqual(result.status, 101, result.describe())
                half = EXCERPT_LIMIT // 2
                left_out = FLOOD - 2 * half
                quoted = ("x" * half + f"\n[... {left_out} bytes left out ...]\n" + "x" * half)
                result.expect_failure(CASE, PREFIX + quoted)
                # The quote, the explanation's lines of at most 1,024 bytes
                # and the report around them: nothing near the flood.
                self.assertLess(len(result.raw_out), 2 * EXCERPT_LIMIT + 16384, result.describe())
                if explain == "1":
                    self.assertIn("standard error does not hold \"STOPPED:nosuchid\"; its last "
                                  "lines:\n  " + "x" * 1024 + " [... ", result.out)
                if not instrumented(self.fixture.program):
                    # The flood is held once; every copy of it in a message
                    # or a decoded text would add as much again.
                    self.assertLess(peak_of_children(), FLOOD + 64 * 1024 * 1024,
                                    f"peak resident size {peak_of_children()} bytes")


# What a tool may write to take over a terminal: a window title (OSC ended
# by BEL), colours (CSI SGR), a carriage return that overwrites the line,
# DEL, and CSI as a C1 control in UTF-8; the text around them is kept,
# non-ASCII letters included.
HOSTILE = b"\x1b]0;owned\x07\x1b[31mred\x1b[0m back\rover\x7f \xc2\x9b2J caf\xc3\xa9"
# The same as a terminal is shown it.
VISIBLE = "\u241b]0;owned\u2407\u241b[31mred\u241b[0m back\u240dover\u2421 \\u{9b}2J caf\u00e9"


def printf_format(data):
    """A printf format that writes exactly `data`: printable ASCII as it is,
    every other byte (and the format's own specials) in octal."""
    return "".join(chr(byte) if 0x20 <= byte < 0x7F and chr(byte) not in "\\'%"
                   else f"\\{byte:03o}" for byte in data)


class Terminal(ReportsTest):
    """Control bytes a tool wrote reach a terminal only as visible forms."""

    def setUp(self):
        self.fixture.layout(tool=gp.case_branches(
            f"  'stop nosuchid') printf '{printf_format(HOSTILE)}' >&2; exit 0;;"))

    def run_on_terminal(self, *args, **options):
        """The run with standard output on a terminal (a pseudo-terminal in
        raw mode, so that the bytes arrive as written) and what it showed."""
        master, slave = pty.openpty()
        tty.setraw(slave)
        shown = []

        def read_terminal(process):
            os.close(slave)
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the last writer closed: EIO
                    break
                if not chunk:
                    break
                shown.append(chunk)
            process.wait()
            return b"".join(shown)

        try:
            return self.fixture.run(*args, stdout=slave, reader=read_terminal, timeout=60,
                                    **options)
        finally:
            os.close(master)

    def test_a_terminal_is_shown_visible_forms_and_a_pipe_the_bytes(self):
        for report in ("pretty", "terse"):
            with self.subTest(format=report):
                on_terminal = self.run_on_terminal("--exact", CASE, "--format", report, log=True)
                self.assertEqual(on_terminal.status, 101, on_terminal.describe())
                self.assertIn(PREFIX + VISIBLE + "\n", on_terminal.out, on_terminal.describe())
                # No colour without a terminal description: the report has
                # no control byte at all but its line feeds.
                self.assertEqual([c for c in on_terminal.raw_out if c < 0x20 and c != 0x0A], [],
                                 on_terminal.describe())
                self.assertNotIn(b"\xc2\x9b", on_terminal.raw_out)

                piped = self.fixture.run("--exact", CASE, "--format", report, timeout=60)
                self.assertEqual(piped.status, 101, piped.describe())
                self.assertIn(PREFIX.encode() + HOSTILE + b"\n", piped.raw_out, piped.describe())


GROUPS = {"bounded": Bounded, "terminal": Terminal}


def main(argv):
    if len(argv) != 6 or argv[1] not in GROUPS:
        print(__doc__, file=sys.stderr)
        return 2
    ReportsTest.fixture = gp.Fixture(*argv[2:])
    return gp.run_test_case(GROUPS[argv[1]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
