#!/usr/bin/env python3
"""The Windows program against the Windows stand-in, under Wine.

Wine starts a Linux bash for the two cases that pipe a message through it,
but does not connect its standard streams to the program's pipes, so those
cases cannot be judged there: the run skips them and the other seven must
pass. The listing shows all nine.

With a temporary folder of some 300 characters, more than the plain form of
a Windows path holds, the homes are made inside it and removed again, and
nothing lands in the working folder; a temporary folder that does not exist
fails every case with a message that names it.

usage: golden_run_test.py run|list COMMAND...  (COMMAND: the emulator and the program)
       golden_run_test.py long-tmp EMULATOR... LAUNCHER PROGRAM
  (LAUNCHER: process_child, which sets TMP for the program; Wine would
  give a program started from Linux the TMP of its prefix)
"""
import os
import re
import subprocess
import sys
import tempfile

CASES = ["golden_cleanup_session_empty", "golden_deliver", "golden_deliver_no_target",
         "golden_list_empty", "golden_session_resume_empty", "golden_setup", "golden_stop_all",
         "golden_stop_nonexistent", "golden_unknown_cmd"]
SHELL_CASES = {"golden_deliver", "golden_deliver_no_target"}


def run(command, *args, cwd=None, env=None):
    done = subprocess.run([*command, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=240, cwd=cwd, env=env and {**os.environ, **env})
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


def check_case_files(command):
    """The nine cases as files, from a folder named relative to the working
    folder with a backslash: all pass, the two that feed standard input too."""
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    status, out, err = run(command, "file_", cwd=source, env={"GOLDEN_CASES": "examples\\cases"})
    expected = sorted(name.replace("golden_", "golden_file_", 1) for name in CASES)
    problems = []
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    results = sorted(re.findall(r"^test (\S+) \.\.\. ok$", out, re.M))
    if results != expected:
        problems.append(f"cases that passed: {results}, expected {expected}")
    return problems, out, err


def windows_path(path):
    """The path as the program sees it under Wine, through its Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def check_long_tmp(command):
    emulator, launcher, program = command[:-2], command[-2], command[-1]
    problems = []
    with tempfile.TemporaryDirectory(prefix="golden-long-tmp-") as root:
        work = os.path.join(root, "work")
        os.mkdir(work)
        temp = root
        while len(windows_path(temp)) < 300:
            temp = os.path.join(temp, "a_temporary_folder_with_a_long_name")
        os.makedirs(temp)

        def with_tmp(folder, *args):
            return run([*emulator, launcher, "launch", "TMP", windows_path(folder),
                        windows_path(program), *args], cwd=work)

        status, out, err = with_tmp(temp, "--skip", "golden_deliver")
        if status != 0 or "test result: ok. 7 passed;" not in out:
            problems.append(f"the run with a TMP of {len(windows_path(temp))} characters did not pass")
        if os.listdir(temp) or os.listdir(work):
            problems.append(f"homes left: {os.listdir(temp)} in TMP, {os.listdir(work)} in the working folder")

        missing = os.path.join(temp, "missing")
        status, out, err = with_tmp(missing, "--skip", "golden_deliver")
        named = out.count("path: " + windows_path(missing) + "\\.tmp")
        if status != 101 or "test result: FAILED. 0 passed; 7 failed;" not in out or named < 7:
            problems.append(f"with a TMP that does not exist, the cases did not all fail naming it ({named})")
        if os.listdir(work):
            problems.append(f"the working folder got {os.listdir(work)}")
    return problems, out, err


def main(argv):
    checks = {"run": check_run, "list": check_list, "long-tmp": check_long_tmp,
              "case-files": check_case_files}
    if len(argv) < 3 or argv[1] not in checks:
        print(__doc__, file=sys.stderr)
        return 2
    problems, out, err = checks[argv[1]](argv[2:])
    if err:
        problems.append("standard error is not empty")
    if problems:
        print("\n".join(problems) + f"\n--- stdout ---\n{out}--- stderr ---\n{err}")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
