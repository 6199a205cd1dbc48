#pragma once
// QSLIDaemon run as a child process over the simulated module under a
// scratch root, with the real client, the board store it writes, and raw
// datagram access for requests that the client would never send.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/qsli/QSLIFrontend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "link/QSLIDaemon/tests/FakeLinkBackend.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"

namespace qsliq::testing {

inline const char* kDefaultFrame = "frame-code 10\npl-revision 0x0104\nactive-lanes 0x3FFFFF\n";

// A datagram socket bound under the root, for raw requests and replies.
class RawSocket {
 public:
  explicit RawSocket(const std::string& hostPath) : path_(hostPath) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = address(hostPath);
    unlink(hostPath.c_str());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << hostPath;
  }
  ~RawSocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  bool sendTo(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
    sockaddr_un a = address(hostPath);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           ssize_t(bytes.size());
  }
  // Whether a datagram is waiting, without waiting for one.
  bool pending() {
    uint8_t b[4];
    return recv(fd_, b, sizeof b, MSG_DONTWAIT | MSG_PEEK) >= 0;
  }
  // The next datagram, parsed; raises when none comes within `timeout`.
  Message receive(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const std::vector<uint8_t> b = receiveBytes(timeout);
    if (b.empty()) throw std::runtime_error("no datagram");
    return Message::parse(b.data(), b.size());
  }
  // The next datagram as it came; empty when none comes within `timeout`.
  std::vector<uint8_t> receiveBytes(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    timeval tv{};
    tv.tv_sec = timeout.count() / 1000;
    tv.tv_usec = (timeout.count() % 1000) * 1000;
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<uint8_t> b(kMaxDatagramBytes);
    const ssize_t n = recv(fd_, b.data(), b.size(), 0);
    b.resize(n < 0 ? 0 : size_t(n));
    return b;
  }
  static sockaddr_un address(const std::string& p) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    return a;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

class DaemonTest : public ::testing::Test {
 protected:
  ~DaemonTest() override {
    daemon.reset();
    qsliusr_remove_semaphores(keyBase);
    shm_unlink(ringName.c_str());
  }

  void startDaemon(const std::string& frame = kDefaultFrame, std::vector<std::string> extra = {}) {
    root.write(zorvix::sim::kFrameFilePath, frame);
    zorvix::testkit::makeDirs(root.path("/tmp"));
    std::vector<std::string> argv{std::string(ZORVIX_BINARY_DIR) + "/link/QSLIDaemon/QSLIDaemon", "--simulated",
                                  "--no-realtime", "--sem-key-base", std::to_string(keyBase), "--ring-name",
                                  ringName};
    argv.insert(argv.end(), extra.begin(), extra.end());
    daemon = std::make_unique<zorvix::testkit::ChildProcess>(argv, root.dir(), root.path("/daemon.out"));
    ASSERT_FALSE(daemon->waitForOutput(std::regex("(QSLI serving)"), std::chrono::milliseconds(20000)).empty())
        << daemon->output();
    std::string error;
    ASSERT_TRUE(store.open(root.path(zorvix::sim::kBoardStorePath), &error)) << error;
  }

  Frontend& client() {
    if (!client_) {
      FrontendSettings s;
      s.replyWait = std::chrono::milliseconds(2000);
      client_ = std::make_unique<Frontend>(s);
    }
    return *client_;
  }

  // Request bytes as the client would build them, with a reply path of our choosing.
  static std::vector<uint8_t> request(uint32_t cmd, const std::string& rspEp, std::vector<uint32_t> data = {},
                                      uint8_t lane = 0, int8_t type = 0) {
    Message m;
    m.header.cmd = cmd;
    m.header.msgid = 77;
    m.header.lane = lane;
    m.header.type = type;
    m.header.setRspEp(rspEp);
    m.size = uint32_t(data.size());
    m.data = std::move(data);
    return m.serialize();
  }

  // A write of `words` words to (lane, device 0, block), its block as its message id.
  static std::vector<uint8_t> write(const std::string& rspEp, uint8_t lane, uint16_t block, uint32_t words) {
    Message m;
    m.header.cmd = QLSI_LINK_XFER;
    m.header.type = 1;
    m.header.lane = lane;
    m.header.block = block;
    m.header.msgid = block;
    m.header.setRspEp(rspEp);
    m.size = words;
    m.data.assign(words, 0x55);
    return m.serialize();
  }

  uint32_t word(uint32_t lane, uint32_t device, uint32_t block, uint32_t address) {
    return store.read({lane, device, block, address});
  }

  zorvix::testkit::ScratchRoot root;
  int keyBase = uniqueKeyBase();
  std::string ringName = "/anctest.daemon." + std::to_string(getpid());
  std::unique_ptr<zorvix::testkit::ChildProcess> daemon;
  zorvix::sim::BoardStore store;
  std::unique_ptr<Frontend> client_;
};

}  // namespace qsliq::testing
