#include "database/driver_state.h"
#include "entry/database_assembly.h"
#include "entry/driver_entry.h"
#include "entry/protocol_instances.h"
#include "guard/write_guard.h"
#include "platform/firmware_context.h"
#include "platform/protocol_watch.h"

#include <pcdb/guids.h>

namespace {

// The instances are constant tables; the boot service takes them as plain interface pointers.
void *Interface(const void *Instance) { return const_cast<void *>(Instance); }

}  // namespace

EFI_STATUS StartDriver() {
  // Everything is in place before the first protocol becomes visible; a database that cannot be
  // assembled is not published at all.
  EFI_STATUS Status = AssembleDatabase();
  if (EFI_ERROR(Status)) return Status;

  EFI_BOOT_SERVICES *BootServices = FirmwareContext.BootServices;
  EFI_GUID TokenServiceGuid = PCD_TOKEN_SERVICE_PROTOCOL_GUID;
  EFI_GUID PcdGuid = EFI_PCD_PROTOCOL_GUID;
  EFI_GUID TokenInfoGuid = PCD_TOKEN_INFO_PROTOCOL_GUID;
  EFI_GUID GetPcdInfoGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;
  // The DXE core unloads a driver whose entry fails. A failed installation therefore undoes the
  // one before it and gives the database back, and no watch is started: nothing may be left
  // behind that points into the unloaded image, and no failure is reported as success.
  Status = BootServices->InstallMultipleProtocolInterfaces(&DriverState.ServiceHandle, &TokenServiceGuid,
                                                           Interface(&TokenServiceProtocol), &PcdGuid,
                                                           Interface(&PcdProtocol), static_cast<EFI_GUID *>(nullptr));
  if (!EFI_ERROR(Status)) {
    Status = BootServices->InstallMultipleProtocolInterfaces(
        &DriverState.ServiceHandle, &TokenInfoGuid, Interface(&TokenInfoProtocol), &GetPcdInfoGuid,
        Interface(&GetPcdInfoProtocol), static_cast<EFI_GUID *>(nullptr));
    if (EFI_ERROR(Status)) {
      (void)BootServices->UninstallMultipleProtocolInterfaces(
          DriverState.ServiceHandle, &TokenServiceGuid, Interface(&TokenServiceProtocol), &PcdGuid,
          Interface(&PcdProtocol), static_cast<EFI_GUID *>(nullptr));
    }
  }
  if (EFI_ERROR(Status)) {
    DriverState.ServiceHandle = nullptr;
    ReleaseDatabase();
    return Status;
  }

  // Neither the event nor the registration is kept, since the driver never stops watching.
  EFI_GUID WriteGuardGuid = VARIABLE_WRITE_GUARD_PROTOCOL_GUID;
  void *Registration = nullptr;
  (void)WatchForProtocol(&WriteGuardGuid, TPL_CALLBACK, OnWriteGuardInstalled, nullptr, &Registration);
  return EFI_SUCCESS;
}
