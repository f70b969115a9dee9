// A provider of VARIABLE_WRITE_GUARD_PROTOCOL: every instance records the requests made to it, in
// order; a variable requested on any instance before the lock point is write-protected after it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pcdb/write_guard_protocol.h>

namespace hostfw::detail {

class WriteGuardProvider {
 public:
  using Requests = std::vector<std::pair<std::u16string, EFI_GUID>>;

  WriteGuardProvider();
  ~WriteGuardProvider();
  WriteGuardProvider(const WriteGuardProvider &) = delete;
  WriteGuardProvider &operator=(const WriteGuardProvider &) = delete;

  VARIABLE_WRITE_GUARD_PROTOCOL *addInstance();
  EFI_STATUS request(VARIABLE_WRITE_GUARD_PROTOCOL *self, const CHAR16 *name, const EFI_GUID *guid);
  const Requests &requests(size_t instance) const;
  void lock() { locked_ = true; }
  bool isWriteProtected(const std::u16string &name, const EFI_GUID &guid) const;

 private:
  bool isGuarded(const std::u16string &name, const EFI_GUID &guid) const;

  struct Instance {
    VARIABLE_WRITE_GUARD_PROTOCOL protocol;  // first: the interface pointer is the instance pointer
    Requests requests;
  };

  std::vector<std::unique_ptr<Instance>> instances_;
  Requests guarded_;
  bool locked_ = false;
};

}  // namespace hostfw::detail
