// The provider manager: trees from the frame's physical ports or the route
// database, rebuilds, and the updates every consumer gets.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Switchboard/take/TakeSettings.h"
#include "protobridge/emberplus/tests/emberplus_test_support.h"
#include "protoframework/ThirdPartyDBCache.h"

using namespace emberplustest;
namespace eg = ember::glow;

namespace {

class EmberManager : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = quickManager(bus, cache, labels);
    consumer = std::make_unique<RecordingConnection>(&bus, manager.get(), &cache);
    consumer->setConnected(true);
  }
  void TearDown() override {
    consumer.reset();
    manager.reset();
  }

  // Answers the frame device's two requests as the frame device daemon does.
  void answerAsFrame(int outputs, int inputs, std::string status) {
    bus.onSend = [this, outputs, inputs, status](const Sent& sent) {
      if (sent.verb != VERB_GET) return;
      MessageList none;
      if (sent.path == "device") {
        auto rsp = busMessage(VERB_RSP, "device", deviceConnectionAnswer("zr1", outputs, inputs), 100);
        manager->handleMessage(rsp, none);
      } else if (sent.path == "device.zr1") {
        auto rsp = busMessage(VERB_RSP, "device", R"({"param":{"physicalStatus":)" + status + "}}", 100);
        manager->handleMessage(rsp, none);
      }
    };
  }

  void fillDatabase(int lastSource, int lastDestination, const std::vector<int>& levels) {
    auto list = [](const char* item, int last) {
      std::string text = std::string("{\"") + item + "\":[";
      for (int id = 0; id <= last; id += (last > 10 ? last / 10 : 1)) text += "{\"id\":" + std::to_string(id) + ",\"name\":\"N" + std::to_string(id) + "\"},";
      text += "{\"id\":" + std::to_string(last) + ",\"name\":\"LAST\"}]}";
      return text;
    };
    std::string levelText = "{\"logicalLevel\":[";
    for (size_t i = 0; i < levels.size(); ++i) {
      levelText += std::string(i ? "," : "") + "{\"id\":" + std::to_string(levels[i]) + ",\"name\":\"L\"}";
    }
    levelText += "]}";
    auto rsp = busMessage(VERB_RSP, "db",
                          "{\"param\":{\"logicalSources\":" + list("logicalSource", lastSource) +
                              ",\"logicalDests\":" + list("logicalDest", lastDestination) +
                              ",\"logicalLevels\":" + levelText + "}}");
    ASSERT_TRUE(labels.handleRSP(rsp));
  }

  // What the manager asked on the bus (the points' own notices left out).
  std::vector<Sent> requests() {
    std::vector<Sent> out;
    for (const Sent& s : bus.sent()) {
      if (s.verb == VERB_GET) out.push_back(s);
    }
    return out;
  }

  std::shared_ptr<glow::ProviderTree> tree() {
    auto t = manager->tree();
    EXPECT_TRUE(t) << "no tree";
    return t;
  }

  RecordingBus bus;
  TolkaStatusCache cache;
  ThirdPartyDBCache labels;
  std::unique_ptr<EmberPlusConnectionManager> manager;
  std::unique_ptr<RecordingConnection> consumer;
};

int sourceOf(model::matrix::Matrix& matrix, int target) {
  auto* t = matrix.findTarget(target);
  return t == nullptr || t->sources.empty() ? -1 : t->sources[0]->number;
}

std::string labelValue(glow::ProviderTree& tree, const model::Path& path) {
  auto* p = dynamic_cast<model::StringParameter*>(model::findElement(*tree.root, path));
  return p ? p->value() : "<none>";
}

TEST_F(EmberManager, PhysicalTreeFromTheFrameDevice) {
  // A label text naming an unknown source, one without a dot, and a known one.
  answerAsFrame(64, 32, R"([{"slot1.out[0].sdi.ch1":"zr1.slot1.in[1].sdi.ch2"},)"
                        R"({"slot1.out[1].sdi.ch2":"zr1.slot9.in[0].sdi.ch1"},{"slot1.out[2].sdi.ch3":"nodot"}])");
  // An answer from another client is no answer.
  MessageList none;
  auto foreign = busMessage(VERB_RSP, "device", deviceConnectionAnswer("other", 2, 2), 7);
  manager->handleMessage(foreign, none);

  manager->rebuildTree();
  auto t = tree();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->matrices.size(), 1u);
  model::matrix::Matrix& m = *t->matrices[0];
  EXPECT_EQ(m.identifier(), "matrix 0");
  EXPECT_EQ(m.targetCount(), 64);
  EXPECT_EQ(m.sourceCount(), 32);
  EXPECT_EQ(model::findElement(*t->root, {1, 1, 0, 1, 10, 1, 63})->identifier(), "t-63");
  EXPECT_EQ(labelValue(*t, {1, 1, 0, 1, 10, 1, 5}), "slot1.out[1].sdi.ch2");
  EXPECT_EQ(labelValue(*t, {1, 1, 0, 1, 10, 2, 31}), "slot1.in[7].sdi.ch4");
  EXPECT_EQ(sourceOf(m, 0), 5);
  EXPECT_EQ(sourceOf(m, 1), 0) << "an unknown source reads as source 0";
  EXPECT_EQ(sourceOf(m, 2), 0);
  EXPECT_EQ(sourceOf(m, 63), 0) << "no status reads as source 0";
  EXPECT_EQ(manager->physicalDeviceID(), "zr1");

  // What went out: the label request, then the status request for every
  // destination label.
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"objectName":["deviceConnection"]})");
  EXPECT_EQ(sent[1].path, "device.zr1");
  EXPECT_NE(sent[1].body.find(R"("slot1.out[15].sdi.ch4"])"), std::string::npos) << sent[1].body;

  // The first tree is news to nobody: its building announces nothing.
  EXPECT_EQ(consumer->roots().size(), 0u);

  // A rebuild reuses what is stored: nothing more is asked. Every label and
  // every crosspoint of the new tree reaches the consumer as an update.
  manager->rebuildTree();
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(consumer->roots().size(), 64u + 32u + 64u);
}

TEST_F(EmberManager, SilenceBuildsFromWhatIsStored) {
  manager->rebuildTree();
  auto t = tree();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->matrices.size(), 1u);
  EXPECT_EQ(t->matrices[0]->targetCount(), 0);
  EXPECT_EQ(t->matrices[0]->sourceCount(), 0);
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(EmberManager, LogicalTreeFromTheRouteDatabase) {
  fillDatabase(99, 199, {0, 3, 7, 12});
  cache.applyOperation(RouteOperation(5, std::vector<uint32_t>{0, 2}, std::vector<int32_t>{42, 7}), false);
  cache.applyOperation(RouteOperation(6, std::vector<uint32_t>{1}, std::vector<int32_t>{500}), false);
  manager->setEmberMode(0);
  EXPECT_EQ(manager->rebuildCount(), 0) << "no tree was built: nothing to rebuild";
  manager->rebuildTree();
  auto t = tree();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->matrices.size(), 4u);
  for (auto* m : t->matrices) {
    EXPECT_EQ(m->targetCount(), 200);
    EXPECT_EQ(m->sourceCount(), 100);
  }
  EXPECT_EQ(t->matrices[3]->identifier(), "matrix 3");
  EXPECT_EQ(labelValue(*t, {1, 1, 2, 1, 10, 1, 199}), "LAST");
  EXPECT_EQ(labelValue(*t, {1, 1, 2, 1, 10, 2, 1}), "") << "an absent id has an empty label";
  EXPECT_EQ(sourceOf(*t->matrices[0], 5), 42);
  EXPECT_EQ(sourceOf(*t->matrices[2], 5), 7);
  EXPECT_EQ(sourceOf(*t->matrices[1], 5), -1);
  EXPECT_EQ(sourceOf(*t->matrices[1], 6), -1) << "a source the matrix lacks leaves the target unconnected";
  // A rebuild announces every non-empty label (12 of each list) and both
  // crosspoints, per level; the first build nothing.
  EXPECT_EQ(consumer->roots().size(), 0u);
  manager->rebuildTree();
  EXPECT_EQ(consumer->roots().size(), 4u * (12 + 12) + 2u);
}

// An edit of the database comes as the web application's notice (hashes
// only), then as the route controller's answer with the lists it reloaded:
// the tree is built again from the answer, with the new labels and sizes.
// Edits in quick succession end with the last lists.
TEST_F(EmberManager, TheTreeFollowsEditsOfTheDatabasesLists) {
  fillDatabase(3, 3, {0});
  manager->setEmberMode(0);
  manager->rebuildTree();
  MessageList none;
  // As the bridge's client does: the label cache first, then the managers.
  auto offer = [&](unsigned verb, const std::string& body) {
    auto message = busMessage(verb, "db", body);
    labels.handleMessage(message, none);
    manager->handleMessage(message, none);
  };
  auto shows = [&](int targets, int sources, const model::Path& label, const std::string& text) {
    return waitUntil([&] {
      auto t = manager->tree();
      if (!t || t->matrices.empty()) return false;
      std::lock_guard<std::mutex> lock(t->access);
      return t->matrices[0]->targetCount() == targets && t->matrices[0]->sourceCount() == sources &&
             labelValue(*t, label) == text;
    });
  };
  // The answer alone: the notice, which carries no list, may have come long
  // before it.
  offer(VERB_RSP, R"({"requestCommand":"NOT","param":{"logicalSources":{"version":0,"logicalSource":[)"
                  R"({"id":1,"name":"Camera 1"},{"id":5,"name":"CAM 5"}]}}})");
  EXPECT_TRUE(shows(4, 6, {1, 1, 0, 1, 10, 2, 1}, "Camera 1")) << "the tree kept the lists before the edit";

  for (int edit = 1; edit <= 5; ++edit) {
    offer(VERB_RSP, R"({"requestCommand":"NOT","param":{"logicalDests":{"version":0,"logicalDest":[)"
                    R"({"id":)" + std::to_string(10 + edit) + R"(,"name":"D)" + std::to_string(edit) + R"("}]}}})");
  }
  EXPECT_TRUE(shows(16, 6, {1, 1, 0, 1, 10, 1, 15}, "D5")) << "the tree did not end with the last edit";
}

TEST_F(EmberManager, EachChangeIsOneUpdateToEveryConsumer) {
  answerAsFrame(4, 4, "[]");
  RecordingConnection second(&bus, manager.get(), &cache);
  second.setConnected(true);
  manager->rebuildTree();
  auto t = tree();
  ASSERT_TRUE(t);
  consumer->clear();
  second.clear();
  {
    std::lock_guard<std::mutex> lock(t->access);
    auto* label = dynamic_cast<model::StringParameter*>(model::findElement(*t->root, {1, 1, 0, 1, 10, 1, 3}));
    ASSERT_NE(label, nullptr);
    label->setValue("CAM 3");
    model::matrix::Matrix& m = *t->matrices[0];
    m.connect(m.findTarget(2), {m.findSource(3)});
  }
  for (RecordingConnection* c : {consumer.get(), &second}) {
    auto roots = c->roots();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].elements[0].path, (ember::Oid{1, 1, 0, 1, 10, 1, 3}));
    EXPECT_EQ(label(roots[0]), "CAM 3");
    ASSERT_TRUE(roots[1].elements[0].connections);
    EXPECT_EQ((*roots[1].elements[0].connections)[0], (eg::Connection{2, ember::Oid{3}, std::nullopt, 1}));
  }
  // A disconnected consumer gets nothing more.
  second.setConnected(false);
  {
    std::lock_guard<std::mutex> lock(t->access);
    t->matrices[0]->connect(t->matrices[0]->findTarget(1), {t->matrices[0]->findSource(1)});
  }
  EXPECT_EQ(second.roots().size(), 2u);
  EXPECT_EQ(consumer->roots().size(), 3u);
}

TEST_F(EmberManager, StatusChangesConnectTheLevelsMatrixAndDropWhatItLacks) {
  fillDatabase(9, 9, {0, 1});
  manager->setEmberMode(0);
  manager->rebuildTree();
  auto t = tree();
  ASSERT_TRUE(t);
  consumer->clear();
  // Level 5 has no matrix; destination 50 and source 70 are outside.
  cache.applyOperation(RouteOperation(3, std::vector<uint32_t>{1, 5}, std::vector<int32_t>{4, 4}), true);
  cache.applyOperation(RouteOperation(50, std::vector<uint32_t>{0}, std::vector<int32_t>{1}), true);
  cache.applyOperation(RouteOperation(2, std::vector<uint32_t>{0}, std::vector<int32_t>{70}), true);
  cache.applyOperation(RouteOperation(1, std::vector<uint32_t>{0}, std::vector<int32_t>{9}), true);
  ASSERT_TRUE(consumer->waitForRoots(2));
  auto roots = consumer->roots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].elements[0].path, (ember::Oid{1, 1, 1}));
  EXPECT_EQ(sourceOf(*t->matrices[1], 3), 4);
  EXPECT_EQ(roots[1].elements[0].path, (ember::Oid{1, 1, 0}));
  EXPECT_EQ(sourceOf(*t->matrices[0], 1), 9);

  // A destination the route controller leaves without a source (-1), or
  // gives one the tree lacks, shows no connection: every consumer is told.
  for (const int source : {-1, 70}) {
    SCOPED_TRACE(source);
    cache.applyOperation(RouteOperation(1, std::vector<uint32_t>{0}, std::vector<int32_t>{9}), true);
    consumer->clear();
    cache.applyOperation(RouteOperation(1, std::vector<uint32_t>{0}, std::vector<int32_t>{source}), true);
    ASSERT_TRUE(consumer->waitForRoots(1));
    ASSERT_TRUE(consumer->roots()[0].elements.at(0).connections);
    EXPECT_EQ(consumer->roots()[0].elements[0].connections->at(0),
              (ember::glow::Connection{1, ember::Oid{}, std::nullopt, 1}));
    EXPECT_EQ(sourceOf(*t->matrices[0], 1), -1);
  }
}

// The physical tree follows the router device whether or not a consumer is
// connected: the pairs its NOTs report (on its own path, from the frame
// device daemon only) and what a rebuild then reads. The route status
// cache's logical numbers are not the device's ports and leave it alone.
TEST_F(EmberManager, ThePhysicalTreeFollowsTheDeviceWithNoConsumerConnected) {
  answerAsFrame(4, 4, R"([{"slot1.out[0].sdi.ch2":"zr1.slot1.in[0].sdi.ch3"}])");
  consumer->setConnected(false);
  manager->rebuildTree();
  auto t = tree();
  ASSERT_TRUE(t);
  ASSERT_EQ(sourceOf(*t->matrices[0], 1), 2);
  MessageList none;
  const struct {
    const char* header;
    int target, source;
  } reports[] = {
      {R"(["NOT", "device.zr1", 100, 0, 0])", 1, 3},
      {R"(["NOT", "device.zr1", 7, 0, 0])", 2, 3},      // another client's NOT reports nothing
      {R"(["NOT", "device.other", 100, 0, 0])", 3, 3},  // nor one on another device's path
      {R"(["NOT", "device.zr1", 100, 0, 0])", 0, 1},
  };
  for (const auto& r : reports) {
    auto report = wireMessage(r.header, R"({"param":{"slot1.out[0].sdi.ch)" + std::to_string(r.target + 1) +
                                            R"(":"zr1.slot1.in[0].sdi.ch)" + std::to_string(r.source + 1) + R"("}})");
    manager->handleMessage(report, none);
  }
  cache.applyOperation(RouteOperation(2, std::vector<uint32_t>{0}, std::vector<int32_t>{2}), true);
  auto shown = [](glow::ProviderTree& t) {
    std::lock_guard<std::mutex> lock(t.access);
    std::vector<int> sources;
    for (int target = 0; target < 4; ++target) sources.push_back(sourceOf(*t.matrices[0], target));
    return sources;
  };
  EXPECT_EQ(shown(*t), (std::vector<int>{1, 3, 0, 0}));
  // A rebuild shows what the device reported since the first build.
  manager->rebuildTree();
  t = tree();
  ASSERT_TRUE(t);
  EXPECT_EQ(shown(*t), (std::vector<int>{1, 3, 0, 0}));
  EXPECT_EQ(consumer->roots().size(), 0u) << "a consumer that left is told nothing";
}

// A consumer that comes before the database has answered (just after a
// start) gets the database's matrices once it does, not an empty tree.
TEST_F(EmberManager, ALogicalBuildBeforeTheDatabaseAnsweredWaitsForItsLists) {
  EmberPlusConnectionManager::Waits waits;
  waits.logical = std::chrono::milliseconds(0);
  waits.listsStep = std::chrono::milliseconds(10);
  waits.listsSteps = 3000;
  manager->setWaits(waits);
  manager->setEmberMode(0);
  std::thread build([&] { manager->rebuildTree(); });
  fillDatabase(9, 9, {0, 1});
  build.join();
  auto t = tree();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->matrices.size(), 2u);
  EXPECT_EQ(t->matrices[1]->targetCount(), 10);
}

// A build waits for the frame device's answers only so long: labels that
// come later build the tree again, a status that comes later connects it.
TEST_F(EmberManager, AnswersThatComeAfterTheBuildStoppedWaitingStillReachTheTree) {
  manager->rebuildTree();
  ASSERT_EQ(manager->rebuildCount(), 1);
  ASSERT_EQ(tree()->matrices.at(0)->targetCount(), 0);
  MessageList none;
  auto labelsAnswer = busMessage(VERB_RSP, "device", deviceConnectionAnswer("zr1", 4, 4), 100);
  manager->handleMessage(labelsAnswer, none);
  ASSERT_TRUE(waitUntil([&] { return manager->rebuildCount() == 2; })) << "the late labels built nothing";
  auto t = tree();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->matrices.at(0)->targetCount(), 4);
  EXPECT_EQ(labelValue(*t, {1, 1, 0, 1, 10, 1, 3}), "slot1.out[0].sdi.ch4");
  // The same labels again are no news.
  manager->handleMessage(labelsAnswer, none);
  consumer->clear();
  auto status = busMessage(VERB_RSP, "device",
                           R"({"param":{"physicalStatus":[{"slot1.out[0].sdi.ch4":"zr1.slot1.in[0].sdi.ch3"},)"
                           R"({"slot1.out[0].sdi.ch1":"zr1.slot1.in[0].sdi.ch1"}]}})", 100);
  manager->handleMessage(status, none);
  {
    std::lock_guard<std::mutex> lock(t->access);
    EXPECT_EQ(sourceOf(*t->matrices[0], 3), 2);
  }
  // Only the change is news.
  auto roots = consumer->roots();
  ASSERT_EQ(roots.size(), 1u);
  ASSERT_TRUE(roots[0].elements.at(0).connections);
  EXPECT_EQ(roots[0].elements[0].connections->at(0), (eg::Connection{3, ember::Oid{2}, std::nullopt, 1}));
  EXPECT_EQ(manager->rebuildCount(), 2);
}

// A consumer reading while the tree is rebuilt ends with the new tree,
// whichever comes first: its answer from the old tree never follows the
// new tree's updates. The two start together, round after round.
TEST_F(EmberManager, AConsumerReadingDuringARebuildEndsWithTheNewTree) {
  const std::vector<uint8_t> ask = request({1, 1, 0, 1, 10, 1}, command(eg::GetDirectory));
  auto lists = [&](int round) {
    std::string destinations;
    for (int id = 0; id < 200; ++id) {
      destinations += std::string(id ? "," : "") + R"({"id":)" + std::to_string(id) + R"(,"name":"D)" +
                      std::to_string(round) + "-" + std::to_string(id) + R"("})";
    }
    auto rsp = busMessage(VERB_RSP, "db",
                          R"({"param":{"logicalSources":{"logicalSource":[{"id":0,"name":"S"}]},)"
                          R"("logicalDests":{"logicalDest":[)" + destinations +
                              R"(]},"logicalLevels":{"logicalLevel":[{"id":0,"name":"L"}]}}})");
    return labels.handleRSP(rsp);
  };
  manager->setEmberMode(0);
  ASSERT_TRUE(lists(0));
  manager->rebuildTree();
  for (int round = 1; round <= 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(lists(round));
    consumer->clear();
    std::atomic<int> ready{0};
    auto together = [&ready] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread rebuild([&] {
      together();
      manager->rebuildTree();
    });
    std::thread reader([&] {
      together();
      consumer->receive(ask.data(), ask.size());
    });
    rebuild.join();
    reader.join();
    // What the consumer knows of the last target's label, message by
    // message.
    std::string known;
    for (const eg::Root& root : consumer->roots()) {
      for (const eg::Element& element : root.elements) {
        if (element.path == ember::Oid{1, 1, 0, 1, 10, 1, 199} && element.parameter && element.parameter->value) {
          known = std::get<std::string>(*element.parameter->value);
        }
      }
    }
    ASSERT_EQ(known, "D" + std::to_string(round) + "-199");
  }
}

// A take the route controller is still waiting for is never shown as
// refused: the default answer wait outlasts the route controller's own
// wait for its devices' answers.
TEST_F(EmberManager, ATakeIsWaitedForLongerThanTheRouteControllerWaitsForItsDevices) {
  const TakeSettings routeController;
  EXPECT_GT(manager->takeAnswerWait(), routeController.answerPeriod * routeController.maxTimeouts);
}

}  // namespace
