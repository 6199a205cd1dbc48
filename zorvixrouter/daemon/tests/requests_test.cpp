/*
 * Checks the request parameters that dbListsParam and dbLabelsParam build for the four
 * combinations of wanted sources and destinations, comparing the serialized JSON as text, so the
 * order of keys and array entries counts too.
 */
#include <gtest/gtest.h>

#include "zorvixrouter/daemon/ZorvixRequests.h"

namespace {

using namespace zorvix::router;

TEST(ZorvixRequests, DatabaseListsAndLabelsAskForWhatIsWanted) {
  const struct {
    bool sources, dests;
    const char* lists;
    const char* labels;
  } cases[] = {
      {true, true, R"({"objectName":["logicalSources","logicalDests","logicalSalvos"]})",
       R"({"objectName":["logicalDests","logicalSources"],"columnName":["id","name","category"]})"},
      {true, false, R"({"objectName":["logicalSources","logicalSalvos"]})",
       R"({"objectName":["logicalSources"],"columnName":["id","name","category"]})"},
      {false, true, R"({"objectName":["logicalDests","logicalSalvos"]})",
       R"({"objectName":["logicalDests"],"columnName":["id","name","category"]})"},
      {false, false, "", R"({"objectName":[],"columnName":["id","name","category"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sources) + std::to_string(c.dests));
    // A null result becomes an empty text here, so jsonToString is called only on a real object.
    CJSONPtr lists = dbListsParam(c.sources, c.dests);
    EXPECT_EQ(lists ? jsonToString(lists) : std::string(), c.lists);
    // No null check: with both flags false an object with an empty objectName array is still
    // expected.
    EXPECT_EQ(jsonToString(dbLabelsParam(c.sources, c.dests)), c.labels);
  }
}

}  // namespace
