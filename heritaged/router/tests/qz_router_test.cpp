// QZ routers: matrices by model, configuration from the unit's GDP page,
// crosspoint reports on the bus, the switch checks, plain QZ units.
#include <gtest/gtest.h>

#include "common/util/Utilities.h"
#include "heritaged/router/QZConnectedDevice.h"
#include "heritaged/router/tests/RouterRig.h"
#include "platform/testing/ScratchRoot.h"

using heritagedtest::configurationPage;
using heritagedtest::GDPPageWriter;
using heritagedtest::infoOf;
using heritagedtest::QZRouterUnit;
using heritagedtest::RecordingBus;
using heritagedtest::RouterRig;
using zorvix::testkit::LogCapture;
using zorvix::testkit::waitUntil;

namespace {

// `params` is the JSON text of the SET's parameters, an object that maps an output path to the
// path of its source.
std::unique_ptr<TolkInternalMessage> setOf(const std::string& serial, const std::string& params) {
  return std::make_unique<SETMessage>("device." + serial, cJSON_Parse(params.c_str()));
}

// An answer without a numeric statusCode gives "-1", so it shows up as "RSP-1" in a failed
// comparison instead of passing for a real code.
std::string statusOf(TolkInternalMessage& answer) {
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(answer.getBody(), "statusCode");
  return std::to_string(cJSON_IsNumber(code) ? code->valueint : -1);
}

// The verbs and status codes of a switch's answers: "ACK", "RSP404", ...
std::vector<std::string> answers(QZRouter& router, const std::string& params) {
  // The message has to live through the whole call: the parameter list is built from its body, and
  // handleSwitch takes the message itself as well.
  auto set = setOf(router.getUniqueID(), params);
  DeviceParamList list(router.getUniqueID(), set->getBody());
  MessageList responses;
  router.handleSwitch(list, *set, responses);
  std::vector<std::string> out;
  for (const auto& answer : responses) {
    // Only an ACK is told apart by its verb. Any other answer is written as RSP with its code, and
    // the order of the responses is kept, so a test compares both number and order.
    out.push_back(answer->getVerb() == VERB_ACK ? "ACK" : "RSP" + statusOf(*answer));
  }
  return out;
}

}  // namespace

// createMatrices needs no link and no unit, just the identity. The table shows what decides the
// size: the digits at the end of the type name (QZ-3G64 gives 64 by 64, QZ-3G164 gives 16 inputs
// and 4 outputs), unless the type number fixes it, as with 5501, where "QZ-3G8" still gives 320 by
// 320.
TEST(QZRouter, ModelsGiveTheirMatrices) {
  const struct {
    int family, type;
    const char* name;
    // The flags matter for the 2700 rows: with bit 0x08 set the matrix is 164 by 192, without it
    // 154 by 168.
    uint8_t flags;
    // An empty list means that the name yields no usable size. The analogue audio model gives two
    // matrices, left first, and their order is checked too.
    std::vector<std::tuple<std::string, int, int>> matrices;  // type, inputs, outputs
  } cases[] = {
      {9807, 2005, "QZ-3G64", 0, {{"SDI", 64, 64}}},
      {9807, 2005, "QZ-3G164", 0, {{"SDI", 16, 4}}},
      {9807, 2005, "QZ-MD32", 0, {{"SDI", 34, 34}}},
      {9807, 2005, "QZ-SD16", 0, {{"SDI", 16, 16}}},
      {9807, 2005, "QZ-S16", 0, {{"SDI", 16, 16}}},
      {9807, 2005, "QZ-HD 8", 0, {{"SDI", 8, 8}}},
      {9807, 2005, "QZ-MD16", 0, {{"SDI", 16, 16}}},
      {9807, 2005, "QZ-M16", 0, {{"Machine Control", 16, 16}}},
      {9807, 900, "QZ-A8", 0, {{"An Aud L", 8, 8}, {"An Aud R", 8, 8}}},
      {9807, 2005, "QZ-D32x", 0, {{"AES", 32, 32}}},
      {9807, 2005, "QZ-V12", 0, {{"An Vid", 12, 12}}},
      {9807, 2005, "HX-144Q", 0, {{"SDI", 144, 144}}},
      {9807, 5001, "whatever", 0, {{"SDI", 144, 144}}},
      {9807, 5501, "QZ-3G8", 0, {{"SDI", 320, 320}}},
      {2700, 2500, "", 0x08, {{"SDI", 164, 192}}},
      {2700, 2500, "", 0x00, {{"SDI", 154, 168}}},
      {9807, 2005, "QZ-3G", 0, {}},
      {9807, 2005, "QZ-3X16", 0, {}},
      {9807, 2005, "QZ-3Gx", 0, {}},
      {9807, 2005, "QZ-S999999999", 0, {}},  // would ask for a billion ports
      {9807, 2005, "QZ-S9999", 0, {{"SDI", 9999, 9999}}},
  };
  for (const auto& c : cases) {
    GDPDeviceInfo info;
    info.familyNumber = c.family;
    info.deviceTypeNumber = c.type;
    info.deviceTypeName = c.name;
    info.flags = c.flags;
    const auto matrices = QZRouter::createMatrices(info);
    // This must stop the test on a mismatch, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(matrices.size(), c.matrices.size()) << c.name;
    for (size_t i = 0; i < matrices.size(); ++i) {
      EXPECT_EQ(matrices[i].type, std::get<0>(c.matrices[i])) << c.name;
      EXPECT_EQ(matrices[i].numInputs, std::get<1>(c.matrices[i])) << c.name;
      EXPECT_EQ(matrices[i].numOutputs, std::get<2>(c.matrices[i])) << c.name;
      // Family 2700 has one level from the start. The others begin with none and get theirs from
      // the GDP page, which is why waitConfigured can take a first level as the sign of a loaded
      // configuration.
      EXPECT_EQ(matrices[i].levels.size(), c.family == 2700 ? 1u : 0u) << c.name;
    }
  }
}

// The page puts the matrix on level mask 1 with its first output at 129, counted from 1. The unit
// reports absolute numbers counted from 0, so the 64 outputs of this matrix are 128 to 191.
TEST(QZRouter, TheUnitsStatusReportsMoveOnlyTheCrosspointsOfTheirMatrixAndLevel) {
  RouterRig rig(configurationPage(1, 129, 1));
  QZRouter* router = rig.addRouter();
  ASSERT_NE(router, nullptr);
  ASSERT_TRUE(rig.waitConfigured(*router));
  const MatrixInfo sdi = router->matrices().front();
  // The page counts from 1 and the matrix from 0: 129 is kept as 128, and a first input of 1 as 0.
  EXPECT_EQ(sdi.firstOutput, 128);
  EXPECT_EQ(sdi.firstInput, 0);
  EXPECT_EQ(sdi.numPartitions, 1);

  const std::string serial = rig.unit->identity().serial;
  // The bus counts ports from 1 within the matrix. An input of 0 in this text stands for an output
  // without a source.
  auto notOf = [&](int out, int in) {
    return "\"param\":{\"slot1.out[" + std::to_string(out) + "].SDI.ch1\":\"" + serial + ".slot1.in[" +
           std::to_string(in) + "].SDI.ch1\"}";
  };
  const struct {
    int out, in;
    // A level is a bit mask. 2 shares no bit with the matrix's mask 1 and is ignored, while 3
    // contains bit 1 and counts.
    uint32_t lvl;
    int status;  // the source the matrix then holds for its output, or none
  } reports[] = {
      {130, 5, 2, -2},   // another level
      {127, 5, 1, -2},   // below the matrix's first output
      {192, 5, 1, -2},   // past its last output
      {130, 5, 1, 5},    // out[3] takes in[6]
      {131, 70, 3, -1},  // an input outside the matrix is no source
  };
  // The three reports to be ignored go first and the two that count follow, so anything wrongly
  // announced would already be on the bus when the last one is seen.
  for (const auto& r : reports) {
    rig.point->fromUnit(QZRouterUnit::statusResponse(r.out, r.in, r.lvl));
  }
  // Report 131 is the last one sent and lands on out[4] (131 - 128 = 3, plus 1). Its notification
  // is the sign that the earlier reports have been dealt with.
  ASSERT_TRUE(waitUntil([&] { return rig.bus.count(VERB_NOT, {"slot1.out[4]"}) == 1; }));
  // Two in all: one for out[3], one for out[4]. A third would mean that a report for another level
  // or range got through.
  EXPECT_EQ(rig.bus.count(VERB_NOT, {"SDI.ch1"}), 2u);
  EXPECT_EQ(rig.bus.count(VERB_NOT, {notOf(3, 6)}), 1u);
  EXPECT_EQ(rig.bus.count(VERB_NOT, {notOf(4, 0)}), 1u);
  // getCrosspoint counts outputs from 0 within the matrix: 130 - 128 = 2. Output 3 has lost its
  // source to input 70, which lies beyond 63, and output 0 was never reported; both read -1.
  EXPECT_EQ(router->getCrosspoint("SDI", 2), 5);
  EXPECT_EQ(router->getCrosspoint("SDI", 3), -1);
  EXPECT_EQ(router->getCrosspoint("SDI", 0), -1);
}

// Each refusal has its own code: 480 for a router without a point, 481 for a link that is down,
// 482 for a router that is offline, and 404 for parameters that match nothing. Each state is set
// up alone, so that the code can have one cause only.
TEST(QZRouter, SwitchesAreRefusedWithoutLinkUnitOrValidParameters) {
  const QZRouterUnit::Identity identity;
  const std::string out3 = R"({"slot1.out[3].SDI.ch1": ")" + identity.serial + R"(.slot1.in[12].SDI.ch1"})";

  DeviceConnectionDetails details;
  CJSONPtr json(cJSON_Parse((R"({"uniqueID": ")" + identity.serial + R"(", "connectionPoint": "loop0"})").c_str()));
  details.loadFromJSON(json.get());
  // Built by hand and never added to a point. It is put online so that the missing point is the
  // only thing left to refuse the switch.
  QZRouter alone(details, infoOf(identity));
  alone.setOnline(true);
  EXPECT_EQ(answers(alone, out3), std::vector<std::string>{"RSP480"});

  RouterRig rig(configurationPage(1, 1, 1));
  QZRouter* router = rig.addRouter();
  ASSERT_NE(router, nullptr);
  ASSERT_TRUE(rig.waitConfigured(*router));
  // The matrix has 64 outputs and 64 inputs of type SDI, so out[65], in[99] and the AES type each
  // miss it in one respect.
  const struct {
    const char* why;
    std::string params;
    std::vector<std::string> answers;
  } cases[] = {
      {"only unknown outputs", R"({"slot1.out[65].SDI.ch1": ")" + identity.serial + R"(.slot1.in[1].SDI.ch1"})",
       {"RSP404"}},
      {"a value naming no input", R"({"slot1.out[3].SDI.ch1": ")" + identity.serial + R"(.slot1.in[99].SDI.ch1"})",
       {"RSP404"}},
      {"another matrix type", R"({"slot1.out[3].AES.ch1": ")" + identity.serial + R"(.slot1.in[1].AES.ch1"})",
       {"RSP404"}},
  };
  for (const auto& c : cases) EXPECT_EQ(answers(*router, c.params), c.answers) << c.why;
  // The accepted counterpart of the refused cases, checked without sending anything: validateParam
  // judges it and buildSwitchRequest turns it into numbers.
  DeviceParam valid(ParamOID(identity.serial, "slot1.out[3].SDI.ch1"),
                    ParamStringValue(identity.serial + ".slot1.in[12].SDI.ch1"));
  EXPECT_EQ(router->validateParam(valid), ConnectedDevice::SWITCH_ACCEPTED);
  const auto request = router->buildSwitchRequest(valid);
  ASSERT_NE(request, nullptr);
  // With both firsts at 0, out[3] and in[12] become 2 and 11, and the level is the matrix's mask
  // from the page.
  EXPECT_EQ(request->out, 2);
  EXPECT_EQ(request->in, 11);
  EXPECT_EQ(request->lvl, 1u);
  EXPECT_EQ(request->function(), qz::SWITCH_REQ);

  router->setOnline(false);
  EXPECT_EQ(answers(*router, out3), std::vector<std::string>{"RSP482"});
  // Back online before the link goes down; otherwise the offline state could be what refuses the
  // switch.
  router->setOnline(true);
  rig.point->setConnected(false);
  EXPECT_EQ(answers(*router, out3), std::vector<std::string>{"RSP481"});
}

TEST(QZRouter, ConfigurationGroupsSetPartitionsMasksAndFirsts) {
  // An audio model has a left and a right matrix, and its page describes them in one group per
  // channel instead of a single "Configuration" group.
  QZRouterUnit::Identity audio;
  audio.deviceTypeNumber = 900;
  audio.deviceTypeName = "QZ-A8";
  const struct {
    const char* why;
    QZRouterUnit::Identity identity;
    std::vector<uint8_t> page;
    // Worked from the rows: a mask of -2 is widened with its sign to 64 bits, 0 partitions become
    // 1, 20 become 8, a first input of 17 becomes 16, and a first that is 0 or absent gives 0. The
    // right audio channel names only its mask 2, and ends up with the left one's 2 partitions and
    // first output 4.
    std::vector<std::tuple<std::string, uint64_t, int, int, int>> matrices;  // mask, partitions, firsts
    const char* logged;
  } cases[] = {
      {"no partitions", {},
       GDPPageWriter()
           .group("Configuration")
           .maskTable("Partition Levels", {-2}, false)
           .integer("Num Partitions", 0)
           .endGroup()
           .bytes(),
       {{"SDI", 0xFFFFFFFFFFFFFFFEull, 1, 0, 0}},
       "0 partitions configured"},
      {"two masks, partitions capped", {},
       GDPPageWriter()
           .group("Configuration")
           .maskTable("Partition Levels", {4, 8})
           .integer("Num Partitions", 20)
           .integer("First Output", 0)
           .integer("First Input", 17)
           .endGroup()
           .bytes(),
       {{"SDI", 4, 8, 0, 16}},
       nullptr},
      {"audio channels, the right one copying the left's numbers", audio,
       GDPPageWriter()
           .group("Audio Channel 1")
           .maskTable("Partition Levels", {1, 1})
           .integer("First Output", 5)
           .endGroup()
           .group("Audio Channel 2")
           .maskTable("Partition Levels", {2})
           .endGroup()
           .bytes(),
       {{"An Aud L", 1, 2, 4, 0}, {"An Aud R", 2, 2, 4, 0}},
       nullptr},
  };
  for (const auto& c : cases) {
    // Opened before the rig, so that it is already listening when the load starts and outlives the
    // point.
    LogCapture log;
    RouterRig rig(c.page, c.identity);
    QZRouter* router = rig.addRouter();
    ASSERT_NE(router, nullptr) << c.why;
    // The page is applied field by field: wait for all of it, then show
    // whatever differs.
    const auto applied = [&] {
      const auto all = router->matrices();
      if (all.size() != c.matrices.size()) return false;
      for (size_t i = 0; i < all.size(); ++i) {
        // The test for empty levels has to come first, because front() on an empty vector is
        // undefined.
        if (all[i].levels.empty() || all[i].type != std::get<0>(c.matrices[i]) ||
            all[i].levels.front().toUInt64() != std::get<1>(c.matrices[i]) ||
            all[i].numPartitions != std::get<2>(c.matrices[i]) || all[i].firstOutput != std::get<3>(c.matrices[i]) ||
            all[i].firstInput != std::get<4>(c.matrices[i]))
          return false;
      }
      return true;
    };
    waitUntil(applied);
    const auto all = router->matrices();
    ASSERT_EQ(all.size(), c.matrices.size()) << c.why;
    for (size_t i = 0; i < all.size(); ++i) {
      ASSERT_FALSE(all[i].levels.empty()) << c.why;
      EXPECT_EQ(all[i].type, std::get<0>(c.matrices[i])) << c.why;
      EXPECT_EQ(all[i].levels.front().toUInt64(), std::get<1>(c.matrices[i])) << c.why;
      EXPECT_EQ(all[i].numPartitions, std::get<2>(c.matrices[i])) << c.why;
      EXPECT_EQ(all[i].firstOutput, std::get<3>(c.matrices[i])) << c.why;
      EXPECT_EQ(all[i].firstInput, std::get<4>(c.matrices[i])) << c.why;
    }
    if (c.logged != nullptr) {
      // The message is polled for as well, since matching fields alone do not prove that it has
      // been written yet.
      EXPECT_TRUE(waitUntil([&] { return log.contains(c.logged); })) << c.why;
    }
  }
}

// The choice depends on family and type together: 9807 is a router with type 2005 but a plain unit
// with 2014, and in family 9806 only 1007 of the two types tried passes checkDeviceType.
TEST(QZRouter, ThePointMakesRoutersAndPlainUnitsFromTheirIdentity) {
  RecordingBus bus;
  heritagedtest::RecordingPoint point(&bus);
  const struct {
    int family, type;
    bool router;
    bool typeTest;
  } cases[] = {{9807, 2005, true, false}, {9807, 2014, false, false}, {2100, 3, false, false},
               {9806, 1007, false, true}, {9806, 1008, false, false}};
  for (const auto& c : cases) {
    QZRouterUnit::Identity identity;
    identity.familyNumber = c.family;
    identity.deviceTypeNumber = c.type;
    GDPDeviceInfo info = infoOf(identity);
    CJSONPtr json(cJSON_CreateObject());
    cJSON_AddStringToObject(json.get(), "uniqueID", identity.serial.c_str());
    // The identity travels as JSON under "details" and is read back by loadFromJSON, so the point
    // decides from connection details alone, without a unit on the link.
    info.toJSON(cJSON_AddObjectToObject(json.get(), "details"));
    DeviceConnectionDetails details;
    details.loadFromJSON(json.get());
    std::unique_ptr<ConnectedDevice> device = point.createDevice(details);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(dynamic_cast<QZRouter*>(device.get()) != nullptr, c.router) << c.family << "/" << c.type;
    EXPECT_EQ(device->checkDeviceType(), c.typeTest) << c.family << "/" << c.type;
    // "a.b" is no port path of these devices. Routers must disown such a parameter just as plain
    // units do.
    EXPECT_EQ(device->describeSwitch(*std::make_unique<DeviceParam>(ParamOID("a.b"), ParamStringValue("c"))),
              ConnectedDevice::SWITCH_NOT_MINE);
  }

  // A plain unit's JSON carries the identity's keys beside the device's own.
  QZConnectedDevice unit(DeviceConnectionDetails(), infoOf(QZRouterUnit::Identity()));
  CJSONPtr json(unit.toJSON(false));
  const std::string text = jsonToString(json);
  EXPECT_NE(text.find("\"serial\":\"QZR0000001\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"name\":\"Router\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"qz_deviceTypeNumber\":2005"), std::string::npos) << text;
}

// The test does not wait for the configuration page, so it checks only that the members are there
// and of the right kind, not the values a load would fill in.
TEST(QZRouter, TheRouterJSONCarriesItsIdentityAndMatrices) {
  RouterRig rig(configurationPage(1, 1, 1));
  QZRouter* router = rig.addRouter();
  ASSERT_NE(router, nullptr);
  CJSONPtr json(router->toJSON(false));
  const cJSON* details = cJSON_GetObjectItemCaseSensitive(json.get(), "details");
  ASSERT_TRUE(cJSON_IsObject(details));
  EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(details, "serial")));
  EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(details, "matrix")));
  EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(details, "frame")));
  LogCapture log;
  // Loading is refused with a log line, yet the return value is 0, so a caller cannot tell from
  // the result that nothing was loaded.
  EXPECT_EQ(router->loadFromJSON(json.get()), 0);
  EXPECT_TRUE(log.contains("ROUTER LOADING FROM JSON NOT SUPPORTED"));
}
