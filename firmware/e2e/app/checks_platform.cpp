// The platform (HOB list, firmware volume, VPD region, write-guard provider), the driver's load
// and start through the firmware's LoadImage/StartImage, and what start-up did.
#include "app/checks.h"
#include "app/expect.h"
#include "app/guard_provider.h"
#include "app/platform.h"
#include "app/services.h"

namespace e2e {
namespace {

constexpr EFI_GUID PcdGuid = EFI_PCD_PROTOCOL_GUID;
constexpr EFI_GUID PcdInfoGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;
constexpr EFI_GUID TokenServiceGuid = PCD_TOKEN_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID TokenInfoGuid = PCD_TOKEN_INFO_PROTOCOL_GUID;

template <typename Interface>
EFI_STATUS Locate(const EFI_GUID &Guid, Interface *&Out) {
  void *Found = nullptr;
  EFI_STATUS Status = Firmware.Boot->LocateProtocol(const_cast<EFI_GUID *>(&Guid), nullptr, &Found);
  Out = static_cast<Interface *>(Found);
  return Status;
}

// The requests that a full guard run makes at the given SKU: one per read-only HII token, in
// token-number order over both images.
bool MatchGuardRequests(Check &C, const GuardProvider &Provider, UINTN First, UINT64 Sku, const char *Which) {
  UINTN Index = First;
  for (UINTN T = 0; T < TheFixture.TokenCount; ++T) {
    const FixtureToken &Token = TheFixture.Tokens[T];
    if (!IsHii(Token)) continue;
    const FixtureValue *Value = ValueForSku(Token, Sku);
    if (Value == nullptr || !Value->ReadOnly) continue;
    if (Index >= Provider.Count) {
      C.Fail()
          .Text(Which)
          .Text(": no request for ")
          .Text(Token.FullName)
          .Text(" (")
          .Utf16(Value->VariableName)
          .Text(")");
      return false;
    }
    const GuardRequest &Request = Provider.Requests[Index];
    if (!SameUtf16(Request.VariableName, Value->VariableName) || Request.VendorGuid == nullptr ||
        !SameGuid(*Request.VendorGuid, *Value->VendorGuid)) {
      C.Fail()
          .Text(Which)
          .Text(": request ")
          .Decimal(Index - First)
          .Text(" named ")
          .Utf16(Request.VariableName)
          .Text(", expected ")
          .Utf16(Value->VariableName)
          .Text(" of ")
          .Guid(*Value->VendorGuid)
          .Text(" for ")
          .Text(Token.FullName);
      return false;
    }
    if (Request.Tpl != TPL_CALLBACK) {
      C.Fail()
          .Text(Which)
          .Text(": request for ")
          .Text(Token.FullName)
          .Text(" made at TPL ")
          .Decimal(Request.Tpl)
          .Text(", expected TPL_CALLBACK");
      return false;
    }
    ++Index;
  }
  return C.ExpectEqual(Provider.Count, Index, Which);
}

void PrintGuardRequests(const GuardProvider &Provider) {
  for (UINTN Index = 0; Index < Provider.Count && Index < sizeof(Provider.Requests) / sizeof(Provider.Requests[0]);
       ++Index) {
    const GuardRequest &Request = Provider.Requests[Index];
    Line Out;
    Out.Text("  guard request ").Decimal(Index).Text(": ").Utf16(Request.VariableName).Text(" ");
    if (Request.VendorGuid != nullptr) Out.Guid(*Request.VendorGuid);
    Out.Text(" at TPL ").Decimal(Request.Tpl).Print();
  }
}

bool ExpectGuardRequests(Check &C, const GuardProvider &Provider, UINTN First, UINT64 Sku, const char *Which) {
  const bool Matched = MatchGuardRequests(C, Provider, First, Sku, Which);
  if (!Matched) PrintGuardRequests(Provider);
  return Matched;
}

UINTN GuardRequestsPerRun(UINT64 Sku) {
  UINTN Count = 0;
  for (UINTN T = 0; T < TheFixture.TokenCount; ++T) {
    const FixtureValue *Value = ValueForSku(TheFixture.Tokens[T], Sku);
    if (IsHii(TheFixture.Tokens[T]) && Value != nullptr && Value->ReadOnly) ++Count;
  }
  return Count;
}

}  // namespace

bool RunPlatformChecks() {
  EFI_HANDLE Volume = nullptr;
  EFI_HANDLE Driver = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  {
    // pcdb.fv as `pcdb package` wrote it, with the driver's file found in it, pei.bin and vpd.bin.
    Check C("platform.files-read-from-disk");
    const CHAR16 *Which = nullptr;
    const EFI_STATUS Status = ReadPlatformFiles(&Which);
    if (Status != EFI_SUCCESS) {
      C.Fail().Utf16(Which).Text(": ").Status(Status);
      return false;
    }
  }
  {
    Check C("platform.hob-list-installed");
    void *List = nullptr;
    if (!C.ExpectStatus(InstallHobList(&List), EFI_SUCCESS, "InstallConfigurationTable(EFI_HOB_LIST_GUID)"))
      return false;
  }
  {
    Check C("platform.firmware-volume-installed");
    if (!C.ExpectStatus(InstallFirmwareVolume(&Volume), EFI_SUCCESS, "InstallProtocolInterface(volume)")) return false;
  }
  {
    Check C("platform.vpd-region-placed");
    EFI_STATUS Status = PlaceVpdRegion();
    if (Status != EFI_SUCCESS) {
      C.Fail().Text("AllocatePages(AllocateAddress, ").Hex(VpdRegionBase).Text(") returned ").Status(Status);
      PrintConventionalMemory();
      return false;
    }
  }
  {
    // Installed before the driver starts: the signal that follows the driver's protocol-notify
    // registration must make the requests at once.
    Check C("platform.write-guard-provider-installed");
    if (!C.ExpectStatus(InstallGuardProvider(FirstGuard), EFI_SUCCESS, "InstallProtocolInterface(write guard)"))
      return false;
  }
  {
    Check C("platform.driver-loaded");
    if (!C.ExpectStatus(LoadDriver(Volume, &Driver, &Loaded), EFI_SUCCESS, "LoadImage/HandleProtocol")) return false;
  }
  {
    Check C("platform.driver-started");
    UINTN ExitDataSize = 0;
    CHAR16 *ExitData = nullptr;
    EFI_STATUS Status = Firmware.Boot->StartImage(Driver, &ExitDataSize, &ExitData);
    if (!C.ExpectStatus(Status, EFI_SUCCESS, "StartImage(driver)")) return false;
    C.ExpectEqual(CurrentTpl(), TPL_APPLICATION, "TPL after StartImage");
  }
  {
    Check C("platform.driver-protocols-located");
    C.ExpectStatus(Locate(PcdGuid, Firmware.Pcd), EFI_SUCCESS, "LocateProtocol(EFI_PCD_PROTOCOL)");
    C.ExpectStatus(Locate(PcdInfoGuid, Firmware.PcdInfo), EFI_SUCCESS, "LocateProtocol(EFI_GET_PCD_INFO_PROTOCOL)");
    C.ExpectStatus(Locate(TokenServiceGuid, Firmware.TokenService), EFI_SUCCESS,
                   "LocateProtocol(PCD_TOKEN_SERVICE_PROTOCOL)");
    C.ExpectStatus(Locate(TokenInfoGuid, Firmware.TokenInfo), EFI_SUCCESS, "LocateProtocol(PCD_TOKEN_INFO_PROTOCOL)");
    if (C.Failed()) return false;
  }
  return true;
}

namespace {

// The DXE image came through the volume that the loaded image names: one read of the own file's
// first RAW section, into a buffer that the volume allocated from the pool.
void DxeImageReadFromOwnFile(Check &C) {
  C.ExpectEqual(SectionReads.Calls, 1, "ReadSection calls");
  C.ExpectEqual(SectionReads.OwnRawReads, 1, "reads of the own file's RAW section 0");
  C.ExpectEqual(SectionReads.PoolAllocations, 1, "reads that asked the volume to allocate");
  C.ExpectStatus(SectionReads.LastStatus, EFI_SUCCESS, "ReadSection");
}

// A value that reaches the application only in the volume's DXE image, read through the driver.
void PackagedValueRead(Check &C) {
  const EFI_GUID *Space = nullptr;
  for (UINTN Index = 0; Index < TheFixture.SpaceCount; ++Index) {
    if (SameAscii(TheFixture.Spaces[Index].Name, "E2eDxeOnly")) Space = TheFixture.Spaces[Index].Guid;
  }
  if (Space == nullptr) {
    C.Fail().Text("the description has no space E2eDxeOnly");
  } else {
    C.ExpectEqual(Firmware.Pcd->Get64(Space, PackagedStampNumber), PackagedStampValue,
                  "EFI_PCD_PROTOCOL.Get64(E2eDxeOnly, PackagedStamp)");
    // The driver read what the volume's RAW section holds: the value is in those bytes.
    const UINT8 *Image = nullptr;
    UINTN Size = 0;
    bool Found = false;
    if (C.ExpectStatus(PackagedDxeImage(&Image, &Size), EFI_SUCCESS, "the volume's RAW section")) {
      for (UINTN At = 0; At + 8 <= Size && !Found; ++At) Found = LittleEndian(Image + At, 8) == PackagedStampValue;
      if (!Found) C.Fail().Text("the volume's DXE image does not hold the packaged value");
    }
  }
}

void FourProtocolsOnOneHandle(Check &C) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status =
      Firmware.Boot->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&PcdGuid), nullptr, &Count, &Handles);
  if (C.ExpectStatus(Status, EFI_SUCCESS, "LocateHandleBuffer(EFI_PCD_PROTOCOL)") &&
      C.ExpectEqual(Count, 1, "handles with EFI_PCD_PROTOCOL")) {
    struct {
      const EFI_GUID *Guid;
      void *Located;
      const char *Name;
    } const Expected[] = {
        {&PcdGuid, Firmware.Pcd, "EFI_PCD_PROTOCOL"},
        {&PcdInfoGuid, Firmware.PcdInfo, "EFI_GET_PCD_INFO_PROTOCOL"},
        {&TokenServiceGuid, Firmware.TokenService, "PCD_TOKEN_SERVICE_PROTOCOL"},
        {&TokenInfoGuid, Firmware.TokenInfo, "PCD_TOKEN_INFO_PROTOCOL"},
    };
    for (const auto &Entry : Expected) {
      void *OnHandle = nullptr;
      Status = Firmware.Boot->HandleProtocol(Handles[0], const_cast<EFI_GUID *>(Entry.Guid), &OnHandle);
      if (Status != EFI_SUCCESS || OnHandle != Entry.Located) {
        C.Fail().Text(Entry.Name).Text(" on the service handle: ").Status(Status);
      }
    }
  }
  if (Handles != nullptr) Firmware.Boot->FreePool(Handles);
}

// The PEI phase's SKU wins over the one the DXE section stores (the generator makes them differ).
void ActiveSkuTakenFromPeiImage(Check &C) {
  C.ExpectEqual(Firmware.PcdInfo->GetSku(), TheFixture.ActiveSku, "EFI_GET_PCD_INFO_PROTOCOL.GetSku");
  C.ExpectEqual(Firmware.TokenInfo->GetSku(), TheFixture.ActiveSku, "PCD_TOKEN_INFO_PROTOCOL.GetSku");
}

void RequestsMadeAtStartUp(Check &C) {
  ExpectGuardRequests(C, FirstGuard, 0, TheFixture.ActiveSku, "requests to the provider installed before start");
}

}  // namespace

void RunStartupChecks() {
  static constexpr NamedCheck Checks[] = {
      {"startup.dxe-image-read-from-own-file", DxeImageReadFromOwnFile},
      {"volume.packaged-value-read", PackagedValueRead},
      {"startup.four-protocols-on-one-handle", FourProtocolsOnOneHandle},
      {"startup.active-sku-taken-from-pei-image", ActiveSkuTakenFromPeiImage},
      {"guard.requests-made-at-start-up", RequestsMadeAtStartUp},
  };
  RunChecks(Checks);
}

void RunGuardReinstallChecks() {
  Check C("guard.second-provider-repeats-all-requests-to-first");
  const UINTN PerRun = GuardRequestsPerRun(Firmware.PcdInfo->GetSku());
  if (!C.ExpectEqual(FirstGuard.Count, PerRun, "requests before the second installation")) return;
  if (!C.ExpectStatus(InstallGuardProvider(SecondGuard), EFI_SUCCESS, "InstallProtocolInterface(second guard)")) return;
  // The notification runs at TPL_CALLBACK, so from TPL_APPLICATION it has run by now; it sends
  // every request again to the instance that LocateProtocol finds first: the first provider.
  ExpectGuardRequests(C, FirstGuard, PerRun, Firmware.PcdInfo->GetSku(), "requests after the second installation");
  C.ExpectEqual(SecondGuard.Count, 0, "requests to the second provider");
}

}  // namespace e2e
