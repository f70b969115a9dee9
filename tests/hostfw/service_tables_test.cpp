/*
 * Checks the system, boot services and runtime services tables as a whole: header fields and CRCs,
 * the answer of unsupported services, the memory helpers and the rule of one platform at a time.
 * The CRC checks use the platform's own CalculateCrc32, so that service is first tested against a
 * known value. Unsupported services answer with a status and leave no fault, while ResetSystem is
 * recorded as one.
 */
#include <pcdb/write_guard_protocol.h>

#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

// Works on a copy with the CRC field zeroed, as the stored value is computed that way, and covers
// as many bytes as the header itself claims.
template <class Table>
UINT32 headerCrc(Platform &platform, const Table &table) {
  Table copy = table;
  copy.Hdr.CRC32 = 0;
  UINT32 crc = 0;
  EXPECT_EQ(platform.bootServices()->CalculateCrc32(&copy, copy.Hdr.HeaderSize, &crc), EFI_SUCCESS);
  return crc;
}

TEST(ServiceTables, HeadersCarryTheSignaturesSizesAndCrcs) {
  Platform platform;
  EFI_SYSTEM_TABLE *st = platform.systemTable();
  UINT32 crc = 0;
  char check[] = "123456789";
  // The length of 9 leaves out the terminating null. ASSERT stops the test here, since the header
  // checks below mean nothing if the CRC routine is wrong.
  ASSERT_EQ(platform.bootServices()->CalculateCrc32(check, 9, &crc), EFI_SUCCESS);
  ASSERT_EQ(crc, 0xCBF43926u);  // the standard CRC-32 check value

  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(st->Hdr.Revision, EFI_2_70_SYSTEM_TABLE_REVISION);
  EXPECT_EQ(st->Hdr.CRC32, headerCrc(platform, *st));
  EXPECT_EQ(st->BootServices, platform.bootServices());
  EXPECT_EQ(st->RuntimeServices, platform.runtimeServices());
  EXPECT_EQ(std::u16string(st->FirmwareVendor), u"hostfw");
  EXPECT_EQ(st->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(st->BootServices->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(st->BootServices->Hdr.CRC32, headerCrc(platform, *st->BootServices));
  EXPECT_EQ(st->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(st->RuntimeServices->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  EXPECT_EQ(st->RuntimeServices->Hdr.CRC32, headerCrc(platform, *st->RuntimeServices));

  // The major version sits in the upper 16 bits and the minor in the lower, so this is 0x0002000A.
  // Changing the field invalidates the CRC, so the setter has to refresh it.
  platform.setSystemTableRevision((2u << 16) | 10u);
  EXPECT_EQ(st->Hdr.Revision, (2u << 16) | 10u);
  EXPECT_EQ(st->Hdr.CRC32, headerCrc(platform, *st));
}

TEST(ServiceTables, ServicesOutsideTheModelAnswerUnsupported) {
  Platform platform;
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  EFI_RUNTIME_SERVICES *rt = platform.runtimeServices();
  EFI_PHYSICAL_ADDRESS address = 0;
  EFI_HANDLE handle = nullptr;
  EFI_TIME time{};
  UINTN size = 0;
  struct Case {
    const char *name;
    EFI_STATUS status;
  };
  // The services are called while this array is being built; the loop afterwards only compares the
  // stored statuses.
  const Case cases[] = {
      {"AllocatePages", bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &address)},
      {"GetMemoryMap", bs->GetMemoryMap(&size, nullptr, nullptr, nullptr, nullptr)},
      {"SetTimer", bs->SetTimer(nullptr, TimerCancel, 0)},
      {"LoadImage", bs->LoadImage(FALSE, nullptr, nullptr, nullptr, 0, &handle)},
      {"StartImage", bs->StartImage(nullptr, nullptr, nullptr)},
      {"ExitBootServices", bs->ExitBootServices(nullptr, 0)},
      {"ConnectController", bs->ConnectController(nullptr, nullptr, nullptr, FALSE)},
      {"CreateEventEx with a group",
       bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &kVendor, nullptr)},
      {"GetTime", rt->GetTime(&time, nullptr)},
      {"SetVirtualAddressMap", rt->SetVirtualAddressMap(0, 0, 0, nullptr)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, EFI_UNSUPPORTED);
  }
  EXPECT_TRUE(platform.faults().empty());
}

TEST(ServiceTables, CopyMemHandlesOverlapAndSetMemFills) {
  Platform platform;
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Source bytes 0 to 5 overlap destination bytes 1 to 6. A plain forward copy would spread the
  // first 1 over the whole range instead of shifting the values.
  platform.bootServices()->CopyMem(bytes + 1, bytes, 6);
  EXPECT_THAT(bytes, ::testing::ElementsAre(1, 1, 2, 3, 4, 5, 6, 8));
  // The size comes before the value, the reverse of memset: three bytes of 0xCC.
  platform.bootServices()->SetMem(bytes, 3, 0xCC);
  EXPECT_THAT(bytes, ::testing::ElementsAre(0xCC, 0xCC, 0xCC, 3, 4, 5, 6, 8));
}

TEST(ServiceTables, ResetSystemIsAFault) {
  Platform platform;
  // The call returns here, so the test can go on to look for the fault.
  platform.runtimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  EXPECT_THAT(platform.faults(), HasFaultContaining("ResetSystem"));
}

TEST(PlatformLifetime, OnlyOnePlatformExistsAtATime) {
  Platform platform;
  // The constructor throws while the first platform is alive. The rest of the test uses that first
  // one, to show that the failed attempt did not detach its services.
  EXPECT_THROW(Platform(), std::logic_error);
  // The failed construction left the first one in charge, its volume and write guard included.
  platform.addFirmwareFile(kDriverFile, {Section{EFI_SECTION_RAW, {7}}});
  ASSERT_EQ(platform.boot([](EFI_HANDLE, EFI_SYSTEM_TABLE *) EFIAPI -> EFI_STATUS { return EFI_SUCCESS; }),
            EFI_SUCCESS);
  void *interface = nullptr;
  const EFI_GUID volumeGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
  ASSERT_EQ(platform.bootServices()->HandleProtocol(platform.volumeHandle(), mut(volumeGuid), &interface), EFI_SUCCESS);
  auto *volume = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(interface);
  uint8_t byte = 0;
  // Points at a one-byte buffer of the caller's, and size matches the section's single byte, so
  // the data read lands in byte.
  void *buffer = &byte;
  UINTN size = 1;
  UINT32 authentication = 0;
  EXPECT_EQ(volume->ReadSection(volume, &kDriverFile, EFI_SECTION_RAW, 0, &buffer, &size, &authentication),
            EFI_SUCCESS);
  EXPECT_EQ(byte, 7);
  auto *guard = static_cast<VARIABLE_WRITE_GUARD_PROTOCOL *>(nullptr);
  platform.installWriteGuard();
  guard = platform.locate<VARIABLE_WRITE_GUARD_PROTOCOL>(VARIABLE_WRITE_GUARD_PROTOCOL_GUID);
  ASSERT_NE(guard, nullptr);
  // Calls through the located interface, because finding the pointer alone would not show that the
  // guard still reaches its platform.
  EXPECT_EQ(guard->RequestWriteGuard(guard, mut(u"V"), mut(kVendor)), EFI_SUCCESS);
}

}  // namespace
}  // namespace hostfw::testing
