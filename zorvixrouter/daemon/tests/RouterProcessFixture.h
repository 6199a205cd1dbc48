#pragma once
// zorvixrouter run as a process on a simulated frame, FR2 unless a test
// chooses another kind and I/O boards (eth0 00:11:22:33:44:ff,
// so its router device is "device.zorvixDevice_0011223344ff"): bushub, the
// link daemon over the simulated boards, and the program itself, each
// started by the test through the process kit; the board store beside them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardStore.h"
#include "sim/frame/FrameLayout.h"

namespace routertest {

inline constexpr const char* kRouterDevice = "device.zorvixDevice_0011223344ff";

class RouterProcessFixture : public ::testing::Test {
 protected:
  // The frame kind and the number of I/O boards on its first lanes.
  explicit RouterProcessFixture(zorvix::sim::FrameKind frame = zorvix::sim::FrameKind::kFR2, size_t ioBoards = 0) {
    zorvix::sim::FrameLayoutOptions options;
    options.frame = frame;
    options.ioBoards = ioBoards;
    zorvix::sim::layOutFrame(root.dir(), options);
    root.write("/sys/class/net/eth0/address", "00:11:22:33:44:ff\n");
    zorvix::testkit::makeDirs(root.path("/tmp"));
  }
  ~RouterProcessFixture() override {
    router.reset();
    link.reset();
    qsliusr_remove_semaphores(keyBase);
    shm_unlink(ringName.c_str());
  }

  // The link daemon over the frame file's boards, and the store of their words.
  void startLink() {
    link = std::make_unique<zorvix::testkit::ProgramProcess>(
        root, "link/QSLIDaemon/QSLIDaemon",
        std::vector<std::string>{"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase),
                                 "--ring-name", ringName},
        "QSLI serving");
    std::string error;
    ASSERT_TRUE(store.open(root.path(zorvix::sim::kBoardStorePath), &error)) << error;
  }

  // Starts zorvixrouter (the link first, if it is not running) with `extra`
  // options and waits until the dispatcher routes its router device's path
  // to it, its last subscription. Start-up waits are 0; a loaded machine's
  // simulated link is given 5 s per reply; the listening servers take free
  // ports (`extra` may name them).
  void startRouter(const std::vector<std::string>& extra = {}) {
    if (!link) startLink();
    std::vector<std::string> args{"--bus-port", std::to_string(hub.port()), "--go-time-pause-ms", "0",
                                  "--fan-settle-ms", "0", "--link-reply-ms", "5000", "--fan-unit-port", "0",
                                  "--krelt-port-1", "0", "--krelt-port-2", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    router = std::make_unique<zorvix::testkit::ProgramProcess>(root, "zorvixrouter/daemon/zorvixrouter", args,
                                                               "zorvixrouter running");
    ASSERT_TRUE(hub.waitForSubscription("zorvix", kRouterDevice, ++starts)) << router->output();
  }

  // Sends `verb` "device" {"id": id, members...} from the observer (connID
  // 50) and returns everything that reaches it until zorvixrouter answers a
  // GET sent after it: it handles the bus in order, so whatever the request
  // made it send is there.
  std::vector<TolkInternalMessage> request(const std::string& verb, const std::string& id,
                                           const std::string& members) {
    observer->sendParts(verb, "device", 50, 0, "{\"id\":\"" + id + "\"," + members + "}");
    return untilRouterAnswers();
  }
  std::vector<TolkInternalMessage> untilRouterAnswers() {
    const std::string mark = observer->newId("mark");
    observer->sendParts("GET", "device", 50, 0,
                        "{\"id\":\"" + mark + "\",\"param\":{\"objectName\":[\"connectionPoint\"]}}");
    return observer->untilId(mark);
  }

  bustest::BushubProcess hub;
  zorvix::testkit::ScratchRoot root;  // the frame's; made after the hub's, so it is the test's path root
  int keyBase = 0x56000000 + (int(getpid()) % 100000) * 64;
  std::string ringName = "/anctest.zr." + std::to_string(getpid());
  std::unique_ptr<zorvix::testkit::ProgramProcess> link;
  std::unique_ptr<zorvix::testkit::ProgramProcess> router;
  std::unique_ptr<bustest::RawClient> observer;
  zorvix::sim::BoardStore store;
  size_t starts = 0;
};

}  // namespace routertest
