#!/usr/bin/env python3
"""The replay script's run test under Wine, in a locale whose code page is UTF-8.

Windows' cmd reads each line of a script in the console's code page, which
replay.cmd sets to UTF-8 (chcp 65001). Wine's cmd reads every line in the
system's OEM code page whatever chcp says, so the discovered run of the test
leaves its non-ASCII words out. Here Wine runs it in hi_IN.UTF-8, a locale
with no code page but UTF-8: the whole table is checked, and the test fails
if it finds cmd reading anything else (GOLDEN_CMD_UTF8). The locale is built
with localedef into a folder of its own (LOCPATH), since few systems have it
installed; without localedef or the locale's source the test skips (77).

usage: replay_utf8_test.py EMULATOR... SUITE_TESTS
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
LOCALE = "hi_IN.UTF-8"


def main(command):
    if shutil.which("localedef") is None:
        print("skipped: localedef is missing (install the locales package)")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="golden_locale_") as folder:
        made = subprocess.run(["localedef", "-i", "hi_IN", "-f", "UTF-8", os.path.join(folder, LOCALE)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if not os.path.isdir(os.path.join(folder, LOCALE)):
            print("skipped: localedef could not build hi_IN.UTF-8 (install the locales package):\n"
                  + made.stderr.decode("utf-8", "replace"))
            return SKIPPED
        env = {**os.environ, "LOCPATH": folder, "LC_ALL": LOCALE, "GOLDEN_CMD_UTF8": "1"}
        done = subprocess.run([*command, "--gtest_filter=ReplayRun.*"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=240, env=env)
    out = done.stdout.decode("utf-8", "replace")
    err = done.stderr.decode("utf-8", "replace")
    if done.returncode != 0 or "[  PASSED  ] 1 test." not in out or "SKIPPED" in out:
        print(f"the run test failed or did not run (exit status {done.returncode}):\n{out}\n{err}")
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
