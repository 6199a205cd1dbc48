#include <gtest/gtest.h>

#include <numeric>

#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardModel.h"
#include "zorvixrouter/hardware/tests/HardwareFixture.h"

using namespace zorvix;
using namespace zorvix::router;
using zorvix::router::testing::ScriptedPeer;
using zorvix::router::testing::SimulatedFrame;

namespace {

QSLIDirectSettings quickRetries() {
  QSLIDirectSettings s;
  s.sendAttempts = 2;
  s.writeAttempts = 3;
  s.readAttempts = 2;
  return s;
}

}  // namespace

TEST_F(SimulatedFrame, LongWritesByAddressLandWordForWordAndReadBack) {
  startFrame(sim::FrameKind::kFR2);
  EXPECT_EQ(link->frameInfo().frameId, 2u);
  EXPECT_EQ(link->frameInfo().activeLanes, 0xC01Fu) << "the four slots, and lanes 14 and 15 of the switch's CPLD";

  // The source array is indexed by register address: words a.. come from src[a..].
  const uint32_t a = 100;
  std::vector<uint32_t> src(a + 1300);
  for (uint32_t i = 0; i < src.size(); ++i) src[i] = 0xAB000000 | i;
  ASSERT_EQ(link->qsliSetArray(2, 1, 7, a, src.data(), 1300, true), 1);
  for (uint32_t i : {0u, 511u, 512u, 1023u, 1024u, 1299u}) EXPECT_EQ(boardWord(2, 1, 7, a + i), 0xAB000000 | (a + i)) << i;
  EXPECT_EQ(boardWord(2, 1, 7, a + 1300), 0u);

  // In order: the next words of the source, whatever the address.
  std::vector<uint32_t> ordered(600);
  std::iota(ordered.begin(), ordered.end(), 1u);
  ASSERT_EQ(link->qsliSetArray(3, 0, 9, 40, ordered.data(), 600, false), 1);
  std::vector<uint32_t> back(512, 0);
  ASSERT_EQ(link->qsliGet(3, 0, 9, 40 + 88, back.data(), 512), 0);
  EXPECT_EQ(back.front(), 89u);
  EXPECT_EQ(back.back(), 600u);

  ASSERT_EQ(link->qsliSet(1, 0, 0, 13, 1), 1);
  EXPECT_EQ(boardWord(1, 0, 0, 13), 1u);
}

// The table lands before the word is read: the read sees what the write
// left. A read the link refuses leaves the write's result standing.
TEST_F(SimulatedFrame, AWriteWithAReadBehindItLandsFirstAndTheReadSeesIt) {
  startFrame(sim::FrameKind::kFR2);
  const uint32_t table[3] = {0x11, 0x22, 0x33};
  QSLIMsg msg(QSLIMsg::kWrite, "rtr", 0, 0, 150, 100, table, 3);
  uint32_t value = 0;
  bool read = false;
  ASSERT_EQ(link->qsliSendWithRead(&msg, 150, 102, value, read), 1);
  EXPECT_TRUE(read);
  EXPECT_EQ(value, 0x33u);
  EXPECT_EQ(boardWord(0, 0, 150, 100), 0x11u);

  sim::BoardModel::setFailingReads(store, {0, 0, 150, 102}, sim::BoardModel::kBusyForever);
  value = 7;
  ASSERT_EQ(link->qsliSendWithRead(&msg, 150, 102, value, read), 1);
  EXPECT_FALSE(read);
  EXPECT_EQ(value, 7u);
  sim::BoardModel::setFailingReads(store, {0, 0, 150, 102}, 0);
}

TEST_F(SimulatedFrame, ReadsOfMoreThan512WordsAndDeadLanesFailWithTheDump) {
  startFrame(sim::FrameKind::kFR2, quickRetries());
  testkit::LogCapture log;
  std::vector<uint32_t> out(513, 7);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(link->qsliGet(1, 0, 0, 0, out.data(), 513), -1);
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("qsliGet: qsli read Failure ("), std::string::npos) << printed;
  EXPECT_NE(printed.find("QSLIMsg: (R) origin=rtr lane=1 device=0 block=0 address=0000 size=513\n"),
            std::string::npos);
  EXPECT_EQ(out[0], 7u);  // nothing read
  EXPECT_TRUE(log.contains("qsliGet: qsli read Failure"));

  // There is no lane 22: the daemon answers that it cannot bring the link up.
  uint32_t word = 5;
  EXPECT_EQ(link->qsliGet(22, 0, 0, 0, &word, 1), -1);
  const std::vector<uint32_t> words(600, 1);
  EXPECT_EQ(link->qsliSetArray(22, 0, 0, 0, words.data(), 600, false), 0);
  EXPECT_EQ(link->qsliSet(22, 0, 0, 0, 1), 0);
  // The failure of one message does not stop the others.
  EXPECT_EQ(link->qsliSetArray(1, 0, 0, 0, words.data(), 600, false), 1);
}

TEST(QSLIMsgDump, OneWordShowsItsValueAndSixWordsGoFourThenTwo) {
  const uint32_t one = 0;
  EXPECT_EQ(dumpQSLIMsg(QSLIMsg(QSLIMsg::kRead, "rtr", 15, 0, 0, 0x1A, &one, 1)),
            "QSLIMsg: (R) origin=rtr lane=15 device=0 block=0 address=001A val=00000000\n");
  const uint32_t six[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(dumpQSLIMsg(QSLIMsg(QSLIMsg::kWrite, "rtr", 2, 1, 150, 0x10FFFE, six, 6)),
            "QSLIMsg: (W) origin=rtr lane=2 device=1 block=150 address=FFFE size=6\n"
            "  [FFFE]=00000001   [FFFF]=00000002   [0000]=00000003   [0001]=00000004\n"
            "  [0002]=00000005   [0003]=00000006 \n");
  std::vector<uint32_t> many(512, 0xFFFFFFFF);
  EXPECT_EQ(dumpQSLIMsg(QSLIMsg(QSLIMsg::kRead, "rtr", 0, 0, 0, 0, many.data(), 512)).size(), 999u);
}

TEST(ZorvixQSLIDirect, BusyAnswersAreRetriedInsideOneWrite) {
  testkit::ScratchRoot root;
  testkit::makeDirs(root.path("/tmp"));
  ScriptedPeer peer(root, [](const qsliq::Message& request, int index) {
    // The daemon passes the module's -16 (busy) back as the result word:
    // three times for the first write, once for the second message of the
    // table below.
    const bool busy = index < 3 || index == 8;
    return std::optional<std::vector<uint8_t>>(
        ScriptedPeer::reply(request, busy ? qsliq::QSLI_ERROR : qsliq::OK,
                            busy ? std::vector<uint32_t>{uint32_t(-16)} : std::vector<uint32_t>{})
            .serialize());
  });
  qsli_close();
  qsliq::setFrontendSettings(zorvix::router::testing::patientClient());
  std::string error;
  auto link = ZorvixQSLIDirect::connect(&error);
  ASSERT_TRUE(link) << error;
  const uint32_t value = 0x1234;
  QSLIMsg msg(QSLIMsg::kWrite, "rtr", 1, 0, 0, 13, &value, 1);
  EXPECT_EQ(link->qsliWrite(&msg), 0);
  EXPECT_EQ(peer.transfers().size(), 4u);

  // 1,300 words by address: three messages of 512, 512 and 276 at a, a + 512, a + 1024.
  std::vector<uint32_t> src(2000);
  std::iota(src.begin(), src.end(), 0u);
  ASSERT_EQ(link->qsliSetArray(4, 2, 3, 300, src.data(), 1300, true), 1);
  const auto sent = peer.transfers();
  ASSERT_EQ(sent.size(), 7u);
  const uint32_t sizes[3] = {512, 512, 276};
  for (int i = 0; i < 3; ++i) {
    const qsliq::Message& m = sent[size_t(4 + i)];
    EXPECT_EQ(m.header.addr, 300u + 512u * uint32_t(i));
    EXPECT_EQ(m.size, sizes[i]);
    EXPECT_EQ(m.data.front(), m.header.addr);  // src[address]
    EXPECT_EQ(m.header.type, 1);
  }

  // A message that is not a write, or carries no words, is not sent.
  QSLIMsg read(QSLIMsg::kRead, "rtr", 1, 0, 0, 0, &value, 1);
  QSLIMsg empty(QSLIMsg::kWrite, "rtr", 1, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(link->qsliWrite(&read), 0);
  EXPECT_EQ(link->qsliWrite(&empty), 0);
  EXPECT_EQ(peer.transfers().size(), 7u);

  // A table of five messages goes a window at a time; the busy one goes again
  // on its own before the next window.
  std::vector<uint32_t> table(2100);
  std::iota(table.begin(), table.end(), 0u);
  ASSERT_EQ(link->qsliSetArray(0, 0, 309, 0, table.data(), 2100, false), 1);
  const auto all = peer.transfers();
  ASSERT_EQ(all.size(), 13u);
  const uint32_t addresses[6] = {0, 512, 1024, 1536, 512, 2048};
  for (size_t i = 0; i < 6; ++i) {
    const qsliq::Message& m = all[7 + i];
    EXPECT_EQ(m.header.addr, addresses[i]) << i;
    EXPECT_EQ(m.size, addresses[i] == 2048 ? 52u : 512u) << i;
    EXPECT_EQ(m.data.front(), addresses[i]) << i;
  }
  link.reset();
  qsli_close();
}

// A list goes to the daemon as one request. A write it answers busy goes
// again on its own, and a read behind that write counts as failed; a list
// that stops at failures sends the rest one at a time after the retry. A
// daemon that does not know lists gets the transfers one by one.
TEST(ZorvixQSLIDirect, AListIsOneRequestAndWhatTheLinkRefusedGoesAgainOnItsOwn) {
  testkit::ScratchRoot root;
  testkit::makeDirs(root.path("/tmp"));
  const uint32_t busy = uint32_t(-16);
  ScriptedPeer peer(root, [&](const qsliq::Message& request, int index) {
    std::vector<uint32_t> words;
    uint32_t ec = qsliq::OK;
    if (index == 0) words = {0, 0, busy, 0, 0, 1, 0xBEEF};  // write, busy write, read
    if (index == 2) words = {busy, 0};                      // the stopping list ends at the busy one
    if (index == 5) ec = qsliq::UNKNOWN_COMMAND;             // a daemon without lists
    if (index == 7) words = {0x77};                          // the read, one by one
    return std::optional<std::vector<uint8_t>>(ScriptedPeer::reply(request, ec, words).serialize());
  });
  qsli_close();
  qsliq::setFrontendSettings(zorvix::router::testing::patientClient());
  std::string error;
  auto link = ZorvixQSLIDirect::connect(&error, quickRetries());
  ASSERT_TRUE(link) << error;
  using Write = qsliq::Frontend::Write;
  const uint32_t a = 1, b = 2;
  uint32_t read = 0;
  const Write list[3] = {{0, 0, 309, 0, &a, 1}, {0, 0, 150, 0, &b, 1}, {0, 0, 9, 1, nullptr, 1, &read}};
  int results[3] = {-1, -1, -1};
  link->qsliTransferList(list, 3, results, false);
  EXPECT_EQ(std::vector<int>(results, results + 3), (std::vector<int>{0, 0, EAGAIN}));
  auto sent = peer.transfers();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.cmd, uint32_t(qsliq::QLSI_LINK_XFER_LIST));
  EXPECT_EQ(sent[0].data, (std::vector<uint32_t>{1, 309, 0, 1, 1, 1, 150, 0, 1, 2, 0, 9, 1, 1}));
  EXPECT_EQ(sent[1].header.cmd, uint32_t(qsliq::QLSI_LINK_XFER));
  EXPECT_EQ(sent[1].header.block, 150);

  // The trigger mask answered busy: the mask again, then the go word.
  const Write trigger[2] = {{0, 0, 9, 1, &a, 1}, {0, 0, 9, 0, &b, 1}};
  int fired[2] = {-1, -1};
  link->qsliTransferList(trigger, 2, fired, true);
  EXPECT_EQ(std::vector<int>(fired, fired + 2), (std::vector<int>{0, 0}));
  sent = peer.transfers();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2].header.type, 1) << "the list does not ask the daemon to stop at a failure";
  EXPECT_EQ(sent[3].header.addr, 1u);
  EXPECT_EQ(sent[4].header.addr, 0u);

  // Unknown to the daemon: the write and the read go one by one.
  const Write plain[2] = {{0, 0, 150, 4, &a, 1}, {0, 0, 9, 1, nullptr, 1, &read}};
  int oneByOne[2] = {-1, -1};
  link->qsliTransferList(plain, 2, oneByOne, false);
  EXPECT_EQ(std::vector<int>(oneByOne, oneByOne + 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(read, 0x77u);
  EXPECT_EQ(peer.transfers().size(), 8u);
  link.reset();
  qsli_close();
}

TEST(ZorvixQSLIDirect, GarbageRepliesAndAnAbsentDaemonAreClearErrors) {
  testkit::ScratchRoot root;
  testkit::makeDirs(root.path("/tmp"));
  qsliq::FrontendSettings quick = zorvix::router::testing::patientClient();
  quick.replyWait = std::chrono::milliseconds(300);
  {
    qsli_close();
    qsliq::setFrontendSettings(quick);
    std::string error;
    EXPECT_FALSE(ZorvixQSLIDirect::connect(&error));
    EXPECT_NE(error.find("get_frame_info error="), std::string::npos) << error;
  }
  {
    // Replies that claim more words than they carry.
    ScriptedPeer peer(root, [](const qsliq::Message& request, int) {
      std::vector<uint8_t> bytes = ScriptedPeer::reply(request, 0, std::vector<uint32_t>(9, 1)).serialize();
      bytes.resize(bytes.size() - 7 * 4);
      return std::optional<std::vector<uint8_t>>(bytes);
    });
    qsli_close();
    qsliq::setFrontendSettings(quick);
    std::string error;
    auto link = ZorvixQSLIDirect::connect(&error, quickRetries());
    ASSERT_TRUE(link) << error;
    uint32_t word = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(link->qsliGet(1, 0, 0, 0, &word, 1), -1);
    ::testing::internal::GetCapturedStdout();
    const uint32_t value = 1;
    QSLIMsg msg(QSLIMsg::kWrite, "rtr", 1, 0, 0, 0, &value, 1);
    EXPECT_EQ(link->qsliWrite(&msg), ETIMEDOUT);
    EXPECT_EQ(link->qsliSend(&msg), 0);
    link.reset();
  }
  qsli_close();
}
