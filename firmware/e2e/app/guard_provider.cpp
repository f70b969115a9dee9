/*
 * Supplies two separate write guard instances that log the calls made to them and approve each
 * one, so checks can compare what either instance was asked.
 */
#include "app/guard_provider.h"

#include "app/services.h"

namespace e2e {
namespace {

constexpr EFI_GUID WriteGuardGuid = VARIABLE_WRITE_GUARD_PROTOCOL_GUID;

EFI_STATUS EFIAPI RecordRequest(VARIABLE_WRITE_GUARD_PROTOCOL *This, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
  GuardProvider *Provider = reinterpret_cast<GuardProvider *>(This);
  if (Provider->Count < sizeof(Provider->Requests) / sizeof(Provider->Requests[0])) {
    // Only the pointers are kept, so the name and GUID must still be valid when a check reads the
    // record.
    Provider->Requests[Provider->Count] = {VariableName, VendorGuid, CurrentTpl()};
  }
  ++Provider->Count;
  return EFI_SUCCESS;
}

}  // namespace

constinit GuardProvider FirstGuard = {{RecordRequest}, {}, 0, nullptr};
constinit GuardProvider SecondGuard = {{RecordRequest}, {}, 0, nullptr};

EFI_STATUS InstallGuardProvider(GuardProvider &Provider) {
  Provider.Handle = nullptr;
  return Firmware.Boot->InstallProtocolInterface(&Provider.Handle, const_cast<EFI_GUID *>(&WriteGuardGuid),
                                                 EFI_NATIVE_INTERFACE, &Provider.Protocol);
}

}  // namespace e2e
