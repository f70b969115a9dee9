// The reader: PEI and DXE images (and the VPD region) -> the database model. The inverse of the
// producer for every pair of images that the producer writes, and a best-effort reading of other
// well-formed images. It reads untrusted bytes: nothing outside the given spans is touched.
#pragma once

#include <imagekit/model.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace imagekit {

// A structural problem in an image: `image` is "pei", "dxe" or "vpd", `offset` the image offset
// of the field or table at fault.
struct ImageError : std::runtime_error {
  std::string image;
  uint64_t offset = 0;
  ImageError(std::string image_, uint64_t offset_, const std::string &message)
      : std::runtime_error(message), image(std::move(image_)), offset(offset_) {}
};

// `pei`: the PEI image's whole span (a HOB's data), or empty when there is no PEI image.
// `dxe`: the DXE image's stored bytes (at least ImageLength of them; its zero-filled tail is
// implied). `vpd`: the VPD region's content; without it typed VPD values read as zeros and VOID*
// ones as empty.
// Without names in the images, tokens are named Token<N> (N the global token number), spaces of
// external tokens Space_<GUID>, and plain tokens without a name belong to the space PlainTokens.
// Images whose tokens share value storage (or VPD values that overlap) are refused: the model
// could not be produced again, and reading them could make it many times the images' size.
// Throws ImageError.
Database ReadImages(std::span<const uint8_t> pei, std::span<const uint8_t> dxe, std::span<const uint8_t> vpd = {});

}  // namespace imagekit
