// Watches the driver's calls of AllocatePool, GetVariable and SetVariable in hostfw: counts them,
// notes which one hostfw's fault injection failed, and collects the distinct call sites in the
// driver (the return address of the first frame outside the driver's pool helpers).
#pragma once

#include <hostfw/platform.h>
#include <uefi/uefi.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace reliability {

enum class Service { Allocation, GetVariable, SetVariable };

const char *ServiceName(Service service);

class ServiceCalls {
 public:
  ServiceCalls();
  ~ServiceCalls();
  ServiceCalls(const ServiceCalls &) = delete;
  ServiceCalls &operator=(const ServiceCalls &) = delete;

  // Routes the platform's service table entries through this watcher (before or after boot).
  void Watch(hostfw::Platform &platform);
  // Counts from now; `failing` is the call that fault injection fails (0: none).
  void Arm(Service service, size_t failing, EFI_STATUS status);

  size_t Calls(Service service) const { return calls_[Index(service)]; }
  // Whether the armed call has happened (and came back with the injected status).
  bool Injected() const { return injected_; }
  void ClearInjected() { injected_ = false; }
  const std::set<uintptr_t> &Sites(Service service) const { return sites_[Index(service)]; }

 private:
  friend struct ServiceHooks;
  static size_t Index(Service service) { return static_cast<size_t>(service); }
  void Record(Service service, uintptr_t site, EFI_STATUS status);

  size_t calls_[3] = {0, 0, 0};
  std::set<uintptr_t> sites_[3];
  Service armed_ = Service::Allocation;
  size_t failing_ = 0;
  EFI_STATUS status_ = EFI_SUCCESS;
  bool injected_ = false;
};

// The driver's own list of its call sites of the service: "file:line" of every call in its sources
// (driver/, comments left out) of a pool helper (AllocateBuffer, AllocateZeroedBuffer,
// AllocateCopiedBuffer, outside platform/pool.*), of GetVariable or of SetVariable.
std::vector<std::string> DriverCallSites(Service service);
// "function (file:line)" of a call site that the watcher collected, for messages.
std::string DescribeSite(uintptr_t site);

}  // namespace reliability
