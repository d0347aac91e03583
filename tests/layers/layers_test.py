"""The layers of the runner only look down.

Reads the #include lines and the calls that end the process in runner/,
suite/ and tests/golden_murl.cpp, and holds them against the table below.
A header and the sources of its name (name.hpp, name.cpp, name_posix.cpp,
name_win32.cpp) are one node: an include in any of them is an edge of the
node. No edge may run up a layer, and the nodes may form no cycle, since
inside a cycle some edge runs up however the nodes are ordered.
Run as `layers_test.py SOURCE_ROOT`; the synthetic trees check that each
rule catches what it is there to catch.
"""

import os
import re
import sys
import tempfile
import unittest

# Layers, bottom first, and what each may include from runner/. A file's
# layer comes from its path (see layer_of).
MAY_INCLUDE = {
    "base": {"base"},
    "platform": {"base", "platform"},
    "core": {"base", "platform", "core"},
    "exec": {"base", "platform", "core", "exec"},
    "report": {"base", "platform", "core", "exec", "report"},
    "facade": {"base", "platform", "core", "exec"},
    "driver": {"base", "platform", "core", "exec", "report", "driver"},
}

# The command line and the selection: above the platform, below the run.
CORE = re.compile(r"runner/(options|option_\w+|help_text|report_formats|selection\w*)\.(hpp|cpp)$")

# Test helpers that the suite's own tests may use beside the facade: they
# set this process's environment, which the program itself never does,
# name what a test shared by both platforms asks of the one it runs on, and
# give a test a folder of its own.
SUITE_TEST_HELPERS = {"runner/platform/testing/environment.hpp",
                      "runner/platform/testing/platform.hpp",
                      "runner/platform/testing/test_folder.hpp"}

# Only these may end the process. failure.* declares and defines fatal_error;
# capture_hooks.cpp is the terminate handler, whose process ends anyway.
MAY_END_PROCESS = {"runner/driver.cpp", "runner/entry.cpp", "runner/exec/failure.hpp",
                   "runner/exec/failure.cpp",
                   "runner/exec/capture_hooks.cpp"}
ENDS_PROCESS = re.compile(r"\b(fatal_error|_Exit|exit|quick_exit|abort|ExitProcess)\s*\(")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def layer_of(path):
    """The layer of a runner file, by its path relative to the root. A test
    belongs to the layer of the code it tests."""
    path = re.sub(r"(_posix|_win32)?_test\.cpp$", ".cpp", path)
    if path.startswith("runner/platform/"):
        return "platform"
    if path.startswith("runner/exec/"):
        return "exec"
    if path.startswith("runner/report/"):
        return "report"
    if re.fullmatch(r"runner/(driver|entry)\.(hpp|cpp)", path):
        return "driver"
    if path == "runner/suite_api.hpp":
        return "facade"
    if CORE.fullmatch(path):
        return "core"
    return "base"


def source_files(root):
    for top in ("runner", "suite"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith((".hpp", ".cpp")):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/")
    if os.path.exists(os.path.join(root, "tests", "golden_murl.cpp")):
        yield "tests/golden_murl.cpp"


def node_of(path):
    """The node of a file: its path without the platform suffix and the
    extension, so a header and the sources of its name share one."""
    return re.sub(r"(_posix|_win32)?\.(hpp|cpp)$", "", path)


# Sources that define no header of their own name: the program's main, and
# the project root each program variant compiles with its own definition.
WITHOUT_HEADER = {"tests/golden_murl.cpp", "suite/project_root.cpp"}


def cycles(edges):
    """The node cycles of a graph {node: set(node)}, each as a sorted list
    of its nodes (the strongly connected components of more than one)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(edges.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            component = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                component.append(other)
                if other == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def without_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def violations(root):
    """Every broken rule, as "file: what" lines."""
    found = []
    edges = {}
    paths = list(source_files(root))
    headers = {node_of(path) for path in paths if path.endswith(".hpp")}
    for path in paths:
        with open(os.path.join(root, path), encoding="utf-8") as source:
            text = source.read()
        code = without_comments(text)
        included = [name for name in INCLUDE.findall(code)]
        if not path.endswith("_test.cpp"):
            node = node_of(path)
            if path.endswith(".cpp") and node not in headers and path not in WITHOUT_HEADER:
                found.append(f"{path}: defines no header of its name")
            edges.setdefault(node, set()).update(
                node_of(name) for name in included
                if name.startswith(("runner/", "suite/")) and node_of(name) != node)
        if path.startswith("runner/"):
            layer = layer_of(path)
            for name in included:
                if name.startswith(("suite/", "tests/")):
                    found.append(f"{path}: the runner includes the suite's {name}")
                elif name.startswith("runner/") and layer_of(name) not in MAY_INCLUDE[layer]:
                    found.append(f"{path}: {layer} looks up at {name} ({layer_of(name)})")
            # Tests and their helpers under testing/ end forked children of
            # their own; the program never contains them.
            is_test = path.endswith("_test.cpp") or path.startswith("runner/platform/testing/")
            if not is_test and path not in MAY_END_PROCESS:
                for match in ENDS_PROCESS.finditer(code):
                    found.append(f"{path}: ends the process ({match.group(1)})")
        else:
            allowed = {"runner/suite_api.hpp"}
            if path == "tests/golden_murl.cpp":
                allowed.add("runner/entry.hpp")
            if path.endswith("_test.cpp") or path == "suite/raised.hpp":
                allowed |= SUITE_TEST_HELPERS
            for name in included:
                if name.startswith("runner/") and name not in allowed:
                    found.append(f"{path}: the suite reaches past the facade to {name}")
    for component in cycles(edges):
        found.append("include cycle: " + " <-> ".join(component))
    return found


class TheTree(unittest.TestCase):
    def test_keeps_every_rule(self):
        self.assertEqual(violations(SOURCE_ROOT), [])


class TheRules(unittest.TestCase):
    """Each rule against a small tree that breaks it once."""

    def check_tree(self, files, with_headers=False):
        if with_headers:
            # Each source beside a header of its name, so that a row shows
            # only the breach it is about.
            files = dict(files)
            for path in list(files):
                if path.endswith(".cpp") and not path.endswith("_test.cpp"):
                    files.setdefault(node_of(path) + ".hpp", "")
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as out:
                    out.write(text)
            return violations(root)

    def test_each_breach_is_named(self):
        rows = [
            ("runner/exec/run_loop.cpp", '#include "runner/report/reporter.hpp"\n',
             "runner/exec/run_loop.cpp: exec looks up at runner/report/reporter.hpp (report)"),
            ("runner/options.hpp", '#include "runner/exec/outcome.hpp"\n',
             "runner/options.hpp: core looks up at runner/exec/outcome.hpp (exec)"),
            ("runner/selection.cpp", '#include "runner/report/reporter.hpp"\n',
             "runner/selection.cpp: core looks up at runner/report/reporter.hpp (report)"),
            ("runner/platform/stdio.cpp", '#include "runner/exec/capture.hpp"\n',
             "runner/platform/stdio.cpp: platform looks up at runner/exec/capture.hpp (exec)"),
            ("runner/platform/file.hpp", '#include "runner/options.hpp"\n',
             "runner/platform/file.hpp: platform looks up at runner/options.hpp (core)"),
            ("runner/time_limits.hpp", '#include "runner/platform/system.hpp"\n',
             "runner/time_limits.hpp: base looks up at runner/platform/system.hpp (platform)"),
            ("runner/exec/listing.cpp", '#include "runner/driver.hpp"\n',
             "runner/exec/listing.cpp: exec looks up at runner/driver.hpp (driver)"),
            ("runner/report/json_reporter.cpp", '#include "suite/checks.hpp"\n',
             "runner/report/json_reporter.cpp: the runner includes the suite's suite/checks.hpp"),
            ("runner/selection.cpp", 'void f() { fatal_error("no clock"); }\n',
             "runner/selection.cpp: ends the process (fatal_error)"),
            ("runner/exec/run_loop.cpp", "void f() { std::_Exit(101); }\n",
             "runner/exec/run_loop.cpp: ends the process (_Exit)"),
            ("suite/checks.hpp", '#include "runner/exec/failure.hpp"\n',
             "suite/checks.hpp: the suite reaches past the facade to runner/exec/failure.hpp"),
            ("tests/golden_murl.cpp", '#include "runner/case.hpp"\n',
             "tests/golden_murl.cpp: the suite reaches past the facade to runner/case.hpp"),
        ]
        for path, text, message in rows:
            with self.subTest(path=path, text=text):
                self.assertEqual(self.check_tree({path: text}, with_headers=True), [message])

    def test_an_edge_in_a_source_counts_for_its_node(self):
        # The header looks down; its platform half looks up.
        tree = {
            "runner/exec/capture.hpp": '#include "runner/platform/stdio.hpp"\n',
            "runner/exec/capture.cpp": '#include "runner/exec/capture.hpp"\n',
            "runner/exec/capture_posix.cpp": '#include "runner/exec/capture.hpp"\n'
                                             '#include "runner/report/text.hpp"\n',
            "runner/report/text.hpp": "",
            "runner/platform/stdio.hpp": "",
        }
        self.assertEqual(self.check_tree(tree), [
            "runner/exec/capture_posix.cpp: exec looks up at runner/report/text.hpp (report)"])

    def test_a_cycle_between_nodes_is_named(self):
        # Each header alone looks only sideways; the sources close the loop.
        tree = {
            "suite/tool.hpp": '#include "runner/suite_api.hpp"\n',
            "suite/tool.cpp": '#include "suite/tool.hpp"\n#include "suite/sandbox.hpp"\n',
            "suite/sandbox.hpp": '#include "runner/suite_api.hpp"\n',
            "suite/sandbox.cpp": '#include "suite/sandbox.hpp"\n#include "suite/checks.hpp"\n',
            "suite/checks.hpp": '#include "suite/tool.hpp"\n',
            "suite/checks.cpp": '#include "suite/checks.hpp"\n',
            "runner/report/reporter.hpp": "",
            "runner/report/reporter.cpp": '#include "runner/report/json_reporter.hpp"\n',
            "runner/report/json_reporter.hpp": '#include "runner/report/reporter.hpp"\n',
            "runner/report/json_reporter_test.cpp": '#include "runner/report/reporter.hpp"\n',
        }
        self.assertEqual(self.check_tree(tree), [
            "include cycle: runner/report/json_reporter <-> runner/report/reporter",
            "include cycle: suite/checks <-> suite/sandbox <-> suite/tool",
        ])

    def test_a_source_names_its_header(self):
        tree = {
            "runner/exec/capture_hooks.cpp": '#include "runner/exec/run_loop.hpp"\n',
            "runner/exec/run_loop.hpp": "",
            "suite/explain_posix.cpp": '#include "suite/explain.hpp"\n',
            "suite/explain.hpp": "",
            "suite/project_root.cpp": "",
            "suite/tool_posix_test.cpp": "",
        }
        self.assertEqual(self.check_tree(tree), [
            "runner/exec/capture_hooks.cpp: defines no header of its name"])

    def test_what_the_layers_allow_passes(self):
        tree = {
            "runner/report/reporter.hpp": '#include "runner/exec/events.hpp"\n',
            "runner/exec/events.hpp": '#include "runner/selection.hpp"\n',
            "runner/selection.hpp": '#include "runner/platform/file.hpp"\n',
            "runner/platform/file.hpp": '#include "runner/io_error.hpp"\n',
            "runner/driver.cpp": '#include "runner/report/reporter.hpp"\nvoid f() { fatal_error("x"); }\n',
            "runner/exec/run_loop.cpp": "// fatal_error(...) is the driver's to call\n",
            "runner/selection_test.cpp": "void f() { std::exit(0); }\n",
            "suite/tool.cpp": '#include "runner/suite_api.hpp"\n',
            "suite/tool_win32_test.cpp": '#include "runner/platform/testing/environment.hpp"\n',
            "tests/golden_murl.cpp": '#include "runner/entry.hpp"\n#include "runner/suite_api.hpp"\n',
        }
        self.assertEqual(self.check_tree(tree, with_headers=True), [])


if __name__ == "__main__":
    SOURCE_ROOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
