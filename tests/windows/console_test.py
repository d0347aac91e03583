#!/usr/bin/env python3
"""The console colour of the Windows build, on a real console.

Under a pseudo terminal, Wine gives the program a console of its own, which
turns the text attributes the program sets into colour sequences on the
terminal. With TERM unset there is no terminal description, so the colour
can only come from the console calls (GetConsoleScreenBufferInfo,
SetConsoleTextAttribute), and the terminal test must see the console.

usage: console_test.py EMULATOR... PROBE  (the front probe, with its cases alpha and beta_fails)
"""
import os
import re
import shlex
import subprocess
import sys

GREEN_OK = "\x1b[32mok"
RED_FAILED = "\x1b[31mFAILED"
# Wine redraws the screen as it goes: the cursor is hidden and shown again
# around every change, lines are cleared to their ends, and a blank may come
# as a step of the cursor.
NOISE = re.compile(r"\x1b\[\?25[lh]|\x1b\[K|\r")
STEP = re.compile(r"\x1b\[\d*C")


def run_on_a_terminal(command, color):
    env = {k: v for k, v in os.environ.items() if k not in ("TERM", "MSYSCON")}
    line = shlex.join([*command, "--test-threads", "1", "--color", color, "alpha", "beta_fails"])
    done = subprocess.run(["script", "-qec", line, "/dev/null"], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return STEP.sub(" ", NOISE.sub("", done.stdout.decode("utf-8", "replace")))


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[1:]
    problems = []
    for color in ("always", "auto"):
        shown = run_on_a_terminal(command, color)
        if "test alpha ... " + GREEN_OK not in shown:
            problems.append(f"--color {color}: the passed case's ok is not green\n{shown!r}")
        if "test beta_fails ... " + RED_FAILED not in shown:
            problems.append(f"--color {color}: the failed case's FAILED is not red\n{shown!r}")
    plain = run_on_a_terminal(command, "never")
    if "test alpha ... ok" not in plain or re.search(r"\x1b\[3\dm", plain):
        problems.append(f"--color never: colour where there should be none, or no report\n{plain!r}")
    if problems:
        print("\n".join(problems))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
