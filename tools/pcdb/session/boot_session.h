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
};

// What the tool read from the images it booted (and the description they came from), beside what
// the driver answers: labels and types for every token number, external tokens included, which
// GetInfo answers for plain tokens only.
struct KnownToken {
  UINTN number = 0;                     // global token number, as `pcdb dump` numbers it
  std::optional<EFI_GUID> space;        // external tokens: the space GUID ...
  UINTN externalNumber = 0;             // ... and the external number
  std::string name;                     // "SPACE.NAME"
  bool inventedName = false;            // the images carry no names: the reader made this one up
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
// number (the GUID slots).
struct TokenAddress {
  std::optional<EFI_GUID> space;
  UINTN number = 0;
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
  // GetInfo for (space, 0): the token-space name alone; empty when the image has no names.
  std::string spaceName(const EFI_GUID &space);

  // Names, from a catalogue that the walks and GetInfo build on first use. `name` is "SPACE.NAME",
  // or the token's own name alone, which may match tokens of several spaces.
  std::vector<std::pair<TokenAddress, std::string>> findTokens(std::string_view name);
  std::optional<EFI_GUID> findSpace(std::string_view spaceName);
  std::string nameOf(const TokenAddress &token);
  // The images' own record of the token: by token number, or by (space, external number) with
  // the PEI image's token first, as the driver looks them up. nullptr when the images have none.
  const KnownToken *known(const TokenAddress &token) const;
  // Every name a command may use, for completion: tokens (SPACE.NAME and the bare name) and GUIDs.
  std::vector<std::string> tokenNames();
  std::vector<std::string> guidNames();

  // Raw cursor steps for the `next` and `nextspace` commands.
  EFI_STATUS nextToken(const std::optional<EFI_GUID> &space, UINTN &number);
  EFI_STATUS nextSpace(std::optional<EFI_GUID> &space);

  // The slot's value: a number for the typed slots and Size, the bytes behind the pointer (as
  // many as the size slot reports) for Ptr. Slot::Typed is not accepted here.
  TokenValue read(const TokenAddress &token, Slot slot);
  // The slot's status; for Ptr the size as the slot left it. `bytes` must hold the slot's width
  // for the typed slots.
  WriteOutcome write(const TokenAddress &token, Slot slot, std::vector<uint8_t> bytes);

  UINTN sku();
  void setSku(UINTN id);

  // CallbackOnSet and CancelCallback with the session's one callback function.
  EFI_STATUS watch(const TokenAddress &token);
  EFI_STATUS unwatch(const TokenAddress &token);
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

  static void EFIAPI OnTokenSet(const EFI_GUID *guid, UINTN token, void *data, UINTN size);
  const std::vector<CatalogueEntry> &catalogue();

  BootImages images_;
  BootSettings settings_;
  BootKnowledge knowledge_;
  bool guardsLocked_ = false;
  std::unique_ptr<hostfw::Platform> platform_;
  EFI_PCD_PROTOCOL *pcd_ = nullptr;
  PCD_TOKEN_SERVICE_PROTOCOL *service_ = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *pcdInfo_ = nullptr;
  std::optional<std::vector<CatalogueEntry>> catalogue_;
  std::function<void(const CallbackEvent &)> callbackSink_;
  // The value a write is handing to the driver: a callback copies at most this many bytes.
  std::optional<UINTN> pendingWriteSize_;
};

// The EFI_PCD_TYPE of a slot, and the slot that reads or writes values of a type.
EFI_PCD_TYPE SlotType(Slot slot);
Slot SlotForType(EFI_PCD_TYPE type);
// Value width in bytes of a typed slot; 0 for Ptr.
size_t SlotWidth(Slot slot);
// The protocol member that reads or writes `token` through `slot`: "DirectGet32" for a token
// number, "Get32" for a (space, number) pair, and the Set members likewise.
std::string SlotMember(Slot slot, const TokenAddress &token, bool write);

}  // namespace pcdb::session
