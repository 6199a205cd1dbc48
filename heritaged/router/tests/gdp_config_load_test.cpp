// Reading a unit's GDP page in chunks, and the loads of a router's
// configuration that the link and the unit's data writes ask for.
#include <gtest/gtest.h>

#include <numeric>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/router/LoadRouterGDPConfigThread.h"
#include "heritaged/router/tests/RouterRig.h"
#include "platform/testing/ScratchRoot.h"

using heritagedtest::configurationPage;
using heritagedtest::QZRouterUnit;
using heritagedtest::RouterRig;
using zorvix::testkit::LogCapture;
using zorvix::testkit::waitUntil;

namespace {

constexpr size_t kChunk = 10;

// A page of `size` bytes 0, 1, 2, ...
std::vector<uint8_t> countingPage(size_t size) {
  std::vector<uint8_t> page(size);
  std::iota(page.begin(), page.end(), uint8_t{0});
  return page;
}

std::vector<uint8_t> piece(const std::vector<uint8_t>& page, size_t number) {
  return std::vector<uint8_t>(page.begin() + static_cast<long>(number * kChunk),
                              page.begin() + static_cast<long>(std::min(page.size(), (number + 1) * kChunk)));
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(GDPDataGetter, ChunksMakeThePageInTheirOrder) {
  // Silence is waited out with short steps; where the unit answers, a step
  // is long enough for a loaded machine.
  const GDPGetterTimings fast{std::chrono::milliseconds(50), std::chrono::milliseconds(5)};
  const GDPGetterTimings patient{std::chrono::seconds(10), std::chrono::milliseconds(5)};
  const std::vector<uint8_t> three = countingPage(25);  // chunks 1, 2 and 0
  const std::vector<uint8_t> four = countingPage(35);   // chunks 1, 2, 3 and 0
  const std::vector<uint8_t> exact = countingPage(20);  // chunks 1, 2 and an empty 0
  const struct {
    const char* why;
    std::vector<uint8_t> page;
    std::vector<std::vector<int>> script;  // empty: the unit's own order
    std::vector<uint8_t> result;
    std::vector<int> requests;  // the rsp_seq of each request heard
    const char* logged;
  } cases[] = {
      {"in order", three, {}, three, {0, 1, 2}, nullptr},
      {"a page that filled its chunks", exact, {}, exact, {0, 1, 2}, nullptr},
      {"silence", three, {{}}, {}, {0, 0, 0}, "Timeout reading data"},
      {"a duplicate chunk 1", three, {{1, 1}, {2}, {0}}, three, {0, 1, 2}, "duplicate:1"},
      {"a chunk skipped", four, {{1}, {3}, {0}}, piece(four, 0) + piece(four, 3), {0, 1, 3},
       "Out Of Order Packet."},
  };
  for (const auto& c : cases) {
    LogCapture log;
    RouterRig rig({});
    rig.unit->setPage(c.page, kChunk);
    rig.unit->setChunkScript(c.script);
    IPSInputStream stream(rig.unit->identity().serial, *rig.point);
    stream.fetch(c.result.empty() ? fast : patient);
    ASSERT_TRUE(rig.settle()) << c.why;
    EXPECT_EQ(stream.result(), c.result) << c.why;
    EXPECT_EQ(rig.unit->dataRequests(), c.requests) << c.why;
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.contains(c.logged)) << c.why;
    }
    if (c.result.empty()) {
      EXPECT_TRUE(log.contains("ERROR - NULL DATA RETURNED")) << c.why;
    }
  }
}

TEST(GDPDataGetter, AnswersOfOtherUnitsAndFunctionsAreNotChunks) {
  RouterRig rig({});
  IPSInputStream stream("QZR0000001", *rig.point);
  GDPDataGetter getter(stream, {}, nullptr);
  uint8_t getterName[10], unit[10], other[10];
  std::memcpy(getterName, "TolkaQZLeg", 10);
  std::memcpy(unit, "QZR0000001", 10);
  std::memcpy(other, "QZR0000002", 10);
  const uint8_t payload[] = {1, 2};
  EXPECT_EQ(getter.handleGDPPacket(GDPPacket(getterName, other, gdpdatasupport::GET_DATA_RSP, 0, 0, payload, 2)),
            GDPDataGetter::kNotAnswer);
  EXPECT_EQ(getter.handleGDPPacket(GDPPacket(unit, unit, gdpdatasupport::GET_DATA_RSP, 0, 0, payload, 2)),
            GDPDataGetter::kNotAnswer);
  EXPECT_EQ(getter.handleGDPPacket(GDPPacket(getterName, unit, gdpdatasupport::SET_DATA_RSP, 0, 0, payload, 2)),
            GDPDataGetter::kNotAnswer);
  EXPECT_EQ(getter.handleGDPPacket(GDPPacket(getterName, unit, gdpdatasupport::GET_DATA_RSP, 300, 0, payload, 2)),
            GDPDataGetter::kNotAnswer);
  EXPECT_EQ(getter.handleGDPPacket(GDPPacket(getterName, unit, gdpdatasupport::GET_DATA_RSP, 0, 0, payload, 2)),
            GDPDataGetter::kLast);
  EXPECT_EQ(getter.handleGDPPacket(GDPPacket(getterName, unit, gdpdatasupport::GET_DATA_RSP, 0, 0, payload, 2)),
            GDPDataGetter::kDuplicate);
}

namespace {

// How many loads the unit saw begin.
size_t loads(const QZRouterUnit& unit) {
  const auto requests = unit.dataRequests();
  return static_cast<size_t>(std::count(requests.begin(), requests.end(), 0));
}

struct ShortLoads {
  explicit ShortLoads(std::chrono::milliseconds linkPoll,
                      std::chrono::milliseconds getterUnit = std::chrono::milliseconds(1000)) {
    QZRouter::LoadTimings timings;
    timings.linkPoll = linkPoll;
    timings.getter.unit = getterUnit;
    QZRouter::setDefaultLoadTimings(timings);
  }
  ~ShortLoads() { QZRouter::setDefaultLoadTimings({}); }
};

}  // namespace

TEST(LoadRouterGDPConfigThread, AConnectedPointLoadsAtOnceAndADownOneWhenItComesUp) {
  {
    // With an hour between looks at the link, only a load that does not wait
    // can finish.
    ShortLoads hour(std::chrono::hours(1));
    RouterRig rig(configurationPage(1, 1, 1));
    QZRouter* router = rig.addRouter();
    ASSERT_NE(router, nullptr);
    EXPECT_TRUE(rig.waitConfigured(*router));
  }
  ShortLoads fast(std::chrono::milliseconds(5));
  RouterRig rig(configurationPage(1, 1, 1), {}, false);
  QZRouter* router = rig.addRouter();
  ASSERT_NE(router, nullptr);
  rig.point->setConnected(true);
  EXPECT_TRUE(rig.waitConfigured(*router));
  EXPECT_EQ(loads(*rig.unit), 1u);
}

TEST(LoadRouterGDPConfigThread, AReloadAskedDuringALoadMakesOneMore) {
  // The unit holds its answers, so each load stays in progress until the
  // test lets it go (and no time-out resends a request meanwhile).
  ShortLoads noResends(std::chrono::milliseconds(5), std::chrono::hours(1));
  for (int reloadsDuringSecond : {0, 1}) {
    RouterRig rig(configurationPage(1, 1, 1));
    rig.unit->holdData(true);
    QZRouter* router = rig.addRouter();
    ASSERT_NE(router, nullptr);
    ASSERT_TRUE(waitUntil([&] { return loads(*rig.unit) == 1; }));
    // Two requests during the first load make one more load.
    EXPECT_EQ(rig.point->reloadRouterConfig(rig.unit->identity().serial), 1);
    EXPECT_EQ(rig.point->reloadRouterConfig(rig.unit->identity().serial + std::string(2, '\0')), 1);
    rig.unit->holdData(false);
    rig.unit->holdData(true);
    ASSERT_TRUE(waitUntil([&] { return loads(*rig.unit) == 2; }));
    if (reloadsDuringSecond > 0) {
      EXPECT_EQ(rig.point->reloadRouterConfig(rig.unit->identity().serial), 1);
    }
    rig.unit->holdData(false);
    const size_t expected = 2 + static_cast<size_t>(reloadsDuringSecond);
    ASSERT_TRUE(waitUntil([&] { return loads(*rig.unit) == expected && router->matrices().front().levels.size(); }));
    // Once the loads are over, a data write of the unit starts a new one.
    ASSERT_TRUE(waitUntil([&] {
      rig.point->reloadRouterConfig(rig.unit->identity().serial);
      return loads(*rig.unit) > expected;
    }));
  }
}
