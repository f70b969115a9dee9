// fuzz_boot: arbitrary bytes as the images that the real driver boots over in hostfw (a flags
// byte, a u16 length and that many bytes of variable contents, then u32 PEI length, the PEI bytes
// and the DXE section). Start-up either refuses them, leaving nothing behind, or serves them;
// then a fixed sweep of reads over every token, both walks and the information of every token
// must stay inside the images (hostfw's red zones poisoned for the address sanitizer) and keep
// every invariant. After it, every variable the sweep asked for gets the input's contents, and
// the swept tokens are read again (an HII read fills its token's value storage from them), then
// written through every typed slot and with their whole maximum size, and read once more: a
// write must never move what the driver follows.
#include "driver_checks.h"
#include "fuzz_input.h"

#include <pcdb_format/image_format.h>
#include "database/driver_state.h"
#include "database/token_resolution.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using pcdbfuzz::BootedDriver;

// The value's pointer must lie inside the token's image; only a VPD address lies outside what the
// driver knows, and is read only where hostfw's window is mapped. Returns whether typed reads may
// load the value.
bool Readable(UINTN token, const void *value) {
  if (value == nullptr) return true;  // no value: the typed reads give 0 without loading
  if (pcdbfuzz::IsVpdToken(token)) return pcdbfuzz::ValueReadable(token, value, 8);
  PCDB_FUZZ_REQUIRE(pcdbfuzz::ValueReadable(token, value, 0), "token %zu's value lies outside its image",
                    size_t(token));
  return true;
}

void ReadToken(BootedDriver &driver, UINTN token) {
  PCD_TOKEN_SERVICE_PROTOCOL *s = driver.service;
  (void)s->DirectGetSize(token);
  const void *value = s->DirectGetPtr(token);
  driver.CheckAfterCall("DirectGetPtr", 0);
  if (!Readable(token, value)) return;
  (void)s->DirectGet8(token);
  (void)s->DirectGet16(token);
  (void)s->DirectGet32(token);
  (void)s->DirectGet64(token);
  (void)s->DirectGetBool(token);
  driver.CheckAfterCall("typed reads", 0);
}

void ReadPair(BootedDriver &driver, const EFI_GUID *space, UINTN number) {
  EFI_PCD_PROTOCOL *pcd = driver.pcd;
  (void)pcd->GetSize(space, number);
  const void *value = pcd->GetPtr(space, number);
  driver.CheckAfterCall("GetPtr", 0);
  if (!Readable(MapExternalToken(space, number).Value, value)) return;
  (void)pcd->Get8(space, number);
  (void)pcd->Get16(space, number);
  (void)pcd->Get32(space, number);
  (void)driver.service->Get64(space, number);
  (void)pcd->GetBool(space, number);
  driver.CheckAfterCall("typed reads by pair", 0);
}

void ReadInformation(BootedDriver &driver, const EFI_GUID *space, UINTN token) {
  EFI_PCD_INFO info = {};
  if (driver.getPcdInfo->GetInfo(space, token, &info) == EFI_SUCCESS) driver.FreeName(info.PcdName);
  driver.CheckAfterCall("GetInfo", 0);
}

// The tokens a sweep reads: 0, the first and the last kSweptTokens of the numbering (so both
// images' ends when there are many), and the first number past them.
constexpr UINTN kSweptTokens = 1024;

template <typename Read>
void ForSweptTokens(UINTN total, Read read) {
  for (UINTN token = 0; token <= total + 1; ++token) {
    if (token > kSweptTokens && token + kSweptTokens < total) token = total - kSweptTokens;
    read(token);
  }
}

void Sweep(BootedDriver &driver) {
  const UINT32 total = DriverState.TokenTotal;
  ForSweptTokens(total, [&](UINTN token) {
    ReadToken(driver, token);
    ReadInformation(driver, nullptr, token);
  });
  // The plain walk ends after at most every token.
  UINTN cursor = 0;
  size_t steps = 0;
  while (driver.pcd->GetNextToken(nullptr, &cursor) == EFI_SUCCESS) {
    PCDB_FUZZ_REQUIRE(++steps <= total, "the plain token walk does not end");
  }
  // Every space, and the external tokens of each: read by pair, with their information.
  const EFI_GUID *space = nullptr;
  size_t spaces = 0;
  while (driver.service->GetNextTokenSpace(&space) == EFI_SUCCESS) {
    PCDB_FUZZ_REQUIRE(++spaces <= total, "the token-space walk does not end");
    UINTN number = 0;
    size_t entries = 0;
    // A token whose external number is 0 is yielded as 0, which the next call takes as a new
    // start: there the caller's walk ends.
    while (driver.pcd->GetNextToken(space, &number) == EFI_SUCCESS && number != 0) {
      PCDB_FUZZ_REQUIRE(++entries <= total, "the walk of a space does not end");
      ReadPair(driver, space, number);
      ReadInformation(driver, space, number);
    }
    ReadInformation(driver, space, 0);
  }
  driver.CheckAfterCall("walks", 0);
  // Each SKU the DXE image lists (the first few), then an unlisted one, selects other elements.
  const SkuIdListView list = TokenImage(ImageChoice::Dxe).HeaderSkuList();
  const UINT64 count = list.Count();
  for (UINT64 position = 0; position <= count && position < 4; ++position) {
    driver.service->SetSku(position < count ? list.IdAt(position) : ~UINT64{0});
    ForSweptTokens(total, [&](UINTN token) { ReadToken(driver, token); });
  }
}

// Every variable the driver has asked for so far (the HII tokens' variables), holding `contents`.
void FillVariables(BootedDriver &driver, const std::vector<uint8_t> &contents) {
  std::set<std::pair<std::u16string, std::string>> filled;
  const std::vector<hostfw::VariableCall> calls = driver.platform().variableCalls();
  for (const hostfw::VariableCall &call : calls) {
    if (call.kind != hostfw::VariableCall::Get) continue;
    const std::string guid(reinterpret_cast<const char *>(&call.guid), sizeof call.guid);
    if (!filled.emplace(call.name, guid).second) continue;
    // Non-volatile, boot-service access; empty contents delete the variable.
    (void)driver.platform().setVariable(call.name, call.guid, 0x3, contents);
  }
}

// The typed writes, each slot once per token, with a value taken from the variable contents.
void WriteTyped(BootedDriver &driver, UINTN token, UINT64 value) {
  PCD_TOKEN_SERVICE_PROTOCOL *s = driver.service;
  (void)s->DirectSet8(token, static_cast<UINT8>(value));
  (void)s->DirectSet16(token, static_cast<UINT16>(value));
  (void)s->DirectSet32(token, static_cast<UINT32>(value));
  (void)s->DirectSet64(token, value);
  (void)s->DirectSetBool(token, static_cast<BOOLEAN>(value & 1));
  driver.CheckAfterCall("typed writes", 0);
}

// A pointer write far too long, which is refused with the token's maximum size, then one of that
// size: the longest write the driver accepts.
void WritePointer(BootedDriver &driver, UINTN token, std::vector<uint8_t> &buffer) {
  PCD_TOKEN_SERVICE_PROTOCOL *s = driver.service;
  UINTN size = buffer.size();
  if (s->DirectSetPtr(token, &size, buffer.data()) == EFI_INVALID_PARAMETER && size <= buffer.size()) {
    (void)s->DirectSetPtr(token, &size, buffer.data());
  }
  driver.CheckAfterCall("DirectSetPtr", 0);
}

void WriteAndReadBack(BootedDriver &driver, const std::vector<uint8_t> &contents) {
  const UINT32 total = DriverState.TokenTotal;
  FillVariables(driver, contents);
  ForSweptTokens(total, [&](UINTN token) { ReadToken(driver, token); });
  // Empty contents give a null data() that memcpy may not be handed even for zero bytes.
  UINT64 value = 0;
  if (!contents.empty()) std::memcpy(&value, contents.data(), std::min(contents.size(), sizeof value));
  // Every typed write before any pointer write: a typed value over a size entry raises the
  // maximum that a later pointer write then fills.
  ForSweptTokens(total, [&](UINTN token) { WriteTyped(driver, token, value); });
  std::vector<uint8_t> buffer(0x10000, 0xA5);
  for (size_t i = 0; !contents.empty() && i < buffer.size(); ++i) buffer[i] = contents[i % contents.size()];
  ForSweptTokens(total, [&](UINTN token) { WritePointer(driver, token, buffer); });
  ForSweptTokens(total, [&](UINTN token) { ReadToken(driver, token); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  pcdbfuzz::FuzzInput input(data, size);
  const uint8_t flags = input.Byte();
  const std::vector<uint8_t> contents = input.Bytes(input.U16());
  pcdbfuzz::ImagePair pair = pcdbfuzz::ReadImagePair(input);
  pcdbfuzz::BoundZeroFill(pair.dxe, 1u << 20);
  pcdbfuzz::BootImages images;
  images.pei = std::move(pair.pei);
  images.dxe = std::move(pair.dxe);
  images.peiHob = (flags & 1) == 0;
  BootedDriver driver(images);
  if (!driver.Started()) {
    driver.CheckRefusal();
    return 0;
  }
  driver.CheckAfterCall("start-up", 0);
  Sweep(driver);
  WriteAndReadBack(driver, contents);
  return 0;
}
