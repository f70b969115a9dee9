// The variables of the store in order of creation, each found by (name, vendor GUID) in constant
// time, with the bytes they take against the quota kept up to date as they change.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <hostfw/guid_text.h>

#include "variable_file.h"

namespace hostfw::detail {

class VariableIndex {
 public:
  using const_iterator = std::list<StoredVariable>::const_iterator;

  // In order of creation: a replaced variable keeps its place, a deleted and re-created one goes last.
  const_iterator begin() const { return variables_.begin(); }
  const_iterator end() const { return variables_.end(); }
  // end() when there is no such variable.
  const_iterator find(std::u16string_view name, const EFI_GUID &guid) const;
  size_t bytesInUse() const { return bytesInUse_; }

  // Puts a variable that is not there yet at the end of the order.
  void add(StoredVariable variable);
  // Gives a variable new attributes and data in its place.
  void replace(const_iterator variable, UINT32 attributes, std::vector<uint8_t> data);
  void erase(const_iterator variable);

  // Every variable in order, to hand back to restore() when a change has to be undone.
  std::vector<StoredVariable> snapshot() const;
  void restore(std::vector<StoredVariable> variables);

  // What a variable takes against the quota: its UTF-16 name with terminator, and its data.
  static size_t cost(std::u16string_view name, size_t dataSize);

 private:
  struct Key {
    std::u16string name;
    EFI_GUID guid;
  };
  struct KeyView {
    std::u16string_view name;
    EFI_GUID guid;
  };
  // Transparent, so that a lookup hashes the caller's name in place instead of copying it into a Key.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(const Key &key) const { return hash(key.name, key.guid); }
    size_t operator()(const KeyView &key) const { return hash(key.name, key.guid); }
    static size_t hash(std::u16string_view name, const EFI_GUID &guid);
  };
  struct KeyEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const {
      return std::u16string_view(a.name) == std::u16string_view(b.name) && sameGuid(a.guid, b.guid);
    }
  };

  std::list<StoredVariable>::iterator mutableAt(const_iterator variable);

  std::list<StoredVariable> variables_;  // a list, so that positions_ stays valid across erase()
  std::unordered_map<Key, std::list<StoredVariable>::iterator, KeyHash, KeyEqual> positions_;
  size_t bytesInUse_ = 0;
};

}  // namespace hostfw::detail
