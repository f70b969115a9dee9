// DriverState: the one process-wide record of the assembled database.
#pragma once

#include <pcdb_format/token_numbers.h>
#include "platform/list.h"
#include "platform/service_lock.h"

#include <uefi/uefi.h>

struct LookupIndexRecord;

// A write-guard argument copy that the driver keeps (guard/kept_copies.h).
struct KeptCopy;

// Where the last GetNextToken step of a space ended: the space (by value), the image and map entry
// it yielded, and the external number it returned. Valid is FALSE until a step ends on an entry.
struct WalkCursor {
  EFI_GUID Space;
  UINT32 ExternalNumber;
  UINT32 Entry;
  ImageChoice Image;
  BOOLEAN Valid;
};

struct DriverStateRecord {
  UINT8 *PeiImage;  // in its HOB, or a zero-filled 72-byte header
  UINT8 *DxeImage;  // the expanded copy
  UINT32 PeiTokenCount;
  UINT32 DxeTokenCount;
  UINT32 TokenTotal;
  UINT32 PeiPlainTokenCount;
  UINT32 DxePlainTokenCount;
  BOOLEAN PeiImageEmpty;
  BOOLEAN PeiExternalMapEmpty;
  BOOLEAN DxeExternalMapEmpty;
  // Every set-callback registration, of every token, in registration order (notify/), and a bit
  // per token, set while the token has a registration that is not cancelled: a write to a token
  // whose bit is clear touches no list.
  ListLink SetListeners;
  UINT64 *WatchedTokens;  // (TokenTotal + 63) / 64 words, bit t - 1 for token t
  // The sequence number the next set-callback registration receives; read and changed under the
  // lock only.
  UINT64 NextListenerSequence;
  // The last space walk step, under the ServiceLock (catalogue/token_walk.cpp).
  WalkCursor LastWalkStep;
  const EFI_GUID **SpaceScratch;
  UINTN SpaceScratchCount;
  ServiceLockRecord ServiceLock;
  EFI_HANDLE ServiceHandle;
  // Byte spans of the resident images (PEI: the HOB's data length; DXE: after expansion).
  UINT32 PeiSpan;
  UINT32 DxeSpan;
  // Aligned copies of variable names and vendor GUIDs handed to the write-guard provider.
  KeptCopy *GuardCopies;
  // What the lookups would otherwise rescan, built once at start-up (database/lookup_index.h): the
  // descriptor (LookupIndexDescriptor, zero until start-up; LookupIndex points to it once built)
  // and the tables in one pool buffer of LookupIndexBytes bytes.
  static LookupIndexRecord LookupIndexDescriptor;
  LookupIndexRecord *LookupIndex;
  void *LookupIndexBlock;
  UINTN LookupIndexBytes;
};

extern DriverStateRecord DriverState;
