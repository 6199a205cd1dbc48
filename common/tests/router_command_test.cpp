/*
 * Checks the messages that CMDMessage builds from one RouteOperation or a list of them: the verb,
 * the path, and a JSON body holding the operations under the given command name next to a user id.
 */
#include <gtest/gtest.h>

#include "common/bus/TolkInternalMessage.h"
#include "common/router/RouteOperation.h"
#include "common/tests/RouterFixtures.h"

namespace {

// The body without its "id", which differs per message.
std::string bodyWithoutId(CMDMessage& message) {
  // Works on a deep copy, so the message keeps its id and can still be printed whole by toString()
  // afterwards.
  CJSONPtr body(cJSON_Duplicate(message.getBody(), 1));
  EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(body.get(), "id")));
  cJSON_DeleteItemFromObject(body.get(), "id");
  return jsonToString(body);
}

}  // namespace

TEST(RouteCommand, OneOperationCarriesItsUserID) {
  // The operation's user appears twice, in the operation itself and at the top of the body.
  CMDMessage take(RouteOperation(5, LevelMask{0, 1}, 9, int32_t{259}), "take");
  EXPECT_EQ(take.getVerb(), VERB_CMD);
  EXPECT_EQ(take.getPath(), "route");
  EXPECT_EQ(bodyWithoutId(take), R"({"take":[{"level":[0,1],"status":[[5,[9]]],"userID":259}],"userID":259})");

  // An operation without a user is sent on behalf of user 0.
  CMDMessage prot(RouteOperation(5, LevelMask{0}), "prot");
  EXPECT_EQ(bodyWithoutId(prot), R"({"prot":[{"level":[0],"destination":[5]}],"userID":0})");
  EXPECT_EQ(take.toString().rfind("[\"CMD\", \"route\", 0, 0, 0]\n{\"id\":", 0), 0u);
}

TEST(RouteCommand, OperationListFromTheGoldenFixture) {
  CJSONPtr list = parseCJSONPtr(routerFixture("route_operations.json"));
  // For a list the top-level user comes from the last argument, and the operations are written
  // back unchanged.
  CMDMessage take(RouteOperation::listFromJSON(list.get()), "take", 17);
  EXPECT_EQ(bodyWithoutId(take), "{\"take\":" + routerFixture("route_operations.json") + ",\"userID\":17}");

  CMDMessage none(std::vector<RouteOperation>{}, "stat", 3);
  EXPECT_EQ(bodyWithoutId(none), R"({"stat":[],"userID":3})");
}
