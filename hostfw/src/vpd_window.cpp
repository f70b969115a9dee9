/*
 * Keeps one anonymous mapping at a fixed address and refills it on request. The first fill maps
 * it; each fill or clear then opens it for writing, changes it and returns it to read-only, so a
 * stray write between fills faults.
 */
#include "vpd_window.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <hostfw/platform.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace hostfw::detail {
namespace {

uint8_t *window = nullptr;

uint8_t *mapWindow() {
  // A second fixed mapping would collide with the first, so the first is kept and reused.
  if (window != nullptr) return window;
  void *wanted = reinterpret_cast<void *>(kVpdWindowBase);
  void *got = mmap(wanted, kVpdWindowSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED)
    throw std::runtime_error("hostfw: cannot map the VPD window at 0x70000000: " + std::string(std::strerror(errno)));
  // A kernel without MAP_FIXED_NOREPLACE takes the address as a hint and maps elsewhere when the
  // range is taken: never use such a mapping.
  if (got != wanted) {
    munmap(got, kVpdWindowSize);
    throw std::runtime_error("hostfw: the VPD window's range at 0x70000000 is already in use");
  }
  window = static_cast<uint8_t *>(got);
  return window;
}

// The window must already be mapped.
void setWritable(bool writable) {
  if (mprotect(window, kVpdWindowSize, writable ? PROT_READ | PROT_WRITE : PROT_READ) != 0)
    throw std::runtime_error("hostfw: mprotect of the VPD window failed: " + std::string(std::strerror(errno)));
}

}  // namespace

void fillVpdWindow(std::span<const uint8_t> bytes) {
  // Tested before anything is touched, so oversized content leaves the old bytes in place.
  if (bytes.size() > kVpdWindowSize) throw std::length_error("hostfw: VPD content larger than the 1 MiB window");
  mapWindow();
  setWritable(true);
  // Clears the tail of longer earlier content: 0x200 bytes after 0x1000 leave zeros from 0x200 on.
  std::memset(window, 0, kVpdWindowSize);
  if (!bytes.empty()) std::memcpy(window, bytes.data(), bytes.size());
  setWritable(false);
}

void clearVpdWindow() {
  if (window == nullptr) return;
  setWritable(true);
  std::memset(window, 0, kVpdWindowSize);
  setWritable(false);
}

}  // namespace hostfw::detail
