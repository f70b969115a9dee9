/*
 * Boots the driver on a simulated platform and lets a caller read, write, walk and watch tokens
 * through the protocols the driver installs. boot() must succeed before anything that talks to the
 * driver, because it sets the protocol pointers the other methods use unchecked. Names come from
 * the knowledge given at construction or, without it, from a catalogue built once by walking the
 * driver's tokens. Callbacks come back through static functions and the global session pointer. A
 * stack of write sizes, pushed around each set call, tells them how much of the buffer they may
 * touch.
 */
#include "boot_session.h"

#include "console_text.h"
#include "efi_text.h"

#include <hostdriver/host_driver.h>
#include <imagekit/text.h>
#include <pcdb_console/slot_calls.h>
#include <pcdb_console/token_words.h>
#include <uefi/hob.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace pcdb::session {
namespace {

constexpr EFI_GUID kHobListGuid = EFI_HOB_LIST_GUID;

// Distinct callback functions a session can register, so that one token can have several.
constexpr size_t kCallbackFunctions = 8;

// No database has more tokens than two u16 counts allow; a walk longer than that is going round
// in circles.
constexpr size_t kWalkLimit = 2 * 65536 + 2;

// The driver's callbacks carry no context argument, so the static callback functions find their
// session here. This is why a process can hold one session at a time.
BootSession *gSession = nullptr;

// The GUIDs the driver hands out point into its database images, where they lie at whatever offset
// the image gives them: copied byte by byte, never loaded as an aligned EFI_GUID.
EFI_GUID CopyGuid(const EFI_GUID *guid) {
  EFI_GUID copy;
  std::memcpy(&copy, guid, sizeof copy);
  return copy;
}

// Works from the last byte down: 34 12 gives 0x1234. Empty input gives 0, and of more than eight
// bytes only the first eight count, as the others are shifted out at the top.
uint64_t LittleEndianNumber(const std::vector<uint8_t> &bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

// The result 0 means that the slot fixes no width. write() compares a value's length with this for
// every slot but Ptr, whose length is free.
size_t SlotWidth(Slot slot) {
  switch (slot) {
    case Slot::U8:
    case Slot::Bool:
      return 1;
    case Slot::U16:
      return 2;
    case Slot::U32:
      return 4;
    case Slot::U64:
    case Slot::Size:
      return 8;
    case Slot::Ptr:
    case Slot::Typed:
      break;
  }
  return 0;
}

// When both suffixes apply, the protocol comes first: "... via tokens with a NULL GUID".
std::string SlotMember(Slot slot, const TokenAddress &token, bool write, Via via) {
  std::string member =
      ConsoleText([&](console::Writer &out) { console::PutSlotMember(out, slot, token.guidSlots(), write); });
  // The GUID slots are in both EFI_PCD_PROTOCOL and the token-service protocol: say which.
  if (token.guidSlots() && via == Via::Tokens) member += " via tokens";
  // null:N reaches the GUID slots with no GUID at all: said, as it is not the token number's slot.
  if (token.nullGuid) member += " with a NULL GUID";
  return member;
}

// Via::Default has no word of its own. It stands for no choice, and each method picks its protocol
// for it: guidSlots the PCD protocol, info and sku the info protocol.
std::optional<Via> ParseVia(std::string_view word) {
  if (word == "pcd") return Via::Pcd;
  if (word == "tokens") return Via::Tokens;
  if (word == "info") return Via::Info;
  if (word == "tokeninfo") return Via::TokenInfo;
  return std::nullopt;
}

// The slots EFI_PCD_PROTOCOL and the token-service protocol share, of one or the other.
struct BootSession::GuidSlots {
  EFI_PCD_PROTOCOL_SET_SKU SetSku;
  EFI_PCD_PROTOCOL_GET_8 Get8;
  EFI_PCD_PROTOCOL_GET_16 Get16;
  EFI_PCD_PROTOCOL_GET_32 Get32;
  EFI_PCD_PROTOCOL_GET_64 Get64;
  EFI_PCD_PROTOCOL_GET_POINTER GetPtr;
  EFI_PCD_PROTOCOL_GET_BOOLEAN GetBool;
  EFI_PCD_PROTOCOL_GET_SIZE GetSize;
  EFI_PCD_PROTOCOL_SET_8 Set8;
  EFI_PCD_PROTOCOL_SET_16 Set16;
  EFI_PCD_PROTOCOL_SET_32 Set32;
  EFI_PCD_PROTOCOL_SET_64 Set64;
  EFI_PCD_PROTOCOL_SET_POINTER SetPtr;
  EFI_PCD_PROTOCOL_SET_BOOLEAN SetBool;
  EFI_PCD_PROTOCOL_CALLBACK_ON_SET CallbackOnSet;
  EFI_PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  EFI_PCD_PROTOCOL_GET_NEXT_TOKEN_SPACE GetNextTokenSpace;
};

namespace {

template <class Protocol>
void CopyGuidSlots(const Protocol &p, auto &slots) {
  // The values are assigned by position, so their order must be the member order of GuidSlots. The
  // compiler need not notice a swap: where BOOLEAN and UINT8 are the same type, Get8 and GetBool
  // have the same signature.
  slots = {p.SetSku,  p.Get8,    p.Get16,         p.Get32,          p.Get64,        p.GetPtr,
           p.GetBool, p.GetSize, p.Set8,          p.Set16,          p.Set32,        p.Set64,
           p.SetPtr,  p.SetBool, p.CallbackOnSet, p.CancelCallback, p.GetNextToken, p.GetNextTokenSpace};
}

}  // namespace

// Returns a copy of the function pointers, so the callers need not care which of the two protocol
// types they came from. It dereferences pointers that boot() sets.
BootSession::GuidSlots BootSession::guidSlots(Via via) const {
  GuidSlots slots{};
  switch (via) {
    case Via::Default:
    case Via::Pcd:
      CopyGuidSlots(*pcd_, slots);
      return slots;
    case Via::Tokens:
      CopyGuidSlots(*service_, slots);
      return slots;
    case Via::Info:
    case Via::TokenInfo:
      break;
  }
  throw std::invalid_argument("the info protocols have no such slot (via pcd or via tokens)");
}

BootSession::BootSession(BootImages images, BootSettings settings, BootKnowledge knowledge)
    : images_(std::move(images)), settings_(std::move(settings)), knowledge_(std::move(knowledge)) {
  // Checked before gSession is touched: a refused second session leaves the first one working,
  // since the destructor does not run for an object whose constructor threw.
  if (gSession != nullptr) throw std::logic_error("one boot session per process");
  // Created before gSession is set, so that a platform that fails to start does not leave the
  // global pointing at a dead object.
  platform_ = std::make_unique<hostfw::Platform>();
  gSession = this;
}

BootSession::~BootSession() {
  // Cleared first: a callback that fires while the platform is torn down then finds no session and
  // does nothing. The explicit reset below ends the platform while the other members still exist.
  gSession = nullptr;
  platform_.reset();
}

EFI_STATUS BootSession::boot() {
  hostdriver::BootOptions options;
  options.peiHob = !settings_.noPei;
  // The variables file and the write guard are set up through this hook, which BootDriver receives
  // with the images, and not after it returns.
  options.beforeBoot = [this](hostfw::Platform &platform) {
    if (!settings_.variablesFile.empty()) platform.useBackingFile(settings_.variablesFile);
    if (settings_.writeGuard) platform.installWriteGuard();
  };
  // The VPD window is always filled: a VPD token's value is read there whether or not a region was given.
  const hostdriver::BootResult result =
      hostdriver::BootDriver(*platform_, {images_.pei, images_.dxe, images_.vpd}, options);
  const EFI_STATUS status = result.status;
  // On an error the protocol pointers are not assigned, so the caller has to look at the status
  // before using any other method that reaches the driver.
  if (EFI_ERROR(status)) return status;
  pcd_ = result.protocols.pcd;
  service_ = result.protocols.service;
  pcdInfo_ = result.protocols.getPcdInfo;
  tokenInfo_ = result.protocols.tokenInfo;
  // A successful status without all four protocols cannot be told to the caller as a status, so it
  // becomes an exception.
  if (pcd_ == nullptr || service_ == nullptr || pcdInfo_ == nullptr || tokenInfo_ == nullptr) {
    throw std::runtime_error("the driver's entry returned " + StatusName(status) +
                             " but its protocols are not installed");
  }
  return status;
}

std::vector<UINTN> BootSession::plainTokens() {
  std::vector<UINTN> tokens;
  // The number is cursor and result in one: 0 starts the walk and each successful call replaces it
  // with the next token's number. Any other status ends the walk, so an error gives a shorter list
  // and not an exception.
  UINTN number = 0;
  while (tokens.size() < kWalkLimit && pcd_->GetNextToken(nullptr, &number) == EFI_SUCCESS) tokens.push_back(number);
  return tokens;
}

std::vector<EFI_GUID> BootSession::tokenSpaces() {
  std::vector<EFI_GUID> spaces;
  // The cursor itself stays the driver's pointer and is handed back to it unchanged; only the list
  // receives copies. Success with a null cursor also ends the walk.
  const EFI_GUID *cursor = nullptr;
  while (spaces.size() < kWalkLimit && pcd_->GetNextTokenSpace(&cursor) == EFI_SUCCESS && cursor != nullptr) {
    spaces.push_back(CopyGuid(cursor));
  }
  return spaces;
}

std::vector<UINTN> BootSession::externalNumbers(const EFI_GUID &space) {
  std::vector<UINTN> numbers;
  UINTN number = 0;
  while (numbers.size() < kWalkLimit && pcd_->GetNextToken(&space, &number) == EFI_SUCCESS) numbers.push_back(number);
  return numbers;
}

TokenInfo BootSession::info(const TokenAddress &token) {
  std::string member;
  return infoThrough(Via::Default, token, false, member);
}

TokenInfo BootSession::infoThrough(Via via, const TokenAddress &token, bool nullInfo, std::string &member) {
  EFI_PCD_INFO record{};
  // A null record is passed on purpose to see how the driver answers it; the result then carries
  // the status alone.
  EFI_PCD_INFO *into = nullInfo ? nullptr : &record;
  const EFI_GUID *guid = token.space ? &*token.space : nullptr;
  TokenInfo result;
  switch (via) {
    case Via::Default:
    case Via::Info:
      // Each member name is stored before its call, so the caller can say which slot gave the
      // status.
      member = "GetInfo";
      result.status = pcdInfo_->GetInfo(guid, token.number, into);
      break;
    case Via::TokenInfo:
      if (token.guidSlots()) {
        member = "GetInfo via tokeninfo";
        result.status = tokenInfo_->GetInfo(guid, token.number, into);
      } else {
        // DirectGetInfo takes no GUID, so it serves tokens addressed by number alone.
        member = "DirectGetInfo";
        result.status = tokenInfo_->DirectGetInfo(token.number, into);
      }
      break;
    case Via::Pcd:
    case Via::Tokens:
      throw std::invalid_argument("info goes through the info protocols (via info or via tokeninfo)");
  }
  if (EFI_ERROR(result.status) || nullInfo) return result;
  result.type = record.PcdType;
  result.size = record.PcdSize;
  if (record.PcdName != nullptr) {
    // The driver allocates the name from the pool and leaves it to the caller, so it is copied
    // first and then freed. A token without a name leaves result.name unset, which the catalogue
    // relies on.
    result.name = std::string(record.PcdName);
    (void)platform_->bootServices()->FreePool(record.PcdName);
  }
  return result;
}

// Number 0 inside a space asks about the space itself. A space without a name gives "", which
// guidNames leaves out.
std::string BootSession::spaceName(const EFI_GUID &space) { return info(TokenAddress{space, 0}).name.value_or(""); }

const std::vector<BootSession::CatalogueEntry> &BootSession::catalogue() {
  if (catalogue_) return *catalogue_;
  // Filled in a local vector and stored only when complete, so an exception halfway does not leave
  // a partial catalogue behind. Once stored it is not rebuilt.
  std::vector<CatalogueEntry> entries;
  auto add = [&](const TokenAddress &address) {
    TokenInfo found = info(address);
    // Tokens whose query fails or that have no name are left out, so the catalogue is no full list
    // of tokens.
    if (found.status == EFI_SUCCESS && found.name) entries.push_back({address, *found.name});
  };
  for (UINTN number : plainTokens()) add(TokenAddress{std::nullopt, number});
  for (const EFI_GUID &space : tokenSpaces()) {
    for (UINTN number : externalNumbers(space)) add(TokenAddress{space, number});
  }
  catalogue_ = std::move(entries);
  return *catalogue_;
}

namespace {

bool NameMatches(std::string_view full, std::string_view name) {
  return console::TokenNameMatches(ConsoleWord(full), ConsoleWord(name));
}

}  // namespace

std::vector<std::pair<TokenAddress, std::string>> BootSession::findTokens(std::string_view name) {
  std::vector<std::pair<TokenAddress, std::string>> found;
  // When any tokens are known from outside, they alone decide: no match there gives an empty
  // result without asking the driver. Either way all matches are returned, and choosing between
  // them is left to the caller.
  if (!knowledge_.tokens.empty()) {
    // An external token is reached through its space and external number, as the driver's own
    // callers reach it; a plain one by its number.
    for (const KnownToken &token : knowledge_.tokens) {
      if (!NameMatches(token.name, name)) continue;
      TokenAddress address =
          token.space ? TokenAddress{token.space, token.externalNumber} : TokenAddress{std::nullopt, token.number};
      found.emplace_back(address, token.name);
    }
    return found;
  }
  for (const auto &entry : catalogue()) {
    if (NameMatches(entry.name, name)) found.emplace_back(entry.address, entry.name);
  }
  return found;
}

std::optional<EFI_GUID> BootSession::findSpace(std::string_view name) {
  for (const EFI_GUID &space : tokenSpaces()) {
    if (spaceName(space) == name) return space;
  }
  // The driver's own spaces come first. A GUID found here is not checked against the driver, so it
  // may be one that has no tokens there.
  for (const NamedGuid &guid : knowledge_.guids) {
    if (guid.name == name) return guid.guid;
  }
  return std::nullopt;
}

const KnownToken *BootSession::known(const TokenAddress &token) const {
  for (const KnownToken &entry : knowledge_.tokens) {
    // A token with a space can be found both ways: an entry with number 40 that is external number
    // 5 of space S matches S:5 as well as plain 40. The result points into knowledge_.
    bool match = token.space
                     ? entry.space && SameGuid(*entry.space, *token.space) && entry.externalNumber == token.number
                     : entry.number == token.number;
    if (match) return &entry;
  }
  return nullptr;
}

std::vector<std::string> BootSession::tokenNames() {
  std::vector<std::string> names;
  auto add = [&](const std::string &full) {
    names.push_back(full);
    // "Space.Token" is also offered as "Token", cut at the first dot. Tokens of different spaces
    // can share that short form, so duplicates are removed below, which needs the sorted order.
    if (size_t dot = full.find('.'); dot != std::string::npos) names.push_back(full.substr(dot + 1));
  };
  if (!knowledge_.tokens.empty()) {
    for (const KnownToken &token : knowledge_.tokens) add(token.name);
  } else {
    for (const auto &entry : catalogue()) add(entry.name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> BootSession::guidNames() {
  std::vector<std::string> names;
  for (const EFI_GUID &space : tokenSpaces()) {
    if (std::string name = spaceName(space); !name.empty()) names.push_back(name);
  }
  for (const NamedGuid &guid : knowledge_.guids) names.push_back(guid.name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool BootSession::lockWriteGuards() {
  // Without the setting boot() installed no guard, so there is nothing to lock and the caller is
  // told so.
  if (!settings_.writeGuard) return false;
  platform_->lockWriteGuards();
  guardsLocked_ = true;
  return true;
}

std::string BootSession::nameOf(const TokenAddress &token) {
  if (const KnownToken *entry = known(token)) return entry->name;
  for (const auto &entry : catalogue()) {
    // The has_value comparison must stay in front: the entry's space is dereferenced only once
    // both addresses are known to have one.
    bool sameSpace = entry.address.space.has_value() == token.space.has_value() &&
                     (!token.space || SameGuid(*entry.address.space, *token.space));
    if (sameSpace && entry.address.number == token.number) return entry.name;
  }
  return "";
}

EFI_STATUS BootSession::nextToken(Via via, const std::optional<EFI_GUID> &space, UINTN &number, bool nullCursor) {
  // A missing space is passed as a null GUID. The driver advances the caller's number in place,
  // unless nullCursor asks how it answers a null pointer.
  return guidSlots(via).GetNextToken(space ? &*space : nullptr, nullCursor ? nullptr : &number);
}

EFI_STATUS BootSession::nextSpace(Via via, std::optional<EFI_GUID> &space, bool nullCursor) {
  // On the way in, the cursor points at the caller's own GUID, so `space` may not change before
  // the call returns. With nullCursor the cursor stays there and the GUID is copied onto itself,
  // so `space` keeps its value.
  const EFI_GUID *cursor = space ? &*space : nullptr;
  EFI_STATUS status = guidSlots(via).GetNextTokenSpace(nullCursor ? nullptr : &cursor);
  // The cursor the driver hands back points into its own image; the session keeps a copy.
  space = cursor ? std::optional<EFI_GUID>(CopyGuid(cursor)) : std::nullopt;
  return status;
}

TokenValue BootSession::read(const TokenAddress &token, Slot slot, Via via) {
  const EFI_GUID *guid = token.space ? &*token.space : nullptr;
  const UINTN n = token.number;
  const bool byGuid = token.guidSlots();
  // Tokens addressed by number alone exist only in the token-service protocol, so asking for them
  // through another one is refused and not silently redirected.
  if (!byGuid && via != Via::Default && via != Via::Tokens) {
    throw std::invalid_argument(
        "only the token-service protocol has token-number slots (via tokens); "
        "give SPACE:NUMBER or null:NUMBER for the GUID slots");
  }
  // For a plain token number the slots stay null, and byGuid, passed along below, says that they
  // are not to be used.
  const GuidSlots g = byGuid ? guidSlots(via) : GuidSlots{};
  if (slot == Slot::Typed) throw std::logic_error("read needs an explicit slot");
  const console::SlotValue read = console::CallGetSlot(g, *service_, byGuid, guid, n, slot);
  TokenValue value;
  switch (read.Is) {
    case console::SlotValue::Kind::Number:
      value.number = read.Number;
      break;
    case console::SlotValue::Kind::NullPointer:
      value.kind = TokenValue::Kind::NullPointer;
      break;
    case console::SlotValue::Kind::Bytes:
      value.kind = TokenValue::Kind::Bytes;
      // The place is worked out from the driver's own pointer, as the copied bytes no longer tell
      // where the value lies.
      value.place = placeOf(read.Bytes);
      value.bytes.assign(read.Bytes, read.Bytes + read.Size);
      break;
  }
  return value;
}

namespace {

// A size beyond any token's maximum (a u16) is refused by the driver before it reads the buffer;
// the session's buffer covers every size up to there, so a smaller-than-claimed value never
// lets the driver read past it.
constexpr UINTN kLargestReadableSize = 0x10000;

}  // namespace

WriteOutcome BootSession::write(const TokenAddress &token, Slot slot, std::vector<uint8_t> bytes, Via via,
                                const PointerWrite &pointer) {
  const EFI_GUID *guid = token.space ? &*token.space : nullptr;
  const UINTN n = token.number;
  const bool byGuid = token.guidSlots();
  // Ptr is exempt because its values have any length. An empty value for Typed passes here, as its
  // width is 0, and is stopped by the slot check below.
  if (slot != Slot::Ptr && bytes.size() != SlotWidth(slot)) throw std::logic_error("value of the wrong width");
  if (!byGuid && via != Via::Default && via != Via::Tokens) {
    throw std::invalid_argument(
        "only the token-service protocol has token-number slots (via tokens); "
        "give SPACE:NUMBER or null:NUMBER for the GUID slots");
  }
  const GuidSlots g = byGuid ? guidSlots(via) : GuidSlots{};
  if (slot == Slot::Size || slot == Slot::Typed) throw std::logic_error("write needs a value slot");
  const uint64_t number = LittleEndianNumber(bytes);
  WriteOutcome outcome;
  // The claimed size may differ from the bytes given, to see how the driver treats a wrong size.
  outcome.size = pointer.size.value_or(bytes.size());
  // The slot may read (and a callback may change) the buffer; give it one it can own, as long as
  // any size the driver could accept.
  std::vector<uint8_t> buffer = bytes;
  // Four bytes with a claimed size of 100 get a 100-byte buffer, padded with zeros; a claim of
  // 0x20000 gets 0x10000. The minimum of 1 keeps data() from being null when there are no bytes,
  // so a null buffer is passed only on request.
  buffer.resize(std::max<size_t>({buffer.size(), 1, std::min(outcome.size, kLargestReadableSize)}));
  // A stack and not a single value, because a callback may run a command that writes again: the
  // innermost write's size is then at the back, and the outer one returns after the pop. A null
  // buffer counts as 0 readable bytes.
  pendingWriteSizes_.push_back(slot == Slot::Ptr ? (pointer.nullBuffer ? 0 : buffer.size()) : bytes.size());
  UINTN *size = pointer.nullSize ? nullptr : &outcome.size;
  void *data = pointer.nullBuffer ? nullptr : buffer.data();
  // The size goes in by address, so whatever the driver stores there reaches the caller in
  // outcome.size. With nullSize that field keeps the claimed size.
  outcome.status = console::CallSetSlot(g, *service_, byGuid, guid, n, slot, number, size, data);
  pendingWriteSizes_.pop_back();
  return outcome;
}

std::string BootSession::placeOf(const void *pointer) {
  auto offset = [](const void *p, const void *base) {
    return imagekit::Hex(uint64_t(static_cast<const uint8_t *>(p) - static_cast<const uint8_t *>(base)));
  };
  const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
  if (address >= hostfw::kVpdWindowBase && address < hostfw::kVpdWindowBase + hostfw::kVpdWindowSize) {
    return "vpd+" + offset(pointer, reinterpret_cast<const void *>(hostfw::kVpdWindowBase));
  }
  // The PEI image is the data of its GUID HOB, where the platform's HOB list holds it.
  if (const uint8_t *pei = peiImage();
      pei != nullptr && address >= uintptr_t(pei) && address < uintptr_t(pei) + images_.pei.size()) {
    return "pei+" + offset(pointer, pei);
  }
  // The DXE image is the driver's expanded copy: the pool block that starts with its signature.
  for (const hostfw::PoolBlock &block : platform_->outstandingBlocks()) {
    uintptr_t start = uintptr_t(block.address);
    if (address < start || address >= start + block.size) continue;
    // Sixteen bytes are compared, so later changes further into the copy do not matter; the size
    // test first keeps memcmp inside a short image. The block may be larger than the image file,
    // hence >= and not equality.
    bool dxe = images_.dxe.size() >= 16 && block.size >= images_.dxe.size() &&
               std::memcmp(block.address, images_.dxe.data(), 16) == 0;
    return dxe ? "dxe+" + offset(pointer, block.address) : "pool";
  }
  return "elsewhere";
}

const uint8_t *BootSession::peiImage() {
  if (settings_.noPei) return nullptr;
  EFI_SYSTEM_TABLE *system = platform_->systemTable();
  for (UINTN i = 0; i < system->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE &entry = system->ConfigurationTable[i];
    if (!SameGuid(entry.VendorGuid, kHobListGuid)) continue;
    const uint8_t *hob = static_cast<const uint8_t *>(entry.VendorTable);
    while (hob != nullptr) {
      EFI_HOB_GENERIC_HEADER header;
      // Copied out because the list is walked as raw bytes, like the GUID below.
      std::memcpy(&header, hob, sizeof header);
      // A length below the header's own size would move the walk by too little, and 0 would repeat
      // the same entry for ever, so such a list ends the search.
      if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header.HobLength < sizeof header) return nullptr;
      if (header.HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
        EFI_GUID name;
        std::memcpy(&name, hob + sizeof header, sizeof name);
        // The image starts after the 8-byte header and the 16-byte GUID, 24 bytes into the HOB.
        if (SameGuid(name, hostdriver::kPeiImageHobGuid)) return hob + sizeof header + sizeof name;
      }
      hob += header.HobLength;
    }
  }
  return nullptr;
}

UINTN BootSession::sku(Via via) {
  switch (via) {
    case Via::Default:
    case Via::Info:
      return pcdInfo_->GetSku();
    case Via::TokenInfo:
      return tokenInfo_->GetSku();
    case Via::Pcd:
    case Via::Tokens:
      break;
  }
  throw std::invalid_argument("GetSku is a slot of the info protocols (via info or via tokeninfo)");
}

// Setting and reading the SKU use different protocols: SetSku is in the PCD and token-service
// protocols, GetSku in the two info protocols. A `via` that suits one is refused by the other.
void BootSession::setSku(UINTN id, Via via) { guidSlots(via).SetSku(id); }

template <size_t K>
void EFIAPI BootSession::OnTokenSet(const EFI_GUID *guid, UINTN token, void *data, UINTN size) {
  // Each K makes a separate function with its own address, and K is the index into watchers_. That
  // is how a callback without a context argument knows which watcher it belongs to.
  if (gSession != nullptr) gSession->callbackRan(K, guid, token, data, size);
}

EFI_PCD_PROTOCOL_CALLBACK BootSession::callbackNamed(const std::string &name, bool make, size_t &function) {
  static const auto functions = []<size_t... K>(std::index_sequence<K...>) {
    return std::array<EFI_PCD_PROTOCOL_CALLBACK, sizeof...(K)>{&BootSession::OnTokenSet<K>...};
  }
  (std::make_index_sequence<kCallbackFunctions>());
  // `function` is left as it was here, so callers test the returned pointer before they use the
  // index.
  if (name == "null") return nullptr;
  const std::string key = name.empty() ? "watch" : name;
  for (function = 0; function < watchers_.size(); ++function) {
    if (watchers_[function].name == key) return functions[function];
  }
  if (!make) throw std::invalid_argument("no callback named '" + key + "'");
  // A freed entry is reused in place and never erased, since the other watchers' indices are tied
  // to the functions the driver holds.
  for (function = 0; function < watchers_.size(); ++function) {
    if (!watchers_[function].name.empty()) continue;
    watchers_[function] = Watcher{key, {}, 0};
    return functions[function];
  }
  if (watchers_.size() == functions.size()) {
    throw std::invalid_argument("at most " + std::to_string(functions.size()) + " callbacks; unwatch one");
  }
  // After the loop `function` equals the old size, which is the index the new entry gets.
  watchers_.push_back(Watcher{key, {}, 0});
  return functions[function];
}

void BootSession::countRegistration(size_t function, bool watched, EFI_STATUS status) {
  Watcher &watcher = watchers_[function];
  if (status == EFI_SUCCESS && watched) ++watcher.registrations;
  if (status == EFI_SUCCESS && !watched && watcher.registrations != 0) --watcher.registrations;
  // An empty name marks the entry as free. This also undoes a first watch that the driver refused.
  // A name watched on two tokens stays after one unwatch, with a count of 1.
  if (watcher.registrations == 0) watcher = Watcher{};
}

EFI_STATUS BootSession::watch(const TokenAddress &token, const std::string &name, WatchAction action, Via via) {
  size_t function = 0;
  EFI_PCD_PROTOCOL_CALLBACK callback = callbackNamed(name, true, function);
  // The action belongs to the name and not to the token: watching a second token under the same
  // name replaces the action for the first one too, even if the driver then refuses the
  // registration.
  if (callback != nullptr) watchers_[function].action = std::move(action);
  const EFI_STATUS status = guidSlots(via).CallbackOnSet(token.space ? &*token.space : nullptr, token.number, callback);
  if (callback != nullptr) countRegistration(function, true, status);
  return status;
}

EFI_STATUS BootSession::unwatch(const TokenAddress &token, const std::string &name, Via via) {
  size_t function = 0;
  // A name never watched still names a function of its own, one the driver has not seen.
  EFI_PCD_PROTOCOL_CALLBACK callback = callbackNamed(name, true, function);
  const EFI_STATUS status =
      guidSlots(via).CancelCallback(token.space ? &*token.space : nullptr, token.number, callback);
  // For a name that was never watched the count is 0, so the entry claimed above is freed again at
  // once.
  if (callback != nullptr) countRegistration(function, false, status);
  return status;
}

void BootSession::callbackRan(size_t function, const EFI_GUID *guid, UINTN token, void *data, UINTN size) {
  if (function >= watchers_.size() || watchers_[function].name.empty()) return;
  const Watcher watcher = watchers_[function];  // a --run command may rename or re-register it
  CallbackEvent event;
  event.callback = watcher.name;
  if (guid != nullptr) event.guid = CopyGuid(guid);
  event.token = token;
  // This is the size the driver reported; event.bytes can be shorter when less of the buffer is
  // readable.
  event.size = size;
  // The driver hands the callback the buffer of the write in progress (the caller's, or the
  // slot's own temporary of the typed width), so the bytes are readable as far as the write's
  // size reaches; outside a write of this session nothing is read or written.
  UINTN readable = pendingWriteSizes_.empty() || data == nullptr ? 0 : std::min(size, pendingWriteSizes_.back());
  // Taken before the overwrite below, so the event shows the bytes as they arrived as well as what
  // replaced them.
  event.bytes.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + readable);
  if (!watcher.action.overwrite.empty() && readable != 0) {
    // Cut to what is readable: six bytes over a four-byte write change four and report four, while
    // two bytes change just the first two.
    size_t count = std::min<size_t>(readable, watcher.action.overwrite.size());
    std::memcpy(data, watcher.action.overwrite.data(), count);
    event.overwritten.assign(watcher.action.overwrite.begin(), watcher.action.overwrite.begin() + ptrdiff_t(count));
  }
  event.name = nameOf(TokenAddress{event.guid, token});
  // The event is reported before the command runs, so output of that command, including events of
  // nested writes, follows the event that caused it.
  if (callbackSink_) callbackSink_(event);
  if (!watcher.action.run.empty() && run_) run_(watcher.action.run);
}

}  // namespace pcdb::session
