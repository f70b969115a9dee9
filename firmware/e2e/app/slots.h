// The driver's Get and Set slots by route: by token number through PCD_TOKEN_SERVICE_PROTOCOL's
// Direct slots, or by (space GUID, external number) through PCD_TOKEN_SERVICE_PROTOCOL or
// EFI_PCD_PROTOCOL. The width picks the slot (1, 2, 4, 8); it need not be the token's own.
#pragma once

#include "fixture/fixture.h"

#include <uefi/uefi.h>

namespace e2e {

enum class Route { Direct, ServiceByGuid, PcdByGuid };

const char *RouteName(Route Via);

UINT64 ReadTyped(Route Via, const FixtureToken &Token, UINTN Width);
BOOLEAN ReadBoolean(Route Via, const FixtureToken &Token);
void *ReadPointer(Route Via, const FixtureToken &Token);
UINTN ReadSize(Route Via, const FixtureToken &Token);

EFI_STATUS WriteTyped(Route Via, const FixtureToken &Token, UINTN Width, UINT64 Value);
EFI_STATUS WriteBoolean(Route Via, const FixtureToken &Token, BOOLEAN Value);
EFI_STATUS WritePointer(Route Via, const FixtureToken &Token, UINTN *Size, void *Buffer);

}  // namespace e2e
