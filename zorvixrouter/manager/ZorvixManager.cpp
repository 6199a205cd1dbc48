/*
 * Brings the router up on its frame and ties the hardware, the message bus and the helper threads
 * together. The constructor is the whole start-up: it detects the frame, opens the SRAM, restores
 * or clears the routing state, pushes it to the boards, then starts request handling, threads and
 * servers. Messages pass through the base manager first, then to the device requests or the system
 * traffic. Crosspoint flushes made here hold the switch engine's flush lock. The destructor stops
 * the threads before it releases what they use.
 */
#include "zorvixrouter/manager/ZorvixManager.h"

#include <cctype>
#include <cstdio>

#include "common/client/ITolkInternalClient.h"
#include "common/connection/ConnectionPointPhy.h"
#include "common/util/Utilities.h"
#include "platform/CommandRunner.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "zorvixrouter/deviceinfo/VideoFormatTables.h"
#include "zorvixrouter/frame/SdiBoardFactory.h"
#include "zorvixrouter/manager/BoardServiceAdapters.h"
#include "zorvixrouter/manager/FrameDescription.h"
#include "zorvixrouter/manager/RouterDevice.h"
#include "zorvixrouter/manager/ZorvixFrameModel.h"
#include "zorvixrouter/router/ZorvixConnectionPoint.h"

namespace zorvix::router {

namespace {

// Words each slot gets in both the fcl_xpt and the mv_pip_umd block: six slots make 1800 words in
// each.
constexpr uint32_t kBlocksPerSlot = 300;
constexpr uint32_t kAudioMuxClearWords = 16;

// The boards as the frame class has found them.
class FrameBoards : public PortBoards {
 public:
  explicit FrameBoards(frame::ZorvixFrame& frame) : frame_(frame) {}
  int laneOfSlot(const std::string& slot) const override {
    // Slot numbers start at 1, so a result below 1 counts as an unknown name and gives lane -1
    // without asking the frame.
    const int number = frame_.slotNames().findSlotIndex(slot);
    return number < 1 ? -1 : frame_.getLaneForSlot(number);
  }
  int inputPortDevice(const std::string& slot, const std::string& port) const override {
    return frame_.getInputPortDevice(slot, port);
  }
  int inputPortIndex(const std::string& slot, const std::string& port) const override {
    return frame_.getInputPortIndex(slot, port);
  }
  int outputPortDevice(const std::string& slot, const std::string& port) const override {
    return frame_.getOutputPortDevice(slot, port);
  }
  int outputPortIndex(const std::string& slot, const std::string& port) const override {
    return frame_.getOutputPortIndex(slot, port);
  }
  int videoDelayMs(const std::string& slot, const std::string& port) const override {
    return frame_.getPortLineSyncDiff(slot, port);
  }

 private:
  frame::ZorvixFrame& frame_;
};

// The "device" SETs that reach the frame's boards, IP boards included, and
// its audio mixer.
class FrameActions : public DeviceFrameActions {
 public:
  // `slotReference`: the description's reference of a slot by name.
  FrameActions(frame::ZorvixFrame& frame, std::shared_ptr<mixer::Mixer> mixer,
               std::function<int32_t(const std::string&)> slotReference)
      : frame_(frame), mixer_(std::move(mixer)), slotReference_(std::move(slotReference)) {}
  // A slot reference: the reference mask and every head's reference bits on
  // the slot's board; nothing for an empty slot.
  void applyBoardHeadSettings(const deviceinfo::DeviceChange& c) override {
    boards::ZorvixIOB* board = frame_.getBoardByName(c.slot);
    if (board == nullptr) return;
    // The reference goes into the mask above its low four bits: reference 3 becomes 0x30. The cast
    // comes before the shift, so the shift is done on an unsigned value.
    board->applySlotReference(board->getLane(), boardChange(c), uint32_t(slotReference_(c.slot)) << 4);
  }
  void configureAllBoardsMadiAux(int initial) override { frame_.configureAllBoardsMadiAux(initial != 0); }
  void updateOutputTriggers() override { frame_.updateOutputTriggers(); }
  void applyOutputTransition(const deviceinfo::DeviceChange& c, bool flush) override {
    frame_.applyOutputTransition(boardChange(c), flush);
  }
  void applyPortTpgColor(const deviceinfo::DeviceChange& c) override { frame_.applyPortTpgColor(boardChange(c)); }
  bool hasIpBoards() const override { return frame_.hasIpBoards(); }
  void executeCommands(cJSON* body) override { frame_.executeCommands(body); }
  void executeRebootCommands(cJSON* body) override { frame_.executeRebootCommands(body); }
  bool applyLineSync(const deviceinfo::DeviceChange& c) override {
    boards::ZorvixIOB* board = frame_.getBoardByName(c.slot);
    // The lookup fills both numbers from the slot and port. An empty slot or a port without an
    // FPGA address returns false before any board is written.
    int device = -1, index = -1;
    if (board == nullptr || !frame_.getPortFPGAAddress(c.slot, c.port, device, index)) return false;
    board->applyLineSync(c.slot, board->getLane(), device, index);
    return true;
  }
  // Results: -1 without a mixer, 0 when the mixer did not handle the item, 1 when it did, and 2
  // when handling it also raised the partition flag.
  int handleDeviceMixerSet(cJSON* item) override {
    if (!mixer_) return -1;
    bool partitionSet = false;
    if (!mixer_->handleDeviceMixerSet(item, partitionSet, true)) return 0;
    return partitionSet ? 2 : 1;
  }

 private:
  static boards::DescriptionChange boardChange(const deviceinfo::DeviceChange& c) {
    return boards::DescriptionChange{c.slot, c.port, c.key, int(c.value)};
  }
  frame::ZorvixFrame& frame_;
  const std::shared_ptr<mixer::Mixer> mixer_;
  const std::function<int32_t(const std::string&)> slotReference_;
};

// A frame model without boards (a test's): every slot on its lane, no board
// devices, so no per-port register is reachable.
class VariantBoards : public PortBoards {
 public:
  // The variant is borrowed and may be null, in which case no slot has a lane.
  explicit VariantBoards(const FrameVariant* variant) : variant_(variant) {}
  int laneOfSlot(const std::string& slot) const override {
    if (!variant_) return -1;
    for (size_t i = 0; i < variant_->slotNames.size(); ++i) {
      // The name list counts from 0 and slots from 1: a match at i = 2 asks for the lane of slot
      // 3.
      if (variant_->slotNames[i] == slot) return variant_->laneOfSlot(int(i) + 1);
    }
    return -1;
  }
  int inputPortDevice(const std::string&, const std::string&) const override { return -1; }
  int inputPortIndex(const std::string&, const std::string&) const override { return -1; }
  int outputPortDevice(const std::string&, const std::string&) const override { return -1; }
  int outputPortIndex(const std::string&, const std::string&) const override { return -1; }
  int videoDelayMs(const std::string&, const std::string&) const override { return 0; }

 private:
  const FrameVariant* variant_;
};

void reserve(ZorvixSRAMInterface& sram, const char* name, uint32_t words) {
  if (!sram.addBlock(name, words))
    throw ManagerStartError(std::string("SRAM block ") + name + " does not fit above Switchboard's part of the SRAM");
}

}  // namespace

void reserveManagerBlocks(ZorvixSRAMInterface& sram, FrameModel& frame, int slotCount) {
  // A negative count becomes 0 before the conversion; cast directly it would turn into a huge
  // unsigned number and so a huge block size.
  const uint32_t slots = slotCount > 0 ? uint32_t(slotCount) : 0;
  reserve(sram, "sdi_xpt", frame.sdiXptWordCount());
  reserve(sram, "audio_xpt", frame.audioXptSize());
  reserve(sram, "fcl_xpt", kBlocksPerSlot * slots);
  reserve(sram, "mv_pip_umd", kBlocksPerSlot * slots);
  reserve(sram, "audio_mux", slots);
  if (!frame.addFrameSRAMBlocks()) throw ManagerStartError("the frame's SRAM blocks do not fit above Switchboard's part of the SRAM");
}

std::string hostIdFromMacText(const std::string& macText) {
  // Only twelve bare hex digits pass: "001A2B3C4D5E" is returned with its case kept, while the
  // same address with colons has 17 characters and gives an empty id.
  if (macText.size() != 12) return std::string();
  for (const char c : macText) {
    // isxdigit is undefined for negative values, which a plain char may hold, hence the cast.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
  }
  return macText;
}

// Each step uses what earlier ones left: detectFrame fills detect_ and frame_, openSram sizes its
// blocks from them and sets restored_, and restored_ picks the branch that restores or clears the
// state. A ManagerStartError from a step ends construction; the destructor body then does not run,
// and the members built so far are released by their own destructors.
ZorvixManager::ZorvixManager(const char* name, const char* type, ITolkInternalClient* client,
                             ManagerSettings settings)
    : ConnectionPointManager(name, type, client),
      settings_(std::move(settings)),
      client_(client),
      notices_(client, settings_.busConnected) {
  tallies_ = std::make_unique<TallyStatus>();
  hostId_ = hostIdFromMacText(getHostMacText());
  std::printf("ZorvixManager: Checking control mode: %s\n", "REMOTE");

  link_ = std::make_unique<ZorvixQSLIDirect>(settings_.link);
  sram_ = std::make_unique<ZorvixSRAMInterface>();
  frameControl_ = std::make_unique<ZorvixFrameControlInterface>(link_.get(), settings_.frameControl);
  // The link and the frame control exist by now because the default description takes pointers to
  // both. A factory in the settings replaces it and gets the manager itself.
  description_ = settings_.makeDescription
                     ? settings_.makeDescription(*this)
                     : std::make_unique<FrameDescription>(client_, link_.get(), frameControl_.get(),
                                                          DeviceDescription::kFileBase, this);

  detectFrame();
  makeFanUnitServer();
  // The factory is installed before readIdentityAndReport makes the first board discovery, so it
  // is in place when boards are looked for.
  installBoardFactory();
  frame_->init();
  scanners_ = std::make_unique<ScannerSlots>([this](Scanner s, uint64_t g) { return makeScanner(s, g); },
                                              [this](const std::string& name) { notifyScannerStopped(name); },
                                              [this](const std::string& text) { monitorLog(text); });
  monitor_ = std::make_unique<PeriodicTask>("MonitorThread", settings_.periods.monitor, [this] { validateThreads(); });
  description_->attachFrame(*frame_);

  openSram();
  makeMultiviewer();
  readIdentityAndReport();

  if (restored_) {
    std::printf("retrieving status from SRAM\n");
    restoreStatusFromSram();
    frame_->restoreHook();
  } else {
    std::printf("initializing status\n");
    initStatus();
    frame_->initHook();
  }
  // The second argument is a disable flag, so block 152 gets 1 and block 151 gets 0 in register
  // 515. Other frame types leave both blocks as they are.
  if (detect_.frameType == kFR5) {
    setFpgaBlockEnable(152, 0);
    setFpgaBlockEnable(151, 1);
  }
  // The router device's switch engine fires the start-up triggers.
  makeRouterDevice();
  // Comes after makeRouterDevice because the push takes its lock and its triggers from router_;
  // with router_ still null the tables would be written without a trigger.
  pushCrosspoints();
  link_->qsliSet(0, 0, 9, 1, 65);

  // The set-up writes the boards' channel and trigger words through the
  // request handlers' writer; no request arrives before the connection.
  startDeviceRequests();
  setupDeviceTest();
  if (!scanners_->start(Scanner::Frame)) std::printf("Failed to start HW discovery thread\n");
  frame_->restoreAllAudioDelays();
  // The go-time bit is set only after the crosspoints were pushed, the request writer and device
  // test were set up, and this pause has passed.
  std::this_thread::sleep_for(settings_.goTimePause);
  frameControl_->setXptGoTime(true);

  addOwnConnectionPoint();
  startSystemTraffic();
  startThreads();
  // The virtual AUX tables, before the bus connection can route a take.
  if (router_) {
    router_->adapter.virtualAux().readVpauxOut();
    router_->adapter.virtualAux().readVpauxIn();
  }
  checkFpgaLoad();
  checkLinkFailFile();
  // Last, because a client's command can reach the lists, the description, the multiviewer and the
  // fan control as soon as a server listens.
  startKreltServers();
  std::fflush(stdout);
}

ZorvixManager::~ZorvixManager() {
  stopThreads();
  // The router device's point keeps a pointer to the switch engine until the
  // base goes: the client has stopped delivering messages before it destroys
  // the manager, so nothing reaches the point from here on.
  // Nothing of the frame may go while a point or the bus thread could still
  // reach it: the base's points go last, with the base.
  traffic_.reset();
  // The callback holds a bare pointer to the request handler, so it is cleared before that object
  // goes. requests_ exists only when the description had device info, so deviceInfo() needs no
  // check of its own.
  if (requests_) description_->deviceInfo()->setGuiWatching(nullptr);
  // The handler refers to the writer, so it goes first. The writer's notify callback tests
  // requests_ and frees its parameter once the handler is gone.
  requests_.reset();
  writer_.reset();
  // The frame was given plain pointers to the frame control, the SRAM and the link and the
  // description's device info, so it must go before all of them.
  frame_.reset();
  description_.reset();
  if (sram_) sram_->close();
  if (frameControl_) frameControl_->close();
  frameControl_.reset();
  sram_.reset();
  link_.reset();
  tallies_.reset();
}

void ZorvixManager::detectFrame() {
  frameControl_->openOrExit();
  if (frameControl_->DetectFrameInfo() != 0) {
    std::printf("ZorvixManager(): Unknown frame id\n");
    throw ManagerStartError("unknown frame id in the frame-control register 0");
  }
  detect_.frameType = frameControl_->frameId();
  detect_.frameSize = frameControl_->frameSize();
  detect_.slotCount = frameControl_->frameSlots();
  detect_.plRevision = frameControl_->frameIdLowBits();

  // An unknown type gives a null variant, which leaves frame_ null. The check below then throws,
  // so `variant` is never null where its port map flag is read.
  const FrameVariant* variant = frameVariant(detect_.frameType);
  if (variant != nullptr) {
    if (settings_.makeFrame) {
      frame_ = settings_.makeFrame(detect_.frameSize, *variant, *sram_, link_.get());
    } else {
      // The mixer belongs to the frame model; the manager stops its threads
      // before the link and the client go.
      auto mixer = std::make_shared<mixer::Mixer>(link_.get(), client_);
      // The frame gets the addresses of objects that exist but may not be open: the SRAM is opened
      // later, in openSram. `parts` is passed by value, so the frame and the model each hold a
      // share of the mixer.
      frame::FrameParts parts{description_->frameDeviceInfo(), frameControl_.get(), sram_.get(), link_.get(), mixer};
      auto model = ZorvixFrameModel::create(detect_.frameSize, parts, settings_.frame);
      // The 5-RU frame's IP boards say when their hardware data can be reloaded.
      if (model && detect_.frameSize == 5) {
        model->frame().setNotifyCallback(
            [](int slot) { std::printf("HW data is ready for reload Pluff at slot %d \n", slot); });
      }
      frame_ = std::move(model);
    }
  }
  if (!frame_) {
    std::printf("ZorvixManager(): Invalid frame size: %u\n", unsigned(detect_.frameSize));
    throw ManagerStartError("invalid frame size " + std::to_string(detect_.frameSize));
  }
  if (variant->portMapsArePlaceholders) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "WARNING: the port maps of frame id %d (%s) are placeholders beyond their known first entries: "
                  "on a real frame a port beyond them may route to the wrong physical port",
                  variant->frameId, variant->className);
    std::printf("%s\n", text);
    zlog(LOG_WARNING, "%s", text);
  }
}

void ZorvixManager::installBoardFactory() {
  auto* model = dynamic_cast<ZorvixFrameModel*>(frame_.get());
  deviceinfo::DeviceInfo* info = description_->deviceInfo();
  // Without the real frame model or without device info no factory is set, and the three helper
  // members stay null.
  if (model == nullptr || info == nullptr) return;
  boardDescription_ = std::make_unique<DeviceInfoBoardDescription>(*info);
  paramSink_ = std::make_unique<ClientParamSink>(client_);
  // The call goes through the manager rather than straight to writer_, because the writer is made
  // only later, in startDeviceRequests.
  delayWriter_ = std::make_unique<ManagerDelayWriter>(
      [this](int boardType, int slot, int port, int channel, const std::string& portName, int delay, int timeDiff) {
        return applyAudioDelay(boardType, slot, port, channel, portName, delay, timeDiff);
      });
  // The services are plain pointers into the manager's members, so these objects have to live as
  // long as any board made by the factory.
  const boards::BoardServices services{boardDescription_.get(), link_.get(), paramSink_.get(), delayWriter_.get()};
  // The hooks are added to a copy, so the settings stay unchanged, and before the factory receives
  // the options.
  boards::IpBoardOptions ipBoards = settings_.ipBoards;
  attachIpBoardHooks(ipBoards, *info, model->frame());
  model->frame().setBoardFactory(frame::sdiBoardFactory(services, settings_.boards, ipBoards));
}

int ZorvixManager::applyAudioDelay(int, int slot, int port, int channel, const std::string& portName, int delay,
                                   int timeDiff) {
  auto* model = dynamic_cast<ZorvixFrameModel*>(frame_.get());
  // A delay that arrives before the writer exists, or after the destructor has released it, is
  // dropped. The result is 0 in either case.
  if (writer_ == nullptr || model == nullptr) return 0;
  // Keeps the part before the bracket: "sdi[3]" gives "sdi". Without a bracket find returns npos
  // and the whole name is kept.
  const std::string type = portName.substr(0, portName.find('['));
  writer_->writeChannelDelay(model->frame().slotNames().getSlotNameOrUnknown(slot), port, channel, type, delay,
                             timeDiff);
  return 0;
}

void ZorvixManager::openSram() {
  sram_->openOrExit();
  // The result is kept for the constructor, which uses it to choose between restoring the tables
  // and starting fresh.
  restored_ = sram_->applyHeaderRule();
  reserveManagerBlocks(*sram_, *frame_, detect_.slotCount);
}

void ZorvixManager::makeFanUnitServer() {
  if (!settings_.fanUnits) return;
  try {
    fanUnits_ = std::make_unique<fanunit::ZorvicoolCtrlServer>(*settings_.fanUnits);
  } catch (const fanunit::FanUnitStartError& e) {
    // Rethrown as the manager's own error with the same text and status, so a caller of the
    // constructor has one kind of start error to handle.
    throw ManagerStartError(e.what(), e.status());
  }
  std::printf("ZorvicoolCtrlServer: listening on port %d\n", fanUnits_->port());
}

void ZorvixManager::startKreltServers() {
  if (settings_.krelt.empty()) return;
  // All facts are filled in before the first server is made. Each is a function run when asked
  // for, so an answer shows the state at that moment. Without device info the facts about slots,
  // syncs and triggers stay unset.
  krelt::KreltFacts& f = kreltFacts_;
  f.fanPercent = [this] { return frameControl_->getFanSpeedPercent(); };
  f.slotCount = [this] { return int(detect_.slotCount); };
  f.isFR5 = [this] { return detect_.frameType == kFR5; };
  f.powerSupplyStatus = [this](int n) { return frameControl_->psuPresent(n) ? 1 : 0; };
  if (deviceinfo::DeviceInfo* info = description_->deviceInfo()) {
    f.boardType = [info](int i) {
      // A local copy is taken, so the range check and the element come from the same list. An
      // index outside it gives an empty name.
      const auto slots = info->getSlots();
      return i >= 0 && size_t(i) < slots.size() ? slots[size_t(i)].boardType : std::string();
    };
    f.fpgaTemperature = [info] { return int(info->getFpgaTemperature()); };
    f.referenceFormat = [info](int n) {
      const auto syncs = info->getSyncs();
      return n >= 0 && size_t(n) < syncs.size() ? deviceinfo::getReferenceFormatName(syncs[size_t(n)].format)
                                                : std::string();
    };
    f.slots = [info] {
      std::vector<krelt::KreltSlot> out;
      for (const boards::ZorvixSlot& slot : info->getSlots()) {
        krelt::KreltSlot k{slot.id, {}};
        // Normal and auxiliary ports end up in one list, the normal ones first.
        for (const auto* list : {&slot.ports, &slot.auxPorts}) {
          for (const boards::ZorvixPort& port : *list) k.ports.push_back({port.id, port.gearbox, port.videoSignal});
        }
        out.push_back(std::move(k));
      }
      return out;
    };
    f.triggers = [info] {
      std::vector<krelt::KreltTrigger> out;
      for (const auto& t : info->getTriggers())
        out.push_back({int(t.ref), int(t.detected), int(t.format), int(t.custom)});
      return out;
    };
  }
  f.layouts = [this] { return mv_->copyLayoutNames(); };
  f.heads = [this] { return mv_->frameHeads(); };
  f.notifyDevice = [this](cJSON* param) { sendDeviceNotification(param); };
  f.setHeadLayout = [this](const std::string& head, int id) { mv_->sendHeadLayout(head, id); };
  f.reboot = [](const std::string&) { commandRunner().start({rootedPath("/sbin/reboot")}); };
  // Null when the frame model has no router device.
  f.lists = router_ ? &router_->lists : nullptr;
  for (const krelt::KreltSettings& s : settings_.krelt) {
    krelt_.push_back(std::make_unique<krelt::KreltComm>(s, kreltFacts_));
    krelt_.back()->start();
    std::printf("Krelt: listening on port %d\n", krelt_.back()->port());
  }
}

void ZorvixManager::makeMultiviewer() {
  multiviewer::MultiviewerParts parts;
  // Another kind of frame model leaves parts.frame as it was, and the multiviewer is made without
  // this frame.
  if (auto* model = dynamic_cast<ZorvixFrameModel*>(frame_.get())) parts.frame = &model->frame();
  parts.sram = sram_.get();
  parts.link = link_.get();
  parts.client = client_;
  parts.hostId = hostId_;
  parts.barQueueLock = &barQueueLock_;
  if (deviceinfo::DeviceInfo* info = description_->deviceInfo()) {
    parts.slotReference = [info](const std::string& slot) { return info->getSlotReference(slot); };
    parts.headFormat = [info](const std::string& head) { return info->getHeadFormat(head); };
  }
  mv_ = std::make_unique<multiviewer::Multiviewer>(std::move(parts));
  mv_->loadHeadOutputs();
  mv_->attachTallies(tallies_.get());
}

void ZorvixManager::readIdentityAndReport() {
  // This value stays in the report when all ten reads fail. The loop ends at the first read that
  // returns 0 and pauses after each failed one, so an unreachable link costs ten pauses.
  detect_.laneZeroId = 0xFFFFFFFF;
  for (int attempt = 0; attempt < 10; ++attempt) {
    uint32_t word = 0;
    if (link_->qsliGet(0, 0, 0, 0, &word, 1) == 0) {
      detect_.laneZeroId = word;
      break;
    }
    std::this_thread::sleep_for(settings_.identityReadPause);
  }
  frame_->discoverBoards(true);
  frame_->readAllFpgaVersions();
  std::this_thread::sleep_for(settings_.reportPause);
  detect_.slotLines = frame_->slotReport(detect_.slotCount);
  // A report that cannot be written is only logged; start-up goes on.
  if (!writeDetectReportFile(detect_))
    std::printf("ZorvixManager: cannot write the detect report %s\n", kDetectReportPath);
}

void ZorvixManager::initStatus() {
  frame_->resetXpts();
  mv_->cache().reset();
  for (uint32_t word = 0; word < kAudioMuxClearWords; ++word) sram_->setWord("audio_mux", word, 0);
}

void ZorvixManager::restoreStatusFromSram() {
  std::string dump;
  frame_->loadSDIXptFromSRAM(dump);
  mv_->cache().restore(frame_->sdiOutputCount());
  zlog(LOG_CRIT, "%s : %s", "sdi", ("SRAM: " + dump).c_str());
}

// The restored (or fresh) tables go on air with the triggers: until then
// the boards hold the tables but show what they showed before.
void ZorvixManager::pushCrosspoints() {
  // Held to the end, so no other flush that takes this lock comes between the table writes and
  // their triggers. Without a router device the lock object stays empty and owns nothing.
  std::unique_lock<std::mutex> flush;
  if (router_) flush = std::unique_lock<std::mutex>(router_->engine.flushLock());
  auto trigger = [this] {
    if (router_) router_->engine.flushRealtime(kAllLanes);
  };
  frame_->markAudioXptDirty();
  frame_->updateSDIXpts();
  frame_->flushAudioXpt(true);
  frame_->applyAllAudioMux();
  frame_->updateEmbedderStatus();
  trigger();
  // The second forced flush writes the audio table again, after the audio mux and embedder steps,
  // and so needs a trigger of its own.
  frame_->flushAudioXpt(true);
  trigger();
}

void ZorvixManager::makeRouterDevice() {
  // Both names end in the host id; with an empty id only the prefixes remain.
  ownPointName_ = kOwnPointPrefix + hostId_;
  routerDeviceId_ = kRouterDevicePrefix + hostId_;
  // For another frame model router_ stays null, which is why its users elsewhere test it. The
  // hooks below need no test, as they are installed only once router_ exists.
  if (auto* model = dynamic_cast<ZorvixFrameModel*>(frame_.get())) {
    router_ = std::make_unique<RouterDevice>(model->frame(), link_.get(), frameControl_.get(), model->mixer().get(),
                                             routerDeviceId_, ownPointName_, settings_.switchEngine);
    router_->adapter.setMultiviewer(mv_.get());
    mv_->attachLists(&router_->lists);
    mv_->attachRoutes(&router_->routes);
    multiviewer::Multiviewer::TakeHooks hooks;
    hooks.sdiTake = [this](const PortAddress& out, const PortAddress& in) { return router_->adapter.sdiTake(out, in); };
    hooks.meterTake = [this](const PortAddress& out, const PortAddress& in) {
      return router_->adapter.meterTake(out, in) ? 1 : 0;
    };
    // The SDI update, the trigger and the finish run under one lock. The update reports the
    // changed lanes in `mask`, and the trigger is fired only when it returns true; finishFlush
    // runs either way.
    hooks.flush = [this] {
      std::lock_guard<std::mutex> lock(router_->engine.flushLock());
      uint32_t mask = 0;
      if (router_->adapter.updateSDIXpts(mask)) router_->engine.flushRealtime(mask);
      router_->adapter.finishFlush();
    };
    mv_->setTakeHooks(std::move(hooks));
  }
}

void ZorvixManager::addOwnConnectionPoint() {
  std::printf("Zorvix using Frame ID=%s\n", ownPointName_.c_str());
  auto point = std::make_unique<ZorvixConnectionPoint>(client_, hostId_, kOwnPointDisplayName, this,
                                                       router_ ? &router_->engine : nullptr);
  point->setConnected(true);
  point->addRouterDevice(false);
  // The point is already marked connected and has its router device when the base receives it. The
  // named base pointer is needed because addConnectionPoint is handed a variable of the base type.
  std::unique_ptr<ConnectionPoint> base(point.release());
  if (addConnectionPoint(base) != AddOutcome::Added) std::printf("ZorvixManager: own connection point refused\n");
}

// A thread that fails to start is logged and the rest still start. The frame scanner is not here:
// the constructor starts it earlier.
void ZorvixManager::startThreads() {
  pipFlusher_ = std::make_unique<PeriodicTask>("pipFlusher", settings_.periods.pipFlusher, [this] { pipFlushHook(); });
  if (!pipFlusher_->start()) std::printf("Failed to start pip flusher\n");
  devInfoUpdate_ = std::make_unique<PeriodicTask>("DevInfoUpdateThread", settings_.periods.devInfoUpdate, [this] {
    if (description_) runDeviceInfoSave();
  });
  if (!devInfoUpdate_->start()) std::printf("Failed to start device info update thread\n");
  if (router_) {
    crosspointRetry_ = std::make_unique<PeriodicTask>("xptRetry", settings_.periods.crosspointRetry,
                                                      [this] { router_->engine.retryFailedFlush(); });
    if (!crosspointRetry_->start()) std::printf("Failed to start the crosspoint retry thread\n");
  }
  if (!scanners_->start(Scanner::IOStatus)) std::printf("Failed to start IO status scanning  thread\n");
  if (!monitor_->start()) std::printf("Failed to start monitor  thread\n");
  if (!scanners_->start(Scanner::Misc)) std::printf("Failed to start Misc Scanner thread\n");
  // Cleared before the thread exists, as the thread's first act is to read it.
  stopFrameStartup_ = false;
  frameStartup_ = std::thread([this] { frame_->startup(stopFrameStartup_); });
  if (fanUnits_ && !fanUnits_->Start()) std::printf("Failed to start Zorvicool thread\n");
}

void ZorvixManager::stopThreads() {
  // Before the frame model, the description and the lists their commands read.
  for (auto& server : krelt_) server->stop();
  if (fanUnits_) fanUnits_->Stop();
  if (monitor_) monitor_->stop();
  if (scanners_) scanners_->stopAll();
  // The retry task exists only with a router device, so each pointer is tested before it is
  // stopped.
  for (auto* task : {&pipFlusher_, &devInfoUpdate_, &crosspointRetry_}) {
    if (*task) (*task)->stop();
  }
  // The flag stops a start-up that has not begun, and stopStartup ends one already inside the
  // frame. Both come before the join, which would otherwise wait for the start-up to finish by
  // itself.
  stopFrameStartup_ = true;
  if (frame_) frame_->stopStartup();
  if (frameStartup_.joinable()) frameStartup_.join();
  if (mixer::Mixer* mixer = frameMixer()) mixer->stopThreads();
}

// Null covers both another kind of frame model and a frame without a mixer, so callers need only
// one test.
mixer::Mixer* ZorvixManager::frameMixer() const {
  auto* model = dynamic_cast<ZorvixFrameModel*>(frame_.get());
  return model ? model->mixer().get() : nullptr;
}

bool ZorvixManager::handleMessage(TolkInternalMessage& message, MessageList& responses) {
  // The base sees each message first and its verdict is passed on. Until startSystemTraffic has
  // run, and after the destructor drops traffic_, that verdict is the answer.
  const bool claimed = ConnectionPointManager::handleMessage(message, responses);
  return traffic_ ? traffic_->handleMessage(message, claimed, responses) : claimed;
}

void ZorvixManager::startSystemTraffic() {
  // Hooks that need the real frame or the router device are left unset when it is absent.
  SystemTrafficHooks hooks;
  hooks.requestDbLists = settings_.requestDbLists;
  hooks.requestDbLabels = settings_.requestDbLabels;
  if (auto* model = dynamic_cast<ZorvixFrameModel*>(frame_.get()))
    hooks.applyListedPortsLineSync = [model] { model->frame().applyListedPortsLineSync(); };
  if (router_) {
    hooks.flushRealtime = [this](uint32_t mask) {
      // flushRealtime is called with the lock already held, as in the multiviewer's flush hook.
      std::lock_guard<std::mutex> flush(router_->engine.flushLock());
      router_->engine.flushRealtime(mask);
    };
  }
  hooks.restartMixer = [this] {
    if (mixer::Mixer* mixer = frameMixer()) mixer->restart();
  };
  hooks.setHvkiDetails = [this](const MasterSystemDetails& details) {
    // Without a description or its device info the details are not stored and the result is false.
    deviceinfo::DeviceInfo* info = description_ ? description_->deviceInfo() : nullptr;
    return info != nullptr && info->setHvkiDetails(info->buildHvkiDetails(details));
  };
  hooks.notifyHvkiStatus = [this] { notifyHvkiStatus(); };
  multiviewerTraffic_ = std::make_unique<MultiviewerBusTraffic>(*mv_);
  traffic_ = std::make_unique<SystemTraffic>(router_ ? &router_->lists : nullptr, router_ ? &router_->routes : nullptr,
                                             *tallies_, client_, hostId_, std::move(hooks), *multiviewerTraffic_);
}

void ZorvixManager::startDeviceRequests() {
  deviceinfo::DeviceInfo* info = description_->deviceInfo();
  // Without device info neither the writer nor the request handler is made: device messages keep
  // the base manager's answer and audio delays are dropped.
  if (!info) return;
  registerLink_ = std::make_unique<QsliRegisterLink>(*link_);
  if (auto* model = dynamic_cast<ZorvixFrameModel*>(frame_.get()))
    portBoards_ = std::make_unique<FrameBoards>(model->frame());
  else
    portBoards_ = std::make_unique<VariantBoards>(frameVariant(detect_.frameType));
  writer_ = std::make_unique<PortSettingWriter>(*info, *registerLink_, *portBoards_, detect_.frameType == kFR5,
                                                int(detect_.slotCount), [this](cJSON* param) {
                                                  // requests_ is looked up at each call, since the
                                                  // handler is made after the writer it refers to. The
                                                  // parameter is handed to the handler, or freed here
                                                  // while there is none.
                                                  if (requests_) requests_->notify(param);
                                                  else cJSON_Delete(param);
                                                });
  if (auto* model = dynamic_cast<ZorvixFrameModel*>(frame_.get()))
    frameActions_ = std::make_unique<FrameActions>(model->frame(), model->mixer(),
                                                   [info](const std::string& slot) { return info->getSlotReference(slot); });
  else
    frameActions_ = std::make_unique<DeviceFrameActions>();
  DeviceRequestHooks hooks;
  hooks.setFanSpeedPercent = [this](int percent) { setFanSpeedPercent(percent); };
  hooks.setControlBit0 = [this](int value) { frameControl_->setControlBit0(value != 0); };
  hooks.setAlarmRelay = [this](int value) { frameControl_->setAlarmRelay(value != 0, false); };
  hooks.restartScanner = [this](const std::string& name) { restartScanner(name); };
  hooks.frameViewRequested = [this] { setFrameViewRequested(); };
  hooks.slotViewRequested = [this] { setSlotViewRequested(); };
  hooks.mvHeadMap = [this] { return mv_->buildMVHeadMap(); };
  hooks.deviceTestGET = [this] { return getDeviceTestGET(); };
  hooks.deviceTestSET = [this] { return getDeviceTestSET(); };
  hooks.deviceTestMISC = [this] { return getDeviceTestMISC(); };
  requests_ = std::make_unique<DeviceRequests>(*info, *writer_, *frameActions_, client_, std::move(hooks));
  // The handler and scheduleSave work on the same countdown.
  requests_->useSaveCountdown(saveCountdown_);
  // The GUI counts as watching only while both the frame and the slot status gates are true.
  info->setGuiWatching([r = requests_.get()] { return r->frameStatusGate() && r->slotStatusGate(); });
}

void ZorvixManager::sendDeviceNotification(cJSON* param) { notices_.send(param); }

void ZorvixManager::scheduleSave() {
  saveCountdown_.schedule(false);
}

void ZorvixManager::writeRefMismatch(bool) {
  // The writer reads the flag from the description itself.
  if (writer_) writer_->writeRefMismatchFlag();
}

bool ZorvixManager::handleGET(TolkInternalMessage& message, MessageList& responses) {
  // The base handles each GET, whatever its path. Only "device" goes on to the request handler,
  // which gets the base's result; SET and UPDATE follow the same pattern.
  const bool base = ConnectionPointManager::handleGET(message, responses);
  if (!requests_ || message.header.path != "device") return base;
  return requests_->handleGET(message, responses, base);
}

bool ZorvixManager::handleSET(TolkInternalMessage& message, MessageList& responses) {
  const bool base = ConnectionPointManager::handleSET(message, responses);
  if (!requests_ || message.header.path != "device") return base;
  return requests_->handleSET(message, responses, base);
}

bool ZorvixManager::handleUPDATE(TolkInternalMessage& message, MessageList& responses) {
  const bool base = ConnectionPointManager::handleUPDATE(message, responses);
  if (!requests_ || message.header.path != "device") return base;
  return requests_->handleUPDATE(message, base);
}

void ZorvixManager::afterMessages() {
  if (router_) router_->engine.afterMessages();
}

void ZorvixManager::setFrameName(const std::string& name) {
  // dynamic_cast passes a null pointer through, so one test covers both a point not found and one
  // of another type.
  auto* point = dynamic_cast<ZorvixConnectionPoint*>(findConnectionPoint(ownPointName_));
  if (point == nullptr) return;
  point->setDisplayName(name);
}

void ZorvixManager::notifyHvkiStatus() {
  printTimestamp();
  std::printf("HVKI status changed. Sending notification to tolkaView\n");
  // Checked before any body is created, so nothing is left to free when there is no client.
  if (client_ == nullptr) return;
  for (int card = 0; card < 2; ++card) {
    // Three bodies for each of cards 0 and 1; null ones are skipped, so at most six messages go
    // out.
    cJSON* bodies[] = {description_->createJSONHVKIState(card), description_->createJSONHVKICardStatus(card),
                       description_->createJSONHVKIAddress(card)};
    for (cJSON* param : bodies) {
      if (param == nullptr) continue;
      NOTMessage message("device", "param", param);
      client_->sendMessage(message);
    }
  }
}

int64_t ZorvixManager::getFpgaLoadMarker() const {
  // The marker is word 2, so the header block needs at least three words. The return type is wider
  // than the 32-bit value setFpgaLoadMarker stores, so -1 cannot be mistaken for a marker.
  if (!sram_ || !sram_->isMapped() || sram_->blockSize(ZorvixSRAMInterface::kHeaderBlock) < 3) return -1;
  return sram_->getWord(ZorvixSRAMInterface::kHeaderBlock, 2);
}

void ZorvixManager::setFpgaLoadMarker(uint32_t value) {
  if (sram_) sram_->setWord(ZorvixSRAMInterface::kHeaderBlock, 2, value);
}

void ZorvixManager::setFpgaBlockEnable(int block, int disable) {
  // Blocks other than 151 and 152 are ignored, so a wrong number writes no register. The flag is
  // inverted on the way out: 0 writes 1, anything else writes 0.
  if ((block != 151 && block != 152) || !link_) return;
  link_->qsliSet(0, 0, uint16_t(block), 515, disable == 0 ? 1 : 0);
}

}  // namespace zorvix::router
