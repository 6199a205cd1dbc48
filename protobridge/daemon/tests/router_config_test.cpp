// Reading the external routers of Router.json.
#include <gtest/gtest.h>

#include "common/router/Matrix.h"
#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"
#include "protobridge/daemon/RouterConfig.h"

using zorvix::testkit::LogCapture;

namespace {
const char* kGood =
    R"({"type": "HD", "name": "Router A", "deviceid": "ext1", "firstoutput": 3, "lastoutput": 10,
        "firstinput": 1, "lastinput": 16, "level": 2})";

// Gives kGood with one key replaced, or removed when `value` is empty. `value` is JSON text, so a
// string needs its own quotes: "\"10\"" makes the string 10, while "5" makes a number. The old key
// is deleted first because cJSON allows duplicates and a lookup would find the old one. The added
// item then belongs to the object.
std::string withKey(const std::string& key, const std::string& value) {
  CJSONPtr json = parseCJSONPtr(kGood);
  cJSON_DeleteItemFromObjectCaseSensitive(json.get(), key.c_str());
  if (!value.empty()) cJSON_AddItemToObject(json.get(), key.c_str(), cJSON_Parse(value.c_str()));
  return jsonToString(json);
}
}  // namespace

TEST(RouterConfig, ValidElementBecomesAOneMatrixRouterWithZeroBasedNumbers) {
  DeviceConnectionDetails details;
  std::string error;
  CJSONPtr config = parseCJSONPtr(kGood);
  ASSERT_TRUE(readRouterConfig(config.get(), details, error)) << error;
  EXPECT_EQ(details.getConnectionPoint(), "ext1");
  EXPECT_EQ(details.getUniqueID(), "ext1");
  EXPECT_EQ(details.getFamily(), "3rdparty");
  EXPECT_EQ(details.getType(), "matrix");
  EXPECT_EQ(details.getName(), "Router A");
  // Must outlive `matrix`, which points into this tree.
  CJSONPtr matrixList = parseCJSONPtr(details.getDetails());
  const cJSON* matrix = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(matrixList.get(), "matrix"), 0);
  ASSERT_NE(matrix, nullptr) << details.getDetails();
  MatrixInfo info;
  ASSERT_EQ(info.loadFromJSON(matrix), 0) << details.getDetails();
  EXPECT_EQ(info.type, "HD");
  // The file counts from 1 and includes both ends: outputs 3 to 10 become first output 2 and 10 -
  // 3 + 1 = 8 outputs. Inputs 1 to 16 become first input 0 and 16 inputs, and level 2 becomes 1.
  EXPECT_EQ(info.firstOutput, 2);
  EXPECT_EQ(info.numOutputs, 8);
  EXPECT_EQ(info.firstInput, 0);
  EXPECT_EQ(info.numInputs, 16);
  EXPECT_EQ(info.numPartitions, 1);
  ASSERT_EQ(info.levels.size(), 1u);
  CJSONPtr levels(info.levels[0].toJSON());
  EXPECT_EQ(jsonToString(levels), "[1]");
}

// Each case breaks one key of a good element, except the empty object, which lacks them all and so
// shows which check runs first. A number given as a string, such as lastoutput "10", is reported
// as not found, unlike a text key of the wrong type. lastoutput 2 fails against the firstoutput 3
// of kGood.
TEST(RouterConfig, FirstProblemOfAnElementNamesIt) {
  const struct {
    std::string config;
    const char* error;
  } cases[] = {
      {withKey("type", ""), "type not found"},
      {withKey("type", "5"), "type is not string"},
      {withKey("name", ""), "name not found"},
      {withKey("name", "true"), "name is not string"},
      {withKey("deviceid", ""), "deviceid not found"},
      {withKey("deviceid", "[]"), "deviceid is not string"},
      {withKey("firstoutput", ""), "firstoutput not found"},
      {withKey("lastoutput", "\"10\""), "lastoutput not found"},
      {withKey("firstinput", ""), "firstinput not found"},
      {withKey("lastinput", ""), "lastinput not found"},
      {withKey("level", ""), "level not found"},
      {withKey("level", "0"), "level must be > 0"},
      {withKey("level", "-3"), "level must be > 0"},
      // Numbers that would make a negative or shifted matrix.
      {withKey("firstoutput", "0"), "firstoutput must be > 0"},
      {withKey("lastoutput", "2"), "lastoutput must not be below firstoutput"},
      {withKey("lastinput", "1e12"), "lastinput must be > 0"},
      // Type comes first.
      {"{}", "type not found"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so that an error left from the one before cannot pass for this one's.
    DeviceConnectionDetails details;
    std::string error;
    CJSONPtr config = parseCJSONPtr(c.config);
    EXPECT_FALSE(readRouterConfig(config.get(), details, error)) << c.config;
    EXPECT_EQ(error, c.error) << c.config;
  }
}

TEST(RouterConfig, BadElementsAreSkippedAndTheRestKept) {
  LogCapture log;
  std::vector<DeviceConnectionDetails> routers;
  std::string error;
  // Three elements: one with a bad level, one without a Config and a good one last, so the reader
  // has to go on past both failures to find it.
  const std::string text = std::string(R"({"Router": [{"Config": )") + withKey("level", "0") + R"(}, {"NoConfig": {}},
      {"Config": )" + kGood + "}]}";
  // Skipped elements do not make the file as a whole fail: the result is still true, and the
  // problems appear only in the log.
  ASSERT_TRUE(parseRouterFile(text, routers, error));
  ASSERT_EQ(routers.size(), 1u);
  EXPECT_EQ(routers[0].getUniqueID(), "ext1");
  EXPECT_TRUE(log.contains("Error loading tolkaview router config: level must be > 0. Skipping."));
  // This is the element without a Config; it is reported like an empty one, by the first key
  // checked.
  EXPECT_TRUE(log.contains("Error loading tolkaview router config: type not found. Skipping."));
}

TEST(RouterConfig, UnreadableFilesGiveNoRouters) {
  zorvix::testkit::ScratchRoot root;
  const struct {
    const char* content;  // null: no file
    const char* logged;
  } cases[] = {
      {nullptr, "Error loading Routers.json: error while opening file"},
      {"{not json", "Error loading Routers.json: Routers JSON parse error"},
      {R"({"Routers": []})", "Error loading Routers.json: Routers JSON parse error - Router array not found"},
  };
  for (const auto& c : cases) {
    // A new capture for each case: the third message begins with the whole of the second, so lines
    // kept from an earlier case could hide a missing one.
    LogCapture log;
    // The case without a file has to stay first, since the scratch root is shared and a file
    // written by one case is still there for the next.
    if (c.content) root.write("/zelk/db/Router.json", c.content);
    EXPECT_TRUE(readRouterFile("/zelk/db/Router.json").empty());
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
  }
}
