// SetListener: one registration of one callback for one token, kept on the driver's one list of
// registrations.
#pragma once

#include "platform/list.h"

#include <uefi/uefi.h>

struct SetListener {
  ListLink Link;  // first field, so the link reached in a walk is the node itself
  EFI_PCD_PROTOCOL_CALLBACK Callback;
  UINTN TokenNumber;  // the token whose writes call it
  // Registration order: a walk calls only nodes registered before it began.
  UINT64 Sequence;
  // Walks that are calling this node's callback right now; while any is, the node stays linked.
  UINT32 ActiveWalks;
  // Cancelled while a walk was calling it: never called again, freed by the last walk to leave it.
  BOOLEAN Cancelled;
};

inline SetListener *ListenerOf(ListLink *Link) { return reinterpret_cast<SetListener *>(Link); }
