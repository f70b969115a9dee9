// CRC-32 as the UEFI table headers and CalculateCrc32 use it (IEEE 802.3, reflected, 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostfw::detail {

uint32_t crc32(const void *data, size_t size);

// Sets the header's CRC32 over HeaderSize bytes, computed with the CRC32 field zero.
template <class Table>
void sealTableHeader(Table &table) {
  table.Hdr.CRC32 = 0;
  table.Hdr.CRC32 = crc32(&table, table.Hdr.HeaderSize);
}

}  // namespace hostfw::detail
