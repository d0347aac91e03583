#!/usr/bin/env python3
"""The feedback of ./run's shared shell functions (scripts/common.sh): a
TMPDIR it cannot use named with the reason, the build's progress on
standard error only when there is something to build, and a build folder
configured again when its cache disagrees with what is asked for.

usage: scripts_test.py SOURCE_DIR
"""

import os
import shutil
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

    def test_a_build_folder_is_configured_again_only_when_its_cache_disagrees(self):
        # A fake cmake notes each configure; CMake itself lists a preset's
        # variables (-N).
        folder = tempfile.mkdtemp(prefix="scripts-test-")
        self.addCleanup(shutil.rmtree, folder)
        build, calls = os.path.join(folder, "build"), os.path.join(folder, "calls")
        fake = ('cmake() { case " $* " in *" -N "*) command cmake "$@" ;; '
                f'*) echo "$*" >>"{calls}" ;; esac; }}\n')
        toolchain = os.path.join(os.path.dirname(os.path.dirname(COMMON)), "cmake",
                                 "mingw-w64-x86_64.cmake")
        sh = shutil.which("sh")
        ninja = "CMAKE_GENERATOR:INTERNAL=Ninja"
        native_release = [ninja, "CMAKE_BUILD_TYPE:STRING=Release"]
        for what, cache, args, configured in (
                ("a new folder", None, "-DX=1", "-S"),
                ("the same -D values", [ninja, "X:BOOL=1", "Y:STRING=a b"], "-DX=1 -D 'Y=a b'", None),
                ("a changed -D value", [ninja, "X:BOOL=1", "Y:STRING=a b"], "-DX=0 -D 'Y=a b'",
                 "--fresh"),
                ("a -D value the cache lacks", [ninja], "-DX:BOOL=1", "--fresh"),
                ("another generator", ["CMAKE_GENERATOR:INTERNAL=Unix Makefiles"], "", "--fresh"),
                ("a compiler by name", [ninja, f"CMAKE_CXX_COMPILER:STRING={sh}"],
                 "-DCMAKE_CXX_COMPILER=sh", None),
                ("another compiler", [ninja, f"CMAKE_CXX_COMPILER:STRING={sh}"],
                 "-DCMAKE_CXX_COMPILER=bash", "--fresh"),
                ("a preset's variables", native_release + [
                    f"CMAKE_TOOLCHAIN_FILE:FILEPATH={toolchain}"], "--preset release-win", None),
                ("a preset's toolchain the cache lacks", native_release, "--preset release-win",
                 "--fresh"),
                ("a preset that does not exist", native_release, "--preset nowhere", "--fresh")):
            with self.subTest(what):
                shutil.rmtree(build, ignore_errors=True)
                if os.path.exists(calls):
                    os.remove(calls)
                if cache is not None:
                    os.makedirs(build)
                    with open(os.path.join(build, "CMakeCache.txt"), "w") as out:
                        out.write("// a comment\n" + "\n".join(cache) + "\n")
                    open(os.path.join(build, "build.ninja"), "w").close()
                status, _, error = shell(f"{fake}configure {build} {args}")
                self.assertEqual((status, error), (0, ""))
                made = None
                if os.path.exists(calls):
                    with open(calls) as noted:
                        made = noted.read()
                if configured is None:
                    self.assertIsNone(made)
                else:
                    self.assertIsNotNone(made)
                    self.assertTrue(made.startswith(configured + " "), made)
                    self.assertIn(f"-B {build} -G Ninja {args}".replace("'", "").strip() + "\n", made)


if __name__ == "__main__":
    COMMON = os.path.join(sys.argv.pop(1), "scripts", "common.sh")
    unittest.main(verbosity=2)
