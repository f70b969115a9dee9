// Validates what the tool wrote against its JSON Schema in docs/schema/, with python3-jsonschema.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#ifndef PCDB_SCHEMA_DIR
#error "PCDB_SCHEMA_DIR (docs/schema) must be defined by the build"
#endif

namespace pcdbtest {

// The schema's complaints about `text` (one JSON document, or with `lines` one document a line),
// empty when it is valid. `schema` names docs/schema/SCHEMA.schema.json.
inline std::string SchemaViolations(const std::string &schema, const std::string &text, bool lines = false) {
  static int counter = 0;
  std::filesystem::path base = std::filesystem::temp_directory_path() /
                               ("pcdb-schema-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::ofstream(base.string() + ".json", std::ios::binary) << text;
  std::string command =
      "python3 -c '"
      "import json, sys, jsonschema\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "text = open(sys.argv[2]).read()\n"
      "docs = [json.loads(l) for l in text.splitlines() if l.strip()] if sys.argv[3] == \"1\" else [json.loads(text)]\n"
      "v = jsonschema.Draft202012Validator(schema)\n"
      "bad = [f\"{list(e.absolute_path)}: {e.message}\" for d in docs for e in v.iter_errors(d)]\n"
      "sys.stdout.write(\"\\n\".join(bad[:5]))\n"
      "' " PCDB_SCHEMA_DIR "/" +
      schema + ".schema.json " + base.string() + ".json " + (lines ? "1" : "0") + " > " + base.string() + ".out 2>&1";
  int status = std::system(command.c_str());
  std::ifstream in(base.string() + ".out");
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(base.string() + ".json");
  std::filesystem::remove(base.string() + ".out");
  if (status != 0 && out.empty()) out = "the validator did not run";
  return out;
}

}  // namespace pcdbtest
