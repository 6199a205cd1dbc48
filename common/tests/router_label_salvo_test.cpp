/*
 * Checks how SalvoOperation and Label are read from JSON and written back, above all what happens
 * to values of the wrong type or range. Numbers lose their fraction, and a salvo number, user id
 * or label index that is no usable 32-bit number becomes 0 and does not fail the load.
 */
#include <gtest/gtest.h>

#include "common/router/Label.h"
#include "common/router/SalvoOperation.h"
#include "common/tests/RouterFixtures.h"

TEST(RouterSalvoOperation, WritesUserIDOnlyWhenSet) {
  SalvoOperation op;
  op.salvos = {12};
  EXPECT_EQ(printed(op.toJSON()), R"({"salvo":[12]})");
  op.setUserID(257);
  EXPECT_EQ(printed(op.toJSON()), R"({"salvo":[12],"userID":257})");
  EXPECT_EQ(printed(SalvoOperation().toJSON()), R"({"salvo":[]})");
}

TEST(RouterSalvoOperation, ReadsNumbersAndTakesAnythingElseAsZero) {
  SalvoOperation op;
  op.salvos = {1};
  CJSONPtr json = parseCJSONPtr(R"({"salvo":[4, 3.7, "x", 1e20, -2], "userID": 259})");
  EXPECT_EQ(op.fromJSON(json.get()), 0);
  // Loading appends, so the 1 set beforehand stays in front. 3.7 is cut to 3, while "x" and 1e20
  // become 0 and still take up a place.
  EXPECT_EQ(op.salvos, (std::vector<int32_t>{1, 4, 3, 0, 0, -2}));
  EXPECT_TRUE(op.hasUserID);
  EXPECT_EQ(op.userID, 259);

  // No "salvo" array and no user: nothing is added and no user is set.
  SalvoOperation none;
  CJSONPtr odd = parseCJSONPtr(R"({"salvo": {"a": 1}})");
  EXPECT_EQ(none.fromJSON(odd.get()), 0);
  EXPECT_TRUE(none.salvos.empty());
  EXPECT_FALSE(none.hasUserID);
  CJSONPtr far = parseCJSONPtr(R"({"userID": 1e12})");
  EXPECT_EQ(none.fromJSON(far.get()), 0);
  // A user id out of range counts as present with the value 0, which differs from having no user
  // at all.
  EXPECT_TRUE(none.hasUserID);
  EXPECT_EQ(none.userID, 0);
}

TEST(RouterLabel, FromJSON) {
  // The label starts as 9, "old" to show what a failed load touches. An input that is not an array
  // of exactly two elements changes nothing. After that check the index is stored first, so a bad
  // name leaves the new index beside the old name.
  const struct {
    const char* json;
    int result;
    int index;
    const char* name;
  } cases[] = {
      {R"([3, "Cam 1"])", 0, 3, "Cam 1"},
      {R"([3, 4])", -1, 3, "old"},  // the index is taken all the same
      {R"([3])", -1, 9, "old"},
      {R"([3, "a", "b"])", -1, 9, "old"},
      {R"({"0": 3, "1": "a"})", -1, 9, "old"},
      {R"(["x", "a"])", 0, 0, "a"},
      {R"([4294967296, "a"])", 0, 0, "a"},  // beyond 32 bits: not a usable index
      {R"([-7.9, ""])", 0, -7, ""},
  };
  for (const auto& c : cases) {
    Label label(9, "old");
    CJSONPtr json = parseCJSONPtr(c.json);
    EXPECT_EQ(label.fromJSON(json.get()), c.result) << c.json;
    EXPECT_EQ(label.index, c.index) << c.json;
    EXPECT_EQ(label.name, c.name) << c.json;
  }
  EXPECT_EQ(Label(9, "old").fromJSON(nullptr), -1);
}

TEST(RouterLabel, WritesTheCompactForm) {
  // Quotes inside a name have to come out escaped.
  EXPECT_EQ(printed(Label(3, "Cam \"1\"").toJSON()), R"([3,"Cam \"1\""])");
  EXPECT_EQ(printed(Label().toJSON()), R"([0,""])");
  Label copy = Label(5, "x");
  EXPECT_EQ(copy, Label(5, "x"));
  EXPECT_NE(copy, Label(5, "y"));
}
