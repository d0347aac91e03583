#!/usr/bin/env python3
"""Feeds hostile texts to report_samples and reads its reports the way
other programs do: every JSON line through the json module, every JUnit
document through xmllint with the JUnit schema and through ElementTree.

The schema check is a group of its own, so that where the schema is
missing (a clone without ../shared beside it) only that check is skipped.

usage: check_consumers.py GROUP SCHEMA [EMULATOR...] PROGRAM
GROUP: consumers (json, ElementTree, broken outputs) or junit_schema
"""
import json
import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import golden_program as gp

SCHEMA = None
SAMPLES = None

HOSTILE = [
    b'say "hi" \\ back\\slash / slash',
    b"ctl \x00 \x01 \x08 \x0b \x0c \x1b[31mred\x1b[0m \x7f end",
    b"tab\tcr\rcrlf\r\nlf\n",
    b"bad \xff \xc3( \xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80 \xf0\x9f\x98 utf8",
    b'cdata ]]> end ]]]]> <?xml version="1.0"?> <![CDATA[x]]> <!-- c -->',
    b"markup & <b>bold</b> 'apos' \"quot\" &amp; &#xA;",
    b"nonchar \xef\xbf\xbe \xef\xbf\xbf ok \xf0\x9f\x98\x80 \xc3\xa9 \xf4\x8f\xbf\xbf",
    b"",
    b"\n",
]


def run_samples(fmt, **kwargs):
    return SAMPLES.run(fmt, *(text.hex() for text in HOSTILE), **kwargs)


def lossy(text):
    return text.decode("utf-8", errors="replace")


def visible(text):
    """What the JUnit report makes of characters XML 1.0 forbids."""
    return "".join(
        "\\u{%x}" % ord(c)
        if (ord(c) < 0x20 and c not in "\t\n\r") or ord(c) in (0xFFFE, 0xFFFF)
        else c
        for c in text
    )


class JsonLines(unittest.TestCase):
    def read_lines(self, fmt):
        result = run_samples(fmt)
        self.assertEqual(result.status, 0, result.err)
        self.assertTrue(result.raw_out.endswith(b"\n"))
        events = []
        for raw in result.raw_out.split(b"\n")[:-1]:
            # Strict UTF-8 and strict JSON: no raw control characters.
            events.append(json.loads(raw.decode("utf-8")))
        return events

    def test_run_lines_parse_and_keep_every_text(self):
        events = self.read_lines("json")
        self.assertEqual(events[0]["event"], "started")
        self.assertEqual(events[0]["shuffle_seed"], 18446744073709551615)
        self.assertEqual(events[-1]["event"], "failed")
        results = {e["name"]: e for e in events if e["type"] == "test" and "exec_time" in e}
        for i, text in enumerate(HOSTILE):
            with self.subTest(text=text):
                failed = results[lossy(text)]
                self.assertEqual(failed["event"], "failed")
                self.assertEqual(failed["exec_time"], 0.0015)
                if text:
                    self.assertEqual(failed["stdout"], lossy(text))
                with_message = results["module_%d::%s" % (i, lossy(text))]
                self.assertEqual(with_message["message"], lossy(text))
                self.assertEqual(results["passed_%d" % i]["exec_time"], 1)
                self.assertEqual(results["slow_%d" % i]["reason"], "time limit exceeded")
                ignored = [e for e in events if e.get("name") == "ignored_%d" % i]
                self.assertEqual(ignored[-1]["message"], lossy(text))

    def test_listing_lines_parse_and_keep_every_text(self):
        events = self.read_lines("json-list")
        self.assertEqual(events[0], {"type": "suite", "event": "discovery"})
        self.assertEqual(events[-1]["total"], 5 * len(HOSTILE))
        self.assertEqual(events[-1]["ignored"], len(HOSTILE))
        discovered = {e["name"]: e for e in events[1:-1]}
        for i, text in enumerate(HOSTILE):
            with self.subTest(text=text):
                self.assertEqual(discovered[lossy(text)]["source_path"], lossy(text))
                self.assertEqual(discovered["ignored_%d" % i]["ignore_message"], lossy(text))


def junit_document():
    result = run_samples("junit")
    assert result.status == 0, result.describe()
    return result.raw_out


class JunitDocument(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.document = junit_document()

    def test_document_is_one_line(self):
        self.assertEqual(self.document.count(b"\n"), 1)
        self.assertTrue(self.document.endswith(b"\n"))

    def test_parsed_document_holds_every_text(self):
        suite = ElementTree.fromstring(self.document).find("testsuite")
        self.assertEqual(suite.get("tests"), str(5 * len(HOSTILE)))
        self.assertEqual(suite.get("failures"), str(3 * len(HOSTILE)))
        self.assertEqual(suite.get("skipped"), str(len(HOSTILE)))
        cases = suite.findall("testcase")
        self.assertEqual(len(cases), 4 * len(HOSTILE))
        for i, text in enumerate(HOSTILE):
            with self.subTest(text=text):
                mended = visible(lossy(text))
                # Line feeds and carriage returns travel as references, so
                # text reads back exactly (CRLF included); a parser still
                # turns each raw tab in an attribute value into a space.
                as_text = mended
                as_attribute = mended.replace("\t", " ")
                failed, unit, passed, slow = cases[4 * i : 4 * i + 4]

                self.assertEqual(failed.get("classname"), "integration")
                self.assertEqual(failed.get("name"), as_attribute)
                self.assertEqual(failed.get("time"), "0.0015")
                self.assertEqual(failed.find("failure").get("type"), "assert")
                if text:
                    self.assertEqual(failed.find("system-out").text, as_text)

                self.assertEqual(unit.get("classname"), "module_%d" % i)
                self.assertEqual(unit.find("failure").get("message"), as_attribute)

                self.assertEqual(passed.get("time"), "1")
                if text:
                    self.assertEqual(passed.find("system-out").text, as_text)

                self.assertEqual(slow.find("failure").get("type"), "timeout")
                self.assertIsNone(slow.find("system-out"))


class JunitSchema(unittest.TestCase):
    def test_document_is_valid_against_the_junit_schema(self):
        gp.junit_schema(SCHEMA)
        gp.check_junit_schema(junit_document(), SCHEMA)


class BrokenStandardOutput(unittest.TestCase):
    def check_fails_cleanly(self, result):
        self.assertEqual(result.status, 101, result.describe())
        self.assertTrue(result.err.startswith(gp.IO_ERROR), result.describe())

    def test_full_or_closed_output_is_an_error_in_every_format(self):
        for fmt in ("json", "json-list", "junit"):
            with self.subTest(fmt=fmt, output="/dev/full"):
                with open("/dev/full", "wb") as full:
                    self.check_fails_cleanly(run_samples(fmt, stdout=full))
            with self.subTest(fmt=fmt, output="closed"):
                self.check_fails_cleanly(
                    run_samples(fmt, stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
                )
            with self.subTest(fmt=fmt, output="pipe without reader"):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    self.check_fails_cleanly(run_samples(fmt, stdout=write_end))
                finally:
                    os.close(write_end)


GROUPS = {"consumers": (JsonLines, JunitDocument, BrokenStandardOutput),
          "junit_schema": (JunitSchema,)}

if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in GROUPS:
        sys.exit(__doc__)
    SCHEMA = sys.argv[2]
    SAMPLES = gp.Fixture(sys.argv[-1], emulator=sys.argv[3:-1])
    sys.exit(gp.run_test_case(*GROUPS[sys.argv[1]]))
