// A booted driver on the host: the hostfw platform with the database images in place, the real
// driver started through its image entry, and every question put to it through its protocols.
#pragma once

#include "results.h"

#include <hostfw/platform.h>
#include <pcdb/token_info_protocol.h>
#include <pcdb/token_service_protocol.h>
#include <uefi/uefi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcdb::session {

struct BootImages {
  std::vector<uint8_t> pei;  // the PEI image's span, handed over as the GUID HOB's data
  std::vector<uint8_t> dxe;  // the DXE image, the RAW section of the driver's own file
  std::vector<uint8_t> vpd;  // the VPD region's content, at the start of hostfw's VPD window
};

struct BootSettings {
  std::string variablesFile;  // hostfw's backing file for the variable store; empty: none
  bool writeGuard = false;    // install hostfw's write-guard provider before the driver starts
  bool noPei = false;         // hand over no PEI image at all: no GUID HOB, not even an empty one
};

// The protocol instance a command goes through; Default is each command's usual one.
enum class Via { Default, Pcd, Tokens, Info, TokenInfo };

// What the tool read from the images it booted (and the description they came from), beside what
// the driver answers: labels and types for every token number, external tokens included, which
// GetInfo answers for plain tokens only.
struct KnownToken {
  UINTN number = 0;               // global token number, as `pcdb dump` numbers it
  std::optional<EFI_GUID> space;  // external tokens: the space GUID ...
  UINTN externalNumber = 0;       // ... and the external number
  std::string name;               // "SPACE.NAME"
  bool inventedName = false;      // the images carry no names: the reader made this one up
  EFI_PCD_TYPE type = EFI_PCD_TYPE_8;
};

struct NamedGuid {
  std::string name;
  EFI_GUID guid{};
};

struct BootKnowledge {
  std::vector<KnownToken> tokens;
  std::vector<NamedGuid> guids;  // token spaces and every other GUID the description names
};

// How a command names a token: by number (the token-number slots) or by space GUID and external
// number (the GUID slots); `nullGuid`: the GUID slots with a NULL GUID and `number`.
struct TokenAddress {
  std::optional<EFI_GUID> space;
  UINTN number = 0;
  bool nullGuid = false;
  bool guidSlots() const { return space.has_value() || nullGuid; }
};

// The pointer arguments of a pointer write: the size as given (the buffer's length when
// absent), and NULL in place of the size or the buffer.
struct PointerWrite {
  std::optional<UINTN> size;
  bool nullSize = false;
  bool nullBuffer = false;
};

// What a watch's callback does besides reporting: overwrite the buffer it is handed (as far as
// the write's size reaches), then run a session command from inside the walk.
struct WatchAction {
  std::vector<uint8_t> overwrite;
  std::string run;
};

struct TokenInfo {
  EFI_STATUS status = EFI_SUCCESS;
  EFI_PCD_TYPE type = EFI_PCD_TYPE_8;
  UINTN size = 0;
  std::optional<std::string> name;  // PcdName, copied; the pool buffer is given back
};

struct WriteOutcome {
  EFI_STATUS status = EFI_SUCCESS;
  UINTN size = 0;  // the size argument as the slot left it
};

// One process holds at most one session: hostfw's platform and the driver's globals are
// process-wide, and the set-callback finds the session through a process-wide pointer.
class BootSession {
 public:
  BootSession(BootImages images, BootSettings settings, BootKnowledge knowledge = {});
  ~BootSession();
  BootSession(const BootSession &) = delete;
  BootSession &operator=(const BootSession &) = delete;

  // Runs the driver's entry like the DXE dispatcher and locates the protocols the session calls.
  // Returns the entry's status; on an error no protocol is used afterwards. Throws
  // std::runtime_error when the firmware cannot be set up (the VPD window's address is taken, the
  // variable file is malformed) or a successful entry left a protocol out.
  EFI_STATUS boot();

  hostfw::Platform &platform() { return *platform_; }
  bool writeGuardInstalled() const { return settings_.writeGuard; }

  // The walks, through GetNextToken and GetNextTokenSpace. Each stops at the end of the walk (or
  // at a cursor the driver refuses, or after more steps than any database can have).
  std::vector<UINTN> plainTokens();
  std::vector<EFI_GUID> tokenSpaces();
  std::vector<UINTN> externalNumbers(const EFI_GUID &space);

  // GetInfo (EFI_GET_PCD_INFO_PROTOCOL) for a token number or a (space, external number) pair.
  TokenInfo info(const TokenAddress &token);
  // The info slot a command names: GetInfo of EFI_GET_PCD_INFO_PROTOCOL (Default, Info), or of
  // PCD_TOKEN_INFO_PROTOCOL (TokenInfo: DirectGetInfo for a token number); `nullInfo` passes
  // NULL for the record. `member` receives the slot's name.
  TokenInfo infoThrough(Via via, const TokenAddress &token, bool nullInfo, std::string &member);
  // GetInfo for (space, 0): the token-space name alone; empty when the image has no names.
  std::string spaceName(const EFI_GUID &space);

  // Names, from a catalogue that the walks and GetInfo build on first use. `name` is "SPACE.NAME",
  // or the token's own name alone, which may match tokens of several spaces.
  std::vector<std::pair<TokenAddress, std::string>> findTokens(std::string_view name);
  std::optional<EFI_GUID> findSpace(std::string_view spaceName);
  // What the images (or the description) tell of the tokens and spaces.
  const BootKnowledge &knowledge() const { return knowledge_; }
  std::string nameOf(const TokenAddress &token);
  // The images' own record of the token: by token number, or by (space, external number) with
  // the PEI image's token first, as the driver looks them up. nullptr when the images have none.
  const KnownToken *known(const TokenAddress &token) const;
  // Every name a command may use, for completion: tokens (SPACE.NAME and the bare name) and GUIDs.
  std::vector<std::string> tokenNames();
  std::vector<std::string> guidNames();

  // Raw cursor steps for the `next` and `nextspace` commands; `nullCursor` passes NULL for the
  // cursor itself.
  EFI_STATUS nextToken(Via via, const std::optional<EFI_GUID> &space, UINTN &number, bool nullCursor = false);
  EFI_STATUS nextSpace(Via via, std::optional<EFI_GUID> &space, bool nullCursor = false);

  // The slot's value: a number for the typed slots and Size, the bytes behind the pointer (as
  // many as the size slot reports) for Ptr. Slot::Typed is not accepted here.
  // Throws std::invalid_argument for a protocol that has no such slot.
  TokenValue read(const TokenAddress &token, Slot slot, Via via = Via::Default);
  // The slot's status; for Ptr the size as the slot left it. `bytes` must hold the slot's width
  // for the typed slots.
  WriteOutcome write(const TokenAddress &token, Slot slot, std::vector<uint8_t> bytes, Via via = Via::Default,
                     const PointerWrite &pointer = {});

  // Where a pointer the driver handed out points: "dxe+0x1A4", "pei+0x30", "vpd+0x10", "pool"
  // (a pool block of nothing else) or "elsewhere".
  std::string placeOf(const void *pointer);

  UINTN sku(Via via = Via::Default);
  void setSku(UINTN id, Via via = Via::Default);

  // CallbackOnSet and CancelCallback with the callback function called `name` (each name is a
  // function of its own, so a token may have several); "null" passes NULL. The action is the
  // name's from now on. Throws std::invalid_argument when every function is taken.
  EFI_STATUS watch(const TokenAddress &token, const std::string &name = "", WatchAction action = {},
                   Via via = Via::Default);
  EFI_STATUS unwatch(const TokenAddress &token, const std::string &name = "", Via via = Via::Default);
  // Runs a watch's --run command from inside a callback; set by the interpreter.
  void onRun(std::function<void(const std::string &)> run) { run_ = std::move(run); }
  // The write-guard provider's lock point: from now SetVariable refuses the guarded variables.
  // False when no provider is installed.
  bool lockWriteGuards();
  bool writeGuardsLocked() const { return guardsLocked_; }

  // Where the callback's reports go.
  void onCallback(std::function<void(const CallbackEvent &)> sink) { callbackSink_ = std::move(sink); }

 private:
  struct CatalogueEntry {
    TokenAddress address;
    std::string name;
  };

  struct GuidSlots;
  template <size_t K>
  static void EFIAPI OnTokenSet(const EFI_GUID *guid, UINTN token, void *data, UINTN size);
  void callbackRan(size_t function, const EFI_GUID *guid, UINTN token, void *data, UINTN size);
  EFI_PCD_PROTOCOL_CALLBACK callbackNamed(const std::string &name, bool make, size_t &function);
  GuidSlots guidSlots(Via via) const;
  const uint8_t *peiImage();
  const std::vector<CatalogueEntry> &catalogue();

  BootImages images_;
  BootSettings settings_;
  BootKnowledge knowledge_;
  bool guardsLocked_ = false;
  std::unique_ptr<hostfw::Platform> platform_;
  EFI_PCD_PROTOCOL *pcd_ = nullptr;
  PCD_TOKEN_SERVICE_PROTOCOL *service_ = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *pcdInfo_ = nullptr;
  PCD_TOKEN_INFO_PROTOCOL *tokenInfo_ = nullptr;
  struct Watcher {
    std::string name;  // empty: the function is free
    WatchAction action;
    size_t registrations = 0;  // CallbackOnSet calls not yet cancelled
  };
  std::vector<Watcher> watchers_;  // by callback function
  // Counts the registration a watch made or an unwatch cancelled; a function no token is
  // registered with any more gives its name up, for another to take.
  void countRegistration(size_t function, bool watched, EFI_STATUS status);
  std::function<void(const std::string &)> run_;
  std::optional<std::vector<CatalogueEntry>> catalogue_;
  std::function<void(const CallbackEvent &)> callbackSink_;
  // The buffer a write of this session is handing to the driver: a callback reads and overwrites
  // at most this many bytes of it. Nested writes (from a callback's command) stack.
  std::vector<UINTN> pendingWriteSizes_;
};

// The EFI_PCD_TYPE of a slot, and the slot that reads or writes values of a type: the core's.
using console::SlotForType;
using console::SlotType;
// Value width in bytes of a typed slot; 0 for Ptr.
size_t SlotWidth(Slot slot);
// The protocol member that reads or writes `token` through `slot`: "DirectGet32" for a token
// number, "Get32" for a (space, number) pair, and the Set members likewise.
std::string SlotMember(Slot slot, const TokenAddress &token, bool write, Via via = Via::Default);
// "pcd", "tokens", "info", "tokeninfo"; nullopt for another word.
std::optional<Via> ParseVia(std::string_view word);

}  // namespace pcdb::session
