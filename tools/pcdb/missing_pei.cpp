/*
 * Counts the findings that suggest a forgotten PEI image and builds the one sentence that replaces
 * them.
 */
#include "missing_pei.h"

#include <cstring>

namespace pcdb::tool {

size_t MapTokensOfAMissingPei(const std::vector<imagekit::Finding> &findings, bool peiGiven) {
  if (peiGiven) return 0;
  size_t count = 0;
  // The rule is matched by its name's text, so renaming it would quietly make the count 0.
  for (const imagekit::Finding &finding : findings)
    count += finding.image == "dxe" && std::strcmp(finding.rule->name, "map-token-outside-image") == 0;
  return count;
}

std::string MissingPeiText(size_t count) {
  return "the PEI image looks missing: " + std::to_string(count) + " ExternalMap " +
         (count == 1 ? "entry names a token" : "entries name tokens") +
         " outside the DXE image, as the PEI image's tokens are; give --pei FILE";
}

}  // namespace pcdb::tool
