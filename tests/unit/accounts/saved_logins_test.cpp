/*
 * Checks SavedLogins as a plain value in memory, without a file or threads. Accounts are an
 * ordered list of names with optional cookies, and the selection is a position in that list, so
 * the tests pin places as much as contents. They follow what assigning, removing and merging do to
 * order, cookies and selection.
 */
#include "accounts/saved_logins.h"

#include <gtest/gtest.h>

namespace fzw {
namespace {

using Pairs = std::vector<std::pair<std::string, SavedLogins::Cookie>>;

SavedLogins recordOf(Pairs pairs, int selected = -1, int version = 3) {
  SavedLogins record;
  record.pairs = std::move(pairs);
  record.selected = selected;
  record.version = version;
  return record;
}

TEST(SavedLoginsTest, NewRecordIsEmptyVersionThreeWithNothingSelected) {
  SavedLogins first;
  SavedLogins second;
  first.assign("alice", "c1");
  EXPECT_EQ(first.version, 3);
  EXPECT_EQ(first.selected, -1);
  EXPECT_TRUE(second.pairs.empty()) << "records must not share their map";
}

// A null cookie is a real value: assigning it to alice clears her cookie but keeps her account and
// place. The lookup returns nothing for an unknown name too, so only contains tells the two apart.
TEST(SavedLoginsTest, AssignKeepsPlaceOfKnownNameAndAppendsNewOnes) {
  SavedLogins record = recordOf({{"alice", "a"}, {"bob", std::nullopt}});
  record.assign("bob", "b");
  record.assign("carol", std::nullopt);
  record.assign("alice", std::nullopt);
  EXPECT_EQ(record.pairs, (Pairs{{"alice", std::nullopt}, {"bob", "b"}, {"carol", std::nullopt}}));
  EXPECT_EQ(record.cookieOf("bob"), "b");
  EXPECT_EQ(record.cookieOf("dave"), std::nullopt);
}

TEST(SavedLoginsTest, NamesCompareExactly) {
  SavedLogins record = recordOf({{"Alice", "a"}});
  EXPECT_TRUE(record.contains("Alice"));
  for (const char* other : {"alice", "Alice ", " Alice", "ALICE"}) {
    EXPECT_FALSE(record.contains(other)) << other;
  }
  record.remove("alice");
  EXPECT_TRUE(record.contains("Alice"));
}

TEST(SavedLoginsTest, SelectionIsAPositionThatRemovalsDoNotMove) {
  SavedLogins record = recordOf({{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}});
  record.select("c");
  EXPECT_EQ(record.selected, 2);
  record.select("nobody");
  EXPECT_EQ(record.selected, 2);
  record.remove("a");
  EXPECT_EQ(record.selected, 2) << "now names what was the fourth account";
  EXPECT_EQ(record.pairs[2].first, "d");
  record.remove("b");
  EXPECT_EQ(record.selected, 2) << "now past the last account";
  record.remove("absent");
  EXPECT_EQ(record.pairs.size(), 2u);
}

// The record called on is the stored one and is changed in place. Its order and version stay, and
// x survives though memory lacks it. Memory's null clears the cookie of a, and c and d are
// appended in memory's order.
TEST(SavedLoginsTest, LayOverKeepsStoredOrderTakesNewerCookiesAndSelection) {
  SavedLogins stored =
      recordOf({{"b", "file-b"}, {"x", "file-x"}, {"a", "file-a"}}, /*selected=*/0, /*version=*/5);
  const SavedLogins inMemory =
      recordOf({{"a", std::nullopt}, {"c", "mem-c"}, {"b", "mem-b"}, {"d", "mem-d"}}, 3);
  stored.layOver(inMemory);
  EXPECT_EQ(
      stored.pairs,
      (Pairs{
          {"b", "mem-b"}, {"x", "file-x"}, {"a", std::nullopt}, {"c", "mem-c"}, {"d", "mem-d"}}));
  EXPECT_EQ(stored.selected, 3);
  EXPECT_EQ(stored.version, 5);
}

}  // namespace
}  // namespace fzw
