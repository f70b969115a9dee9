// The token names that GetInfo reports: "SpaceName.TokenName", or the space name alone, in a new
// pool buffer that belongs to the caller.
#pragma once

#include <pcdb_format/token_numbers.h>

#include <uefi/uefi.h>

// The name of the token from its image's NameIndex; NULL when the image carries no names, a name
// does not end inside the image, or the buffer cannot be had.
CHAR8 *ComposeTokenName(BOOLEAN SpaceOnly, TokenLocation Token);
// SpaceName "." TokenName in a buffer of exactly their two StringSizes. NULL when the allocation
// fails or the joined name exceeds SizeLimit (0: no limit); no buffer is kept then.
CHAR8 *JoinTokenName(const CHAR8 *SpaceName, const CHAR8 *TokenName, UINTN SizeLimit);
