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

A case folder longer than the plain form of a path holds is listed, in
either form, and device names in it fail saying they are reserved, their
paths shown with the separator the folder was named with.

usage: golden_run_test.py run|list|case-files|case-folders COMMAND...  (COMMAND: the emulator and the program)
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


def check_case_folders(command):
    """A case folder of over 300 characters, named plainly and in the
    extended-length form, is listed and its case runs, from a working folder
    whose own .toml file must not become a case; case files named like
    devices fail saying the name is reserved."""
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    problems = []
    out = err = ""
    with tempfile.TemporaryDirectory(prefix="golden-long-cases-") as root:
        work = os.path.join(root, "work")
        os.mkdir(work)
        with open(os.path.join(work, "decoy.toml"), "w") as decoy:
            decoy.write('args = ["list"]\n')
        cases = root
        while len(windows_path(cases)) < 300:
            cases = os.path.join(cases, "a_case_folder_with_a_long_name")
        os.makedirs(cases)
        for name in ("file_unknown_cmd.toml", "file_unknown_cmd.exitcode"):
            with open(os.path.join(source, "examples", "cases", name), "rb") as original, \
                    open(os.path.join(cases, name), "wb") as copy:
                copy.write(original.read())
        for form in (windows_path(cases), "\\\\?\\" + windows_path(cases)):
            status, out, err = run(command, "golden_", "--list", cwd=work, env={"GOLDEN_CASES": form})
            if status != 0 or "golden_file_unknown_cmd: test\n" not in out or "golden_decoy" in out:
                problems.append(f"the listing of {form[:12]}... ({len(form)} characters) does not hold its "
                                "case alone")
            status, out, err = run(command, "--exact", "golden_file_unknown_cmd", cwd=work,
                                   env={"GOLDEN_CASES": form})
            if status != 0 or "test golden_file_unknown_cmd ... ok\n" not in out:
                problems.append(f"the case in {form[:12]}... did not pass")

        # Named relative to the working folder with "/": the failures show
        # that one separator throughout.
        devices = os.path.join(work, "cases", "devices")
        os.makedirs(devices)
        for name in ("CON.toml", "prn.x.toml", "Com1.toml", "lpt9 .toml"):
            with open(os.path.join(devices, name), "w") as case:
                case.write('args = ["list"]\n')
        status, out, err = run(command, "CON", "prn", "Com1", "lpt9", cwd=work,
                               env={"GOLDEN_CASES": "cases/devices"})
        reserved = out.count("its name is reserved for a device on Windows")
        if status != 101 or reserved != 4 or "test result: FAILED. 0 passed; 4 failed;" not in out:
            problems.append(f"device names did not all fail saying the name is reserved ({reserved} of 4)")
        if "malformed case file cases/devices/prn.x.toml:1: " not in out or "cases/devices\\" in out:
            problems.append("the case files' paths do not keep the separator they were named with")
    return problems, out, err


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
              "case-files": check_case_files, "case-folders": check_case_folders}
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
