// HII-backed tokens against the firmware's own GetVariable/SetVariable: a write that composes a
// missing variable from the defaults of every token stored in it (both images), a write that
// patches or extends an existing variable, the record's attributes, reads that refresh from the
// variable and keep the last value when it is gone or too short, and per-SKU variable records.
//
// Relies on: no variable of the description exists yet, the tokens' storages still hold their
// defaults (the read checks found no variable), and the SKU of start-up is in force.
#include "app/checks.h"
#include "app/expect.h"
#include "app/services.h"
#include "app/slots.h"

namespace e2e {
namespace {

constexpr UINT32 NonVolatile = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BootAccess = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RuntimeAccess = EFI_VARIABLE_RUNTIME_ACCESS;

struct Variable {
  EFI_STATUS Status;
  UINT32 Attributes;
  UINTN Size;
  UINT8 Data[128];
};

void Fetch(const CHAR16 *Name, const EFI_GUID *Vendor, Variable &Out) {
  Out.Attributes = 0;
  Out.Size = sizeof(Out.Data);
  FillBytes(Out.Data, 0, sizeof(Out.Data));
  Out.Status = Firmware.Runtime->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Vendor),
                                             &Out.Attributes, &Out.Size, Out.Data);
}

EFI_STATUS Store(const CHAR16 *Name, const EFI_GUID *Vendor, UINT32 Attributes, UINTN Size, const void *Data) {
  return Firmware.Runtime->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Vendor), Attributes, Size,
                                       const_cast<void *>(Data));
}

// The variable that a write of Written (New, NewSize bytes) composes when its variable is missing:
// every HII token of the same name and vendor contributes its default at its field, in token
// order; the written token's field then holds the new value.
UINTN ComposeExpected(const FixtureToken &Written, const UINT8 *New, UINTN NewSize, UINT8 *Out, UINTN Capacity) {
  const UINT64 Sku = Firmware.PcdInfo->GetSku();
  const FixtureValue *Target = ValueForSku(Written, Sku);
  FillBytes(Out, 0, Capacity);
  UINTN Size = 0;
  for (UINTN Index = 0; Index < TheFixture.TokenCount; ++Index) {
    const FixtureToken &T = TheFixture.Tokens[Index];
    const FixtureValue *V = ValueForSku(T, Sku);
    if (!IsHii(T) || V == nullptr || !SameUtf16(V->VariableName, Target->VariableName) ||
        !SameGuid(*V->VendorGuid, *Target->VendorGuid))
      continue;
    const bool IsWritten = &T == &Written;
    const UINTN S = IsWritten ? NewSize : SizeForSku(T, Sku);
    if (V->FieldOffset + S > Capacity) return 0;
    if (V->FieldOffset + S > Size) Size = V->FieldOffset + S;
    CopyBytes(Out + V->FieldOffset, V->Bytes, S < V->Length ? S : V->Length);
  }
  if (Target->FieldOffset + NewSize > Capacity) return 0;
  CopyBytes(Out + Target->FieldOffset, New, NewSize);
  return Size;
}

bool ExpectVariable(Check &C, const FixtureValue &Record, UINT32 Attributes, const UINT8 *Data, UINTN Size) {
  Variable Got;
  Fetch(Record.VariableName, Record.VendorGuid, Got);
  if (Got.Status != EFI_SUCCESS) {
    C.Fail().Text("GetVariable(").Utf16(Record.VariableName).Text(") returned ").Status(Got.Status);
    return false;
  }
  if (Got.Attributes != Attributes || Got.Size != Size) {
    C.Fail()
        .Text("variable ")
        .Utf16(Record.VariableName)
        .Text(" has attributes ")
        .Hex(Got.Attributes)
        .Text(" and ")
        .Decimal(Got.Size)
        .Text(" bytes, expected ")
        .Hex(Attributes)
        .Text(" and ")
        .Decimal(Size);
    return false;
  }
  Line What;
  What.Text("variable ").Utf16(Record.VariableName);
  return C.ExpectBytes(Got.Data, Data, Size, What.Chars());
}

const FixtureValue &Record(const FixtureToken &T) { return *ValueForSku(T, Firmware.PcdInfo->GetSku()); }

UINT32 CreationAttributes(const FixtureValue &V) {
  return V.Attributes != 0 ? V.Attributes : NonVolatile | BootAccess | RuntimeAccess;
}

// E2eSetup collects fields of PEI and DXE tokens: a typed one is written by GUID first.
void WriteComposesMissingVariableFromAllDefaults(Check &C) {
  const FixtureToken *Setup8 = Need(C, "E2eBoard.PeiExtHiiU8");
  const FixtureToken *Setup16 = Need(C, "E2eCommon.PeiHiiU16");
  if (Setup8 == nullptr || Setup16 == nullptr) return;
  Variable Before;
  Fetch(Record(*Setup8).VariableName, Record(*Setup8).VendorGuid, Before);
  if (!C.ExpectStatus(Before.Status, EFI_NOT_FOUND, "GetVariable before the first write")) return;
  const UINT8 New = 0x5C;
  UINT8 Expected[128];
  const UINTN Size = ComposeExpected(*Setup8, &New, 1, Expected, sizeof(Expected));
  C.ExpectStatus(WriteTyped(Route::PcdByGuid, *Setup8, 1, New), EFI_SUCCESS, "Set8 by GUID");
  ExpectVariable(C, Record(*Setup8), CreationAttributes(Record(*Setup8)), Expected, Size);
  C.ExpectEqual(ReadTyped(Route::ServiceByGuid, *Setup8, 1), New, "Get8 after the write");
  C.ExpectEqual(ReadTyped(Route::Direct, *Setup16, 2), LittleEndian(Expected + Record(*Setup16).FieldOffset, 2),
                "DirectGet16 of another token of the variable");
}

// The variable exists now: a pointer write patches its field and keeps the rest.
void PointerWritePatchesExistingVariable(Check &C) {
  const FixtureToken *T = Need(C, "E2eCommon.PeiHiiString");
  if (T == nullptr) return;
  const FixtureValue &V = Record(*T);
  Variable Before;
  Fetch(V.VariableName, V.VendorGuid, Before);
  if (!C.ExpectStatus(Before.Status, EFI_SUCCESS, "GetVariable before the write")) return;
  const UINT8 New[3] = {'x', 'y', 'z'};
  UINTN Size = sizeof(New);
  C.ExpectStatus(WritePointer(Route::Direct, *T, &Size, const_cast<UINT8 *>(New)), EFI_SUCCESS, "DirectSetPtr");
  CopyBytes(Before.Data + V.FieldOffset, New, sizeof(New));
  const UINTN Length = Before.Size > V.FieldOffset + sizeof(New) ? Before.Size : V.FieldOffset + sizeof(New);
  ExpectVariable(C, V, Before.Attributes, Before.Data, Length);
  C.ExpectEqual(ReadSize(Route::Direct, *T), sizeof(New), "DirectGetSize after the write");
  C.ExpectBytes(ReadPointer(Route::Direct, *T), New, sizeof(New), "DirectGetPtr after the write");
  UINT8 TooLong[64] = {};
  Size = T->MaxSize + 1;
  EFI_STATUS Status = WritePointer(Route::Direct, *T, &Size, TooLong);
  if (Status != EFI_INVALID_PARAMETER || Size != T->MaxSize) {
    C.Fail().Text("SetPtr above the maximum returned ").Status(Status).Text(" with size ").Decimal(Size);
  }
}

// A read copies the variable's field over the token's storage; with the variable gone, the
// token keeps the value it read last.
void ReadsRefreshFromVariableAndKeepLastValue(Check &C) {
  const FixtureToken *T16 = Need(C, "E2eCommon.PeiHiiU16");
  const FixtureToken *TStr = Need(C, "E2eDxeOnly.DxeExtHiiString");
  if (T16 == nullptr || TStr == nullptr) return;
  const FixtureValue &V = Record(*T16);
  Variable Var;
  Fetch(V.VariableName, V.VendorGuid, Var);
  if (!C.ExpectStatus(Var.Status, EFI_SUCCESS, "GetVariable")) return;
  Var.Data[V.FieldOffset] = 0x22;
  Var.Data[V.FieldOffset + 1] = 0x22;
  const UINTN StrField = Record(*TStr).FieldOffset;
  if (StrField + 2 > Var.Size) {
    C.Fail().Text("the variable has no room for ").Text(TStr->FullName);
    return;
  }
  Var.Data[StrField] = 'Q';
  Var.Data[StrField + 1] = 'R';
  C.ExpectStatus(Store(V.VariableName, V.VendorGuid, Var.Attributes, Var.Size, Var.Data), EFI_SUCCESS,
                 "SetVariable by the platform");
  C.ExpectEqual(ReadTyped(Route::Direct, *T16, 2), 0x2222, "DirectGet16 after the platform changed the variable");
  const UINT8 QR[2] = {'Q', 'R'};
  C.ExpectBytes(ReadPointer(Route::PcdByGuid, *TStr), QR, 2, "GetPtr of the HII string token");
  C.ExpectStatus(Store(V.VariableName, V.VendorGuid, 0, 0, nullptr), EFI_SUCCESS, "SetVariable (delete)");
  Fetch(V.VariableName, V.VendorGuid, Var);
  C.ExpectStatus(Var.Status, EFI_NOT_FOUND, "GetVariable after the delete");
  C.ExpectEqual(ReadTyped(Route::Direct, *T16, 2), 0x2222, "DirectGet16 after the variable was deleted");
}

// An existing variable shorter than the field grows to take it; its own attributes are kept
// when the record gives none.
void WriteExtendsShortExistingVariable(Check &C) {
  const FixtureToken *T = Need(C, "E2eCommon.DxeHiiU32");
  if (T == nullptr) return;
  const FixtureValue &V = Record(*T);
  const UINT8 Old[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  const UINT32 Attributes = BootAccess | RuntimeAccess;
  if (!C.ExpectStatus(Store(V.VariableName, V.VendorGuid, Attributes, sizeof(Old), Old), EFI_SUCCESS,
                      "SetVariable by the platform"))
    return;
  // The variable is shorter than the field: a read copies nothing.
  C.ExpectEqual(ReadTyped(Route::Direct, *T, 4), LittleEndian(V.Bytes, 4), "DirectGet32 of a too short variable");
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 4, 0xCAFEF00D), EFI_SUCCESS, "DirectSet32");
  UINT8 Expected[16] = {0xDE, 0xAD, 0xBE, 0xEF};
  const UINTN Field = V.FieldOffset;
  for (UINTN Index = 0; Index < 4; ++Index) Expected[Field + Index] = static_cast<UINT8>(0xCAFEF00D >> (8 * Index));
  ExpectVariable(C, V, V.Attributes != 0 ? V.Attributes : Attributes, Expected, Field + 4 > 4 ? Field + 4 : 4);
  C.ExpectEqual(ReadTyped(Route::Direct, *T, 4), 0xCAFEF00D, "DirectGet32 after the write");
}

// A missing variable is created with the record's own attributes, when it gives some.
void WriteCreatesVariableWithRecordAttributes(Check &C) {
  const FixtureToken *T = Need(C, "E2eCommon.DxeHiiU64");
  const FixtureToken *Bool = Need(C, "E2eCommon.DxeHiiBool");
  if (T == nullptr || Bool == nullptr) return;
  const FixtureValue &V = Record(*T);
  const UINT64 New = 0x8877665544332211ull;
  UINT8 NewBytes[8];
  for (UINTN Index = 0; Index < 8; ++Index) NewBytes[Index] = static_cast<UINT8>(New >> (8 * Index));
  UINT8 Expected[128];
  const UINTN Size = ComposeExpected(*T, NewBytes, 8, Expected, sizeof(Expected));
  C.ExpectStatus(WriteTyped(Route::Direct, *T, 8, New), EFI_SUCCESS, "DirectSet64");
  ExpectVariable(C, V, CreationAttributes(V), Expected, Size);
  C.ExpectEqual(ReadTyped(Route::Direct, *T, 8), New, "DirectGet64 after the write");
  // Shortened by the platform below the BOOLEAN's field: both tokens keep what they read last.
  const UINT8 LastBool = ReadBoolean(Route::Direct, *Bool);
  const UINT8 Short[4] = {1, 2, 3, 4};
  C.ExpectStatus(Store(V.VariableName, V.VendorGuid, CreationAttributes(V), sizeof(Short), Short), EFI_SUCCESS,
                 "SetVariable (4 bytes) by the platform");
  C.ExpectEqual(ReadTyped(Route::Direct, *T, 8), New, "DirectGet64 of a too short variable");
  C.ExpectEqual(ReadBoolean(Route::Direct, *Bool), LastBool, "DirectGetBool of a too short variable");
}

// Each SKU of a per-SKU HII token has its own variable record.
void PerSkuTokenFollowsTheSkuVariable(Check &C) {
  const FixtureToken *T = Need(C, "E2eCommon.DxeSkuHii");
  if (T == nullptr) return;
  const UINT64 Start = Firmware.PcdInfo->GetSku();
  const FixtureValue &Active = Record(*T);
  UINT8 Platform[16] = {};
  for (UINTN Index = 0; Index < 4; ++Index) Platform[Active.FieldOffset + Index] = 0x33;
  C.ExpectStatus(
      Store(Active.VariableName, Active.VendorGuid, NonVolatile | BootAccess, Active.FieldOffset + 4, Platform),
      EFI_SUCCESS, "SetVariable by the platform");
  C.ExpectEqual(ReadTyped(Route::Direct, *T, 4), 0x33333333, "DirectGet32 at the start-up SKU");
  for (UINTN Index = 0; Index < T->ValueCount && !C.Failed(); ++Index) {
    const FixtureValue &Other = T->Values[Index];
    if (Other.SkuId == Start) continue;
    Firmware.Pcd->SetSku(Other.SkuId);
    Line What;
    What.Text("DirectGet32 at SKU ").Decimal(Other.SkuId).Text(" (no variable)");
    C.ExpectEqual(ReadTyped(Route::Direct, *T, 4), LittleEndian(Other.Bytes, 4), What.Chars());
    const UINT32 New = 0x70000000u | static_cast<UINT32>(Other.SkuId);
    UINT8 NewBytes[4];
    for (UINTN Byte = 0; Byte < 4; ++Byte) NewBytes[Byte] = static_cast<UINT8>(New >> (8 * Byte));
    UINT8 Expected[128];
    const UINTN Size = ComposeExpected(*T, NewBytes, 4, Expected, sizeof(Expected));
    C.ExpectStatus(WriteTyped(Route::Direct, *T, 4, New), EFI_SUCCESS, "DirectSet32 at another SKU");
    ExpectVariable(C, Other, CreationAttributes(Other), Expected, Size);
  }
  Firmware.Pcd->SetSku(Start);
  C.ExpectEqual(ReadTyped(Route::Direct, *T, 4), 0x33333333, "DirectGet32 back at the start-up SKU");
}

}  // namespace

void RunVariableChecks() {
  static constexpr NamedCheck Checks[] = {
      {"hii.write-composes-missing-variable-from-all-defaults", WriteComposesMissingVariableFromAllDefaults},
      {"hii.pointer-write-patches-existing-variable", PointerWritePatchesExistingVariable},
      {"hii.reads-refresh-from-variable-and-keep-last-value", ReadsRefreshFromVariableAndKeepLastValue},
      {"hii.write-extends-short-existing-variable", WriteExtendsShortExistingVariable},
      {"hii.write-creates-variable-with-record-attributes", WriteCreatesVariableWithRecordAttributes},
      {"hii.per-sku-token-follows-the-sku-variable", PerSkuTokenFollowsTheSkuVariable},
  };
  RunChecks(Checks);
}

}  // namespace e2e
