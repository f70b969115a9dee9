#include "notify/set_listeners.h"

#include "database/driver_state.h"
#include "database/token_resolution.h"
#include "notify/set_listener.h"
#include "platform/pool.h"

namespace {

// The token whose list a registration by number or by pair names, or 0.
GlobalTokenNumber ListenerToken(UINTN TokenNumber, const EFI_GUID *Guid) {
  const GlobalTokenNumber Token =
      Guid != nullptr ? MapExternalToken(Guid, TokenNumber) : GlobalTokenNumber{TokenNumber};
  return IsTokenNumber(Token.Value) ? Token : GlobalTokenNumber{0};
}

// Token's bit in DriverState.WatchedTokens.
UINT64 &WatchWord(GlobalTokenNumber Token) { return DriverState.WatchedTokens[IndexOfToken(Token).Value / 64]; }
UINT64 WatchBit(GlobalTokenNumber Token) { return static_cast<UINT64>(1) << (IndexOfToken(Token).Value % 64); }

// The live (not cancelled) node of Token that holds Callback (any callback when Callback is
// NULL), or NULL.
SetListener *FindListener(GlobalTokenNumber Token, EFI_PCD_PROTOCOL_CALLBACK Callback) {
  ListLink *Head = &DriverState.SetListeners;
  for (ListLink *Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    SetListener *Node = ListenerOf(Link);
    if (!Node->Cancelled && Node->TokenNumber == Token.Value && (Callback == nullptr || Node->Callback == Callback)) {
      return Node;
    }
  }
  return nullptr;
}

// From Link on, the first node of Token that this walk calls: one neither cancelled nor
// registered after the walk began. NULL at the end of the list.
SetListener *NextCallable(ListLink *Head, ListLink *Link, GlobalTokenNumber Token, UINT64 WalkStart) {
  for (; Link != Head; Link = ListNext(Head, Link)) {
    SetListener *Node = ListenerOf(Link);
    if (!Node->Cancelled && Node->TokenNumber == Token.Value && Node->Sequence < WalkStart) {
      return Node;
    }
  }
  return nullptr;
}

// A node of Token is cancelled or gone: Token stays watched only while another of its nodes is live.
void RefreshWatch(GlobalTokenNumber Token) {
  if (FindListener(Token, nullptr) == nullptr) {
    WatchWord(Token) &= ~WatchBit(Token);
  }
}

// The walk is done with Node: take its successor, and free it if it was cancelled meanwhile and
// no other walk still holds it. Lock held.
ListLink *LeaveListener(ListLink *Head, SetListener *Node) {
  --Node->ActiveWalks;
  ListLink *Next = ListNext(Head, &Node->Link);
  if (Node->Cancelled && Node->ActiveWalks == 0) {
    ListUnlink(&Node->Link);
    ReleaseBuffer(Node);
  }
  return Next;
}

}  // namespace

EFI_STATUS AddSetListener(UINTN TokenNumber, const EFI_GUID *Guid, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  ScopedServiceLock Lock(&DriverState.ServiceLock);
  const GlobalTokenNumber Token = ListenerToken(TokenNumber, Guid);
  if (Token.Value == 0) {
    return EFI_NOT_FOUND;
  }
  if (FindListener(Token, CallBackFunction) != nullptr) {
    return EFI_SUCCESS;
  }
  SetListener *Node = static_cast<SetListener *>(AllocateBuffer(sizeof(SetListener)));
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Callback = CallBackFunction;
  Node->TokenNumber = Token.Value;
  Node->Sequence = DriverState.NextListenerSequence++;
  Node->ActiveWalks = 0;
  Node->Cancelled = FALSE;
  ListAppend(&DriverState.SetListeners, &Node->Link);
  WatchWord(Token) |= WatchBit(Token);
  return EFI_SUCCESS;
}

EFI_STATUS RemoveSetListener(UINTN TokenNumber, const EFI_GUID *Guid, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  ScopedServiceLock Lock(&DriverState.ServiceLock);
  const GlobalTokenNumber Token = ListenerToken(TokenNumber, Guid);
  if (Token.Value == 0) {
    return EFI_NOT_FOUND;
  }
  SetListener *Node = FindListener(Token, CallBackFunction);
  if (Node == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Node->ActiveWalks != 0) {
    // A walk is calling it and will step on from it: it stays linked until the last walk leaves.
    Node->Cancelled = TRUE;
  } else {
    ListUnlink(&Node->Link);
    ReleaseBuffer(Node);
  }
  RefreshWatch(Token);
  return EFI_SUCCESS;
}

// A token whose bit is clear has no live registration, and the write goes on at once: it reads one
// bit and no list. Reading the bit outside the lock is as if the write came before a registration
// that races it, which a walk would not call either. Otherwise the walk steps through the list
// under the lock and calls each callback outside it, so that callbacks may use every service,
// registration and cancellation of this very token included. The node being called is held by
// the walk (ActiveWalks), which keeps it and therefore the walk's position valid.
void NotifySetListeners(UINT32 ExternalNumber, const EFI_GUID *Guid, GlobalTokenNumber Token, void *Data,
                        UINTN DataSize) {
  if (!IsTokenNumber(Token.Value)) {
    return;
  }
  if ((WatchWord(Token) & WatchBit(Token)) == 0) {
    return;
  }
  const UINTN CallBackToken = Guid != nullptr ? static_cast<UINTN>(ExternalNumber) : Token.Value;
  ListLink *Head = &DriverState.SetListeners;
  ScopedServiceLock Lock(&DriverState.ServiceLock);
  const UINT64 WalkStart = DriverState.NextListenerSequence;
  SetListener *Node = NextCallable(Head, ListFirst(Head), Token, WalkStart);
  while (Node != nullptr) {
    ++Node->ActiveWalks;
    {
      ScopedServiceUnlock Outside(Lock);
      // A notification that ran as the TPL dropped may have cancelled it just now.
      if (!Node->Cancelled) {
        Node->Callback(Guid, CallBackToken, Data, DataSize);
      }
    }
    Node = NextCallable(Head, LeaveListener(Head, Node), Token, WalkStart);
  }
}
