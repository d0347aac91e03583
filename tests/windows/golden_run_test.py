#!/usr/bin/env python3
"""The Windows program against the Windows stand-in, under Wine.

Wine starts a Linux bash for the two cases that pipe a message through it,
but does not connect its standard streams to the program's pipes, so those
cases cannot be judged there: the run skips them and the other seven must
pass. The listing shows all nine.

usage: golden_run_test.py run|list COMMAND...  (COMMAND: the emulator and the program)
"""
import re
import subprocess
import sys

CASES = ["golden_cleanup_session_empty", "golden_deliver", "golden_deliver_no_target",
         "golden_list_empty", "golden_session_resume_empty", "golden_setup", "golden_stop_all",
         "golden_stop_nonexistent", "golden_unknown_cmd"]
SHELL_CASES = {"golden_deliver", "golden_deliver_no_target"}


def run(command, *args):
    done = subprocess.run([*command, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=240)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def check_run(command):
    status, out, err = run(command, "--skip", "golden_deliver")
    problems = []
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    direct = sorted(set(CASES) - SHELL_CASES)
    results = sorted(re.findall(r"^test (\S+) \.\.\. ok$", out, re.M))
    if results != direct:
        problems.append(f"cases that passed: {results}, expected {direct}")
    if not out.startswith("\nrunning 7 tests\n"):
        problems.append("the report does not begin with the run of 7 tests")
    if not re.search(r"\ntest result: ok\. 7 passed; 0 failed; 0 ignored; 0 measured; "
                     r"2 filtered out; finished in \d+\.\d\ds\n\n$", out):
        problems.append("the summary does not say 7 passed and 2 filtered out")
    return problems, out, err


def check_list(command):
    status, out, err = run(command, "--list")
    expected = "".join(f"{name}: test\n" for name in CASES) + "\n9 tests, 0 benchmarks\n"
    problems = []
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    if out != expected:
        problems.append("the listing is not the nine cases in name order")
    return problems, out, err


def main(argv):
    if len(argv) < 3 or argv[1] not in ("run", "list"):
        print(__doc__, file=sys.stderr)
        return 2
    problems, out, err = (check_run if argv[1] == "run" else check_list)(argv[2:])
    if err:
        problems.append("standard error is not empty")
    if problems:
        print("\n".join(problems) + f"\n--- stdout ---\n{out}--- stderr ---\n{err}")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
