// Circular doubly linked lists. A record kept on a list has its ListLink as its first field.
#pragma once

#include <uefi/base.h>

struct ListLink {
  ListLink *Forward;
  ListLink *Backward;
};

void ListInit(ListLink *Head);
void ListAppend(ListLink *Head, ListLink *Link);
ListLink *ListFirst(ListLink *Head);
ListLink *ListNext(ListLink *Head, ListLink *Link);
// Unlinks Link and returns the link that followed it; Link's own fields are left as they were.
ListLink *ListUnlink(ListLink *Link);
