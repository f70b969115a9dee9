// Helpers shared by the description reader, writer and value syntax.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace imagekit::description {

// One reference token of a JSON pointer: "~" -> "~0", "/" -> "~1".
std::string PointerToken(std::string_view key);

// A name that the tool can address as SPACE.NAME and SPACE:NUMBER: [A-Za-z_][A-Za-z0-9_-]*.
bool IsIdentifier(std::string_view name);

}  // namespace imagekit::description
