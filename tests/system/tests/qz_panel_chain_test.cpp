// A QZ panel drives the real route controller: heritaged's bus client in
// this process, with a recording QZ point in its manager, beside bushub,
// Switchboard (over the frame's SRAM) and the tie-line stand-in as processes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "heritaged/daemon/QZLegacyClient.h"
#include "heritaged/link/ConnectedIPSManager.h"
#include "heritaged/link/tests/RecordingPoint.h"
#include "tests/system/tests/SystemRun.h"

namespace {

using heritagedtest::RecordingPoint;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::waitUntil;

// The client runs inside the test process and the other daemons run beside it. A test plays the
// panel by handing packets to the point's listener with panel(), then polls what the point
// recorded with answer().
class QZPanelChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZORVIX_ROOT", chain.root().dir().c_str(), 1);
    // The root is put in the environment before the client is built; the last argument, 1,
    // replaces a value left by an earlier test in this process.
    client = std::make_unique<QZLegacyClient>("127.0.0.1", chain.hub().port(), QZLegacyClient::kClientName, "",
                                              false, QZLegacyClient::kDatabasesDirectory);
    client->connectToThirdPartySystem();
    const auto managers = client->connectionManagers();
    ASSERT_EQ(managers.size(), 1u);
    auto made = std::make_unique<RecordingPoint>(client.get());
    made->setUniqueID("HBus0");
    made->setStatusCache(client->getStatusCache());
    // The raw pointer is taken before the move, since `made` is null afterwards; the object itself
    // stays where it is when its ownership passes on.
    point = made.get();
    std::unique_ptr<ConnectionPoint> owned = std::move(made);
    ASSERT_EQ(managers[0]->addConnectionPoint(owned), AbstractConnectionPointManager::AddOutcome::Added);
    point->start();
    point->setConnected(true);
    client->connect();
    // A failed assertion here ends the setup and the test body is not run, so no request is sent
    // before the initial status is in.
    ASSERT_TRUE(waitUntil([&] { return client->isInitialStatusLoaded(); }, kProcessDeadline));
  }
  void TearDown() override {
    if (client) client->disconnect();
    // This also ends the life of the point the manager owns, so `point` must not be used from here
    // on.
    client.reset();
  }

  // `lvl` is a bit mask, not a level number: level 3 is 1 << 3 = 0x8.
  void panel(int code, uint8_t address, int out, int in, uint32_t lvl, uint8_t flg) {
    auto request = std::make_shared<QZSwitchPacket>();
    request->setFunction(static_cast<uint8_t>(code));
    request->setSource(address);
    request->out = out;
    request->in = in;
    request->lvl = lvl;
    request->flg = flg;
    point->panelListener().handleQZPacket({request});
  }
  // The first answer of `code` sent after `from` packets, once it is there.
  std::shared_ptr<QZSwitchPacket> answer(int code, size_t from) {
    std::shared_ptr<QZSwitchPacket> found;
    waitUntil(
        [&] {
          // Each poll searches a fresh list from `from`; while the list is no longer than that,
          // the loop finds nothing and the wait goes on.
          const auto sent = point->sent();
          for (size_t i = from; i < sent.size(); ++i) {
            if (sent[i]->function() == code) {
              found = sent[i];
              return true;
            }
          }
          return false;
        },
        kProcessDeadline);
    // Null when the deadline passed without a match, so callers check it before reading fields.
    return found;
  }

  systemtest::RouteChain chain;
  std::unique_ptr<QZLegacyClient> client;
  RecordingPoint* point = nullptr;  // owned by the client's manager
};

TEST_F(QZPanelChain, ASwitchRequestRoutesAndIsAnsweredToThePanel) {
  // Destination 200, level 3, source 5: a route the stand-in accepts.
  panel(qz::VIRTUAL_SWITCH_REQ, 9, 200, 5, 0x8, 0);
  const auto done = answer(qz::VIRTUAL_SWITCH_RSP, 0);
  ASSERT_NE(done, nullptr) << chain.switchboard().output();
  EXPECT_EQ(done->contr, 9);
  EXPECT_EQ(done->out, 200);
  EXPECT_EQ(done->in, 5);
  EXPECT_EQ(done->lvl, 0x8u);
  EXPECT_EQ(done->flg, 0);
  EXPECT_EQ(chain.sramSource(200, 3), 5);
  EXPECT_EQ(point->panelListener().pendingCount(), 0u);
}

TEST_F(QZPanelChain, ASwitchOnADestinationAnotherPanelProtectedIsRefusedWithTheProtector) {
  panel(qz::VIRTUAL_PROTECT_REQ, 7, 200, 0, 0x8, 1);
  const auto protectedBy = answer(qz::VIRTUAL_PROTECT_RSP, 0);
  ASSERT_NE(protectedBy, nullptr) << chain.switchboard().output();
  EXPECT_EQ(protectedBy->contr, 7);
  // Packets recorded so far are skipped: with one sent, the search for the refusal starts at index
  // 1.
  const size_t before = point->sent().size();
  panel(qz::VIRTUAL_SWITCH_REQ, 9, 200, 6, 0x8, 0);
  const auto refused = answer(qz::VIRTUAL_SWITCH_RSP, before);
  ASSERT_NE(refused, nullptr) << chain.switchboard().output();
  EXPECT_EQ(refused->flg, 1);
  // `prot` names the panel holding the protection, 7, while `contr` still names the one that
  // asked, 9.
  EXPECT_EQ(refused->prot, 7);
  EXPECT_EQ(refused->contr, 9);
  EXPECT_NE(chain.sramSource(200, 3), 6);
}

}  // namespace
