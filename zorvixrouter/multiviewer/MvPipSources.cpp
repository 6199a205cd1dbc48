// PiP source takes: the FCL crosspoint of the PiP, its UMD, tally and caption
// source queued for the head controller, and its audio meter bars.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/util/Utilities.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"
#include "zorvixrouter/multiviewer/MvNames.h"

namespace zorvix::multiviewer {

namespace {

// Head M of a "head%d-pip" type; 0 for any other type.
int pipHead(const char* type) {
  // The order of the tests keeps the reads inside the string: type[4] is looked at only after four
  // characters matched, and type + 5 only after a digit was found there. "head2-pip" gives 2,
  // while "head4-pip" and "pip" give 0. The result is 1-based, so 0 is free to mean "not a head
  // PiP".
  if (std::strncmp(type, "head", 4) != 0 || type[4] < '1' || type[4] > '3' || std::strcmp(type + 5, "-pip") != 0)
    return 0;
  return type[4] - '0';
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// True while the destination tables list PiPs under this head. The take paths ask this for a PiP
// or head that no layout shows, to decide whether the take goes to deferTake. Without lists the
// answer is false and nothing is deferred.
bool Multiviewer::isHeadReferenced(const std::string& head) const {
  if (!lists_) return false;
  bool referenced = false;
  lists_->withDests([&](const logical::DestTables& t) { referenced = t.pipDests.count(head) != 0; });
  return referenced;
}

// The result leaves out signal and channel, since it is the key routeSdiToMvPip looks up in
// pipSysPipIds. A slot number of 0 or less, or a missing name table, gives "slot0" instead of an
// error.
std::string Multiviewer::shortPipName(const boards::PortAddress& out) const {
  const boards::SlotNameTable* names = slotNames();
  const std::string slot = out.slot <= 0 || names == nullptr ? "slot0" : names->getSlotNameOrUnknown(out.slot);
  return slot + "." + out.type + "[" + std::to_string(out.index) + "]";
}

// The two helpers signal success differently: the parse returns 0, the format returns true. The
// text is formatted again because callers use ref.text, without the device, as the key into the
// frame's port and mux state.
bool Multiviewer::parseListedPort(const std::string& text, boards::PortAddress& ref) const {
  return slotNames() != nullptr && boards::parseDevicePortPath(*slotNames(), text, ref) == 0 &&
         boards::formatPortPath(*slotNames(), ref);
}

std::vector<int> Multiviewer::sourcesOfPort(const boards::PortAddress& port) const {
  if (!lists_) return {};
  // The lists keep device port paths; a port read without its device is the own router device's.
  const std::string key = port.device[0] != '\0' ? std::string(port.text)
                                                  : "zorvixDevice_" + parts_.hostId + "." + port.text;
  // The ids are copied out, so callers work on their own list after the table callback has ended.
  // More than one logical source may share a port, and handleMVPipUMDUpdate relies on getting all
  // of them.
  std::vector<int> sources;
  lists_->withSources([&](const logical::SourceTables& t) {
    // The port's own text is tried first, then the form with the device. The first entry found is
    // used alone; the two are not merged.
    auto it = t.portSources.find(port.text);
    if (it == t.portSources.end()) it = t.portSources.find(key);
    if (it != t.portSources.end()) sources.assign(it->second.begin(), it->second.end());
  });
  return sources;
}

int Multiviewer::firstSourceOfPort(const boards::PortAddress& port) const {
  const std::vector<int> sources = sourcesOfPort(port);
  return sources.empty() ? -1 : sources.front();
}

// An empty string stands for "no name", also for a negative source. mvSendPipLabelStatus leaves
// out PiPs on that result.
std::string Multiviewer::sourceName(int source) const {
  return lists_ && source >= 0 ? lists_->getSourceName(source) : std::string();
}

// ---- takes -----------------------------------------------------------------------------

int Multiviewer::routeSdiToMvPip(const boards::PortAddress& out, const boards::PortAddress& in) {
  // Slot 0 addresses a system PiP, which stands for a set of real head PiPs, so the take is spread
  // over them instead of being made on one port.
  if (out.slot == 0) return takeSystemPip(out, in);
  const std::string name = shortPipName(out);
  // A PiP that belongs to a system PiP gets its picture through the slot-0 port. A direct take on
  // it is dropped with 0, so that it does not compete with the take of its system PiP for the same
  // hardware PiP.
  if (pipSysPipIds.count(name)) {
    std::printf("%s (%s) has a system pip ID -- skipping direct take...\n", name.c_str(), out.text);
    return 0;
  }
  std::printf("%s (%s) switching -- to %s...\n", name.c_str(), out.text, in.text);
  return handleSDI(out, in, nullptr);
}

// Repeats one take on each head PiP registered under the system PiP id in out.index. It returns 1
// once the id is found, even if the name of a PiP does not parse or its own take fails; 0 means
// the type is not "pip", the id is not registered or there are no slot names.
int Multiviewer::takeSystemPip(const boards::PortAddress& out, const boards::PortAddress& in) {
  if (std::strcmp(out.type, "pip") != 0) return 0;
  const auto found = mvSystemPips.find(out.index);
  if (found == mvSystemPips.end() || slotNames() == nullptr) {
    std::printf("SYSPIP: NOT taking %s<-%s -- pip not found in mvSystemPips (is a layout with this sysPipId active on "
                "this head?)\n",
                out.text, in.text);
    return 0;
  }
  // Looping over a copy keeps the iteration independent of changes to mvSystemPips while the takes
  // run.
  const std::set<std::string> pips = found->second;
  for (const std::string& name : pips) {
    boards::PortAddress r;
    if (boards::parsePortPath(*slotNames(), name + ".sdi.ch1", r) != 0) continue;
    std::printf("SYSPIP(%s): taking %s<-%s\n", out.text, r.text, in.text);
    // Passing &out makes handleSDI leave the label to this loop. The label update follows once r
    // carries the device of the system port, because it builds the device path for its destination
    // lookup from it.
    handleSDI(r, in, &out);
    std::memcpy(r.device, out.device, sizeof r.device);
    handleMVPipUMDUpdate(r, in, &out);
  }
  return 1;
}

// Turns a source port into the input index written to a crosspoint word. A board in the slot
// answers for its own ports; a slot-0 "disconnect..." port is input 0, which is a valid input. -1
// means no input can be named, and callers must test for it before adding a scaler offset.
int Multiviewer::fclInputOf(const boards::PortAddress& in) const {
  frame::ZorvixFrame* frame = parts_.frame;
  if (frame == nullptr) return -1;
  if (boards::ZorvixIOB* board = frame->getBoard(in.slot))
    return board->getFclInputIndex(in, frame->getLaneForSlot(in.slot));
  return in.slot == 0 && startsWith(in.type, "disconnect") ? 0 : -1;
}

// Repeats the takes of the PiPs whose recorded source is still the one in the crosspoint word, so
// that labels and meters are announced again without changing the picture. The candidates are
// collected first and taken afterwards.
void Multiviewer::retakeShownPips(const std::string& head) {
  frame::ZorvixFrame* frame = parts_.frame;
  const boards::SlotNameTable* names = slotNames();
  const auto shown = mvHeads.find(head);
  int slot = 0, m = 0;
  if (frame == nullptr || names == nullptr || shown == mvHeads.end() || !parseHeadId(head, slot, m)) return;
  const int fcl = headFcl(slot, m);
  if (fcl < 0) return;
  // The PiPs first: a take changes the head's record.
  std::vector<std::pair<boards::PortAddress, boards::PortAddress>> takes;
  for (const auto& [l, p] : shown->second.pips) {
    // The layout's mapping wins over p.hwPip. handleSDI chooses the same way, so the word compared
    // below is the one a take would have written.
    const auto hwOf = shown->second.layoutToHw.find(l);
    const int hw = hwOf != shown->second.layoutToHw.end() ? hwOf->second : p.hwPip;
    // System PiPs are fed through their slot-0 port, the egress PiP is the
    // head output's crosspoint: neither is a word of the head's FCL.
    if (p.sysPipId >= 0 || hw == kEgressPip) continue;
    boards::PortAddress out, in;
    if (boards::parsePortPath(*names, pipName(head, l) + ".sdi.ch1", out) != 0 || !frame->hasPortSource(out.text))
      continue;
    const std::string source = frame->getPortSource(out.text);
    if (boards::parseDevicePortPath(*names, source, in) != 0 && boards::parsePortPath(*names, source, in) != 0) continue;
    // A status the board word no longer carries (a layout since shown set
    // the PiP to 0) is not the picture: nothing to announce from it.
    const int n = fclInputOf(in);
    // The word holds input plus scaler offset: with input 40 and offset 2 it must read 42,
    // otherwise the recorded source is stale and the PiP is passed over. The test for a negative n
    // comes first because the sum is compared as unsigned.
    if (n < 0 || cache_.xpt(fcl, hw) != uint32_t(n + p.scalerOffset)) continue;
    takes.emplace_back(out, in);
  }
  for (const auto& [out, in] : takes) {
    std::printf("%s: kept -- announcing its source %s again\n", out.text, in.text);
    handleSDI(out, in, nullptr);
  }
  // handleSDI puts its words into cache_ without flushing, so the flush is made once here for the
  // whole group.
  if (!takes.empty()) cache_.flush();
}

// Makes one take on one head PiP: crosspoint word, recorded port source, meters and, for a direct
// take, the label. sys is the slot-0 port when the take comes from a system PiP, else null.
// Returns 0 when there is no frame or when the input or the head's FCL cannot be resolved; in
// those cases nothing is recorded.
int Multiviewer::handleSDI(const boards::PortAddress& out, const boards::PortAddress& in,
                           const boards::PortAddress* sys) {
  std::printf("out_port.ref: %s\n", out.text);
  std::printf("in_port.ref: %s\n", in.text);
  frame::ZorvixFrame* frame = parts_.frame;
  if (frame == nullptr) return 0;
  int n = fclInputOf(in);
  boards::ZorvixIOB* outBoard = frame->getBoard(out.slot);
  const int m = pipHead(out.type);
  int fcl = -1;
  const int l = out.index;
  if (m > 0 && outBoard) {
    const int lane = frame->getLaneForSlot(out.slot);
    // Head numbers in port types count from 1 and the board's index from 0, so head2 asks for
    // index 1.
    fcl = outBoard->GetFCLIdx(lane, m - 1);
    std::printf("lane %d - %s[%d]: fcl=%d, output=%d\n", lane, out.type, l, fcl, l);
  }
  std::printf("%s: fcl=%d, input=%d\n", out.text, fcl, n);
  if (n < 0 || fcl < 0) return 0;

  // Recorded before the layout is consulted, so a take on a PiP not shown yet is still remembered.
  // retakeShownPips and resendPipSource later read the source back from here.
  frame->setPortSource(out.text, in.text);
  const std::string head = headId(out.slot, m);
  const auto shown = mvHeads.find(head);
  if (shown == mvHeads.end() || shown->second.pips.count(l) == 0) {
    std::printf("%s: Setting fcl=%d out=%d OFF (not found in layout)\n", out.text, fcl, l);
    // Hardware PiP l may be another PiP of the current layout: leave it alone then.
    bool usedByLayout = shown != mvHeads.end() && shown->second.hwToLayout.count(l) != 0;
    if (!usedByLayout) cache_.setFCLXpt(fcl, l, 0);
    // The word has been handled, but label and meters need a layout record. If the destination
    // tables list the head, the take is kept through deferTake; either way the result is 1.
    if (isHeadReferenced(head)) deferTake(head, out.text, in.text);
    return 1;
  }
  MVHeadInfo& info = shown->second;
  // The count test above guarantees that the PiP exists, so this lookup adds no entry. p refers to
  // the stored record, not to a copy.
  MVPipInfo& p = info.pips[l];
  // Each PiP can take its picture from a shifted input: input 40 with offset 2 writes 42. The
  // words compared in retakeShownPips and resendPipSource include the same offset.
  n += p.scalerOffset;
  std::printf("%s: output %d offset is %d\n", out.text, l, p.scalerOffset);
  const int hw = info.layoutToHw.count(l) ? info.layoutToHw[l] : p.hwPip;
  std::printf("%s: layoutPip is %d --> HWPip is %d; in is %d\n", out.text, l, hw, n);
  int result = 1;
  // The egress PiP is switched as the crosspoint of the output assigned to the head, by port and
  // not by the index n, so the scaler offset plays no part. If no output is assigned nothing is
  // switched and the result stays 1; a refused switch gives 0.
  if (hw == kEgressPip) {
    const auto assigned = headOutputs_.find(head);
    if (assigned != headOutputs_.end() && slotNames()) {
      boards::PortAddress e;
      const std::string egress = assigned->second + ".sdi.ch1";
      if (boards::parsePortPath(*slotNames(), egress, e) != 0) {
        std::printf("%s: Setting EGRESS input FAILED (port=%s)\n", out.text, egress.c_str());
      } else {
        std::printf("%s: Setting EGRESS scaler=%s <-- %s\n", out.text, e.text, in.text);
        result = frame->handleSDIXptSwitch(outputTexts_, e, in, 1) ? 1 : 0;
      }
    }
  } else {
    std::printf("%s: Setting fcl=%d out=%d in=%d\n", out.text, fcl, hw, n);
    cache_.setFCLXpt(fcl, hw, uint32_t(n));
  }

  std::printf("%s: pip %d is active...\n", out.text, l);
  if (p.bars.empty()) {
    std::printf("%s: pip %d has NO meters...\n", out.text, l);
  } else {
    std::printf("%s: pip %d has meters...\n", out.text, l);
    // A PiP taken through a system PiP follows the meter mode and source mode of the system PiP's
    // defaults, not those of the head and its layout.
    const MVPipInfo* settings = &p;
    int meterMode = info.meterMode;
    if (sys != nullptr && p.sysPipId >= 0) {
      settings = &sysPipDefault(p.sysPipId);
      meterMode = settings->meterMode;
    }
    // Logical metering needs a nonzero meter mode, a PiP that does not follow a destination (mode
    // 1) and a source without async audio. If one of these fails, the bars are derived from the
    // picture's port instead. For example, meter mode 1 with mode 0 is logical, and meter mode 1
    // with mode 1 is physical.
    if (meterMode != 0 && settings->mode != 1 && !frame->isPortAsyncAudio(in)) {
      const std::string name = pipName(head, l);
      std::printf("%s: handle logical audio meter switching...\n", name.c_str());
      bool inDb = false;
      if (lists_) lists_->withDests([&](const logical::DestTables& t) { inDb = t.meterPips.count(name) != 0; });
      // In logical mode the bars are moved by audio takes, not by this video take. If the
      // destination tables have no meter entry for the PiP, no such take can be expected, and the
      // bars would stay on the audio of the previous picture; hence they are silenced.
      if (!settings->bars.empty() && !inDb) {
        std::printf("%s: has meters but none are referenced in DB - clearing meters\n", name.c_str());
        clearPipBarsByName(name);
      }
    } else {
      std::printf("handle physical audio meter switching\n");
      switchPhysicalMeters(out, in);
    }
  }
  // For a system PiP the caller updates the label itself after handleSDI returns.
  if (sys == nullptr) handleMVPipUMDUpdate(out, in, nullptr);
  return result;
}

// Finds one sdi port to meter, either the first one of the followed destination or the first one
// of the source on the input, and places the PiP's bars on the audio that belongs to that port. An
// early return leaves the bars as they were.
void Multiviewer::switchPhysicalMeters(const boards::PortAddress& out, const boards::PortAddress& in) {
  frame::ZorvixFrame* frame = parts_.frame;
  const int l = out.index, m = pipHead(out.type);
  const std::string head = headId(out.slot, m);
  if (frame == nullptr || !lists_ || slotNames() == nullptr) return;
  // A lookup: a head or PiP no layout report named is no entry to make.
  const auto shown = mvHeads.find(head);
  if (shown == mvHeads.end() || shown->second.pips.count(l) == 0) {
    std::printf("%s: no layout shows pip %d -- no meters to switch\n", head.c_str(), l);
    return;
  }
  MVPipInfo& p = shown->second.pips.at(l);
  std::string meterPort;
  bool disconnected = false;
  int offset = 0;

  // The first port of the followed destination that has a mux state decides. With the mux off, a
  // following PiP is metered from its own source instead. With no mux state at all the value stays
  // true and the destination is followed.
  bool muxOn = true;
  logical::LevelPorts destPorts;
  const bool followed = p.mode == 1 && p.followDest >= 0 && lists_->getDestPorts(logical::DestId(p.followDest), destPorts);
  if (p.mode == 1 && followed) {
    for (const auto& [level, port] : destPorts) {
      boards::PortAddress ref;
      if (!parseListedPort(port, ref) || !frame->hasMuxState(ref.text)) continue;
      muxOn = frame->isMuxEnabled(ref.text);
      boards::logTagged("zmix", "GET MUX STATUS[%s] : %s\n", ref.text, muxOn ? "Y" : "N");
      break;
    }
  }
  if (p.mode == 1 && muxOn) {
    boards::logTagged("zmix", "handling meter switching for dest follow mode...followed dest=%d\n", p.followDest);
    if (!followed) {
      std::printf("Did not find followed dest %d in logical db....?\n", p.followDest);
      return;
    }
    std::printf("Looking up dest %d...\n", p.followDest);
    for (const auto& [level, port] : destPorts) {
      std::printf("Checking dest %d, %s for sdi...\n", p.followDest, port.c_str());
      boards::PortAddress ref;
      if (!parseListedPort(port, ref) || std::strcmp(ref.signal, "sdi") != 0) continue;
      meterPort = ref.text;
      boards::logTagged("zmix", "Found %s at Logical dest %s (%d)\n", ref.text,
                        lists_->getDestName(logical::DestId(p.followDest)).c_str(), p.followDest);
      if (frame->hasPortSource(ref.text)) {
        // A destination port names no disconnect itself, so the source currently recorded on it is
        // examined. In the source branch below the listed port's own text is enough.
        disconnected = frame->getPortSource(ref.text).find("disconnect") != std::string::npos;
      } else {
        std::printf("Could not find status for %s\n", ref.text);
      }
      offset = 0x2000;
      break;
    }
  } else {
    boards::logTagged("zmix", "meter switching for src-physical mode...\n");
    const int source = firstSourceOfPort(in);
    // No logical source is listed for this input, so there is no port to derive audio from and the
    // bars keep their inputs.
    if (source < 0) return;
    std::printf("Looking up src %d...\n", source);
    const int levels = lists_->getSourceLevelCount(source);
    for (int level = 0; level < levels; ++level) {
      const std::string port = lists_->getSourceLevelPort(source, level);
      boards::PortAddress ref;
      if (port.empty() || !parseListedPort(port, ref) ||
          std::strcmp(ref.signal, "sdi") != 0)
        continue;
      meterPort = ref.text;
      std::printf("Found %s at Logical Source %d\n", ref.text, source);
      disconnected = port.find("disconnect") != std::string::npos;
      offset = 0;
      break;
    }
  }
  if (meterPort.empty()) return;
  boards::PortAddress meter;
  const int a = boards::parsePortPath(*slotNames(), meterPort, meter) == 0 ? frame->getAudioIOForChannel1(meter) : -1;
  std::printf("Audio port is %d for %s\n", a, meterPort.c_str());
  // A disconnected port may have no audio index. It passes this test because its bars are set to
  // kSilentBar and a is not used.
  if (!disconnected && a == -1) return;
  std::vector<int> ids, values;
  std::printf("BARS:[%s-%d] (%zu)", head.c_str(), l, p.bars.size());
  for (const auto& [bar, channel] : p.bars) {
    // Bar channels count from 1 and a is the index of channel 1. With a = 32, channel 3 gives 34
    // from a source port and 34 + 0x2000 = 8226 from a followed destination.
    const int value = disconnected ? kSilentBar : a + channel - 1 + offset;
    // Remembered per bar, because handleAudioMeterLogicalSwitch changes one bar and sends the
    // others again from barInputs.
    p.barInputs[bar] = value;
    ids.push_back(bar);
    values.push_back(value);
    std::printf(" %d->%d", bar, value);
  }
  std::printf("\n");
  queueBars(laneOfSlot(out.slot), m, m, l, ids, values);
}

// Works out which logical source the PiP should be labelled with, sets that label and queues a
// status record for the next pipSrcStatus message. The candidates are, in order, the pending take,
// the route status and the source listed for the input; the first two count only if they agree
// with the input.
void Multiviewer::handleMVPipUMDUpdate(const boards::PortAddress& out, const boards::PortAddress& in,
                                       const boards::PortAddress* sys) {
  std::printf("handleMVPipUMDUpdate: out_port: %s sys_pip %s\n", out.text, sys ? sys->text : "NULL");
  const int l = out.index, m = pipHead(out.type);
  const std::string head = headId(out.slot, m);
  // A copy, left at its defaults if the head or PiP is in no layout. The update continues in that
  // case too, with info still null or the PiP absent from it.
  MVPipInfo p;
  MVHeadInfo* info = nullptr;
  if (auto it = mvHeads.find(head); it != mvHeads.end()) {
    info = &it->second;
    if (auto pip = info->pips.find(l); pip != info->pips.end()) p = pip->second;
  }
  const int lane = laneOfSlot(out.slot);
  MVPipInfo record = p;
  const char* prefix = "";
  if (sys != nullptr && p.sysPipId >= 0) {
    record = sysPipDefault(p.sysPipId);
    prefix = "SysPip";
    std::printf("%s: Processing %s as sys pip %s: ..\n", head.c_str(), out.text, sys->text);
    boards::PortAddress own;
    // The destination is looked up by device path. The slot-0 address is therefore copied, given
    // the device of out and formatted again; the caller's sys stays unchanged. If the lookup
    // fails, destination and level stay those of the system PiP's defaults.
    boards::copyPortAddress(own, *sys);
    std::memcpy(own.device, out.device, sizeof own.device);
    logical::DestId dest = 0;
    int level = -1;
    if (slotNames() && boards::formatDevicePortPath(*slotNames(), own) && lists_ &&
        lists_->GetPortLevelDest(own.text, dest, level) == 0) {
      record.dest = int(dest);
      record.level = level;
      std::printf("SysPipLookup %s: found l=%d,d=%d..\n", own.text, level, int(dest));
    } else {
      std::printf("SysPipLookup %s: NOT found!..\n", own.text);
    }
  }
  // The logical sources whose port is the input put on the PiP: what goes on air.
  const std::vector<int> onInput = sourcesOfPort(in);
  const int direct = onInput.empty() ? -1 : onInput.front();
  // An input with no listed source cannot contradict a take, so every candidate is accepted for
  // it.
  const auto onAir = [&onInput](int source) {
    return onInput.empty() || std::find(onInput.begin(), onInput.end(), source) != onInput.end();
  };
  const bool follow = record.mode == 1;
  // The destination whose route is consulted: the followed one in mode 1, otherwise the PiP's own.
  const int f = follow ? record.followDest : record.dest;
  std::string followName;
  if (follow && lists_ && f >= 0) followName = lists_->getDestName(logical::DestId(f));
  // As an example, let the input carry sources 12 and 15. A pending take of 20 is dropped; a route
  // status of 15 is then used although the first listed source is 12. If the status were 20 too,
  // the label would come from 12.
  int take = routes_ ? routes_->getRequestedTake(record.level, f) : -1;
  const int stat = routeStatus(record.level, f);
  const char* lookup = *prefix ? "SysPipLookup" : "Lookup";
  std::printf(follow ? "%s(l=%d,d=%d): Direct=%d; Take on Followed=%d; FollowedStat=%d..\n"
                     : "%s(l=%d,d=%d): Direct=%d; Take=%d; Stat=%d..\n",
              lookup, record.level, f, direct, take, stat);
  // A pending take whose source is not on the input put on the PiP is not
  // the take being made here (a later one, or one refused or lost on its
  // way): the label must not name it.
  if (take != -1 && !onAir(take)) {
    std::printf("%s(l=%d,d=%d): pending take %d is not on %s -- not this take\n", lookup, record.level, f, take,
                in.text);
    take = -1;
  }
  if (take == -1) {
    std::printf(follow ? "No Pending %sTake - Lookup(l=%d,d=%d): Direct=%d; Status of Followed=%d..\n"
                       : "No Pending %sTake - Lookup(l=%d,d=%d): Direct=%d; Status=%d..\n",
                *prefix ? "SysPip" : "Pip", record.level, f, direct, stat);
    take = stat;
    // Nor a status this take is replacing (its answer is still to come):
    // the source on the input is what the PiP shows.
    if (take != -1 && !onAir(take)) take = -1;
  }
  std::string tally;
  if (lists_ && record.dest >= 0) {
    lists_->withDests([&](const logical::DestTables& t) {
      const auto id = t.destTallyIds.find(logical::DestId(record.dest));
      const auto redirect = t.destRedirect.find(logical::DestId(record.dest));
      // The destination's own tally id is used only if the destination has no redirect or a
      // redirect of 0. Otherwise tally stays empty and the source's id is tried further down.
      if (id != t.destTallyIds.end() && (redirect == t.destRedirect.end() || redirect->second == 0)) tally = id->second;
    });
  }
  int src = take != -1 ? take : direct;
  // A source the lists do not hold (a fresh frame's route status of 0) is no
  // source: the head shows what its layout says of none.
  if (src >= 0 && lists_) {
    // Being known by a name or by a port is enough. The check precedes the name and tally lookups,
    // so a dropped source yields neither.
    bool known = false;
    lists_->withSources([&](const logical::SourceTables& t) {
      known = t.sourceNames.count(src) != 0 || t.sourcePorts.count(src) != 0;
    });
    if (!known) src = -1;
  }
  const std::string name = sourceName(src);
  if (tally.empty() && lists_ && src >= 0) {
    lists_->withSources([&](const logical::SourceTables& t) {
      const auto id = t.sourceTallyIds.find(src);
      if (id != t.sourceTallyIds.end() && !id->second.empty()) {
        tally = id->second;
        std::printf("%s TallyId ->  %s (from src %d)..\n", out.text, tally.c_str(), src);
      }
    });
  }
  std::printf("%s UMD -> %s (%d)...\n", out.text, name.c_str(), src);
  setPipUmd(lane, m, l, src);
  int anc = -1;
  // Only inputs of these types are asked for a source code. For others, and for a code reported as
  // not valid, anc stays -1 and buildPipSrcStatusJSON omits the field.
  if (parts_.frame && (std::strcmp(in.type, "in") == 0 || startsWith(in.type, "AUXA-") || startsWith(in.type, "AUXB-"))) {
    bool valid = false;
    anc = parts_.frame->getFclSourceCode(laneOfSlot(in.slot), in, valid);
    if (!valid) anc = -1;
  }
  PipSrcRecord status;
  status.pip = info && info->layoutToHw.count(l) ? info->layoutToHw[l] : -1;
  status.src = src;
  status.srcName = name;
  status.followDestName = followName;
  status.srcTallyId = tally;
  status.ancChannel = anc;
  queuePipSrcStatus(head, lane, m - 1, m, status);
}

// ---- labels as state ---------------------------------------------------------------------------

void Multiviewer::resendPipSource(const std::string& head, int l, const MVPipInfo& p) {
  frame::ZorvixFrame* frame = parts_.frame;
  const boards::SlotNameTable* names = slotNames();
  const auto shown = mvHeads.find(head);
  int slot = 0, m = 0;
  if (frame == nullptr || names == nullptr || shown == mvHeads.end() || !parseHeadId(head, slot, m)) return;
  boards::PortAddress out, in;
  if (boards::parsePortPath(*names, pipName(head, l) + ".sdi.ch1", out) != 0) return;
  const std::string device = boards::localRouterDeviceName(parts_.hostId);
  std::snprintf(out.device, sizeof out.device, "%s", device.c_str());
  // The input stays cleared unless the recorded source is confirmed below. With no source listed
  // for it, the label update accepts the pending take or route status as it is.
  boards::clearPortAddress(in);
  const bool held = frame->hasPortSource(out.text);
  bool hasDest = p.dest >= 0 || (p.mode == 1 && p.followDest >= 0);
  if (p.sysPipId >= 0 && lists_) {
    const MVPipInfo& q = sysPipDefault(p.sysPipId);
    // For a system PiP the layout record does not tell where it is routed. What counts is an entry
    // for its id in sysPipDests, or defaults that follow a destination.
    lists_->withDests([&](const logical::DestTables& t) { hasDest = t.sysPipDests.count(p.sysPipId) != 0; });
    hasDest = hasDest || (q.mode == 1 && q.followDest >= 0);
  }
  // Nothing known of a PiP routed straight on the router device before this
  // daemon started: the head controller keeps the name it shows.
  if (!held && !hasDest) return;
  if (held) {
    const std::string source = frame->getPortSource(out.text);
    boards::PortAddress input;
    // The recorded source may be written with or without a device, so both forms are tried.
    const bool parsed = boards::parseDevicePortPath(*names, source, input) == 0 ||
                        boards::parsePortPath(*names, source, input) == 0;
    // A port status the board word no longer carries (the PiP was set to 0
    // since) is not what the PiP shows. The egress PiP is the head output's
    // crosspoint, not a word of the head's FCL.
    const auto hwOf = shown->second.layoutToHw.find(l);
    const int hw = hwOf != shown->second.layoutToHw.end() ? hwOf->second : p.hwPip;
    const int fcl = headFcl(slot, m);
    const int n = parsed ? fclInputOf(input) : -1;
    if (parsed && (hw == kEgressPip || (n >= 0 && fcl >= 0 && cache_.xpt(fcl, hw) == uint32_t(n + p.scalerOffset))))
      boards::copyPortAddress(in, input);
  }
  if (p.sysPipId < 0) {
    handleMVPipUMDUpdate(out, in, nullptr);
    return;
  }
  // A system PiP is looked up through its slot-0 port.
  boards::PortAddress sys;
  // The address is built field by field and then formatted, since the label update prints and
  // looks it up as text. If formatting fails, no label is sent.
  boards::clearPortAddress(sys);
  std::snprintf(sys.type, sizeof sys.type, "pip");
  std::snprintf(sys.signal, sizeof sys.signal, "sdi");
  std::snprintf(sys.device, sizeof sys.device, "%s", device.c_str());
  sys.index = p.sysPipId;
  sys.channel = 1;
  if (boards::formatPortPath(*names, sys)) handleMVPipUMDUpdate(out, in, &sys);
}

void Multiviewer::resendPipSources(const std::string& head) {
  const auto shown = mvHeads.find(head);
  int slot = 0, m = 0;
  // A head stored for an empty slot has no lane to address.
  if (shown == mvHeads.end() || !parseHeadId(head, slot, m) || laneOfSlot(slot) < 0) return;
  std::printf("%s: labelling its %zu PiPs again from the route status\n", head.c_str(), shown->second.pips.size());
  for (const auto& [l, p] : shown->second.pips) resendPipSource(head, l, p);
}

void Multiviewer::resendAllPipSources() {
  for (const auto& [head, info] : mvHeads) resendPipSources(head);
}

// Labels again only those PiPs that depend on a destination named in takes. The expected form is
// an array of objects whose "status" is an array of arrays, each starting with a destination
// number: status [[12, ...], [40, ...]] gives the destinations 12 and 40. Entries of another shape
// are ignored.
void Multiviewer::resendPipSourcesOfTakes(const cJSON* takes) {
  if (!cJSON_IsArray(takes) || mvHeads.empty()) return;
  std::set<int> dests;
  const cJSON* op = nullptr;
  cJSON_ArrayForEach(op, takes) {
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(op, "status");
    if (!cJSON_IsArray(status)) continue;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, status) {
      // cJSON_GetArrayItem also returns the first child of an object and null for a missing one,
      // so both the entry and its first item are checked before the value is read.
      const cJSON* dest = cJSON_GetArrayItem(entry, 0);
      if (cJSON_IsArray(entry) && cJSON_IsNumber(dest)) dests.insert(dest->valueint);
    }
  }
  if (dests.empty()) return;
  std::map<int, uint32_t> sysDests;
  // Copied out so that resendPipSource, which calls withDests itself, runs outside this callback.
  if (lists_) lists_->withDests([&](const logical::DestTables& t) { sysDests = t.sysPipDests; });
  for (const auto& [head, info] : mvHeads) {
    int slot = 0, m = 0;
    if (!parseHeadId(head, slot, m) || laneOfSlot(slot) < 0) continue;
    for (const auto& [l, p] : info.pips) {
      bool named = dests.count(p.dest) != 0 || dests.count(p.followDest) != 0;
      if (p.sysPipId >= 0) {
        const auto word = sysDests.find(p.sysPipId);
        // The low 16 bits of the word are the destination compared here: 0x0002000C matches
        // destination 12. A system PiP is also affected through the destination its defaults
        // follow.
        named = named || (word != sysDests.end() && dests.count(int(word->second & 0xFFFF)) != 0) ||
                dests.count(sysPipDefault(p.sysPipId).followDest) != 0;
      }
      if (named) resendPipSource(head, l, p);
    }
  }
}

// ---- PiP source status ---------------------------------------------------------------------

void Multiviewer::queuePipSrcStatus(const std::string& head, int lane, int device, int headNumber,
                                    const PipSrcRecord& record) {
  // A head stored for an empty slot has no lane to address.
  if (lane < 0) return;
  // The lock covers both maps, so buildPipSrcStatusJSON cannot take a status whose head key has
  // not been stored yet.
  std::lock_guard<std::recursive_mutex> lock(pipLabelLock_);
  if (!pipSrcHeadKeys_.count(head))
    pipSrcHeadKeys_[head] = uint32_t(lane) << 24 | uint32_t(device & 0xFF) << 16 | uint32_t(headNumber & 0xFF) << 8;
  // Records are kept per PiP number, so of two updates before the next send only the later one
  // goes out.
  pipSrcStatus_[head][record.pip] = record;
}

// Turns the queued records into one JSON object and empties the queue. Returns null if nothing is
// queued; otherwise the caller receives the tree. The lock is held from reading to clearing, so a
// record queued meanwhile waits for the next message and is not lost.
cJSON* Multiviewer::buildPipSrcStatusJSON() {
  std::lock_guard<std::recursive_mutex> lock(pipLabelLock_);
  if (pipSrcStatus_.empty()) return nullptr;
  cJSON* heads = cJSON_CreateArray();
  for (const auto& [head, records] : pipSrcStatus_) {
    const uint32_t key = pipSrcHeadKeys_[head];
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "headId", head.c_str());
    cJSON_AddNumberToObject(object, "lane", key >> 24);
    cJSON_AddNumberToObject(object, "device", key >> 16 & 0xFF);
    cJSON_AddNumberToObject(object, "head", key >> 8 & 0xFF);
    cJSON* status = cJSON_AddArrayToObject(object, "status");
    for (const auto& [pip, r] : records) {
      cJSON* item = cJSON_CreateObject();
      cJSON_AddNumberToObject(item, "pip", r.pip);
      cJSON_AddNumberToObject(item, "src", r.src);
      cJSON_AddStringToObject(item, "srcName", r.srcName.c_str());
      cJSON_AddStringToObject(item, "srcTallyId", r.srcTallyId.c_str());
      unsigned displayId = 0;
      if (!r.srcTallyId.empty() && tallies_ && parseULong(r.srcTallyId, displayId, 0)) {
        const std::string text = tallies_->getTallyJSON(displayId);
        // The tally status is an optional extra: an id that is not a number, an empty text or one
        // that cJSON cannot parse just leaves the field out. Once added, the parsed tree belongs
        // to item.
        if (cJSON* parsed = text.empty() ? nullptr : cJSON_Parse(text.c_str()))
          cJSON_AddItemToObject(item, "srcTallyStatus", parsed);
      }
      if (!r.followDestName.empty()) cJSON_AddStringToObject(item, "followDestName", r.followDestName.c_str());
      if (r.ancChannel >= 0) cJSON_AddNumberToObject(item, "ancChannel", r.ancChannel);
      cJSON_AddItemToArray(status, item);
    }
    cJSON_AddItemToArray(heads, object);
  }
  // Both maps are emptied together. A head queued again later stores a fresh key with its current
  // lane.
  pipSrcStatus_.clear();
  pipSrcHeadKeys_.clear();
  cJSON* top = cJSON_CreateObject();
  cJSON_AddItemToObject(top, "pipSrcStatus", heads);
  return top;
}

// Building the message drains the queue, so a second call with no new records sends nothing.
void Multiviewer::sendPipSrcStatus() {
  cJSON* param = buildPipSrcStatusJSON();
  if (param == nullptr) return;
  SETMessage message("mv", param);
  send(message);
}

// Sends a snapshot taken from the layouts themselves, independent of the queue behind
// sendPipSrcStatus. Heads whose id does not parse or whose slot has no board are left out, and the
// message is sent even if the list ends up empty.
void Multiviewer::mvSendPipLabelStatus() {
  cJSON* list = cJSON_CreateArray();
  for (const auto& [head, info] : mvHeads) {
    int slot = 0, m = 0;
    if (!parseHeadId(head, slot, m)) {
      std::printf("mvSendPipLabelStatus -> error parsing head string: %s\n", head.c_str());
      continue;
    }
    if (!parts_.frame || !parts_.frame->getBoard(slot)) {
      std::printf("mvSendPipLabelStatus -> cannot retrieve board for slot %d\n", slot);
      continue;
    }
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "headID", head.c_str());
    cJSON_AddNumberToObject(object, "lane", laneOfSlot(slot));
    cJSON_AddNumberToObject(object, "dev", m - 1);
    cJSON* status = cJSON_AddArrayToObject(object, "status");
    for (const auto& [l, p] : info.pips) {
      int source = -1;
      bool follow = false;
      std::string destName;
      // Modes 0 and 1 take the source from the route status, modes 2 and 3 from the PiP's own
      // record. Any other mode leaves -1, which has no name, so the PiP is skipped below.
      if (p.mode == 0 || p.mode == 1) {
        source = routeStatus(p.level, p.dest);
        if (p.mode == 1) {
          follow = true;
          if (lists_ && p.followDest >= 0) destName = lists_->getDestName(logical::DestId(p.followDest));
        }
      } else if (p.mode == 2 || p.mode == 3) {
        source = p.source;
      }
      const std::string name = sourceName(source);
      if (name.empty()) continue;
      cJSON* item = cJSON_CreateObject();
      cJSON_AddNumberToObject(item, "pip", p.hwPip);
      cJSON_AddStringToObject(item, "srcName", name.c_str());
      cJSON_AddBoolToObject(item, "destFollow", follow);
      cJSON_AddStringToObject(item, "destName", destName.c_str());
      cJSON_AddItemToArray(status, item);
    }
    cJSON_AddItemToArray(list, object);
  }
  cJSON* param = cJSON_CreateObject();
  cJSON_AddItemToObject(param, "pipLabelStatus", list);
  SETMessage message("mv", param);
  send(message);
}

// ---- meters ------------------------------------------------------------------------------------

int Multiviewer::switchMeterPort(const boards::PortAddress& out, const boards::PortAddress& in) {
  // Audio takes divide like the picture takes in routeSdiToMvPip: slot 0 is spread over the PiPs
  // of the system PiP, and a PiP listed in pipSysPipIds is left to that path.
  if (out.slot == 0) return switchSystemPipMeters(out, in);
  const std::string name = "slot" + std::to_string(out.slot) + "." + out.type + "[" + std::to_string(out.index) + "]";
  if (pipSysPipIds.count(name)) return 0;
  return handleAudioMeterLogicalSwitch(out, in, nullptr);
}

int Multiviewer::switchSystemPipMeters(const boards::PortAddress& out, const boards::PortAddress& in) {
  const auto found = mvSystemPips.find(out.index);
  if (found == mvSystemPips.end() || slotNames() == nullptr) {
    std::printf("SYSPIP-METER: out_port:%s --- DIDN'T FIND %d in mvSystemPips \n", out.text, out.index);
    return 0;
  }
  const std::set<std::string> pips = found->second;
  for (const std::string& name : pips) {
    boards::PortAddress r;
    if (boards::parsePortPath(*slotNames(), name + ".sdi.ch1", r) != 0) continue;
    std::memcpy(r.device, in.device, sizeof r.device);
    // The name was parsed with ".sdi.ch1" only to obtain an address. Signal and channel are then
    // those of the request, so a take on audio channel 4 reaches channel 4 of each PiP; the text
    // is formatted again to match.
    std::memcpy(r.signal, out.signal, sizeof r.signal);
    r.channel = out.channel;
    if (!boards::formatPortPath(*slotNames(), r)) continue;
    handleAudioMeterLogicalSwitch(r, in, &out);
  }
  return 1;
}

// Moves the one bar that belongs to the audio channel of out, then queues all bars of the PiP.
// Returns 1 when bars were queued and 0 when the request was ignored or deferred.
int Multiviewer::handleAudioMeterLogicalSwitch(const boards::PortAddress& out, const boards::PortAddress& in,
                                               const boards::PortAddress* sys) {
  std::printf("handleAudioMeterLogicalSwitch: LOGICAL SOURCE PROCESSING FOR: %s<-%s\n", out.text, in.text);
  const int l = out.index, m = pipHead(out.type);
  const std::string head = headId(out.slot, m);
  const auto shown = mvHeads.find(head);
  if (shown == mvHeads.end()) {
    std::printf("%s - handleAudioMeterLogicalSwitch - head is NOT in mvHeads.\n", head.c_str());
    if (isHeadReferenced(head)) {
      std::printf("%s - handleAudioMeterLogicalSwitch - enqueing fot deferred takes....\n", head.c_str());
      deferTake(head, out.text, in.text);
    } else {
      std::printf("%s - handleAudioMeterLogicalSwitch - head is either NOT referenced or enabled.\n", head.c_str());
    }
    return 0;
  }
  if (shown->second.pips.count(l) == 0) {
    std::printf("%s - handleAudioMeterLogicalSwitch - no pip %d in its layout.\n", head.c_str(), l);
    return 0;
  }
  MVPipInfo& p = shown->second.pips.at(l);
  (void)sys;
  const int meterMode = p.sysPipId >= 0 ? sysPipDefault(p.sysPipId).meterMode : shown->second.meterMode;
  if (meterMode != 1) {
    std::printf("...head is using PHYSICAL mode - Logical meter switch request ignored.\n");
    return 0;
  }
  if (p.bars.empty()) return 0;
  // Channel 1 drives the first bar and later channels the ids after it: with first bar 8, channel
  // 3 means bar 10.
  const int bar = p.bars.begin()->first + out.channel - 1;
  int v = kSilentBar;
  frame::ZorvixFrame* frame = parts_.frame;
  if (frame && in.slot != 0) {
    v = frame->getAudioIO(in);
  } else if (frame && std::strcmp(in.type, "disconnect") == 0) {
    v = kSilentBar;
  } else if (frame && (std::strstr(in.type, "mixer-") || std::strstr(in.type, "mixerd-"))) {
    v = frame->getAudioIO(in);
  } else if (frame && slotNames()) {
    // Another slot-0 input carries no audio of its own: the bar follows the
    // audio of the PiP's picture at the bar's channel.
    v = kSilentBar;
    boards::PortAddress video;
    boards::copyPortAddress(video, out);
    std::strcpy(video.signal, "sdi");
    video.channel = 1;
    boards::PortAddress picture;
    // handleSDI records picture sources under the PiP's sdi channel 1 port, which is why that text
    // is built for the lookup. A picture that itself comes from slot 0 leaves the bar silent.
    if (boards::formatPortPath(*slotNames(), video) && frame->hasPortSource(video.text) &&
        boards::parsePortPath(*slotNames(), frame->getPortSource(video.text), picture) == 0 && picture.slot != 0) {
      picture.channel = p.bars.count(bar) ? p.bars[bar] : out.channel;
      std::strcpy(picture.signal, "audio");
      v = frame->getAudioIO(picture);
    }
  }
  if (v == -1) v = kSilentBar;
  // A channel beyond the PiP's bars is ignored: with bars 8 and 9 only, channel 3 computes bar 10
  // and nothing is stored or sent.
  if (!p.bars.count(bar)) return 0;
  p.barInputs[bar] = v;
  std::vector<int> ids, inputs;
  std::printf("LOGBAR: (%d,%d) : ", out.slot, l);
  for (const auto& [id, channel] : p.bars) {
    // The other bars repeat their last known input, or silence if none was set. With bars 8 and 9
    // and a first take on channel 2, bar 8 is sent as kSilentBar and bar 9 as v.
    const auto last = p.barInputs.find(id);
    const int input = last != p.barInputs.end() ? last->second : kSilentBar;
    ids.push_back(id);
    inputs.push_back(input);
    std::printf("[%d->%d]", id, input);
  }
  std::printf("\n");
  queueBars(laneOfSlot(out.slot), m, m, l, ids, inputs);
  return 1;
}

void Multiviewer::clearPipBars(int slot, int head, int layoutPip) {
  const std::string id = headId(slot, head);
  std::printf("Clearing PIP Bars: %s (s=%d, p=%d)...\n", id.c_str(), slot, layoutPip);
  std::vector<int> ids, inputs;
  const auto shown = mvHeads.find(id);
  if (shown != mvHeads.end()) {
    const auto pip = shown->second.pips.find(layoutPip);
    if (pip != shown->second.pips.end()) {
      for (const auto& [bar, channel] : pip->second.bars) {
        // The remembered input is silenced along with the one sent. Otherwise the next logical
        // switch of another bar would bring the old audio back.
        pip->second.barInputs[bar] = kSilentBar;
        ids.push_back(bar);
        inputs.push_back(kSilentBar);
        std::printf(" %d->%d", bar, kSilentBar);
      }
    }
  }
  std::printf("\n");
  queueBars(laneOfSlot(slot), head, head, layoutPip, ids, inputs);
}

void Multiviewer::clearHeadBars(const std::string& head) {
  std::string slotName;
  int m = 0;
  if (!splitHeadName(head, slotName, m) || !slotNames()) return;
  const int slot = slotNames()->getSlotIndex(slotName);
  std::printf("Clearing Head Bars: %s (s=%d, h=%d)...\n", head.c_str(), slot, m);
  const auto shown = mvHeads.find(head);
  if (shown == mvHeads.end()) return;
  // The PiP numbers are gathered first, so the head's record is not being iterated while
  // clearPipBars works on it.
  std::vector<int> pips;
  for (const auto& [l, p] : shown->second.pips) pips.push_back(l);
  for (const int l : pips) clearPipBars(slot, m, l);
}

// Splits a name such as slot3.head2-pip[5] into slot name, head 2 and PiP 5 and clears by number.
// Text of another form is ignored without a message.
void Multiviewer::clearPipBarsByName(const std::string& name) {
  std::string slotName;
  int head = 0, pip = 0;
  if (!splitPipName(name, slotName, head, pip) || !slotNames()) return;
  clearPipBars(slotNames()->getSlotIndex(slotName), head, pip);
}

}  // namespace zorvix::multiviewer
