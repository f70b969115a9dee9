// The structural check of a database image: every table, record, per-SKU element, size group,
// name string, variable name, HII default and value buffer that the driver will ever follow lies
// inside the image's span. Start-up refuses an image that fails it; `pcdb check` reports every
// fault it finds and adds the semantic rules on top.
//
// Semantic rules that memory safety does not depend on (a GUID listed twice, a pair listed twice)
// are not checked here; VPD values lie outside the image by design and are not checked either.
// The check reads nothing outside the span. Its cost is one pass over the image's tables plus one
// step per per-SKU element that a token declares.
#pragma once

#include <uefi/base.h>

// Every rule of the check, in the order the check meets them. Each is an error: the driver cannot
// serve an image that breaks one.
enum StructuralRule : UINT32 {
  RuleNone = 0,
  RuleHeaderTruncated,          // the span is shorter than the 72-byte header
  RuleExternalCountAboveTokens, // ExternalTokenCount exceeds TokenCount
  RuleTokenWordArrayOutside,
  RuleExternalMapOutside,
  RuleGuidArrayOutside,
  RuleStringPoolOutside,
  RuleSkuIdListOutside,         // the DXE header's SkuIdList (SetSku reads it)
  RuleMapTokenOutsideImage,     // a map Token field names no token of the same image
  RuleMapGuidIndex,             // a map GuidIndex is not below GuidCount
  RuleNameIndexOutside,
  RuleNameStringOutside,        // a space or token name runs past the span without its NUL
  RuleSkuRecordOutside,
  RuleTokenSkuIdListOutside,
  RuleSizeArrayOutside,         // the SizeArray, as long as the tokens' groups need, past the span
  RuleCurrentSizeAboveMaximum,  // a pointer token whose current size exceeds its maximum
  RuleSkuElementOffset,         // a per-SKU element at 16 MiB or above, or with bit 20 set
  RuleValueOutside,             // a KindData value (width or maximum size) past the span
  RuleOffsetFieldOutside,       // the u32 of a KindString or KindVpd token past the span
  RuleStringBufferOutside,      // a KindString buffer (maximum size) past the span
  RuleVariableRecordOutside,
  RuleVariableNameOutside,      // a variable name runs past the span without its NUL
  RuleVariableGuidIndex,        // a VariableRecord GuidIndex is not below GuidCount
  RuleHiiDefaultOutside,
  RuleActiveSkuOverlap,         // DXE: a range the driver follows overlaps the header's ActiveSkuId
  RuleCount
};

constexpr UINT32 NoTokenIndex = 0xFFFFFFFFu;

struct StructuralFault {
  StructuralRule Rule;
  UINT32 Offset;      // the image offset the rule blames (0xFFFFFFFF for one beyond 32 bits)
  UINT32 LocalIndex;  // the token's LocalIndex, or NoTokenIndex for the header, tables and maps
};

// One image to check.
struct StructuralImage {
  const UINT8 *Bytes;
  UINT64 Span;                // the image's span: PEI the HOB's data length, DXE after expansion
  UINT32 FirstTokenNumber;    // 1 for the PEI image, PeiTokenCount + 1 for the DXE image
  BOOLEAN FollowsSkuIdList;   // the DXE image: its header's SkuIdList is read, its ActiveSkuId rewritten
};

// Receives each fault as the check finds it; returns TRUE to let the check look for more.
typedef BOOLEAN (*StructuralFaultSink)(void *Context, const StructuralFault *Fault);

// TRUE when the image breaks no rule. *FirstFault (when not NULL) receives the first fault, or
// RuleNone. Without a Sink the check stops at the first fault; with one, it goes on for as long
// as the Sink asks and as far as the faults found so far leave the image's layout known.
BOOLEAN CheckImageStructure(const StructuralImage &Image, StructuralFault *FirstFault,
                            StructuralFaultSink Sink = nullptr, void *SinkContext = nullptr);

// A stable kebab-case name ("variable-name-outside") and a one-line description of a rule.
const char *StructuralRuleName(StructuralRule Rule);
const char *StructuralRuleMessage(StructuralRule Rule);
