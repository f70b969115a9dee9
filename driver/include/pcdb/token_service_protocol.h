// PCD_TOKEN_SERVICE_PROTOCOL: the driver's own full token service, 31 slots. Slots 1-7 and 15-20 take
// a token number alone; slots 8-14 and 21-26 a token-space GUID and an external number.
#pragma once

#include <pcdb/guids.h>
#include <uefi/pcd_protocol.h>

// The getters return the value itself and no EFI_STATUS, so their signatures leave no separate way
// to report an error. EFIAPI fixes the calling convention, which the driver and separately built
// callers must share.
typedef UINT8(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_GET_8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_GET_16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_GET_32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_GET_64)(UINTN TokenNumber);
// Only an address comes back, without a length; the size getter takes the same token number and
// supplies it.
typedef void *(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_GET_SIZE)(UINTN TokenNumber);
// Unlike the getters, the setters return an EFI_STATUS, so a refused write can be reported.
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_SET_8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_SET_16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_SET_32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_SET_64)(UINTN TokenNumber, UINT64 Value);
// The size is passed by address, so the callee can both read it and write one back. The
// fixed-width setters need none, because the type of Value gives the width.
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, void *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_TOKEN_SERVICE_DIRECT_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);

// Member order is the binary interface: a caller loads the function pointer from byte 8 * slot, so
// Set8 in slot 21 sits at byte 168. Inserting or moving a member would make callers already built
// reach a different function.
typedef struct {
  EFI_PCD_PROTOCOL_SET_SKU SetSku;                          // 0
  PCD_TOKEN_SERVICE_DIRECT_GET_8 DirectGet8;                // 1
  PCD_TOKEN_SERVICE_DIRECT_GET_16 DirectGet16;              // 2
  PCD_TOKEN_SERVICE_DIRECT_GET_32 DirectGet32;              // 3
  PCD_TOKEN_SERVICE_DIRECT_GET_64 DirectGet64;              // 4
  PCD_TOKEN_SERVICE_DIRECT_GET_POINTER DirectGetPtr;        // 5
  PCD_TOKEN_SERVICE_DIRECT_GET_BOOLEAN DirectGetBool;       // 6
  PCD_TOKEN_SERVICE_DIRECT_GET_SIZE DirectGetSize;          // 7
  // The EFI_PCD_PROTOCOL types are reused here, so one function can fill the matching slot of both
  // protocols.
  EFI_PCD_PROTOCOL_GET_8 Get8;                              // 8
  EFI_PCD_PROTOCOL_GET_16 Get16;                            // 9
  EFI_PCD_PROTOCOL_GET_32 Get32;                            // 10
  EFI_PCD_PROTOCOL_GET_64 Get64;                            // 11
  EFI_PCD_PROTOCOL_GET_POINTER GetPtr;                      // 12
  EFI_PCD_PROTOCOL_GET_BOOLEAN GetBool;                     // 13
  EFI_PCD_PROTOCOL_GET_SIZE GetSize;                        // 14
  PCD_TOKEN_SERVICE_DIRECT_SET_8 DirectSet8;                // 15
  PCD_TOKEN_SERVICE_DIRECT_SET_16 DirectSet16;              // 16
  PCD_TOKEN_SERVICE_DIRECT_SET_32 DirectSet32;              // 17
  PCD_TOKEN_SERVICE_DIRECT_SET_64 DirectSet64;              // 18
  PCD_TOKEN_SERVICE_DIRECT_SET_POINTER DirectSetPtr;        // 19
  PCD_TOKEN_SERVICE_DIRECT_SET_BOOLEAN DirectSetBool;       // 20
  EFI_PCD_PROTOCOL_SET_8 Set8;                              // 21
  EFI_PCD_PROTOCOL_SET_16 Set16;                            // 22
  EFI_PCD_PROTOCOL_SET_32 Set32;                            // 23
  EFI_PCD_PROTOCOL_SET_64 Set64;                            // 24
  EFI_PCD_PROTOCOL_SET_POINTER SetPtr;                      // 25
  EFI_PCD_PROTOCOL_SET_BOOLEAN SetBool;                     // 26
  // This slot and the next accept both forms: with a NULL GUID the number is a token number,
  // otherwise an external number in that space.
  EFI_PCD_PROTOCOL_CALLBACK_ON_SET CallbackOnSet;           // 27
  EFI_PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;          // 28
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;             // 29
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;  // 30
} PCD_TOKEN_SERVICE_PROTOCOL;

// 31 pointers of 8 bytes make 248 bytes. This catches an added or lost member, but not two that
// changed places.
static_assert(sizeof(PCD_TOKEN_SERVICE_PROTOCOL) == 31 * 8, "PCD_TOKEN_SERVICE_PROTOCOL has 31 slots");
