// EFI_RUNTIME_SERVICES, every member in the order of the UEFI specification.
#pragma once

#include <uefi/base.h>

// Variable attributes.
#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
// Attributes are single bits joined with OR: non-volatile, boot service and runtime access
// together give 0x7. Runtime access is valid only along with boot service access.
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x00000008u
#define EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS 0x00000010u
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020u
// Affects how one SetVariable call writes, adding Data to the existing value instead of replacing
// it; GetVariable doesn't report this bit back.
#define EFI_VARIABLE_APPEND_WRITE 0x00000040u

#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ull

// The values run from 0 to 3 by position and are passed to firmware as numbers, so a new
// enumerator in the middle would turn one kind of reset into another.
typedef enum { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific } EFI_RESET_TYPE;

// The fields before Pad1 take 7 bytes; Pad1 makes it 8, which puts Nanosecond on its 4-byte
// boundary. The whole structure is 16 bytes.
typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  // Signed minutes in the relation local time = UTC - TimeZone, so a zone eight hours behind UTC
  // holds 480. The value 2047 means no zone is specified.
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
} EFI_TIME;

typedef struct {
  UINT32 Resolution;
  // Counted in millionths of a part per million: a clock good to 50 ppm reports 50000000.
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
} EFI_TIME_CAPABILITIES;

// Capabilities is optional and may be null when only the time is wanted.
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);
// VirtualMap is untyped because entries must be stepped through by DescriptorSize, which firmware
// may make larger than the descriptor structure the caller was built with.
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                        UINT32 DescriptorVersion, void *VirtualMap);
// Rewrites the pointer stored at Address in place, and is usable only while SetVirtualAddressMap
// is notifying its listeners.
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(UINTN DebugDisposition, void **Address);
// DataSize holds the buffer's size in bytes going in and the data's size coming out. If the buffer
// is too small the call fails but still stores the needed size, so a caller can ask once, allocate
// and ask again.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, void *Data);
// Name and GUID are both input and output: start with an empty string, then pass back the pair
// just returned. VariableNameSize counts bytes, not characters, so "Boot" with its terminator
// needs 10.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize, CHAR16 *VariableName,
                                                       EFI_GUID *VendorGuid);
// A DataSize of 0 without the append attribute deletes the variable, so an empty value can't be
// stored that way.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, void *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(UINT32 *HighCount);
// Has no status to return because a successful reset doesn't come back to the caller.
typedef void(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                       void *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(void **CapsuleHeaderArray, UINTN CapsuleCount,
                                               EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(void **CapsuleHeaderArray, UINTN CapsuleCount,
                                                           UINT64 *MaximumCapsuleSize, EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                                    UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize);

// Firmware fills this table and callers index it by offset, so members must keep their order even
// if unused here. After the 24-byte header come 14 pointers of 8 bytes.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Time services
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;
  // Virtual memory services
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;
  // Variable services
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  // Miscellaneous services
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  // Capsule services
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  // Miscellaneous UEFI 2.0 service
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
} EFI_RUNTIME_SERVICES;

static_assert(offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24, "GetTime offset");
// Six pointers lie between the header and this one: 24 + 6 * 8 = 72. A slot lost or added among
// the time or virtual memory services shows up here.
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72, "GetVariable offset");
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName) == 80, "GetNextVariableName offset");
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88, "SetVariable offset");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "ResetSystem offset");
static_assert(offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo) == 128, "QueryVariableInfo offset");
// 24 + 14 * 8 = 136, which also rules out anything after QueryVariableInfo.
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136, "EFI_RUNTIME_SERVICES size");
