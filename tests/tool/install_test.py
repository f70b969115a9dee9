#!/usr/bin/env python3
"""`cmake --install` puts pcdb, a man page per subcommand and the bash completion in place, and
each works from there. Run by ctest: install_test.py BUILD_DIR."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.TemporaryDirectory()
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix.name], check=True, capture_output=True)
        cls.pcdb = os.path.join(cls.prefix.name, "bin", "pcdb")

    @classmethod
    def tearDownClass(cls):
        cls.prefix.cleanup()

    def subcommands(self):
        out = subprocess.run([self.pcdb, "--help"], capture_output=True, text=True).stdout
        listed = out.split("Subcommands:\n", 1)[1].split("\n\n", 1)[0]
        return [line.split()[0] for line in listed.splitlines() if line.strip()]

    def test_a_man_page_per_subcommand_from_its_help(self):
        pages = os.path.join(self.prefix.name, "share", "man", "man1")
        subcommands = self.subcommands()
        self.assertIn("boot", subcommands)
        for sub in subcommands:
            with open(os.path.join(pages, f"pcdb-{sub}.1")) as f:
                page = f.read()
            self.assertIn(f".SH NAME\npcdb-{sub} \\-", page)
            # Every option that --help lists is on the page.
            options = subprocess.run([self.pcdb, sub, "--help"], capture_output=True, text=True).stdout
            for option in set(re.findall(r"--[a-z][a-z0-9-]*", options)):
                self.assertIn(option.replace("-", "\\-"), page, f"pcdb-{sub}.1 lacks {option}")
        self.assertTrue(os.path.exists(os.path.join(pages, "pcdb.1")))

    def test_every_page_has_the_version_exit_status_examples_and_see_also(self):
        version = subprocess.run([self.pcdb, "--version"], capture_output=True, text=True).stdout.split()[1]
        man = os.path.join(self.prefix.name, "share", "man")
        pages = [os.path.join(man, "man1", f"pcdb-{sub}.1") for sub in self.subcommands()]
        pages.append(os.path.join(man, "man1", "pcdb.1"))
        for path in pages:
            with open(path) as f:
                page = f.read()
            self.assertRegex(page, r'\n\.TH [^\n]* "pcdb ' + re.escape(version) + '"', path)
            for section in ('"EXIT STATUS"', "EXAMPLES", '"SEE ALSO"'):
                self.assertIn(".SH " + section + "\n", page, path)

    def test_the_description_format_and_the_console_have_pages(self):
        version = subprocess.run([self.pcdb, "--version"], capture_output=True, text=True).stdout.split()[1]
        man = os.path.join(self.prefix.name, "share", "man")
        with open(os.path.join(man, "man5", "pcdb-description.5")) as f:
            description = f.read()
        self.assertTrue(description.startswith(f'.TH PCDB-DESCRIPTION 5 "" "pcdb {version}"'), description[:80])
        for member in ("skus", "activeSku", "spaces", "tokens", "externalNumber", "maxSize", "skuValues"):
            self.assertIn(member, description)
        with open(os.path.join(man, "man7", "pcdb-console.7")) as f:
            console = f.read()
        self.assertIn(f'"pcdb {version}"', console.splitlines()[0])
        helped = subprocess.run([self.pcdb, "boot", "-", "-e", "help"], input="{}", capture_output=True, text=True,
                                check=True).stdout
        commands = [line.split()[0] for line in helped.splitlines() if re.match(r"^  [a-z]", line)]
        self.assertGreater(len(commands), 20)
        for command in commands:
            self.assertRegex(console, r"\n\.B " + re.escape(command) + r"( |\n)", command)

    def test_the_completion_completes_subcommands_options_and_tokens(self):
        completion = os.path.join(self.prefix.name, "share", "bash-completion", "completions", "pcdb")
        example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "platform.json")
        script = f"""
source {completion}
PATH={os.path.dirname(self.pcdb)}:$PATH
complete_line() {{ COMP_WORDS=("$@"); COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1)); _pcdb; echo "${{COMPREPLY[*]}}"; }}
complete_line pcdb bo
complete_line pcdb boot --keep
complete_line pcdb get {example} BoardNa
complete_line pcdb set {example} gConsoleTokenSpace.BootT
complete_line pcdb --
complete_line pcdb --color al
complete_line pcdb help de
complete_line pcdb get {example} BootTimeout --sku ''
complete_line pcdb dump {example} --sku ''
complete_line pcdb boot {example} -e getb
"""
        out = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertEqual(out, ["boot", "--keep-going", "BoardName", "gConsoleTokenSpace.BootTimeout",
                               "--help --version --color", "always", "decompile", "0 1 2", "0 1 2 all", "getbool"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
