#!/usr/bin/env python3
"""Many runs of the Windows program under Wine, with many threads.

Each run is the direct golden cases (all but those whose name holds
golden_deliver, which pipe through bash) with eight threads, with Wine's
heap checks on (the emulator wrapper turns them on) and a time limit, and
with a temporary folder of its own. A run that ends within the limit
reports every one of them passed (the program's own listing says how many);
counted are the runs that hang, the runs with a heap
message or a deadlocked loader lock, the runs that report anything else,
and the homes left in the temporary folder. All must be zero. A run in
which Wine itself could not start a process (it could not place a new
process's memory, which happens now and then on a busy machine) is counted
apart and does not fail the soak: it says nothing of the program.

usage: wine_soak.py RUNS SECONDS EMULATOR... LAUNCHER PROGRAM
  (LAUNCHER: process_child, which sets TMP for the program; Wine would
  give a program started from Linux the TMP of its prefix)
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import golden_program as gp  # noqa: E402

SHELL_FILTER = "golden_deliver"
WINE_TROUBLE = re.compile(rb"loader_section|:(err|warn|fixme|trace):heap:")
WINE_START_FAILED = re.compile(rb":err:virtual:virtual_alloc_first_teb ")


def windows_path(path):
    """The folder as the program sees it under Wine, through its Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def passed_summary(emulator, program):
    """The summary line of a run in which every direct case passed."""
    cases = gp.compiled_cases(program, emulator)
    direct = len([name for name in cases if SHELL_FILTER not in name])
    return re.compile(rf"\ntest result: ok\. {direct} passed; 0 failed; 0 ignored; 0 measured; "
                      rf"{len(cases) - direct} filtered out;".encode())


def one_run(emulator, launcher, program, temp, seconds, passed):
    """Answers "hang", "wine", "report" or None for a good run, and what it showed."""
    command = [*emulator, launcher, "launch", "TMP", windows_path(temp), windows_path(program),
               "--skip", SHELL_FILTER, "--test-threads", "8"]
    # A session of its own, so that a hung run is ended with every process
    # it started.
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = child.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        try:
            child.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            pass  # a process outside the session holds the pipes; the run is counted all the same
        return "hang", b""
    if WINE_TROUBLE.search(err):
        return "wine", err
    if child.returncode != 0 or not passed.search(out) or err:
        return ("wine start" if WINE_START_FAILED.search(err) else "report"), out + err
    return None, b""


def main(argv):
    if len(argv) < 6:
        print(__doc__, file=sys.stderr)
        return 2
    runs, seconds = int(argv[1]), float(argv[2])
    emulator, launcher, program = argv[3:-2], argv[-2], argv[-1]
    counts = {"hang": 0, "wine": 0, "report": 0, "wine start": 0}
    homes_left = 0
    first_problem = None
    passed = passed_summary(emulator, program)
    with tempfile.TemporaryDirectory(prefix="golden-wine-soak-") as root:
        for run in range(runs):
            temp = os.path.join(root, f"run{run}")
            os.mkdir(temp)
            problem, shown = one_run(emulator, launcher, program, temp, seconds, passed)
            if problem:
                counts[problem] += 1
                if first_problem is None and problem != "wine start":
                    first_problem = f"run {run + 1}: {problem}\n" + shown.decode("utf-8", "replace")
            left = os.listdir(temp)
            homes_left += len(left)
            shutil.rmtree(temp, ignore_errors=True)
    summary = (f"{runs} runs: {counts['hang']} hung, {counts['wine']} with heap or loader-lock "
               f"messages, {counts['report']} with another report, {homes_left} homes left; "
               f"{counts['wine start']} where Wine could not start a process")
    print(summary)
    if first_problem or homes_left:
        if first_problem:
            print("first problem: " + first_problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
