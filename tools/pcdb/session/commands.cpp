#include "commands.h"

#include "console_text.h"
#include "efi_text.h"
#include "value_text.h"

#include <imagekit/suggest.h>
#include <pcdb_console/token_words.h>

#include <array>

namespace pcdb::session {
namespace {

using Args = std::span<const std::string>;

// A space as commands take it: a GUID or the name of a token space.
EFI_GUID ResolveSpace(BootSession &session, std::string_view text) {
  if (auto guid = ParseGuid(text)) return *guid;
  if (auto guid = session.findSpace(text)) return *guid;
  std::vector<std::string> names;
  for (const NamedGuid &guid : session.knowledge().guids) names.push_back(guid.name);
  const std::string suggestion = imagekit::DidYouMean(text, names);
  throw CommandError(ConsoleText(
      [&](console::Writer &out) { console::PutNoSuchSpace(out, ConsoleWord(text), ConsoleWord(suggestion)); }));
}

// The known token names closest to a mistyped one: SPACE.NAME against full names, NAME against
// the names alone.
std::string TokenSuggestion(BootSession &session, std::string_view text) {
  // A dot in the typed text decides which form is compared. Comparing a bare name with full names
  // would count the missing space prefix as a difference.
  const bool full = text.find('.') != std::string_view::npos;
  std::vector<std::string> names;
  for (const KnownToken &token : session.knowledge().tokens) {
    // Names the reader made up are left out, since suggesting one would present it as a name from
    // the description.
    if (token.inventedName) continue;
    // The part after the last dot is the bare name: "gBoardTokenSpace.BoardName" gives
    // "BoardName". For a name without a dot, npos + 1 wraps to 0 and the whole name is kept.
    names.push_back(full ? token.name : token.name.substr(token.name.rfind('.') + 1));
  }
  return imagekit::DidYouMean(text, names);
}

// `what` names the argument in the error message, so that one parser can serve sizes, token
// numbers and SKU ids.
UINTN ParseCount(std::string_view text, std::string_view what) {
  auto number = ParseNumber(text);
  if (!number) throw CommandError(std::string(what) + " '" + std::string(text) + "' is not a number");
  return UINTN(*number);
}

// The type a `get` or `set` reads or writes as: the images' record of the token (which knows
// external tokens by number too), else GetInfo's answer.
EFI_PCD_TYPE RequireType(BootSession &session, const TokenAddress &token, std::string_view text,
                         std::string_view slots) {
  // A token the images record needs no call to the driver. GetInfo answers types for plain tokens
  // only, so for an external token this record is what lets `get` and `set` choose a slot.
  if (const KnownToken *known = session.known(token)) return known->type;
  TokenInfo found = session.info(token);
  if (EFI_ERROR(found.status)) {
    // Without a type no slot can be chosen, so the command ends here. `slots` carries the caller's
    // range of explicit commands, such as "get8 ... getptr", which work without knowing the type.
    throw CommandError("no token " + std::string(text) + " in the images, and GetInfo answers " +
                       StatusName(found.status) + "; name the slot (" + std::string(slots) + ")");
  }
  return found.type;
}

// The name of a token for the results: the images' record, else GetInfo's, else the walks'.
std::string NameFor(BootSession &session, const TokenAddress &token) {
  if (const KnownToken *known = session.known(token)) return known->name;
  TokenInfo found = session.info(token);
  // Success alone is not enough: GetInfo can succeed without a name, and then the lookup goes on
  // to the walks' catalogue.
  if (found.status == EFI_SUCCESS && found.name) return *found.name;
  return session.nameOf(token);
}

// Plain tokens are listed first, then the external tokens grouped under their space. Both go
// through the same `row`, which tells them apart by whether the address holds a space GUID.
Result RunList(BootSession &session, const CommandSpec &, const Call &) {
  ListResult list;
  auto row = [&](const TokenAddress &address) {
    TokenRow token;
    token.space = address.space;
    token.number = address.number;
    TokenInfo found = session.info(address);
    token.name = found.name.value_or("");
    token.type = found.type;
    token.size = found.size;
    if (EFI_ERROR(found.status)) {
      // A token the walk yields but GetInfo refuses: shown by its size slot alone.
      token.type = EFI_PCD_TYPE_PTR;
      // The size must come from the size slot here because GetInfo gave none. Treating the token
      // as a pointer lets its bytes be read without knowing a numeric width.
      token.size = session.read(address, Slot::Size).number;
    }
    // The read comes after the fallback above, since the slot follows from the type finally
    // settled on.
    token.value = session.read(address, SlotForType(token.type));
    return token;
  };
  for (UINTN number : session.plainTokens()) list.plain.push_back(row(TokenAddress{std::nullopt, number}));
  for (const EFI_GUID &guid : session.tokenSpaces()) {
    SpaceTokens space;
    space.guid = guid;
    // The space's name is asked of the driver and may be empty when the image carries no names;
    // the GUID still identifies the group.
    space.name = session.spaceName(guid);
    for (UINTN number : session.externalNumbers(guid)) space.tokens.push_back(row(TokenAddress{guid, number}));
    list.spaces.push_back(std::move(space));
  }
  return list;
}

// "null" where a slot takes a pointer: NULL is passed in its place.
bool IsNull(std::string_view word) { return word == "null" || word == "NULL"; }

// Serves `get` and its fixed-slot variants. `result.slot` keeps what the command asked for,
// possibly Slot::Typed, while the local `slot` becomes the concrete one that is read.
Result RunGet(BootSession &session, const CommandSpec &command, const Call &call) {
  Args args = call.args;
  TokenAddress token = ResolveToken(session, args[0]);
  GetResult result;
  result.command = command.name;
  result.token = args[0];
  result.slot = command.slot;
  result.name = NameFor(session, token);
  Slot slot = command.slot;
  // Slot::Typed has to be replaced before the read, which does not accept it. A token of type
  // EFI_PCD_TYPE_16, for example, goes on with the 16-bit slot.
  if (slot == Slot::Typed) {
    result.type = RequireType(session, token, args[0], "get8 ... getptr");
    slot = SlotForType(result.type);
  } else {
    // A size is a number whatever the token's own type, so `getsize` reports its answer as a
    // 64-bit value. The other fixed slots dictate the type, even when the token was declared with
    // another.
    result.type = command.slot == Slot::Size ? EFI_PCD_TYPE_64 : SlotType(command.slot);
  }
  result.member = SlotMember(slot, token, false, call.via);
  result.value = session.read(token, slot, call.via);
  return result;
}

// --size N (any UINTN, all-ones included) or --size null.
void ParseSizeOption(const Call &call, PointerWrite &pointer) {
  // Without the option `pointer.size` stays empty, which tells the session to pass the buffer's
  // own length.
  const std::string *size = call.option("--size");
  if (size == nullptr) return;
  if (IsNull(*size)) {
    pointer.nullSize = true;
    return;
  }
  // The number is not compared with the length of the value, so a write can deliberately state a
  // size that differs from its bytes.
  pointer.size = ParseCount(*size, "size");
}

Result RunSet(BootSession &session, const CommandSpec &command, const Call &call) {
  Args args = call.args;
  TokenAddress token = ResolveToken(session, args[0]);
  SetResult result;
  result.command = command.name;
  result.token = args[0];
  Slot slot = command.slot;
  result.name = NameFor(session, token);
  // The slot is settled before anything is parsed, because the value's type, the member name and
  // the meaning of `null` and `--size` all depend on it.
  if (slot == Slot::Typed) slot = SlotForType(RequireType(session, token, args[0], "set8 ... setptr"));
  result.type = SlotType(slot);
  result.member = SlotMember(slot, token, true, call.via);
  PointerWrite pointer;
  if (slot == Slot::Ptr) {
    ParseSizeOption(call, pointer);
    // `null` has this meaning for the pointer slot alone; for a typed slot the same word goes to
    // the value parser like any other text.
    pointer.nullBuffer = IsNull(args[1]);
  } else if (call.option("--size") != nullptr) {
    // Reached by `set` on a token that is not a pointer. `set8` and the other typed commands list
    // no `--size`, so RunCommand has already turned it down for them.
    throw CommandError("--size belongs to pointer writes (set of a VOID* token, or setptr)");
  }
  // With a NULL buffer there is no value to parse and `bytes` stays empty, so the default size is
  // then 0.
  if (!pointer.nullBuffer) result.bytes = ParseTokenValue(args[1], result.type);
  WriteOutcome outcome = session.write(token, slot, result.bytes, call.via, pointer);
  result.status = outcome.status;
  result.nullBuffer = pointer.nullBuffer;
  if (slot == Slot::Ptr) {
    // Records the size as the driver was handed it. For {0x01, 0x02} that is 2 by default, 8 with
    // `--size 8`, and nothing with `--size null`.
    result.sizeGiven =
        pointer.nullSize ? std::nullopt : std::optional<UINTN>(pointer.size.value_or(result.bytes.size()));
    // The slot returns a size through the pointer it was given; with a NULL size pointer there is
    // nothing to report.
    if (!pointer.nullSize) result.sizeLeft = outcome.size;
  }
  return result;
}

Result RunInfo(BootSession &session, const CommandSpec &, const Call &call) {
  Args args = call.args;
  bool nullInfo = args.size() == 2;
  if (nullInfo && !IsNull(args[1])) throw CommandError("the second argument of info is null (a NULL Info pointer)");
  InfoResult result;
  result.token = args[0];
  const TokenAddress token = ResolveToken(session, args[0]);
  result.bySpace = token.space.has_value();
  TokenInfo found = session.infoThrough(call.via, token, nullInfo, result.member);
  result.status = found.status;
  result.type = found.type;
  result.size = found.size;
  result.name = found.name;
  result.nullInfo = nullInfo;
  return result;
}

Result RunNext(BootSession &session, const CommandSpec &, const Call &call) {
  Args args = call.args;
  NextResult result;
  // One argument walks the plain tokens. `next null 5` leaves the space empty as well and so asks
  // the same question as `next 5`.
  if (args.size() == 2 && !IsNull(args[0])) result.space = ResolveSpace(session, args[0]);
  // The cursor is the last word in both forms, with or without a space before it.
  result.nullCursor = IsNull(args.back());
  if (!result.nullCursor) result.from = ParseCount(args.back(), "token number");
  // The cursor is both input and output: the step overwrites `number`, while `from` keeps the
  // starting point for the report.
  result.number = result.from;
  result.status = session.nextToken(call.via, result.space, result.number, result.nullCursor);
  // After a failed step `number` need not name a token the walk reached, so no name is looked up.
  if (result.status == EFI_SUCCESS) result.name = session.nameOf(TokenAddress{result.space, result.number});
  return result;
}

Result RunNextSpace(BootSession &session, const CommandSpec &, const Call &call) {
  Args args = call.args;
  NextSpaceResult result;
  result.nullCursor = !args.empty() && IsNull(args[0]);
  if (!args.empty() && !result.nullCursor) result.from = ResolveSpace(session, args[0]);
  // `space` starts as a copy because the step moves it in place. With no argument it is empty,
  // which starts the walk.
  result.space = result.from;
  result.status = session.nextSpace(call.via, result.space, result.nullCursor);
  // The test is on the cursor, not on the status, because an empty cursor leaves no GUID to name.
  if (result.space) result.name = session.spaceName(*result.space);
  return result;
}

Result RunSku(BootSession &session, const CommandSpec &command, const Call &call) {
  return SkuResult{std::string(command.name), std::nullopt, session.sku(call.via)};
}

Result RunSetSku(BootSession &session, const CommandSpec &command, const Call &call) {
  UINTN id = ParseCount(call.args[0], "SKU id");
  session.setSku(id, call.via);
  // The active SKU is read back through the default protocol, not `call.via`: `setsku` goes
  // through pcd or tokens, while `sku` is answered by info or tokeninfo. The result thus shows
  // what the driver holds, which may differ from `id`.
  return SkuResult{std::string(command.name), id, session.sku()};
}

// A quoted command for --run ("set BootTimeout 5"), or one word.
std::string Unquoted(const std::string &text) {
  // A single word needs no quotes and is passed on unchanged. The length test keeps a lone quote
  // character from being taken for a quoted string.
  if (text.size() < 2 || text.front() != '"') return text;
  std::vector<uint8_t> bytes = ParseTokenValue(text, EFI_PCD_TYPE_PTR);
  // The parsed bytes end with the string's terminator, which must not become part of the command:
  // "get BootTimeout" parses to 16 bytes and gives back 15 characters.
  return std::string(bytes.begin(), bytes.end() - 1);
}

Result RunWatch(BootSession &session, const CommandSpec &command, const Call &call) {
  Args args = call.args;
  TokenAddress token = ResolveToken(session, args[0]);
  WatchResult result;
  result.command = command.name;
  result.token = args[0];
  result.name = NameFor(session, token);
  // `watch` and `unwatch` share this default name, so `unwatch TOKEN` cancels the very function
  // that `watch TOKEN` registered.
  result.callback = args.size() == 2 ? args[1] : "watch";
  try {
    if (command.name == "watch") {
      WatchAction action;
      if (const std::string *bytes = call.option("--overwrite"))
        action.overwrite = ParseTokenValue(*bytes, EFI_PCD_TYPE_PTR);
      // The command is stored as text and not checked here; a mistake in it shows up when the
      // callback runs it.
      if (const std::string *run = call.option("--run")) action.run = Unquoted(*run);
      result.status = session.watch(token, result.callback, std::move(action), call.via);
    } else {
      result.status = session.unwatch(token, result.callback, call.via);
    }
  } catch (const std::invalid_argument &error) {
    // The session throws this when all callback functions are taken. As a CommandError it counts
    // as a failed command.
    throw CommandError(error.what());
  }
  return result;
}

Result RunVars(BootSession &session, const CommandSpec &, const Call &) {
  VariablesResult result;
  for (auto &[name, guid, attributes, data] : session.platform().variables()) {
    result.variables.push_back(VariableRow{name, guid, attributes, data});
  }
  return result;
}

// A variable name: a bare word, or "quoted" / L"quoted" to hold blanks. A quoted name is taken as
// written, "" too: SetVariable itself refuses an empty name.
std::u16string ParseVariableName(std::string_view text) {
  if (text.starts_with('"') || text.starts_with("L\"")) {
    std::vector<uint8_t> bytes = ParseTokenValue(text, EFI_PCD_TYPE_PTR);
    std::u16string name;
    if (text.front() == 'L') {
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) name.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
    } else {
      for (uint8_t byte : bytes) name.push_back(char16_t(byte));
    }
    while (!name.empty() && name.back() == u'\0') name.pop_back();
    return name;
  }
  auto name = Utf16FromUtf8(text);
  if (!name || name->empty()) throw CommandError("'" + std::string(text) + "' is not a variable name");
  return *name;
}

Result RunSetVar(BootSession &session, const CommandSpec &command, const Call &call) {
  Args args = call.args;
  VariableWriteResult result;
  result.command = command.name;
  result.name = ParseVariableName(args[0]);
  result.guid = ResolveSpace(session, args[1]);
  // `delvar` skips this block, so its data stays empty and SetVariable receives size 0, the
  // request that deletes a variable.
  if (command.name == "setvar") {
    auto attributes = ParseAttributes(args[2]);
    if (!attributes) throw CommandError("attributes '" + args[2] + "' are not a number or NV|BS|RT names");
    result.attributes = *attributes;
    result.bytes = ParseTokenValue(args[3], EFI_PCD_TYPE_PTR);
  }
  // SetVariable takes non-const pointers, so it gets copies and the result keeps the name and
  // bytes as they were parsed.
  std::u16string name = result.name;
  std::vector<uint8_t> data = result.bytes;
  // An empty value goes in as size 0 with NULL. The status is kept, not thrown, so a refusal, for
  // example of a guarded variable after `lock`, is reported as a result.
  result.status = session.platform().runtimeServices()->SetVariable(name.data(), &result.guid, result.attributes,
                                                                    data.size(), data.empty() ? nullptr : data.data());
  return result;
}

Result RunGuards(BootSession &session, const CommandSpec &, const Call &) {
  GuardsResult result;
  result.providerInstalled = session.writeGuardInstalled();
  // The requests are fetched only when the provider exists; otherwise the list stays empty and
  // `providerInstalled` tells that apart from a provider that received none.
  if (result.providerInstalled) result.requests = session.platform().writeGuardRequests(0);
  return result;
}

Result RunLock(BootSession &session, const CommandSpec &, const Call &) {
  // Locking comes before counting, and a session booted without the provider ends here, so the
  // count below always belongs to an installed provider.
  if (!session.lockWriteGuards()) throw CommandError("no write-guard provider to lock (boot with --guard)");
  return LockResult{session.platform().writeGuardRequests(0).size()};
}

constexpr std::string_view kQuitSynopsis = "quit";
constexpr std::string_view kQuitHelp = "end the session (also exit, or the end of input)";
// The interpreter's prefix: it picks the protocol whose slots a command calls.
constexpr std::string_view kViaSynopsis = "via pcd|tokens|info|tokeninfo COMMAND ...";
constexpr std::string_view kViaHelp =
    "run COMMAND through one protocol: pcd (EFI_PCD_PROTOCOL) or tokens (the token-service protocol) for the get "
    "and set families, next, nextspace, setsku, watch and unwatch; info (EFI_GET_PCD_INFO_PROTOCOL) or tokeninfo "
    "(the token-info protocol) for info and sku";
constexpr std::string_view kViaExample = "via tokens get gBoardTokenSpace.BoardName";

// Declared ahead because the table needs the function's address, while its body walks the table
// and so has to follow it.
Result RunHelp(BootSession &, const CommandSpec &, const Call &call);

// Each command's example runs against a platform with a token named like the example's; the
// examples name the tokens of examples/platform.json.
constexpr std::array kCommands = {
    CommandSpec{"list", "", "every token the walks reach: number, name, type, size, value", "list", "", "", 0, 0,
                Slot::Typed, RunList},
    CommandSpec{"get", "TOKEN", "the value, read through the slot of the token's type",
                "get gBoardTokenSpace.BoardName", "tokens|pcd", "", 1, 1, Slot::Typed, RunGet},
    CommandSpec{"get8", "TOKEN", "the value through Get8 / DirectGet8", "get8 ConsoleColumns", "tokens|pcd", "", 1, 1,
                Slot::U8, RunGet},
    CommandSpec{"get16", "TOKEN", "the value through Get16 / DirectGet16", "get16 BootTimeout", "tokens|pcd", "", 1, 1,
                Slot::U16, RunGet},
    CommandSpec{"get32", "TOKEN", "the value through Get32 / DirectGet32", "get32 24", "tokens|pcd", "", 1, 1,
                Slot::U32, RunGet},
    CommandSpec{"get64", "TOKEN", "the value through Get64 / DirectGet64", "get64 gMemoryTokenSpace:0x11", "tokens|pcd",
                "", 1, 1, Slot::U64, RunGet},
    CommandSpec{"getbool", "TOKEN", "the value through GetBool / DirectGetBool: TRUE or FALSE",
                "getbool BootLogoEnabled", "tokens|pcd", "", 1, 1, Slot::Bool, RunGet},
    CommandSpec{"getptr", "TOKEN", "the bytes through GetPtr / DirectGetPtr (as many as the size slot says)",
                "getptr BoardName", "tokens|pcd", "", 1, 1, Slot::Ptr, RunGet},
    CommandSpec{"getsize", "TOKEN", "the size through GetSize / DirectGetSize", "getsize SmbiosProductName",
                "tokens|pcd", "", 1, 1, Slot::Size, RunGet},
    CommandSpec{"set", "TOKEN VALUE",
                "write through the slot of the token's type; prints the status (--size as for setptr)",
                "set BootTimeout 10", "tokens|pcd", "--size", 2, 2, Slot::Typed, RunSet},
    CommandSpec{"set8", "TOKEN VALUE", "write through Set8 / DirectSet8", "set8 ConsoleTerminalType 2", "tokens|pcd",
                "", 2, 2, Slot::U8, RunSet},
    CommandSpec{"set16", "TOKEN VALUE", "write through Set16 / DirectSet16", "set16 BootTimeout 0x1E", "tokens|pcd", "",
                2, 2, Slot::U16, RunSet},
    CommandSpec{"set32", "TOKEN VALUE", "write through Set32 / DirectSet32", "set32 ConsoleColumns 132", "tokens|pcd",
                "", 2, 2, Slot::U32, RunSet},
    CommandSpec{"set64", "TOKEN VALUE", "write through Set64 / DirectSet64", "set64 gMemoryTokenSpace:0x11 0x80000000",
                "tokens|pcd", "", 2, 2, Slot::U64, RunSet},
    CommandSpec{"setbool", "TOKEN VALUE", "write through SetBool / DirectSetBool", "setbool BootLogoEnabled false",
                "tokens|pcd", "", 2, 2, Slot::Bool, RunSet},
    CommandSpec{"setptr", "TOKEN VALUE|null [--size N|null]",
                "write bytes through SetPtr / DirectSetPtr, with the size N (the value's own by default); prints the "
                "size the slot left",
                "setptr BoardName \"Example Board\"", "tokens|pcd", "--size", 2, 2, Slot::Ptr, RunSet},
    CommandSpec{
        "info", "TOKEN [null]",
        "GetInfo: type, size and name (SPACE:0 gives the space name; via tokeninfo: DirectGetInfo for a number; "
        "null: a NULL Info)",
        "info gSecurityTokenSpace:0", "info|tokeninfo", "", 1, 2, Slot::Typed, RunInfo},
    CommandSpec{"next", "[SPACE|null] NUMBER|null", "GetNextToken from NUMBER (0 starts the walk; null: a NULL cursor)",
                "next gConsoleTokenSpace 0", "pcd|tokens", "", 1, 2, Slot::Typed, RunNext},
    CommandSpec{"nextspace", "[SPACE|null]",
                "GetNextTokenSpace from SPACE (none starts the walk; null: a NULL cursor pointer)",
                "nextspace gBoardTokenSpace", "pcd|tokens", "", 0, 1, Slot::Typed, RunNextSpace},
    CommandSpec{"sku", "", "GetSku: the active SKU", "sku", "info|tokeninfo", "", 0, 0, Slot::Typed, RunSku},
    CommandSpec{"setsku", "ID", "SetSku, then the active SKU", "setsku 2", "pcd|tokens", "", 1, 1, Slot::Typed,
                RunSetSku},
    CommandSpec{"watch", "TOKEN [NAME|null] [--overwrite BYTES] [--run COMMAND]",
                "CallbackOnSet with the callback function NAME (one of 8; null: NULL): it reports each write, writes "
                "BYTES over the buffer it is handed, runs COMMAND (quoted) from inside the walk",
                "watch BootTimeout logger --run \"get BootTimeout\"", "pcd|tokens", "--overwrite|--run", 1, 2,
                Slot::Typed, RunWatch},
    CommandSpec{"unwatch", "TOKEN [NAME|null]", "CancelCallback with the callback function NAME",
                "unwatch BootTimeout logger", "pcd|tokens", "", 1, 2, Slot::Typed, RunWatch},
    CommandSpec{"vars", "", "the UEFI variables in the store", "vars", "", "", 0, 0, Slot::Typed, RunVars},
    CommandSpec{"setvar", "NAME GUID ATTRIBUTES BYTES",
                "SetVariable (GUID may be any GUID name of the description, ATTRIBUTES NV|BS|RT)",
                "setvar Setup gSetupVariableGuid NV|BS|RT {0x0A, 0x00}", "", "", 4, 4, Slot::Typed, RunSetVar},
    CommandSpec{"delvar", "NAME GUID", "SetVariable with size 0: delete the variable",
                "delvar Setup gSetupVariableGuid", "", "", 2, 2, Slot::Typed, RunSetVar},
    CommandSpec{"guards", "", "the requests the write-guard provider received (boot with --guard)", "guards", "", "", 0,
                0, Slot::Typed, RunGuards},
    CommandSpec{"lock", "",
                "the write-guard provider's lock point: from now SetVariable answers EFI_WRITE_PROTECTED for every "
                "guarded variable (boot with --guard)",
                "lock", "", "", 0, 0, Slot::Typed, RunLock},
    CommandSpec{"help", "[COMMAND]", "the commands, or one command explained with an example", "help setptr", "", "", 0,
                1, Slot::Typed, RunHelp},
};

// Copies the row's views into strings the result owns. The blank is added only before arguments:
// "get" and "TOKEN" give "get TOKEN", while "list" stays as it is.
HelpRow Row(const CommandSpec &command) {
  std::string synopsis(command.name);
  if (!command.arguments.empty()) synopsis += " " + std::string(command.arguments);
  return HelpRow{synopsis, std::string(command.help), std::string(command.example)};
}

HelpRow ViaRow() { return HelpRow{std::string(kViaSynopsis), std::string(kViaHelp), std::string(kViaExample)}; }

Result RunHelp(BootSession &, const CommandSpec &, const Call &call) {
  Args args = call.args;
  HelpResult result;
  if (!args.empty()) {
    if (args[0] == kQuitSynopsis || args[0] == "exit") {
      result.commands.push_back(HelpRow{std::string(kQuitSynopsis), std::string(kQuitHelp), "quit"});
      result.one = true;
      return result;
    }
    if (args[0] == "via") {
      result.commands.push_back(ViaRow());
      result.one = true;
      return result;
    }
    for (const CommandSpec &command : kCommands) {
      if (command.name != args[0]) continue;
      result.commands.push_back(Row(command));
      result.one = true;
      return result;
    }
    throw CommandError("no command named '" + args[0] + "' (help lists the commands)");
  }
  for (const CommandSpec &command : kCommands) result.commands.push_back(Row(command));
  result.commands.push_back(ViaRow());
  // The interpreter's own: it ends the session before any command runs.
  result.commands.push_back(HelpRow{std::string(kQuitSynopsis), std::string(kQuitHelp), "quit"});
  return result;
}

}  // namespace

// The table is a constant with static lifetime, so the span stays valid for the whole run.
std::span<const CommandSpec> Commands() { return kCommands; }

namespace {

// Compares whole words between bars. For "pcd" in "tokens|pcd", the first round compares "tokens"
// and drops 7 characters, the second compares "pcd" and matches. "token" would not match, and an
// empty list holds nothing.
bool Listed(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    size_t bar = list.find('|');
    if (list.substr(0, bar) == word) return true;
    if (bar == std::string_view::npos) break;
    list.remove_prefix(bar + 1);
  }
  return false;
}

std::string Usage(const CommandSpec &command) {
  std::string usage(command.name);
  if (!command.arguments.empty()) usage += " " + std::string(command.arguments);
  return usage;
}

}  // namespace

// `words` must not be empty, since its first element is read at once. A blank or comment line
// splits to no words, so the caller has to skip it.
Result RunCommand(BootSession &session, std::span<const std::string> words) {
  Via via = Via::Default;
  std::string viaWord;
  if (words[0] == "via") {
    // Three words are the least that makes sense: `via`, the protocol and a command.
    if (words.size() < 3) throw CommandError("usage: via pcd|tokens|info|tokeninfo COMMAND ...");
    std::optional<Via> named = ParseVia(words[1]);
    if (!named) throw CommandError("'" + words[1] + "' is not a protocol (pcd, tokens, info or tokeninfo)");
    via = *named;
    // The word is kept beside the enum value because the table lists protocols as text.
    viaWord = words[1];
    // From here on `words[0]` is the command itself, with or without a `via` in front.
    words = words.subspan(2);
  }
  for (const CommandSpec &command : kCommands) {
    if (command.name != words[0]) continue;
    // Without `via` the check is skipped and the session picks the usual protocol. A command with
    // an empty list, such as `vars`, refuses any `via`.
    if (via != Via::Default && !Listed(command.vias, viaWord)) {
      throw CommandError(
          std::string(command.name) + " goes through " +
          (command.vias.empty() ? std::string("no protocol a via can name") : "via " + std::string(command.vias)));
    }
    Call call;
    call.via = via;
    std::vector<std::string> args;
    for (size_t i = 1; i < words.size(); ++i) {
      // Options may stand anywhere after the command. The next word is taken as the value whatever
      // it looks like, so `setptr BoardName --size 4 {0x01}` leaves two positional arguments.
      if (words[i].rfind("--", 0) == 0 && Listed(command.options, words[i])) {
        if (i + 1 == words.size()) throw CommandError(words[i] + " needs a value");
        call.options.emplace_back(words[i], words[i + 1]);
        ++i;
      } else if (words[i].rfind("--", 0) == 0) {
        // An unlisted word starting with two dashes is refused, not passed on as an argument, so a
        // misspelled option cannot be mistaken for a value.
        throw CommandError("unknown option " + words[i] + " (usage: " + Usage(command) + ")");
      } else {
        args.push_back(words[i]);
      }
    }
    // Options and their values are not counted. Handlers rely on this check when they index `args`
    // without testing its length, so a row's limits must fit its handler.
    if (args.size() < command.minArguments || args.size() > command.maxArguments) {
      throw CommandError("usage: " + Usage(command));
    }
    call.args = args;
    try {
      return command.run(session, command, call);
    } catch (const std::invalid_argument &error) {
      // The session uses std::invalid_argument for requests a protocol has no slot for; turned
      // into CommandError, they reach the caller like other command mistakes.
      throw CommandError(error.what());
    }
  }
  throw CommandError("unknown command '" + words[0] + "' (help lists the commands)");
}

// The forms of TOKEN and their messages are the console core's; the names and spaces are the
// session's, which knows the images' and the description's as well.
TokenAddress ResolveToken(BootSession &session, std::string_view text) {
  const console::TokenWord parsed = console::ParseTokenWord(ConsoleWord(text));
  switch (parsed.Is) {
    case console::TokenWord::Form::Number:
      return TokenAddress{std::nullopt, UINTN(parsed.Number)};
    case console::TokenWord::Form::NullNumber:
      return TokenAddress{std::nullopt, UINTN(parsed.Number), true};
    case console::TokenWord::Form::SpaceNumber:
      return TokenAddress{ResolveSpace(session, {parsed.Space.Chars, parsed.Space.Length}), UINTN(parsed.Number)};
    case console::TokenWord::Form::BadNumber:
    case console::TokenWord::Form::BadExternal:
      throw CommandError(ConsoleText([&](console::Writer &out) { console::PutBadTokenNumber(out, parsed); }));
    case console::TokenWord::Form::Name:
      break;
  }
  auto found = session.findTokens(text);
  if (found.size() == 1) return found.front().first;
  if (found.size() > 1) {
    throw CommandError(ConsoleText([&](console::Writer &out) {
      console::PutSeveralTokens(out, ConsoleWord(text), [&](console::Writer &names) {
        for (size_t i = 0; i < found.size(); ++i) names.Put(i == 0 ? "" : ", ").Put(ConsoleWord(found[i].second));
      });
    }));
  }
  const std::string suggestion = TokenSuggestion(session, text);
  throw CommandError(ConsoleText(
      [&](console::Writer &out) { console::PutNoSuchToken(out, ConsoleWord(text), ConsoleWord(suggestion)); }));
}

}  // namespace pcdb::session
