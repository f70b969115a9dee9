// UEFI values as text: status names, GUIDs, variable names and attributes.
#pragma once

#include <uefi/uefi.h>

#include <optional>
#include <string>
#include <string_view>

namespace pcdb::session {

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; an unknown status as its hexadecimal value.
std::string StatusName(EFI_STATUS status);

// Lower-case registry form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
std::string GuidText(const EFI_GUID &guid);
// The registry form, case-insensitive; nullopt when malformed.
std::optional<EFI_GUID> ParseGuid(std::string_view text);
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);

// UTF-16 <-> UTF-8; unpaired surrogates become U+FFFD on the way out, and nullopt on the way in
// stands for malformed UTF-8.
std::string Utf8FromUtf16(std::u16string_view text);
std::optional<std::u16string> Utf16FromUtf8(std::string_view text);

// Variable attributes as "NV|BS|RT" (with any unnamed bits in hex); "0" for none.
std::string AttributesText(UINT32 attributes);
// A number (decimal or 0x hex) or names joined by '|': NV, BS, RT, HR, AW, TA, AP.
std::optional<UINT32> ParseAttributes(std::string_view text);

// Decimal or 0x hexadecimal, the whole text; nullopt when malformed or above 64 bits.
std::optional<uint64_t> ParseNumber(std::string_view text);

}  // namespace pcdb::session
