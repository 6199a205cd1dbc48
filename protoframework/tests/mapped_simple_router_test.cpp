// The external router model: parameter names and values to router-wide
// numbers, its frame and matrix JSON, and the NOT of changed outputs.
#include <gtest/gtest.h>

#include <mutex>

#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "protoframework/AbstractThirdPartyRouter.h"

namespace {

// Stands in for the bus: it keeps the path and the "param" object of each message as text and
// reports success, so a test can compare what the router would have sent.
class RecordingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paths.push_back(message.getPath());
    // The item found still belongs to the message's JSON tree. The deep copy gives the smart
    // pointer something of its own to free; without it the same node would be freed twice.
    CJSONPtr param(cJSON_Duplicate(cJSON_GetObjectItemCaseSensitive(message.getBody(), "param"), true));
    params.push_back(jsonToString(param));
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
  std::mutex mutex_;
  std::vector<std::string> paths;
  std::vector<std::string> params;
};

// The smallest class that can be created from the abstract router. Both overrides only decline, so
// the tests exercise the mapping and JSON code of the base class.
class Router : public AbstractThirdPartyRouter {
 public:
  using AbstractThirdPartyRouter::AbstractThirdPartyRouter;
  int describeSwitch(DeviceParam&) override { return SWITCH_NOT_MINE; }
  int thirdPartyToParam(const cJSON*, DeviceParamList&) override { return -1; }
};

DeviceConnectionDetails details(const std::string& matrices) {
  // The argument is spliced in as raw JSON under details.matrix, and the two closing braces end
  // "details" and the outer object. Passing "0" therefore makes "matrix" a number where an array
  // is expected.
  CJSONPtr json = parseCJSONPtr(R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1",)"
                                R"("connectionPoint":"probel1","details":{"matrix":)" + matrices + "}}");
  DeviceConnectionDetails out;
  out.loadFromJSON(json.get());
  return out;
}

const char* kSdi32 =
    R"([{"type":"SDI","firstOutput":0,"numOutputs":32,"firstInput":0,"numInputs":32,"numPartitions":1,"level":[[3]]}])";

TEST(MappedSimpleRouter, ParameterNamesAndValuesMapToRouterWideNumbers) {
  Router router(details(kSdi32));
  // Two results are checked because they differ: found tells whether the name has the right form
  // and a known matrix type, output whether its number is in range. out[33] is found but gives -1,
  // while an HD name is not found. Ports count from 1 and outputs from firstOutput, so out[5] is 0
  // + 5 - 1 = 4.
  const struct {
    const char* name;
    bool found;
    int output;
  } outputs[] = {
      {"slot1.out[5].SDI.ch1", true, 4},   {"slot1.out[1].SDI.ch1", true, 0},
      {"slot1.out[32].SDI.ch1", true, 31}, {"slot1.out[33].SDI.ch1", true, -1},
      {"slot1.out[0].SDI.ch1", true, -1},  {"slot1.out.SDI.ch1", false, -1},
      {"slot1.in[5].SDI.ch1", false, -1},  {"slot1.out[5].HD.ch1", false, -1},
  };
  for (const auto& c : outputs) {
    const auto result = router.matrixOutputFromOID(ParamOID("ext1", c.name));
    EXPECT_EQ(result.found, c.found) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
  }
  // Values carry the device's id in front, which parameter names do not. There is no separate flag
  // here: a wrong direction, an unknown type, a number out of range and plain garbage all give -1.
  const struct {
    const char* value;
    int input;
  } inputs[] = {
      {"ext1.slot1.in[32].SDI.ch1", 31}, {"ext1.slot1.in[1].SDI.ch1", 0},  {"ext1.slot1.in[33].SDI.ch1", -1},
      {"ext1.slot1.in[0].SDI.ch1", -1},  {"ext1.slot1.in[-4].SDI.ch1", -1}, {"ext1.slot1.out[3].SDI.ch1", -1},
      {"ext1.slot1.in[3].HD.ch1", -1},   {"garbage", -1},
  };
  for (const auto& c : inputs) EXPECT_EQ(router.inputIndexFromValue(c.value), c.input) << c.value;
}

TEST(MappedSimpleRouter, OffsetsAndPartitionsShapeTheNumbers) {
  Router router(details(
      R"([{"type":"SDI","firstOutput":100,"numOutputs":8,"firstInput":200,"numInputs":4,"numPartitions":2}])"));
  // firstOutput 100 plus port 4 minus 1 gives 103.
  EXPECT_EQ(router.matrixOutputFromOID(ParamOID("ext1", "slot1.out[4].SDI.ch1")).output, 103);
  // Two partitions: only the first half of the outputs is addressable.
  EXPECT_EQ(router.matrixOutputFromOID(ParamOID("ext1", "slot1.out[5].SDI.ch1")).output, -1);
  // The partitions do not reduce the inputs: port 4 of 4 is still valid and gives 200 + 4 - 1 =
  // 203.
  EXPECT_EQ(router.inputIndexFromValue("ext1.slot1.in[4].SDI.ch1"), 203);
}

TEST(MappedSimpleRouter, KeepsTheFirstMatrixOfATypeAndRefusesUnusableOnes) {
  // Only the first entry is usable. The second repeats its type, the AES one claims two billion
  // outputs, the MADI one has a negative input count and the HD one has no numbers at all.
  Router router(details(
      R"([{"type":"SDI","firstOutput":0,"numOutputs":4,"firstInput":0,"numInputs":4,"numPartitions":1},)"
      R"({"type":"SDI","firstOutput":50,"numOutputs":9,"firstInput":0,"numInputs":9,"numPartitions":1},)"
      R"({"type":"AES","firstOutput":0,"numOutputs":2000000000,"firstInput":0,"numInputs":4,"numPartitions":1},)"
      R"({"type":"MADI","firstOutput":0,"numOutputs":2,"firstInput":0,"numInputs":-1,"numPartitions":1},)"
      R"({"type":"HD"}])"));
  const std::vector<MatrixInfo> matrices = router.matrices();
  ASSERT_EQ(matrices.size(), 1u);
  EXPECT_EQ(matrices[0].numOutputs, 4);
  // Port 9 would exist in the second SDI entry, which has nine outputs, so -1 proves that the
  // entry did not replace or widen the first.
  EXPECT_EQ(router.matrixOutputFromOID(ParamOID("ext1", "slot1.out[9].SDI.ch1")).output, -1);

  // Details that are not JSON leave the router without matrices.
  Router none(details("0"));
  EXPECT_TRUE(none.matrices().empty());
}

TEST(MappedSimpleRouter, LoadFromJSONAddsEveryMatrixOfItsArray) {
  Router router(details("[]"));
  // Here "matrix" sits at the top level of the object, not inside "details" as in the details()
  // helper.
  CJSONPtr json = parseCJSONPtr(
      R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1","connectionPoint":"probel1",)"
      R"("matrix":[{"type":"SDI","firstOutput":0,"numOutputs":2,"firstInput":0,"numInputs":2,"numPartitions":1},)"
      R"({"type":"AES","firstOutput":2,"numOutputs":3,"firstInput":2,"numInputs":3,"numPartitions":1}]})");
  EXPECT_EQ(router.loadFromJSON(json.get()), 0);
  const std::vector<MatrixInfo> matrices = router.matrices();
  ASSERT_EQ(matrices.size(), 2u);
  // The array names SDI first, so matrices() does not keep the order of the JSON.
  EXPECT_EQ(matrices[0].type, "AES");
  EXPECT_EQ(matrices[1].type, "SDI");
}

TEST(MappedSimpleRouter, FrameJSONListsPortsPerMatrixAndLeavesTheFrameOutWhenAsked) {
  Router router(details(
      R"([{"type":"SDI","firstOutput":0,"numOutputs":2,"firstInput":0,"numInputs":1,"numPartitions":1}])"));
  // The smart pointers take over the trees that frameJSON() returns and free them at the end of
  // the test.
  CJSONPtr full(router.frameJSON(0));
  CJSONPtr brief(router.frameJSON(1));
  EXPECT_FALSE(cJSON_HasObjectItem(brief.get(), "frame"));
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(brief.get(), "matrix")), 1);
  const cJSON* frame = cJSON_GetObjectItemCaseSensitive(full.get(), "frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(frame, "id")->valuestring), "ext1");
  const cJSON* slot = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(frame, "slot"), 0);
  EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(slot, "id")->valuestring), "slot1");
  // Each port is flattened to "id/type" so that one comparison covers count, numbering and order:
  // the inputs come before the outputs, and both count from 1.
  std::vector<std::string> ports;
  const cJSON* port = nullptr;
  cJSON_ArrayForEach(port, cJSON_GetObjectItemCaseSensitive(slot, "port")) {
    ports.push_back(std::string(cJSON_GetObjectItemCaseSensitive(port, "id")->valuestring) + "/" +
                    cJSON_GetObjectItemCaseSensitive(port, "type")->valuestring);
  }
  EXPECT_EQ(ports, (std::vector<std::string>{"in[1]/SDI", "out[1]/SDI", "out[2]/SDI"}));
}

TEST(MappedSimpleRouter, StatusChangeAnnouncesSourcesOnTheDevicePath) {
  RecordingBus bus;
  Router router(details(kSdi32));
  // The router gets only the address of the bus, which is declared first and so outlives it.
  router.setBusClient(&bus);
  // setCrosspoint() returns true only for a change: the same crosspoint again gives false, and so
  // does output 32, as the outputs run from 0 to 31.
  EXPECT_TRUE(router.setCrosspoint("SDI", 4, 31));
  EXPECT_FALSE(router.setCrosspoint("SDI", 4, 31));
  EXPECT_FALSE(router.setCrosspoint("SDI", 32, 1));
  // The two SDI outputs share one message, and the HD entry, which has no matrix, is left out
  // without making the call fail.
  EXPECT_EQ(router.sendStatusChange({{"SDI", 4}, {"SDI", 7}, {"HD", 1}}), 0);
  ASSERT_EQ(bus.paths.size(), 1u);
  EXPECT_EQ(bus.paths[0], "device.ext1");
  // Output 8 has no source: it is reported as input 0.
  EXPECT_EQ(bus.params[0],
            R"({"slot1.out[5].SDI.ch1":"ext1.slot1.in[32].SDI.ch1","slot1.out[8].SDI.ch1":"ext1.slot1.in[0].SDI.ch1"})");
  // With nothing left to report the call returns -1 and sends no empty message.
  EXPECT_EQ(router.sendStatusChange({{"HD", 1}}), -1);
  EXPECT_EQ(bus.paths.size(), 1u);
}

}  // namespace
