// Take-to-register latency of the frame model: lays out a simulated FR5 and
// FR12 under a scratch root, starts the built QSLIDaemon over the simulated
// module, brings the frame model up as the device manager does, and times
// each take (one SDI and one audio crosspoint of a board output) from the
// take call to the end of its flush (audio table, SDI table, trigger and go
// command, mux bits, cable drivers), all through QSLIDaemon. Reports p50 and
// p99 against the targets (FR5 2 ms, FR12 4 ms).
//
//   xptbench [--takes N] [--warmup N] [--daemon PATH] [--under "PROGRAM ARGS"]
//
// (DaemonCommand.h for the last two.)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "bench/DaemonCommand.h"
#include "bench/QuietStdout.h"
#include "common/qsli/QSLIFrontend.h"
#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/board/BoardStore.h"
#include "sim/frame/FrameLayout.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"
#include "zorvixrouter/frame/FrameVariants.h"
#include "zorvixrouter/frame/SdiBoardFactory.h"
#include "zorvixrouter/frame/testing/DeviceManagerStandIn.h"
#include "zorvixrouter/frame/testing/MemoryDeviceInfo.h"
#include "zorvixrouter/frame/testing/StandInMixer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zorvix;
using zorvix::bench::QuietStdout;

// Times are in microseconds. They mean something only when ok is true: a run that stops early
// returns with ok still false, and main() then prints a failure instead of the figures.
struct Result {
  double p50 = 0, p99 = 0, max = 0;
  bool ok = false;
};

// Runs one frame kind from an empty root to sorted samples. Each call has its own root and daemon,
// and the caller must give each call a different keyBase, which goes into both the semaphore keys
// and the ring name.
Result benchFrame(const bench::DaemonCommand& command, sim::FrameKind kind, int takes, int warmup, int keyBase) {
  testkit::ScratchRoot root;
  sim::FrameLayoutOptions layout;
  layout.frame = kind;
  sim::layOutFrame(root.dir(), layout);
  const std::string ring = "/anctest.xptbench." + std::to_string(getpid()) + "." + std::to_string(keyBase);
  // Declared after root, so it is destroyed before the directory it was given.
  testkit::ChildProcess daemon(
      command.argv({"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase), "--ring-name", ring}),
      root.dir(), root.path("/daemon.out"));
  Result result;
  // A daemon under valgrind takes a while to start.
  if (daemon.waitForOutput(std::regex("(QSLI serving)"), std::chrono::milliseconds(60000)).empty()) {
    std::fprintf(stderr, "QSLIDaemon did not start:\n%s\n", daemon.output().c_str());
    return result;
  }
  sim::BoardStore store;
  std::string error;
  if (!store.open(root.path(sim::kBoardStorePath), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return result;
  }
  // Copper boards in the first four slots.
  for (uint32_t lane = 1; lane <= 4; ++lane) store.write({lane, 0, 0, 0}, 0x10B10001);

  qsliq::FrontendSettings client;
  client.replyWait = std::chrono::milliseconds(5000);
  client.socketTimeout = std::chrono::milliseconds(5000);
  qsliq::setFrontendSettings(client);
  qsli_close();  // a client of an earlier daemon
  {
    // The inner scope ends the link, and the objects holding pointers to it, before the client is
    // closed further down.
    auto link = router::ZorvixQSLIDirect::connect(&error);
    if (!link) {
      std::fprintf(stderr, "link: %s\n", error.c_str());
      return result;
    }
    router::FrameControlSettings fcs;
    // Affects only the bring-up, which is not timed.
    fcs.fanSettleWait = std::chrono::milliseconds(0);
    router::ZorvixFrameControlInterface fci(link.get(), fcs);
    router::ZorvixSRAMInterface sram;
    boards::testing::MemoryDescription boardDescription;
    boards::testing::RecordingSink sink;
    std::vector<double> us;
    {
      QuietStdout quiet;
      // The order matters: the frame must be detected before frameId() picks the slot names and
      // frameSize() picks the model.
      if (fci.open() != 0 || fci.DetectFrameInfo() != 0 || sram.open() != 0) return result;
      frame::testing::MemoryDeviceInfo info(router::frameVariant(fci.frameId())->slotNames);
      frame::FrameParts parts{&info, &fci, &sram, link.get(), std::make_shared<frame::testing::StandInMixer>()};
      auto model = frame::makeFrame(fci.frameSize(), parts);
      if (!model || !model->init()) return result;
      // Set before startUp(), so that the factory is in place when the manager brings the frame
      // up.
      model->setBoardFactory(frame::sdiBoardFactory({&boardDescription, link.get(), &sink, nullptr}));
      frame::testing::DeviceManagerStandIn manager(*model, sram, *link, &fci);
      manager.startUp();

      // The fixed seed gives both frame kinds the same sequence of takes, so their figures can be
      // compared from run to run.
      std::mt19937 random(7);
      std::uniform_int_distribution<int> slotOf(1, 4), portOf(1, 16), channelOf(1, 16);
      boards::PortAddress out, in, audioOut, audioIn;
      const frame::HeadOutputs heads;
      for (int i = 0; i < warmup + takes; ++i) {
        const int outSlot = slotOf(random), outPort = portOf(random), inSlot = slotOf(random), inPort = portOf(random);
        const int channel = channelOf(random);
        // Builds a port path: slot 2, "out", 5, "sdi", channel 1 gives "slot2.out[5].sdi.ch1".
        auto path = [&](int slot, const char* type, int n, const char* signal, int ch) {
          return "slot" + std::to_string(slot) + "." + type + "[" + std::to_string(n) + "]." + signal + ".ch" +
                 std::to_string(ch);
        };
        boards::parsePortPath(model->slotNames(), path(outSlot, "out", outPort, "sdi", 1), out);
        boards::parsePortPath(model->slotNames(), path(inSlot, "in", inPort, "sdi", 1), in);
        boards::parsePortPath(model->slotNames(), path(outSlot, "out", outPort, "audio", channel), audioOut);
        boards::parsePortPath(model->slotNames(), path(inSlot, "in", inPort, "audio", channel), audioIn);
        // The clock starts only now, so drawing the numbers and parsing the paths are not counted.
        const auto t0 = Clock::now();
        // The audio switch is tried only when the SDI switch succeeded. The outcome is checked
        // after the clock is read, and one refused take fails the whole run.
        const bool taken = model->handleSDIXptSwitch(heads, out, in, 0) && model->handleAudioSwitch(audioOut, audioIn, "");
        manager.flushTake();
        const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (!taken) return result;
        // With the defaults, takes 0 to 49 are run but dropped and the following 500 are kept.
        if (i >= warmup) us.push_back(elapsed);
      }
    }
    std::sort(us.begin(), us.end());
    // us cannot be empty here, because main() keeps takes at 1 or more. With 500 samples this is
    // index 250.
    result.p50 = us[us.size() / 2];
    // With 500 samples the index is 495, so four samples lie above the reported p99.
    result.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    result.max = us.back();
    result.ok = true;
  }
  qsli_close();
  qsliusr_remove_semaphores(keyBase);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int takes = 500, warmup = 50;
  bench::DaemonCommand command(std::string(ZORVIX_BINARY_DIR) + "/link/QSLIDaemon/QSLIDaemon");
  // Stops one short of the end because each option here needs a value after it; a last argument
  // standing alone is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (command.parse(argc, argv, i)) continue;
    // atoi gives 0 for text that is no number, which becomes 1 take here and 0 warm-up takes
    // below.
    if (!std::strcmp(argv[i], "--takes")) takes = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--warmup")) warmup = std::max(0, std::atoi(argv[++i]));
  }
  // Reserves 64 keys per process number: process 1234 starts 78976 above the base, with FR5 there
  // and FR12 32 higher. The modulo keeps the largest sum within an int.
  const int keyBase = 0x55000000 + (getpid() % 100000) * 64;
  struct Frame {
    sim::FrameKind kind;
    double targetUs;
  };
  bool allOk = true;
  for (const Frame& f : {Frame{sim::FrameKind::kFR5, 2000}, Frame{sim::FrameKind::kFR12, 4000}}) {
    const Result r = benchFrame(command, f.kind, takes, warmup, keyBase + (f.kind == sim::FrameKind::kFR12 ? 32 : 0));
    // A failed frame does not keep the next one from being measured.
    if (!r.ok) {
      std::printf("%-4s take to register: failed\n", sim::frameKindName(f.kind));
      allOk = false;
      continue;
    }
    // A missed target is only printed; the exit status becomes 1 only when a frame could not be
    // measured.
    std::printf("%-4s take to register (%d takes): p50 %7.1f us  p99 %7.1f us  max %7.1f us  target p99 < %.0f us: %s\n",
                sim::frameKindName(f.kind), takes, r.p50, r.p99, r.max, f.targetUs, r.p99 < f.targetUs ? "met" : "MISSED");
  }
  return allOk ? 0 : 1;
}
