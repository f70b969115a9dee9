#include <hostfw/hob_list_builder.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace hostfw {
namespace {

constexpr size_t kHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr size_t kEndOfHobListField = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList);

// Written bytewise, so alignment and host byte order do not matter: 0x0102 in two bytes becomes 02
// 01.
void putLittleEndian(uint8_t *at, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint64_t getLittleEndian(const uint8_t *at, size_t size) {
  uint64_t value = 0;
  // Goes from the last byte to the first; testing before the decrement lets the unsigned index
  // stop after 0.
  for (size_t i = size; i-- > 0;) value = (value << 8) | at[i];
  return value;
}

}  // namespace

HobListBuilder &HobListBuilder::phit(UINT32 bootMode) {
  if (started_) throw std::logic_error("HobListBuilder: phit() must come first, and only once");
  // Set before append, which refuses to work on a list that has not been started.
  started_ = true;
  // Version, BootMode, then five memory addresses that a host list leaves zero except the end.
  uint8_t body[sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - kHeaderSize] = {};
  putLittleEndian(body + 0, EFI_HOB_HANDOFF_TABLE_VERSION, 4);
  putLittleEndian(body + 4, bootMode, 4);
  append(EFI_HOB_TYPE_HANDOFF, body, {});
  return *this;
}

HobListBuilder &HobListBuilder::addGuidHob(const EFI_GUID &name, std::span<const uint8_t> data) {
  append(EFI_HOB_TYPE_GUID_EXTENSION, {reinterpret_cast<const uint8_t *>(&name), sizeof name}, data);
  return *this;
}

HobListBuilder &HobListBuilder::addHob(UINT16 type, std::span<const uint8_t> body) {
  append(type, body, {});
  return *this;
}

void HobListBuilder::append(UINT16 type, std::span<const uint8_t> first, std::span<const uint8_t> second) {
  if (!started_) throw std::logic_error("HobListBuilder: the list must start with phit()");
  if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) throw std::invalid_argument("HobListBuilder: end() adds the end marker");
  const size_t length = HobLengthFor(kHeaderSize + first.size() + second.size());
  if (length > 0xFFF8) throw std::length_error("HobListBuilder: a HOB holds at most 65528 bytes");
  const size_t at = bytes_.size();
  bytes_.resize(at + length, 0);
  putLittleEndian(&bytes_[at], type, 2);
  putLittleEndian(&bytes_[at + 2], length, 2);
  if (!first.empty()) std::memcpy(&bytes_[at + kHeaderSize], first.data(), first.size());
  if (!second.empty()) std::memcpy(&bytes_[at + kHeaderSize + first.size()], second.data(), second.size());
}

std::vector<uint8_t> HobListBuilder::end() {
  if (!started_) throw std::logic_error("HobListBuilder: the list must start with phit()");
  const size_t endOffset = bytes_.size();
  bytes_.resize(endOffset + kHeaderSize, 0);
  putLittleEndian(&bytes_[endOffset], EFI_HOB_TYPE_END_OF_HOB_LIST, 2);
  putLittleEndian(&bytes_[endOffset + 2], kHeaderSize, 2);
  putLittleEndian(&bytes_[kEndOfHobListField], endOffset, 8);
  started_ = false;
  // Leaves the builder empty, so another phit() can start a new list.
  return std::exchange(bytes_, {});
}

void HobListBuilder::relocate(std::span<uint8_t> list) {
  if (list.size() < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) || getLittleEndian(list.data(), 2) != EFI_HOB_TYPE_HANDOFF)
    throw std::invalid_argument("HobListBuilder::relocate: the list does not start with a PHIT");
  const uint64_t endOffset = getLittleEndian(&list[kEndOfHobListField], 8);
  // An offset is smaller than the list, so a value at or past its size is taken for an address.
  if (endOffset >= list.size()) throw std::invalid_argument("HobListBuilder::relocate: list already relocated");
  putLittleEndian(&list[kEndOfHobListField], reinterpret_cast<uintptr_t>(list.data()) + endOffset, 8);
}

}  // namespace hostfw
