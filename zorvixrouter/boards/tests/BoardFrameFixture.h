#pragma once
// A board of slot 3 on lane 3 of a simulated 2-RU frame, its link served by
// QSLIDaemon over the board model: tests set status words in the board store
// and read the words the board writes there. Or, for failing links, the
// board on a scripted peer that fails the reads a test picks and records
// every transfer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zorvixrouter/boards/ZorvixHDIO.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"
#include "zorvixrouter/hardware/tests/HardwareFixture.h"

namespace zorvix::boards::testing {

inline IOBSettings quickBoard() {
  IOBSettings s;
  s.readAttempts = 2;
  s.readPause = std::chrono::microseconds(0);
  s.lineSyncSettle = std::chrono::microseconds(0);
  s.lineSyncRetryPause = std::chrono::microseconds(0);
  return s;
}

inline router::QSLIDirectSettings quickLink() {
  router::QSLIDirectSettings s;
  s.readAttempts = 1;
  s.sendAttempts = 1;
  s.writeAttempts = 1;
  return s;
}

class BoardFrame : public router::testing::SimulatedFrame {
 protected:
  static constexpr int kLane = 3;

  void SetUp() override {
    startFrame(sim::FrameKind::kFR2, quickLink());
    services = BoardServices{&description, link.get(), &sink, &delays};
    board = std::make_unique<ZorvixHDIO>(kLane, 3, "slot3", 0x10B10001, services, quickBoard());
  }

  void set(uint32_t device, uint32_t block, uint32_t address, uint32_t value, uint32_t lane = kLane) {
    ASSERT_TRUE(store.write({lane, device, block, address}, value));
  }
  uint32_t word(uint32_t device, uint32_t block, uint32_t address, uint32_t lane = kLane) {
    return store.read({lane, device, block, address});
  }

  MemoryDescription description;
  RecordingSink sink;
  RecordingDelays delays;
  BoardServices services;
  std::unique_ptr<ZorvixHDIO> board;
};

// The link on a scripted peer: reads for which `fails` is true answer with
// an error, other reads with `value` (0 by default); writes succeed.
class ScriptedBoard : public ::testing::Test {
 protected:
  using Pick = std::function<bool(const qsliq::Message&)>;

  void start(Pick fails, std::function<uint32_t(const qsliq::Message&)> value = nullptr) {
    testkit::makeDirs(root.path("/tmp"));
    peer = std::make_unique<router::testing::ScriptedPeer>(root, [fails, value](const qsliq::Message& request, int) {
      std::vector<uint32_t> data;
      uint32_t ec = qsliq::OK;
      if (request.header.type == 0) {
        if (fails(request)) {
          ec = qsliq::QSLI_ERROR;
          data = {uint32_t(-5)};
        } else {
          data.assign(request.size, value ? value(request) : 0);
        }
      }
      return std::optional<std::vector<uint8_t>>(router::testing::ScriptedPeer::reply(request, ec, data).serialize());
    });
    qsli_close();
    qsliq::setFrontendSettings(router::testing::patientClient());
    std::string error;
    link = router::ZorvixQSLIDirect::connect(&error, quickLink());
    ASSERT_TRUE(link) << error;
    services = BoardServices{&description, link.get(), &sink, &delays};
    board = std::make_unique<ZorvixHDIO>(3, 3, "slot3", 0x10B10001, services, quickBoard());
  }

  ~ScriptedBoard() override {
    board.reset();
    link.reset();
    qsli_close();
    peer.reset();
  }

  // The writes seen so far, as (device, block, address, value).
  std::vector<std::array<uint32_t, 4>> writes() {
    std::vector<std::array<uint32_t, 4>> out;
    for (const qsliq::Message& m : peer->transfers()) {
      if (m.header.type == 1 && !m.data.empty()) {
        out.push_back({m.header.device, m.header.block, m.header.addr, m.data[0]});
      }
    }
    return out;
  }

  testkit::ScratchRoot root;
  std::unique_ptr<router::testing::ScriptedPeer> peer;
  std::unique_ptr<router::ZorvixQSLIDirect> link;
  MemoryDescription description;
  RecordingSink sink;
  RecordingDelays delays;
  BoardServices services;
  std::unique_ptr<ZorvixHDIO> board;
};

inline bool isRead(const qsliq::Message& m, uint32_t block, uint32_t address) {
  return m.header.block == block && m.header.addr == address;
}

}  // namespace zorvix::boards::testing
