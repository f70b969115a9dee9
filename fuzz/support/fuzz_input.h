// The fuzzers' view of their input: little-endian numbers and byte runs taken from the front,
// zeros once the input is used up.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pcdbfuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return used_ >= size_; }
  size_t Remaining() const { return size_ - used_; }
  uint64_t Number(unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) value |= uint64_t{Byte()} << (8 * i);
    return value;
  }
  uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  uint64_t U64() { return Number(8); }
  // Up to `count` bytes, as an exactly sized buffer.
  std::vector<uint8_t> Bytes(size_t count) {
    count = std::min(count, Remaining());
    std::vector<uint8_t> bytes(data_ + used_, data_ + used_ + count);
    used_ += count;
    return bytes;
  }
  std::vector<uint8_t> Rest() { return Bytes(Remaining()); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t used_ = 0;
};

// Image pairs are given as: u32 length of the PEI image, its bytes, then the DXE section.
struct ImagePair {
  std::vector<uint8_t> pei;
  std::vector<uint8_t> dxe;
};

inline ImagePair ReadImagePair(FuzzInput &input) {
  ImagePair pair;
  pair.pei = input.Bytes(input.U32());
  pair.dxe = input.Rest();
  return pair;
}

inline void AppendU32(std::vector<uint8_t> &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline std::vector<uint8_t> WriteImagePair(const std::vector<uint8_t> &pei, const std::vector<uint8_t> &dxe) {
  std::vector<uint8_t> out;
  AppendU32(out, static_cast<uint32_t>(pei.size()));
  out.insert(out.end(), pei.begin(), pei.end());
  out.insert(out.end(), dxe.begin(), dxe.end());
  return out;
}

// Keeps the DXE image's span (ImageLength + ZeroFillSize) within `limit` bytes by lowering
// ZeroFillSize, so that one input never asks for a huge expansion: the zero-filled tail holds no
// information of its own.
inline void BoundZeroFill(std::vector<uint8_t> &dxe, uint32_t limit) {
  if (dxe.size() < 0x24) return;
  auto field = [&](size_t at) {
    return uint32_t{dxe[at]} | uint32_t{dxe[at + 1]} << 8 | uint32_t{dxe[at + 2]} << 16 | uint32_t{dxe[at + 3]} << 24;
  };
  const uint32_t length = field(0x14), zeroFill = field(0x20);
  const uint64_t span = uint64_t{length} + zeroFill;
  // A span past 32 bits stays: start-up refuses it without allocating anything.
  if (span <= limit || span > UINT32_MAX) return;
  const uint32_t bounded = length >= limit ? zeroFill % 4096 : (limit - length) & zeroFill;
  for (int i = 0; i < 4; ++i) dxe[0x20 + i] = static_cast<uint8_t>(bounded >> (8 * i));
}

}  // namespace pcdbfuzz
