/*
 * Holds the entries in a vector and mirrors them into the system table. Each successful install
 * ends in publish, which rewrites the count and pointer and then reseals the header.
 */
#include "configuration_table.h"

#include <hostfw/guid_text.h>

#include "crc32.h"

namespace hostfw::detail {

ConfigurationTable::ConfigurationTable(EFI_SYSTEM_TABLE &systemTable) : systemTable_(systemTable) { publish(); }

EFI_STATUS ConfigurationTable::install(const EFI_GUID *guid, void *table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!sameGuid(it->VendorGuid, *guid)) continue;
    if (table == nullptr)
      entries_.erase(it);
    else
      it->VendorTable = table;
    publish();
    return EFI_SUCCESS;
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  entries_.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  publish();
  return EFI_SUCCESS;
}

// Needed after each change, as adding an entry can move the array. Sealing comes last so that the
// CRC is computed over the new values.
void ConfigurationTable::publish() {
  systemTable_.NumberOfTableEntries = entries_.size();
  systemTable_.ConfigurationTable = entries_.empty() ? nullptr : entries_.data();
  sealTableHeader(systemTable_);
}

}  // namespace hostfw::detail
