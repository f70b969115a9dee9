// fuzz_calls: the first byte picks one of a few generated valid databases; the rest is a program
// of protocol calls with arbitrary arguments: token numbers in and out of range, space GUIDs,
// unknown GUIDs and NULL, external numbers above 32 bits, sizes up to all-ones, NULL buffers,
// cursors and records, SKU ids, fault injection for the next call, and set callbacks that set a
// token, register or cancel callbacks, or change the value from inside a notification walk. The
// invariants of the sweeps are checked after every call (and inside every callback).
#include "driver_checks.h"
#include "fuzz_input.h"

#include "database/driver_state.h"
#include "database/token_resolution.h"
#include "platform/service_lock.h"

#include <imagekit/generator.h>
#include <imagekit/producer.h>

#include <cstring>
#include <vector>

namespace {

using pcdbfuzz::BootedDriver;
using pcdbfuzz::FuzzInput;

// One bootable database together with the GUIDs and external numbers of its model, from which Guid
// and External draw real arguments. The numbers of all spaces share one list, so a drawn pair need
// not exist.
struct Database {
  pcdbfuzz::BootImages images;
  std::vector<EFI_GUID> spaces;
  std::vector<uint32_t> externalNumbers;
};

// Builds eight databases whose shape follows from the seed. Seed 3, for example, asks for 12 + 18
// = 30 tokens, 2 + 3 = 5 HII tokens and 1 + 0 = 1 space, and its PEI fraction is 0.
std::vector<Database> MakeDatabases() {
  std::vector<Database> databases;
  for (uint64_t seed = 0; seed < 8; ++seed) {
    imagekit::GeneratorOptions options;
    options.tokenCount = 12 + 6 * seed;
    options.hiiTokenCount = 2 + seed % 4;
    // At least one space is requested for every seed, because Guid takes a remainder by the number
    // of spaces.
    options.spaceCount = 1 + seed % 3;
    options.peiFraction = seed % 4 == 3 ? 0 : 0.3;
    options.names = seed != 5;
    const imagekit::Database model = imagekit::GenerateDatabase(seed, options);
    imagekit::ProduceOptions produce;
    // Keeps the VPD region within the window that hostfw provides for it.
    produce.maxVpdRegionSize = static_cast<uint32_t>(hostfw::kVpdWindowSize);
    imagekit::Images images = imagekit::Produce(model, produce);
    Database database;
    database.images.pei = std::move(images.pei);
    database.images.dxe = std::move(images.dxe);
    database.images.vpd = std::move(images.vpd);
    for (const imagekit::TokenSpace &space : model.spaces) {
      EFI_GUID guid;
      std::memcpy(&guid, space.guid.bytes.data(), sizeof guid);
      database.spaces.push_back(guid);
    }
    // The external number is optional, so the list can stay empty; External tests for that before
    // it indexes.
    for (const imagekit::Token &token : model.tokens)
      if (token.externalNumber) database.externalNumbers.push_back(*token.externalNumber);
    databases.push_back(std::move(database));
  }
  return databases;
}

// ---- the program's view of the current run ----
BootedDriver *driver = nullptr;
// Points into the static vector of LLVMFuzzerTestOneInput, so it stays valid after the run that
// set it.
const Database *database = nullptr;
// Static storage for a random GUID, so the pointer that Guid returns outlives that function. The
// next random GUID overwrites it.
EFI_GUID scratchGuid;
uint8_t buffer[0x10010];  // room for any pointer value (at most 65535 bytes)

// What a callback does when it is called; set by the program.
struct CallbackAction {
  // Record does nothing beyond the checks in RunAction. Count must stay last: it is the divisor
  // that turns an input byte into a kind.
  enum Kind : uint8_t { Record, SetToken, Register, Cancel, ChangeValue, Count } kind = Record;
  UINTN token = 1;
  int other = 0;  // the callback that Register and Cancel act on
  UINT64 value = 0;
};
// Indexed by callback number: actions[2] is what Callback2 does.
CallbackAction actions[4];
// How many callbacks are inside their action right now; RunAction uses it to stop recursion.
int depth = 0;

// The callback signature carries no context pointer, so four separate functions stand for the four
// indices. They are declared ahead because RunAction needs kCallbacks, whose entries call
// RunAction.
void EFIAPI Callback0(const EFI_GUID *, UINTN, void *, UINTN);
void EFIAPI Callback1(const EFI_GUID *, UINTN, void *, UINTN);
void EFIAPI Callback2(const EFI_GUID *, UINTN, void *, UINTN);
void EFIAPI Callback3(const EFI_GUID *, UINTN, void *, UINTN);
const EFI_PCD_PROTOCOL_CALLBACK kCallbacks[4] = {Callback0, Callback1, Callback2, Callback3};

// Shared body of the four callbacks. It checks the lock and the TPL first, even when the nesting
// limit then skips the action, and afterwards performs the action that the program stored for this
// index.
void RunAction(int index, void *data, UINTN size) {
  // Notifications run before the write takes the lock, at the caller's TPL.
  PCDB_FUZZ_REQUIRE(DriverState.ServiceLock.LockState == LockFree, "a callback ran with the ServiceLock held");
  PCDB_FUZZ_REQUIRE(driver->platform().currentTpl() == TPL_APPLICATION, "a callback ran above TPL_APPLICATION");
  const CallbackAction &action = actions[index];
  // A callback that sets its own token recurses: the walk is nested, and the depth is the test's.
  if (depth >= 3) return;
  // Counts this level before the action can notify again. If Callback0 sets the token it listens
  // to, actions run at depths 0, 1 and 2, and the fourth notification returns above without
  // setting anything.
  ++depth;
  switch (action.kind) {
    case CallbackAction::SetToken:
      (void)driver->service->DirectSet32(action.token, static_cast<UINT32>(action.value));
      break;
    case CallbackAction::Register:
      (void)driver->pcd->CallbackOnSet(nullptr, action.token, kCallbacks[action.other]);
      break;
    case CallbackAction::Cancel:
      (void)driver->pcd->CancelCallback(nullptr, action.token, kCallbacks[action.other]);
      break;
    case CallbackAction::ChangeValue:
      // Copies no more than the 8 bytes that the action holds and no more than the token's size.
      // With size 2 and value 0x11223344, a little-endian host writes 44 33.
      if (data != nullptr) std::memcpy(data, &action.value, size < 8 ? size : 8);
      break;
    default:
      break;
  }
  // Every case leaves through break, so this always balances the increment; an early return inside
  // the switch would lower the limit for the rest of the run.
  --depth;
}

void EFIAPI Callback0(const EFI_GUID *, UINTN, void *data, UINTN size) { RunAction(0, data, size); }
void EFIAPI Callback1(const EFI_GUID *, UINTN, void *data, UINTN size) { RunAction(1, data, size); }
void EFIAPI Callback2(const EFI_GUID *, UINTN, void *data, UINTN size) { RunAction(2, data, size); }
void EFIAPI Callback3(const EFI_GUID *, UINTN, void *data, UINTN size) { RunAction(3, data, size); }

// ---- arguments ----
UINTN Token(FuzzInput &in) {
  const uint8_t choice = in.Byte();
  const UINTN total = DriverState.TokenTotal;
  // Seven picks in eight give a number from 1 to the total: with 20 tokens, a U16 of 45 becomes 1
  // + 5 = 6. The test for 0 prevents a division by zero.
  if (choice < 224 && total != 0) return 1 + in.U16() % total;
  return static_cast<UINTN>(in.U64());  // 0, past the last token, above 32 bits
}

// Of eight choices, one gives NULL, one a GUID made of input bytes, and six a GUID of the current
// database.
const EFI_GUID *Guid(FuzzInput &in) {
  const uint8_t choice = in.Byte() % 8;
  if (choice == 0) return nullptr;
  if (choice == 1) {
    for (uint8_t *b = reinterpret_cast<uint8_t *>(&scratchGuid); b < reinterpret_cast<uint8_t *>(&scratchGuid + 1); ++b)
      *b = in.Byte();
    return &scratchGuid;
  }
  return &database->spaces[in.Byte() % database->spaces.size()];
}

UINTN External(FuzzInput &in) {
  const uint8_t choice = in.Byte() % 8;
  const std::vector<uint32_t> &numbers = database->externalNumbers;
  if (choice < 5 && !numbers.empty()) return numbers[in.Byte() % numbers.size()];
  // Puts random bits above a real number: 1 over 0x1001 gives 0x100001001. A lookup that dropped
  // the upper half would wrongly find the token.
  if (choice == 5 && !numbers.empty()) return (UINTN{in.U32()} << 32) | numbers[in.Byte() % numbers.size()];
  return static_cast<UINTN>(in.U64());
}

// Sizes are not limited to the length of buffer: all-ones goes to the driver as it is, so the
// driver has to reject such a size before it copies. 0x10000 is the first value that 16 bits
// cannot hold.
UINTN Size(FuzzInput &in) {
  switch (in.Byte() % 6) {
    case 0:
      return 0;
    case 1:
      return in.Byte() % 16;
    case 2:
      return in.U16();
    case 3:
      return ~UINTN{0};
    case 4:
      return 0x10000;
    default:
      return in.Byte();
  }
}

// Returns NULL once in sixteen picks. Otherwise only the first 8 bytes of the shared buffer are
// refreshed, and a longer write takes the rest as it stands.
void *Data(FuzzInput &in) {
  if (in.Byte() % 16 == 0) return nullptr;
  for (int i = 0; i < 8; ++i) buffer[i] = in.Byte();
  return buffer;
}

// A typed read must not hand out a value from outside the token's image.
void CheckPointer(UINTN token, const void *value) {
  // NULL is a valid answer for a read that finds nothing, and a number that names no token has no
  // image to compare with.
  if (value == nullptr || !IsTokenNumber(token)) return;
  PCDB_FUZZ_REQUIRE(pcdbfuzz::ValueReadable(token, value, 0), "token %zu's pointer lies outside its image",
                    size_t(token));
}

// Arms one fault, set to strike at the first to fourth matching operation. All three input bytes
// are consumed in every case, although an allocation failure takes no status.
void Inject(FuzzInput &in) {
  hostfw::Platform &platform = driver->platform();
  const EFI_STATUS statuses[] = {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND, EFI_WRITE_PROTECTED};
  const size_t nth = 1 + in.Byte() % 4;
  const EFI_STATUS status = statuses[in.Byte() % 4];
  switch (in.Byte() % 3) {
    case 0:
      platform.failAllocation(nth);
      break;
    case 1:
      platform.failGetVariable(nth, status);
      break;
    default:
      platform.failSetVariable(nth, status);
      break;
  }
}

// Decodes one operation and its arguments, calls the driver and checks what the result alone can
// show. Calls alternate between the two protocol interfaces so that both are exercised. Ordinary
// statuses are ignored, since arbitrary arguments may well be refused.
void RunCall(FuzzInput &in) {
  PCD_TOKEN_SERVICE_PROTOCOL *s = driver->service;
  EFI_PCD_PROTOCOL *pcd = driver->pcd;
  const uint8_t op = in.Byte() % 14;
  switch (op) {
    // Reads the same token at every width, whatever its type, so mismatched reads are covered too.
    case 0: {
      const UINTN token = Token(in);
      (void)s->DirectGet8(token), (void)s->DirectGet16(token), (void)s->DirectGet32(token), (void)s->DirectGet64(token);
      (void)s->DirectGetBool(token);
      break;
    }
    case 1: {
      const EFI_GUID *guid = Guid(in);
      const UINTN number = External(in);
      (void)pcd->Get8(guid, number), (void)pcd->Get16(guid, number), (void)s->Get32(guid, number);
      (void)s->Get64(guid, number), (void)pcd->GetBool(guid, number);
      break;
    }
    case 2: {
      const UINTN token = Token(in);
      CheckPointer(token, s->DirectGetPtr(token));
      (void)s->DirectGetSize(token);
      const EFI_GUID *guid = Guid(in);
      const UINTN number = External(in);
      // CheckPointer needs a token number, so the pair is first mapped to one.
      CheckPointer(MapExternalToken(guid, number).Value, pcd->GetPtr(guid, number));
      (void)pcd->GetSize(guid, number);
      break;
    }
    case 3: {
      const UINTN token = Token(in);
      const UINT64 value = in.U64();
      switch (in.Byte() % 5) {
        case 0:
          (void)s->DirectSet8(token, static_cast<UINT8>(value));
          break;
        case 1:
          (void)s->DirectSet16(token, static_cast<UINT16>(value));
          break;
        case 2:
          (void)s->DirectSet32(token, static_cast<UINT32>(value));
          break;
        case 3:
          (void)s->DirectSet64(token, value);
          break;
        // The cast keeps the low byte, so the driver also receives booleans other than 0 and 1:
        // 0x102 arrives as 2.
        default:
          (void)s->DirectSetBool(token, static_cast<BOOLEAN>(value));
          break;
      }
      break;
    }
    case 4: {
      const EFI_GUID *guid = Guid(in);
      const UINTN number = External(in);
      const UINT64 value = in.U64();
      switch (in.Byte() % 5) {
        case 0:
          (void)pcd->Set8(guid, number, static_cast<UINT8>(value));
          break;
        case 1:
          (void)pcd->Set16(guid, number, static_cast<UINT16>(value));
          break;
        case 2:
          (void)s->Set32(guid, number, static_cast<UINT32>(value));
          break;
        case 3:
          (void)s->Set64(guid, number, value);
          break;
        default:
          (void)pcd->SetBool(guid, number, static_cast<BOOLEAN>(value));
          break;
      }
      break;
    }
    case 5: {
      // This bit decides how the variable token is read: as an external number beside a GUID, or
      // as a token number.
      const bool byPair = in.Byte() & 1;
      const EFI_GUID *guid = byPair ? Guid(in) : nullptr;
      const UINTN token = byPair ? External(in) : Token(in);
      UINTN size = Size(in);
      UINTN *sizeArgument = in.Byte() % 16 == 0 ? nullptr : &size;
      void *data = Data(in);
      // The driver can write through sizeArgument, so the original size is kept for the
      // comparison.
      const UINTN before = size;
      const EFI_STATUS status =
          byPair ? pcd->SetPtr(guid, token, sizeArgument, data) : s->DirectSetPtr(token, sizeArgument, data);
      // A size that the driver changes is only ever lowered to the maximum.
      PCDB_FUZZ_REQUIRE(size <= before, "SetPtr raised the caller's size");
      PCDB_FUZZ_REQUIRE(!(status == EFI_SUCCESS && (data == nullptr || sizeArgument == nullptr)),
                        "SetPtr succeeded without data or size");
      break;
    }
    case 6:
    case 7: {
      const bool byPair = in.Byte() & 1;
      const EFI_GUID *guid = byPair ? Guid(in) : nullptr;
      const UINTN token = byPair ? External(in) : Token(in);
      const uint8_t pick = in.Byte();
      // One byte makes two choices here and a third below. For 0x16, the low four bits are not 0,
      // the remainder by 4 selects Callback2, and bit 0x10 selects the interface s.
      const EFI_PCD_PROTOCOL_CALLBACK callback = pick % 16 == 0 ? nullptr : kCallbacks[pick % 4];
      const EFI_STATUS status =
          op == 6
              ? (pick & 0x10 ? s->CallbackOnSet(guid, token, callback) : pcd->CallbackOnSet(guid, token, callback))
              : (pick & 0x10 ? s->CancelCallback(guid, token, callback) : pcd->CancelCallback(guid, token, callback));
      PCDB_FUZZ_REQUIRE(callback != nullptr || status == EFI_INVALID_PARAMETER, "a NULL callback was accepted");
      break;
    }
    case 8: {
      const EFI_GUID *guid = in.Byte() & 1 ? Guid(in) : nullptr;
      // Tests the GUID and not the input bit, because Guid can itself return NULL, and then the
      // cursor is a token number.
      UINTN cursor = guid == nullptr ? Token(in) : External(in);
      if (in.Byte() % 16 == 0) {
        PCDB_FUZZ_REQUIRE(pcd->GetNextToken(guid, nullptr) == EFI_INVALID_PARAMETER, "GetNextToken took a NULL cursor");
        break;
      }
      // A walk from the cursor ends within as many steps as there are tokens. A token whose
      // external number is 0 is yielded as 0, which the next call takes as a new start: there the
      // caller's walk ends.
      for (UINTN steps = 0; pcd->GetNextToken(guid, &cursor) == EFI_SUCCESS && cursor != 0; ++steps)
        PCDB_FUZZ_REQUIRE(steps <= DriverState.TokenTotal, "a token walk does not end");
      break;
    }
    case 9: {
      const uint8_t choice = in.Byte() % 4;
      if (choice == 0) {
        PCDB_FUZZ_REQUIRE(s->GetNextTokenSpace(nullptr) == EFI_INVALID_PARAMETER,
                          "GetNextTokenSpace took a NULL cursor");
        break;
      }
      const EFI_GUID *cursor = choice == 1 ? nullptr : Guid(in);
      // The driver moves the cursor on each success. Steps start at 0, so with 12 tokens the 14th
      // success fails the check.
      for (UINTN steps = 0; pcd->GetNextTokenSpace(&cursor) == EFI_SUCCESS; ++steps)
        PCDB_FUZZ_REQUIRE(steps <= DriverState.TokenTotal, "the token-space walk does not end");
      break;
    }
    case 10: {
      const bool byPair = in.Byte() & 1;
      const EFI_GUID *guid = byPair ? Guid(in) : nullptr;
      const UINTN token = byPair ? External(in) : Token(in);
      // Zeroed so that PcdName is NULL unless the driver fills it in.
      EFI_PCD_INFO info = {};
      const bool nullInfo = in.Byte() % 16 == 0;
      const EFI_STATUS status = in.Byte() & 1 ? driver->getPcdInfo->GetInfo(guid, token, nullInfo ? nullptr : &info)
                                              : driver->tokenInfo->DirectGetInfo(token, nullInfo ? nullptr : &info);
      if (nullInfo) PCDB_FUZZ_REQUIRE(status == EFI_INVALID_PARAMETER, "GetInfo took a NULL record");
      // On success the name is the caller's to release; without this, names would pile up over the
      // runs.
      if (status == EFI_SUCCESS) driver->FreeName(info.PcdName);
      break;
    }
    case 11: {
      const UINTN sku = in.Byte() & 1 ? in.Byte() % 4 : static_cast<UINTN>(in.U64());
      s->SetSku(sku);
      (void)driver->tokenInfo->GetSku();
      break;
    }
    case 12: {
      // Changes only what a callback will do; registering it is left to operation 6. The new
      // action also applies to callbacks that are already registered.
      CallbackAction &action = actions[in.Byte() % 4];
      action.kind = static_cast<CallbackAction::Kind>(in.Byte() % CallbackAction::Count);
      action.token = Token(in);
      action.other = in.Byte() % 4;
      action.value = in.U64();
      break;
    }
    default:
      Inject(in);
      return;  // the fault waits for the next call
  }
  // Drops a fault that this call did not reach, so it cannot strike during the checks or in a
  // later call.
  driver->platform().clearFaultInjection();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Built once per process, since generation is the same for every input; the driver is booted
  // afresh for each one.
  static const std::vector<Database> databases = MakeDatabases();
  FuzzInput in(data, size);
  database = &databases[in.Byte() % databases.size()];
  BootedDriver booted(database->images);
  PCDB_FUZZ_REQUIRE(booted.Started(), "a generated database was refused at start-up (%#llx)",
                    static_cast<unsigned long long>(booted.status()));
  driver = &booted;
  // These globals outlive a run, and an action left from an earlier input would make a failure
  // impossible to reproduce from its own input.
  for (CallbackAction &action : actions) action = {};
  depth = 0;
  // Stops at the end of the input or after 256 calls, which bounds the time of a long input.
  for (int calls = 0; calls < 256 && !in.Empty(); ++calls) {
    RunCall(in);
    booted.CheckAfterCall("a call", pcdbfuzz::RegisteredListeners());
  }
  // The booted driver is destroyed on return, so the pointer must not outlive it.
  driver = nullptr;
  return 0;
}
