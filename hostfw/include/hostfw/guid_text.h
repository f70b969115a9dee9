// EFI_GUID helpers for hosted code and tests: comparison and the registry text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <uefi/uefi.h>

namespace hostfw {

bool sameGuid(const EFI_GUID &a, const EFI_GUID &b);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
std::string guidText(const EFI_GUID &guid);
std::optional<EFI_GUID> parseGuid(std::string_view text);

}  // namespace hostfw
