// Small helpers for tests and tools that read, damage or adjust image bytes: a field of an image
// held in a vector, read or written through the format library's view (its gate and its
// little-endian helpers), with the named field offsets of pcdb_format/image_format.h.
#pragma once

#include <pcdb_format/image_format.h>
#include <pcdb_format/image_view.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace imagekit {

// The format's view of an image held in a vector. Given a const vector, the caller only reads
// through it.
inline ImageView ViewOf(const std::vector<uint8_t> &image) {
  return ImageView(const_cast<uint8_t *>(image.data()), image.size());
}

namespace patch_detail {
// The Width bytes at Offset, admitted by the view's gate; the Put helpers write them only for a
// vector they were given as writable.
inline uint8_t *Field(const std::vector<uint8_t> &image, size_t offset, size_t width) {
  const ImageView view = ViewOf(image);
  if (view.Gated(offset, width) == nullptr) throw std::out_of_range("image field past the end");
  return view.At(offset);
}
}  // namespace patch_detail

// Each throws std::out_of_range when the field does not lie wholly inside the image.
inline void PutU8(std::vector<uint8_t> &image, size_t offset, uint8_t value) {
  *patch_detail::Field(image, offset, sizeof value) = value;
}
inline void PutU16(std::vector<uint8_t> &image, size_t offset, uint16_t value) {
  StoreU16(patch_detail::Field(image, offset, sizeof value), value);
}
inline void PutU32(std::vector<uint8_t> &image, size_t offset, uint32_t value) {
  StoreU32(patch_detail::Field(image, offset, sizeof value), value);
}
inline void PutU64(std::vector<uint8_t> &image, size_t offset, uint64_t value) {
  StoreU64(patch_detail::Field(image, offset, sizeof value), value);
}
inline uint8_t GetU8(const std::vector<uint8_t> &image, size_t offset) {
  return *patch_detail::Field(image, offset, sizeof(uint8_t));
}
inline uint16_t GetU16(const std::vector<uint8_t> &image, size_t offset) {
  return LoadU16(patch_detail::Field(image, offset, sizeof(uint16_t)));
}
inline uint32_t GetU32(const std::vector<uint8_t> &image, size_t offset) {
  return LoadU32(patch_detail::Field(image, offset, sizeof(uint32_t)));
}
inline uint64_t GetU64(const std::vector<uint8_t> &image, size_t offset) {
  return LoadU64(patch_detail::Field(image, offset, sizeof(uint64_t)));
}

}  // namespace imagekit
