#!/usr/bin/env python3
"""Every JSON document pcdb writes validates against its schema in docs/schema/, and 64-bit values
survive jq. Run by ctest: json_schema_test.py PCDB SOURCE_DIR."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import jsonschema

PCDB, SOURCE = sys.argv[1], sys.argv[2]
SCHEMAS = os.path.join(SOURCE, "docs", "schema")
EXAMPLE = os.path.join(SOURCE, "examples", "platform.json")
PLATFORM = os.path.join(SOURCE, "tests", "tool", "data", "boot_platform.json")

UINT64_MAX = """{"spaces": {"gS": "7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01"},
 "tokens": [{"name": "Max", "space": "gS", "phase": "DXE", "type": "UINT64", "value": "0xFFFFFFFFFFFFFFFF"},
            {"name": "Odd", "space": "gS", "phase": "DXE", "type": "UINT64", "value": "9007199254740993"}]}"""
SKU_MAX = """{"skus": [0, "0xFFFFFFFFFFFFFFFF"], "activeSku": "0xFFFFFFFFFFFFFFFF",
 "spaces": {"gS": "7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01"},
 "tokens": [{"name": "A", "space": "gS", "phase": "DXE", "type": "UINT8",
             "skuValues": {"0": 1, "0xFFFFFFFFFFFFFFFF": %d}}]}"""
NAMELESS = """{"names": false, "spaces": {"gS": "7f1c1e0a-3b1e-4a8e-9f55-0c6d2b7a4e01"},
 "tokens": [{"name": "A", "space": "gS", "phase": "DXE", "type": "UINT8", "value": 3}]}"""


def validator(name):
    with open(os.path.join(SCHEMAS, name + ".schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())


def pcdb(*args, stdin="", status=0):
    run = subprocess.run([PCDB, *args], input=stdin, capture_output=True, text=True)
    if status is not None and run.returncode != status:
        raise AssertionError(f"pcdb {' '.join(args)}: exit {run.returncode}\n{run.stderr}")
    return run


class Schemas(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.files = {}
        for name, text in {"max": UINT64_MAX, "nameless": NAMELESS, "sku-max": SKU_MAX % 2,
                           "sku-max-changed": SKU_MAX % 3}.items():
            path = os.path.join(cls.dir.name, name + ".json")
            with open(path, "w") as f:
                f.write(text)
            cls.files[name] = path
        cls.example = os.path.join(cls.dir.name, "example")
        pcdb("compile", EXAMPLE, "-o", cls.example)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def assertValid(self, schema, document, what):
        errors = sorted(validator(schema).iter_errors(document), key=lambda e: list(e.absolute_path))
        self.assertEqual([], [f"{what}: {list(e.absolute_path)}: {e.message}" for e in errors][:5])

    def images(self, folder):
        args = ["--pei", os.path.join(folder, "pei.bin"), "--dxe", os.path.join(folder, "dxe.bin")]
        if os.path.exists(os.path.join(folder, "vpd.bin")):
            args += ["--vpd", os.path.join(folder, "vpd.bin")]
        return args

    def test_descriptions_and_what_decompile_writes(self):
        data = os.path.join(SOURCE, "tests", "tool", "data")
        sources = [EXAMPLE, *self.files.values()] + [os.path.join(data, f) for f in os.listdir(data) if f.endswith(".json")]
        for path in sources:
            with open(path) as f:
                self.assertValid("description", json.load(f), path)
        nameless = os.path.join(self.dir.name, "nameless-images")
        pcdb("compile", self.files["nameless"], "-o", nameless)
        for folder in (self.example, nameless):
            written = json.loads(pcdb("decompile", *self.images(folder)).stdout)
            self.assertValid("description", written, "decompile " + folder)
            self.assertEqual(list(written)[0], "version")
            self.assertEqual(written["version"], 1)
        self.assertFalse(json.loads(pcdb("decompile", *self.images(nameless)).stdout)["names"])

    def test_dump(self):
        runs = {
            "example": (EXAMPLE, "--json"),
            "every SKU": (EXAMPLE, "--json", "--sku", "all"),
            "SKU 2": (EXAMPLE, "--json", "--sku", "2"),
            "images without VPD": ("--pei", os.path.join(self.example, "pei.bin"), "--dxe",
                                   os.path.join(self.example, "dxe.bin"), "--json"),
            "nameless": (self.files["nameless"], "--json"),
        }
        for what, args in runs.items():
            self.assertValid("dump", json.loads(pcdb("dump", *args).stdout), what)
        nameless = json.loads(pcdb("dump", self.files["nameless"], "--json").stdout)
        self.assertTrue(nameless["tokens"][0].get("inventedName", False) is False)  # described names are real
        compiled = os.path.join(self.dir.name, "nameless-dump")
        pcdb("compile", self.files["nameless"], "-o", compiled)
        invented = json.loads(pcdb("dump", *self.images(compiled), "--json").stdout)
        self.assertValid("dump", invented, "nameless images")
        self.assertIs(invented["names"], False)
        self.assertIs(invented["tokens"][0]["inventedName"], True)

    def test_get(self):
        tokens = [t["name"] for t in json.loads(pcdb("dump", EXAMPLE, "--json").stdout)["tokens"]]
        self.assertGreater(len(tokens), 10)
        for token in tokens:
            self.assertValid("get", json.loads(pcdb("get", EXAMPLE, token, "--json").stdout), token)
        for token in ("Max", "Odd"):
            self.assertValid("get", json.loads(pcdb("get", self.files["max"], token, "--json").stdout), token)

    def test_check(self):
        clean = json.loads(pcdb("check", *self.images(self.example), "--json").stdout)
        self.assertValid("check", clean, "clean images")
        damaged = os.path.join(self.dir.name, "damaged.bin")
        with open(os.path.join(self.example, "dxe.bin"), "rb") as f:
            dxe = bytearray(f.read())
        dxe[0] ^= 0xFF  # the signature
        with open(damaged, "wb") as f:
            f.write(dxe)
        report = json.loads(pcdb("check", "--pei", os.path.join(self.example, "pei.bin"), "--dxe", damaged, "--json",
                                 status=1).stdout)
        self.assertGreater(report["errors"], 0)
        self.assertValid("check", report, "damaged images")

    def test_boot_records_of_every_kind(self):
        commands = ["list", "get BootTimeout", "getptr BoardName", "getptr 0", "getsize BoardName",
                    "get64 gMemoryTokenSpace:0x11", "watch BootTimeout w --overwrite {0x0B}", "set BootTimeout 10",
                    "setptr BoardName \"x\" --size null", "setptr BoardName null", "info 1", "info 1 null",
                    "via tokeninfo info 1", "next 0", "next null", "nextspace", "nextspace null", "sku", "setsku 2",
                    "unwatch BootTimeout w", "vars", "setvar Setup gSetupVariableGuid NV|BS|RT {1}",
                    "delvar Setup gSetupVariableGuid", "guards", "lock", "help", "help get", "bogus"]
        args = ["boot", EXAMPLE, "--guard", "--json", "--keep-going"]
        for command in commands:
            args += ["-e", command]
        run = pcdb(*args, status=1)
        records = [json.loads(line) for line in run.stdout.splitlines()]
        errors = [json.loads(line) for line in run.stderr.splitlines()]
        self.assertEqual(len(records), len(commands))  # every command but the error, and one callback
        self.assertEqual(len(errors), 1)
        for record in records + errors:
            self.assertValid("boot", record, json.dumps(record)[:80])
        kinds = {r.get("command", r.get("event")) for r in records} | {"error" for e in errors if "error" in e}
        self.assertEqual(kinds, {c.split()[0] if not c.startswith("via") else c.split()[2] for c in commands[:-1]}
                         | {"callback", "error"})

    def test_errors_with_json_are_records(self):
        for args, status in ((("dump", "/nonexistent/platform.json", "--json"), 1),
                             (("check", "--dxe", "/nonexistent/dxe.bin", "--json"), 1),
                             (("boot", EXAMPLE, "--json", "-e", "get Nothing"), 1),
                             (("dump", EXAMPLE, "--pei", "p.bin", "--dxe", "d.bin", "--json"), 2),
                             # the argument parser's own errors, and subcommands without --json
                             (("dump", EXAMPLE, "--json", "--bogus"), 2),
                             (("boot", EXAMPLE, "--json", "-e"), 2),
                             (("frobnicate", "--json"), 2),
                             (("compile", EXAMPLE, "--json"), 2),
                             (("--json",), 2)):
            run = pcdb(*args, status=status)
            lines = run.stderr.splitlines()
            self.assertEqual(len(lines), 1, run.stderr)
            self.assertValid("error", json.loads(lines[0]), " ".join(args))
        # After "--", --json is an argument like any other: the error is text.
        run = pcdb("dump", "--", "--json", status=1)
        self.assertEqual(run.stderr, "--json: error: cannot read: No such file or directory\n")
        # A message holding bytes that are not UTF-8 (a file name) still becomes a record.
        run = subprocess.run([PCDB, "dump", b"/nonexistent/\xff.json", "--json"], capture_output=True)
        self.assertEqual(run.returncode, 1, run.stderr)
        record = json.loads(run.stderr.decode("utf-8"))
        self.assertValid("error", record, "a file name that is not UTF-8")
        self.assertEqual(record["error"], "/nonexistent/\ufffd.json: error: cannot read: No such file or directory")

    def test_schemas_reject_what_they_must(self):
        record = json.loads(pcdb("boot", EXAMPLE, "--json", "-e", "get BootTimeout").stdout)
        self.assertValid("boot", record, "get")
        for broken in ({**record, "value": 5}, {**record, "version": 2}, {**record, "extra": 1},
                       {k: v for k, v in record.items() if k != "bytes"}):
            self.assertTrue(list(validator("boot").iter_errors(broken)), broken)
        dump = json.loads(pcdb("dump", EXAMPLE, "--json").stdout)
        dump["tokens"][0]["values"][0]["value"] = 3
        self.assertTrue(list(validator("dump").iter_errors(dump)))

    def test_uint64_maximum_survives_jq(self):
        dumped = pcdb("dump", self.files["max"], "--json").stdout
        for expression, expected in ((".tokens[0].value.value", "0xFFFFFFFFFFFFFFFF"),
                                     (".tokens[1].value.value", "0x20000000000001"),
                                     (".tokens[0].value.bytes", "ffffffffffffffff")):
            out = subprocess.run(["jq", "-r", expression], input=dumped, capture_output=True, text=True, check=True)
            self.assertEqual(out.stdout.strip(), expected)
        booted = pcdb("boot", self.files["max"], "--json", "-e", "get Max", "-e", "get Odd").stdout
        out = subprocess.run(["jq", "-r", ".value"], input=booted, capture_output=True, text=True, check=True)
        self.assertEqual(out.stdout.split(), ["0xFFFFFFFFFFFFFFFF", "0x20000000000001"])
        # Through jq and back, the document is the same.
        again = subprocess.run(["jq", "-c", "."], input=dumped, capture_output=True, text=True, check=True).stdout
        self.assertEqual(json.loads(again), json.loads(dumped))

    def test_sku_id_maximum_survives_jq(self):
        """A SKU id of 2^64 - 1 is a hex string in every document; each one validates, and jq keeps it."""
        maximum = "0xFFFFFFFFFFFFFFFF"
        sku_max, changed = self.files["sku-max"], self.files["sku-max-changed"]
        documents = {
            "dump": ("dump", pcdb("dump", sku_max, "--json").stdout,
                     (".skus[1]", ".activeSku", ".sku", ".tokens[0].values[1].sku", ".tokens[0].value.sku")),
            "boot": ("boot", pcdb("boot", sku_max, "--json", "-e", "sku").stdout, (".sku",)),
            "get": ("get", pcdb("get", sku_max, "A", "--json").stdout, (".sku", ".valueSku")),
            "setsku": ("boot", pcdb("boot", sku_max, "--json", "-e", "setsku " + maximum).stdout,
                       (".requested", ".sku")),
            "diff": ("diff", pcdb("diff", sku_max, changed, "--json", status=1).stdout,
                     (".changes[0].sku",)),
            "diff --sku": ("diff", pcdb("diff", sku_max, changed, "--sku", maximum, "--json", status=1).stdout,
                           (".sku", ".changes[0].sku")),
            "decompile": ("description", pcdb("decompile", sku_max).stdout, (".skus[1]", ".activeSku")),
            # What a slot was handed: a size of all ones, a walk's cursor.
            "setptr --size": ("boot", pcdb("boot", EXAMPLE, "--json", "-e",
                                           'setptr BoardName "x" --size ' + maximum).stdout, (".sizeGiven",)),
            "next": ("boot", pcdb("boot", EXAMPLE, "--json", "-e", "next " + maximum).stdout, (".from",)),
        }
        for what, (schema, text, paths) in documents.items():
            with self.subTest(what):
                self.assertValid(schema, json.loads(text), what)
                for path in paths:
                    out = subprocess.run(["jq", "-r", path], input=text, capture_output=True, text=True, check=True)
                    self.assertEqual(out.stdout.strip(), maximum, path)
                again = subprocess.run(["jq", "-c", "."], input=text, capture_output=True, text=True, check=True)
                self.assertEqual(json.loads(again.stdout), json.loads(text))
        # Below 2^53 an id stays a number; the schemas hold hex strings to the ids that need them.
        dump = json.loads(pcdb("dump", sku_max, "--json").stdout)
        self.assertEqual(dump["skus"][0], 0)
        for small in ("0x1F", "0x1FFFFFFFFFFFFF", 9007199254740992):
            self.assertTrue(list(validator("dump").iter_errors({**dump, "activeSku": small})), small)
        self.assertEqual([], list(validator("dump").iter_errors({**dump, "activeSku": "0x20000000000000"})))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
