#!/usr/bin/env python3
"""The terminal made for standard output, as the environment chooses it:
a description found through TERM, the built-in one under MSYSCON, or the
console (which colours nothing off Windows).

    stdout_terminal_test.py PROBE
"""
import os
import sys
import tempfile
import unittest

import golden_program as gp

PROBE = None


def compiled(names, colors, strings):
    """A description in the legacy compiled format with the number `colors`
    and the given string capabilities ({index: bytes})."""
    numbers = [0xFFFF] * 13 + [colors]
    offsets = [0xFFFF] * (max(strings) + 1)
    table = b""
    for index, value in sorted(strings.items()):
        offsets[index] = len(table)
        table += value + b"\0"
    name_bytes = names.encode() + b"\0"
    out = bytearray()
    for value in (0o432, len(name_bytes), 0, len(numbers), len(offsets), len(table)):
        out += value.to_bytes(2, "little")
    out += name_bytes
    if len(name_bytes) % 2:
        out += b"\0"
    for value in numbers + offsets:
        out += value.to_bytes(2, "little")
    return bytes(out + table)


SGR0, SETAF, SETAB = 39, 359, 360


class StdoutTerminal(unittest.TestCase):
    def test_each_environment_gives_its_terminal(self):
        with tempfile.TemporaryDirectory() as root:
            description = compiled("probe-term|probe", 8, {
                SGR0: b"</>", SETAF: b"<%p1%d>", SETAB: b"[%p1%d]"})
            for folder in ("db/p", "home/.terminfo/p", "broken/p"):
                os.makedirs(os.path.join(root, folder))
            for folder in ("db/p", "home/.terminfo/p"):
                with open(os.path.join(root, folder, "probe-term"), "wb") as out:
                    out.write(description)
            with open(os.path.join(root, "broken/p/probe-term"), "wb") as out:
                out.write(description[:40])
            empty = os.path.join(root, "empty")
            os.makedirs(empty)
            # Things in the place of a description that must not stall the
            # lookup: a pipe with no writer and a folder.
            os.makedirs(os.path.join(root, "odd/p/probe-dir"))
            os.mkfifo(os.path.join(root, "odd/p/probe-pipe"))

            described = b"<1>FAILED</><2>ok</>\n"
            plain = b"FAILEDok\n"
            mintty = b"\x1b[31mFAILED\x1b[0m\x1b[32mok\x1b[0m\n"
            cases = [
                ("TERMINFO names the folder",
                 {"TERM": "probe-term", "TERMINFO": os.path.join(root, "db")}, described),
                ("TERMINFO_DIRS names it after an empty folder",
                 {"TERM": "probe-term", "TERMINFO_DIRS": empty + ":" + os.path.join(root, "db")},
                 described),
                ("found under the home folder",
                 {"TERM": "probe-term", "HOME": os.path.join(root, "home")}, described),
                ("TERM unset uses the console even under mintty",
                 {"MSYSCON": "mintty.exe", "TERMINFO": os.path.join(root, "db")}, plain),
                ("unknown terminal under mintty",
                 {"TERM": "no-such-terminal", "TERMINFO_DIRS": empty, "MSYSCON": "mintty.exe"},
                 mintty),
                ("broken description under mintty",
                 {"TERM": "probe-term", "TERMINFO_DIRS": os.path.join(root, "broken") + ":"
                  + os.path.join(root, "db"), "MSYSCON": "mintty.exe"}, mintty),
                ("a pipe in place of the description",
                 {"TERM": "probe-pipe", "TERMINFO": os.path.join(root, "odd"),
                  "MSYSCON": "mintty.exe"}, mintty),
                ("a folder in place of the description",
                 {"TERM": "probe-dir", "TERMINFO": os.path.join(root, "odd")}, plain),
                ("unknown terminal elsewhere",
                 {"TERM": "no-such-terminal", "TERMINFO_DIRS": empty}, plain),
            ]
            probe = gp.Fixture(PROBE)
            for title, variables, expected in cases:
                with self.subTest(title):
                    # Nothing of the caller's terminal; a home without descriptions.
                    result = probe.run("stdout", env={"HOME": empty, **variables}, timeout=60)
                    self.assertEqual((result.status, result.raw_out, result.raw_err),
                                     (0, expected, b""), title)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    PROBE = sys.argv[1]
    sys.exit(gp.run_test_case(StdoutTerminal))
