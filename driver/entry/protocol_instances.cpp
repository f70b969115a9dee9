/*
 * Binds the driver's slot functions into four constant tables, which StartDriver installs on one
 * handle in two pairs, the token protocols first and the info protocols second. The tables hold no
 * state of their own; what the slots work on is the database assembled before the installation.
 */
#include "entry/protocol_instances.h"

#include "access/read_slots.h"
#include "access/write_slots.h"
#include "catalogue/catalogue_slots.h"
#include "database/size_slots.h"
#include "notify/callback_slots.h"

// Several slots share one operation: the 8-bit reads and writes are the BOOLEAN ones, and the
// like-named slots of the two token protocols lead to the same functions.
const PCD_TOKEN_SERVICE_PROTOCOL TokenServiceProtocol = {
    .SetSku = SetSku,
    .DirectGet8 = DirectGetBool,
    .DirectGet16 = DirectGet16,
    .DirectGet32 = DirectGet32,
    .DirectGet64 = DirectGet64,
    .DirectGetPtr = DirectGetPtr,
    .DirectGetBool = DirectGetBool,
    .DirectGetSize = DirectGetSize,
    .Get8 = GetBool,
    .Get16 = Get16,
    .Get32 = Get32,
    .Get64 = Get64,
    .GetPtr = GetPtr,
    .GetBool = GetBool,
    .GetSize = GetSize,
    .DirectSet8 = DirectSetBool,
    .DirectSet16 = DirectSet16,
    .DirectSet32 = DirectSet32,
    .DirectSet64 = DirectSet64,
    .DirectSetPtr = DirectSetPtr,
    .DirectSetBool = DirectSetBool,
    .Set8 = SetBool,
    .Set16 = Set16,
    .Set32 = Set32,
    .Set64 = Set64,
    .SetPtr = SetPtr,
    .SetBool = SetBool,
    .CallbackOnSet = CallbackOnSet,
    .CancelCallback = CancelCallback,
    .GetNextToken = GetNextToken,
    .GetNextTokenSpace = GetNextTokenSpace,
};

// Holds the token service's slots without the Direct ones. Designators must keep the member order
// of the struct, and a slot left out would be a null pointer that a caller jumps through.
const EFI_PCD_PROTOCOL PcdProtocol = {
    .SetSku = SetSku,
    .Get8 = GetBool,
    .Get16 = Get16,
    .Get32 = Get32,
    .Get64 = Get64,
    .GetPtr = GetPtr,
    .GetBool = GetBool,
    .GetSize = GetSize,
    .Set8 = SetBool,
    .Set16 = Set16,
    .Set32 = Set32,
    .Set64 = Set64,
    .SetPtr = SetPtr,
    .SetBool = SetBool,
    .CallbackOnSet = CallbackOnSet,
    .CancelCallback = CancelCallback,
    .GetNextToken = GetNextToken,
    .GetNextTokenSpace = GetNextTokenSpace,
};

// Installed in one call with GetPcdInfoProtocol; if that call fails, StartDriver uninstalls the
// two token protocols and releases the database.
const PCD_TOKEN_INFO_PROTOCOL TokenInfoProtocol = {
    .DirectGetInfo = DirectGetInfo,
    .GetInfo = GetInfo,
    .GetSku = GetSku,
};

// GetInfo and GetSku are the functions TokenInfoProtocol uses, so a change to either shows through
// both protocols.
const EFI_GET_PCD_INFO_PROTOCOL GetPcdInfoProtocol = {
    .GetInfo = GetInfo,
    .GetSku = GetSku,
};
