#!/usr/bin/env python3
"""The settings file of a home, read as JSON, for a project root whose path
holds a quote and text built to add a key of its own.

usage: settings_test.py PROGRAM FIXTURE_ROOT STAND_IN GOLDEN_DIR
"""

import errno
import json
import os
import re
import resource
import sys
import tempfile
import unittest

import golden_program as gp


class Settings(unittest.TestCase):
    fixture = None  # a golden_program.Fixture, chosen by main

    def test_the_tool_reads_the_root_back_as_two_strings_and_no_other_key(self):
        fixture = self.fixture
        self.assertIn('","EVIL":"', fixture.root)
        fixture.layout(tool=gp.case_branches(
            """  'list') cp "$HOME/.claude/settings.json" "$SETTINGS_COPY";;"""))
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "settings.json")
            result = fixture.run("golden_list_empty", env={"SETTINGS_COPY": copy})
            self.assertEqual(result.status, 0, result.describe())
            with open(copy, encoding="utf-8") as file:
                settings = json.load(file)
        self.assertEqual(settings, {"env": {"MURL": fixture.tool, "LIVE": fixture.tool + " live"},
                                    "hooks": {}})

    def test_a_settings_file_that_cannot_be_written_names_the_kind_and_the_path(self):
        # A file size limit below the settings' length: the write fails
        # part-way, like a full disk.
        fixture = self.fixture
        fixture.layout()
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))  # noqa: E731
        result = fixture.run("golden_stop_all", preexec_fn=limit)
        self.assertEqual(result.status, 101, result.describe())
        message = re.escape("an operation returned an error where success was required: "
                            f"Other: {gp.os_message(errno.EFBIG)}, path: ")
        self.assertRegex(result.failure_block("golden_stop_all"),
                         f"\\n{message}/\\S+/\\.tmp[A-Za-z0-9]{{6}}/\\.claude/settings\\.json\\n")


if __name__ == "__main__":
    sys.exit(gp.run_with_fixture(Settings, sys.argv, __doc__))
