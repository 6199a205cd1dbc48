#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Switchboard/status/DestFollowStatus.h"
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/status/tests/SramSample.h"
#include "Switchboard/status/tests/SramWindow.h"
#include "common/testing/ProgramProcess.h"
#include "platform/UioWindow.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frame/FrameLayout.h"
#include "platform/testing/WaitUntil.h"

using namespace statustest;
using namespace std::chrono_literals;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

namespace {

constexpr const char* kProbe = "Switchboard/status/status_store_probe";

// A freshly laid-out frame with its SRAM mapped in this process.
struct SramFixture {
  SramFixture() {
    zorvix::sim::layOutFrame(root.dir());
    openSram(sram);
  }
  ScratchRoot root;
  zorvix::UioWindow sram;
};

}  // namespace

TEST(SramSharing, WordsWrittenInOneProcessAreReadInTheOther) {
  {
    // The other process writes; this one reads through a mapping made before.
    SramFixture f;
    ProgramProcess writer(f.root, kProbe, {"write"});
    ASSERT_EQ(writer.waitExit(20s), 0) << writer.output();
    ASSERT_TRUE(writer.printed("written"));
    FixedSizeSRAMRouteStatus routes(routeStatusWords(f.sram), kPartitionBytes);
    DestFollowStatus follows(destFollowWords(f.sram), kPartitionBytes);
    EXPECT_EQ(describeSample(routes, follows), kSampleText);
  }
  {
    // This process writes; the other one maps the file afresh and reads.
    SramFixture f;
    FixedSizeSRAMRouteStatus routes(routeStatusWords(f.sram), kPartitionBytes);
    DestFollowStatus follows(destFollowWords(f.sram), kPartitionBytes);
    writeSample(routes, follows);
    ProgramProcess reader(f.root, kProbe, {"read"});
    ASSERT_EQ(reader.waitExit(20s), 0) << reader.output();
    EXPECT_EQ(reader.output(), std::string(kSampleText) + "\n");
  }
}

TEST(SramSharing, AWriterKilledInABurstLeavesEveryCompletedWord) {
  SramFixture f;
  ProgramProcess writer(f.root, kProbe, {"burst"}, "burst");
  FixedSizeSRAMRouteStatus watch(routeStatusWords(f.sram), kPartitionBytes);
  // Kill it in its third round or later, when every word was written twice.
  ASSERT_TRUE(zorvix::testkit::waitUntil([&] { return watch.getProtect(0, 0).owner >= 3; }, 30s));
  ASSERT_EQ(::kill(writer.pid(), SIGKILL), 0);
  EXPECT_EQ(writer.waitExit(20s), -1);

  // A fresh mapping, as a restarted daemon makes it.
  zorvix::UioWindow after;
  openSram(after);
  FixedSizeSRAMRouteStatus routes(routeStatusWords(after), kPartitionBytes);
  DestFollowStatus follows(destFollowWords(after), kPartitionBytes);

  // The words in the order they are written: each holds the whole value of
  // one round, the first ones that of the round cut short, the rest that of
  // the round before it.
  std::vector<std::function<bool(uint32_t)>> holds;
  std::vector<std::string> where;
  for (int d = 0; d < kBurstDestinations; ++d) {
    for (int l = 0; l < 80; ++l) {
      holds.push_back([&routes, d, l](uint32_t round) {
        const ProtectStatusItem item = routes.getProtect(d, l);
        const ProtectStatusItem expected = burstItem(round);
        return routes.getSource(d, l) == burstSource(round) && item.state == expected.state &&
               item.owner == expected.owner;
      });
      where.push_back("route " + std::to_string(d) + "." + std::to_string(l));
    }
  }
  for (int d = 0; d < kBurstDestinations; ++d) {
    holds.push_back([&follows, d](uint32_t round) { return follows.getFollow(d) == burstLeader(round); });
    where.push_back("follow " + std::to_string(d));
  }
  const uint32_t last = routes.getProtect(0, 0).owner;
  ASSERT_GE(last, 3u);
  size_t i = 0;
  while (i < holds.size() && holds[i](last)) ++i;
  for (; i < holds.size(); ++i) ASSERT_TRUE(holds[i](last - 1)) << where[i] << " after round " << last;
}

// The source thread and the protect thread change different bits of one
// word; neither may write back a stale copy of the other's bits. Two stores
// over one buffer stand for two processes: they share no mutex, only the
// word.
TEST(SramSharing, SourceAndProtectWritesToOneWordNeverUndoEachOther) {
  for (bool separateStores : {false, true}) {
    std::vector<uint32_t> words(64 * 80);
    const size_t bytes = words.size() * sizeof(uint32_t);
    FixedSizeSRAMRouteStatus first(words.data(), bytes, 64, 80);
    std::unique_ptr<FixedSizeSRAMRouteStatus> second;
    if (separateStores) second = std::make_unique<FixedSizeSRAMRouteStatus>(words.data(), bytes, 64, 80);
    RouteStatus& sourceWriter = first;
    RouteStatus& protectWriter = separateStores ? *second : first;

    constexpr int kRounds = 20000;
    std::atomic<bool> go{false};
    std::atomic<int> lostSources{0}, lostProtects{0};
    std::thread sources([&] {
      while (!go) {
      }
      for (int i = 1; i <= kRounds; ++i) {
        const int32_t source = i % 16000;
        if (i % 2) {
          sourceWriter.setSource(7, LevelMask{5}, source);
        } else {
          sourceWriter.setSources(7, LevelMask{5}, {source});
        }
        if (sourceWriter.getSource(7, 5) != source) ++lostSources;
      }
    });
    std::thread protects([&] {
      while (!go) {
      }
      for (int i = 1; i <= kRounds; ++i) {
        const auto owner = static_cast<uint32_t>(i);
        protectWriter.setProtect(7, LevelMask{5}, ProtectStatusItem(1, owner));
        if (protectWriter.getProtect(7, 5).owner != owner) ++lostProtects;
        const auto outcome = protectWriter.protect({7}, LevelMask{5}, ProtectStatusItem(2, owner));
        if (outcome.applied.empty() || protectWriter.getProtect(7, 5).state != 2) ++lostProtects;
      }
    });
    go = true;
    sources.join();
    protects.join();
    EXPECT_EQ(lostSources, 0) << "separate stores: " << separateStores;
    EXPECT_EQ(lostProtects, 0) << "separate stores: " << separateStores;
    EXPECT_EQ(first.getSource(7, 5), kRounds % 16000);
    EXPECT_EQ(first.getProtect(7, 5).owner, static_cast<uint32_t>(kRounds));
  }
}
