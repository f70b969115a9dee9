/*
 * Counts the driver's calls of pool allocation and of the variable services by putting hooks into
 * the platform's service tables. A hook walks the stack to find the calling place, runs the saved
 * original, and reports place and status to the one live ServiceCalls object, which it reaches
 * through a file-level pointer. Watch has to run on a platform before its calls are seen, and Arm
 * starts a new count. The hooks inject no failure themselves; they only notice one. Separately,
 * the driver's sources are searched for the same calls, and an address can be turned into readable
 * text.
 */
#include "service_calls.h"

#include "platform/pool.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>

namespace reliability {

const char *ServiceName(Service service) {
  switch (service) {
    case Service::Allocation:
      return "AllocatePool";
    case Service::GetVariable:
      return "GetVariable";
    case Service::SetVariable:
      return "SetVariable";
  }
  // Reached only with a value outside the enumeration.
  return "?";
}

namespace {

// The table entries are plain function pointers without a context argument, so the hooks find
// their watcher here. While it is null they just forward the call.
ServiceCalls *live = nullptr;
// The originals are kept outside the watcher because a hooked table can outlive it and still has
// to reach the real service.
EFI_ALLOCATE_POOL originalAllocatePool = nullptr;
EFI_GET_VARIABLE originalGetVariable = nullptr;
EFI_SET_VARIABLE originalSetVariable = nullptr;

// The address range of an exported function (the suite exports its symbols for this).
struct Range {
  // The end is exclusive, and a default range is empty and holds no address.
  uintptr_t begin = 0, end = 0;
  bool Holds(const void *address) const {
    const auto at = reinterpret_cast<uintptr_t>(address);
    return at >= begin && at < end;
  }
};

Range RangeOf(const void *function) {
  Dl_info info;
  void *symbolEntry = nullptr;
  // The lookup can succeed without finding a symbol, so the entry is checked as well. Its size is
  // what gives the end of the range: a function at 0x1000 with size 0x40 covers 0x1000 to 0x103F.
  if (dladdr1(function, &info, &symbolEntry, RTLD_DL_SYMENT) == 0 || symbolEntry == nullptr)
    throw std::logic_error("a pool helper is not exported; link the suite with ENABLE_EXPORTS");
  const auto begin = reinterpret_cast<uintptr_t>(info.dli_saddr);
  return {begin, begin + static_cast<const ElfW(Sym) *>(symbolEntry)->st_size};
}

// The first return address past the hook (`hook`, the range of the calling hook) that lies
// outside the pool helpers: the driver's call site. Frames before the hook's own (backtrace
// itself, a sanitizer's interceptor of it, this function) are passed over.
uintptr_t CallSite(const Range &hook) {
  // Looked up once, on the first call, and kept for later ones.
  static const Range helpers[] = {RangeOf(reinterpret_cast<const void *>(&AllocateBuffer)),
                                  RangeOf(reinterpret_cast<const void *>(&AllocateZeroedBuffer)),
                                  RangeOf(reinterpret_cast<const void *>(&AllocateCopiedBuffer))};
  // A calling place deeper than 12 frames is not found and gives 0.
  void *frames[12];
  const int count = backtrace(frames, 12);
  int i = 0;
  while (i < count && !hook.Holds(frames[i])) ++i;
  // For the frames CallSite, hook, AllocateCopiedBuffer, driver, the search above stops at index
  // 1; index 2 is a helper and is skipped, and index 3 is returned. If the hook was not found, i
  // is already at count and the loop does not run.
  for (++i; i < count; ++i) {
    const bool helper =
        std::any_of(std::begin(helpers), std::end(helpers), [&](const Range &r) { return r.Holds(frames[i]); });
    if (!helper) return reinterpret_cast<uintptr_t>(frames[i]);
  }
  return 0;
}

}  // namespace

// A struct of static functions, so that they fit the service tables and, as a friend of
// ServiceCalls, can still call its private Record.
struct ServiceHooks {
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
    static const Range self = RangeOf(reinterpret_cast<const void *>(&ServiceHooks::AllocatePool));
    const uintptr_t site = CallSite(self);
    const EFI_STATUS status = originalAllocatePool(type, size, buffer);
    // Recorded after the original has run, because Record needs the status. The caller gets that
    // status unchanged.
    if (live != nullptr) live->Record(Service::Allocation, site, status);
    return status;
  }
  static EFI_STATUS EFIAPI GetVariable(CHAR16 *name, EFI_GUID *guid, UINT32 *attributes, UINTN *size, void *data) {
    static const Range self = RangeOf(reinterpret_cast<const void *>(&ServiceHooks::GetVariable));
    const uintptr_t site = CallSite(self);
    const EFI_STATUS status = originalGetVariable(name, guid, attributes, size, data);
    // Every call counts, whatever its status: a size query followed by the actual read makes two.
    if (live != nullptr) live->Record(Service::GetVariable, site, status);
    return status;
  }
  static EFI_STATUS EFIAPI SetVariable(CHAR16 *name, EFI_GUID *guid, UINT32 attributes, UINTN size, void *data) {
    static const Range self = RangeOf(reinterpret_cast<const void *>(&ServiceHooks::SetVariable));
    const uintptr_t site = CallSite(self);
    const EFI_STATUS status = originalSetVariable(name, guid, attributes, size, data);
    if (live != nullptr) live->Record(Service::SetVariable, site, status);
    return status;
  }
};

ServiceCalls::ServiceCalls() {
  // Thrown before live is changed. The destructor does not run for an object whose constructor
  // threw, so the first watcher stays connected.
  if (live != nullptr) throw std::logic_error("one ServiceCalls at a time");
  live = this;
}

// The hooks remain in the tables and go on forwarding, but nothing is recorded any more.
ServiceCalls::~ServiceCalls() { live = nullptr; }

void ServiceCalls::Watch(hostfw::Platform &platform) {
  EFI_BOOT_SERVICES *boot = platform.bootServices();
  EFI_RUNTIME_SERVICES *runtime = platform.runtimeServices();
  // Every Platform's tables lead to the same EFIAPI entry points of hostfw.
  if (boot->AllocatePool != &ServiceHooks::AllocatePool) originalAllocatePool = boot->AllocatePool;
  // On a table that is already hooked the entry is the hook itself. Saving it as the original
  // would make the hook call itself without end, so the check allows Watch to be called again on
  // the same platform.
  if (runtime->GetVariable != &ServiceHooks::GetVariable) originalGetVariable = runtime->GetVariable;
  if (runtime->SetVariable != &ServiceHooks::SetVariable) originalSetVariable = runtime->SetVariable;
  boot->AllocatePool = &ServiceHooks::AllocatePool;
  runtime->GetVariable = &ServiceHooks::GetVariable;
  runtime->SetVariable = &ServiceHooks::SetVariable;
}

void ServiceCalls::Arm(Service service, size_t failing, EFI_STATUS status) {
  // Only the counts start over. The collected sites stay, so they add up over all the runs of a
  // sweep.
  for (size_t &count : calls_) count = 0;
  armed_ = service;
  failing_ = failing;
  status_ = status;
  injected_ = false;
}

void ServiceCalls::Record(Service service, uintptr_t site, EFI_STATUS status) {
  const size_t count = ++calls_[Index(service)];
  if (site != 0) sites_[Index(service)].insert(site);
  // Counts start at 1, so a failing value of 0 never matches. After arming GetVariable with 3 and
  // EFI_DEVICE_ERROR, only the third GetVariable call sets the flag, and only if it returned that
  // error.
  if (service == armed_ && count == failing_ && status == status_) injected_ = true;
}

std::vector<std::string> DriverCallSites(Service service) {
  namespace fs = std::filesystem;
  // The word boundary keeps longer names that merely end in one of these from matching, and the
  // open parenthesis leaves out plain mentions of a name.
  static const std::regex allocation(R"(\b(AllocateBuffer|AllocateZeroedBuffer|AllocateCopiedBuffer)\s*\()");
  static const std::regex getVariable(R"(\bGetVariable\s*\()");
  static const std::regex setVariable(R"(\bSetVariable\s*\()");
  const std::regex &call = service == Service::Allocation    ? allocation
                           : service == Service::GetVariable ? getVariable
                                                             : setVariable;
  const fs::path driver = PCDB_DRIVER_SOURCE_DIR;
  std::vector<std::string> sites;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(driver)) {
    const fs::path &path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
    const std::string relative = path.lexically_relative(driver).generic_string();
    // The helpers themselves: their callers are the sites.
    if (service == Service::Allocation && relative.starts_with("platform/pool.")) continue;
    std::ifstream in(path);
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
      // Without a comment on the line find gives npos, and substr then keeps the whole line.
      const std::string code = line.substr(0, line.find("//"));
      const auto matches = std::distance(std::sregex_iterator(code.begin(), code.end(), call), std::sregex_iterator());
      // Two calls on one line add the same entry twice, so the size of the list is the number of
      // calls.
      for (long i = 0; i < matches; ++i) sites.push_back(relative + ":" + std::to_string(number));
    }
  }
  // An empty list would let a comparison pass without checking anything, for example when the
  // directory is wrong.
  if (sites.empty()) throw std::logic_error("no call site found under " + driver.string());
  // Directory iteration has no fixed order, so sorting keeps the result the same from run to run.
  std::sort(sites.begin(), sites.end());
  return sites;
}

std::string DescribeSite(uintptr_t site) {
  Dl_info info;
  char text[64];
  // The bare address is the fallback for each later step that fails.
  std::snprintf(text, sizeof text, "%#zx", static_cast<size_t>(site));
  if (dladdr(reinterpret_cast<void *>(site), &info) == 0) return text;
  // The call instruction ends just before the return address.
  const uintptr_t offset = site - 1 - reinterpret_cast<uintptr_t>(info.dli_fbase);
  char command[512];
  std::snprintf(command, sizeof command, "addr2line -f -C -e '%s' %#zx 2>/dev/null", info.dli_fname,
                static_cast<size_t>(offset));
  // The deleter closes the pipe on every return path, and it is not called for a null pipe.
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command, "r"), pclose);
  if (!pipe) return text;
  char function[256] = "", where[256] = "";
  // With -f the tool prints the function name on one line and the file and line on the next, so
  // both reads must succeed.
  if (std::fgets(function, sizeof function, pipe.get()) == nullptr ||
      std::fgets(where, sizeof where, pipe.get()) == nullptr)
    return text;
  std::string result =
      std::string(function, std::strcspn(function, "\n")) + " (" + std::string(where, std::strcspn(where, "\n")) + ")";
  return result;
}

}  // namespace reliability
