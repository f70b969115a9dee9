// A test-only evaluator of the lookups that follows the literal scans: every GuidArray, ExternalMap,
// SizeArray group and SKU list is searched from its start on every query, with no index of any
// kind. It reads the driver's live images, so it answers for the same current sizes, values and
// active SKU as the driver.
#pragma once

#include <uefi/uefi.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace differential {

struct InfoAnswer {
  EFI_STATUS status = EFI_NOT_FOUND;
  EFI_PCD_TYPE type = EFI_PCD_TYPE_8;
  UINTN size = 0;
  std::optional<std::string> name;  // nullopt: PcdName NULL
  bool operator==(const InfoAnswer &) const = default;
};

struct StepAnswer {
  EFI_STATUS status = EFI_NOT_FOUND;
  UINTN number = 0;
  bool operator==(const StepAnswer &) const = default;
};

struct SpaceAnswer {
  EFI_STATUS status = EFI_NOT_FOUND;
  const EFI_GUID *guid = nullptr;
  bool operator==(const SpaceAnswer &) const = default;
};

// A variable composed from the defaults of its tokens, as a write that creates it stores it.
struct ComposedVariable {
  UINT32 attributes = 0;
  std::vector<uint8_t> bytes;
};

class LiteralEvaluator {
 public:
  // The live images; vpdBase is the driver's VpdRegionBase.
  LiteralEvaluator(const uint8_t *pei, const uint8_t *dxe, uint32_t vpdBase);

  UINTN TokenTotal() const { return peiTokens_ + dxeTokens_; }
  UINTN PeiTokenCount() const { return peiTokens_; }
  bool IsPlain(UINTN token) const;
  uint32_t StoredWord(UINTN token) const;

  // The slots, as the driver answers them: numbers and pairs that name no token give 0 or NULL.
  UINTN DirectGetSize(UINTN token) const;
  UINTN GetSize(const EFI_GUID *guid, UINTN number) const;
  // Where a read finds the value (for an HII token whose variable is absent: its default), NULL
  // when there is none.
  const void *DirectGetPtr(UINTN token) const;
  const void *GetPtr(const EFI_GUID *guid, UINTN number) const;
  InfoAnswer GetInfo(const EFI_GUID *guid, UINTN number) const;
  StepAnswer GetNextToken(const EFI_GUID *guid, UINTN number) const;
  SpaceAnswer GetNextTokenSpace(const EFI_GUID *cursor) const;

  // The token numbers a pair maps to (0: none), and the lookups under the slots.
  UINTN MapExternalToken(const EFI_GUID *guid, UINTN number) const;
  UINTN TokenValueSize(UINTN token) const;
  uint32_t ResolveTokenWord(UINTN token) const;
  // The SizeArray entry that holds the token's current size (a pointer token without KindVpd).
  UINTN CurrentSizeEntry(UINTN token) const;
  // A pointer token's maximum size.
  UINTN MaximumSize(UINTN token) const;
  // The variable record of an HII token's current value, or nullptr.
  const uint8_t *VariableRecord(UINTN token) const;
  std::u16string VariableName(UINTN token) const;
  EFI_GUID VariableVendor(UINTN token) const;
  // The variable that a write of `value` to HII token `token` creates when it is absent.
  ComposedVariable ComposeWith(UINTN token, const std::vector<uint8_t> &value) const;

 private:
  struct Image {
    const uint8_t *base = nullptr;
    bool inPei = false;
  };
  const Image &ImageOf(bool inPei) const { return inPei ? pei_ : dxe_; }
  bool InPei(UINTN token) const { return token <= peiTokens_; }
  UINTN LocalIndex(UINTN token) const { return InPei(token) ? token - 1 : token - 1 - peiTokens_; }
  uint32_t WordAt(const Image &image, UINTN localIndex) const;
  const uint8_t *SkuList(const Image &image, UINTN localIndex) const;
  UINTN FirstSizeEntry(const Image &image, UINTN localIndex) const;
  uint16_t SizeEntry(const Image &image, UINTN entry) const;
  std::optional<UINTN> FindGuid(const Image &image, const EFI_GUID *guid) const;
  UINTN EntryCount(const Image &image) const;
  uint32_t EntryNumber(const Image &image, UINTN entry) const;
  uint16_t EntryToken(const Image &image, UINTN entry) const;
  uint16_t EntryGuidIndex(const Image &image, UINTN entry) const;
  const uint8_t *GuidAt(const Image &image, UINTN index) const;
  std::optional<UINTN> FindPair(const Image &image, UINTN guidIndex, UINTN number) const;
  bool Reached(const Image &image, UINTN guidIndex, UINTN entry) const;
  StepAnswer NextExternal(const Image &image, const EFI_GUID *guid, UINTN number) const;
  InfoAnswer FoundToken(const Image &image, UINTN token, bool spaceOnly) const;
  std::optional<std::string> Name(const Image &image, UINTN token, bool spaceOnly) const;
  std::vector<const EFI_GUID *> SpaceList() const;
  const uint8_t *ValuePlace(UINTN token, uint32_t word) const;

  Image pei_;
  Image dxe_;
  UINTN peiTokens_ = 0;
  UINTN dxeTokens_ = 0;
  uint32_t vpdBase_ = 0;
};

}  // namespace differential
