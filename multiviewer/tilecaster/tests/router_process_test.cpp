// tilecaster as a process over bushub, a raw client playing zorvixrouter:
// the source list reaches wallmaster's hub (a listener of the test), the
// destinations and head map follow, a layout assignment shows a fixture
// with a caption box, and the PiP source status subscribes the box on the
// link daemon's ring.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "common/testing/BusTestKit.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "link/QSLIDaemon/tests/FakeLinkBackend.h"
#include "platform/Files.h"
#include "sim/frame/FrameLayout.h"

namespace router_process_test {

using bustest::BushubProcess;
using bustest::RawClient;
using zorvix::testkit::freePort;
using zorvix::testkit::kProcessDeadline;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::waitUntil;

// wallmaster's hub: takes tilecaster's connection and keeps its lines.
class Hub {
 public:
  // The socket is bound and listening before the constructor returns, so tilecaster can connect at
  // once even if run() has not polled yet. A failed bind or listen throws and ends the test there.
  Hub() : port_(freePort()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("hub: " + std::string(std::strerror(errno)));
    thread_ = std::thread([this] { run(); });
  }
  ~Hub() {
    // The flag is set first and the thread joined before the descriptors are closed, so run()
    // cannot poll or read a closed one. The 50 ms poll timeout bounds the wait.
    stop_ = true;
    thread_.join();
    ::close(fd_);
    if (peer_ >= 0) ::close(peer_);
  }
  int port() const { return port_; }
  // Searches everything received so far, so text that arrived before the call matches at once.
  // Successive calls therefore say nothing about the order of the lines.
  bool waitFor(const std::string& text) {
    return waitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          return received_.find(text) != std::string::npos;
        },
        kProcessDeadline);
  }
  std::string received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void run() {
    while (!stop_) {
      // Rebuilt on every pass because peer_ changes. Without a peer just one entry is polled and
      // p[1].revents stays 0.
      pollfd p[2] = {{fd_, POLLIN, 0}, {peer_, POLLIN, 0}};
      if (::poll(p, peer_ >= 0 ? 2 : 1, 50) <= 0) continue;
      if (p[0].revents & POLLIN) {
        // A newer connection replaces the older one, but the text already received is kept.
        if (peer_ >= 0) ::close(peer_);
        peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      } else if (peer_ >= 0 && p[1].revents) {
        char buffer[65536];
        const ssize_t n = ::recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
        // The lock covers received_ alone. peer_ needs none, since run() is its sole user until
        // the destructor has joined the thread.
        std::lock_guard<std::mutex> lock(mutex_);
        if (n > 0) received_.append(buffer, static_cast<size_t>(n));
      }
    }
  }

  int port_;
  int fd_ = -1;
  int peer_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string received_;
};

constexpr const char* kLayouts = "/zelk/app/tolka/node/userdata/layout/layouts";

// Each answer is sent after the matching request has been seen, and each effect is awaited on the
// hub or in the output before the next step builds on it.
TEST(TilecasterRouterMessages, TheRoutersListsHeadMapLayoutAndPipStatusOverBushub) {
  BushubProcess bushub;
  const zorvix::testkit::ScratchRoot& root = bushub.root();
  zorvix::sim::FrameLayoutOptions frame;
  frame.frame = zorvix::sim::FrameKind::kFR5;  // frame type 3: slots are lanes
  frame.ioBoards = 9;
  zorvix::sim::layOutFrame(root.dir(), frame);
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts"))
    root.write(std::string(kLayouts) + "/" + entry.path().filename().string(),
               *zorvix::readWholeFile(entry.path().string()));
  // One PiP using neither scaler shows whatever the scalers are set to.
  root.write(std::string(kLayouts) + "/cc.lay", R"json({"version": 200, "name": "CC", "uuid": 90, "layout_uid": "cc",
      "width": 1920, "height": 1080, "graphic": "none", "scalerA": "960x540", "scalerB": "480x270",
      "scalerAUsed": false, "scalerBUsed": false,
      "pip": [{"uid": "c1", "num": 1, "x_pos": 0, "y_pos": 0, "width": 960, "height": 540}],
      "caption": [{"uid": "cap1", "group": "c1", "x_pos": 40, "y_pos": 380, "width": 880, "height": 120,
                   "captionFormat": "op47"}]})json");
  // The key base and the process id in the ring name keep the semaphores and shared memory of this
  // run apart from those of another test process.
  const int keyBase = qsliq::testing::uniqueKeyBase();
  const std::string ring = "/anctest.routerproc." + std::to_string(::getpid());
  // Declared before the processes, so it is destroyed after them: semaphores and ring are removed
  // once their users are gone, also when a failed ASSERT leaves the test early.
  struct Cleanup {
    int keys;
    std::string ring;
    ~Cleanup() {
      qsliusr_remove_semaphores(keys);
      ::shm_unlink(ring.c_str());
    }
  } cleanup{keyBase, ring};
  auto link = std::make_unique<ProgramProcess>(
      root, "link/QSLIDaemon/QSLIDaemon",
      std::vector<std::string>{"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase), "--ring-name",
                               ring, "--anc-start-ms", "0", "--anc-period-ms", "5"},
      "QSLI serving");
  Hub hub;
  ProgramProcess tilecaster(root, "multiviewer/tilecaster/tilecaster",
                            {"--nofork", "--hub-port", std::to_string(hub.port()), "--bus-port",
                             std::to_string(bushub.port()), "--link-reply-ms", "2000", "--ring-name", ring,
                             "--ql-server", "10.0.0.5"},
                            "tilecaster running");
  // The systemReady notice below goes out once, so the subscription to "controller" has to be in
  // place before it is sent.
  ASSERT_TRUE(bushub.waitForSubscription("wallmasterler", "controller")) << tilecaster.output();
  RawClient router(bushub.port());
  router.loginOk(100, "zorvix");
  router.subscribe({"mv", "device"});
  // Address 6 is tilecaster's: it is the source of its requests here and the destination of the
  // answers below. The quotes around the object name keep it from matching inside a longer name.
  auto asked = [&](const std::string& path, const std::string& object) {
    return router.waitFor([&](TolkInternalMessage& m) {
      return m.header.verb == VERB_GET && m.header.path == path && m.header.src == 6 &&
             m.bodyText().find("\"" + object + "\"") != std::string_view::npos;
    });
  };
  ASSERT_TRUE(router.sendParts("NOT", "controller", 100, 0, R"({"param":{"systemReady":true}})"));
  ASSERT_TRUE(asked("mv", "sdiSources")) << tilecaster.output();
  ASSERT_TRUE(router.sendParts("RSP", "mv", 100, 6,
                               R"({"param":{"sdiSources":[{"id":1,"name":"Cam A"},{"id":2,"name":"Cam B\r\nquit"}]}})"));
  // The carriage return and the line feed in "Cam B\r\nquit" each become a space, giving "Cam B
  // quit". Left in, they would end the hub's line early and turn "quit" into a line of its own.
  EXPECT_TRUE(hub.waitFor("pip-src-list=1,Cam A\t2,Cam B  quit\t\n")) << hub.received().substr(0, 200);
  ASSERT_TRUE(asked("mv", "sdiDestinations")) << tilecaster.output();
  ASSERT_TRUE(router.sendParts("RSP", "mv", 100, 6, R"({"param":{"sdiDestinations":[{"id":7,"name":"Mon"}]}})"));
  EXPECT_TRUE(hub.waitFor("pip-dest-follow-list=7,Follow Mon\t\n"));
  ASSERT_TRUE(asked("device", "mvHeadMap")) << tilecaster.output();
  ASSERT_TRUE(router.sendParts("RSP", "device", 100, 6,
                               R"({"param":{"mvHeadMap":{"heads":[{"lane":1,"device":1,"usedAsSource":true,"id":"MV 1"}]}}})"));
  // The host in the URL comes from --ql-server, and the head reported for lane 1, device 1 appears
  // as head=0.
  EXPECT_TRUE(hub.waitFor("qlconnect=http://10.0.0.5:8080/connect/mv_qlconnect.xml?head=0nameMV 1,\n"))
      << tilecaster.output();

  // Layout 90 (cc.lay) on slot 1 head 1; its PiP 1 has a caption box.
  ASSERT_TRUE(router.sendParts("SET", "mv", 100, 6, R"({"param":{"head_layout":[{"head":"slot1.head1","layout_id":90}]}})"));
  // Layout id 90 is the uuid in cc.lay, and slot1.head1 comes out as head0. The activation is
  // awaited because the source status below refers to PiP 1 of this layout.
  ASSERT_TRUE(hub.waitFor("head0.activated_layout=cc.lay\n")) << tilecaster.output();
  // The caption box takes channel 5 (the in-process tests follow it to the
  // registration); a channel outside the ring's range is refused.
  ASSERT_TRUE(router.sendParts("NOT", "mv", 100, 0, R"({"param":{"pipSrcStatus":[{"lane":1,"device":0,"status":[
      {"pip":1,"src":1,"srcName":"CAM","srcTallyId":"","ancChannel":5}]}]}})"));
  ASSERT_TRUE(router.sendParts("NOT", "mv", 100, 0, R"({"param":{"pipSrcStatus":[{"lane":1,"device":0,"status":[
      {"pip":1,"src":1,"srcName":"CAM","srcTallyId":"","ancChannel":5000}]}]}})"));
  // Both statuses travel over the same router connection, this one second. Its refusal in the
  // output thus shows that tilecaster has got past the status with channel 5, which gives the
  // check below its meaning.
  EXPECT_TRUE(tilecaster.waitForPrinted("Error registering caption consumer: invalid ANC channel ID"))
      << tilecaster.output();
  EXPECT_EQ(tilecaster.output().find("Error opening the caption ring"), std::string::npos) << tilecaster.output();
}

}  // namespace router_process_test
