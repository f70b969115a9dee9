// fuzz_check: arbitrary bytes as a PEI and a DXE image (u32 PEI length, the PEI bytes, then the
// DXE section) into the image checker, the driver's structural check included. Each image lies in
// a buffer of exactly its size, so the address sanitizer sees any read past it; the checker must
// neither read outside nor throw.
#include "fuzz_input.h"

#include <pcdb_format/structural_check.h>

#include <imagekit/check.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  pcdbfuzz::FuzzInput input(data, size);
  pcdbfuzz::ImagePair images = pcdbfuzz::ReadImagePair(input);
  pcdbfuzz::BoundZeroFill(images.dxe, 1u << 20);
  (void)imagekit::CheckImages(images.pei, images.dxe);
  // The structural check alone, over the DXE bytes as they are (no expansion), as a DXE image of
  // a build without PEI tokens and with them.
  const UINT8 *dxe = images.dxe.empty() ? nullptr : images.dxe.data();
  std::vector<UINT64> scratch(StructuralScratchWords(images.dxe.size()));
  (void)CheckImageStructure({dxe, images.dxe.size(), 1, TRUE, scratch.data()}, nullptr);
  StructuralFault first;
  (void)CheckImageStructure({dxe, images.dxe.size(), 0x8000, TRUE, scratch.data()}, &first);
  return 0;
}
