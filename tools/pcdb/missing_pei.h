// A DXE image checked without the PEI image it was made with: its ExternalMap entries name the
// PEI image's tokens (numbered before the DXE image's), so each one breaks
// map-token-outside-image. check and boot say so once instead of listing each entry.
#pragma once

#include <imagekit/check.h>

#include <string>
#include <vector>

namespace pcdb::tool {

// How many of `findings` are those entries: 0 when a PEI image was given (`peiGiven`) or none is.
size_t MapTokensOfAMissingPei(const std::vector<imagekit::Finding> &findings, bool peiGiven);

// The sentence that stands for `count` such entries.
std::string MissingPeiText(size_t count);

}  // namespace pcdb::tool
