// Small helpers for tests and tools that read, damage or adjust image bytes: unaligned
// little-endian field access at an offset, and (through the format library's pcdb_format/image_format.h)
// the named field offsets.
#pragma once

#include <pcdb_format/image_format.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace imagekit {

namespace patch_detail {
inline void RequireRange(const std::vector<uint8_t> &image, size_t offset, size_t width) {
  if (width > image.size() || offset > image.size() - width) throw std::out_of_range("image field past the end");
}
template <typename T>
void Put(std::vector<uint8_t> &image, size_t offset, T value) {
  RequireRange(image, offset, sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i)
    image[offset + i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}
template <typename T>
T Get(const std::vector<uint8_t> &image, size_t offset) {
  RequireRange(image, offset, sizeof(T));
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(image[offset + i]) << (8 * i);
  return static_cast<T>(value);
}
}  // namespace patch_detail

// Each throws std::out_of_range when the field does not lie wholly inside the image.
inline void PutU8(std::vector<uint8_t> &image, size_t offset, uint8_t value) {
  patch_detail::Put(image, offset, value);
}
inline void PutU16(std::vector<uint8_t> &image, size_t offset, uint16_t value) {
  patch_detail::Put(image, offset, value);
}
inline void PutU32(std::vector<uint8_t> &image, size_t offset, uint32_t value) {
  patch_detail::Put(image, offset, value);
}
inline void PutU64(std::vector<uint8_t> &image, size_t offset, uint64_t value) {
  patch_detail::Put(image, offset, value);
}
inline uint8_t GetU8(const std::vector<uint8_t> &image, size_t offset) {
  return patch_detail::Get<uint8_t>(image, offset);
}
inline uint16_t GetU16(const std::vector<uint8_t> &image, size_t offset) {
  return patch_detail::Get<uint16_t>(image, offset);
}
inline uint32_t GetU32(const std::vector<uint8_t> &image, size_t offset) {
  return patch_detail::Get<uint32_t>(image, offset);
}
inline uint64_t GetU64(const std::vector<uint8_t> &image, size_t offset) {
  return patch_detail::Get<uint64_t>(image, offset);
}

}  // namespace imagekit
