#!/usr/bin/env python3
"""Holds the runner's reader of compiled terminal descriptions and its
capability expansion against the system's terminfo tools.

    terminfo_oracle.py name_tables PROBE
        Compiles, with tic, a description that gives every standard
        capability a value of its own, and checks that the reader names each
        value right; also that both magic numbers tic writes are read.
    terminfo_oracle.py system_descriptions PROBE
        Loads every compiled description under the system's terminfo folders
        and compares colors, setaf, setab, sgr0 and op with what infocmp
        reports, and the expansions of setaf for colours 0 to 15 with tput.

tic, infocmp and tput (Debian's ncurses-bin) serve only as the oracle; the
check is skipped (status 77) when they are missing. Mismatches are gathered
over every description and reported together, the first 40 in full.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import golden_program as gp

PROBE = None
TERMINFO_FOLDERS = ("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo")
CHECKED_STRINGS = ("setaf", "setab", "sgr0", "op")


def require(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        raise unittest.SkipTest(f"{', '.join(missing)} not installed "
                                "(apt-get install ncurses-bin ncurses-term)")


def tool_environment(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("TERMINFO", "TERMINFO_DIRS", "TERM")}
    env.update(extra)
    return env


def run_probe(probe, *args, stdin=b""):
    result = subprocess.run([probe, *args], input=stdin, capture_output=True, check=False)
    return result.stdout.decode("latin-1")


def parse_dump(text):
    """The probe's dump as {(kind, name): value}."""
    values = {}
    for line in text.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "bool":
            values[("bool", rest)] = True
        elif kind in ("num", "str"):
            name, _, value = rest.partition(" ")
            values[(kind, name)] = value
        elif kind == "error":
            raise AssertionError(f"probe could not read the file: {rest}")
    return values


def check_name_tables(probe):
    require("tic")
    tables = [line.split(" ", 1) for line in run_probe(probe, "names").splitlines()]
    counts = {kind: sum(1 for k, _ in tables if k == kind) for kind in ("bool", "num", "str")}
    failures = []
    if counts != {"bool": 44, "num": 39, "str": 414}:
        failures.append(f"table sizes {counts}")

    source = ["every|every standard capability set,"]
    expected = {}
    index = {"bool": 0, "num": 0, "str": 0}
    for kind, name in tables:
        i = index[kind]
        index[kind] += 1
        if kind == "bool":
            source.append(f"\t{name},")
            expected[("bool", name)] = True
        elif kind == "num":
            source.append(f"\t{name}#{100 + i},")
            expected[("num", name)] = str(100 + i)
        else:
            source.append(f"\t{name}=v{i}x,")
            expected[("str", name)] = f"v{i}x".encode().hex()

    with tempfile.TemporaryDirectory() as folder:
        source_path = os.path.join(folder, "every.src")
        with open(source_path, "w", encoding="ascii") as out:
            out.write("\n".join(source) + "\n")
        # -x keeps the obsolete capabilities that tic otherwise leaves out.
        compiled = subprocess.run(["tic", "-x", "-o", folder, source_path],
                                  capture_output=True, text=True, env=tool_environment())
        if compiled.returncode != 0:
            raise AssertionError(f"tic failed: {compiled.stderr}")
        got = parse_dump(run_probe(probe, "dump", os.path.join(folder, "e", "every")))

        for key, value in expected.items():
            kind, name = key
            if name == "box1" and key not in got:
                continue  # tic folds box1 into acsc instead of storing it
            if name == "acsc":
                # tic appends the line-drawing pairs it derives from box1.
                if not got.get(key, "").startswith(value):
                    failures.append(f"acsc: got {got.get(key)}, expected prefix {value}")
                continue
            if got.get(key) != value:
                failures.append(f"{kind} {name}: got {got.get(key)}, expected {value}")
        for key in got:
            if key not in expected:
                failures.append(f"unexpected {key}")

        # Both magic numbers, as tic writes them: 32-bit numbers only when a
        # value needs them.
        for name, numbers, magic, colors in (
                ("narrow", "colors#256, pairs#32767", 0o432, "256"),
                ("wide", "colors#0x1000000, pairs#0x10000", 0o1036, "16777216")):
            source_path = os.path.join(folder, name + ".src")
            with open(source_path, "w", encoding="ascii") as out:
                out.write(f"{name}|{name} numbers,\n\tcols#80, {numbers},\n"
                          "\tsetaf=\\E[3%p1%dm, setab=\\E[4%p1%dm,\n")
            subprocess.run(["tic", "-o", folder, source_path], capture_output=True, check=True,
                           env=tool_environment())
            path = os.path.join(folder, name[0], name)
            with open(path, "rb") as compiled_file:
                found_magic = int.from_bytes(compiled_file.read(2), "little")
            if found_magic != magic:
                failures.append(f"{name}: tic wrote magic {found_magic:o}, expected {magic:o}")
            got = parse_dump(run_probe(probe, "dump", path))
            if got.get(("num", "colors")) != colors or got.get(("num", "cols")) != "80":
                failures.append(f"{name}: read colors {got.get(('num', 'colors'))}")
    return failures, f"{len(tables)} capability names"


def unescape(text):
    """A string capability as infocmp shows it, back to its bytes."""
    simple = {"E": 0x1B, "e": 0x1B, "n": 10, "l": 10, "r": 13, "t": 9, "b": 8, "f": 12,
              "s": 32, "a": 7}
    out = bytearray()
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\" and i + 1 < len(text):
            follower = text[i + 1]
            i += 2
            if follower in simple:
                out.append(simple[follower])
            elif follower in "01234567":
                digits = follower
                while len(digits) < 3 and i < len(text) and text[i] in "01234567":
                    digits += text[i]
                    i += 1
                value = int(digits, 8) & 0xFF
                out.append(value or 0x80)  # a NUL is stored as \200
            else:
                out.append(ord(follower))
        elif ch == "^" and i + 1 < len(text):
            follower = text[i + 1]
            i += 2
            out.append(0x7F if follower == "?" else (ord(follower) & 0x1F) or 0x80)
        else:
            out.append(ord(ch))
            i += 1
    return bytes(out)


def infocmp_values(folder, name):
    result = subprocess.run(["infocmp", "-1", "-A", folder, name], capture_output=True,
                            env=tool_environment())
    if result.returncode != 0:
        return None
    numbers, strings, cancelled = {}, {}, set()
    for line in result.stdout.decode("latin-1").splitlines():
        if not line.startswith("\t"):
            continue
        item = line[1:].rstrip(",")
        cut = next((i for i, ch in enumerate(item) if ch in "=#@"), len(item))
        name_part, mark, value = item[:cut], item[cut:cut + 1], item[cut + 1:]
        if mark == "#":
            numbers[name_part] = int(value, 0)
        elif mark == "=":
            strings[name_part] = unescape(value)
        elif mark == "@":
            cancelled.add(name_part)
    return numbers, strings, cancelled


def tput_setaf(folder, name):
    commands = "".join(f"setaf {colour}\n" for colour in range(16)).encode()
    result = subprocess.run(["tput", "-T", name, "-S"], input=commands, capture_output=True,
                            env=tool_environment(TERMINFO=folder))
    return result.stdout if result.returncode == 0 else None


def system_descriptions():
    seen = set()
    entries = []
    for folder in TERMINFO_FOLDERS:
        if not os.path.isdir(folder):
            continue
        for sub in sorted(os.listdir(folder)):
            sub_path = os.path.join(folder, sub)
            if not os.path.isdir(sub_path):
                continue
            for name in sorted(os.listdir(sub_path)):
                path = os.path.join(sub_path, name)
                real = os.path.realpath(path)
                if os.path.isfile(path) and real not in seen and "\n" not in path:
                    seen.add(real)
                    entries.append((folder, name, path))
    return entries


def check_system_descriptions(probe):
    require("infocmp", "tput")
    entries = system_descriptions()
    if not entries:
        raise unittest.SkipTest("no compiled descriptions under " + ", ".join(TERMINFO_FOLDERS))
    lines = run_probe(probe, "colours",
                      stdin="".join(path + "\n" for _, _, path in entries).encode()).splitlines()
    probed = {}
    for line in lines:
        fields = line.split("\t")
        probed[fields[0]] = fields[1:]

    def check(entry):
        folder, name, path = entry
        problems = []
        fields = probed.get(path)
        reference = infocmp_values(folder, name)
        if fields is None:
            return [f"{path}: no answer from the probe"], False
        if fields[0] == "error":
            if reference is not None:
                problems.append(f"{path}: not read ({fields[1]}) but infocmp reads it")
            return problems, False
        if reference is None:
            return [f"{path}: read, but infocmp cannot"], False
        numbers, strings, cancelled = reference
        colors, *capabilities, expansions = fields[1:]
        # A cancelled capability is stored as -2: the reader keeps it, as
        # the number 65534 or as an empty string.
        if "colors" in cancelled:
            expected_colors = "65534"
        else:
            expected_colors = str(numbers["colors"]) if "colors" in numbers else "-"
        if colors != expected_colors:
            problems.append(f"{path}: colors {colors}, infocmp {expected_colors}")
        for capability, got in zip(CHECKED_STRINGS, capabilities):
            if capability in cancelled:
                expected = ""
            else:
                expected = strings[capability].hex() if capability in strings else "-"
            if got != expected:
                problems.append(f"{path}: {capability} {got}, infocmp {expected}")
        # Padding is tput's business (it delays instead of printing), so
        # strings with padding are left out of the expansion check.
        compared = False
        setaf = strings.get("setaf")
        if setaf is not None and b"%" not in setaf and b"$<" not in setaf:
            # Nothing to expand; tput refuses parameters for such a string.
            if expansions != (setaf * 16).hex():
                problems.append(f"{path}: setaf without parameters expands to {expansions}")
        elif setaf is not None and b"$<" not in setaf:
            reference_bytes = tput_setaf(folder, name)
            if reference_bytes is None:
                problems.append(f"{path}: tput could not expand setaf")
            elif expansions != reference_bytes.hex():
                problems.append(f"{path}: setaf 0..15 expands to {expansions}, "
                                f"tput {reference_bytes.hex()}")
            compared = True
        return problems, compared

    with ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(check, entries))
    failures = [problem for problems, _ in results for problem in problems]
    expanded = sum(1 for _, compared in results if compared)
    return failures, (f"{len(entries)} descriptions against infocmp, "
                      f"{expanded} setaf expansions against tput")


class TerminfoOracle(unittest.TestCase):
    def expect_no_mismatch(self, outcome):
        failures, checked = outcome
        shown = "".join(f"mismatch: {failure}\n" for failure in failures[:40])
        if len(failures) > 40:
            shown += f"... and {len(failures) - 40} more\n"
        if failures:
            self.fail(f"{checked}, {len(failures)} mismatches\n{shown}")
        print(f"ok: {checked}", file=sys.stderr)

    def test_name_tables(self):
        self.expect_no_mismatch(check_name_tables(PROBE))

    def test_system_descriptions(self):
        self.expect_no_mismatch(check_system_descriptions(PROBE))


if __name__ == "__main__":
    if len(sys.argv) != 3 or not hasattr(TerminfoOracle, "test_" + sys.argv[1]):
        sys.exit(__doc__)
    PROBE = sys.argv[2]
    sys.exit(gp.run_test_case(TerminfoOracle("test_" + sys.argv[1])))
