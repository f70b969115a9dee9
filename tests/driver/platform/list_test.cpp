#include "platform/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<ListLink *> Walk(ListLink *head) {
  std::vector<ListLink *> order;
  for (ListLink *link = ListFirst(head); link != head; link = ListNext(head, link)) order.push_back(link);
  return order;
}

// The backward links must mirror the forward ones, or a later append or unlink corrupts the list.
std::vector<ListLink *> WalkBackward(ListLink *head) {
  std::vector<ListLink *> order;
  for (ListLink *link = head->Backward; link != head; link = link->Backward) order.insert(order.begin(), link);
  return order;
}

TEST(List, AppendedLinksAreWalkedInAppendOrderBothWays) {
  ListLink head, a, b, c;
  ListInit(&head);
  EXPECT_TRUE(Walk(&head).empty());
  ListAppend(&head, &a);
  ListAppend(&head, &b);
  ListAppend(&head, &c);
  const std::vector<ListLink *> expected{&a, &b, &c};
  EXPECT_EQ(Walk(&head), expected);
  EXPECT_EQ(WalkBackward(&head), expected);
}

TEST(List, UnlinkingTheMiddleLinkReturnsItsSuccessorAndKeepsTheOthers) {
  ListLink head, a, b, c;
  ListInit(&head);
  for (ListLink *link : {&a, &b, &c}) ListAppend(&head, link);
  EXPECT_EQ(ListUnlink(&b), &c);
  const std::vector<ListLink *> expected{&a, &c};
  EXPECT_EQ(Walk(&head), expected);
  EXPECT_EQ(WalkBackward(&head), expected);
  // The unlinked link keeps its own fields, so a walk standing on it can still step on.
  EXPECT_EQ(b.Forward, &c);
  EXPECT_EQ(b.Backward, &a);
}

TEST(List, UnlinkingTheOnlyLinkLeavesTheHeadEmpty) {
  ListLink head, a;
  ListInit(&head);
  ListAppend(&head, &a);
  EXPECT_EQ(ListUnlink(&a), &head);
  EXPECT_EQ(head.Forward, &head);
  EXPECT_EQ(head.Backward, &head);
}

}  // namespace
