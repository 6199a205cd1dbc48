#pragma once
// The multiviewer as the demo runs it, for the head controller's system
// tests and the layout-burst benchmark: the whole frame road on the
// simulated FR2 with four HD-BNC boards, the web application stand-in and
// wallmaster starting the build's tilecaster, with a database of layout
// sources and head destinations.
//
// Boards sit in slots 1 to 4; on the FR2 lane n is slot 5 - n, so head 0
// (lane 1, FPGA 0) is slot4.head1 and head 18 (lane 4) slot1.head1. Those
// two heads are given outputs and so are in use; the others are not.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/BusTestKit.h"
#include "common/testing/ProgramProcess.h"
#include "multiviewer/cardlib/testing/HubLineClient.h"
#include "platform/Files.h"
#include "sim/headshot/HeadDecoder.h"
#include "sim/headshot/StoreSource.h"
#include "tests/system/tests/FrameChain.h"

// A namespace of its own: the folder's tests are compiled together.
namespace headcontrollertest {

using bustest::RawClient;
using zorvix::cardtest::HubLineClient;
using systemtest::FrameChain;
using systemtest::FrameChainOptions;
using zorvix::sim::headshot::HeadPicture;
using zorvix::testkit::kProcessDeadline;

// Showing a full-screen layout writes every word of the head through the
// simulated board: slow in the sanitizer build on a loaded machine. Waiting
// costs time only when a test fails.
constexpr auto kLayoutDeadline = kProcessDeadline * 6;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::waitUntil;

constexpr const char* kLayoutDir = "/zelk/app/tolka/node/userdata/layout/layouts/";
constexpr int kHead0Dest = 17;   // slot4.head1
constexpr int kHead18Dest = 18;  // slot1.head1
constexpr int kNewsSource = 17;  // layout 3
constexpr int kQuadSource = 18;  // layout 16
// PiP n (1..3) of slot4.head1.
constexpr int pipDest(int pip) { return 18 + pip; }
constexpr int kSystemPip9Dest = 22;  // slot0.pip[9]: whichever PiPs show system PiP 9

inline std::string dev(const std::string& port) { return std::string(systemtest::kFrameDevice) + "." + port; }

inline FrameChainOptions headControllerRoom() {
  FrameChainOptions options;
  options.ioBoards = 4;
  auto& room = options.room;
  const auto destination = [&room](int id, const std::string& name, const std::string& port) {
    zorvix::testkit::RouteRow row{id, name, {dev(port)}};
    row.tally = std::to_string(id);
    row.redirect = 0;
    room.destinations.push_back(row);
  };
  destination(kHead0Dest, "MV Head 0", "slot4.head[1].sdi.ch1");
  destination(kHead18Dest, "MV Head 18", "slot1.head[1].sdi.ch1");
  for (int pip = 1; pip <= 3; ++pip)
    destination(pipDest(pip), "H0 PiP " + std::to_string(pip), "slot4.head1-pip[" + std::to_string(pip) + "].sdi.ch1");
  destination(kSystemPip9Dest, "MV PiP 9", "slot0.pip[9].sdi.ch1");
  room.sources.push_back({kNewsSource, "Layout News", {dev("slot0.layout:news[3].mv.ch1")}});
  room.sources.push_back({kQuadSource, "Layout Quad", {dev("slot0.layout:quad[16].mv.ch1")}});
  options.frameFiles.push_back(
      {"/zelk/etc/mvHeadOutputs.json", R"({"slot4.head1": "slot4.out[16]", "slot1.head1": "slot1.out[16]"})"});
  // bushub keeps its port when it is started again, as on the frame.
  options.hubArgs = {"--port", std::to_string(bustest::portOutsideEphemeralRange())};
  return options;
}

inline std::string layoutFixture(const std::string& name) {
  const auto text = zorvix::readWholeFile(std::string(ZORVIX_SOURCE_DIR) + "/sim/layouts/" + name);
  if (!text) throw std::runtime_error("no fixture " + name);
  return *text;
}

// Reads hub lines until `lines` have come in this order (others between
// them); the lines read, for a failure message, with `found` telling.
inline std::string readInOrder(HubLineClient& hub, const std::vector<std::string>& lines, bool* found) {
  std::string seen;
  size_t next = 0;
  const auto end = std::chrono::steady_clock::now() + kLayoutDeadline;
  while (next < lines.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    bool ok = false;
    const std::string line = left.count() > 0 ? hub.readLine(&ok, left) : "";
    if (!ok) break;
    seen += line + "\n";
    if (line == lines[next]) ++next;
  }
  *found = next == lines.size();
  return seen;
}

// Waits for a condition on a decoded head picture. Decoding a whole head
// is costly, so it is tried every 50 ms, not in a tight loop that would take
// a core from the programs under test.
inline bool waitForPicture(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return waitUntil(done, timeout, std::chrono::milliseconds(50));
}

// The chain, the web application (system ready) and wallmaster with the
// build's tilecaster, once zorvixrouter has the database and the
// controller's layout list.
class HeadControllerRoad {
 public:
  // With `layouts`, more layout files (name, text) beside news.lay and
  // quad.lay. wallmaster and tilecaster wait `linkReplyMs` for each of the
  // link daemon's replies; 0 leaves them their own default.
  explicit HeadControllerRoad(const std::vector<std::pair<std::string, std::string>>& layouts = {},
                              int linkReplyMs = 5000)
      : chain_(headControllerRoom()), layouts_(writeFiles(chain_, layouts)) {
    webapp_ = std::make_unique<ProgramProcess>(
        chain_.root(), "sim/webapp/webappsim", std::vector<std::string>{"--bus-port", chain_.busPort(), "--ready"},
        "webapp: serving");
    const std::string tilecaster = zorvix::testkit::builtProgram("multiviewer/tilecaster/tilecaster");
    std::vector<std::string> args{"--hub-port", std::to_string(hubPort_), "--card-port", "0", "--listen", "127.0.0.1",
                                  "--bus-port", chain_.busPort(), "--ring-name", chain_.ringName(), "--program-dir",
                                  tilecaster.substr(0, tilecaster.rfind('/')), "--record-commands",
                                  "/tmp/wallmaster-commands.log", "--apply-wait-ms", "0"};
    if (linkReplyMs > 0) args.insert(args.end(), {"--link-reply-ms", std::to_string(linkReplyMs)});
    wallmaster_ = std::make_unique<ProgramProcess>(chain_.root(), "multiviewer/wallmaster/wallmaster", args,
                                                   "wallmaster: hub on [0-9.]+:[0-9]+, card server on [0-9.]+:([0-9]+)");
    wallmasterArgs_ = args;
    if (!chain_.router().waitForPrinted("Active Database: 18 srcs X 22 dests", 1, kProcessDeadline * 2) ||
        !chain_.router().waitForPrinted("ZX-NOT GOT....mv layout list", 1, kProcessDeadline * 2)) {
      throw std::runtime_error("zorvixrouter has no database or layout list:\n" + outputs());
    }
    watcher_ = client("watcher");
    watcher_->subscribe({"mv"});
  }

  FrameChain& chain() { return chain_; }
  ProgramProcess& wallmaster() { return *wallmaster_; }
  RawClient& watcher() { return *watcher_; }
  int hubPort() const { return hubPort_; }
  int cardPort() const { return std::stoi(wallmaster_->readyText()); }
  std::string outputs() {
    return chain_.outputs() + "--- wallmaster and tilecaster\n" + (wallmaster_ ? wallmaster_->output() : "") +
           (tilecaster_ ? "--- tilecaster started again\n" + tilecaster_->output() : "") + "--- webappsim\n" +
           (webapp_ ? webapp_->output() : "");
  }

  // A bus client logged in now, under a connID of its own. The dispatcher
  // drops a client that has not logged in within its login time-out, or
  // has sent nothing for its silence limit, and a head controller test
  // waits longer than either on a busy machine: a client that acts after
  // such a wait is made when it acts.
  std::unique_ptr<RawClient> client(const std::string& name) {
    auto made = std::make_unique<RawClient>(std::stoi(chain_.busPort()));
    made->loginOk(nextConnId_++, name);
    return made;
  }

  // Waits until head `id` ("slot4.head1" is head 0, "slot1.head1" head 18)
  // has shown `layout` for the `times`th time and the router was told. The
  // hub only relays its lines, so a client connected after one never sees
  // it, and a head in use shows its first layout soon after the controller
  // starts, which may be before the road is made: the router's output
  // keeps the record.
  bool waitForShown(const std::string& id, const std::string& layout, size_t times = 1) {
    return chain_.router().waitForPrinted("head=" + id + " layout=" + layout + " ", times, kLayoutDeadline);
  }

  // A take on level 0 through Switchboard; its CMDRSP body.
  std::string take(int dest, int source) {
    const std::unique_ptr<RawClient> panel = client("panel");
    panel->subscribe({"route"});
    const std::string id = panel->newId("take");
    panel->sendParts("CMD", "route", panel->connID(), 0,
                     R"({"id": ")" + id + R"(", "userID": 60, "take": [{"level": [0], "status": [[)" +
                         std::to_string(dest) + ", [" + std::to_string(source) + "]]]}]}");
    if (!panel->waitFor([&](TolkInternalMessage& m) { return m.getVerb() == VERB_CMDRSP && m.getUniqueID() == id; },
                        kProcessDeadline))
      return "no answer";
    return std::string(panel->last().bodyText());
  }

  // The running tilecaster's pid, from its instance lock; 0 when unknown.
  pid_t tilecasterPid() const {
    const auto text = zorvix::readWholeFile(chain_.root().path("/var/run/tilecaster.pid"));
    return text ? pid_t(std::atoi(text->c_str())) : 0;
  }

  // tilecaster ended with SIGTERM, as an operator ends it, and started again
  // by hand with the command line wallmaster gives it (wallmaster never
  // restarts it); the new one's pid, 0 when the old one did not end.
  pid_t restartTilecaster() {
    const pid_t old = tilecasterPid();
    if (old <= 0 || ::kill(old, SIGTERM) != 0 || !waitUntil([&] { return ::kill(old, 0) != 0; }, kProcessDeadline))
      return 0;
    std::vector<std::string> args = wallmasterArgs_;
    args.insert(args.end(), {"--hub-port", std::to_string(hubPort_)});
    tilecaster_.reset();
    tilecaster_ = std::make_unique<ProgramProcess>(chain_.root(), "multiviewer/tilecaster/tilecaster", args,
                                                   "tilecaster running");
    return tilecaster_->pid();
  }

  // What head `head` shows, decoded from the simulated boards; false with
  // `error` while it shows nothing.
  bool picture(int head, HeadPicture* picture, std::string* error) const {
    zorvix::sim::headshot::StoreSource source;
    return source.open(chain_.root().dir(), error) &&
           zorvix::sim::headshot::decodeHead(source, head, 1920, 1080, picture, error);
  }

 private:
  static bool writeFiles(FrameChain& chain, const std::vector<std::pair<std::string, std::string>>& layouts) {
    chain.root().write(std::string(kLayoutDir) + "news.lay", layoutFixture("news.lay"));
    chain.root().write(std::string(kLayoutDir) + "quad.lay", layoutFixture("quad.lay"));
    for (const auto& [name, text] : layouts) chain.root().write(std::string(kLayoutDir) + name, text);
    // Settings read at start, so that the card's first layout is taken as
    // given (the first value after an empty start is the activated layout).
    chain.root().write("/zelk/etc/mv.conf",
                       "head0.activated_layout=default.lay\nhead0.layout=default.lay\n"
                       "head18.activated_layout=default.lay\nhead18.layout=default.lay\n");
    return true;
  }

  FrameChain chain_;
  bool layouts_;
  const int hubPort_ = bustest::portOutsideEphemeralRange();
  std::unique_ptr<ProgramProcess> webapp_;
  std::unique_ptr<ProgramProcess> wallmaster_;
  std::vector<std::string> wallmasterArgs_;
  std::unique_ptr<ProgramProcess> tilecaster_;  // one started again by hand
  int nextConnId_ = 600;
  std::unique_ptr<RawClient> watcher_;
};

}  // namespace headcontrollertest
