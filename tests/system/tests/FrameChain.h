#pragma once
// The whole main road as processes on the simulated FR2, for the system
// tests and the benchmark: the route chain (bushub, Switchboard, the tie-line
// stand-in forwarding each take to the device that owns the destination's
// port), the link daemon over the simulated boards, zorvixrouter driving the
// frame, and protobridge with a SW-P-08, a ZelkTalk and an Ember+ listener.
//
// The frame room names the router device's SDI ports: destination d is
// frame output d - 1 (slot 1 + (d-1)/16, out[1 + (d-1)%16]), source s is
// frame input s - 1 on the same scheme, on level 0 ("Video", the tally
// level); destination d's tally display is d, so a take shows its source's
// label there. The board model's crosspoint table and zorvixrouter's
// "sdi_xpt" words are read as the frame holds them.
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "link/QSLIDaemon/qsliusr/qsliusr.h"
#include "platform/UioWindow.h"
#include "sim/board/BoardModel.h"
#include "sim/board/BoardStore.h"
#include "sim/board/FrameFile.h"
#include "tests/system/tests/SystemRun.h"
#include "zorvixrouter/hardware/FrameIds.h"
#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"

namespace systemtest {

inline constexpr const char* kFrameMac = "00:11:22:33:44:55";
inline constexpr const char* kFrameDevice = "zorvixDevice_001122334455";
// The frame's SDI outputs (and inputs) a take may name: slots 1-4, 16 each.
inline constexpr int kFramePorts = 64;

// Port text of the SDI signal of frame port n (0-based) of `kind` ("out"
// or "in").
inline std::string framePort(int n, const char* kind) {
  return std::string(kFrameDevice) + ".slot" + std::to_string(1 + n / 16) + "." + kind + "[" +
         std::to_string(1 + n % 16) + "].sdi.ch1";
}

// Destinations and sources 1..count (at most kFramePorts) on the frame's
// ports; salvos as given (the member value of "logicalSalvos"; Switchboard
// takes no empty list).
inline zorvix::testkit::RouteDatabase frameRoom(
    int count = 16, const std::string& salvos = R"({"logicalSalvo": [{"name": "First", "id": 0, "key": 0,)"
                                                R"( "op": {"take": [{"level": [0], "status": [[1, [1]]]}]}}]})") {
  zorvix::testkit::RouteDatabase room;
  room.name = "frameRoom";
  // Switchboard serves a port under its device's serial: the router device.
  room.devices = {{kFrameDevice, kFrameDevice}};
  for (int id = 1; id <= count; ++id) {
    zorvix::testkit::RouteRow destination{id, "Out " + std::to_string(id), {framePort(id - 1, "out")}};
    destination.tally = std::to_string(id);
    destination.redirect = 0;
    room.destinations.push_back(destination);
    room.sources.push_back({id, "In " + std::to_string(id), {framePort(id - 1, "in")}});
  }
  room.levels = R"({"LogicalLevel": [{"name": "Video", "id": 0, "key": 0}]})";
  room.salvos = salvos;
  room.preferences = R"({"tally": 1, "tallyStatusLevel": 0})";
  return room;
}

// Without I/O boards the slots are empty and only SDI routes; with them
// zorvixrouter finds the boards and describes their ports.
struct FrameChainOptions {
  zorvix::testkit::RouteDatabase room = frameRoom();
  std::vector<std::string> switchboardArgs;  // besides the bus port
  std::vector<std::string> tielineArgs;      // besides the bus port and the mode
  size_t ioBoards = 0;                       // in slots 1 to N
  // Frame files (path, content) written before zorvixrouter starts.
  std::vector<std::pair<std::string, std::string>> frameFiles;
  // bushub's own arguments (RouteChainOptions::hubArgs).
  std::vector<std::string> hubArgs;
};

class FrameChain {
 public:
  explicit FrameChain(FrameChainOptions options = {})
      : routes_(RouteChainOptions{std::move(options.room), "forward", std::move(options.switchboardArgs),
                                  std::move(options.tielineArgs), options.ioBoards, std::move(options.hubArgs)}) {
    root().write("/sys/class/net/eth0/address", std::string(kFrameMac) + "\n");
    for (const auto& [path, content] : options.frameFiles) root().write(path, content);
    link_ = std::make_unique<ProgramProcess>(
        root(), "link/QSLIDaemon/QSLIDaemon",
        std::vector<std::string>{"--simulated", "--no-realtime", "--sem-key-base", std::to_string(keyBase_),
                                 "--ring-name", ringName_},
        "QSLI serving");
    std::string error;
    if (!store_.open(root().path(zorvix::sim::kBoardStorePath), &error)) throw std::runtime_error(error);
    startRouter();
    root().write("/zelk/etc/active_connectionPoint/ProbelConnectionPointMgr.json",
                 listenerFile("Probel SW-P-08", probelPort_));
    root().write("/zelk/etc/active_connectionPoint/ZelkTalkConnectionPointMgr.json",
                 listenerFile("ZelkTalk", zelkTalkPort_));
    root().write("/zelk/etc/active_connectionPoint/EmberPlusConnectionPointMgr.json",
                 listenerFile("Ember Plus", emberPort_));
    root().write("/zelk/etc/active_connectionPoint/GVGConnectionPointMgr.json", listenerFile("GVG", gvgPort_));
    root().write("/zelk/etc/active_connectionPoint/NvisionEthernetConnectionPointMgr.json",
                 nvisionListenerFile(nvisionPort_));
    root().write("/zelk/etc/active_connectionPoint/TslConnectionPointMgr.json", tslListenerFile(tslTcp_, tslUdp_));
    bridge_ = std::make_unique<ProgramProcess>(
        root(), "protobridge/protobridge", std::vector<std::string>{"--bus-port", busPort(), "--listen", "127.0.0.1"},
        "protobridge running");
  }
  ~FrameChain() {
    bridge_.reset();
    router_.reset();
    link_.reset();
    qsliusr_remove_semaphores(keyBase_);
    shm_unlink(ringName_.c_str());
  }
  FrameChain(const FrameChain&) = delete;
  FrameChain& operator=(const FrameChain&) = delete;

  // Starts zorvixrouter (again) and waits until the dispatcher routes its
  // router device's path to it.
  void startRouter() {
    const std::string device = std::string("device.") + kFrameDevice;
    const size_t before = routes_.hub().subscriptionsTaken("zorvix", device);
    router_ = std::make_unique<ProgramProcess>(
        root(), "zorvixrouter/daemon/zorvixrouter",
        std::vector<std::string>{"--bus-port", busPort(), "--go-time-pause-ms", "0", "--fan-settle-ms", "0",
                                 "--link-reply-ms", "5000", "--fan-unit-port", "0",
                                 "--krelt-port-1", "0", "--krelt-port-2", "0"},
        "zorvixrouter running");
    if (!routes_.hub().waitForSubscription("zorvix", device, before + 1)) {
      throw std::runtime_error("zorvixrouter did not subscribe:\n" + router_->output());
    }
  }
  void killRouter() {
    ::kill(router_->pid(), SIGKILL);
    router_->waitExit();
  }
  // The link daemon killed as a crash, and started again with its command
  // line over the same boards.
  void killLink() {
    ::kill(link_->pid(), SIGKILL);
    link_->waitExit();
  }
  void restartLink() { link_->restart(); }
  // bushub killed as a crash, and started again with its command line (on
  // the same port when the chain was given one).
  void killHub() {
    ::kill(hub().pid(), SIGKILL);
    hub().process().waitExit();
  }
  void restartHub() { hub().restart(); }

  // The hardware input code the board model's SDI table (block 150) holds
  // for frame output `output`.
  uint32_t boardInput(int output) const {
    return store_.read({0, 0, 150, variant().hwOutput[size_t(output)]}) & 0xFFF;
  }
  void setBoardInput(int output, uint32_t code) {
    store_.write({0, 0, 150, variant().hwOutput[size_t(output)]}, code);
  }
  // The FCL input the board model holds for hardware PiP `pip` of
  // multiviewer FCL `fcl` (blocks 164 on, one per FCL).
  uint32_t fclInput(int fcl, int pip) const { return store_.read({0, 0, 164 + uint32_t(fcl), uint32_t(pip)}); }
  void setFclInput(int fcl, int pip, uint32_t value) { store_.write({0, 0, 164 + uint32_t(fcl), uint32_t(pip)}, value); }
  // The word the frame FPGA applied at its last trigger for frame output
  // `output`: what is on air.
  uint32_t onAirInput(int output) const {
    return zorvix::sim::BoardModel::appliedSdiWord(store_, variant().hwOutput[size_t(output)]) & 0xFFF;
  }
  // The same from zorvixrouter's "sdi_xpt" words in the SRAM.
  uint32_t sramInput(int output) const {
    zorvix::UioWindow sram;
    if (!sram.open(1)) throw std::runtime_error(sram.error());
    using zorvix::router::ZorvixSRAMInterface;
    const uint32_t start =
        ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kHeaderWords - variant().sdiXptWordCount;
    return sram.words()[start + variant().hwOutput[size_t(output)]] & 0xFFF;
  }
  // The hardware code of frame input `input`.
  static uint32_t inputCode(int input) { return variant().hwInput[size_t(input)] & 0xFFF; }
  static const zorvix::router::FrameVariant& variant() {
    return *zorvix::router::frameVariant(zorvix::router::kFR2);
  }

  RouteChain& routes() { return routes_; }
  bustest::BushubProcess& hub() { return routes_.hub(); }
  const zorvix::testkit::ScratchRoot& root() const { return routes_.root(); }
  std::string busPort() const { return routes_.busPort(); }
  ProgramProcess& router() { return *router_; }
  ProgramProcess& bridge() { return *bridge_; }
  ProgramProcess& link() { return *link_; }
  // The link daemon's ANC ring, for other clients of the link daemon.
  const std::string& ringName() const { return ringName_; }
  int probelPort() const { return probelPort_; }
  int zelkTalkPort() const { return zelkTalkPort_; }
  // The Ember+ provider's port; it serves the frame's physical ports.
  int emberPort() const { return emberPort_; }
  int gvgPort() const { return gvgPort_; }
  int nvisionPort() const { return nvisionPort_; }
  // The TSL display port of v3.1 (0), v4.0 (1) or v5.0 (2).
  int tslPort(int version) const { return tslTcp_[version]; }
  // Everything the chain's programs printed, for failure messages.
  std::string outputs() {
    return "--- Switchboard\n" + routes_.switchboard().output() + "--- tielinesim\n" + routes_.tieline().output() +
           "--- zorvixrouter\n" + router_->output() + "--- protobridge\n" + bridge_->output();
  }

 private:
  RouteChain routes_;
  const int probelPort_ = bustest::portOutsideEphemeralRange();
  const int zelkTalkPort_ = bustest::portOutsideEphemeralRange();
  const int emberPort_ = bustest::portOutsideEphemeralRange();
  const int gvgPort_ = bustest::portOutsideEphemeralRange();
  const int nvisionPort_ = bustest::portOutsideEphemeralRange();
  const int tslTcp_[3] = {bustest::portOutsideEphemeralRange(), bustest::portOutsideEphemeralRange(),
                          bustest::portOutsideEphemeralRange()};
  const int tslUdp_[3] = {bustest::portOutsideEphemeralRange(), bustest::portOutsideEphemeralRange(),
                          bustest::portOutsideEphemeralRange()};
  const int keyBase_ = 0x57000000 + (int(getpid()) % 100000) * 64;
  const std::string ringName_ = "/anctest.fc." + std::to_string(getpid());
  std::unique_ptr<ProgramProcess> link_;
  zorvix::sim::BoardStore store_;
  std::unique_ptr<ProgramProcess> router_;
  std::unique_ptr<ProgramProcess> bridge_;
};

}  // namespace systemtest
