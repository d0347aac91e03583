#!/usr/bin/env python3
"""The feedback of ./run's shared shell functions (scripts/common.sh): a
TMPDIR it cannot use named with the reason, and the build's progress on
standard error only when there is something to build.

usage: scripts_test.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import unittest

COMMON = None  # scripts/common.sh, chosen by main


def shell(script, env=None):
    """Runs script after sourcing common.sh: (status, stdout, stderr)."""
    done = subprocess.run(["bash", "-c", f'source "{COMMON}"\n{script}'], capture_output=True,
                          text=True, timeout=60, env={**os.environ, **(env or {})})
    return done.returncode, done.stdout, done.stderr


class Scripts(unittest.TestCase):
    def test_an_unusable_tmpdir_is_named_with_the_reason(self):
        folder = tempfile.mkdtemp(prefix="scripts-test-")
        self.addCleanup(os.rmdir, folder)
        file = os.path.join(folder, "file")
        open(file, "w").close()
        self.addCleanup(os.remove, file)
        gone = os.path.join(folder, "gone")
        fix = "; set it to a folder you can write in, or unset it\n"
        for value, error in (
                (gone, f'error: TMPDIR names "{gone}", which does not exist{fix}'),
                (file, f'error: TMPDIR names "{file}", which is not a folder{fix}'),
                (folder, ""),
                ("", "")):
            with self.subTest(value=value):
                self.assertEqual(shell("require_usable_tmpdir", env={"TMPDIR": value}),
                                 (1 if error else 0, "", error))

    def test_the_build_speaks_only_when_it_has_something_to_build(self):
        header = "building golden_murl murl in build (a few minutes the first time)\n"
        for what, output, status, shown in (
                ("up to date", r"[0/2] Re-checking globbed directories...\nninja: no work to do.",
                 0, ""),
                ("some work", r"[0/2] Re-checking globbed directories...\n[1/1] Linking x", 0,
                 header + "[1/1] Linking x\n"),
                ("a failure", r"FAILED: x.o", 3, header + "FAILED: x.o\n")):
            with self.subTest(what):
                fake = f'cmake() {{ printf "{output}\\n"; return {status}; }}\n'
                self.assertEqual(shell(fake + "build_with_progress build golden_murl murl"),
                                 (status, "", shown))


if __name__ == "__main__":
    COMMON = os.path.join(sys.argv.pop(1), "scripts", "common.sh")
    unittest.main(verbosity=2)
