// The databases the benchmarks measure: one imagekit-generated database per size, the fixed token
// that each operation is timed on, and the random tokens that each operation is also timed on.
#pragma once

#include <imagekit/model.h>
#include <imagekit/producer.h>
#include <uefi/uefi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pcdbbench {

// A token reached through its space: the pair the GUID-qualified slots take.
struct ExternalTarget {
  EFI_GUID space{};
  UINT32 number = 0;
  UINTN tokenNumber = 0;
};

// One token of each kind, the last of its kind in token order.
struct Targets {
  UINTN data32 = 0;            // the last plain UINT32 KindData token of the DXE image
  UINTN pointer = 0;           // the last pointer token whose value lives in an image
  ExternalTarget external32;   // the last external UINT32 KindData token of the DXE image
  ExternalTarget pointerPair;  // the last external pointer token of the DXE image stored in an image
  UINT16 pointerPairMaxSize = 0;
  ExternalTarget hii32;    // an external, writable UINT32 HII token
  std::u16string hiiName;  // ... and its variable
  EFI_GUID hiiVendor{};
};

// A typed token and the width of its type (1, 2, 4 or 8; BOOLEAN is 1).
struct TypedToken {
  UINTN tokenNumber = 0;
  UINTN width = 0;
  bool boolean = false;
};

// Lists of kRandomPicks tokens drawn uniformly, with repetition, from every token of the whole
// database that an operation applies to: both images, plain and external, per-SKU, VPD and
// string storage alike. The same length at every size, so that each iteration of a random row
// does the same work, on tokens spread over all of the database.
inline constexpr size_t kRandomPicks = 4096;

struct RandomTokens {
  std::vector<UINTN> uint32;                // UINT32 tokens whose value lies in an image or VPD
  std::vector<UINTN> writableUint32;        // ... whose value lies in an image (VPD is read-only)
  std::vector<UINTN> pointer;               // pointer tokens whose value lies in an image or VPD
  std::vector<UINTN> writablePointer;       // ... whose value lies in an image (VPD is read-only)
  std::vector<ExternalTarget> pair32;       // UINT32 external tokens that a lookup by pair reaches
  std::vector<ExternalTarget> pointerPair;  // pointer external tokens that a lookup by pair reaches
  std::vector<ExternalTarget> writablePointerPair;
  std::vector<ExternalTarget> anyPair;  // every external token that a lookup by pair reaches
  std::vector<TypedToken> hiiTyped;     // typed HII tokens, each read through its width's slot
};

struct BenchDatabase {
  size_t tokenCount = 0;
  size_t peiTokenCount = 0;
  size_t hiiTokenCount = 0;
  uint64_t seed = 0;
  imagekit::Database model;
  imagekit::Images images;
  Targets targets;
  RandomTokens random;
};

// Generated once per size and kept for the process. Throws std::runtime_error when no seed gives
// a database that holds every target.
const BenchDatabase &DatabaseOfSize(size_t tokenCount);

EFI_GUID ToEfiGuid(const imagekit::Guid &guid);

}  // namespace pcdbbench
