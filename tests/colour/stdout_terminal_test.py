#!/usr/bin/env python3
"""The terminal made for standard output, as the environment chooses it:
a description found through TERM, the built-in one under MSYSCON, or the
console (which colours nothing off Windows).

    stdout_terminal_test.py PROBE
"""
import os
import subprocess
import sys
import tempfile

LOOKUP_VARIABLES = ("TERM", "TERMINFO", "TERMINFO_DIRS", "MSYSCON", "HOME")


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


def main():
    probe = sys.argv[1]
    failures = []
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
        base = {k: v for k, v in os.environ.items() if k not in LOOKUP_VARIABLES}
        base["HOME"] = empty
        for title, variables, expected in cases:
            try:
                result = subprocess.run([probe, "stdout"], env={**base, **variables},
                                        capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
            except subprocess.TimeoutExpired:
                failures.append(f"{title}: did not finish")
                continue
            if result.returncode != 0 or result.stdout != expected or result.stderr:
                failures.append(f"{title}: exit {result.returncode}, stdout {result.stdout!r}, "
                                f"stderr {result.stderr!r}, expected {expected!r}")
    for failure in failures:
        print("mismatch: " + failure)
    print(f"{'FAILED' if failures else 'ok'}: {len(cases)} environments, "
          f"{len(failures)} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
