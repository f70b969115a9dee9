#include "platform/firmware_context.h"

// Constant-initialised (constinit checks it at compile time): no code runs before the image entry.
// All zero, so it takes no initialised data in pcdb.efi.
constinit FirmwareContextRecord FirmwareContext = {};
