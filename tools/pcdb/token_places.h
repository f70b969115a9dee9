// Where a token and its values live, as dump and diff show it: its space's GUID, the image offset
// of a value, the storage and its place in one short text.
#pragma once

#include "common.h"

#include <imagekit/model.h>

#include <string>

namespace pcdb::tool {

// A variable name the way the description writes it (without the L"..." around it).
std::string VariableNameText(const std::u16string &text);

// The name of the space with that GUID, else the GUID itself.
std::string SpaceOrGuid(const imagekit::Guid &guid, const imagekit::Database &database);

// The GUID of the token's space; null when the database lists no such space.
const imagekit::Guid *SpaceGuid(const imagekit::Token &token, const imagekit::Database &database);

// Where value k of a token lies in its image ("PEI+0x1C8"), when the layout is known: the value
// itself for data storage, the string-pool buffer for string storage. Empty otherwise.
std::string ImagePlace(const LoadedDatabase &loaded, size_t index, size_t k);

// The storage and where value k lives: "data DXE+0x48", "vpd +0x10", "hii Setup/gSpace+0x4".
std::string StoragePlace(const LoadedDatabase &loaded, size_t index, size_t k);

bool IsHii(const imagekit::Token &token);

// Without the VPD region the values of VPD tokens are unknown.
bool ValueKnown(const LoadedDatabase &loaded, const imagekit::Token &token);

}  // namespace pcdb::tool
