#pragma once
// A simulated frame of a given kind under a scratch root with QSLIDaemon
// serving its boards as a child process, and zorvixrouter's link object
// connected to it; or, in place of the daemon, a scripted peer on the
// daemon's socket that records requests and answers as a test says.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/qsli/QSLIFrontend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "link/QSLIDaemon/tests/DaemonFixture.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardStore.h"
#include "sim/frame/FrameLayout.h"
#include "zorvixrouter/hardware/ZorvixQSLIDirect.h"

namespace zorvix::router::testing {

// Generous reply waits: the suite runs on a loaded machine.
inline qsliq::FrontendSettings patientClient() {
  qsliq::FrontendSettings s;
  s.replyWait = std::chrono::milliseconds(5000);
  s.socketTimeout = std::chrono::milliseconds(5000);
  return s;
}

class SimulatedFrame : public ::testing::Test {
 protected:
  ~SimulatedFrame() override {
    link.reset();
    qsli_close();
    daemon.reset();
    qsliusr_remove_semaphores(keyBase);
    shm_unlink(ringName.c_str());
  }

  void layOut(sim::FrameKind kind) {
    sim::FrameLayoutOptions options;
    options.frame = kind;
    sim::layOutFrame(root.dir(), options);
  }

  // Lays out the frame, starts the daemon and connects the link object.
  void startFrame(sim::FrameKind kind, QSLIDirectSettings settings = {}) {
    layOut(kind);
    daemon = std::make_unique<testkit::ChildProcess>(
        std::vector<std::string>{std::string(ZORVIX_BINARY_DIR) + "/link/QSLIDaemon/QSLIDaemon", "--simulated",
                                 "--no-realtime", "--sem-key-base", std::to_string(keyBase), "--ring-name",
                                 ringName},
        root.dir(), root.path("/daemon.out"));
    ASSERT_FALSE(daemon->waitForOutput(std::regex("(QSLI serving)")).empty()) << daemon->output();
    std::string error;
    ASSERT_TRUE(store.open(root.path(sim::kBoardStorePath), &error)) << error;
    connectLink(settings);
  }

  void connectLink(QSLIDirectSettings settings = {}) {
    qsli_close();
    qsliq::setFrontendSettings(patientClient());
    std::string error;
    link = ZorvixQSLIDirect::connect(&error, settings);
    ASSERT_TRUE(link) << error;
  }

  uint32_t boardWord(uint32_t lane, uint32_t device, uint32_t block, uint32_t address) {
    return store.read({lane, device, block, address});
  }

  testkit::ScratchRoot root;
  int keyBase = 0x54000000 + (int(getpid()) % 100000) * 64;
  std::string ringName = "/anctest.hw." + std::to_string(getpid());
  std::unique_ptr<testkit::ChildProcess> daemon;
  sim::BoardStore store;
  std::unique_ptr<ZorvixQSLIDirect> link;
};

// Stands on the daemon's socket and answers each request with `answer`
// (null: no reply). Frame-information requests get an FR2's words.
class ScriptedPeer {
 public:
  using Answer = std::function<std::optional<qsliq::Message>(const qsliq::Message& request, int index)>;

  ScriptedPeer(const testkit::ScratchRoot& root, Answer answer)
      : root_(root), socket_(root.path("/tmp/qsli_lane")), answer_(std::move(answer)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
  }

  // The transfer requests seen so far.
  std::vector<qsliq::Message> transfers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
  }

  static qsliq::Message reply(const qsliq::Message& request, uint32_t ec, std::vector<uint32_t> data) {
    qsliq::Message m;
    m.header = request.header;
    m.header.ec = ec;
    m.size = uint32_t(data.size());
    m.data = std::move(data);
    return m;
  }

 private:
  void serve() {
    while (!stop_) {
      qsliq::Message request;
      try {
        request = socket_.receive(std::chrono::milliseconds(50));
      } catch (const std::exception&) {
        continue;
      }
      std::optional<qsliq::Message> answer;
      if (request.header.cmd == qsliq::FRAME_GET_INFO) {
        answer = reply(request, 0, {2, 0x104, 5, 0x1F, 0x1F});
      } else {
        int index;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          transfers_.push_back(request);
          index = int(transfers_.size()) - 1;
        }
        answer = answer_(request, index);
      }
      if (answer) socket_.sendTo(root_.path(request.header.rspEpText()), answer->serialize());
    }
  }

  const testkit::ScratchRoot& root_;
  qsliq::testing::RawSocket socket_;
  Answer answer_;
  std::mutex mutex_;
  std::vector<qsliq::Message> transfers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zorvix::router::testing
