/*
 * Serves sections of in-memory files through a firmware volume protocol whose functions are plain
 * C callbacks. A ReadSection call enters through the callback, finds the registered volume in
 * liveVolume and goes on to readSection, which picks the file, then the section, and then copies
 * the bytes out. Memory comes from the shared pool when the caller supplies no buffer. The
 * protocol's other functions answer EFI_UNSUPPORTED.
 */
#include "firmware_volume.h"

#include <cstring>
#include <stdexcept>

#include <hostfw/guid_text.h>

namespace hostfw::detail {
namespace {

// Set by the constructor, since the callback is a free function and needs a way back to the
// object. With several volumes the one constructed last is reached.
FirmwareVolume *liveVolume = nullptr;

EFI_STATUS EFIAPI readSectionService(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name,
                                     EFI_SECTION_TYPE type, UINTN instance, void **buffer, UINTN *bufferSize,
                                     UINT32 *authenticationStatus) {
  if (liveVolume == nullptr) return EFI_INVALID_PARAMETER;
  // The protocol pointer is passed on so that readSection can refuse one that is not this volume's
  // own.
  return liveVolume->readSection(self, name, type, instance, buffer, bufferSize, authenticationStatus);
}

EFI_STATUS EFIAPI getVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI setVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI readFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, void **, UINTN *, EFI_FV_FILETYPE *,
                           EFI_FV_FILE_ATTRIBUTES *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI writeFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, UINT32, void *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI getNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, void *, EFI_FV_FILETYPE *, EFI_GUID *,
                              EFI_FV_FILE_ATTRIBUTES *, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI getInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, void *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI setInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const void *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

FirmwareVolume::FirmwareVolume(Pool &pool)
    : pool_(pool),
      protocol_{.GetVolumeAttributes = getVolumeAttributes,
                .SetVolumeAttributes = setVolumeAttributes,
                .ReadFile = readFile,
                .ReadSection = readSectionService,
                .WriteFile = writeFile,
                .GetNextFile = getNextFile,
                .KeySize = 0,
                .ParentHandle = nullptr,
                .GetInfo = getInfo,
                .SetInfo = setInfo} {
  liveVolume = this;
}

FirmwareVolume::~FirmwareVolume() {
  // Only its own registration is cleared, so destroying an earlier volume does not unhook a later
  // one.
  if (liveVolume == this) liveVolume = nullptr;
}

void FirmwareVolume::addFile(const EFI_GUID &name, std::vector<Section> sections) {
  // Names stay unique because readSection looks files up by name alone. The check comes before the
  // push, so a refused file leaves the volume unchanged.
  for (const File &file : files_)
    if (sameGuid(file.name, name)) throw std::invalid_argument("hostfw: the volume already has file " + guidText(name));
  files_.push_back(File{name, std::move(sections)});
}

EFI_STATUS FirmwareVolume::readSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *self, const EFI_GUID *name,
                                       EFI_SECTION_TYPE type, UINTN instance, void **buffer, UINTN *bufferSize,
                                       UINT32 *authenticationStatus) {
  // Arguments are checked before the injected status, so a malformed call gets
  // EFI_INVALID_PARAMETER even while a failure is set.
  if (self != &protocol_ || name == nullptr || buffer == nullptr || bufferSize == nullptr ||
      authenticationStatus == nullptr)
    return EFI_INVALID_PARAMETER;
  if (failStatus_ != EFI_SUCCESS) return failStatus_;

  const File *file = nullptr;
  for (const File &candidate : files_)
    if (sameGuid(candidate.name, *name)) file = &candidate;
  if (file == nullptr) return EFI_NOT_FOUND;
  // The instance counts sections of the requested type; EFI_SECTION_ALL matches every type.
  const Section *section = nullptr;
  UINTN seen = 0;
  for (const Section &candidate : file->sections) {
    if (type != EFI_SECTION_ALL && candidate.type != type) continue;
    // Counting starts at zero and skips other types: in a file with types A, B, A, a request for
    // type A, instance 1, selects the third section. The count rises only on a match.
    if (seen++ == instance) {
      section = &candidate;
      break;
    }
  }
  // The outputs have not been written yet, so an unknown file or section leaves the caller's
  // variables as they were.
  if (section == nullptr) return EFI_NOT_FOUND;

  *authenticationStatus = 0;
  const size_t size = section->bytes.size();
  if (*buffer == nullptr) {
    // The volume allocates; the caller owns the buffer and gives it back with FreePool.
    void *memory = nullptr;
    // Failures other than EFI_INVALID_PARAMETER are folded into EFI_OUT_OF_RESOURCES. On failure
    // *buffer stays null and *bufferSize keeps its value.
    if (EFI_STATUS status = pool_.allocate(EfiBootServicesData, size, &memory, "ReadSection"); status != EFI_SUCCESS)
      return status == EFI_INVALID_PARAMETER ? status : EFI_OUT_OF_RESOURCES;
    if (size != 0) std::memcpy(memory, section->bytes.data(), size);
    *buffer = memory;
    *bufferSize = size;
    return EFI_SUCCESS;
  }
  // The caller's buffer: filled up to its size; a short buffer gets the truncated section and a
  // warning, with *BufferSize set to the whole section's size.
  const size_t copied = std::min<size_t>(*bufferSize, size);
  if (copied != 0) std::memcpy(*buffer, section->bytes.data(), copied);
  // Decided before *bufferSize is overwritten. A 16-byte buffer for a 40-byte section receives 16
  // bytes, the size 40 and the warning.
  const bool truncated = *bufferSize < size;
  *bufferSize = size;
  return truncated ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

}  // namespace hostfw::detail
