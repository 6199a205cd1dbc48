// The board model's registers and its store, seen directly (the module's
// tests drive it through zorvix_module).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardModel.h"

namespace zorvix::sim {
namespace {

constexpr uint32_t lane(uint32_t n, uint32_t word) { return 0x4000 + 32 * n + 4 * word; }

TEST(BoardModelTest, LockRegisterIsTakenByAReadAndFreedByZero) {
  BoardModel b;
  EXPECT_EQ(b.read32(lane(2, 3)), 0u);
  EXPECT_EQ(b.lockHolder(2), LockHolder::Controller);
  EXPECT_EQ(b.read32(lane(2, 3)), BoardModel::kControllerLockValue);
  b.write32(lane(2, 3), 0);
  EXPECT_EQ(b.lockHolder(2), LockHolder::None);

  b.holdLock(2, 1000);
  EXPECT_EQ(b.read32(lane(2, 3)), BoardModel::kOtherMasterLockValue);
  b.clock().advance(1000);
  EXPECT_EQ(b.read32(lane(2, 3)), 0u);
  EXPECT_EQ(b.lockHolder(2), LockHolder::Controller);
}

TEST(BoardModelTest, HostHandshakeAndLinkUpRunOnTheClock) {
  BoardModel b;
  EXPECT_EQ(b.read32(lane(1, 1)), 0x10u);  // link up, handshake idle
  b.write32(lane(1, 1), 7);
  EXPECT_EQ(b.read32(lane(1, 1)), 0x4u);   // acknowledging, link down
  EXPECT_EQ(b.read32(lane(1, 2)) & 0x20000, 0x20000u);
  b.clock().advance(100'000);
  EXPECT_EQ(b.read32(lane(1, 1)), 0xCu);
  b.write32(lane(1, 1), 3);
  b.clock().advance(100'000);
  EXPECT_EQ(b.read32(lane(1, 1)), 0x0u);
  b.write32(lane(1, 1), 0);
  EXPECT_EQ(b.read32(lane(1, 2)) & 0x20000, 0x20000u);
  b.clock().advance(200'000);
  EXPECT_EQ(b.read32(lane(1, 2)), 0u);
  EXPECT_EQ(b.read32(lane(1, 1)), 0x10u);
}

TEST(BoardModelTest, CommandBMovesWordsAndCompletesOnTheNthRead) {
  BoardModel b;
  b.setCompletion(4, 3, 0x100);
  b.write32(0x20000 + 0x2000 * 4, 0xAB);
  b.write32(lane(4, 4), 0x13A50010);
  b.write32(lane(4, 5), 0x80000000);
  EXPECT_EQ(b.store().read(WordAddress{4, 3, 0x1A5, 0x10}), 0xABu);
  EXPECT_EQ(b.read32(lane(4, 2)), 0u);
  EXPECT_EQ(b.read32(lane(4, 2)), 0u);
  EXPECT_EQ(b.read32(lane(4, 2)), 0x100u);
  b.write32(lane(4, 2), 0);
  EXPECT_EQ(b.read32(lane(4, 2)), 0u);
}

// A read transfer gives the store's words as they stand, across a page's
// end, with never-written words as 0, and wrapping at the block's end.
TEST(BoardModelTest, AReadTransferGivesTheStoresWordsAcrossPagesAndTheBlocksEnd) {
  BoardModel b;
  const uint32_t readArea = 0x20000 + 0x2000 * 4 + 0x1000;
  for (uint32_t i = 0; i < 10; ++i)
    if (i != 5) b.store().write(WordAddress{4, 3, 0x1A5, 60 + i}, 100 + i);
  b.write32(lane(4, 4), 0x13A5003C);  // device 3, block 0x1A5, address 60
  b.write32(lane(4, 5), (10 - 1) << 12);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(b.read32(readArea + 4 * i), i == 5 ? 0u : 100 + i) << i;

  const uint32_t wrapped[] = {0xFFFE, 0xFFFF, 0, 1};
  for (uint32_t i = 0; i < 4; ++i) b.store().write(WordAddress{4, 3, 0x1A5, wrapped[i]}, 7 + i);
  b.write32(lane(4, 4), 0x13A5FFFE);
  b.write32(lane(4, 5), (4 - 1) << 12);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(b.read32(readArea + 4 * i), 7 + i) << i;
}

// Words of one transfer into a DDR write window's data port: the window
// takes its rectangle's words line by line at its stride (a run of a line
// at a time), finishes, and what comes after the rectangle is plain words.
TEST(BoardModelTest, ADataPortTransferFillsTheWriteWindowsRectangleLineByLine) {
  testkit::ScratchRoot root;
  BoardModel b(FrameDescription(), nullptr, root.dir());
  // One transfer to lane 1, device 0, block 5 from `address`.
  auto write = [&](uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) b.write32(0x20000 + 0x2000 * 1 + 4 * uint32_t(i), words[i]);
    b.write32(lane(1, 4), 0x00050000 | address);
    b.write32(lane(1, 5), 0x80000000 | uint32_t(words.size() - 1) << 12);
  };
  write(780, {0x4000, 8, 2 << 16 | 3});  // a rectangle of 2 lines of 3 words at 0x4000, stride 8
  write(783, {2});
  write(2048, {1, 2, 3, 4, 5, 6, 7, 8});
  auto ddr = [&](uint32_t address) {
    uint32_t value = 0;
    const int fd = ::open((root.dir() + "/ddr.1.0").c_str(), O_RDONLY);
    if (fd >= 0 && ::pread(fd, &value, 4, off_t(address) * 4) != 4) value = 0;
    if (fd >= 0) ::close(fd);
    return value;
  };
  const std::vector<std::pair<uint32_t, uint32_t>> expected{{0x4000, 1}, {0x4001, 2}, {0x4002, 3}, {0x4003, 0},
                                                            {0x4008, 4}, {0x4009, 5}, {0x400A, 6}, {0x400B, 0}};
  for (const auto& [address, value] : expected) EXPECT_EQ(ddr(address), value) << std::hex << address;
  EXPECT_EQ(b.store().read(WordAddress{1, 0, 5, 2048 + 6}), 7u) << "past the rectangle: a plain word";
  EXPECT_EQ(b.store().read(WordAddress{1, 0, 5, 2048 + 7}), 8u);
  EXPECT_FALSE(b.store().contains(WordAddress{1, 0, 5, 2048 + 5}));
  // The command word reads finished and done.
  b.write32(lane(1, 4), 0x00050000 | 783);
  b.write32(lane(1, 5), 0);
  EXPECT_EQ(b.read32(0x20000 + 0x2000 * 1 + 0x1000), 0x410u);
}

TEST(BoardModelTest, TriggerRegisterReadsBusyForTheStoredCountOrForGood) {
  BoardModel b;
  b.store().write(BoardModel::kTriggerRegister, 0x3);  // the last lane mask written
  auto readTrigger = [&] {
    b.write32(lane(0, 4), 0x00960201);  // device 0, block 150, address 513
    b.write32(lane(0, 5), 0);           // one word, read
    return b.read32(0x20000 + 0x1000);
  };
  EXPECT_EQ(readTrigger(), 0x3u) << "a store that never set a count is never busy";
  BoardModel::setTriggerBusyReads(b.store(), 2);
  EXPECT_EQ(readTrigger(), 0x80000003u);
  EXPECT_EQ(readTrigger(), 0x80000003u);
  EXPECT_EQ(readTrigger(), 0x3u);
  BoardModel::setTriggerBusyReads(b.store(), BoardModel::kBusyForever);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(readTrigger(), 0x80000003u) << i;
  // Other registers of the block are plain words.
  b.store().write(WordAddress{0, 0, 150, 512}, 7);
  b.write32(lane(0, 4), 0x00960200);
  b.write32(lane(0, 5), 0);
  EXPECT_EQ(b.read32(0x20000 + 0x1000), 7u);
}

TEST(BoardModelTest, AGoCommandAppliesTheSdiTableWrittenBeforeIt) {
  BoardModel b;
  // Lane 0, device 0: `count` words to block 150 (or block 9) from address 0.
  auto writeWords = [&](uint32_t block, std::initializer_list<uint32_t> words) {
    uint32_t i = 0;
    for (const uint32_t w : words) b.write32(0x20000 + 4 * i++, w);
    b.write32(lane(0, 4), block << 16);
    b.write32(lane(0, 5), 0x80000000u | (i - 1) << 12);
  };
  writeWords(150, {0x15, 0x1003});
  EXPECT_EQ(BoardModel::appliedSdiWord(b.store(), 1), 0u) << "a table is not on air before its go";
  writeWords(9, {0});
  EXPECT_EQ(BoardModel::appliedSdiWord(b.store(), 1), 0u) << "0 is no go command";
  writeWords(9, {3});
  EXPECT_EQ(BoardModel::appliedSdiWord(b.store(), 0), 0x15u);
  EXPECT_EQ(BoardModel::appliedSdiWord(b.store(), 1), 0x1003u);
  writeWords(150, {0x16});
  EXPECT_EQ(BoardModel::appliedSdiWord(b.store(), 0), 0x15u);
  writeWords(9, {2});
  EXPECT_EQ(BoardModel::appliedSdiWord(b.store(), 0), 0x16u);
}

TEST(BoardModelTest, LoadedFpgasAnswerVersionAndTemperatureUnlessTheFrameFileSaysOtherwise) {
  FrameDescription frame;
  frame.words.push_back({WordAddress{1, 0, 0, 0}, 0x10B10002});   // a board on lane 1
  frame.words.push_back({WordAddress{2, 0, 0, 0}, 0x10B10002});   // and on lane 2, with its own version
  frame.words.push_back({WordAddress{2, 1, 2, 15}, 0x12340000});
  BoardModel b(frame);
  const struct {
    WordAddress at;
    uint32_t value;
  } cases[] = {
      {{0, 0, 2, 15}, BoardModel::kLoadedVersionWord}, {{0, 0, 0, 3}, 40},
      {{1, 0, 2, 15}, BoardModel::kLoadedVersionWord}, {{1, 2, 2, 15}, BoardModel::kLoadedVersionWord},
      {{1, 1, 0, 3}, 40},                              {{2, 1, 2, 15}, 0x12340000},
      {{3, 0, 2, 15}, 0},  // no board on lane 3
      {{0, 1, 2, 15}, 0},  // the frame FPGA is one device
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b.store().read(c.at), c.value) << c.at.lane << "/" << c.at.device << "/" << c.at.block << "/" << c.at.address;
  }
  // A word the store holds already (a test's, or an earlier run's) stays.
  auto store = std::make_unique<BoardStore>();
  store->write(WordAddress{0, 0, 0, 3}, 0x55);
  BoardModel kept(frame, std::move(store));
  EXPECT_EQ(kept.store().read(WordAddress{0, 0, 0, 3}), 0x55u);
  EXPECT_EQ(kept.store().read(WordAddress{0, 0, 2, 15}), BoardModel::kLoadedVersionWord);
}

TEST(BoardModelTest, ScriptedReadFailuresFailTransfersCoveringTheWordForACountOrForGood) {
  BoardModel b;
  b.store().write(WordAddress{0, 0, 0, 3}, 0x2A);
  // A read of `count` words of lane 0, device 0, block 0 from `address`: the STAT it completes with.
  auto read = [&](uint32_t address, uint32_t count) {
    b.write32(lane(0, 4), address);
    b.write32(lane(0, 5), (count - 1) << 12);
    const uint32_t stat = b.read32(lane(0, 2));
    b.write32(lane(0, 2), 0);
    return stat;
  };
  EXPECT_EQ(read(3, 1), 0x100u);
  EXPECT_EQ(b.read32(0x20000 + 0x1000), 0x2Au);
  BoardModel::setFailingReads(b.store(), WordAddress{0, 0, 0, 3}, 2);
  EXPECT_EQ(read(0, 2), 0x100u) << "words 0-1 do not cover 3";
  EXPECT_EQ(read(0, 4), BoardModel::kFailedReadStatus);
  EXPECT_EQ(read(3, 1), BoardModel::kFailedReadStatus);
  EXPECT_EQ(read(3, 1), 0x100u) << "the count ran out";
  BoardModel::setFailingReads(b.store(), WordAddress{0, 0, 0, 3}, BoardModel::kBusyForever);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(read(3, 1), BoardModel::kFailedReadStatus) << i;
  // Writes to the word still land.
  b.write32(0x20000, 0x77);
  b.write32(lane(0, 4), 3);
  b.write32(lane(0, 5), 0x80000000);
  EXPECT_EQ(b.store().read(WordAddress{0, 0, 0, 3}), 0x77u);
  BoardModel::setFailingReads(b.store(), WordAddress{0, 0, 0, 3}, 0);
  b.write32(lane(0, 2), 0);
  EXPECT_EQ(read(3, 1), 0x100u);
}

TEST(BoardModelTest, FrameFileSetsMasterWordsAndStoreIsSharedAcrossProcesses) {
  testkit::ScratchRoot root;
  root.write(kFrameFilePath, "frame-code 9\npl-revision 0x22\nactive-lanes 0x1F\npresent-lanes 0x7\nboard 1 0x10B1 2\n");
  std::string error;
  auto b = BoardModel::fromFrameFile(&error);
  ASSERT_TRUE(b) << error;
  EXPECT_EQ(b->read32(0), 0x00090022u);
  EXPECT_EQ(b->read32(14 * 4), 0x1Fu);
  EXPECT_EQ(b->read32(15 * 4), 0x7u);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    BoardStore other;
    std::string why;
    bool ok = other.open(rootedPath(kBoardStorePath), &why) && other.read(WordAddress{1, 0, 0, 0}) == 0x10B10002 &&
              other.write(WordAddress{5, 2, 0x300, 0xFFFF}, 0xCAFE);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(b->store().read(WordAddress{5, 2, 0x300, 0xFFFF}), 0xCAFEu);

  root.write(kFrameFilePath, "frame-code 99\n");
  EXPECT_FALSE(BoardModel::fromFrameFile(&error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  root.write(kBoardStorePath, "not a store");
  root.write(kFrameFilePath, "frame-code 9\n");
  EXPECT_FALSE(BoardModel::fromFrameFile(&error));
  EXPECT_NE(error.find("not a board store"), std::string::npos) << error;
}

TEST(BoardStoreTest, AFullStoreRefusesNewWordsAndKeepsTheOld) {
  BoardStore s;
  // One word in each of more pages than the store holds.
  const uint32_t pages = BoardStore::kDefaultCapacity + 10;
  auto at = [](uint32_t page) { return WordAddress{page % 22, 0, page / 22 % 4096, 64 * (page / 22 / 4096) + 5}; };
  uint32_t stored = 0;
  for (uint32_t i = 0; i < pages; ++i)
    if (s.write(at(i), i + 1)) ++stored;
  EXPECT_GT(stored, BoardStore::kDefaultCapacity * 9 / 10);
  EXPECT_LE(stored, BoardStore::kDefaultCapacity);
  uint32_t readBack = 0;
  for (uint32_t i = 0; i < pages; ++i)
    if (s.contains(at(i)) && s.read(at(i)) == i + 1) ++readBack;
  EXPECT_EQ(readBack, stored);
  // Words beside a kept word share its page; a word never written is not contained.
  const WordAddress first = at(0);
  ASSERT_TRUE(s.contains(first));
  const WordAddress beside{first.lane, first.device, first.block, first.address + 1};
  EXPECT_FALSE(s.contains(beside));
  EXPECT_TRUE(s.write(beside, 77));
  EXPECT_EQ(s.read(beside), 77u);
  EXPECT_EQ(s.read(first), 1u);
  EXPECT_FALSE(s.write(WordAddress{22, 0, 0, 0}, 1));
}

TEST(BoardStoreTest, StoresInOneThreadKeepTheirOwnWords) {
  // The same address in stores used one after the other, and in a store made
  // where a destroyed one was: each reads only what was written to it.
  const WordAddress at{3, 1, 0x120, 70};
  const WordAddress samePage{3, 1, 0x120, 71};
  BoardStore a;
  BoardStore b;
  ASSERT_TRUE(a.write(at, 1));
  ASSERT_TRUE(b.write(at, 2));
  EXPECT_EQ(a.read(at), 1u);
  EXPECT_EQ(b.read(at), 2u);
  EXPECT_FALSE(a.contains(samePage));
  ASSERT_TRUE(b.write(samePage, 5));
  EXPECT_FALSE(a.contains(samePage));
  for (int round = 0; round < 3; ++round) {
    auto c = std::make_unique<BoardStore>();
    EXPECT_FALSE(c->contains(at)) << round;
    EXPECT_EQ(c->read(at), 0u) << round;
    ASSERT_TRUE(c->write(at, 10 + uint32_t(round)));
    EXPECT_EQ(c->read(at), 10u + uint32_t(round));
  }
}

TEST(BoardModelTest, ABurstWritesAsItsWordsOneByOne) {
  BoardModel one;
  BoardModel burst;
  const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  constexpr uint32_t kData = 0x22000;  // lane 1's write area
  for (uint32_t i = 0; i < 8; ++i) one.write32(kData + 4 * i, words[i]);
  burst.writeBurst(kData, words, 8);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(burst.read32(kData + 4 * i), one.read32(kData + 4 * i)) << i;
  EXPECT_EQ(burst.read32(kData + 28), 8u);
}

TEST(BoardModelTest, ABurstReadsAsItsWordsOneByOne) {
  BoardModel one;
  BoardModel burst;
  // A read command started on lane 0 of each: its STAT and LOCK reads have
  // effects, which a burst over the lane's registers must have as well.
  for (BoardModel* b : {&one, &burst}) {
    for (uint32_t i = 0; i < 4; ++i) b->store().write(WordAddress{0, 0, 0, 3 + i}, 0x40 + i);
    b->write32(lane(0, 4), 3);
    b->write32(lane(0, 5), 3u << 12);
  }
  constexpr uint32_t kReadWords = 0x20000 + 0x1000;  // lane 0's read area
  for (const uint32_t from : {lane(0, 0), kReadWords}) {
    uint32_t words[8] = {};
    burst.readBurst(from, words, 8);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(words[i], one.read32(from + 4 * i)) << std::hex << from + 4 * i;
  }
  EXPECT_EQ(burst.read32(kReadWords + 12), 0x43u);
  EXPECT_EQ(burst.read32(lane(0, 2)), one.read32(lane(0, 2)));
  EXPECT_EQ(burst.read32(lane(0, 3)), one.read32(lane(0, 3)));
}

}  // namespace
}  // namespace zorvix::sim
