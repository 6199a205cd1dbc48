// The HBus link against a simulated line on a pseudo-terminal: the echo
// check and its resends, the transmit queue's bounds, the PARMRK unescaping
// into the parser, and a port that fails or goes away.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "heritaged/gdp/GDPDataSupport.h"
#include "heritaged/link/HBusConnectionPoint.h"
#include "heritaged/protocol/tests/Frames.h"
#include "platform/testing/PseudoTerminal.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/testing/WaitUntil.h"
#include "sim/qz/QZLineSimulator.h"

namespace {

using namespace std::chrono_literals;
using hbustest::bytes;
using zorvix::sim::QZLineSimulator;
using zorvix::testkit::LogCapture;
using zorvix::testkit::PseudoTerminal;
using zorvix::testkit::ScratchRoot;
using zorvix::testkit::waitUntil;

// Each data byte 0xFF doubled, as the port's line discipline delivers it.
std::vector<uint8_t> escaped(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> out;
  for (uint8_t b : frame) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0xFF);
  }
  return out;
}

std::vector<uint8_t> switchFrame(int out, int in) {
  QZSwitchPacket packet;
  packet.setSwitchRequest(false, in, out, 1, 0);
  packet.setDestination(3);
  return packet.encode();
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

size_t countLines(const LogCapture& capture, const std::string& fragment) {
  size_t n = 0;
  for (const std::string& line : capture.lines()) n += line.find(fragment) != std::string::npos ? 1 : 0;
  return n;
}

size_t entries(const char* folder) {
  size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

// ---- unescaping into the parser --------------------------------------------------

struct ParserRig : QZMessageCallback {
  ScratchRoot root;
  HBusConnectionPoint point{nullptr, "HBus0", "/dev/ttyS3", nullptr};
  std::vector<std::string> texts;
  ParserRig() {
    point.start();  // no port: the parser runs, the link does not
    point.addPacketListener(*this);
  }
  void handleQZPacket(const QZPacketList& packets) override {
    for (const auto& p : packets) texts.push_back(p->toText());
  }
  void feed(const std::vector<uint8_t>& data) {
    point.receiveBytes("HBUS", reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()));
  }
};

TEST(HBusUnescape, EscapesReachTheParserAsDataOrDropTheFrameWhateverTheReadsCutThem) {
  const std::vector<uint8_t> withFF = switchFrame(0xFF, 0x1FF);
  const std::vector<uint8_t> plain = switchFrame(3, 4);
  const std::vector<uint8_t> half(plain.begin(), plain.begin() + 6);
  QZSwitchPacket expectFF;
  expectFF.setSwitchRequest(false, 0x1FF, 0xFF, 1, 0);
  expectFF.setDestination(3);
  QZSwitchPacket expectPlain;
  expectPlain.setSwitchRequest(false, 4, 3, 1, 0);
  expectPlain.setDestination(3);
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    std::vector<std::string> packets;
    std::vector<std::string> junk;
  };
  const std::vector<Case> cases = {
      {"FF FF is one data byte", escaped(withFF), {expectFF.toText()}, {}},
      {"a break drops the half frame", half + bytes("FF 00 00") + plain, {expectPlain.toText()}, {"TIMEOUT"}},
      {"a line error drops it", half + bytes("FF 00 41") + plain, {expectPlain.toText()}, {"RX_ERRO"}},
      // The byte after FF is skipped: fed on, this 'Q' would break the magic.
      {"FF and another byte skips it", half + bytes("FF 51") + plain, {expectPlain.toText()}, {"RX_ERRO"}},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.input.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      LogCapture capture;
      ParserRig rig;
      rig.feed(std::vector<uint8_t>(c.input.begin(), c.input.begin() + split));
      rig.feed(std::vector<uint8_t>(c.input.begin() + split, c.input.end()));
      EXPECT_EQ(rig.texts, c.packets);
      std::vector<std::string> junk;
      for (const std::string& line : capture.lines()) {
        if (line.rfind("JUNK MSG: ", 0) == 0) junk.push_back(line.substr(10, line.find('\n') - 10));
      }
      EXPECT_EQ(junk, c.junk);
    }
  }
}

TEST(HBusEcho, TheUnescapedEchoDecides) {
  const std::vector<uint8_t> sent = bytes("51 5A FF 01");
  struct Case {
    const char* name;
    std::vector<uint8_t> captured;
    hbusecho::Result result;
  };
  const std::vector<Case> cases = {
      {"equal once unescaped", bytes("51 5A FF FF 01"), hbusecho::kMatches},
      {"nothing", {}, hbusecho::kNone},
      {"a byte differs", bytes("51 5A FF FF 02"), hbusecho::kDiffers},
      {"shorter", bytes("51 5A FF FF"), hbusecho::kDiffers},
      {"noise before a break is thrown away", bytes("00 11 FF 00 00 51 5A FF FF 01"), hbusecho::kMatches},
      {"only a line error", bytes("FF 00 41"), hbusecho::kNone},
      {"a lone FF escape throws away", bytes("51 FF 22"), hbusecho::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hbusecho::compare(c.captured, sent), c.result);
  }
}

// ---- the link on the simulated line ----------------------------------------------

// A port whose RI waits for the test (or never comes).
class GatedLine : public HBusLine {
 public:
  explicit GatedLine(std::shared_ptr<std::atomic<int>> gate) : gate_(std::move(gate)) {}
  Readiness ringIndicator() override {
    // 0 shut, 1 open, 2 dead (answers not ready at once). A test that fails
    // before it opens the gate still ends.
    waitUntil([&] { return gate_->load() != 0; }, 30000ms);
    return gate_->load() == 1 ? kReady : kNotReady;
  }

 private:
  std::shared_ptr<std::atomic<int>> gate_;
};

HBusConnectionPoint::Timings generous() {
  HBusConnectionPoint::Timings t;
  t.echoRead = 500ms;  // an echo ends the capture as soon as it is whole
  t.echoReads = 4;
  t.perByte = 200ms;
  return t;
}

HBusConnectionPoint::Timings brisk() {
  HBusConnectionPoint::Timings t;
  t.echoRead = 5ms;
  t.echoReads = 2;
  t.perByte = 100us;
  return t;
}

struct LineRig {
  ScratchRoot root;
  std::unique_ptr<PseudoTerminal> pty = std::make_unique<PseudoTerminal>();
  std::unique_ptr<QZLineSimulator> line;
  std::unique_ptr<HBusConnectionPoint> point;

  LineRig(QZLineSimulator::Echo echo, const HBusConnectionPoint::Timings& timings,
          HBusConnectionPoint::LineFactory factory = {}) {
    EXPECT_TRUE(pty->ok());
    EXPECT_TRUE(PseudoTerminal::linkDevInto(root));
    line = std::make_unique<QZLineSimulator>(pty->master());
    line->setEcho(echo);
    line->start();
    point = std::make_unique<HBusConnectionPoint>(nullptr, "HBus0", pty->slavePath(), nullptr);
    point->setTimings(timings);
    point->setDeviceScan(false);
    if (factory) point->setLineFactory(std::move(factory));
  }
  ~LineRig() {
    point.reset();
    if (line) line->stop();
  }
  size_t heard(int function, bool gdp = false) const { return line->count(function, gdp); }
  bool waitHeard(int function, size_t n, bool gdp = false) const {
    return waitUntil([&] { return heard(function, gdp) >= n; });
  }
};

TEST(HBusTransmit, AnEqualEchoEndsTheFrameAtTheFirstCheckAndTheNextGoesAtOnce) {
  LineRig rig(QZLineSimulator::Echo::kEcho, generous());
  ASSERT_EQ(rig.point->start(), 1);
  ASSERT_TRUE(rig.waitHeard(gdpdatasupport::ONLINE_REQ, 1, true));
  for (int out = 1; out <= 3; ++out) ASSERT_EQ(rig.point->sendBytes(switchFrame(out, 7)), 0);
  ASSERT_TRUE(rig.waitHeard(qz::SWITCH_REQ, 3)) << rig.heard(qz::SWITCH_REQ);
  // The marker: sent after the three, heard once they are all done.
  ASSERT_EQ(rig.point->sendBytes(switchFrame(9, 9)), 0);
  ASSERT_TRUE(rig.waitHeard(qz::SWITCH_REQ, 4));
  const auto heard = rig.line->heard();
  ASSERT_EQ(heard.size(), 5u);  // nothing went twice
  // A 13-byte frame waits 2.6 s for its echo: frames heard closer than that
  // were not held to their deadline.
  for (size_t i = 2; i < heard.size(); ++i) EXPECT_LT(heard[i].at - heard[i - 1].at, 2600ms);
}

TEST(HBusTransmit, AStartAlsoStartsTheDeviceScanWhichAsksTheUnitsAgain) {
  LineRig rig(QZLineSimulator::Echo::kEcho, brisk());
  rig.point->setDeviceScan(true);
  rig.point->setScanPeriod(50ms);
  ASSERT_EQ(rig.point->start(), 1);
  EXPECT_TRUE(rig.point->isScanning());
  // The start's own request, the scan's first and at least one periodic one.
  EXPECT_TRUE(rig.waitHeard(gdpdatasupport::ONLINE_REQ, 3, true)) << rig.heard(gdpdatasupport::ONLINE_REQ, true);
  rig.point->stop();
  EXPECT_FALSE(rig.point->isScanning());
}

TEST(HBusTransmit, NoEchoOrALateOneSendsAFrameSixTimesAndACorruptedOneOnce) {
  struct Case {
    const char* name;
    QZLineSimulator::Echo echo;
    size_t sends;
  };
  for (const Case c : {Case{"none", QZLineSimulator::Echo::kNone, 6}, Case{"late", QZLineSimulator::Echo::kLate, 6},
                       Case{"corrupt", QZLineSimulator::Echo::kCorrupt, 1}}) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    // A corrupted echo is whole: its capture ends at once however long the
    // window, so a loaded machine cannot push it past the window.
    LineRig rig(c.echo, c.echo == QZLineSimulator::Echo::kCorrupt ? generous() : brisk());
    rig.line->setLateDelay(60000ms);  // after the test: it stops the line first
    ASSERT_EQ(rig.point->start(), 1);
    ASSERT_TRUE(waitUntil([&] { return capture.contains("Maximum retries exceeded. Exit. (6)"); }));
    EXPECT_EQ(countLines(capture, "Maximum retries exceeded"), 1u);
    // The link goes on: the next frame is heard, and marks that the given-up
    // one went no more. Its own echo is answered, but the brisk window may
    // be shorter than a loaded machine takes to deliver it, so this frame's
    // resends and give-ups are not counted.
    rig.line->setEcho(QZLineSimulator::Echo::kEcho);
    ASSERT_EQ(rig.point->sendBytes(switchFrame(1, 2)), 0);
    ASSERT_TRUE(rig.waitHeard(qz::SWITCH_REQ, 1));
    EXPECT_EQ(rig.heard(gdpdatasupport::ONLINE_REQ, true), c.sends);
  }
}

TEST(HBusTransmit, TheQueueReportsLargeFramesAndRefusesTheThousandAndFirst) {
  auto gate = std::make_shared<std::atomic<int>>(0);
  HBusConnectionPoint::Timings t = generous();
  t.riLimit = 60000ms;
  LineRig rig(QZLineSimulator::Echo::kEcho, t, [gate] { return std::make_unique<GatedLine>(gate); });
  ASSERT_EQ(rig.point->start(), 1);
  // The scan's request is on the transmit thread, held at RI.
  ASSERT_TRUE(waitUntil([&] { return rig.point->queuedFrames() == 0; }));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rig.point->sendBytes(std::vector<uint8_t>(300, 0x41)), 0);
  std::fflush(stdout);
  const std::string after300 = ::testing::internal::GetCapturedStdout();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(rig.point->sendBytes(std::vector<uint8_t>(301, 0x41)), 0);
  std::fflush(stdout);
  const std::string after301 = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(after300.find("large"), std::string::npos);
  EXPECT_NE(after301.find("sendBytes::110 large sendBytes.size=301"), std::string::npos) << after301;
  for (int i = 2; i < 1000; ++i) ASSERT_EQ(rig.point->sendBytes({0x41}), 0) << i;
  LogCapture capture;
  EXPECT_EQ(rig.point->sendBytes(std::vector<uint8_t>(5, 0x41)), -1);
  EXPECT_TRUE(capture.contains("****HBus TXQ full msg len = 5"));
  EXPECT_EQ(rig.point->queuedFrames(), 1000u);
  gate->store(1);
}

TEST(HBusTransmit, ADeadRingIndicatorGivesTheFrameUpAndTheLinkGoesOn) {
  auto gate = std::make_shared<std::atomic<int>>(2);
  HBusConnectionPoint::Timings t = generous();
  t.riLimit = 20ms;
  LogCapture capture;
  LineRig rig(QZLineSimulator::Echo::kEcho, t, [gate] { return std::make_unique<GatedLine>(gate); });
  ASSERT_EQ(rig.point->start(), 1);
  ASSERT_TRUE(waitUntil([&] { return capture.contains("RI not ready within 20 ms, frame given up"); }));
  gate->store(1);
  ASSERT_EQ(rig.point->sendBytes(switchFrame(1, 2)), 0);
  ASSERT_TRUE(rig.waitHeard(qz::SWITCH_REQ, 1));
  EXPECT_EQ(rig.heard(gdpdatasupport::ONLINE_REQ, true), 0u);
}

TEST(HBusTransmit, ADataByteFFFromAUnitReachesTheParserOnce) {
  LineRig rig(QZLineSimulator::Echo::kEcho, generous());
  struct Listener : QZMessageCallback {
    std::mutex mutex;
    std::vector<std::string> texts;
    void handleQZPacket(const QZPacketList& packets) override {
      std::lock_guard<std::mutex> lock(mutex);
      for (const auto& p : packets) texts.push_back(p->toText());
    }
  } listener;
  ASSERT_EQ(rig.point->start(), 1);
  ASSERT_EQ(rig.point->addPacketListener(listener), 0);
  QZSwitchPacket expect;
  expect.setSwitchRequest(false, 0x1FF, 0xFF, 1, 0);
  expect.setDestination(3);
  // A unit's frame that meets the point's read-back of its own frame (the
  // scan at start) is lost, as on the bus: send again until it is parsed.
  auto sendUntilParsed = [&](const std::vector<uint8_t>& frame, size_t count) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      rig.line->send(frame);
      if (waitUntil(
              [&] {
                std::lock_guard<std::mutex> lock(listener.mutex);
                return listener.texts.size() >= count;
              },
              5000ms)) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(sendUntilParsed(switchFrame(0xFF, 0x1FF), 1));
  ASSERT_TRUE(sendUntilParsed(switchFrame(3, 4), 2));  // the marker
  std::lock_guard<std::mutex> lock(listener.mutex);
  EXPECT_EQ(listener.texts[0], expect.toText());
  EXPECT_EQ(listener.texts.size(), 2u);
  rig.point->removePacketListener(listener);
}

TEST(HBusPort, APortThatDoesNotOpenLeavesThePointDownAndThreadless) {
  ScratchRoot root;
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  zorvix::testkit::makeDirs(root.path("/dev"));
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), root.path("/dev/ttyS3").c_str()), 0);
  root.write("/dev/ttyS4", "a plain file");
  struct Case {
    const char* device;
    const char* log;
  };
  for (const Case c : {Case{"/dev/ttyS9", "open /dev/ttyS9 failed No such file"},
                       Case{"/dev/ttyS3", "open /dev/ttyS3 failed Too many levels of symbolic links"},
                       Case{"/dev/ttyS4", "open /dev/ttyS4 failed not a terminal device"}}) {
    SCOPED_TRACE(c.device);
    LogCapture capture;
    HBusConnectionPoint point(nullptr, "HBus0", c.device, nullptr);
    EXPECT_EQ(point.start(), 0);
    EXPECT_TRUE(capture.contains(c.log));
    EXPECT_FALSE(point.isConnected());
    EXPECT_FALSE(point.linkThreadsRunning());
    QZSwitchPacket packet;
    EXPECT_EQ(point.sendPacket(packet), -1);
    EXPECT_TRUE(capture.contains("sendPacket error: HBus0 is not connected."));
    EXPECT_EQ(point.sendBytes({1, 2, 3}), -1);
  }
}

TEST(HBusPort, FiftyStopsAndStartsLeaveNoThreadOrDescriptor) {
  LineRig rig(QZLineSimulator::Echo::kEcho, generous());
  ASSERT_EQ(rig.point->start(), 1);
  rig.point->stop();
  const size_t fds = entries("/proc/self/fd");
  const size_t threads = entries("/proc/self/task");
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(rig.point->start(), 1) << i;
    ASSERT_TRUE(rig.point->isConnected());
    rig.point->stop();
    ASSERT_FALSE(rig.point->isConnected());
  }
  EXPECT_EQ(entries("/proc/self/fd"), fds);
  // Every stop joined its threads, but the kernel lists a joined thread a
  // moment longer (pthread_join returns as the thread's last user code is
  // done, before the kernel has dropped the task): the count settles.
  EXPECT_TRUE(waitUntil([&] { return entries("/proc/self/task") == threads; }))
      << entries("/proc/self/task") << " threads where " << threads << " were";
  // And it still works.
  ASSERT_EQ(rig.point->start(), 1);
  ASSERT_EQ(rig.point->sendBytes(switchFrame(1, 2)), 0);
  ASSERT_TRUE(rig.waitHeard(qz::SWITCH_REQ, 1));
}

TEST(HBusPort, AVanishedLineCostsLogLinesOnly) {
  HBusConnectionPoint::Timings t = brisk();
  t.writeLimit = 50ms;
  LogCapture capture;
  LineRig rig(QZLineSimulator::Echo::kEcho, t);
  ASSERT_EQ(rig.point->start(), 1);
  ASSERT_TRUE(rig.waitHeard(gdpdatasupport::ONLINE_REQ, 1, true));
  rig.line->stop();
  rig.line.reset();
  rig.pty.reset();
  ASSERT_EQ(rig.point->sendBytes(switchFrame(1, 2)), 0);
  ASSERT_TRUE(waitUntil([&] { return rig.point->queuedFrames() == 0 && capture.contains("recv err"); }));
  ASSERT_EQ(rig.point->sendBytes(switchFrame(1, 3)), 0);
  ASSERT_TRUE(waitUntil([&] { return rig.point->queuedFrames() == 0; }));
  rig.point->stop();
  EXPECT_FALSE(rig.point->linkThreadsRunning());
  EXPECT_LT(capture.lines().size(), 500u);
}

}  // namespace
