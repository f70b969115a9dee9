#include "boot_session.h"

#include "efi_text.h"

#include <entry/driver_entry.h>
#include <pcdb/guids.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#ifndef PCDB_OWN_FILE_GUID
#error "PCDB_OWN_FILE_GUID (the name GUID of the driver's own firmware file) must be defined by the build"
#endif

namespace pcdb::session {
namespace {

constexpr EFI_GUID kOwnFileGuid = PCDB_OWN_FILE_GUID;
constexpr EFI_GUID kPeiImageHobGuid = PCD_PEI_IMAGE_HOB_GUID;
constexpr EFI_GUID kPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;
constexpr EFI_GUID kTokenServiceProtocolGuid = PCD_TOKEN_SERVICE_PROTOCOL_GUID;
constexpr EFI_GUID kGetPcdInfoProtocolGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;

// No database has more tokens than two u16 counts allow; a walk longer than that is going round
// in circles.
constexpr size_t kWalkLimit = 2 * 65536 + 2;

BootSession *gSession = nullptr;

// The GUIDs the driver hands out point into its database images, where they lie at whatever offset
// the image gives them: copied byte by byte, never loaded as an aligned EFI_GUID.
EFI_GUID CopyGuid(const EFI_GUID *guid) {
  EFI_GUID copy;
  std::memcpy(&copy, guid, sizeof copy);
  return copy;
}

uint64_t LittleEndianNumber(const std::vector<uint8_t> &bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

EFI_PCD_TYPE SlotType(Slot slot) {
  switch (slot) {
    case Slot::U8: return EFI_PCD_TYPE_8;
    case Slot::U16: return EFI_PCD_TYPE_16;
    case Slot::U32: return EFI_PCD_TYPE_32;
    case Slot::U64: return EFI_PCD_TYPE_64;
    case Slot::Bool: return EFI_PCD_TYPE_BOOL;
    case Slot::Ptr: return EFI_PCD_TYPE_PTR;
    case Slot::Size:
    case Slot::Typed: break;
  }
  return EFI_PCD_TYPE_64;
}

Slot SlotForType(EFI_PCD_TYPE type) {
  switch (type) {
    case EFI_PCD_TYPE_8: return Slot::U8;
    case EFI_PCD_TYPE_16: return Slot::U16;
    case EFI_PCD_TYPE_32: return Slot::U32;
    case EFI_PCD_TYPE_64: return Slot::U64;
    case EFI_PCD_TYPE_BOOL: return Slot::Bool;
    case EFI_PCD_TYPE_PTR: return Slot::Ptr;
  }
  return Slot::U8;
}

size_t SlotWidth(Slot slot) {
  switch (slot) {
    case Slot::U8:
    case Slot::Bool: return 1;
    case Slot::U16: return 2;
    case Slot::U32: return 4;
    case Slot::U64:
    case Slot::Size: return 8;
    case Slot::Ptr:
    case Slot::Typed: break;
  }
  return 0;
}

std::string SlotMember(Slot slot, const TokenAddress &token, bool write) {
  std::string kind;
  switch (slot) {
    case Slot::U8: kind = "8"; break;
    case Slot::U16: kind = "16"; break;
    case Slot::U32: kind = "32"; break;
    case Slot::U64: kind = "64"; break;
    case Slot::Bool: kind = "Bool"; break;
    case Slot::Ptr: kind = "Ptr"; break;
    case Slot::Size: kind = "Size"; break;
    case Slot::Typed: break;
  }
  return std::string(token.space ? "" : "Direct") + (write ? "Set" : "Get") + kind;
}

BootSession::BootSession(BootImages images, BootSettings settings, BootKnowledge knowledge)
    : images_(std::move(images)), settings_(std::move(settings)), knowledge_(std::move(knowledge)) {
  if (gSession != nullptr) throw std::logic_error("one boot session per process");
  platform_ = std::make_unique<hostfw::Platform>();
  gSession = this;
}

BootSession::~BootSession() {
  gSession = nullptr;
  platform_.reset();
}

EFI_STATUS BootSession::boot() {
  hostfw::Platform &platform = *platform_;
  platform.addGuidHob(kPeiImageHobGuid, images_.pei);
  platform.addFirmwareFile(kOwnFileGuid, {hostfw::Section{EFI_SECTION_RAW, images_.dxe}});
  platform.setDriverFile(kOwnFileGuid);
  // Always mapped: a VPD token's value is read at the window whether or not a region was given.
  platform.fillVpdWindow(images_.vpd);
  if (!settings_.variablesFile.empty()) platform.useBackingFile(settings_.variablesFile);
  if (settings_.writeGuard) platform.installWriteGuard();

  EFI_STATUS status = platform.boot(PcdbDriverEntry);
  if (EFI_ERROR(status)) return status;
  pcd_ = platform.locate<EFI_PCD_PROTOCOL>(kPcdProtocolGuid);
  service_ = platform.locate<PCD_TOKEN_SERVICE_PROTOCOL>(kTokenServiceProtocolGuid);
  pcdInfo_ = platform.locate<EFI_GET_PCD_INFO_PROTOCOL>(kGetPcdInfoProtocolGuid);
  if (pcd_ == nullptr || service_ == nullptr || pcdInfo_ == nullptr) {
    throw std::runtime_error("the driver's entry returned " + StatusName(status) + " but its protocols are not installed");
  }
  return status;
}

std::vector<UINTN> BootSession::plainTokens() {
  std::vector<UINTN> tokens;
  UINTN number = 0;
  while (tokens.size() < kWalkLimit && pcd_->GetNextToken(nullptr, &number) == EFI_SUCCESS) tokens.push_back(number);
  return tokens;
}

std::vector<EFI_GUID> BootSession::tokenSpaces() {
  std::vector<EFI_GUID> spaces;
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
  EFI_PCD_INFO record{};
  TokenInfo result;
  result.status = pcdInfo_->GetInfo(token.space ? &*token.space : nullptr, token.number, &record);
  if (EFI_ERROR(result.status)) return result;
  result.type = record.PcdType;
  result.size = record.PcdSize;
  if (record.PcdName != nullptr) {
    result.name = std::string(record.PcdName);
    (void)platform_->bootServices()->FreePool(record.PcdName);
  }
  return result;
}

std::string BootSession::spaceName(const EFI_GUID &space) {
  return info(TokenAddress{space, 0}).name.value_or("");
}

const std::vector<BootSession::CatalogueEntry> &BootSession::catalogue() {
  if (catalogue_) return *catalogue_;
  std::vector<CatalogueEntry> entries;
  auto add = [&](const TokenAddress &address) {
    TokenInfo found = info(address);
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
  if (name.find('.') != std::string_view::npos) return full == name;
  size_t dot = full.find('.');
  return (dot == std::string_view::npos ? full : full.substr(dot + 1)) == name;
}

}  // namespace

std::vector<std::pair<TokenAddress, std::string>> BootSession::findTokens(std::string_view name) {
  std::vector<std::pair<TokenAddress, std::string>> found;
  if (!knowledge_.tokens.empty()) {
    // An external token is reached through its space and external number, as the driver's own
    // callers reach it; a plain one by its number.
    for (const KnownToken &token : knowledge_.tokens) {
      if (!NameMatches(token.name, name)) continue;
      TokenAddress address = token.space ? TokenAddress{token.space, token.externalNumber}
                                         : TokenAddress{std::nullopt, token.number};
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
  for (const NamedGuid &guid : knowledge_.guids) {
    if (guid.name == name) return guid.guid;
  }
  return std::nullopt;
}

const KnownToken *BootSession::known(const TokenAddress &token) const {
  for (const KnownToken &entry : knowledge_.tokens) {
    bool match = token.space ? entry.space && SameGuid(*entry.space, *token.space) && entry.externalNumber == token.number
                             : entry.number == token.number;
    if (match) return &entry;
  }
  return nullptr;
}

std::vector<std::string> BootSession::tokenNames() {
  std::vector<std::string> names;
  auto add = [&](const std::string &full) {
    names.push_back(full);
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
  if (!settings_.writeGuard) return false;
  platform_->lockWriteGuards();
  guardsLocked_ = true;
  return true;
}

std::string BootSession::nameOf(const TokenAddress &token) {
  if (const KnownToken *entry = known(token)) return entry->name;
  for (const auto &entry : catalogue()) {
    bool sameSpace = entry.address.space.has_value() == token.space.has_value() &&
                     (!token.space || SameGuid(*entry.address.space, *token.space));
    if (sameSpace && entry.address.number == token.number) return entry.name;
  }
  return "";
}

EFI_STATUS BootSession::nextToken(const std::optional<EFI_GUID> &space, UINTN &number) {
  return pcd_->GetNextToken(space ? &*space : nullptr, &number);
}

EFI_STATUS BootSession::nextSpace(std::optional<EFI_GUID> &space) {
  const EFI_GUID *cursor = space ? &*space : nullptr;
  EFI_STATUS status = pcd_->GetNextTokenSpace(&cursor);
  // The cursor the driver hands back points into its own image; the session keeps a copy.
  space = cursor ? std::optional<EFI_GUID>(CopyGuid(cursor)) : std::nullopt;
  return status;
}

TokenValue BootSession::read(const TokenAddress &token, Slot slot) {
  const EFI_GUID *guid = token.space ? &*token.space : nullptr;
  const UINTN n = token.number;
  TokenValue value;
  switch (slot) {
    case Slot::U8: value.number = guid ? pcd_->Get8(guid, n) : service_->DirectGet8(n); break;
    case Slot::U16: value.number = guid ? pcd_->Get16(guid, n) : service_->DirectGet16(n); break;
    case Slot::U32: value.number = guid ? pcd_->Get32(guid, n) : service_->DirectGet32(n); break;
    case Slot::U64: value.number = guid ? pcd_->Get64(guid, n) : service_->DirectGet64(n); break;
    case Slot::Bool: value.number = guid ? pcd_->GetBool(guid, n) : service_->DirectGetBool(n); break;
    case Slot::Size: value.number = guid ? pcd_->GetSize(guid, n) : service_->DirectGetSize(n); break;
    case Slot::Ptr: {
      const void *pointer = guid ? pcd_->GetPtr(guid, n) : service_->DirectGetPtr(n);
      if (pointer == nullptr) {
        value.kind = TokenValue::Kind::NullPointer;
        break;
      }
      UINTN size = guid ? pcd_->GetSize(guid, n) : service_->DirectGetSize(n);
      value.kind = TokenValue::Kind::Bytes;
      value.bytes.assign(static_cast<const uint8_t *>(pointer), static_cast<const uint8_t *>(pointer) + size);
      break;
    }
    case Slot::Typed: throw std::logic_error("read needs an explicit slot");
  }
  return value;
}

WriteOutcome BootSession::write(const TokenAddress &token, Slot slot, std::vector<uint8_t> bytes) {
  const EFI_GUID *guid = token.space ? &*token.space : nullptr;
  const UINTN n = token.number;
  if (slot != Slot::Ptr && bytes.size() != SlotWidth(slot)) throw std::logic_error("value of the wrong width");
  const uint64_t number = LittleEndianNumber(bytes);
  WriteOutcome outcome;
  outcome.size = bytes.size();
  pendingWriteSize_ = bytes.size();
  switch (slot) {
    case Slot::U8: outcome.status = guid ? pcd_->Set8(guid, n, UINT8(number)) : service_->DirectSet8(n, UINT8(number)); break;
    case Slot::U16: outcome.status = guid ? pcd_->Set16(guid, n, UINT16(number)) : service_->DirectSet16(n, UINT16(number)); break;
    case Slot::U32: outcome.status = guid ? pcd_->Set32(guid, n, UINT32(number)) : service_->DirectSet32(n, UINT32(number)); break;
    case Slot::U64: outcome.status = guid ? pcd_->Set64(guid, n, number) : service_->DirectSet64(n, number); break;
    case Slot::Bool: outcome.status = guid ? pcd_->SetBool(guid, n, BOOLEAN(number)) : service_->DirectSetBool(n, BOOLEAN(number)); break;
    case Slot::Ptr: {
      // The slot may read (and a callback may change) the buffer; give it one it can own.
      std::vector<uint8_t> buffer = bytes.empty() ? std::vector<uint8_t>(1) : bytes;
      outcome.status = guid ? pcd_->SetPtr(guid, n, &outcome.size, buffer.data())
                            : service_->DirectSetPtr(n, &outcome.size, buffer.data());
      break;
    }
    case Slot::Size:
    case Slot::Typed: pendingWriteSize_.reset(); throw std::logic_error("write needs a value slot");
  }
  pendingWriteSize_.reset();
  return outcome;
}

UINTN BootSession::sku() { return pcdInfo_->GetSku(); }

void BootSession::setSku(UINTN id) { pcd_->SetSku(id); }

EFI_STATUS BootSession::watch(const TokenAddress &token) {
  return pcd_->CallbackOnSet(token.space ? &*token.space : nullptr, token.number, OnTokenSet);
}

EFI_STATUS BootSession::unwatch(const TokenAddress &token) {
  return pcd_->CancelCallback(token.space ? &*token.space : nullptr, token.number, OnTokenSet);
}

void EFIAPI BootSession::OnTokenSet(const EFI_GUID *guid, UINTN token, void *data, UINTN size) {
  BootSession *session = gSession;
  if (session == nullptr || !session->callbackSink_) return;
  CallbackEvent event;
  if (guid != nullptr) event.guid = CopyGuid(guid);
  event.token = token;
  event.size = size;
  // The driver hands the callback the buffer of the write in progress (the caller's, or the
  // slot's own temporary of the typed width), so the bytes are readable as far as the write's
  // size reaches; outside a write of this session nothing is read.
  if (data != nullptr && session->pendingWriteSize_) {
    UINTN readable = std::min(size, *session->pendingWriteSize_);
    event.bytes.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + readable);
  }
  event.name = session->nameOf(TokenAddress{event.guid, token});
  session->callbackSink_(event);
}

}  // namespace pcdb::session
