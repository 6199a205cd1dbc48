/*
 * Checks that the state of two controllers survives a trip to JSON and back with its keys in a
 * fixed order, and that a load replaces old values instead of merging into them.
 */
#include <gtest/gtest.h>

#include "common/client/MasterSystemDetails.h"

namespace {

MasterSystemDetails filled() {
  MasterSystemDetails d;
  d.primary = {"10.0.0.1", true, true, "1.2"};
  d.secondary = {"10.0.0.2", true, false, "1.3"};
  return d;
}

}  // namespace

TEST(MasterSystemDetails, JSONFormHasItsKeysInOrder) {
  EXPECT_EQ(MasterSystemDetails().toJSONString(),
            R"({"primary":{"ipAddress":"","present":false,"active":false,"version":""},)"
            R"("secondary":{"ipAddress":"","present":false,"active":false,"version":""}})");
  MasterSystemDetails back;
  // The tree is freed at the end of this statement, so back must hold its own copies when it is
  // compared.
  back.loadFromJSON(filled().toJSON().get());
  EXPECT_EQ(back, filled());
}

TEST(MasterSystemDetails, LoadingResetsEachControllerBeforeFillingIt) {
  struct Case {
    const char* name;
    const char* json;
    ControllerDetails primary;
    ControllerDetails secondary;
  };
  // A controller that is missing or not an object ends up with defaults. A field of the wrong type
  // falls back alone: the address 5 gives "", while the version "2" beside it is still read.
  const Case cases[] = {
      {"only present", R"({"primary":{"present":true}})", {"", true, false, ""}, {}},
      {"numeric address", R"({"primary":{"ipAddress":5,"version":"2"}})", {"", false, false, "2"}, {}},
      {"flags true only for JSON true", R"({"secondary":{"present":1,"active":"true"}})", {}, {}},
      {"controller not an object", R"({"primary":"10.0.0.9","secondary":[]})", {}, {}},
      {"full", R"({"primary":{"ipAddress":"a","present":true,"active":false,"version":"v"},)"
               R"("secondary":{"ipAddress":"b","present":false,"active":true,"version":"w"}})",
       {"a", true, false, "v"}, {"b", false, true, "w"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from filled values is what would expose a field that the load forgot to reset.
    MasterSystemDetails d = filled();
    CJSONPtr tree = parseCJSONPtr(c.json);
    d.loadFromJSON(tree.get());
    EXPECT_EQ(d.primary, c.primary);
    EXPECT_EQ(d.secondary, c.secondary);
  }
}

TEST(MasterSystemDetails, NullTreeChangesNothing) {
  MasterSystemDetails d = filled();
  // Unlike a tree in which a controller is missing, a null pointer resets nothing.
  d.loadFromJSON(nullptr);
  EXPECT_EQ(d, filled());
}
