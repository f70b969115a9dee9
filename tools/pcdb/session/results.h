// What each boot-session command found, as plain records. The printers (printers.h) turn them into
// aligned human text or one JSON object per result.
#pragma once

#include <pcdb_console/slots.h>
#include <uefi/uefi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pcdb::session {

// A token's value as a slot returned it: a number from a typed slot, the bytes behind the pointer
// of a pointer slot, or NULL from a pointer slot that refused the token.
struct TokenValue {
  enum class Kind { Number, Bytes, NullPointer } kind = Kind::Number;
  uint64_t number = 0;
  std::vector<uint8_t> bytes;
  std::string place;  // Bytes: where the pointer points (BootSession::placeOf)
};

// One token as the catalogue reports it: GetInfo's type, size and name, and the value read
// through the slot of that type.
struct TokenRow {
  std::optional<EFI_GUID> space;  // set for a token addressed by (space GUID, external number)
  UINTN number = 0;               // token number, or the external number within `space`
  std::string name;               // "SPACE.NAME"; empty when the image carries no names
  EFI_PCD_TYPE type = EFI_PCD_TYPE_8;
  UINTN size = 0;
  TokenValue value;
};

struct SpaceTokens {
  EFI_GUID guid{};
  std::string name;  // the token-space name GetInfo gives for (guid, 0); empty without names
  std::vector<TokenRow> tokens;
};

// `list`: the plain tokens by number, then each token space with its external tokens.
struct ListResult {
  std::vector<TokenRow> plain;
  std::vector<SpaceTokens> spaces;
};

// The slots a command may name, the console core's. `Typed` is `get`/`set`: the slot that
// GetInfo's type selects.
using console::Slot;

// `get`, `get8` ... `getsize`.
struct GetResult {
  std::string command;
  std::string token;  // as written
  Slot slot = Slot::Typed;
  std::string member;                  // the protocol member called: "DirectGet32", "GetPtr", ...
  std::string name;                    // from GetInfo, when it answered
  EFI_PCD_TYPE type = EFI_PCD_TYPE_8;  // the type read as
  TokenValue value;                    // for getsize: the size, as a number
};

// `set`, `set8` ... `setptr`.
struct SetResult {
  std::string command;
  std::string token;
  std::string name;
  std::string member;                  // the protocol member called: "DirectSet16", "SetPtr", ...
  EFI_PCD_TYPE type = EFI_PCD_TYPE_8;  // the type written as
  std::vector<uint8_t> bytes;          // what was handed to the slot
  bool nullBuffer = false;             // pointer writes: NULL in place of the buffer
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<UINTN> sizeGiven;  // pointer writes: the size handed over; absent for NULL
  std::optional<UINTN> sizeLeft;   // pointer writes: the size the slot left in the caller's size
};

// `info`.
struct InfoResult {
  std::string token;
  std::string member;  // "GetInfo", "DirectGetInfo", "GetInfo via tokeninfo"
  bool nullInfo = false;
  bool bySpace = false;  // the token was named with its space (SPACE:N, SPACE.NAME)
  EFI_STATUS status = EFI_SUCCESS;
  EFI_PCD_TYPE type = EFI_PCD_TYPE_8;
  UINTN size = 0;
  std::optional<std::string> name;  // PcdName, absent when NULL
};

// `next`.
struct NextResult {
  std::optional<EFI_GUID> space;
  bool nullCursor = false;  // NULL in place of the cursor
  UINTN from = 0;
  EFI_STATUS status = EFI_SUCCESS;
  UINTN number = 0;  // the cursor as the walk left it
  std::string name;  // of the token reached, when the walk yielded one with a name
};

// `nextspace`.
struct NextSpaceResult {
  std::optional<EFI_GUID> from;
  bool nullCursor = false;  // NULL in place of the cursor
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<EFI_GUID> space;  // the cursor as the walk left it; absent for NULL
  std::string name;
};

// `sku` and `setsku`.
struct SkuResult {
  std::string command;
  std::optional<UINTN> requested;  // setsku: the id asked for
  UINTN sku = 0;                   // GetSku afterwards
};

// `watch` and `unwatch`.
struct WatchResult {
  std::string command;
  std::string token;
  std::string name;
  std::string callback;  // the callback function's name; "null" for NULL
  EFI_STATUS status = EFI_SUCCESS;
};

struct VariableRow {
  std::u16string name;
  EFI_GUID guid{};
  UINT32 attributes = 0;
  std::vector<uint8_t> bytes;
};

// `vars`.
struct VariablesResult {
  std::vector<VariableRow> variables;
};

// `setvar` and `delvar`.
struct VariableWriteResult {
  std::string command;
  std::u16string name;
  EFI_GUID guid{};
  UINT32 attributes = 0;
  std::vector<uint8_t> bytes;
  EFI_STATUS status = EFI_SUCCESS;
};

// `guards`.
struct GuardsResult {
  bool providerInstalled = false;
  std::vector<std::pair<std::u16string, EFI_GUID>> requests;
};

// `lock`.
struct LockResult {
  size_t requests = 0;  // the requests the provider holds, each now enforced
};

struct HelpRow {
  std::string synopsis;
  std::string help;
  std::string example;
};

// `help` and `help COMMAND`.
struct HelpResult {
  std::vector<HelpRow> commands;
  bool one = false;  // `help COMMAND`: the one command, with its example
};

// A set-callback registered by `watch` ran: its arguments and the bytes of the new value.
struct CallbackEvent {
  std::string callback;              // the name of the callback function that ran
  std::optional<EFI_GUID> guid;      // CallBackGuid, absent for NULL
  UINTN token = 0;                   // CallBackToken
  UINTN size = 0;                    // TokenDataSize
  std::vector<uint8_t> bytes;        // the new value, as far as the session knows the buffer
  std::string name;                  // of the token, when the session knows it
  std::vector<uint8_t> overwritten;  // what the callback wrote over the buffer's start (--overwrite)
};

using Result =
    std::variant<ListResult, GetResult, SetResult, InfoResult, NextResult, NextSpaceResult, SkuResult, WatchResult,
                 VariablesResult, VariableWriteResult, GuardsResult, LockResult, HelpResult, CallbackEvent>;

}  // namespace pcdb::session
