// The system table's configuration table: InstallConfigurationTable adds, replaces or removes an
// entry and keeps the system table's count, pointer and CRC current.
#pragma once

#include <vector>

#include <uefi/uefi.h>

namespace hostfw::detail {

class ConfigurationTable {
 public:
  explicit ConfigurationTable(EFI_SYSTEM_TABLE &systemTable);
  EFI_STATUS install(const EFI_GUID *guid, void *table);

 private:
  void publish();
  EFI_SYSTEM_TABLE &systemTable_;
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
};

}  // namespace hostfw::detail
