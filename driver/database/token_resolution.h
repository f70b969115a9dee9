// Token resolution: token numbers and (space GUID, external number) pairs to effective TokenWords,
// pointer sizes and value sizes.
#pragma once

#include <uefi/uefi.h>

// 1..TokenTotal: a number that names a token.
BOOLEAN IsTokenNumber(UINTN TokenNumber);
// 1..PeiPlainTokenCount and PeiTokenCount+1..PeiTokenCount+DxePlainTokenCount.
BOOLEAN IsPlainTokenNumber(UINTN TokenNumber);
BOOLEAN TokenInPei(UINTN TokenNumber);
UINT8 *TokenImage(BOOLEAN InPei);
// LocalIndex of a token number (1..TokenTotal) in its own image.
UINTN LocalIndexOf(UINTN TokenNumber);
UINT32 StoredTokenWord(BOOLEAN InPei, UINTN LocalIndex);

// 0 when no token carries the pair; only the low 32 bits of ExternalNumber take part.
UINTN MapExternalToken(const EFI_GUID *SpaceGuid, UINTN ExternalNumber);
UINT32 ResolveTokenWord(BOOLEAN InPei, UINTN TokenNumber);
UINT32 SelectSkuWord(UINT32 Word, UINTN ElementSize, BOOLEAN InPei);
const UINT8 *LocateSkuIdList(UINTN LocalIndex, BOOLEAN InPei);
UINTN LocateSizeEntries(UINTN LocalIndex, BOOLEAN InPei);
// Number of SizeArray entries the token with this stored word owns (0 for a token with a ValueWidth).
UINTN SizeGroupEntries(UINT32 Word, UINTN LocalIndex, BOOLEAN InPei);
// Current size of a pointer token; the maximum through MaxSize.
UINTN QueryPointerSize(UINTN TokenIndex, UINTN *MaxSize);
UINTN TokenValueSize(UINTN TokenNumber);
