#include "notify/set_listeners.h"

#include "database/token_resolution.h"
#include "database/driver_state.h"
#include "notify/set_listener.h"
#include "platform/pool.h"

namespace {

// The token whose list a registration by number or by pair names, or 0.
GlobalTokenNumber ListenerToken(UINTN TokenNumber, const EFI_GUID *Guid) {
  const GlobalTokenNumber Token = Guid != nullptr ? MapExternalToken(Guid, TokenNumber) : GlobalTokenNumber{TokenNumber};
  return IsTokenNumber(Token.Value) ? Token : GlobalTokenNumber{0};
}

ListLink *ListOfToken(GlobalTokenNumber Token) { return &DriverState.NotifyLists[IndexOfToken(Token).Value]; }

// The live (not cancelled) node of the list that holds Callback, or NULL.
SetListener *FindListener(ListLink *Head, EFI_PCD_PROTOCOL_CALLBACK Callback) {
  for (ListLink *Link = ListFirst(Head); Link != Head; Link = ListNext(Head, Link)) {
    SetListener *Node = ListenerOf(Link);
    if (!Node->Cancelled && Node->Callback == Callback) {
      return Node;
    }
  }
  return nullptr;
}

// From Link on, the first node that this walk calls: one neither cancelled nor registered after
// the walk began. NULL at the end of the list.
SetListener *NextCallable(ListLink *Head, ListLink *Link, UINT64 WalkStart) {
  for (; Link != Head; Link = ListNext(Head, Link)) {
    SetListener *Node = ListenerOf(Link);
    if (!Node->Cancelled && Node->Sequence < WalkStart) {
      return Node;
    }
  }
  return nullptr;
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
  ListLink *Head = ListOfToken(Token);
  if (FindListener(Head, CallBackFunction) != nullptr) {
    return EFI_SUCCESS;
  }
  SetListener *Node = static_cast<SetListener *>(AllocateBuffer(sizeof(SetListener)));
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Callback = CallBackFunction;
  Node->Sequence = DriverState.NextListenerSequence++;
  Node->ActiveWalks = 0;
  Node->Cancelled = FALSE;
  ListAppend(Head, &Node->Link);
  return EFI_SUCCESS;
}

EFI_STATUS RemoveSetListener(UINTN TokenNumber, const EFI_GUID *Guid, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  ScopedServiceLock Lock(&DriverState.ServiceLock);
  const GlobalTokenNumber Token = ListenerToken(TokenNumber, Guid);
  if (Token.Value == 0) {
    return EFI_NOT_FOUND;
  }
  SetListener *Node = FindListener(ListOfToken(Token), CallBackFunction);
  if (Node == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Node->ActiveWalks != 0) {
    // A walk is calling it and will step on from it: it stays linked until the last walk leaves.
    Node->Cancelled = TRUE;
    return EFI_SUCCESS;
  }
  ListUnlink(&Node->Link);
  ReleaseBuffer(Node);
  return EFI_SUCCESS;
}

// Steps through the list under the lock and calls each callback outside it, so that callbacks may
// use every service, registration and cancellation of this very list included. The node being
// called is held by the walk (ActiveWalks), which keeps it and therefore the walk's position valid.
void NotifySetListeners(UINT32 ExternalNumber, const EFI_GUID *Guid, GlobalTokenNumber Token, void *Data,
                        UINTN DataSize) {
  if (!IsTokenNumber(Token.Value)) {
    return;
  }
  const UINTN CallBackToken = Guid != nullptr ? static_cast<UINTN>(ExternalNumber) : Token.Value;
  ListLink *Head = ListOfToken(Token);
  ScopedServiceLock Lock(&DriverState.ServiceLock);
  const UINT64 WalkStart = DriverState.NextListenerSequence;
  SetListener *Node = NextCallable(Head, ListFirst(Head), WalkStart);
  while (Node != nullptr) {
    ++Node->ActiveWalks;
    {
      ScopedServiceUnlock Outside(Lock);
      // A notification that ran as the TPL dropped may have cancelled it just now.
      if (!Node->Cancelled) {
        Node->Callback(Guid, CallBackToken, Data, DataSize);
      }
    }
    Node = NextCallable(Head, LeaveListener(Head, Node), WalkStart);
  }
}
