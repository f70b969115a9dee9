/*
 * Circular lists whose head is itself a link: an empty head points at itself, so appending and
 * unlinking need no NULL case.
 */
#include "platform/list.h"

void ListInit(ListLink *Head) {
  Head->Forward = Head;
  Head->Backward = Head;
}

void ListAppend(ListLink *Head, ListLink *Link) {
  Link->Forward = Head;
  Link->Backward = Head->Backward;
  // Head->Backward still names the old last link here; overwriting it first would lose that link.
  Head->Backward->Forward = Link;
  Head->Backward = Link;
}

// Returns Head itself for an empty list, which is how a walk knows to stop.
ListLink *ListFirst(ListLink *Head) { return Head->Forward; }

ListLink *ListNext(ListLink *Head, ListLink *Link) {
  (void)Head;
  return Link->Forward;
}

ListLink *ListUnlink(ListLink *Link) {
  Link->Forward->Backward = Link->Backward;
  Link->Backward->Forward = Link->Forward;
  return Link->Forward;
}
