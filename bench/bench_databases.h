// The databases the benchmarks measure: one imagekit-generated database per size, and the tokens
// that each operation is timed on.
#pragma once

#include <imagekit/model.h>
#include <imagekit/producer.h>
#include <uefi/uefi.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pcdbbench {

// A token reached through its space: the pair the GUID-qualified slots take.
struct ExternalTarget {
  EFI_GUID space{};
  UINT32 number = 0;
  UINTN tokenNumber = 0;
};

struct Targets {
  UINTN data32 = 0;            // the last plain UINT32 KindData token of the DXE image
  UINTN pointer = 0;           // the last pointer token whose value lives in an image
  ExternalTarget external32;   // the last external UINT32 KindData token of the DXE image
  ExternalTarget pointerPair;  // the last external pointer token of the DXE image stored in an image
  UINT16 pointerPairMaxSize = 0;
  ExternalTarget hii32;        // an external UINT32 HII token
  std::u16string hiiName;      // ... and its variable
  EFI_GUID hiiVendor{};
};

struct BenchDatabase {
  size_t tokenCount = 0;
  size_t peiTokenCount = 0;
  uint64_t seed = 0;
  imagekit::Database model;
  imagekit::Images images;
  Targets targets;
};

// Generated once per size and kept for the process. Throws std::runtime_error when no seed gives
// a database that holds every target.
const BenchDatabase &DatabaseOfSize(size_t tokenCount);

EFI_GUID ToEfiGuid(const imagekit::Guid &guid);

}  // namespace pcdbbench
