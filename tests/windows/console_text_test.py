#!/usr/bin/env python3
"""Non-ASCII text of the Windows build on a real console, and on pipes.

Under a pseudo terminal Wine gives the program a console of its own, which
shows text in the console's code page unless the program hands it over as
the text it is. The report (standard output) and an error (standard error)
must read on the terminal as written, and the same runs on pipes must give
the UTF-8 bytes unchanged.

usage: console_text_test.py EMULATOR... PROGRAM  (the golden program)
"""
import os
import re
import shlex
import subprocess
import sys

NAME = "n\u00f6 such d\u00efr"
# A tool under a folder of that name, which does not exist: the case fails
# and its report names the path.
TOOL = "Z:\\nonexistent\\" + NAME + "\\murl.exe"
OPTION = "--" + NAME.replace(" ", "-")
REJECTED = f"error: Unrecognized option: '{NAME.replace(' ', '-')}'"
# Wine redraws the screen as it goes: cursor moves, clears and colours.
NOISE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\r")


def environment():
    env = {k: v for k, v in os.environ.items() if k not in ("TERM", "MSYSCON")}
    # Wine turns console text into the terminal's character set, from the locale.
    env["LANG"] = env["LC_ALL"] = "C.UTF-8"
    env["MURL_BINARY"] = TOOL
    return env


def on_a_terminal(command):
    done = subprocess.run(["script", "-qec", shlex.join(command), "/dev/null"], env=environment(),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return NOISE.sub("", done.stdout.decode("utf-8", "replace"))


def on_pipes(command):
    return subprocess.run(command, env=environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = argv[1:]
    report = [*program, "--test-threads", "1", "--exact", "golden_list_empty"]
    problems = []

    shown = on_a_terminal(report)
    if NAME not in shown:
        problems.append(f"the report on the console does not show {NAME!r}:\n{shown!r}")
    shown = on_a_terminal([*program, OPTION])
    if REJECTED not in shown:
        problems.append(f"the error on the console does not read {REJECTED!r}:\n{shown!r}")

    piped = on_pipes(report)
    if NAME.encode() not in piped.stdout or b"test result: FAILED" not in piped.stdout:
        problems.append(f"the report on a pipe lost its UTF-8 bytes:\n{piped.stdout!r}")
    piped = on_pipes([*program, OPTION])
    if piped.stderr != (REJECTED + "\n").encode():
        problems.append(f"the error on a pipe is not the UTF-8 bytes as written:\n{piped.stderr!r}")

    if problems:
        print("\n".join(problems))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
