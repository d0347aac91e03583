#!/usr/bin/env python3
"""The Windows program against the Windows stand-in, under Wine.

Wine starts a Linux bash for the two cases that pipe a message through it,
but does not connect its standard streams to the program's pipes, so those
cases cannot be judged there: the run skips them (every case whose name
holds golden_deliver) and every other case must pass. The listing shows them
all. The cases are the ones the program itself lists.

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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import golden_program as gp  # noqa: E402

# The filter that leaves out the cases that pipe through bash.
SHELL_FILTER = "golden_deliver"


def direct_cases(emulator, program):
    """The compiled cases a run with --skip SHELL_FILTER runs."""
    return [name for name in gp.compiled_cases(program, emulator) if SHELL_FILTER not in name]


def run(command, *args, cwd=None, env=None):
    done = subprocess.run([*command, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=240, cwd=cwd, env=env and {**os.environ, **env})
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def check_run(command):
    status, out, err = run(command, "--skip", SHELL_FILTER)
    problems = []
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    direct = direct_cases(command[:-1], command[-1])
    skipped = len(gp.compiled_cases(command[-1], command[:-1])) - len(direct)
    results = sorted(re.findall(r"^test (\S+) \.\.\. ok$", out, re.M))
    if results != direct:
        problems.append(f"cases that passed: {results}, expected {direct}")
    if not out.startswith(f"\nrunning {len(direct)} tests\n"):
        problems.append(f"the report does not begin with the run of {len(direct)} tests")
    if not re.search(rf"\ntest result: ok\. {len(direct)} passed; 0 failed; 0 ignored; "
                     rf"0 measured; {skipped} filtered out; finished in \d+\.\d\ds\n\n$", out):
        problems.append(f"the summary does not say {len(direct)} passed and {skipped} filtered out")
    return problems, out, err


def check_list(command):
    status, out, err = run(command, "--list")
    cases = gp.compiled_cases(command[-1], command[:-1])
    expected = ("".join(f"{name}: test\n" for name in cases)
                + f"\n{len(cases)} tests, 0 benchmarks\n")
    problems = []
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    if out != expected or cases != sorted(cases):
        problems.append("the listing is not the compiled cases in name order")
    return problems, out, err


def check_case_files(command):
    """The example case files, from a folder named relative to the working
    folder with a backslash: all pass, those that feed standard input too."""
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    status, out, err = run(command, "file_", cwd=source, env={"GOLDEN_CASES": "examples\\cases"})
    expected = sorted("golden_" + name[:-len(".toml")]
                      for name in os.listdir(os.path.join(source, "examples", "cases"))
                      if name.endswith(".toml"))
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

        direct = len(direct_cases(emulator, program))
        status, out, err = with_tmp(temp, "--skip", SHELL_FILTER)
        if status != 0 or f"test result: ok. {direct} passed;" not in out:
            problems.append(f"the run with a TMP of {len(windows_path(temp))} characters did not pass")
        if os.listdir(temp) or os.listdir(work):
            problems.append(f"homes left: {os.listdir(temp)} in TMP, {os.listdir(work)} in the working folder")

        missing = os.path.join(temp, "missing")
        status, out, err = with_tmp(missing, "--skip", SHELL_FILTER)
        named = out.count("path: " + windows_path(missing) + "\\.tmp")
        if (status != 101 or f"test result: FAILED. 0 passed; {direct} failed;" not in out
                or named < direct):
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
