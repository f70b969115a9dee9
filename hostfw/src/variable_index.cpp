/*
 * Keeps a list, a hash index of iterators into it and a running byte total in step. The list owns
 * the variables and sets their order, the index finds them, and add, replace and erase adjust the
 * total by the same cost rule.
 */
#include "variable_index.h"

#include <functional>

namespace hostfw::detail {

size_t VariableIndex::KeyHash::hash(std::u16string_view name, const EFI_GUID &guid) {
  const size_t nameHash = std::hash<std::u16string_view>{}(name);
  const size_t guidHash =
      std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char *>(&guid), sizeof guid));
  // Many variables share one vendor GUID and many share one name: both halves have to count.
  return nameHash ^ (guidHash + size_t(0x9e3779b97f4a7c15ull) + (nameHash << 6) + (nameHash >> 2));
}

// "Boot" with 3 data bytes costs (4 + 1) * 2 + 3 = 13.
size_t VariableIndex::cost(std::u16string_view name, size_t dataSize) {
  return (name.size() + 1) * sizeof(CHAR16) + dataSize;
}

VariableIndex::const_iterator VariableIndex::find(std::u16string_view name, const EFI_GUID &guid) const {
  const auto found = positions_.find(KeyView{name, guid});
  return found == positions_.end() ? variables_.end() : const_iterator(found->second);
}

// Turns a const_iterator into a mutable one in constant time, with no cast.
std::list<StoredVariable>::iterator VariableIndex::mutableAt(const_iterator variable) {
  return variables_.erase(variable, variable);  // an empty range: nothing is erased
}

void VariableIndex::add(StoredVariable variable) {
  // Counted before the move below empties the variable.
  bytesInUse_ += cost(variable.name, variable.data.size());
  const auto position = variables_.insert(variables_.end(), std::move(variable));
  positions_.emplace(Key{position->name, position->guid}, position);
}

void VariableIndex::replace(const_iterator variable, UINT32 attributes, std::vector<uint8_t> data) {
  const auto position = mutableAt(variable);
  // The name is unchanged, so only the data sizes differ.
  bytesInUse_ = bytesInUse_ - position->data.size() + data.size();
  position->attributes = attributes;
  position->data = std::move(data);
}

void VariableIndex::erase(const_iterator variable) {
  bytesInUse_ -= cost(variable->name, variable->data.size());
  // The view refers to the name inside the list node, so the index entry must go before the node.
  positions_.erase(positions_.find(KeyView{variable->name, variable->guid}));
  variables_.erase(variable);
}

std::vector<StoredVariable> VariableIndex::snapshot() const { return {variables_.begin(), variables_.end()}; }

void VariableIndex::restore(std::vector<StoredVariable> variables) {
  variables_.clear();
  positions_.clear();
  bytesInUse_ = 0;
  // Re-adding rebuilds index and total; iterators from before are invalid.
  for (StoredVariable &variable : variables) add(std::move(variable));
}

}  // namespace hostfw::detail
