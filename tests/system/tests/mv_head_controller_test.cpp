// The multiviewer as the demo runs it (HeadControllerRoad.h): wallmaster
// starts the real head controller (tilecaster) from the build, which logs
// into the bus as connID 6 beside zorvixrouter, Switchboard on a database
// with layout sources and head destinations, and the web application
// stand-in. A layout picked over the card server (the card-control
// software's netstring client) or taken on the router shows on its head:
// wallmaster's hub sees the controller's progress lines, the bus its layout
// change, and the head's picture (decoded from the simulated boards by
// headshot's decoder) its PiPs and the router's source names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/util/Utilities.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "multiviewer/cardlib/testing/NetstringClient.h"
#include "platform/testing/ChildProcess.h"
#include "protobridge/probel/SWP08Frame.h"
#include "tests/system/tests/HeadControllerRoad.h"

namespace headcontrollertest {

using zorvix::cardtest::HubLineClient;
using zorvix::cardtest::NetstringClient;

// The label of PiP n of "Quad.lay": 400 x 30 near the PiP's lower left
// corner.
struct Box {
  int x, y, w, h;
};
Box quadLabel(int pip) { return {(pip - 1) % 2 * 960 + 40, (pip - 1) / 2 * 540 + 500, 400, 30}; }

// quad.lay with a source-name label on each PiP, under number `uuid` (its
// own name and number by default); with `systemPip2`, PiP 2 shows that
// system PiP.
std::string quadWithLabels(int uuid = 17, const char* systemPip2 = nullptr) {
  CJSONPtr layout = makeCJSONPtr(cJSON_Parse(layoutFixture("quad.lay").c_str()));
  if (!layout) throw std::runtime_error("quad.lay is not JSON");
  cJSON_ReplaceItemInObject(layout.get(), "uuid", cJSON_CreateNumber(uuid));
  if (systemPip2) cJSON_AddStringToObject(cJSON_GetArrayItem(cJSON_GetObjectItem(layout.get(), "pip"), 1), "systemPip", systemPip2);
  cJSON* labels = cJSON_AddArrayToObject(layout.get(), "label");
  for (int pip = 1; pip <= 4; ++pip) {
    const Box b = quadLabel(pip);
    cJSON* label = cJSON_CreateObject();
    cJSON_AddStringToObject(label, "uid", ("l" + std::to_string(pip)).c_str());
    cJSON_AddStringToObject(label, "group", ("q" + std::to_string(pip)).c_str());
    cJSON_AddStringToObject(label, "type", "PiP Source");
    cJSON_AddNumberToObject(label, "x_pos", b.x);
    cJSON_AddNumberToObject(label, "y_pos", b.y);
    cJSON_AddNumberToObject(label, "width", b.w);
    cJSON_AddNumberToObject(label, "height", b.h);
    cJSON_AddNumberToObject(label, "font_size", 18);
    cJSON_AddStringToObject(label, "text", "");
    cJSON_AddStringToObject(label, "color", "rgb(255, 255, 255)");
    cJSON_AddItemToArray(labels, label);
  }
  return jsonToString(layout.get());
}

constexpr const char* kOk = "\"statusCode\":200";

// Pixels of the picture brighter than mid-grey inside `b`, each as its
// offset from the box's corner.
std::vector<int> litPixels(const HeadPicture& p, const Box& b) {
  std::vector<int> lit;
  for (int y = b.y; y < b.y + b.h; ++y)
    for (int x = b.x; x < b.x + b.w; ++x)
      if (zorvix::sim::headshot::lumaOf(p.at(x, y)) > 160) lit.push_back((y - b.y) * b.w + (x - b.x));
  return lit;
}

// Whether the Quad labels of head `head` name one source on PiPs 1 and 3
// and another on PiP 2 (the same name draws the same pixels).
bool labelsOneAndThreeAlike(const HeadControllerRoad& road, int head, HeadPicture* picture, std::string* error) {
  if (!road.picture(head, picture, error)) return false;
  const std::vector<int> first = litPixels(*picture, quadLabel(1));
  const std::vector<int> second = litPixels(*picture, quadLabel(2));
  return !first.empty() && first == litPixels(*picture, quadLabel(3)) && first != second && !second.empty();
}

TEST(HeadController, WallmasterStartsItAndItLogsInAsConnIdSixAndGivesTheRouterItsLayouts) {
  HeadControllerRoad road;
  EXPECT_TRUE(road.wallmaster().waitForPrinted("tilecaster running")) << road.outputs();
  EXPECT_TRUE(road.chain().hub().waitForSubscription("wallmasterler", "mv")) << road.outputs();
  // The head map, with the outputs of the two heads in use, is built for
  // the controller.
  EXPECT_TRUE(road.chain().router().waitForPrinted("Zorvix-MV: slot4.head1->slot4.out[16] dev=")) << road.outputs();
  EXPECT_TRUE(road.chain().router().waitForPrinted("Zorvix-MV: slot1.head1->slot1.out[16] dev=")) << road.outputs();
  // The card server answers beside it.
  NetstringClient software(road.cardPort());
  ASSERT_TRUE(software.send(R"({"type":"device-request","slot":1})"));
  EXPECT_TRUE(software.readType("device", kProcessDeadline)) << road.outputs();
}

// Needs the controller's handling of hub lines and router messages.
TEST(HeadController, EachHeadInUseShowsItsLayoutAndQuadPickedOverTheCardShowsWithTheSourceNames) {
  HeadControllerRoad road({{"Quad.lay", quadWithLabels()}});
  HubLineClient hub(road.hubPort());
  // After the head map each head in use asks for its layout ("default.lay",
  // which is missing) and shows the built-in one.
  EXPECT_TRUE(road.waitForShown("slot4.head1", "_NoLayoutSelected_")) << road.outputs();
  EXPECT_TRUE(road.chain().root().exists(std::string(kLayoutDir) + "_NoLayoutSelected_"))
      << "written when missing";
  std::string error;
  HeadPicture picture;
  for (const int head : {0, 18})
    EXPECT_TRUE(waitForPicture([&] { return road.picture(head, &picture, &error); }, kLayoutDeadline))
        << "head " << head << ": " << error << "\n" << road.outputs();
  EXPECT_FALSE(road.picture(2, &picture, &error)) << "head 2 is not in use";

  // The card-control software picks Quad for head 0, then applies it.
  NetstringClient software(road.cardPort());
  ASSERT_TRUE(software.send(R"({"type":"device-request","slot":1})"));
  ASSERT_TRUE(software.readType("device", kProcessDeadline)) << road.outputs();
  ASSERT_TRUE(software.send(R"({"type":"value","slot":1,"payload":{"oid":"0x5000","index":0,"value":"Quad.lay"}})"));
  bool found = false;
  std::string seen = readInOrder(hub, {"head0.layout=Quad.lay", "head0.wip=1", "head0.wip=0"}, &found);
  ASSERT_TRUE(found) << seen << road.outputs();
  ASSERT_TRUE(software.send(R"({"type":"value","slot":1,"payload":{"oid":"0x8000","index":0,"value":1}})"));
  // (the controller reports the layout to the hub once it shows it; the bus
  // and the picture below tell the same.)
  seen = readInOrder(hub, {"head0.activated_layout=Quad.lay"}, &found);
  EXPECT_TRUE(found) << seen << road.outputs();

  // The controller reports the change on the bus.
  ASSERT_TRUE(road.watcher().waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.header.src == 6 &&
           m.bodyText().find("\"layoutChange\"") != std::string_view::npos &&
           m.bodyText().find("Quad.lay") != std::string_view::npos;
  }, kLayoutDeadline)) << road.outputs();
  const cJSON* change =
      cJSON_GetObjectItem(cJSON_GetObjectItem(road.watcher().last().getBody(), "param"), "layoutChange");
  const std::string text = change ? jsonToString(change) : std::string(road.watcher().last().bodyText());
  const cJSON* id = cJSON_GetObjectItem(change, "id");
  const cJSON* layout = cJSON_GetObjectItem(change, "layout");
  const cJSON* stamp = cJSON_GetObjectItem(change, "force_stamp");
  EXPECT_TRUE(cJSON_IsString(id) && std::string(id->valuestring) == "slot4.head1") << text;
  EXPECT_TRUE(cJSON_IsString(layout) && std::string(layout->valuestring) == "Quad.lay") << text;
  EXPECT_TRUE(cJSON_IsNumber(stamp) && stamp->valueint == 0) << text;
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(change, "pipInfo")), 4) << text;

  // Sources onto three of its PiPs: the router sends their names, which the
  // labels show (the same name draws the same pixels).
  for (const auto& [pip, source] : {std::pair{1, 3}, {2, 4}, {3, 3}})
    ASSERT_NE(road.take(pipDest(pip), source).find(kOk), std::string::npos) << road.outputs();
  // Until the names arrive the labels may be empty or show other names.
  EXPECT_TRUE(waitForPicture([&] { return labelsOneAndThreeAlike(road, 0, &picture, &error); }, kLayoutDeadline))
      << "PiPs 1 and 3 show \"In 3\", PiP 2 \"In 4\"\n" << error << "\n" << road.outputs();
  // Quad's PiP map: one PiP per quarter.
  for (const int pip : {1, 2, 3, 4})
    EXPECT_EQ(picture.pipAt((pip - 1) % 2 * 960 + 480, (pip - 1) / 2 * 540 + 270), pip) << "PiP " << pip;

  // headshot writes the same picture as a PNG.
  const std::string png = road.chain().root().path("/head0.png");
  zorvix::testkit::ChildProcess shot({zorvix::testkit::builtProgram("sim/headshot/headshot"),
                                      road.chain().root().dir(), "0", png},
                                     road.chain().root().dir(), road.chain().root().path("/headshot.out"));
  shot.start();
  ASSERT_EQ(shot.waitExit(std::chrono::seconds(60)), 0) << shot.output();
  EXPECT_EQ(zorvix::readWholeFile(png).value_or("").substr(1, 3), "PNG");
}

// The built-in layout's name label (its file's box).
constexpr Box kHeadNameBox{50, 50, 500, 75};

// A layout name that names no file, or a file that cannot be used, never
// shows up on the hub as the head's activated layout: the head controller
// reports what the head shows, the built-in layout with the head's name on
// its dark grey raster, or the layout it keeps.
TEST(HeadController, AMistypedOrRefusedLayoutIsNeverReportedActivatedAndTheHeadShowsItsName) {
  const std::vector<std::pair<std::string, std::string>> layouts{
      {"refused.lay", R"({"pip": [{}], "scalerAUsed": true})"}};
  HeadControllerRoad road(layouts);
  HubLineClient hub(road.hubPort());
  bool found = false;
  std::string seen = readInOrder(hub, {"head0.activated_layout=_NoLayoutSelected_"}, &found);
  ASSERT_TRUE(found) << seen << road.outputs();
  std::string error;
  HeadPicture picture;
  const auto nameShows = [&] {
    return road.picture(0, &picture, &error) && litPixels(picture, kHeadNameBox).size() > 100 &&
           picture.pipAt(480, 270) != 1;
  };
  EXPECT_TRUE(waitForPicture(nameShows, kLayoutDeadline)) << "the head's name is drawn\n" << error << road.outputs();

  ASSERT_TRUE(hub.send("head0.layout=quad.lay\nhead0.apply=1\n"));
  seen = readInOrder(hub, {"head0.activated_layout=quad.lay"}, &found);
  ASSERT_TRUE(found) << seen << road.outputs();
  ASSERT_TRUE(waitForPicture([&] { return road.picture(0, &picture, &error) && picture.pipAt(480, 270) == 1; },
                             kLayoutDeadline)) << error << road.outputs();

  ASSERT_TRUE(hub.send("head0.layout=quad.lya\nhead0.apply=1\n"));
  seen = readInOrder(hub, {"head0.activated_layout=_NoLayoutSelected_", "head0.layout=_NoLayoutSelected_"}, &found);
  EXPECT_TRUE(found) << seen << road.outputs();
  EXPECT_EQ(seen.find("activated_layout=quad.lya"), std::string::npos) << seen;
  EXPECT_TRUE(waitForPicture(nameShows, kLayoutDeadline)) << "the head's name is drawn\n" << error << road.outputs();

  // A file that cannot be used: the head keeps the built-in layout.
  ASSERT_TRUE(hub.send("head0.layout=refused.lay\nhead0.apply=1\n"));
  seen = readInOrder(hub, {"head0.apply=1", "head0.layout=_NoLayoutSelected_"}, &found);
  EXPECT_TRUE(found) << seen << road.outputs();
  EXPECT_EQ(seen.find("activated_layout=refused.lay"), std::string::npos) << seen;
  ASSERT_TRUE(hub.send("head0.activated_layout\n"));
  seen = readInOrder(hub, {"head0.activated_layout=_NoLayoutSelected_"}, &found);
  EXPECT_TRUE(found) << seen << road.outputs();
}

// Needs the controller's handling of router messages.
TEST(HeadController, ALayoutTakenOntoAHeadShowsThere) {
  HeadControllerRoad road;
  HubLineClient hub(road.hubPort());
  ASSERT_TRUE(road.waitForShown("slot1.head1", "_NoLayoutSelected_")) << road.outputs();

  ASSERT_NE(road.take(kHead18Dest, kNewsSource).find(kOk), std::string::npos) << road.outputs();
  bool found = false;
  std::string seen = readInOrder(hub, {"head18.activated_layout=news.lay"}, &found);
  EXPECT_TRUE(found) << seen << road.outputs();
  ASSERT_TRUE(road.watcher().waitFor([](TolkInternalMessage& m) {
    return m.header.verb == VERB_NOT && m.header.src == 6 &&
           m.bodyText().find(R"("id":"slot1.head1")") != std::string_view::npos &&
           m.bodyText().find(R"("layout":"news.lay")") != std::string_view::npos;
  }, kLayoutDeadline)) << road.outputs();

  // News on head 18: PiPs 1 and 2 on the upper half, 3 to 5 below.
  std::string error;
  HeadPicture picture;
  ASSERT_TRUE(waitForPicture([&] { return road.picture(18, &picture, &error) && picture.pipAt(480, 270) == 1; },
                        kLayoutDeadline))
      << error << "\n" << road.outputs();
  EXPECT_EQ(picture.pipAt(1440, 270), 2);
  EXPECT_EQ(picture.pipAt(240, 675), 3);
  EXPECT_EQ(picture.pipAt(1200, 675), 5);

  // Quad taken onto the same head replaces it.
  ASSERT_NE(road.take(kHead18Dest, kQuadSource).find(kOk), std::string::npos) << road.outputs();
  seen = readInOrder(hub, {"head18.activated_layout=quad.lay"}, &found);
  EXPECT_TRUE(found) << seen << road.outputs();
}

}  // namespace headcontrollertest

namespace headcontrollertest {

// Connects on level 0 from one SW-P-08 controller, one at a time, each to a
// destination of 1..15 (16 carries head 18) with a source it does not hold yet; the times from
// connect to CONNECTED in milliseconds, empty when one does not come.
std::vector<double> timeTakes(systemtest::Controller& controller, int count) {
  static int serial = 0;
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const int n = serial++;
    const int destination = 1 + n % 15;
    const int source = 1 + (n / 15 + n) % 15;
    const size_t before = controller.peer->messages().size();
    const auto start = std::chrono::steady_clock::now();
    if (!controller.send(wrapFrame(systemtest::probel::connect(0, destination, source)))) return {};
    const probeltest::Bytes connected = systemtest::probel::connected(0, destination, source);
    const bool heard = controller.peer->waitFor(
        [&] {
          const auto& all = controller.peer->messages();
          for (; controller.acked < all.size(); ++controller.acked) controller.send({swp08::DLE, swp08::ACK});
          return std::find(all.begin() + static_cast<long>(before), all.end(), connected) != all.end();
        },
        kProcessDeadline);
    if (!heard) return {};
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return ms;
}

double percentileOf(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// 200 layout picks and applies on head 0 in one burst on wallmaster's hub
// (the card-control software's way), alternating News and Quad: the head
// controller folds them into the last one, so it tells the bus of a few
// layout changes at most, the head shows Quad, and crosspoint takes beside
// it keep their pace. The takes are timed from a SW-P-08 controller, on a
// quiet frame before and after the burst (the larger of the two is the
// measure, so that a machine busier at one time than the other does not
// count against the burst) and right after the burst is sent. Their median
// and 90th percentile are compared: on a machine with every core busy any
// take may now and then wait a second for the scheduler, before, during or
// after the burst, so the slowest few say nothing about the burst.
TEST(HeadController, ABurstOfLayoutAppliesOnOneHeadNeitherHoldsUpTakesNorShowsOldLayouts) {
  constexpr int kTakes = 80;
  constexpr int kApplies = 200;
  HeadControllerRoad road;
  HubLineClient hub(road.hubPort());
  ASSERT_TRUE(road.waitForShown("slot4.head1", "_NoLayoutSelected_")) << road.outputs();
  systemtest::Controller controller(road.chain().probelPort());
  ASSERT_TRUE(controller.connected && controller.served()) << road.outputs();
  ASSERT_EQ(timeTakes(controller, 10).size(), 10u) << "warm-up\n" << road.outputs();
  const std::vector<double> quietBefore = timeTakes(controller, kTakes);
  ASSERT_EQ(quietBefore.size(), size_t(kTakes)) << road.outputs();

  std::string burst;
  for (int i = 0; i < kApplies; ++i)
    burst += std::string("head0.layout=") + (i % 2 ? "quad.lay" : "news.lay") + "\nhead0.apply=1\n";
  ASSERT_TRUE(hub.send(burst));
  const std::vector<double> busy = timeTakes(controller, kTakes);
  ASSERT_EQ(busy.size(), size_t(kTakes)) << road.outputs();

  // The last layout asked for shows: the head's picture has Quad's four
  // PiPs, and the head controller's last layout change names it.
  std::string error;
  HeadPicture picture;
  const auto quadShows = [&] {
    if (!road.picture(0, &picture, &error)) return false;
    for (const int pip : {1, 2, 3, 4})
      if (picture.pipAt((pip - 1) % 2 * 960 + 480, (pip - 1) / 2 * 540 + 270) != pip) return false;
    return true;
  };
  EXPECT_TRUE(waitForPicture(quadShows, kLayoutDeadline)) << error << "\n" << road.outputs();
  // The bus heard the head's layout changes in order: an audio-monitor
  // apply sent now comes after them all, as a marker. (wallmaster takes the
  // first audio-monitor value after its start as the applied one; the
  // second is the change.)
  ASSERT_TRUE(hub.send("head0.am_set=0\nhead0.am_set=1\nhead0.apply=1\n"));
  std::string lastLayout;
  int changes = 0;
  const bool marker = road.watcher().waitFor([&](TolkInternalMessage& m) {
    if (m.header.verb != VERB_NOT || m.header.src != 6) return false;
    const cJSON* change = cJSON_GetObjectItem(cJSON_GetObjectItem(m.getBody(), "param"), "layoutChange");
    const cJSON* id = cJSON_GetObjectItem(change, "id");
    const cJSON* layout = cJSON_GetObjectItem(change, "layout");
    if (!cJSON_IsString(id) || std::string(id->valuestring) != "slot4.head1" || !cJSON_IsString(layout))
      return false;
    const cJSON* audio = cJSON_GetObjectItem(change, "audio_setting");
    if (cJSON_IsNumber(audio) && audio->valueint == 1) return true;
    lastLayout = layout->valuestring;
    ++changes;
    return false;
  }, kLayoutDeadline);
  ASSERT_TRUE(marker) << road.outputs();
  EXPECT_EQ(lastLayout, "quad.lay") << road.outputs();
  EXPECT_LT(changes, kApplies / 10) << "layout changes of head 0 told to the bus; the applies are folded";

  const std::vector<double> quietAfter = timeTakes(controller, kTakes);
  ASSERT_EQ(quietAfter.size(), size_t(kTakes)) << road.outputs();
  const double quietP50 = std::max(percentileOf(quietBefore, 0.5), percentileOf(quietAfter, 0.5));
  const double quietP90 = std::max(percentileOf(quietBefore, 0.9), percentileOf(quietAfter, 0.9));
  const std::string figures = "quiet p50 " + std::to_string(quietP50) + " ms, p90 " + std::to_string(quietP90) +
                              " ms; during the burst p50 " + std::to_string(percentileOf(busy, 0.5)) + " ms, p90 " +
                              std::to_string(percentileOf(busy, 0.9)) + " ms";
  EXPECT_LE(percentileOf(busy, 0.5), 2 * quietP50) << figures;
  EXPECT_LE(percentileOf(busy, 0.9), 2 * quietP90) << figures;
}

// A router device SET of one PiP port from a frame input, as a panel
// would send it (a panel logged in for it); the RSP's status code, 0 when
// none came.
int setPip(HeadControllerRoad& road, const std::string& pip, int input) {
  const std::unique_ptr<RawClient> panel = road.client("pip panel");
  panel->subscribe({"device", std::string("device.") + systemtest::kFrameDevice});
  const std::string id = panel->newId("pip");
  panel->sendParts("SET", std::string("device.") + systemtest::kFrameDevice, panel->connID(), 100,
                   R"({"id": ")" + id + R"(", "param": {")" + pip + R"(.sdi.ch1": ")" +
                       systemtest::framePort(input - 1, "in") + R"("}})");
  if (!panel->waitFor([&](TolkInternalMessage& m) { return m.header.verb == VERB_RSP && m.getUniqueID() == id; },
                      kProcessDeadline))
    return 0;
  const cJSON* code = cJSON_GetObjectItem(panel->last().getBody(), "statusCode");
  return cJSON_IsNumber(code) ? code->valueint : -1;
}

// Quad picked and applied for head `head` (18: slot1.head1, 0: slot4.head1)
// on wallmaster's hub and shown there. The hub keeps it as the head's
// layout: a head controller still starting asks the hub for the head's
// layout when the router's head map reaches it, and the answer would
// replace a layout taken through the router before it.
void showQuadOn(HeadControllerRoad& road, int head) {
  const std::string name = "head" + std::to_string(head);
  HubLineClient hub(road.hubPort());
  const std::string id = head == 18 ? "slot1.head1" : "slot4.head1";
  ASSERT_TRUE(road.waitForShown(id, "_NoLayoutSelected_")) << road.outputs();
  ASSERT_TRUE(hub.send(name + ".layout=quad.lay\n" + name + ".apply=1\n"));
  bool found = false;
  const std::string seen = readInOrder(hub, {name + ".activated_layout=quad.lay"}, &found);
  ASSERT_TRUE(found) << seen << road.outputs();
}
void showQuadOnHead18(HeadControllerRoad& road) { showQuadOn(road, 18); }

// zorvixrouter restarted beside the head controller knows the heads' layouts
// again without anyone applying one: tilecaster tells it when it announces
// its heads. Takes onto a system PiP and a head's PiP are then made, and the
// head's labels name the sources routed.
TEST(HeadController, AfterTheRouterRestartsPipTakesReachTheShownLayoutWithoutApplyingItAgain) {
  // quad.lay with labels, its PiP 2 showing system PiP 2, taken onto head 18
  // (slot1.head1).
  HeadControllerRoad road({{"quad.lay", quadWithLabels(16, "2")}});
  ASSERT_NO_FATAL_FAILURE(showQuadOnHead18(road));
  ASSERT_TRUE(waitUntil([&] { return setPip(road, "slot0.pip[2]", 3) == 200; }, kProcessDeadline))
      << "the router has not taken the layout in\n" << road.outputs();

  road.chain().killRouter();
  road.chain().startRouter();
  // Once the head's layout is taken in (the summary follows the update of
  // the head's record).
  ASSERT_TRUE(road.chain().router().waitForPrinted("head=slot1.head1 layout=quad.lay", 1, kLayoutDeadline))
      << "the restarted router was not told the head's layout\n" << road.outputs();
  EXPECT_EQ(setPip(road, "slot0.pip[2]", 4), 200) << road.outputs();
  EXPECT_EQ(setPip(road, "slot1.head1-pip[1]", 5), 200) << road.outputs();
  EXPECT_EQ(setPip(road, "slot1.head1-pip[3]", 5), 200) << road.outputs();
  EXPECT_FALSE(road.chain().router().printed("not found in layout"))
      << road.outputs();

  // The labels: PiPs 1 and 3 name "In 5", PiP 2 "In 4" (the same name draws
  // the same pixels).
  std::string error;
  HeadPicture picture;
  EXPECT_TRUE(waitForPicture([&] { return labelsOneAndThreeAlike(road, 18, &picture, &error); }, kLayoutDeadline))
      << "PiPs 1 and 3 show \"In 5\", PiP 2 \"In 4\"\n" << error << "\n" << road.outputs();
}

// The PiP words of FCL `fcl` as the simulated boards hold them (the link
// daemon writes FCL f's words from address 1 of block 164 + f).
std::vector<uint32_t> fclWords(HeadControllerRoad& road, int fcl) {
  zorvix::sim::headshot::StoreSource store;
  std::string error;
  if (!store.open(road.chain().root().dir(), &error)) return {};
  std::vector<uint32_t> words;
  for (int pip = 1; pip <= 100; ++pip) words.push_back(store.reg(0, 0, 164 + fcl, pip));
  return words;
}

// A restart of zorvixrouter alone changes nothing a head shows: PiPs routed
// by a panel straight on the router device, with no destination in the
// database, keep their sources on the boards and their labels when the
// restarted router is told the head's layout again, and no take is made.
TEST(HeadController, AfterTheRouterRestartsPipsRoutedOnTheDeviceKeepTheirSources) {
  HeadControllerRoad road({{"quad.lay", quadWithLabels(16)}});
  ASSERT_NO_FATAL_FAILURE(showQuadOnHead18(road));
  ASSERT_TRUE(road.chain().router().waitForPrinted("head=slot1.head1 layout=quad.lay", 1, kLayoutDeadline))
      << "the router has not taken the layout in\n" << road.outputs();
  ASSERT_EQ(setPip(road, "slot1.head1-pip[1]", 5), 200) << road.outputs();
  ASSERT_EQ(setPip(road, "slot1.head1-pip[2]", 4), 200) << road.outputs();
  ASSERT_EQ(setPip(road, "slot1.head1-pip[3]", 5), 200) << road.outputs();
  ASSERT_EQ(setPip(road, "slot0.pip[7]", 4), 200) << road.outputs();  // Quad's PiP 4 shows system PiP 7

  std::smatch match;
  const std::string before = road.chain().router().output();
  ASSERT_TRUE(std::regex_search(before, match, std::regex(R"(Updating slot1\.head1 \(fcl=([0-9]+),)")))
      << road.outputs();
  const int fcl = std::stoi(match[1]);
  std::vector<uint32_t> shown;
  ASSERT_TRUE(waitUntil(
      [&] {
        shown = fclWords(road, fcl);
        return shown.size() == 100 && shown[0] != 0 && shown[1] != 0 && shown[0] == shown[2] && shown[0] != shown[1] &&
               shown[3] == shown[1];
      },
      kProcessDeadline))
      << "PiPs 1 and 3 of FCL " << fcl << " hold In 5, PiPs 2 and 4 In 4\n" << road.outputs();
  std::string error;
  HeadPicture picture;
  // A label is written line by line, and one caught half drawn is lit as
  // well: the names are known once PiP 4 draws what PiP 2 does.
  ASSERT_TRUE(waitForPicture(
      [&] {
        return labelsOneAndThreeAlike(road, 18, &picture, &error) &&
               litPixels(picture, quadLabel(2)) == litPixels(picture, quadLabel(4));
      },
      kLayoutDeadline))
      << "PiPs 1 and 3 show \"In 5\", PiPs 2 and 4 \"In 4\"\n" << error << "\n" << road.outputs();
  const std::vector<int> label1 = litPixels(picture, quadLabel(1));
  const std::vector<int> label2 = litPixels(picture, quadLabel(2));

  road.chain().killRouter();
  road.chain().startRouter();
  ASSERT_TRUE(road.chain().router().waitForPrinted("head=slot1.head1 layout=quad.lay", 1, kLayoutDeadline))
      << "the restarted router was not told the head's layout\n" << road.outputs();
  // The head controller may draw the head again when the restarted router
  // announces the heads: what it shows is read once the drawing is done.
  std::vector<uint32_t> words;
  EXPECT_TRUE(waitUntil(
      [&] {
        words = fclWords(road, fcl);
        return words == shown;
      },
      kProcessDeadline))
      << "the boards' PiP crosspoints of slot1.head1: " << ::testing::PrintToString(words) << ", were "
      << ::testing::PrintToString(shown) << "\n"
      << road.outputs();
  EXPECT_TRUE(waitForPicture(
      [&] {
        return road.picture(18, &picture, &error) && litPixels(picture, quadLabel(1)) == label1 &&
               litPixels(picture, quadLabel(3)) == label1 && litPixels(picture, quadLabel(2)) == label2;
      },
      kLayoutDeadline))
      << "PiPs 1 and 3 still show \"In 5\", PiP 2 \"In 4\"\n" << error << "\n" << road.outputs();
  const std::string after = road.chain().router().output();
  EXPECT_EQ(after.find("switching -- to"), std::string::npos) << "a PiP take after the restart\n" << after;
}

// A head switched to another layout and back shows its system PiP's source
// again: the route of the system PiP's destination is taken again when the
// layout comes back, so the PiP's word on the boards and its label are those
// of the source routed, as before the switch.
TEST(HeadController, AHeadSwitchedToAnotherLayoutAndBackShowsItsSystemPipsRoutedSourceAgain) {
  // quad.lay with labels, its PiP 2 showing system PiP 9 (destination 22).
  HeadControllerRoad road({{"quad.lay", quadWithLabels(16, "9")}});
  ASSERT_NO_FATAL_FAILURE(showQuadOnHead18(road));
  ASSERT_TRUE(road.chain().router().waitForPrinted("head=slot1.head1 layout=quad.lay", 1, kLayoutDeadline))
      << "the router has not taken the layout in\n" << road.outputs();
  ASSERT_NE(road.take(kSystemPip9Dest, 4).find(kOk), std::string::npos) << road.outputs();

  std::smatch match;
  const std::string before = road.chain().router().output();
  ASSERT_TRUE(std::regex_search(before, match, std::regex(R"(Updating slot1\.head1 \(fcl=([0-9]+),)")))
      << road.outputs();
  const int fcl = std::stoi(match[1]);
  uint32_t routed = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::vector<uint32_t> words = fclWords(road, fcl);
        routed = words.size() == 100 ? words[1] : 0;
        return routed != 0;
      },
      kProcessDeadline))
      << "PiP 2 of FCL " << fcl << " holds In 4\n" << road.outputs();
  // PiP 1, a head PiP routed on the device, names In 4 too. A label is
  // written line by line: one caught half drawn is lit as well, so "In 4" is
  // known once both labels draw the same pixels.
  ASSERT_EQ(setPip(road, "slot1.head1-pip[1]", 4), 200) << road.outputs();
  std::string error;
  HeadPicture picture;
  std::vector<int> label;
  ASSERT_TRUE(waitForPicture(
      [&] {
        if (!road.picture(18, &picture, &error)) return false;
        label = litPixels(picture, quadLabel(2));
        return !label.empty() && label == litPixels(picture, quadLabel(1));
      },
      kLayoutDeadline))
      << "PiPs 1 and 2 show \"In 4\"\n" << error << "\n" << road.outputs();

  // News shown (its PiP 5 on the lower right), then Quad again, as an
  // operator switches and looks.
  HubLineClient hub(road.hubPort());
  ASSERT_TRUE(hub.send("head18.layout=news.lay\nhead18.apply=1\n"));
  ASSERT_TRUE(road.chain().router().waitForPrinted("head=slot1.head1 layout=news.lay", 1, kLayoutDeadline))
      << road.outputs();
  ASSERT_TRUE(waitForPicture([&] { return road.picture(18, &picture, &error) && picture.pipAt(1200, 675) == 5; },
                             kLayoutDeadline))
      << error << "\n" << road.outputs();
  ASSERT_TRUE(hub.send("head18.layout=quad.lay\nhead18.apply=1\n"));
  ASSERT_TRUE(road.chain().router().waitForPrinted("head=slot1.head1 layout=quad.lay", 2, kLayoutDeadline))
      << road.outputs();
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::vector<uint32_t> words = fclWords(road, fcl);
        return words.size() == 100 && words[1] == routed;
      },
      kLayoutDeadline))
      << "PiP 2 of FCL " << fcl << " holds In 4 again\n" << road.outputs();
  EXPECT_TRUE(waitForPicture(
      [&] { return road.picture(18, &picture, &error) && litPixels(picture, quadLabel(2)) == label; },
      kLayoutDeadline))
      << "PiP 2 shows \"In 4\" again\n" << error << "\n" << road.outputs();
}

}  // namespace headcontrollertest

// ---- PiP labels follow the route status --------------------------------------
//
// Quad on head 0 (slot4.head1), whose PiPs 1 to 3 are the destinations
// "H0 PiP n", routed through Switchboard. Whatever happens to the head
// controller, the bus or the lists, each label comes to name the source its
// destination is routed to.
namespace headcontrollertest {

// Whether the labels of Quad's PiPs 1 to 3 on head 0 draw `one`, `two` and
// `three` (the same name draws the same pixels; an empty name draws none).
bool quadLabelsAre(const HeadControllerRoad& road, const std::vector<int>& one, const std::vector<int>& two,
                   const std::vector<int>& three, std::string* error) {
  HeadPicture picture;
  return road.picture(0, &picture, error) && litPixels(picture, quadLabel(1)) == one &&
         litPixels(picture, quadLabel(2)) == two && litPixels(picture, quadLabel(3)) == three;
}

// Quad shown on head 0, PiPs 1 and 3 routed to In 3 and PiP 2 to In 4; the
// pixels of the names "In 3" and "In 4" as the labels show them.
void routeQuadOnHead0(HeadControllerRoad& road, std::vector<int>* in3, std::vector<int>* in4) {
  ASSERT_NO_FATAL_FAILURE(showQuadOn(road, 0));
  ASSERT_TRUE(road.chain().router().waitForPrinted("head=slot4.head1 layout=quad.lay", 1, kLayoutDeadline))
      << "the router has not taken the layout in\n" << road.outputs();
  for (const auto& [pip, source] : {std::pair{1, 3}, {2, 4}, {3, 3}})
    ASSERT_NE(road.take(pipDest(pip), source).find(kOk), std::string::npos) << road.outputs();
  // A label is written line by line: PiP 2's name is known once two reads
  // in a row agree on it.
  std::string error;
  HeadPicture picture;
  std::vector<int> last;
  ASSERT_TRUE(waitForPicture(
      [&] {
        if (!labelsOneAndThreeAlike(road, 0, &picture, &error)) return false;
        const std::vector<int> second = litPixels(picture, quadLabel(2));
        return std::exchange(last, second) == second;
      },
      kLayoutDeadline))
      << "PiPs 1 and 3 show \"In 3\", PiP 2 \"In 4\"\n" << error << "\n" << road.outputs();
  *in3 = litPixels(picture, quadLabel(1));
  *in4 = litPixels(picture, quadLabel(2));
}

// tilecaster ended and started again draws the head anew, labels without
// names, and reports the layout the router knows already: the routed PiPs
// are labelled again.
TEST(HeadController, ARestartedHeadControllerLabelsEveryRoutedPipAgain) {
  HeadControllerRoad road({{"quad.lay", quadWithLabels(16)}});
  std::vector<int> in3, in4;
  ASSERT_NO_FATAL_FAILURE(routeQuadOnHead0(road, &in3, &in4));

  const pid_t restarted = road.restartTilecaster();
  ASSERT_GT(restarted, 0) << "tilecaster did not end\n" << road.outputs();
  // The new one reports head 0 once Quad is drawn again (its messages' ids
  // carry its pid).
  const std::string from = "@" + std::to_string(restarted) + ".";
  ASSERT_TRUE(road.watcher().waitFor(
      [&](TolkInternalMessage& m) {
        return m.header.verb == VERB_NOT && m.header.src == 6 && m.bodyText().find(from) != std::string_view::npos &&
               m.bodyText().find(R"("layoutChange":{"id":"slot4.head1")") != std::string_view::npos;
      },
      kLayoutDeadline))
      << "the restarted head controller did not report head 0\n" << road.outputs();
  std::string error;
  EXPECT_TRUE(waitForPicture([&] { return quadLabelsAre(road, in3, in4, in3, &error); }, kLayoutDeadline))
      << "PiPs 1 and 3 show \"In 3\" again, PiP 2 \"In 4\"\n" << error << "\n" << road.outputs();
}

// bushub down, and the head controller still away from the bus when it is
// back (held, as a slow reconnect), while two PiPs are taken: once the head
// controller is back on the bus its labels name the new sources.
TEST(HeadController, PipsTakenWhileTheHeadControllerIsOffTheBusAreLabelledWhenItIsBack) {
  HeadControllerRoad road({{"quad.lay", quadWithLabels(16)}});
  std::vector<int> in3, in4;
  ASSERT_NO_FATAL_FAILURE(routeQuadOnHead0(road, &in3, &in4));
  const pid_t tilecaster = road.tilecasterPid();
  ASSERT_GT(tilecaster, 0) << road.outputs();

  road.chain().killHub();
  {
    systemtest::HeldProcess held(tilecaster);
    ASSERT_TRUE(held.stopped()) << "tilecaster did not stop";
    road.chain().restartHub();
    ASSERT_TRUE(road.chain().hub().waitForSubscription("Switchboard", "tally")) << road.outputs();
    ASSERT_TRUE(road.chain().hub().waitForSubscription("tieline", "device.tieline")) << road.outputs();
    ASSERT_TRUE(road.chain().hub().waitForSubscription("zorvix", std::string("device.") + systemtest::kFrameDevice))
        << road.outputs();
    // PiP 1 to In 4, PiP 2 to In 3.
    ASSERT_TRUE(waitUntil([&] { return road.take(pipDest(1), 4).find(kOk) != std::string::npos; }, kLayoutDeadline))
        << road.outputs();
    ASSERT_NE(road.take(pipDest(2), 3).find(kOk), std::string::npos) << road.outputs();
  }
  std::string error;
  EXPECT_TRUE(waitForPicture([&] { return quadLabelsAre(road, in4, in3, in3, &error); }, kLayoutDeadline))
      << "PiP 1 shows \"In 4\", PiPs 2 and 3 \"In 3\"\n" << error << "\n" << road.outputs();
}

// A source renamed in the database, announced by the web application with
// the lists' hashes (only the name column's changed), is renamed on every
// PiP that shows it: to no name, to another source's name, to a name far
// longer than a label.
TEST(HeadController, ARenamedSourceIsRenamedOnThePipsShowingIt) {
  HeadControllerRoad road({{"quad.lay", quadWithLabels(16)}});
  std::vector<int> in3, in4;
  ASSERT_NO_FATAL_FAILURE(routeQuadOnHead0(road, &in3, &in4));

  // The hashes the route controller holds for the sources.
  const std::unique_ptr<RawClient> webApp = road.client("webapp");
  webApp->subscribe({"db"});
  const std::string ask = webApp->newId("lists");
  webApp->sendParts("GET", "db", webApp->connID(), 0,
                    R"({"id": ")" + ask + R"(", "param": {"objectName": ["logicalSources"], "columnName": ["id"]}})");
  ASSERT_TRUE(webApp->waitFor([&](TolkInternalMessage& m) { return m.getUniqueID() == ask; }, kProcessDeadline))
      << road.outputs();
  CJSONPtr hashes = makeCJSONPtr(cJSON_Duplicate(
      cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(webApp->last().getBody(), "param"), "logicalSources"),
                          "hash"),
      1));
  ASSERT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(hashes.get(), "name"))) << webApp->last().bodyText();
  const double nameHash = cJSON_GetObjectItem(hashes.get(), "name")->valuedouble;

  const struct {
    const char* what;
    std::string name;
    // The labels of PiPs 1 to 3, given the pixels of "In 4".
    std::function<bool(const HeadPicture&)> shown;
  } renames[] = {
      {"no name", "",
       [&](const HeadPicture& p) {
         return litPixels(p, quadLabel(1)).empty() && litPixels(p, quadLabel(3)).empty() &&
                litPixels(p, quadLabel(2)) == in4;
       }},
      {"another source's name", "In 4",
       [&](const HeadPicture& p) {
         return litPixels(p, quadLabel(1)) == in4 && litPixels(p, quadLabel(2)) == in4 &&
                litPixels(p, quadLabel(3)) == in4;
       }},
      // Drawn shrunk to fit its label: no longer "In 4".
      {"a 64 KiB name", std::string(64 * 1024, 'W'),
       [&](const HeadPicture& p) {
         const std::vector<int> first = litPixels(p, quadLabel(1));
         return first != in4 && first == litPixels(p, quadLabel(3)) && litPixels(p, quadLabel(2)) == in4;
       }},
  };
  zorvix::testkit::RouteDatabase room = headControllerRoom().room;
  int edit = 0;
  for (const auto& rename : renames) {
    SCOPED_TRACE(rename.what);
    for (zorvix::testkit::RouteRow& row : room.sources)
      if (row.id == 3) row.name = rename.name;
    ASSERT_NO_THROW(zorvix::testkit::writeRouteDatabase(road.chain().root(), room));
    cJSON_SetNumberValue(cJSON_GetObjectItem(hashes.get(), "name"), nameHash + ++edit);
    webApp->sendParts("NOT", "db", webApp->connID(), 0,
                      R"({"id": "rename)" + std::to_string(edit) + R"(", "param": {"logicalSources": {"hash": )" +
                          jsonToString(hashes.get()) + "}}}");
    std::string error;
    HeadPicture picture;
    EXPECT_TRUE(waitForPicture([&] { return road.picture(0, &picture, &error) && rename.shown(picture); },
                               kLayoutDeadline))
        << error << "\n" << road.outputs();
  }
}

// zorvixrouter restarted on a frame whose SRAM blocks of its own were reset
// (an upgrade that carves them anew, a header found broken): the boards'
// PiP crosspoints start from 0, and the head controller's report of the
// layout the head shows, unforced as after any restart, takes the PiPs
// with a destination again from the route status, so they show their
// sources and names again.
TEST(HeadController, AfterTheRouterRestartsWithItsBlocksResetThePipsAreTakenAgain) {
  HeadControllerRoad road({{"quad.lay", quadWithLabels(16)}});
  std::vector<int> in3, in4;
  ASSERT_NO_FATAL_FAILURE(routeQuadOnHead0(road, &in3, &in4));
  std::smatch match;
  const std::string before = road.chain().router().output();
  ASSERT_TRUE(std::regex_search(before, match, std::regex(R"(Updating slot4\.head1 \(fcl=([0-9]+),)")))
      << road.outputs();
  const int fcl = std::stoi(match[1]);
  const std::vector<uint32_t> routed = fclWords(road, fcl);
  ASSERT_EQ(routed.size(), 100u);
  ASSERT_TRUE(routed[0] != 0 && routed[0] == routed[2] && routed[1] != 0 && routed[1] != routed[0])
      << ::testing::PrintToString(routed);

  road.chain().killRouter();
  {
    zorvix::UioWindow sram;
    ASSERT_TRUE(sram.open(1)) << sram.error();
    using zorvix::router::ZorvixSRAMInterface;
    sram.words()[ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kHeaderWords] = 0;
  }
  road.chain().startRouter();
  ASSERT_TRUE(road.chain().router().waitForPrinted("Re-Initializing SRAM")) << road.outputs();
  ASSERT_TRUE(road.chain().router().waitForPrinted("head=slot4.head1 layout=quad.lay", 1, kLayoutDeadline))
      << "the restarted router was not told the head's layout\n" << road.outputs();
  std::vector<uint32_t> words;
  EXPECT_TRUE(waitUntil(
      [&] {
        words = fclWords(road, fcl);
        return words.size() == 100 && std::equal(words.begin(), words.begin() + 3, routed.begin());
      },
      kLayoutDeadline))
      << "PiPs 1 to 3 of FCL " << fcl << ": " << ::testing::PrintToString(words) << ", routed "
      << ::testing::PrintToString(routed) << "\n" << road.outputs();
  std::string error;
  EXPECT_TRUE(waitForPicture([&] { return quadLabelsAre(road, in3, in4, in3, &error); }, kLayoutDeadline))
      << error << "\n" << road.outputs();
}

}  // namespace headcontrollertest

namespace headcontrollertest {

// A route command of user `user` on level 0 of destination `dest` ("prot",
// "lock" or "unprot"); the status code of its answer, 0 when none came.
int protectCommand(HeadControllerRoad& road, const char* command, int dest, int user = 7) {
  const std::unique_ptr<RawClient> panel = road.client("protect panel");
  panel->subscribe({"route"});
  const std::string id = panel->newId("prot");
  panel->sendParts("CMD", "route", panel->connID(), 0,
                   R"({"id": ")" + id + R"(", "userID": )" + std::to_string(user) + R"(, ")" + command +
                       R"(": [{"level": [0], "destination": [)" + std::to_string(dest) + "]}]}");
  if (!panel->waitFor([&](TolkInternalMessage& m) { return m.getVerb() == VERB_CMDRSP && m.getUniqueID() == id; },
                      kProcessDeadline))
    return 0;
  const cJSON* code = cJSON_GetObjectItem(panel->last().getBody(), "statusCode");
  return cJSON_IsNumber(code) ? code->valueint : -1;
}

// The source the route controller reports on level 0 of `dest`; -1 when it
// reports none, -2 when no answer came.
int routedSource(HeadControllerRoad& road, int dest) {
  const std::unique_ptr<RawClient> panel = road.client("status panel");
  panel->subscribe({"route"});
  const std::string id = panel->newId("stat");
  panel->sendParts("CMD", "route", panel->connID(), 0,
                   R"({"id": ")" + id + R"(", "stat": [{"level": [0], "destRange": [)" + std::to_string(dest) + ", " +
                       std::to_string(dest) + "]}]}");
  if (!panel->waitFor([&](TolkInternalMessage& m) { return m.getVerb() == VERB_CMDRSP && m.getUniqueID() == id; },
                      kProcessDeadline))
    return -2;
  const cJSON* entry = cJSON_GetArrayItem(
      cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(panel->last().getBody(), "stat"), 0), "status"), 0);
  const cJSON* source = cJSON_GetArrayItem(cJSON_GetArrayItem(entry, 1), 0);
  return cJSON_IsNumber(cJSON_GetArrayItem(entry, 0)) && cJSON_GetArrayItem(entry, 0)->valueint == dest &&
                 cJSON_IsNumber(source)
             ? source->valueint
             : -1;
}

// Head 0 (slot4.head1, whose PiPs 1 to 3 are destinations 19 to 21) shows
// Quad with labels, PiPs 1 and 2 from `first` and `second`, PiP 3 from
// `third`; the labels drawn once they are, by PiP.
struct RoutedQuad {
  std::vector<int> labels[4];
  int fcl = -1;
};
void showRoutedQuadOnHead0(HeadControllerRoad& road, int first, int second, int third, RoutedQuad* shown) {
  HubLineClient hub(road.hubPort());
  bool found = false;
  std::string seen = readInOrder(hub, {"head0.activated_layout=_NoLayoutSelected_"}, &found);
  ASSERT_TRUE(found) << seen << road.outputs();
  // The router refreshes the heads once the system is ready, which may
  // announce its head map again and have the head controller ask the hub
  // for each head's layout: a layout applied meanwhile may be answered
  // with the one before it.
  ASSERT_TRUE(road.chain().router().waitForPrinted("Heads refreshed at the first ready answer", 1, kLayoutDeadline))
      << road.outputs();
  ASSERT_TRUE(hub.send("head0.layout=quad.lay\nhead0.apply=1\n"));
  ASSERT_TRUE(road.chain().router().waitForPrinted("head=slot4.head1 layout=quad.lay", 1, kLayoutDeadline))
      << "the router has not taken the layout in\n" << road.outputs();
  std::smatch match;
  const std::string output = road.chain().router().output();
  ASSERT_TRUE(std::regex_search(output, match, std::regex(R"(Updating slot4\.head1 \(fcl=([0-9]+),)")))
      << road.outputs();
  shown->fcl = std::stoi(match[1]);
  for (const auto& [pip, source] : {std::pair{1, first}, {2, second}, {3, third}})
    ASSERT_NE(road.take(pipDest(pip), source).find(kOk), std::string::npos) << road.outputs();
  // A label is written line by line, and one caught half drawn is lit as
  // well: the names are known once two PiPs of one source draw alike.
  std::string error;
  HeadPicture picture;
  const int same = first == second ? 2 : 3;
  const int other = first == second ? 3 : 2;
  ASSERT_TRUE(waitForPicture(
      [&] {
        if (!road.picture(0, &picture, &error)) return false;
        for (int pip = 1; pip <= 3; ++pip) shown->labels[pip] = litPixels(picture, quadLabel(pip));
        return !shown->labels[1].empty() && shown->labels[same] == shown->labels[1] &&
               !shown->labels[other].empty() && shown->labels[other] != shown->labels[1];
      },
      kLayoutDeadline))
      << "PiPs 1 and " << same << " show one source, PiP " << other << " another\n"
      << error << "\n" << road.outputs();
}

// News shown on head 0, then Quad again, on wallmaster's hub; each waited
// for until the router has taken it in.
void showNewsAndQuadAgainOnHead0(HeadControllerRoad& road) {
  HubLineClient hub(road.hubPort());
  for (const char* layout : {"news.lay", "quad.lay"}) {
    const std::string summary = std::string("head=slot4.head1 layout=") + layout;
    const std::string output = road.chain().router().output();
    size_t before = 0;
    for (size_t at = output.find(summary); at != std::string::npos; at = output.find(summary, at + 1)) ++before;
    ASSERT_TRUE(hub.send(std::string("head0.layout=") + layout + "\nhead0.apply=1\n"));
    ASSERT_TRUE(road.chain().router().waitForPrinted(summary, before + 1, kLayoutDeadline)) << road.outputs();
  }
}

// A take refused (a protect on its destination) leaves no trace on the
// labels: once the protect is lifted and the head shows its layout again,
// the PiP names the source its destination holds, not the refused one.
TEST(HeadController, ARefusedTakeNamesNothingOnTheLabelOfItsPip) {
  HeadControllerRoad road({{"quad.lay", quadWithLabels(16)}});
  RoutedQuad before;
  // PiPs 1 and 2 from In 5, PiP 3 from In 3.
  ASSERT_NO_FATAL_FAILURE(showRoutedQuadOnHead0(road, 5, 5, 3, &before));

  ASSERT_EQ(protectCommand(road, "prot", pipDest(2)), 200) << road.outputs();
  EXPECT_NE(road.take(pipDest(2), 3).find("\"statusCode\":490"), std::string::npos) << road.outputs();
  ASSERT_EQ(protectCommand(road, "unprot", pipDest(2)), 200) << road.outputs();
  ASSERT_NO_FATAL_FAILURE(showNewsAndQuadAgainOnHead0(road));

  EXPECT_EQ(routedSource(road, pipDest(2)), 5) << road.outputs();
  std::string error;
  HeadPicture picture;
  std::vector<int> labels[4];
  EXPECT_TRUE(waitForPicture(
      [&] {
        if (!road.picture(0, &picture, &error)) return false;
        for (int pip = 1; pip <= 3; ++pip) labels[pip] = litPixels(picture, quadLabel(pip));
        return labels[1] == before.labels[1] && labels[2] == before.labels[1] && labels[3] == before.labels[3];
      },
      kLayoutDeadline))
      << "PiPs 1 and 2 show \"In 5\" again, PiP 3 \"In 3\"; PiP 2 "
      << (labels[2] == before.labels[3] ? "shows the refused \"In 3\"" : "shows neither") << "\n"
      << error << "\n" << road.outputs();
}

// A protect on one PiP's destination does not stop a head from showing its
// layout again: re-showing asks for no route change, so every routed PiP,
// the protected one included, gets back the source its destination holds,
// on the boards and on its label.
TEST(HeadController, AProtectedPipKeepsItsSourceWhenItsLayoutIsShownAgain) {
  HeadControllerRoad road({{"quad.lay", quadWithLabels(16)}});
  RoutedQuad before;
  // PiPs 1 and 3 from In 5, PiP 2 from In 4.
  ASSERT_NO_FATAL_FAILURE(showRoutedQuadOnHead0(road, 5, 4, 5, &before));
  std::vector<uint32_t> words;
  ASSERT_TRUE(waitUntil(
      [&] {
        words = fclWords(road, before.fcl);
        return words.size() == 100 && words[0] != 0 && words[1] != 0 && words[2] != 0;
      },
      kProcessDeadline))
      << "PiPs 1 to 3 of FCL " << before.fcl << " hold their sources\n" << road.outputs();
  const std::vector<uint32_t> routed(words.begin(), words.begin() + 3);

  ASSERT_EQ(protectCommand(road, "prot", pipDest(2)), 200) << road.outputs();
  ASSERT_NO_FATAL_FAILURE(showNewsAndQuadAgainOnHead0(road));

  EXPECT_TRUE(waitUntil(
      [&] {
        words = fclWords(road, before.fcl);
        return words.size() == 100 && std::vector<uint32_t>(words.begin(), words.begin() + 3) == routed;
      },
      kLayoutDeadline))
      << "PiPs 1 to 3 of FCL " << before.fcl << ": " << ::testing::PrintToString(words) << ", were "
      << ::testing::PrintToString(routed) << "\n" << road.outputs();
  std::string error;
  HeadPicture picture;
  EXPECT_TRUE(waitForPicture(
      [&] {
        if (!road.picture(0, &picture, &error)) return false;
        for (int pip = 1; pip <= 3; ++pip)
          if (litPixels(picture, quadLabel(pip)) != before.labels[pip]) return false;
        return true;
      },
      kLayoutDeadline))
      << "PiPs 1 and 3 show \"In 5\" again, PiP 2 \"In 4\"\n" << error << "\n" << road.outputs();
  for (int pip = 1; pip <= 3; ++pip)
    EXPECT_EQ(routedSource(road, pipDest(pip)), pip == 2 ? 4 : 5) << "PiP " << pip << "\n" << road.outputs();
}

}  // namespace headcontrollertest
