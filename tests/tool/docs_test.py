#!/usr/bin/env python3
"""docs/format.md stays true: its picture is what scripts/format_picture.py draws from today's
example images, and its rule table lists every rule that pcdb check reports. Run by ctest:
docs_test.py PCDB SOURCE_DIR."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

PCDB, SOURCE = sys.argv[1], sys.argv[2]


class FormatDoc(unittest.TestCase):
    def test_the_picture_is_drawn_from_todays_example(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([PCDB, "compile", os.path.join(SOURCE, "examples", "platform.json"), "-o", out], check=True,
                           capture_output=True)
            images = [os.path.join(out, name) for name in ("pei.bin", "dxe.bin", "vpd.bin")]
            drawn = subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "format_picture.py"), *images],
                                   check=True, capture_output=True, text=True).stdout
        with open(os.path.join(SOURCE, "docs", "format-layout.svg")) as f:
            self.assertEqual(f.read(), drawn, "run the command in docs/format.md to draw docs/format-layout.svg again")

    def test_every_rule_of_check_is_in_the_table(self):
        with open(os.path.join(SOURCE, "docs", "format.md")) as f:
            documented = dict(re.findall(r"^\| `([a-z0-9-]+)` \| (error|warning) \|", f.read(), re.M))
        sources = {"format/src/structural_check.cpp": r'\{"([a-z0-9-]+)",\s*Severity(\w+),',
                   "imagekit/src/check.cpp": r'\{"([a-z0-9-]+)",\s*Severity::(\w+),'}
        rules = {}
        for path, pattern in sources.items():
            with open(os.path.join(SOURCE, path)) as f:
                for name, severity in re.findall(pattern, f.read()):
                    if name != "none":
                        rules[name] = severity.lower() or "error"
        self.assertGreater(len(rules), 40)
        self.assertEqual(rules, documented)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
