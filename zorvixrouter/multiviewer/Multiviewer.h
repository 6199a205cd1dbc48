#pragma once
// zorvixrouter's multiviewer side: the model of what each head shows, the
// heads' FCL crosspoints (FclXptCache), the head map announced on the bus,
// the system PiP definitions, the head output registers and the answer to
// GET "mv".
//
// A head may be bound to one output port of the frame (its assigned output,
// from kHeadOutputsPath): the head map reports it, and an SDI take onto it
// changes nothing unless forced, since it carries the head's picture.
//
// Everything runs on the bus queue thread (the manager's construction
// aside); the model has no lock of its own.
#include <cjson/cJSON.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <set>
#include <string>

#include "common/client/ITolkInternalClient.h"
#include "common/connection/ConnectedDevice.h"
#include "common/router/Tally.h"
#include "zorvixrouter/frame/ZorvixFrame.h"
#include "zorvixrouter/logical/LogicalLists.h"
#include "zorvixrouter/logical/RouteTables.h"
#include "zorvixrouter/multiviewer/FclXptCache.h"
#include "zorvixrouter/multiviewer/MvModel.h"

namespace zorvix::multiviewer {

// JSON: head id -> assigned output port text ("slot1.out[3]", "flex.out[3]").
constexpr const char* kHeadOutputsPath = "/zelk/etc/mvHeadOutputs.json";
constexpr const char* kLayoutDir = "/zelk/app/tolka/node/userdata/layout/layouts/";

// One route take of the multiviewer: (level, destination, source).
struct MvTake {
  int level;
  int dest;
  int source;
};
// The take list of CMD "route" "take": per destination its sources in level
// order (one when all equal), destinations with the same levels in one
// operation, operations in ascending level-mask order. Levels outside 0..63
// cannot be in a mask: such takes are left out (and logged).
cJSON* buildTakeList(const std::vector<MvTake>& takes, int flags);

struct MultiviewerParts {
  frame::ZorvixFrame* frame = nullptr;  // null: a frame model without boards (no heads reachable)
  int slotCount = 0;                    // without a frame: the slots whose head ids are taken
  router::ZorvixSRAMInterface* sram = nullptr;
  router::ZorvixQSLIDirect* link = nullptr;
  ITolkInternalClient* client = nullptr;  // null: nothing is sent
  std::string hostId;                     // of the own router device "zorvixDevice_<host id>"
  std::recursive_mutex* barQueueLock = nullptr;  // the owner's; the object's own when null
  // The slot reference of a slot name and the format code of a head name.
  std::function<int32_t(const std::string& slotName)> slotReference;
  std::function<int32_t(const std::string& headName)> headFormat;
};

// Head id -> port text from the JSON text; entries whose value is no string are skipped.
std::map<std::string, std::string> parseHeadOutputs(const std::string& text);

class Multiviewer {
 public:
  explicit Multiviewer(MultiviewerParts parts);
  Multiviewer(const Multiviewer&) = delete;
  Multiviewer& operator=(const Multiviewer&) = delete;

  FclXptCache& cache() { return cache_; }
  // The logical lists and route tables the router device keeps; may be null (none yet).
  void attachLists(const logical::LogicalLists* lists) { lists_ = lists; }
  void attachRoutes(logical::RouteTables* routes) { routes_ = routes; }
  // How replayed takes reach the frame: the SDI and meter takes of the
  // router device (nonzero: applied) and the crosspoint flush after them.
  struct TakeHooks {
    std::function<int(const boards::PortAddress& out, const boards::PortAddress& in)> sdiTake;
    std::function<int(const boards::PortAddress& out, const boards::PortAddress& in)> meterTake;
    std::function<void()> flush;
  };
  void setTakeHooks(TakeHooks hooks) { takeHooks_ = std::move(hooks); }

  // ---- assigned outputs and the head map ----
  // Reads kHeadOutputsPath; a missing or malformed file assigns none.
  void loadHeadOutputs();
  void setAssignedOutputs(std::map<std::string, std::string> assigned) { assigned_ = std::move(assigned); }
  // {"mvHeadMap": {"frame": "devid", "heads": [...]}}; rebuilds the head-output tables.
  cJSON* buildMVHeadMap();
  // Sends NOT "device" with the map when it changed (or no layout was
  // applied yet); true when sent.
  bool sendMVHeadMap();
  // Every hardware output carrying a head gets the disconnect input.
  void disconnectHeadOutputs();
  // The assigned output texts: the take context of the frame's SDI takes.
  const frame::HeadOutputs& headOutputTexts() const { return outputTexts_; }
  const std::set<int>& headOutputXpts() const { return headOutputXpts_; }
  const std::map<std::string, std::string>& headOutputs() const { return headOutputs_; }

  // ---- PiP UMD, system PiPs, head registers ----
  void setPipUmd(int lane, int head, int layoutPip, int source);
  // Reads kSystemPipsPath; missing file: nothing changes.
  void loadSystemPips();
  void applySystemPipLines(const std::string& text);
  // Programs a head ("slot3.head2") with a format code; heads whose slot has no lane are skipped.
  void writeMVHeadFormat(const std::string& head, int code);
  // Every head of every slot with a lane, with its described format (1 when none).
  void enableHeads();

  // ---- GET "mv" ----
  // One RSP per recognised objectName ("sdiSources", "sdiDestinations"), in
  // request order; false (no answer) without "param"."objectName".
  bool handleMvGET(TolkInternalMessage& request, MessageList& responses);

  // ---- layouts (MvLayouts.cpp) ----
  // Rebuilds the layout tables from kLayoutDir; an unreadable folder keeps them.
  void loadLayoutFiles();
  void setLayoutList(const cJSON* list);
  // The layout list (id -> name), for other threads: the layout list is
  // written under a lock of its own.
  std::map<int, std::string> copyLayoutNames() const;
  // The heads of the frame's boards in slot order: (slot code, head index),
  // the slot code 0..7 for slot1..slot8 and 8 for flex.
  std::vector<std::pair<int, int>> frameHeads() const;
  // A layout port taken onto a head port: asks the head controller for it;
  // 0 when the head or layout is not valid.
  int requestLayoutChange(const boards::PortAddress& out, const boards::PortAddress& in);
  void sendHeadLayout(const std::string& head, int layoutId);
  void processLayoutChange(const cJSON* change);
  // With `keepShown`, the PiPs the layout uses keep the crosspoints the
  // frame holds for them (the head already shows that layout); otherwise
  // every PiP of the head starts from input 0 until its take arrives. The
  // head's record becomes `next`.
  void updateMVHeadSettings(const std::string& head, const MVHeadInfo& next, bool keepShown = false);
  // After the head's PiP crosspoints were set to 0 for `next` (all of them,
  // or with `keepShown` those of PiPs it does not show): the PiPs' port
  // status is forgotten, so the router device reports nothing routed to
  // them. When the head shows the same layout again, a PiP of it that no
  // take in `retaken` feeds again is announced with no source.
  void forgetClearedPips(const std::string& head, const MVHeadInfo& next, bool keepShown, bool sameLayout,
                         const std::set<int>& retaken);
  // Every head of the head table set up again for the layout it shows (after
  // the database's lists changed, or at readiness): the layout stays, so its
  // PiPs keep their crosspoints and are announced again from what they show;
  // PiPs with a database destination are also taken again from the route status.
  void refreshShownHeads();
  void deferTake(const std::string& head, const std::string& out, const std::string& in);
  void executeDeferredTakes(const std::string& head);
  void handleSystemPipInfo(const cJSON* value);
  void resendSysPipHeadLayouts();
  void sendDestFollow(int dest, int followed);
  void handleMVGlobalSettingsChange(const cJSON* change);
  void sendTakes(const std::vector<MvTake>& takes);
  // Puts routes the route status already holds on this frame's heads again,
  // as the router device applies a take (the destination's port of the
  // level from the source's port of the level), without asking the route
  // controller for them.
  void showHeldRoutes(const std::vector<MvTake>& held);
  void SendCrosspointTake(int level, int dest, int source);

  // ---- PiP sources, labels, tallies and meters (MvPipSources.cpp) ----
  // The tally store that "tally" SETs fill; may be null (no tally status).
  void attachTallies(const TallyStatus* tallies) { tallies_ = tallies; }
  // An SDI take onto a PiP ("headN-pip") or a system PiP (slot 0 "pip"); 0 when not handled.
  int routeSdiToMvPip(const boards::PortAddress& out, const boards::PortAddress& in);
  int takeSystemPip(const boards::PortAddress& out, const boards::PortAddress& in);
  int handleSDI(const boards::PortAddress& out, const boards::PortAddress& in, const boards::PortAddress* sys);
  void switchPhysicalMeters(const boards::PortAddress& out, const boards::PortAddress& in);
  // Each PiP of the head's layout (system and egress PiPs aside) whose board
  // word is the input its port status names is taken again from that input:
  // its label, tally and meters are sent as they are now.
  void retakeShownPips(const std::string& head);
  void handleMVPipUMDUpdate(const boards::PortAddress& out, const boards::PortAddress& in,
                            const boards::PortAddress* sys);
  // A PiP's label and tally are state that follows the route status, not
  // news of one take: they are worked out again and queued for the head
  // controller whenever what it shows may differ from that state. Each PiP
  // is labelled from its destination's source (as handleMVPipUMDUpdate looks
  // it up), or, with none, from the input its port holds while its board
  // word still carries that input; a PiP with neither is sent as having no
  // source.
  //   resendPipSources        every PiP of one head (the head drawn again)
  //   resendAllPipSources     every PiP of every head (the route status or
  //                           the lists reloaded, the bus connection back)
  //   resendPipSourcesOfTakes the PiPs whose destination, or followed
  //                           destination, a take list names (takes
  //                           answered or refused); a list that is not one
  //                           names none
  void resendPipSources(const std::string& head);
  void resendAllPipSources();
  void resendPipSourcesOfTakes(const cJSON* takes);
  struct PipSrcRecord {
    int pip = -1;
    int src = -1;
    std::string srcName;
    std::string followDestName;
    std::string srcTallyId;
    int ancChannel = -1;
  };
  void queuePipSrcStatus(const std::string& head, int lane, int device, int headNumber, const PipSrcRecord& record);
  cJSON* buildPipSrcStatusJSON();
  void sendPipSrcStatus();
  void mvSendPipLabelStatus();
  // An "audio" input onto a PiP's "meter" port; 0 when not applied.
  int switchMeterPort(const boards::PortAddress& out, const boards::PortAddress& in);
  int switchSystemPipMeters(const boards::PortAddress& out, const boards::PortAddress& in);
  int handleAudioMeterLogicalSwitch(const boards::PortAddress& out, const boards::PortAddress& in,
                                    const boards::PortAddress* sys);
  void clearPipBars(int slot, int head, int layoutPip);
  void clearHeadBars(const std::string& head);
  void clearPipBarsByName(const std::string& name);
  bool isHeadReferenced(const std::string& head) const;
  // The pipFlusher's pass: the PiP source status, then the bar queues.
  void flushQueues() {
    sendPipSrcStatus();
    flushBarQueues();
  }

  // ---- meter bar queues (pipFlusher thread too) ----
  void queueBars(int lane, int device, int head, int pip, const std::vector<int>& ids, const std::vector<int>& inputs);
  cJSON* buildBarQueueJSON();
  void flushBarQueues();
  void applyOnHead(const boards::PortAddress& out, const boards::PortAddress& in, bool& sdiDone, bool& meterDone);

  // ---- the model (tables keyed in ascending order) ----
  std::map<std::string, MVHeadInfo> mvHeads;
  std::map<std::string, std::string> lastLayoutInfo;
  std::map<int, std::string> layoutNames;
  std::map<std::string, int> layoutIds;
  std::map<std::string, int> manualSysPips;
  std::map<std::string, int> pipSysPipIds;
  std::map<int, std::set<std::string>> mvSystemPips;
  std::map<std::string, int> scalerOffsets;
  std::map<int, MVPipInfo> sysPipDefaults;
  // A system PiP's defaults as last announced; one never announced reads as
  // an empty entry, without adding it to the table.
  const MVPipInfo& sysPipDefault(int id) const;
  std::map<std::string, std::map<std::string, std::string>> deferredTakes;

 private:
  int slotCount() const;
  const boards::SlotNameTable* slotNames() const { return parts_.frame ? &parts_.frame->slotNames() : nullptr; }
  void send(TolkInternalMessage& message);
  // SET `path` {"param": {name: [element]}}.
  void sendOneElementSet(const char* path, const char* name, cJSON* element);

  int headFcl(int slot, int head) const;  // -1 without a board
  // The lane of a slot's board; -1 for a slot without one.
  int laneOfSlot(int slot) const {
    return parts_.frame && parts_.frame->hasBoard(slot) ? parts_.frame->getLaneForSlot(slot) : -1;
  }
  int32_t routeStatus(int level, int dest) const { return routes_ ? routes_->getRouteStatus(level, dest) : -1; }

  MultiviewerParts parts_;
  FclXptCache cache_;
  mutable std::mutex layoutLock_;
  const logical::LogicalLists* lists_ = nullptr;
  logical::RouteTables* routes_ = nullptr;
  TakeHooks takeHooks_;

  std::string shortPipName(const boards::PortAddress& out) const;
  // A port of the logical tables (a device port path) as the frame knows it:
  // its text becomes the port path, the key of the frame's port status and
  // mux tables. False when it does not parse.
  bool parseListedPort(const std::string& text, boards::PortAddress& ref) const;
  std::string sourceName(int source) const;
  // The logical sources on a port, in database order; the first of them.
  std::vector<int> sourcesOfPort(const boards::PortAddress& port) const;
  int firstSourceOfPort(const boards::PortAddress& port) const;
  // The FCL input number of a PiP source (0 for the disconnect input); -1
  // when the input cannot feed a PiP.
  int fclInputOf(const boards::PortAddress& in) const;
  // One PiP of a head's layout labelled again (resendPipSources).
  void resendPipSource(const std::string& head, int layoutPip, const MVPipInfo& pip);

  const TallyStatus* tallies_ = nullptr;
  std::recursive_mutex pipLabelLock_;
  std::map<std::string, uint32_t> pipSrcHeadKeys_;
  std::map<std::string, std::map<int, PipSrcRecord>> pipSrcStatus_;
  std::recursive_mutex ownBarQueueLock_;
  std::recursive_mutex& barQueueLock_;
  std::map<uint32_t, std::vector<int>> barQueueOut_;
  std::map<uint32_t, std::vector<int>> barQueueIn_;

  std::map<std::string, std::string> assigned_;  // head id -> port text, as configured
  std::map<std::string, std::string> headOutputs_;
  std::map<std::string, std::string> outputHeads_;
  frame::HeadOutputs outputTexts_;
  std::set<int> headOutputXpts_;
  bool headMapSent_ = false;
  std::string lastHeadMap_;
};

}  // namespace zorvix::multiviewer
