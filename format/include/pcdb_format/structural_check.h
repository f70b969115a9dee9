// The structural check of a database image: every table, record, per-SKU element, size group,
// name string, variable name, HII default and value buffer that the driver will ever follow lies
// inside the image's span, and no byte that the driver itself changes at run time (a writable
// value, a string buffer, an HII token's value storage, a pointer token's current sizes, the DXE
// header's ActiveSkuId) is one that it follows, or a legitimate write would move what the check
// approved. Start-up refuses an image that fails it; `pcdb check` reports every fault it finds
// and adds the semantic rules on top.
//
// Semantic rules that memory safety does not depend on (a GUID listed twice, a pair listed twice,
// two writable ranges over each other) are not checked here; VPD values lie outside the image by
// design and are not checked either. The check reads nothing outside the span. Its cost is one
// pass over the image's tables plus one step per per-SKU element that a token declares, one scan
// of each string it follows, and one pass over its writable ranges.
#pragma once

#include <uefi/base.h>

// Every rule of the check, in the order the check meets them. Each is an error: the driver cannot
// serve an image that breaks one.
enum StructuralRule : UINT32 {
  RuleNone = 0,
  RuleHeaderTruncated,           // the span is shorter than the 72-byte header
  RuleExternalCountAboveTokens,  // ExternalTokenCount exceeds TokenCount
  RuleTokenWordArrayOutside,
  RuleExternalMapOutside,
  RuleGuidArrayOutside,
  RuleStringPoolOutside,
  RuleSkuIdListOutside,      // the DXE header's SkuIdList (SetSku reads it)
  RuleMapTokenOutsideImage,  // a map Token field names no token of the same image
  RuleMapGuidIndex,          // a map GuidIndex is not below GuidCount
  RuleNameIndexOutside,
  RuleNameStringOutside,  // a space or token name runs past the span without its NUL
  RuleSkuRecordOutside,
  RuleTokenSkuIdListOutside,
  RuleSizeArrayOutside,         // the SizeArray, as long as the tokens' groups need, past the span
  RuleCurrentSizeAboveMaximum,  // a pointer token whose current size exceeds its maximum
  RuleSkuElementOffset,         // a per-SKU element at 16 MiB or above, or with bit 20 set
  RuleValueOutside,             // a KindData value (width or maximum size) past the span
  RuleOffsetFieldOutside,       // the u32 of a KindString or KindVpd token past the span
  RuleStringBufferOutside,      // a KindString buffer (maximum size) past the span
  RuleVariableRecordOutside,
  RuleVariableNameOutside,  // a variable name runs past the span without its NUL
  RuleVariableGuidIndex,    // a VariableRecord GuidIndex is not below GuidCount
  RuleHiiDefaultOutside,
  RuleActiveSkuOverlap,  // DXE: a range the driver follows or writes overlaps the header's ActiveSkuId
  RuleWritableOverlap,   // a range the driver writes overlaps bytes it follows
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
  UINT64 Span;               // the image's span: PEI the HOB's data length, DXE after expansion
  UINT32 FirstTokenNumber;   // 1 for the PEI image, PeiTokenCount + 1 for the DXE image
  BOOLEAN FollowsSkuIdList;  // the DXE image: its header's SkuIdList is read, its ActiveSkuId rewritten
  UINT64 *Scratch;           // StructuralScratchWords(Span) words for the check's own use
};

// The scratch an image of Span bytes needs: five bitmaps of the span (5 * Span / 8 bytes and a word).
inline UINT64 StructuralScratchWords(UINT64 Span) { return 5 * (Span / 64 + 1); }

// Receives each fault as the check finds it; returns TRUE to let the check look for more.
typedef BOOLEAN (*StructuralFaultSink)(void *Context, const StructuralFault *Fault);

// TRUE when the image breaks no rule. *FirstFault (when not NULL) receives the first fault, or
// RuleNone. Without a Sink the check stops at the first fault; with one, it goes on for as long
// as the Sink asks and as far as the faults found so far leave the image's layout known.
BOOLEAN CheckImageStructure(const StructuralImage &Image, StructuralFault *FirstFault,
                            StructuralFaultSink Sink = nullptr, void *SinkContext = nullptr);

// A range of bytes the driver may change at run time: a value, a string buffer or an HII token's
// value storage at the token's own size (all of a per-SKU KindData token's values as one run), or
// the current-size entries of a pointer token.
enum WritableKind : UINT32 { WritableValue, WritableCurrentSizes };
struct WritableRange {
  WritableKind Kind;
  UINT64 Offset;
  UINT64 Length;
  UINT32 LocalIndex;
};

// Receives each writable range; returns TRUE for the next one.
typedef BOOLEAN (*WritableRangeSink)(void *Context, const WritableRange *Range);

// Every writable range of an image that passed CheckImageStructure, token by token (the DXE
// header's ActiveSkuId, which SetSku rewrites, is not among them). Ranges may overlap each other.
void ForEachWritableRange(const StructuralImage &Image, WritableRangeSink Sink, void *Context);

// What breaking a rule means: an error refuses the image, a warning only reports it. Every
// structural rule is an error (the driver cannot serve an image that breaks one).
enum StructuralSeverity : UINT32 { SeverityError, SeverityWarning };

// A rule's entry in the check's one rule table: a stable kebab-case name ("variable-name-outside"),
// its severity and a one-line description. A rule past RuleCount reads a placeholder.
const char *StructuralRuleName(StructuralRule Rule);
StructuralSeverity StructuralRuleSeverity(StructuralRule Rule);
const char *StructuralRuleMessage(StructuralRule Rule);
