// The audio mixer of zorvixrouter run as a process on a simulated FR2, as
// the web application changes it over bushub: a parameter reaches the mixer
// block's words on link lane 0, is echoed to every user interface and saved;
// a partition configuration is saved at once and loaded by the next start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "platform/testing/WaitUntil.h"
#include "zorvixrouter/daemon/tests/RouterProcessFixture.h"

namespace mixer_process {

using bustest::RawClient;

constexpr const char* kDescriptionFile = "/media/mmcblk0p1/data/deviceInfo.json";

class MixerProcess : public routertest::RouterProcessFixture {
 protected:
  MixerProcess() { root.write("/media/mmcblk0p1/data/.keep", ""); }

  // zorvixrouter with its periodic threads at 1 % of their periods, then the
  // observer (connID 50) on "device".
  void start() {
    startRouter({"--time-scale-percent", "1"});
    observer = std::make_unique<RawClient>(hub.port());
    observer->loginOk(50, "observer");
    observer->subscribe({"device"});
  }

  static bool fromRouter(const TolkInternalMessage& m, unsigned verb) {
    return m.header.src == 100 && m.header.verb == verb && m.header.path == "device";
  }
  // The statuses of zorvixrouter's RSPs to `id`.
  static std::vector<int> statusesOf(std::vector<TolkInternalMessage>& messages, const std::string& id) {
    std::vector<int> statuses;
    for (auto& m : messages) {
      if (m.header.src != 100 || m.header.verb != VERB_RSP || m.getUniqueID() != id) continue;
      CJSONPtr body = m.parseBody();
      const cJSON* status = cJSON_GetObjectItemCaseSensitive(body.get(), "statusCode");
      statuses.push_back(cJSON_IsNumber(status) ? status->valueint : -1);
    }
    return statuses;
  }
  // The NOTs on "device" whose "param" equals `param`.
  static int notificationsOf(std::vector<TolkInternalMessage>& messages, const std::string& param) {
    CJSONPtr expected(cJSON_Parse(param.c_str()));
    int count = 0;
    for (auto& m : messages) {
      if (!fromRouter(m, VERB_NOT)) continue;
      CJSONPtr body = m.parseBody();
      if (cJSON_Compare(cJSON_GetObjectItemCaseSensitive(body.get(), "param"), expected.get(), true)) ++count;
    }
    return count;
  }
  std::string fileText() { return root.exists(kDescriptionFile) ? root.read(kDescriptionFile) : "no description file\n"; }
  // The saved description's "deviceMixer" as text; empty while there is none.
  std::string savedMixer() {
    if (!root.exists(kDescriptionFile)) return std::string();
    CJSONPtr file(cJSON_Parse(root.read(kDescriptionFile).c_str()));
    const cJSON* info = cJSON_GetObjectItemCaseSensitive(file.get(), "deviceInfo");
    const cJSON* mixer = cJSON_GetObjectItemCaseSensitive(info, "deviceMixer");
    if (mixer == nullptr) return std::string();
    char* text = cJSON_PrintUnformatted(mixer);
    std::string result = text ? text : "";
    cJSON_free(text);
    return result;
  }
  // The saved fader of partition 0, output strip `strip`, input `input`
  // (positions); -1 while the file does not hold it.
  int savedFader(int strip, int input) {
    CJSONPtr mixer(cJSON_Parse(savedMixer().c_str()));
    const cJSON* strips = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(mixer.get(), 0), "outputstrips");
    const cJSON* inputs = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(strips, strip), "inputs");
    const cJSON* fader = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(inputs, input), "fader");
    return cJSON_IsNumber(fader) ? fader->valueint : -1;
  }
};

// Output strip 1's input 4 of the default layout: the fader word of that
// input in both halves of the stereo bus.
TEST_F(MixerProcess, AFaderSetReachesTheMixerWordsIsEchoedOnceAndSaved) {
  start();
  const zorvix::sim::WordAddress left{0, 0, 354, 264};
  const zorvix::sim::WordAddress right{0, 0, 354, 393};
  const std::string item =
      R"({"oid":"params.audiomixers.0.outputstrips.1.inputs.4","parameter":"fader","data":200})";
  const std::string param = R"({"deviceMixer":)" + item + "}";

  auto messages = request("SET", "fader", "\"param\":" + param);
  for (const int status : statusesOf(messages, "fader")) EXPECT_NE(status, 404) << router->output();
  EXPECT_EQ(store.read(left), 200u);
  EXPECT_EQ(store.read(right), 200u);
  EXPECT_EQ(notificationsOf(messages, param), 1) << router->output();
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return savedFader(1, 4) == 200; }))
      << fileText() << router->output();

  // The same value again changes nothing: no echo, and the words stay.
  store.write(left, 0);
  messages = request("SET", "again", "\"param\":" + param);
  EXPECT_EQ(notificationsOf(messages, param), 0);
  EXPECT_EQ(store.read(left), 0u) << "an unchanged value is not written again";
}

TEST_F(MixerProcess, APartitionConfigurationIsSavedAndLoadedByTheNextStart) {
  start();
  const std::string param =
      R"({"deviceMixer":{"oid":"params.mixerPartition","data":[{"id":1,"name":"Studio A","stereo":2},)"
      R"({"id":2,"name":"Studio B","stereo":2}]}})";
  auto messages = request("SET", "partitions", "\"param\":" + param);
  for (const int status : statusesOf(messages, "partitions")) EXPECT_NE(status, 404) << router->output();
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return savedMixer().find("Studio B") != std::string::npos; }))
      << fileText() << router->output();

  observer.reset();
  router.reset();
  start();
  auto views = request("GET", "view", R"("objectName":["deviceInfoAUDIOMIXER"])");
  bool loaded = false;
  for (auto& m : views) {
    if (m.header.src == 100 && m.header.verb == VERB_RSP && m.getUniqueID() == "view")
      loaded = loaded || m.bodyText().find("Studio B") != std::string_view::npos;
  }
  EXPECT_TRUE(loaded) << "no view answer names the saved partition\n" << router->output();
}

// The router device's frame has the mixer's ports in its virtual slot.
TEST_F(MixerProcess, TheRouterDeviceListsTheMixerPorts) {
  start();
  auto messages = request("GET", "devices", R"("param":{"objectName":["deviceConnection"]})");
  std::string frame;
  for (auto& m : messages) {
    if (m.header.src == 100 && m.header.verb == VERB_RSP && m.getUniqueID() == "devices") frame = m.bodyText();
  }
  for (const char* port : {"mixer-in", "mixer-out", "mixerd-out"})
    EXPECT_NE(frame.find(port), std::string::npos) << port << " missing in\n" << frame.substr(0, 2000);
}

// The mixer's worker threads wait for the web application's word that the
// mixer is set up: no meter readings before it, the first reading after it.
TEST_F(MixerProcess, TheMeterThreadStartsOnlyWhenTheMixerIsSaidToBeReady) {
  start();
  const auto isMeterReading = [](TolkInternalMessage& m) {
    return fromRouter(m, VERB_NOT) && m.bodyText().find("mixerMeterLevels") != std::string_view::npos;
  };
  auto before = request("GET", "before", R"("param":{"objectName":["connectionPoint"]})");
  for (auto& m : before) EXPECT_FALSE(isMeterReading(m)) << "a meter reading before the mixer was ready";

  observer->sendParts("NOT", "device", 50, 0, R"({"param":{"mixerInitCompleted":1}})");
  EXPECT_TRUE(observer->waitFor(isMeterReading)) << "no meter reading after \"mixerInitCompleted\"\n"
                                                 << router->output();
}

}  // namespace mixer_process
