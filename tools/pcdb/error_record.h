// The JSON record that --json writes for an error: the message as text, and beside it where the
// error lies (docs/schema/error.schema.json).
#pragma once

#include "common.h"

#include <imagekit/description.h>

#include <string>

namespace pcdb::tool {

// The record of an error of the tool: `message`, and the members of `place`. An empty file is
// taken from the message's first line, "FILE: error: ...", when it has that form.
std::string ErrorRecord(const std::string &message, ErrorPlace place = {});

// The record of a description's errors: the report, the first error's place as members, and
// "diagnostics", one object for every error.
std::string ErrorRecord(const imagekit::DescriptionError &error);

}  // namespace pcdb::tool
