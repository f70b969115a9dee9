// The structural check of a database image: every table, record, per-SKU element, size group,
// name string, variable name, HII default and value buffer that the driver will ever follow lies
// inside the image's span. Start-up refuses an image that fails it; `pcdb check` reports it.
// Semantic rules that memory safety does not depend on (a GUID listed twice, a pair listed twice)
// are not checked here. One linear pass over the image; it reads nothing outside the span.
#pragma once

#include <uefi/base.h>

enum StructuralRule : UINT32 {
  RuleNone = 0,
  RuleHeaderTruncated,          // the span is shorter than the 72-byte header
  RuleExternalCountAboveTokens, // ExternalTokenCount exceeds TokenCount
  RuleTokenWordArrayOutside,
  RuleExternalMapOutside,
  RuleGuidArrayOutside,
  RuleStringPoolOutside,
  RuleSkuIdListOutside,         // the header's SkuIdList
  RuleSizeArrayOutside,
  RuleNameIndexOutside,
  RuleNameStringOutside,        // a space or token name runs past the span without its NUL
  RuleMapTokenOutsideImage,     // a map Token field names no token of the same image
  RuleMapGuidIndex,             // a map GuidIndex is not below GuidCount
  RuleSkuRecordOutside,
  RuleTokenSkuIdListOutside,
  RuleSkuElementOffset,         // a per-SKU element at 16 MiB or above, or with bit 20 set
  RuleValueOutside,             // a KindData value (width or maximum size) past the span
  RuleOffsetFieldOutside,       // the u32 of a KindString or KindVpd token past the span
  RuleStringBufferOutside,      // a KindString buffer (maximum size) past the span
  RuleVariableRecordOutside,
  RuleVariableNameOutside,      // a variable name runs past the span without its NUL
  RuleVariableGuidIndex,
  RuleHiiDefaultOutside,
  RuleCurrentSizeAboveMaximum,  // a pointer token whose current size exceeds its maximum
  RuleCount
};

struct StructuralFault {
  StructuralRule Rule;
  UINT32 Offset;      // the image offset the rule blames
  UINT32 LocalIndex;  // the token's LocalIndex, or NoTokenIndex for header and tables
};

constexpr UINT32 NoTokenIndex = 0xFFFFFFFFu;

// Checks one image of Span bytes. FirstTokenNumber is the global number of the image's first
// token (1 for the PEI image, PeiTokenCount + 1 for the DXE image); map Token fields must lie in
// FirstTokenNumber .. FirstTokenNumber + TokenCount - 1. Returns TRUE when the image passes; on
// failure Fault holds the first rule broken.
BOOLEAN CheckImageStructure(const UINT8 *Image, UINT64 Span, UINT32 FirstTokenNumber, StructuralFault *Fault);

// A one-line description of a rule, for tools.
const char *StructuralRuleMessage(StructuralRule Rule);
