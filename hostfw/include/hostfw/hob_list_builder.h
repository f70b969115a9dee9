// Builds a PI HOB list in memory: the phase hand-off table (PHIT) first, then any HOBs, then the
// end-of-list marker. Every HOB's length is rounded up to a multiple of 8 with zero padding, as the
// PI HOB producers do, so each HOB starts 8-byte aligned when the list does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <uefi/uefi.h>

namespace hostfw {

class HobListBuilder {
 public:
  // Starts the list with EFI_HOB_HANDOFF_INFO_TABLE. Must be the first call. Its EfiEndOfHobList
  // holds the end marker's offset from the start of the list; whoever places the list at its final
  // address adds that address (relocate() does it).
  HobListBuilder &phit(UINT32 bootMode = 0);
  // An EFI_HOB_GUID_TYPE named `name` carrying `data` (data starts at byte 24 of the HOB).
  HobListBuilder &addGuidHob(const EFI_GUID &name, std::span<const uint8_t> data);
  // A HOB of any type: the 8-byte generic header followed by `body`.
  HobListBuilder &addHob(UINT16 type, std::span<const uint8_t> body);
  // Appends the end marker and hands over the list; the builder is empty afterwards.
  std::vector<uint8_t> end();

  // Rewrites the PHIT's EfiEndOfHobList of a list built by end() that now lives at `list.data()`.
  static void relocate(std::span<uint8_t> list);

 private:
  void append(UINT16 type, std::span<const uint8_t> first, std::span<const uint8_t> second);
  std::vector<uint8_t> bytes_;
  bool started_ = false;
};

}  // namespace hostfw
