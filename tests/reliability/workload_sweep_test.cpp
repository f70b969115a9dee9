// Fault-injection sweeps of a workload that calls every slot of the four protocols on tokens of
// every storage kind: HII reads, HII writes that patch a variable and writes that compose one,
// callbacks (one of which writes another token), walks, information with names and SKU changes.
// Allocation k, GetVariable call k and SetVariable call k fail in turn (with EFI_DEVICE_ERROR,
// EFI_OUT_OF_RESOURCES and EFI_NOT_FOUND), for every k the workload reaches. After every call:
// the ServiceLock is free, the TPL is back, the pool holds what the driver keeps, every variable
// is either unchanged or fully written, and no failure is reported as EFI_SUCCESS.
#include "service_calls.h"

#include "database/driver_state.h"
#include "guard/kept_copies.h"
#include "notify/set_listener.h"
#include "platform/service_lock.h"

#include <driver_test.h>
#include <model_builders.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using imagekit::Phase;
using imagekit::Storage;
using imagekit::ValueType;
using pcdbtest::External;
using pcdbtest::Hii;
using pcdbtest::PerSku;
using pcdbtest::PointerToken;
using pcdbtest::SkuBytes;
using pcdbtest::TypedToken;
using reliability::Service;
using reliability::ServiceCalls;
using Bytes = std::vector<uint8_t>;

const imagekit::Guid kSpaceB = pcdbtest::MakeGuid("b0b0b0b0-1111-4222-8333-444455556666");
// The workload's HII variables all carry this one vendor GUID, so the checks can tell them apart
// by name alone. A variable under a second vendor with a name already used would collide in
// VariableStore.
const imagekit::Guid kVendor = pcdbtest::MakeGuid("c0c0c0c0-1111-4222-8333-444455556666");

// Builds the twenty model tokens. Other code depends on their order and number: WorkloadSteps
// picks Data8 and Data64 by index 3 and 4 and takes ExtHii as the last one, and the walk step
// expects fixed counts. Insert or move a token only together with those constants.
imagekit::Database Workload() {
  imagekit::Token vpd = TypedToken("Vpd", ValueType::Uint32, {1, 2, 3, 4});
  vpd.storage = Storage::Vpd;
  imagekit::Token vpdPtr = PointerToken("VpdPtr", 4, {9, 8, 7, 6}, Storage::Vpd);
  // The first four bytes of the VPD data are left to the UINT32 token Vpd, whose own offset stays
  // at its default.
  vpdPtr.values[0].vpdOffset = 4;
  // One token with two values, each naming a variable of its own. Sku0 is seeded before the boot
  // and Sku3 is not, so a write under SKU 0 patches a variable while the first write under SKU 3
  // has to compose one.
  imagekit::Token skuHii =
      PerSku(TypedToken("SkuHii", ValueType::Uint16, {}), {SkuBytes(0, {1, 0}), SkuBytes(3, {3, 0})});
  skuHii.storage = Storage::Hii;
  skuHii.values[0].variable = {u"Sku0", kVendor, 0, 0, false};
  skuHii.values[1].variable = {u"Sku3", kVendor, 0, 0, false};
  // A 3-byte string puts the names after it at odd offsets, so that the write-guard request for the
  // read-only "Lock" needs an aligned copy of the name.
  imagekit::Token oddStr = PointerToken("OddStr", 3, {'o', 0}, Storage::String);
  imagekit::Token locked = Hii(TypedToken("Locked", ValueType::Uint8, {0x4c}), {u"Lock", kVendor, 0, 0, true});
  // Field 8 of "Setup" comes right after Hii32 (bytes 0-3) and HiiStr (bytes 4-7). Three tokens
  // thus share one variable, and a write through one of them must leave the fields of the other
  // two alone.
  imagekit::Token extHii = External(Hii(TypedToken("ExtHii", ValueType::Uint8, {0x44}), {u"Setup", kVendor, 8}), 3);
  extHii.space = "SpaceB";
  // Fresh16 stands before Fresh8 on purpose of the write steps, which follow this order: the write
  // of Fresh16 at offset 2 composes the absent "Fresh" with at least 4 bytes, and the write of
  // Fresh8 at offset 0 then patches a variable that exists.
  imagekit::Database database = pcdbtest::OneSpaceDatabase(
      {TypedToken("PeiData32", ValueType::Uint32, {1, 0, 0, 0}, Phase::Pei),
       Hii(TypedToken("PeiHii", ValueType::Uint16, {0x22, 0x11}, Phase::Pei), {u"PeiVar", kVendor, 2}),
       External(TypedToken("PeiExt", ValueType::Boolean, {1}, Phase::Pei), 1),
       TypedToken("Data8", ValueType::Uint8, {8}),
       TypedToken("Data64", ValueType::Uint64, {1, 2, 3, 4, 5, 6, 7, 8}),
       PointerToken("Ptr", 8, {1, 2, 3}),
       PointerToken("Str", 6, {'s', 0}, Storage::String),
       vpd,
       vpdPtr,
       Hii(TypedToken("Hii32", ValueType::Uint32, {0xd0, 0xd1, 0xd2, 0xd3}), {u"Setup", kVendor, 0}),
       Hii(PointerToken("HiiStr", 4, {'h', 0}, Storage::String), {u"Setup", kVendor, 4}),
       Hii(TypedToken("Fresh16", ValueType::Uint16, {0xf1, 0xf2}), {u"Fresh", kVendor, 2}),
       Hii(TypedToken("Fresh8", ValueType::Uint8, {0xf0}), {u"Fresh", kVendor, 0}),
       PerSku(TypedToken("SkuData", ValueType::Uint32, {}), {SkuBytes(0, {5, 0, 0, 0}), SkuBytes(3, {6, 0, 0, 0})}),
       PerSku(PointerToken("SkuPtr", 4, {}), {SkuBytes(0, {1}), SkuBytes(3, {2, 2})}),
       skuHii,
       External(TypedToken("ExtA", ValueType::Uint32, {7, 0, 0, 0}), 2),
       oddStr,
       locked,
       extHii},
      {0, 3});
  database.spaces.push_back({"SpaceB", kSpaceB});
  return database;
}

// The variables that exist before the workload starts; "Fresh" and "Sku3" do not.
void SeedVariables(hostfw::Platform &platform) {
  const EFI_GUID vendor = pcdbtest::ToEfiGuid(kVendor);
  // Nine bytes cover the fields at offsets 0, 4 and 8 exactly, so reads of the three tokens find
  // their field and writes never need to grow the variable. Attributes 0x7 are non-volatile, boot
  // service and runtime access.
  ASSERT_EQ(platform.setVariable(u"Setup", vendor, 0x7, Bytes{0x10, 0x11, 0x12, 0x13, 'v', 0, 0, 0, 0x55}),
            EFI_SUCCESS);
  // PeiHii reads the two bytes at offset 2, which give 0x1234 in little-endian order. Its default
  // is 0x1122, so a read shows which of the two it came from.
  ASSERT_EQ(platform.setVariable(u"PeiVar", vendor, 0x7, Bytes{0, 0, 0x34, 0x12}), EFI_SUCCESS);
  ASSERT_EQ(platform.setVariable(u"Sku0", vendor, 0x7, Bytes{0x99, 0x00}), EFI_SUCCESS);
}

using VariableStore = std::map<std::u16string, Bytes>;

// What one step writes into a variable, for the store check.
struct VariableWrite {
  std::u16string name;
  uint16_t field = 0;
  Bytes bytes;
};

// Declared ahead because Step holds a function that takes a WorkloadRun, while WorkloadRun::RunAll
// takes a list of steps.
class WorkloadRun;

// One named action of the workload. It makes its calls and its own expectations, and reports a
// variable write through Wrote; the checks common to all steps run after it returns.
struct Step {
  std::string name;
  std::function<void(WorkloadRun &)> run;
};

// One run of the workload over a freshly booted driver, with the checks after every step.
class WorkloadRun {
 public:
  // Keeps references only, so the booted driver, the call counter and the database must outlive
  // the run.
  WorkloadRun(pcdbtest::BootedDriver &driver, ServiceCalls &calls, const imagekit::Database &database)
      : driver(driver), calls(calls), database_(database) {}

  // Runs every step and checks the invariants after each; stops at the first step that fails.
  void RunAll(const std::vector<Step> &steps) {
    for (const Step &step : steps) {
      SCOPED_TRACE("step: " + step.name);
      // The snapshot must precede the step, since CheckInvariants compares the store after the
      // step with it.
      before_ = Store();
      // Cleared so that a step which does not call Wrote is held to the strict rule: no variable
      // may change or appear.
      write_.reset();
      status_ = EFI_SUCCESS;
      // Narrows Faulted() to the step about to run. Without it, a fault in an early step would
      // excuse a missing name or a failed write in all later ones.
      calls.ClearInjected();
      step.run(*this);
      // Collected here because the next round clears the per-step flag; Sweep uses the sum to
      // prove that its fault was reached at all.
      injectedAny |= calls.Injected();
      CheckInvariants();
      if (::testing::Test::HasFailure()) return;
    }
  }

  // ---- for the steps ----
  UINTN Number(const std::string &name) const {
    // The index of a token in the model is also its index in tokenNumber, which gives the number
    // the image builder assigned. Steps look the number up when they run, so they hold for
    // whichever driver is booted.
    for (size_t i = 0; i < database_.tokens.size(); ++i)
      if (database_.tokens[i].name == name) return driver.images.tokenNumber[i];
    throw std::invalid_argument(name);
  }
  // Whether this step's call hit the injected fault (so far).
  bool Faulted() const { return calls.Injected(); }
  // The step wrote (or tried to write) `bytes` into the variable's field, and got `status`.
  void Wrote(EFI_STATUS status, VariableWrite write) {
    // Only records the outcome. The judgement falls in CheckInvariants once the step is over, so a
    // step can report one write at most: a second call would replace the first.
    status_ = status;
    write_ = std::move(write);
  }
  // The fault the run injects: with a GetVariable that answers EFI_NOT_FOUND for an existing
  // variable, a write composes the variable anew, which is a whole variable too.
  void Injecting(Service service, EFI_STATUS status) {
    composeAllowed_ = service == Service::GetVariable && status == EFI_NOT_FOUND;
  }
  // The token's storage now holds a mix of its field and what it held (a narrow read copied part).
  void ForgetHii(const std::string &token) { forgotten_.insert(token); }
  // A read of an HII token gives the variable's field or, when the fetch failed, what its
  // storage held: the value of its last read.
  void ReadHii(const std::string &token, const std::u16string &variable, uint16_t field, UINT64 value, size_t width) {
    // The SKU belongs in the key because a per-SKU token has separate storage for each SKU. SkuHii
    // read under SKU 3 must not be compared with what it last gave under SKU 0.
    const auto key = std::make_pair(token, driver.tokenInfo->GetSku());
    const std::optional<UINT64> current = Field(variable, field, width);
    // Before the first read of a token, its storage still holds the default from the image, so
    // that stands in for the last value.
    const UINT64 last = lastRead_.count(key) ? lastRead_[key] : Default(token);
    EXPECT_TRUE((current && value == *current) || value == last || forgotten_.count(token))
        << token << " read " << value << "; variable field " << (current ? std::to_string(*current) : "absent")
        << ", last read " << last;
    // The check above also accepts stale values, which only a failed fetch can justify. With no
    // fault in this step and the field present, the variable's own value is the one right answer.
    if (!Faulted() && current) {
      EXPECT_EQ(value, *current) << "a read without a failure must see the variable";
    }
    // This read had the token's full width, so its storage is known again and the token no longer
    // counts as forgotten.
    lastRead_[key] = value;
    forgotten_.erase(token);
  }
  // Names returned by the information calls belong to the caller. One left unfreed would make the
  // pool count in CheckInvariants too high by one; a null name comes from a failed allocation and
  // needs nothing.
  void FreeName(CHAR8 *name) {
    if (name != nullptr) {
      EXPECT_EQ(driver.platform.bootServices()->FreePool(name), EFI_SUCCESS);
    }
  }

  pcdbtest::BootedDriver &driver;
  ServiceCalls &calls;
  bool injectedAny = false;

 private:
  // Counts the nodes on the driver's circular list, whose head is a bare link and not a listener;
  // an empty list has the head pointing to itself and gives 0. Cancelled nodes still linked are
  // counted too, as they still occupy pool.
  static size_t Listeners() {
    size_t count = 0;
    const ListLink *head = &DriverState.SetListeners;
    for (const ListLink *link = head->Forward; link != head; link = link->Forward) ++count;
    return count;
  }

  VariableStore Store() const {
    VariableStore store;
    for (const auto &[name, guid, attributes, data] : driver.platform.variables()) store[name] = data;
    return store;
  }

  // Reads a field straight from the store, past the driver, as the reference for its reads. It
  // gives no value when the variable is absent or ends before the field does, which are the cases
  // where the driver has nothing to fetch.
  std::optional<UINT64> Field(const std::u16string &variable, uint16_t field, size_t width) const {
    const VariableStore store = Store();
    auto it = store.find(variable);
    if (it == store.end() || it->second.size() < field + width) return std::nullopt;
    UINT64 value = 0;
    // Starts at the highest byte to build a little-endian value. For "PeiVar" {0, 0, 0x34, 0x12}
    // with field 2 and width 2, the first round gives 0x12 and the second 0x1234.
    for (size_t i = width; i-- > 0;) value = (value << 8) | it->second[field + i];
    return value;
  }

  UINT64 Default(const std::string &name) const {
    for (const imagekit::Token &token : database_.tokens) {
      if (token.name != name) continue;
      const UINT64 sku = driver.tokenInfo->GetSku();
      for (const imagekit::SkuValue &value : token.values) {
        // A per-SKU token uses the value of the active SKU: SkuHii gives 1 under SKU 0 and 3 under
        // SKU 3. For other tokens the SKU plays no part and their first value is taken.
        if (value.skuId != sku && token.perSku) continue;
        UINT64 result = 0;
        for (size_t i = value.bytes.size(); i-- > 0;) result = (result << 8) | value.bytes[i];
        return result;
      }
    }
    return 0;
  }

  // Runs after each step, whether or not a fault hit it. The first part holds for any step; the
  // part after the write_ test judges the one write that the step reported.
  void CheckInvariants() {
    // A lock still held or a raised TPL would mean that some failure path of the driver left early
    // without undoing its entry work.
    EXPECT_EQ(DriverState.ServiceLock.LockState, LockFree);
    EXPECT_EQ(driver.platform.currentTpl(), TPL_APPLICATION);
    // What the driver keeps: what it kept at boot (and since, for its lifetime), and one node per
    // registered callback.
    EXPECT_EQ(driver.platform.pool().outstandingCount, driver.keptAllocations + Listeners());
    EXPECT_THAT(driver.platform.faults(), ::testing::IsEmpty());
    const VariableStore after = Store();
    // Every variable other than the written one must have existed before with the same bytes, so a
    // variable that newly appears fails here as well.
    for (const auto &[name, data] : after) {
      if (write_ && name == write_->name) continue;
      auto it = before_.find(name);
      EXPECT_TRUE(it != before_.end() && it->second == data) << "variable changed by a step that does not write it";
    }
    if (!write_) return;
    auto was = before_.find(write_->name);
    auto now = after.find(write_->name);
    // A write that failed must have had no effect: the variable is still absent, or still holds
    // its old bytes to the last one.
    if (status_ != EFI_SUCCESS) {
      // A failed write leaves its variable as it was.
      EXPECT_EQ(was == before_.end(), now == after.end());
      if (was != before_.end() && now != after.end()) {
        EXPECT_EQ(now->second, was->second);
      }
      // Apart from a refused argument, only an injected fault may make a write fail. This catches
      // a driver that reports an error of its own making.
      EXPECT_TRUE(Faulted() || status_ == EFI_INVALID_PARAMETER) << "a write failed with no fault injected";
      return;
    }
    ASSERT_NE(now, after.end()) << "a write reported EFI_SUCCESS but the variable does not exist";
    const Bytes &data = now->second;
    // Must be fatal, as the comparison below would otherwise read beyond the end of a variable
    // that is too short.
    ASSERT_GE(data.size(), write_->field + write_->bytes.size());
    EXPECT_TRUE(std::equal(write_->bytes.begin(), write_->bytes.end(), data.begin() + write_->field))
        << "a write reported EFI_SUCCESS but its field does not hold the value";
    // The exact comparison needs an old variable to patch. It is skipped when an injected
    // EFI_NOT_FOUND hid that variable, since the driver then composes a new one and the former
    // bytes outside the field need not survive.
    if (was != before_.end() && !(composeAllowed_ && Faulted())) {
      // An existing variable is patched: it keeps its other bytes and grows only to take the field.
      Bytes patched = was->second;
      // Builds the expected result from the old bytes. Writing Hii32 to the 9-byte "Setup" gives
      // max(9, 0 + 4) = 9, so the length stays and only bytes 0-3 differ.
      patched.resize(std::max(patched.size(), write_->field + write_->bytes.size()), 0);
      std::copy(write_->bytes.begin(), write_->bytes.end(), patched.begin() + write_->field);
      EXPECT_EQ(data, patched);
    }
  }

  const imagekit::Database &database_;
  VariableStore before_;
  std::optional<VariableWrite> write_;
  EFI_STATUS status_ = EFI_SUCCESS;
  bool composeAllowed_ = false;
  // HII tokens whose storage content cannot be predicted after reads of mixed widths; the next
  // read at full width removes the token again.
  std::set<std::string> forgotten_;
  // Value of the last full-width read by token name and SKU, which is what a later read may still
  // return if its fetch fails.
  std::map<std::pair<std::string, UINT64>, UINT64> lastRead_;
};

// Test callbacks: one records, one writes Data64 from inside the notification.
int recorded = 0;
UINTN nestedToken = 0;
// Null except during the step that sets it, and WritingCallback does nothing while it is null. A
// callback that fires at another time therefore cannot write Data64 unexpectedly.
PCD_TOKEN_SERVICE_PROTOCOL *nestedService = nullptr;

void EFIAPI RecordingCallback(const EFI_GUID *, UINTN, void *, UINTN) { ++recorded; }
// Calls back into the service while the driver is still notifying, which works only if the driver
// does not hold its lock across the callback.
void EFIAPI WritingCallback(const EFI_GUID *, UINTN, void *, UINTN) {
  if (nestedService != nullptr) (void)nestedService->DirectSet64(nestedToken, 0x0102030405060708ull);
}

// Looks into the driver's list instead of trusting a returned status, so steps can compare the
// two. A node marked cancelled counts as not registered even while it is still linked.
bool Registered(UINTN token, EFI_PCD_PROTOCOL_CALLBACK callback) {
  ListLink *head = &DriverState.SetListeners;
  for (ListLink *link = head->Forward; link != head; link = link->Forward)
    if (ListenerOf(link)->TokenNumber == token && ListenerOf(link)->Callback == callback &&
        !ListenerOf(link)->Cancelled)
      return true;
  return false;
}

// What the steps need to know about a token, worked out once from the model. Each step's lambda
// captures a copy, but the space member is a pointer to a GUID owned by the fixture, which has to
// outlive the steps.
struct TokenPlan {
  std::string name;
  std::string fullName;  // "Space.Name", as the driver composes it
  size_t width;          // 0 for a pointer token
  size_t maxSize;        // pointer tokens
  bool external;
  const EFI_GUID *space;
  UINTN externalNumber;
  bool hii;
  std::map<UINT64, std::u16string> variables;  // by SKU id (SKU 0 for a token without per-SKU values)
  uint16_t field;
  bool writable;  // not VPD

  // The variable that the current SKU's record names: its own, or SKU 0's.
  std::u16string Variable(UINT64 sku) const {
    // For SkuHii, SKU 3 gives "Sku3". ExtHii has a value for SKU 0 only, so any other SKU falls
    // back to "Setup". A plan without an entry for SKU 0 would throw.
    auto it = variables.find(sku);
    return it != variables.end() ? it->second : variables.at(0);
  }
};

// Keeps the order of the database, so that plan i describes token i; the fixed plan indices in
// WorkloadSteps rely on it.
std::vector<TokenPlan> Plans(const imagekit::Database &database, const EFI_GUID *spaceA, const EFI_GUID *spaceB) {
  std::vector<TokenPlan> plans;
  for (const imagekit::Token &token : database.tokens) {
    TokenPlan plan;
    plan.name = token.name;
    plan.fullName = token.space + "." + token.name;
    plan.width = imagekit::ValueWidth(token.type);
    plan.maxSize = token.maxSize;
    plan.external = token.externalNumber.has_value();
    plan.space = token.space == "SpaceB" ? spaceB : spaceA;
    plan.externalNumber = token.externalNumber.value_or(0);
    plan.hii = token.storage == Storage::Hii || token.storage == Storage::HiiString;
    for (const imagekit::SkuValue &value : token.values) plan.variables[value.skuId] = value.variable.name;
    // A single offset serves all SKUs of the token. That fits this model, where both values of
    // SkuHii lie at offset 0; a token with different offsets per SKU would need a map like the one
    // for the names.
    plan.field = token.values[0].variable.fieldOffset;
    plan.writable = token.storage != Storage::Vpd;
    plans.push_back(plan);
  }
  return plans;
}

// Lowest byte first, the order in which variables hold integers: Le(0x1234, 2) gives {0x34, 0x12}.
Bytes Le(UINT64 value, size_t width) {
  Bytes bytes(width);
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

// Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. For width 2 the
// mask is (1 << 16) - 1 = 0xFFFF.
UINT64 Masked(UINT64 value, size_t width) { return width == 8 ? value : value & ((UINT64{1} << (8 * width)) - 1); }

// Reads of every width and kind, by number and (for external tokens) by pair through both
// protocols.
void AddReads(std::vector<Step> &steps, const TokenPlan &plan) {
  steps.push_back(
      {"typed and pointer reads of " + plan.name, [plan](WorkloadRun &run) {
         const UINTN n = run.Number(plan.name);
         PCD_TOKEN_SERVICE_PROTOCOL *s = run.driver.service;
         EFI_PCD_PROTOCOL *pcd = run.driver.pcd;
         // A braced list is evaluated from left to right, so these calls come in the same order in
         // each run. The sweeps need that: call k must be the same call in the counting run and in
         // the run where it fails.
         const UINT64 values[] = {s->DirectGet8(n), s->DirectGet16(n), s->DirectGet32(n), s->DirectGet64(n)};
         (void)s->DirectGetBool(n);
         EXPECT_NE(s->DirectGetPtr(n), nullptr);
         const UINTN size = s->DirectGetSize(n);
         if (plan.width != 0) {
           EXPECT_EQ(size, plan.width);
         }
         if (plan.external) {
           (void)pcd->Get8(plan.space, plan.externalNumber);
           (void)pcd->Get16(plan.space, plan.externalNumber);
           (void)pcd->Get32(plan.space, plan.externalNumber);
           (void)pcd->Get64(plan.space, plan.externalNumber);
           (void)pcd->GetBool(plan.space, plan.externalNumber);
           (void)s->Get64(plan.space, plan.externalNumber);
           // Both ways to name the token must lead to the same storage, not merely to equal
           // contents.
           EXPECT_EQ(pcd->GetPtr(plan.space, plan.externalNumber), s->DirectGetPtr(n));
           EXPECT_EQ(pcd->GetSize(plan.space, plan.externalNumber), size);
           EXPECT_EQ(s->GetSize(plan.space, plan.externalNumber), size);
         }
         // A narrower read of an HII token copies only part of the field into its storage.
         if (plan.hii) run.ForgetHii(plan.name);
         // Wider slots than the token read the same value.
         if (plan.width != 0 && !plan.hii) {
           // Slot i reads 1 << i bytes. For a UINT32 token the slots of 4 and 8 bytes (i = 2 and
           // 3) must agree with the 64-bit read; the narrower two may be truncated and are not
           // compared.
           for (size_t i = 0; i < 4; ++i)
             if ((size_t{1} << i) >= plan.width) {
               EXPECT_EQ(values[i], values[3]);
             }
         }
       }});
  // The step before this one left the token's storage in an unknown mix. This one reads at exactly
  // the token's width, so the value can be checked and the storage becomes known again.
  if (plan.hii && plan.width != 0) {
    steps.push_back({"read of HII token " + plan.name, [plan](WorkloadRun &run) {
                       const UINTN n = run.Number(plan.name);
                       const UINT64 value = plan.width == 1   ? run.driver.service->DirectGet8(n)
                                            : plan.width == 2 ? run.driver.service->DirectGet16(n)
                                            : plan.width == 4 ? run.driver.service->DirectGet32(n)
                                                              : run.driver.service->DirectGet64(n);
                       run.ReadHii(plan.name, plan.Variable(run.driver.tokenInfo->GetSku()), plan.field, value,
                                   plan.width);
                     }});
  }
}

// Spreads the writes over the Set slots: external tokens go by pair, through the PI protocol for 1
// and 2 bytes and the service protocol for 4 and 8; the others go by number. The caller masks the
// value first, so the casts lose nothing.
EFI_STATUS TypedWrite(WorkloadRun &run, const TokenPlan &plan, UINT64 value) {
  const UINTN n = run.Number(plan.name);
  PCD_TOKEN_SERVICE_PROTOCOL *s = run.driver.service;
  EFI_PCD_PROTOCOL *pcd = run.driver.pcd;
  if (plan.external) {
    switch (plan.width) {
      case 1:
        return pcd->Set8(plan.space, plan.externalNumber, static_cast<UINT8>(value));
      case 2:
        return pcd->Set16(plan.space, plan.externalNumber, static_cast<UINT16>(value));
      case 4:
        return s->Set32(plan.space, plan.externalNumber, static_cast<UINT32>(value));
      default:
        return s->Set64(plan.space, plan.externalNumber, value);
    }
  }
  switch (plan.width) {
    case 1:
      return s->DirectSetBool(n, static_cast<BOOLEAN>(value));
    case 2:
      return s->DirectSet16(n, static_cast<UINT16>(value));
    case 4:
      return s->DirectSet32(n, static_cast<UINT32>(value));
    default:
      return s->DirectSet64(n, value);
  }
}

// Writes of the right size (typed, or a pointer value within the maximum), one too wide, and a
// pointer value above the maximum.
void AddWrites(std::vector<Step> &steps, const TokenPlan &plan, UINT64 seed) {
  if (plan.width != 0) {
    steps.push_back(
        {"typed write of " + plan.name, [plan, seed](WorkloadRun &run) {
           // The seed gives each token a different value, so a write that lands in the wrong token
           // shows up. Data8 is the fourth plan and has seed 4: the low byte 0x88 ^ 0x04 gives
           // 0x8C.
           const UINT64 value = Masked(0x1122334455667788ull ^ seed, plan.width);
           const EFI_STATUS status = TypedWrite(run, plan, value);
           if (!plan.writable) {
             EXPECT_EQ(status, EFI_INVALID_PARAMETER);
             return;
           }
           // An HII write may rightly fail when a fault is injected, so its status goes to the
           // store check. A write to plain data needs neither pool nor variable services and must
           // succeed in every run.
           if (plan.hii) {
             run.Wrote(status, {plan.Variable(run.driver.tokenInfo->GetSku()), plan.field, Le(value, plan.width)});
           } else {
             EXPECT_EQ(status, EFI_SUCCESS);
             // Reading back through the 64-bit slot also proves the zero extension, as the value
             // was masked to the token's width.
             EXPECT_EQ(run.driver.service->DirectGet64(run.Number(plan.name)), value);
           }
         }});
    steps.push_back({"write of the wrong width to " + plan.name, [plan](WorkloadRun &run) {
                       const UINTN n = run.Number(plan.name);
                       // DirectSet32 mismatches tokens of 1, 2 and 8 bytes; only a 4-byte token
                       // needs the 16-bit slot to be wrong. As the step reports no write, the
                       // store check also requires that the refused call changed no variable.
                       EXPECT_EQ(plan.width == 4 ? run.driver.service->DirectSet16(n, 1)
                                                 : run.driver.service->DirectSet32(n, 1),
                                 EFI_INVALID_PARAMETER);
                     }});
    return;
  }
  steps.push_back({"pointer write of " + plan.name, [plan, seed](WorkloadRun &run) {
                     // Two bytes fit every pointer token of the workload, whose smallest maximum
                     // is the 3 bytes of OddStr.
                     Bytes value = {static_cast<uint8_t>(0xA0 + seed), static_cast<uint8_t>(0xB0 + seed)};
                     UINTN size = value.size();
                     const EFI_STATUS status =
                         plan.external ? run.driver.pcd->SetPtr(plan.space, plan.externalNumber, &size, value.data())
                                       : run.driver.service->DirectSetPtr(run.Number(plan.name), &size, value.data());
                     if (!plan.writable) {
                       EXPECT_EQ(status, EFI_INVALID_PARAMETER);
                       return;
                     }
                     if (plan.hii) {
                       // Only the two bytes given count as written. For HiiStr at offset 4 the
                       // check expects bytes 4 and 5 of "Setup" to change and bytes 6 and 7 to
                       // stay.
                       run.Wrote(status, {plan.Variable(run.driver.tokenInfo->GetSku()), plan.field, value});
                     } else {
                       EXPECT_EQ(status, EFI_SUCCESS);
                       // The current size of a pointer token follows the last value written, not
                       // its maximum.
                       EXPECT_EQ(run.driver.service->DirectGetSize(run.Number(plan.name)), 2u);
                       EXPECT_EQ(std::memcmp(run.driver.service->DirectGetPtr(run.Number(plan.name)), value.data(), 2),
                                 0);
                     }
                   }});
  steps.push_back({"pointer write above the maximum of " + plan.name, [plan](WorkloadRun &run) {
                     Bytes value(plan.maxSize + 1, 0xEE);
                     UINTN size = value.size();
                     EXPECT_EQ(run.driver.service->DirectSetPtr(run.Number(plan.name), &size, value.data()),
                               EFI_INVALID_PARAMETER);
                     // A refused write reports the room there is through the size argument: for
                     // Ptr with maximum 8, the call goes in with 9 and comes back with 8.
                     EXPECT_EQ(size, plan.maxSize);
                   }});
}

void AddInformation(std::vector<Step> &steps, const TokenPlan &plan) {
  steps.push_back({"information on " + plan.name, [plan](WorkloadRun &run) {
                     EFI_PCD_INFO info = {};
                     const EFI_STATUS status =
                         plan.external ? run.driver.getPcdInfo->GetInfo(plan.space, plan.externalNumber, &info)
                                       : run.driver.tokenInfo->DirectGetInfo(run.Number(plan.name), &info);
                     EXPECT_EQ(status, EFI_SUCCESS);
                     // A failed allocation costs only the name. The call still answers EFI_SUCCESS
                     // with the other members filled in, so a null name is accepted just when this
                     // step was hit by the fault.
                     if (info.PcdName == nullptr) {
                       EXPECT_TRUE(run.Faulted()) << "a name missing without a failed allocation";
                     } else {
                       EXPECT_EQ(std::string(info.PcdName), plan.fullName);
                     }
                     if (plan.width != 0) {
                       EXPECT_EQ(info.PcdSize, plan.width);
                     }
                     run.FreeName(info.PcdName);
                     if (!plan.external) {
                       EFI_PCD_INFO again = {};
                       // A null space asks by token number alone. This second call allocates a
                       // name of its own, which has to be freed separately.
                       EXPECT_EQ(run.driver.tokenInfo->GetInfo(nullptr, run.Number(plan.name), &again), EFI_SUCCESS);
                       run.FreeName(again.PcdName);
                     }
                   }});
}

// Puts the steps in order, and the order carries state: the first reads see defaults and seeded
// variables, the reads after the writes see the new values, callbacks are registered before the
// steps that trigger them and cancelled after, and SKU 3 is active only for the steps between the
// two switches.
std::vector<Step> WorkloadSteps(const imagekit::Database &database, const EFI_GUID *spaceA, const EFI_GUID *spaceB) {
  const std::vector<TokenPlan> plans = Plans(database, spaceA, spaceB);
  std::vector<Step> steps;
  for (const TokenPlan &plan : plans) AddReads(steps, plan);
  // Runs on through the writes under SKU 3, so those start at seed 21 and differ from what the
  // same tokens received under SKU 0.
  UINT64 seed = 1;
  for (const TokenPlan &plan : plans) AddWrites(steps, plan, seed++);
  for (const TokenPlan &plan : plans) AddReads(steps, plan);
  for (const TokenPlan &plan : plans) AddInformation(steps, plan);

  steps.push_back({"space name by pair with number 0", [spaceB](WorkloadRun &run) {
                     EFI_PCD_INFO info = {};
                     EXPECT_EQ(run.driver.getPcdInfo->GetInfo(spaceB, 0, &info), EFI_SUCCESS);
                     if (info.PcdName != nullptr) {
                       EXPECT_STREQ(info.PcdName, "SpaceB");
                     } else {
                       EXPECT_TRUE(run.Faulted());
                     }
                     run.FreeName(info.PcdName);
                   }});
  steps.push_back({"the write-guard provider arrives after start-up", [](WorkloadRun &run) {
                     run.driver.platform.installWriteGuard();
                     const EFI_GUID vendor = pcdbtest::ToEfiGuid(kVendor);
                     bool requested = false;
                     for (const auto &[name, guid] : run.driver.platform.writeGuardRequests()) {
                       requested |= name == u"Lock" && std::memcmp(&guid, &vendor, sizeof guid) == 0;
                     }
                     // Without room for an aligned copy the request waits for a later run.
                     EXPECT_EQ(requested, !run.Faulted());
                     // The aligned copies of the arguments live as long as the driver.
                     size_t copies = 0;
                     // Each kept copy takes one pool allocation for the driver's lifetime, so the
                     // count is added to keptAllocations below. Otherwise the pool check would
                     // report a leak after this step and each later one.
                     for (const KeptCopy *copy = DriverState.GuardCopies; copy != nullptr; copy = copy->Next) ++copies;
                     if (!run.Faulted()) {
                       EXPECT_GE(copies, 1u) << "the name lies aligned: no copy is made, none swept";
                     }
                     run.driver.keptAllocations += copies;
                   }});
  steps.push_back({"walks of the plain tokens and of each space", [spaceA, spaceB](WorkloadRun &run) {
                     for (const EFI_GUID *guid : {static_cast<const EFI_GUID *>(nullptr), spaceA, spaceB}) {
                       UINTN token = 0;
                       size_t count = 0;
                       while (run.driver.pcd->GetNextToken(guid, &token) == EFI_SUCCESS && count < 100) ++count;
                       // The end of a walk sets the token back to 0, the value that starts a new
                       // one. The limit of 100 in the loop keeps a walk that never ends from
                       // hanging the test.
                       EXPECT_EQ(token, 0u);
                       // Of the twenty tokens, three are external: PeiExt and ExtA in the first
                       // space and ExtHii in SpaceB. The null space lists the remaining 17.
                       EXPECT_EQ(count, guid == nullptr ? 17u : guid == spaceA ? 2u : 1u);
                     }
                   }});
  steps.push_back({"walk of the token spaces (the first builds the list)", [](WorkloadRun &run) {
                     const EFI_GUID *guid = nullptr;
                     EFI_STATUS status = run.driver.service->GetNextTokenSpace(&guid);
                     if (status == EFI_OUT_OF_RESOURCES) {
                       EXPECT_TRUE(run.Faulted());
                       // A failed build must leave nothing half done, so that the same call
                       // succeeds when memory is there again. The fault hits only one allocation,
                       // hence the retry needs no further help.
                       status = run.driver.service->GetNextTokenSpace(&guid);  // a later call builds it
                     }
                     size_t count = 0;
                     while (status == EFI_SUCCESS && count < 10) {
                       ++count;
                       // The walk begins at the service protocol and goes on through the PI
                       // protocol, so both must hand out GUIDs from the same list.
                       status = run.driver.pcd->GetNextTokenSpace(&guid);
                     }
                     EXPECT_EQ(count, 2u);
                     EXPECT_EQ(guid, nullptr);
                   }});
  constexpr UINTN data8Plan = 3, data64Plan = 4;  // constants: the lambdas below use them uncaptured
  const UINTN extHiiPlan = plans.size() - 1;
  steps.push_back({"callbacks registered by number and by pair", [plans, extHiiPlan](WorkloadRun &run) {
                     const TokenPlan &data8 = plans[data8Plan], &extHii = plans[extHiiPlan];
                     const UINTN d8 = run.Number(data8.name), hii = run.Number(extHii.name);
                     struct Registration {
                       EFI_STATUS status;
                       UINTN token;
                       EFI_PCD_PROTOCOL_CALLBACK callback;
                     };
                     // The list is evaluated from left to right, so the three registrations happen
                     // in a fixed order and a failing allocation refuses a known one of them.
                     // Data8 gets both callbacks, one through each protocol.
                     const Registration registrations[] = {
                         {run.driver.service->CallbackOnSet(nullptr, d8, WritingCallback), d8, WritingCallback},
                         {run.driver.pcd->CallbackOnSet(extHii.space, extHii.externalNumber, RecordingCallback), hii,
                          RecordingCallback},
                         {run.driver.pcd->CallbackOnSet(nullptr, d8, RecordingCallback), d8, RecordingCallback}};
                     for (const Registration &r : registrations) {
                       if (r.status == EFI_SUCCESS) {
                         EXPECT_TRUE(Registered(r.token, r.callback));
                       } else {
                         EXPECT_EQ(r.status, EFI_OUT_OF_RESOURCES);
                         EXPECT_TRUE(run.Faulted());
                         // A registration that was refused must leave no node behind, or a
                         // callback the caller believes absent would still fire.
                         EXPECT_FALSE(Registered(r.token, r.callback));
                       }
                     }
                   }});
  steps.push_back({"a write whose callback writes another token", [plans](WorkloadRun &run) {
                     // Both globals must be set before the write below, as the callback reads them
                     // while that write is in progress.
                     nestedService = run.driver.service;
                     nestedToken = run.Number(plans[data64Plan].name);
                     const UINTN d8 = run.Number(plans[data8Plan].name);
                     EXPECT_EQ(run.driver.service->DirectSet8(d8, 0x5C), EFI_SUCCESS);
                     EXPECT_EQ(run.driver.service->DirectGet8(d8), 0x5C);
                     // In a run where the registration itself failed, the nested write never
                     // happens and Data64 keeps its earlier value.
                     if (Registered(d8, WritingCallback)) {
                       EXPECT_EQ(run.driver.service->DirectGet64(nestedToken), 0x0102030405060708ull);
                     }
                     // Later steps and later boots must not reach this driver's service through
                     // the global.
                     nestedService = nullptr;
                   }});
  steps.push_back({"an HII write by pair with a callback", [plans, extHiiPlan](WorkloadRun &run) {
                     const TokenPlan &plan = plans[extHiiPlan];
                     const int before = recorded;
                     const EFI_STATUS status = run.driver.pcd->SetBool(plan.space, plan.externalNumber, 0x6D);
                     // The status plays no part here: a registered callback is expected exactly
                     // once even if the variable write fails. A difference is used because the
                     // counter is never reset between runs.
                     EXPECT_EQ(recorded - before, Registered(run.Number(plan.name), RecordingCallback) ? 1 : 0);
                     run.Wrote(status, {plan.Variable(0), plan.field, {0x6D}});
                   }});
  steps.push_back({"cancellations", [plans, extHiiPlan](WorkloadRun &run) {
                     const TokenPlan &data8 = plans[data8Plan], &extHii = plans[extHiiPlan];
                     const UINTN d8 = run.Number(data8.name), hii = run.Number(extHii.name);
                     const std::pair<UINTN, EFI_PCD_PROTOCOL_CALLBACK> registrations[] = {
                         {d8, WritingCallback}, {hii, RecordingCallback}, {d8, RecordingCallback}};
                     for (auto [token, callback] : registrations) {
                       // A registration may have been refused earlier, in which case cancelling it
                       // is an error. Asking the list first gives the right expectation for both
                       // cases.
                       const bool was = Registered(token, callback);
                       const EFI_STATUS status =
                           token == hii
                               ? run.driver.service->CancelCallback(extHii.space, extHii.externalNumber, callback)
                               : run.driver.pcd->CancelCallback(nullptr, token, callback);
                       EXPECT_EQ(status, was ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
                       EXPECT_FALSE(Registered(token, callback));
                     }
                   }});
  steps.push_back({"SKU 3 becomes active", [](WorkloadRun &run) {
                     run.driver.service->SetSku(3);
                     EXPECT_EQ(run.driver.getPcdInfo->GetSku(), 3u);
                   }});
  // Only these three tokens have a value for SKU 3. The first read of SkuHii here finds no "Sku3"
  // and gives the default 3, and the write after it composes the variable.
  for (const char *name : {"SkuData", "SkuPtr", "SkuHii"}) {
    for (const TokenPlan &plan : plans) {
      if (plan.name != name) continue;
      AddReads(steps, plan);
      AddWrites(steps, plan, seed++);
    }
  }
  steps.push_back({"back to SKU 0", [](WorkloadRun &run) {
                     run.driver.pcd->SetSku(0);
                     EXPECT_EQ(run.driver.tokenInfo->GetSku(), 0u);
                   }});
  // After the switch back, the tokens must show their SKU 0 values again, untouched by the writes
  // made under SKU 3.
  for (const TokenPlan &plan : plans) AddReads(steps, plan);
  return steps;
}

// Boots the driver over the workload and repeats the run with one fault at a time. Uses counts the
// calls in a clean run, and Sweep then boots afresh for each k from 1 to that count and lets call
// k fail.
class WorkloadSweep : public pcdbtest::DriverTest {
 protected:
  void SetUp() override { database_ = Workload(); }

  // Boots a fresh driver over the workload's database, with the variables seeded (and saved in
  // `backingFile` when one is given).
  void BootWorkload(const std::string &backingFile = "") {
    // The variables are seeded before the watch starts, so the seeding calls are not counted as
    // the driver's. Both must precede the boot, as start-up already uses the services.
    Boot(database_, {.beforeBoot = [this, backingFile](hostfw::Platform &p) {
           if (!backingFile.empty()) p.useBackingFile(backingFile);
           SeedVariables(p);
           calls.Watch(p);
         }});
    ASSERT_EQ(driver->status, EFI_SUCCESS);
    // Steps() hands out pointers to these two members, so they have to be filled before any step
    // runs.
    spaceA_ = pcdbtest::ToEfiGuid(pcdbtest::kSpaceGuid);
    spaceB_ = pcdbtest::ToEfiGuid(kSpaceB);
  }

  std::vector<Step> Steps() { return WorkloadSteps(database_, &spaceA_, &spaceB_); }

  // How often the whole workload calls the service when nothing fails.
  size_t Uses(Service service) {
    BootWorkload();
    // Call numbers start at 1, so 0 makes no call fail and leaves the counting only. Arming after
    // the boot keeps start-up calls out of the count.
    calls.Arm(service, 0, EFI_SUCCESS);
    const size_t allocations = platform().pool().totalAllocations;
    WorkloadRun run(*driver, calls, database_);
    run.RunAll(Steps());
    // An allocation that went around the watched table would never be made to fail, and the sweep
    // would pass without having covered it.
    EXPECT_EQ(platform().pool().totalAllocations - allocations, calls.Calls(Service::Allocation))
        << "every allocation of the workload should pass through the watched table";
    return calls.Calls(service);
  }

  // `savesFail`: each SetVariable in turn fails at its save of the variable store's backing file
  // (EFI_DEVICE_ERROR), which must leave the store as it was, as an injected failure does.
  void Sweep(Service service, EFI_STATUS status, bool savesFail = false) {
    const size_t uses = Uses(service);
    ASSERT_GT(uses, 0u);
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::string backingFile =
        savesFail ? ::testing::TempDir() + "workload-variables-" + std::to_string(::getpid()) : std::string();
    // Up to call k the run equals the clean one, so call k is always reached. What follows the
    // fault may take another path and make more or fewer calls.
    for (size_t k = 1; k <= uses; ++k) {
      SCOPED_TRACE(std::string(reliability::ServiceName(service)) + " call " + std::to_string(k) + " of " +
                   std::to_string(uses) + " fails" + (savesFail ? " at its save" : ""));
      // Variables written in the previous round would otherwise be loaded at the next boot, and
      // "Fresh" and "Sku3" would no longer be absent.
      if (savesFail) std::remove(backingFile.c_str());
      BootWorkload(backingFile);
      // Arm tells the counter which call is due to fail, which is what Faulted() reports; the
      // platform calls in the switch make it fail. Both get the same k and must come after the
      // boot.
      calls.Arm(service, k, status);
      switch (service) {
        case Service::Allocation:
          platform().failAllocation(k);
          break;
        case Service::GetVariable:
          platform().failGetVariable(k, status);
          break;
        case Service::SetVariable:
          if (savesFail) {
            platform().failVariableSave(k);
          } else {
            platform().failSetVariable(k, status);
          }
          break;
      }
      WorkloadRun run(*driver, calls, database_);
      run.Injecting(service, status);
      run.RunAll(Steps());
      platform().clearFaultInjection();
      EXPECT_TRUE(run.injectedAny) << "the fault was never injected";
      injected_[static_cast<size_t>(service)] += run.injectedAny;
      // One broken round is enough, as its trace names the call. Leaving by break and not by
      // return lets the backing file be removed below.
      if (HasFailure()) break;
    }
    if (savesFail) std::remove(backingFile.c_str());
  }

  static void TearDownTestSuite() {
    std::cout << "[ sweep    ] workload: injected faults: " << injected_[0] << " allocation, " << injected_[1]
              << " GetVariable, " << injected_[2] << " SetVariable; distinct call sites reached: " << sites_[0]
              << " allocation, " << sites_[1] << " GetVariable, " << sites_[2] << " SetVariable\n";
  }
  void TearDown() override {
    // The largest number over the tests, not the sum, because the tests reach largely the same
    // sites.
    sites_[0] = std::max(sites_[0], calls.Sites(Service::Allocation).size());
    sites_[1] = std::max(sites_[1], calls.Sites(Service::GetVariable).size());
    sites_[2] = std::max(sites_[2], calls.Sites(Service::SetVariable).size());
    pcdbtest::DriverTest::TearDown();
  }

  ServiceCalls calls;
  imagekit::Database database_;
  EFI_GUID spaceA_{}, spaceB_{};
  // Static because the test framework creates a new fixture object for each test, while the
  // summary at the end covers the suite.
  static inline size_t injected_[3] = {0, 0, 0};
  static inline size_t sites_[3] = {0, 0, 0};
};

TEST_F(WorkloadSweep, TheWorkloadPassesItsChecksWithoutFaults) {
  BootWorkload();
  WorkloadRun run(*driver, calls, database_);
  run.RunAll(Steps());
  EXPECT_FALSE(run.injectedAny);
  // The workload composed the two absent variables.
  EXPECT_TRUE(platform().variable(u"Fresh", pcdbtest::ToEfiGuid(kVendor)).has_value());
  // "Sku3" can only come from the write of SkuHii while SKU 3 was active, so this also shows that
  // the SKU switch took effect.
  EXPECT_TRUE(platform().variable(u"Sku3", pcdbtest::ToEfiGuid(kVendor)).has_value());
}

// The sweeps below fail every use the workload makes: that covers every call site of the driver
// only if the workload reaches each one. Start-up without the PEI image allocates the empty PEI
// header, a site no start with the workload's PEI image reaches: that boot joins the count.
TEST_F(WorkloadSweep, TheWorkloadReachesEveryCallSiteOfTheDriver) {
  BootWorkload();
  WorkloadRun run(*driver, calls, database_);
  run.RunAll(Steps());
  ASSERT_FALSE(HasFailure());
  imagekit::Database dxeOnly = database_;
  // Without a PEI image there is nothing to hold PEI tokens, so they all move to the DXE image.
  for (imagekit::Token &token : dxeOnly.tokens) token.phase = Phase::Dxe;
  // The same counter watches this second boot, so its sites are added to those of the first run.
  Boot(dxeOnly, {.peiHob = false, .beforeBoot = [this](hostfw::Platform &p) {
                   SeedVariables(p);
                   calls.Watch(p);
                 }});
  ASSERT_EQ(driver->status, EFI_SUCCESS);
  for (Service service : {Service::Allocation, Service::GetVariable, Service::SetVariable}) {
    SCOPED_TRACE(reliability::ServiceName(service));
    const std::vector<std::string> expected = reliability::DriverCallSites(service);
    std::string reached;
    for (uintptr_t site : calls.Sites(service)) reached += "\n  " + reliability::DescribeSite(site);
    std::string listed;
    for (const std::string &site : expected) listed += "\n  " + site;
    // Compares the numbers of sites only; the message lists both sets, so that a missing one can
    // be found by name.
    EXPECT_EQ(calls.Sites(service).size(), expected.size())
        << "reached:" << reached << "\nthe driver's call sites:" << listed;
  }
}

TEST_F(WorkloadSweep, EveryFailingAllocation) { Sweep(Service::Allocation, EFI_OUT_OF_RESOURCES); }

TEST_F(WorkloadSweep, EveryFailingGetVariable) {
  // EFI_NOT_FOUND is the special one: for a variable that exists, it leads a write to compose
  // where it would have patched, and Injecting relaxes the store check for that case.
  for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND}) {
    SCOPED_TRACE(status);
    Sweep(Service::GetVariable, status);
  }
}

// A SetVariable whose save of the backing file fails answers EFI_DEVICE_ERROR with the store
// unchanged: the driver sees it as any failed write, and the workload's store check holds.
TEST_F(WorkloadSweep, EverySetVariableWhoseSaveFails) { Sweep(Service::SetVariable, EFI_DEVICE_ERROR, true); }

TEST_F(WorkloadSweep, EveryFailingSetVariable) {
  for (EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND}) {
    SCOPED_TRACE(status);
    Sweep(Service::SetVariable, status);
  }
}

}  // namespace
