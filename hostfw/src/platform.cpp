/*
 * Ties the simulated firmware together behind Platform, whose methods mostly forward to the parts
 * held in one Environment. Setup calls collect HOBs, files and options; the first boot turns them
 * into a HOB list and installs the volume, and each boot then creates an image handle and calls
 * the entry point. Services reach the same state through the process-wide liveEnvironment pointer,
 * which is why a second Platform is refused. HOBs can be added only before the first boot, while
 * files and fault injection may change later.
 */
#include <hostfw/platform.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <pcdb/write_guard_protocol.h>

#include "crc32.h"
#include "environment.h"
#include "vpd_window.h"

namespace hostfw {
namespace detail {

// Set in the Environment constructor and cleared in its destructor. It does not own the object.
Environment *liveEnvironment = nullptr;

Environment &activeEnvironment() {
  if (liveEnvironment == nullptr) {
    std::fputs("hostfw: a firmware service was called with no Platform alive\n", stderr);
    std::abort();
  }
  return *liveEnvironment;
}

bool environmentAlive() { return liveEnvironment != nullptr; }

Environment::Environment() {
  liveEnvironment = this;
  // Lets the protocol database learn of a closed event. The listener captures this, which stays
  // valid because an Environment can be neither copied nor moved.
  events.onClose([this](EFI_EVENT event) { protocols.eventClosed(event); });
  buildServiceTables(*this);
}

Environment::~Environment() {
  // Nobody can read faults() any more: what the last pool check finds goes to stderr.
  const size_t known = faults.all().size();
  // Releasing the pool can add faults, and only those past the count taken above are printed.
  // Earlier ones could already be read through faults().
  pool.releaseAll();
  for (size_t i = known; i < faults.all().size(); ++i)
    std::fprintf(stderr, "hostfw: at Platform destruction: %s\n", faults.all()[i].c_str());
  // The window lies outside this object, so its contents would otherwise outlive the Platform that
  // filled it.
  if (vpdFilled) clearVpdWindow();
  liveEnvironment = nullptr;
}

}  // namespace detail

struct Platform::Impl {
  detail::Environment env;
};

namespace {

// Kept as named objects because the calls below pass the GUIDs by address.
const EFI_GUID kHobListGuid = EFI_HOB_LIST_GUID;
const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kFirmwareVolume2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
const EFI_GUID kWriteGuardGuid = VARIABLE_WRITE_GUARD_PROTOCOL_GUID;

// The builder's limit of 65528 bytes less the 8-byte header: 65520. Checking against it when a HOB
// is added makes an oversized one fail there and not later in boot().
constexpr size_t kLargestHobBody = 0xFFF8 - sizeof(EFI_HOB_GENERIC_HEADER);

// Guards the setters whose effect would be lost, since the list is built once, in the first
// boot().
void requireNotBooted(const detail::Environment &env, const char *what) {
  if (env.booted) throw std::logic_error(std::string("hostfw: ") + what + " after boot(): the HOB list is handed over");
}

}  // namespace

Platform::Platform() {
  // Checked before any part is built: the parts register themselves process-wide as they are made.
  if (detail::environmentAlive()) throw std::logic_error("hostfw: only one Platform may exist at a time");
  impl_ = std::make_unique<Impl>();
}
// Defaulted here, after Impl is defined, because deleting an Impl needs the complete type.
Platform::~Platform() = default;

// Allowed after boot() too, as ReadSection searches the files on each call. A duplicate name
// throws.
void Platform::addFirmwareFile(const EFI_GUID &fileName, std::vector<Section> sections) {
  impl_->env.volume.addFile(fileName, std::move(sections));
}

// Read anew by each boot(), so a change affects images started later and not the device path of
// one already described.
void Platform::setDriverFile(const EFI_GUID &fileName) { impl_->env.driverFile = fileName; }

void Platform::addGuidHob(const EFI_GUID &name, std::vector<uint8_t> data) {
  detail::Environment &env = impl_->env;
  requireNotBooted(env, "addGuidHob");
  // The name takes 16 of the 65520 body bytes, which leaves 65504 for data.
  if (data.size() > kLargestHobBody - sizeof(EFI_GUID)) throw std::length_error("hostfw: GUID HOB data too large");
  // Stored as name followed by data, the same form addHob() accepts for this type, so boot() can
  // treat both alike.
  std::vector<uint8_t> body(sizeof(EFI_GUID));
  std::memcpy(body.data(), &name, sizeof(EFI_GUID));
  body.insert(body.end(), data.begin(), data.end());
  env.hobs.emplace_back(EFI_HOB_TYPE_GUID_EXTENSION, std::move(body));
}

void Platform::addHob(UINT16 type, std::vector<uint8_t> body) {
  detail::Environment &env = impl_->env;
  requireNotBooted(env, "addHob");
  if (body.size() > kLargestHobBody) throw std::length_error("hostfw: HOB body too large");
  // A second PHIT or an early end marker would break the list's layout, so both are refused before
  // anything is stored.
  if (type == EFI_HOB_TYPE_HANDOFF || type == EFI_HOB_TYPE_END_OF_HOB_LIST)
    throw std::invalid_argument("hostfw: the PHIT and the end marker are placed by boot()");
  // boot() lays a GUID-extension HOB out from the name its body starts with.
  if (type == EFI_HOB_TYPE_GUID_EXTENSION && body.size() < sizeof(EFI_GUID))
    throw std::invalid_argument("hostfw: a GUID-extension HOB's body starts with its 16-byte name; this one has " +
                                std::to_string(body.size()) + " bytes");
  env.hobs.emplace_back(type, std::move(body));
}

void Platform::omitHobList() {
  requireNotBooted(impl_->env, "omitHobList");
  impl_->env.omitHobList = true;
}

// Not limited to the time before boot(), because each boot() decides afresh whether to install the
// protocol.
void Platform::omitLoadedImage() { impl_->env.omitLoadedImage = true; }

void Platform::setSystemTableRevision(UINT32 revision) {
  EFI_SYSTEM_TABLE &table = impl_->env.systemTable;
  table.Hdr.Revision = revision;
  // The revision is part of the header under the CRC, so the old checksum no longer holds once it
  // changes.
  detail::sealTableHeader(table);
}

void Platform::fillVpdWindow(std::span<const uint8_t> bytes) {
  detail::fillVpdWindow(bytes);
  // Set only after the fill has returned, and it tells the destructor that there is a window to
  // clear.
  impl_->env.vpdFilled = true;
}

// Can be called several times: the first call builds the HOB list and installs the volume, and
// later calls reuse both and only add an image. Returns what the entry point returned; failures in
// the setup itself throw.
EFI_STATUS Platform::boot(EFI_IMAGE_ENTRY_POINT entry) {
  if (entry == nullptr) throw std::invalid_argument("hostfw: boot() needs an image entry point");
  detail::Environment &env = impl_->env;
  if (!env.booted) {
    if (!env.omitHobList) {
      HobListBuilder builder;
      builder.phit();
      for (const auto &[type, body] : env.hobs) {
        if (type == EFI_HOB_TYPE_GUID_EXTENSION) {
          EFI_GUID name;
          // Copied out because a byte vector promises no alignment for a GUID. Both add methods
          // ensure that the body holds at least these 16 bytes.
          std::memcpy(&name, body.data(), sizeof name);
          builder.addGuidHob(name, std::span(body).subspan(sizeof name));
        } else {
          builder.addHob(type, body);
        }
      }
      std::vector<uint8_t> list = builder.end();
      // Storage in uint64_t gives the alignment a byte vector does not promise. The division is
      // exact because each HOB is a multiple of 8: with no added HOBs, a 56-byte PHIT and an
      // 8-byte end marker make 64 bytes, or 8 words.
      env.hobList.assign(list.size() / sizeof(uint64_t), 0);
      std::memcpy(env.hobList.data(), list.data(), list.size());
      // Must follow the copy, since it writes the address of this very storage into the PHIT.
      // Resizing hobList afterwards would leave that address and the configuration table entry
      // dangling.
      HobListBuilder::relocate({reinterpret_cast<uint8_t *>(env.hobList.data()), list.size()});
      EFI_GUID guid = kHobListGuid;
      // The GUID is copied into the entry, so a local will do. Both arguments are non-null, which
      // rules out the two error returns.
      env.configuration.install(&guid, env.hobList.data());
    }
    // The handle starts null, which asks for a new one. It is kept in env because each image
    // booted from a file names it as its device.
    EFI_STATUS status = env.protocols.installProtocolInterface(&env.volumeHandle, &kFirmwareVolume2Guid,
                                                               EFI_NATIVE_INTERFACE, env.volume.protocol(), false);
    if (status != EFI_SUCCESS) throw std::runtime_error("hostfw: cannot install the firmware volume");
    // Reached only when the setup succeeded, so after a throw above, the next boot() goes through
    // the setup again.
    env.booted = true;
  }

  // Every image gets its own handle; without a loaded image it is a handle with no protocol.
  EFI_HANDLE image = env.protocols.createPinnedHandle();
  if (!env.omitLoadedImage) {
    // Held through a pointer so that the object keeps its address when the vector grows. The
    // installed protocol and its FilePath both point into it.
    auto &loaded = env.loadedImages.emplace_back(std::make_unique<detail::LoadedImage>());
    detail::describeLoadedImage(*loaded, &env.systemTable, entry, env.volumeHandle, env.driverFile);
    // Here the handle is already set, so the protocol is added to the image's own handle.
    EFI_STATUS status = env.protocols.installProtocolInterface(&image, &kLoadedImageGuid, EFI_NATIVE_INTERFACE,
                                                               &loaded->protocol, false);
    if (status != EFI_SUCCESS) throw std::runtime_error("hostfw: cannot install the loaded image protocol");
  }
  // Stored before the entry point runs, so imageHandle() already answers for this image during its
  // start. It names the latest image booted.
  env.imageHandle = image;

  // A wrong TPL is only recorded, both here and after the return; it neither stops the image nor
  // changes the result, and the level is not reset.
  if (env.events.current() != TPL_APPLICATION)
    env.faults.add("boot() at TPL %zu: the dispatcher starts images at TPL_APPLICATION", size_t(env.events.current()));
  const EFI_STATUS result = entry(image, &env.systemTable);
  if (env.events.current() != TPL_APPLICATION)
    env.faults.add("the image entry point returned at TPL %zu, not TPL_APPLICATION", size_t(env.events.current()));
  return result;
}

void *Platform::locateInterface(const EFI_GUID &protocol) {
  void *interface = nullptr;
  // Turns any failed lookup into nullptr, whatever its status.
  return impl_->env.protocols.locateProtocol(&protocol, nullptr, &interface) == EFI_SUCCESS ? interface : nullptr;
}

EFI_SYSTEM_TABLE *Platform::systemTable() { return &impl_->env.systemTable; }
EFI_BOOT_SERVICES *Platform::bootServices() { return &impl_->env.bootServices; }
EFI_RUNTIME_SERVICES *Platform::runtimeServices() { return &impl_->env.runtimeServices; }
EFI_HANDLE Platform::imageHandle() { return impl_->env.imageHandle; }
EFI_HANDLE Platform::volumeHandle() { return impl_->env.volumeHandle; }
EFI_TPL Platform::currentTpl() const { return impl_->env.events.current(); }

std::vector<EFI_HANDLE> Platform::handlesWith(const EFI_GUID &protocol) {
  return impl_->env.protocols.handlesWith(protocol);
}

std::vector<EFI_GUID> Platform::protocolsOn(EFI_HANDLE handle) { return impl_->env.protocols.protocolsOn(handle); }
size_t Platform::eventCount() const { return impl_->env.events.count(); }
size_t Platform::protocolNotifyCount() const { return impl_->env.protocols.notifyCount(); }
PoolStats Platform::pool() const { return impl_->env.pool.stats(); }
std::vector<PoolBlock> Platform::outstandingBlocks() const { return impl_->env.pool.blocks(); }
void Platform::checkPool() { impl_->env.pool.checkAll(); }
const std::vector<std::string> &Platform::faults() const { return impl_->env.faults.all(); }
void Platform::clearFaults() { impl_->env.faults.clear(); }

void Platform::failAllocation(size_t nth) { impl_->env.pool.failNth(nth); }
void Platform::failAllocationsAfter(size_t n) { impl_->env.pool.failAfter(n); }
// Stays in force for each otherwise valid read until clearFaultInjection() or a call with
// EFI_SUCCESS, and failCreateEvent() works in the same way. The methods with nth count calls
// instead.
void Platform::failReadSection(EFI_STATUS status) { impl_->env.volume.failReadSection(status); }
void Platform::failCreateEvent(EFI_STATUS status) { impl_->env.events.failCreate(status); }
void Platform::failInstallProtocol(size_t nth, EFI_STATUS status) { impl_->env.protocols.failInstall(nth, status); }
void Platform::failGetVariable(size_t nth, EFI_STATUS status) { impl_->env.variables.failGet(nth, status); }
void Platform::failSetVariable(size_t nth, EFI_STATUS status) { impl_->env.variables.failSet(nth, status); }

// Ends the injected failures in each part that has them. Faults already recorded stay until
// clearFaults().
void Platform::clearFaultInjection() {
  detail::Environment &env = impl_->env;
  env.pool.clearInjection();
  env.volume.clearInjection();
  env.events.clearInjection();
  env.protocols.clearInjection();
  env.variables.clearInjection();
}

EFI_STATUS Platform::setVariable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                                 std::span<const uint8_t> data) {
  return impl_->env.variables.setDirect(name, guid, attributes, data.data(), data.size());
}

// Returns a copy of the attributes and data, so the result stays valid when the variable is later
// changed or deleted. A missing variable gives an empty optional, which differs from one found
// with no data.
std::optional<std::pair<UINT32, std::vector<uint8_t>>> Platform::variable(const std::u16string &name,
                                                                          const EFI_GUID &guid) const {
  const detail::StoredVariable *found = impl_->env.variables.find(name, guid);
  if (found == nullptr) return std::nullopt;
  return std::make_pair(found->attributes, found->data);
}

// A snapshot by value, in the order the store lists its variables; later writes do not show in it.
std::vector<std::tuple<std::u16string, EFI_GUID, UINT32, std::vector<uint8_t>>> Platform::variables() const {
  std::vector<std::tuple<std::u16string, EFI_GUID, UINT32, std::vector<uint8_t>>> result;
  for (const detail::StoredVariable &v : impl_->env.variables.all())
    result.emplace_back(v.name, v.guid, v.attributes, v.data);
  return result;
}

void Platform::setVariableQuota(size_t bytes) { impl_->env.variables.setQuota(bytes); }
void Platform::useBackingFile(const std::string &path) { impl_->env.variables.useBackingFile(path); }
void Platform::failVariableSave(size_t nth) { impl_->env.variables.failSave(nth); }
const std::vector<VariableCall> &Platform::variableCalls() const { return impl_->env.variables.calls(); }

void Platform::onVariableCall(std::function<void(const VariableCall &)> hook) {
  impl_->env.variables.onCall(std::move(hook));
}

EFI_HANDLE Platform::installWriteGuard() {
  detail::Environment &env = impl_->env;
  // Null on each call, so each guard instance gets a new handle and several can exist side by
  // side.
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = env.protocols.installProtocolInterface(&handle, &kWriteGuardGuid, EFI_NATIVE_INTERFACE,
                                                             env.guards.addInstance(), false);
  if (status != EFI_SUCCESS) throw std::runtime_error("hostfw: cannot install the write-guard protocol");
  return handle;
}

const std::vector<std::pair<std::u16string, EFI_GUID>> &Platform::writeGuardRequests(size_t instance) const {
  return impl_->env.guards.requests(instance);
}

void Platform::lockWriteGuards() { impl_->env.guards.lock(); }

}  // namespace hostfw
