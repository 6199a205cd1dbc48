/*
 * Runs the panel as a state machine that tick advances. Each step first serves what was flagged (a
 * reinitialisation, the Ethernet LEDs), then the home alternation and the wave LED, then lets the
 * current state use the keys or its timer, and finally redraws once if asked. Bus calls change the
 * device or the alarm list and set flags, and the next tick picks these up. The open editor refers
 * to a parameter inside the device, so both are used under the device mutex.
 */
#include "frontpaneld/engine/LCDUI.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "common/util/Utilities.h"
#include "frontpaneld/editors/ParamEditorFactory.h"

namespace zorvix::frontpanel {
namespace {

constexpr int kHomeAlternateMs = 2000;
constexpr int kInitRetryMs = 2000;
constexpr int kInactivityMs = 10000;
constexpr int kReinitDelayMs = 1000;
constexpr int kResultMessageMs = 500;

std::string fit(const std::string& text, size_t width) { return text.substr(0, std::min(text.size(), width)); }

}  // namespace

const char* LCDUI::frameTypeName(int type) {
  switch (type) {
    case 1: return "Zorvix_1RU";
    case 2: return "Zorvix_2RU";
    case 3: return "Zorvix_5RU";
    case 8: return "ZorvixNS_1RU";
    case 9: return "ZorvixNS_2RU";
    case 10: return "Zorvicore";
    case 11: return "Unknown";
    default: return "??";
  }
}

// Members are set up in the order of their declaration, which this list relies on: log_ reads the
// member settings_, not the moved-from argument, and current_ copies root_.
LCDUI::LCDUI(const MenuStructure& menus, const std::string& configuration, FrontPanel& panel,
             const DisplayConfiguration& display, PanelRequests& requests, LCDUISettings settings)
    : panel_(panel),
      display_(display),
      requests_(requests),
      settings_(std::move(settings)),
      log_("lcdui", settings_.log),
      root_(menus.find(configuration)),
      current_(root_),
      wave_(display, [this](const RgbColour& c) { setWaveColour(c); }) {
  if (!root_) throw std::runtime_error("Error loading configuration: " + configuration + ". Aborting.");
  if (root_->getVisibleChildren().empty()) throw std::runtime_error("Empty configuration: " + configuration + ". Aborting.");
  homeAlternateTimer_.start(kHomeAlternateMs);
  initRetryTimer_.start(kInitRetryMs);
}

// Calls on the editor are made under the device lock, so it is also released under it.
LCDUI::~LCDUI() {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  editor_.reset();
}

// ---- bus side -------------------------------------------------------------

void LCDUI::buildInitRequests() {
  // The lists are built once and then resent by each retry; building them again would append every
  // name a second time.
  if (!initRequests_.empty()) return;
  for (const QLPObject* child : root_->getChildren()) {
    const auto* group = static_cast<const LCDMenuObject*>(child);
    if (group->getName() != "Init" || !group->isHidden()) continue;
    for (const QLPObject* item : group->getChildren()) {
      const auto* leaf = static_cast<const LCDMenuObject*>(item);
      std::printf("device: %s\n", leaf->getOID().getBase().c_str());
      std::printf("oid: %s\n", leaf->getOID().getName().c_str());
      initRequests_[leaf->getOID().getBase()].push_back(leaf->getOID().getName());
      // The leaf's name is the key the home screen looks up, such as "system.frameName", and its
      // OID says where the value comes from. An Init group has to name both home keys, or the
      // panel stays in kStartingUp. A leaf without a name is requested but not mapped.
      if (!leaf->getName().empty()) homeParamMap_[leaf->getName()] = leaf->getOID().toString();
    }
  }
  // The built-in list serves configurations whose menu gives no Init items.
  if (!initRequests_.empty()) return;
  printTimestamp();
  std::printf("LCD requestHomeValues\n");
  initRequests_["system"] = {"ipAddress", "frameName", "ethPort1Status", "ethPort2Status", "frameType"};
  homeParamMap_["system.ipAddress"] = "system.ipAddress";
  homeParamMap_["system.frameName"] = "system.frameName";
}

void LCDUI::sendInitRequests() {
  // One GET goes out for each base path and carries all its names. The body owns the nodes added
  // to it and frees them with itself.
  for (const auto& [path, names] : initRequests_) {
    CJSONPtr body(cJSON_CreateObject());
    cJSON* descriptor = cJSON_AddObjectToObject(body.get(), "paramDescriptor");
    cJSON* list = cJSON_AddArrayToObject(descriptor, "objectName");
    for (const std::string& name : names) cJSON_AddItemToArray(list, cJSON_CreateString(name.c_str()));
    requests_.sendGet(path, body.get());
  }
}

void LCDUI::init() {
  // Both the bus thread and the retry in tick come here; the mutex keeps them from filling the
  // maps at the same time.
  std::lock_guard<std::mutex> lock(initMutex_);
  buildInitRequests();
  sendInitRequests();
}

void LCDUI::requestParam(const LCDMenuObject& leaf) {
  CJSONPtr body(cJSON_CreateObject());
  cJSON* descriptor = cJSON_AddObjectToObject(body.get(), "paramDescriptor");
  cJSON* list = cJSON_AddArrayToObject(descriptor, "objectName");
  cJSON_AddItemToArray(list, cJSON_CreateString(leaf.getOID().getName().c_str()));
  cJSON_AddStringToObject(cJSON_AddObjectToObject(descriptor, "arguments"), "menuType", settings_.menuType.c_str());
  requests_.sendGet(leaf.getOID().getBase(), body.get());
}

void LCDUI::sendParamSet(const QLPParam& param) {
  CJSONPtr body(cJSON_CreateObject());
  cJSON* values = cJSON_AddObjectToObject(body.get(), "param");
  cJSON* value = param.getValue() ? param.getValue()->toJSON() : nullptr;
  // The body takes over the value's JSON. A parameter without a value is sent as null, so its name
  // is still in the request.
  cJSON_AddItemToObject(values, param.getOID().getName().c_str(), value ? value : cJSON_CreateNull());
  requests_.sendSet(param.getOID().getBase(), body.get());
}

void LCDUI::updateParam(const QLPOID& oid, const cJSON* item) {
  if (!item) return;
  std::lock_guard<std::mutex> lock(deviceMutex_);
  QLPParam* param = device_.findParam(oid);
  if (!param) {
    auto created = std::make_unique<QLPParam>(oid);
    // A new parameter needs a whole descriptor object; a bare value for an unknown OID is dropped.
    if (!cJSON_IsObject(item) || created->loadFromJSON(item) != 0) return;
    // Set after loading, so that the parameter is filed under the OID this update came for.
    created->setOID(oid);
    std::printf("Added Param: %s\n", oid.toString().c_str());
    param = created.get();
    // The device takes ownership here, and param stays valid for the lines below.
    device_.addParam(created.release());
    param->setListener(this);
    // The listener was not yet attached while the descriptor loaded, so the first value is
    // reported by hand.
    onParamChanged(param);
  }
  const cJSON* value = cJSON_IsObject(item) ? cJSON_GetObjectItemCaseSensitive(item, "value") : nullptr;
  // Both {"value": 5} and a bare 5 set 5; an object without "value" leaves the value as it is.
  if (value || !cJSON_IsObject(item)) param->setValue(value ? value : item);
  if (editor_ && editor_->param().getOID() == oid) editor_->refresh();
}

// updateParam calls this with the device mutex held, and that mutex is not recursive: locking it
// here would deadlock. So this just sets flags and the atomic frame type, and leaves the drawing
// to tick.
void LCDUI::onParamChanged(QLPParam* param) {
  const std::string oid = param->getOID().toString();
  if (oid == "system.ethPort1Status" || oid == "system.ethPort2Status") requestEthernetLedUpdate();
  int64_t value = 0;
  if (oid == "system.frameType" && integerOf(param, value)) {
    // Other values, 10 for instance, leave the earlier type in place, and that one is printed.
    if (value == 1 || value == 2 || value == 3 || value == 8 || value == 9) frameType_ = static_cast<int>(value);
    std::printf("frameType=%s\n", frameTypeName(frameType_));
    requestEthernetLedUpdate();
  }
  requestRedraw();
}

void LCDUI::addAlarm(const TLKAlarm& alarm) {
  alarms_.addOrUpdate(alarm);
  {
    std::lock_guard<std::mutex> lock(redrawMutex_);
    homePhase_ = 1;
    homeAlternateTimer_.start(kHomeAlternateMs);
  }
  requestRedraw();
}

void LCDUI::requestRedraw() {
  std::lock_guard<std::mutex> lock(redrawMutex_);
  redraw_ = true;
}

void LCDUI::requestEthernetLedUpdate() {
  std::lock_guard<std::mutex> lock(ethernetMutex_);
  ethernetUpdate_ = true;
}

// Only a flag is set, because reinitTimer_ has no lock and belongs to the UI thread.
void LCDUI::requestPeripheralReinit() { reinitRequested_ = true; }

// ---- the step ---------------------------------------------------------------

bool LCDUI::homeValuesKnown() {
  // The device mutex comes before initMutex_, as in drawHomeScreen; the opposite order in one of
  // them could deadlock.
  std::lock_guard<std::mutex> lock(deviceMutex_);
  std::lock_guard<std::mutex> initLock(initMutex_);
  auto name = homeParamMap_.find("system.frameName");
  auto address = homeParamMap_.find("system.ipAddress");
  return name != homeParamMap_.end() && address != homeParamMap_.end() && device_.findParam(name->second) &&
         device_.findParam(address->second);
}

void LCDUI::tick(const std::vector<ButtonEvent>& events, int elapsedMs) {
  // Reading and clearing in one atomic step loses no request. Another one during the delay starts
  // the second anew.
  if (reinitRequested_.exchange(false)) reinitTimer_.start(kReinitDelayMs);
  if (reinitTimer_.tick(elapsedMs)) {
    std::printf("Re-Init Peripherals\n");
    panel_.reinitPeripherals(display_);
    // Without both home values there is no home screen to show yet.
    state_ = homeValuesKnown() ? kHome : kStartingUp;
    wave_.showSeverityColour();
    requestRedraw();
    requestEthernetLedUpdate();
  }
  bool ethernet;
  {
    std::lock_guard<std::mutex> lock(ethernetMutex_);
    // The flag is cleared before the LEDs are written, so a change that arrives meanwhile is
    // served in the next step.
    ethernet = ethernetUpdate_;
    ethernetUpdate_ = false;
  }
  if (ethernet) updateEthernetLeds();
  {
    std::lock_guard<std::mutex> lock(redrawMutex_);
    if (homeAlternateTimer_.tick(elapsedMs)) {
      // Away from the home screen the phase stands still while the timer keeps restarting.
      if (state_ == kHome) {
        homePhase_ ^= 1;
        redraw_ = true;
      }
      homeAlternateTimer_.start(kHomeAlternateMs);
    }
  }
  wave_.step(alarms_, elapsedMs);

  switch (state_) {
    case kMessage:
      // Keys pressed while a message shows are ignored.
      if (messageTimer_.tick(elapsedMs)) {
        state_ = savedState_;
        requestRedraw();
      }
      break;
    case kStartingUp:
      // Values may arrive at any time, so they are checked in every step; the GETs are repeated
      // every 2000 ms, about 100 steps of 20 ms.
      if (homeValuesKnown()) {
        state_ = kHome;
        wave_.showSeverityColour();
        requestRedraw();
      } else if (initRetryTimer_.tick(elapsedMs)) {
        initRetryTimer_.start(kInitRetryMs);
        init();
      }
      break;
    case kEditing: {
      EditResult result;
      {
        // updateParam may refresh the editor from the bus thread, hence the lock. It ends before
        // handleEditResult, which takes the same mutex again.
        std::lock_guard<std::mutex> lock(deviceMutex_);
        result = editor_ ? editor_->handleButtons(events, elapsedMs) : EditExit;
      }
      handleEditResult(result);
      break;
    }
    case kHome:
    case kMenu:
      if (!events.empty()) {
        // Inactivity is counted in steps without events; each event handled restarts it.
        for (const ButtonEvent& e : events) handleEvent(e);
      } else if (state_ == kMenu && inactivityTimer_.tick(elapsedMs)) {
        state_ = kHome;
        requestRedraw();
        wave_.showSeverityColour();
      }
      break;
  }

  bool draw;
  {
    std::lock_guard<std::mutex> lock(redrawMutex_);
    draw = redraw_;
    redraw_ = false;
  }
  if (draw) redraw();
}

void LCDUI::handleEvent(const ButtonEvent& e) {
  if (state_ != kHome && state_ != kMenu) return;  // an earlier event opened an editor
  inactivityTimer_.start(kInactivityMs);
  const bool pressOrRepeat = e.kind == kPress || e.kind == kRepeat;
  if (state_ == kHome) {
    // The key that leaves the home screen is used up by that and does not also move or select. The
    // group and the window are kept, so the menu reopens where it was left.
    if (pressOrRepeat && e.button != kLeft) {
      state_ = kMenu;
      requestRedraw();
    }
    return;
  }
  const bool acts = (e.kind == kPress && e.button >= kDown && e.button <= kCentre) ||
                    (e.kind == kRepeat && e.button >= kDown && e.button <= kRight);
  if (!acts) return;
  bool changed = false;
  switch (e.button) {
    case kDown: changed = moveDown(); break;
    case kUp: changed = moveUp(); break;
    case kLeft: changed = goBack(); break;
    default: changed = select(); break;
  }
  if (changed) requestRedraw();
}

void LCDUI::handleEditResult(EditResult result) {
  switch (result) {
    case EditSet: {
      // showMessage saves the current state as the one to return to, so kMenu must be set before
      // it; otherwise the message would end in kEditing without an editor.
      state_ = kMenu;
      {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        // The request is built from the editor's parameter, so it goes out before the editor is
        // released.
        if (editor_) sendParamSet(editor_->param());
        editor_.reset();
      }
      showMessage("SET", kResultMessageMs);
      break;
    }
    case EditCancel: {
      state_ = kMenu;
      showMessage("CANCEL", kResultMessageMs);
      std::lock_guard<std::mutex> lock(deviceMutex_);
      editor_.reset();
      requestRedraw();
      break;
    }
    case EditExit: {
      state_ = kMenu;
      std::lock_guard<std::mutex> lock(deviceMutex_);
      editor_.reset();
      requestRedraw();
      break;
    }
    default:
      break;
  }
}

// ---- menu ---------------------------------------------------------------------

std::vector<LCDMenuObject*> LCDUI::visibleChildren() const {
  std::vector<LCDMenuObject*> out;
  for (QLPObject* o : current_->getVisibleChildren()) out.push_back(static_cast<LCDMenuObject*>(o));
  return out;
}

bool LCDUI::moveDown() { return window_.moveDown(visibleChildren().size()); }
bool LCDUI::moveUp() { return window_.moveUp(); }

bool LCDUI::goBack() {
  if (current_->getParent()) {
    current_ = static_cast<const LCDMenuObject*>(current_->getParent());
    // The parent opens with a fresh window; the position it had before is not remembered.
    window_ = MenuWindow{};
  } else {
    state_ = kHome;
  }
  return true;
}

// The result tells handleEvent whether to redraw the menu. It is also false when an editor opens,
// since start() does that drawing.
bool LCDUI::select() {
  const auto items = visibleChildren();
  if (window_.selected >= items.size()) return false;
  const LCDMenuObject* item = items[window_.selected];
  const auto wait = [this] { std::this_thread::sleep_for(std::chrono::milliseconds(settings_.selectWaitMs)); };
  if (item->isLeaf()) {
    {
      std::lock_guard<std::mutex> lock(deviceMutex_);
      if (!device_.findParam(item->getOID())) return false;
    }
    requestParam(*item);
    wait();  // for the answer; the bus thread needs the device meanwhile
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // Looked up again, because the lock was released during the wait and the bus thread could
    // change the device.
    QLPParam* param = device_.findParam(item->getOID());
    if (!param) return false;
    auto editor = createEditor(*param, panel_);
    if (!editor) return false;  // no editor for its type: stay in the menu
    editor_ = std::move(editor);
    state_ = kEditing;
    editor_->start();
    return false;
  }
  // A group whose items are all hidden would show nothing: it is not entered.
  if (item->getVisibleChildren().empty()) return false;
  bool requested = false;
  for (QLPObject* o : item->getVisibleChildren()) {
    const auto* leaf = static_cast<const LCDMenuObject*>(o);
    // Unknown leaves are requested so that the menu can show their bus names; until those arrive
    // redrawMenu uses the labels of the menu file.
    if (!leaf->isLeaf()) continue;
    bool known;
    {
      std::lock_guard<std::mutex> lock(deviceMutex_);
      known = device_.findParam(leaf->getOID()) != nullptr;
    }
    if (!known) {
      requestParam(*leaf);
      requested = true;
    }
  }
  // One wait covers all requests: five unknown leaves cost 100 ms by default, not 500.
  if (requested) wait();
  current_ = item;
  window_ = MenuWindow{};
  return true;
}

// ---- drawing --------------------------------------------------------------------

void LCDUI::redraw() {
  // A request served during a message or an edit draws nothing. It is not lost to the user, as the
  // end of a message requests a new one.
  switch (state_) {
    case kStartingUp: showStartingUp(); break;
    case kHome: drawHomeScreen(); break;
    case kMenu: redrawMenu(); break;
    default: break;
  }
}

void LCDUI::writeRow(int row, const std::string& text) {
  panel_.lcdWriteLine(row, text);
  log_.log("LCD row(" + std::to_string(row) + "): " + text);
}

void LCDUI::setWaveColour(const RgbColour& colour) {
  panel_.setWaveLedColour(display_.waveLedSelect(), colour);
  log_.log("WAVE LED: " + formatColour(colour));
}

void LCDUI::showStartingUp() {
  panel_.lcdClear();
  writeRow(0, "Starting up...");
  setWaveColour(display_.startingUpColour());
}

void LCDUI::drawHomeScreen() {
  std::string line1, line2;
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    int phase;
    {
      std::lock_guard<std::mutex> redrawLock(redrawMutex_);
      phase = homePhase_;
    }
    std::map<std::string, std::string> home;
    {
      std::lock_guard<std::mutex> initLock(initMutex_);
      // With a copy, operator[] on a missing key below adds an entry to the copy and not to the
      // shared map.
      home = homeParamMap_;
    }
    // The alarm needs both its phase and an active alarm; without one, the frame name stays in
    // both phases.
    if (alarms_.colouring().activeCount > 0 && phase == 1) {
      line1 = alarms_.nextToShow().message();
    } else if (QLPParam* name = device_.findParam(home["system.frameName"]); name && name->getValue()) {
      line1 = name->getValue()->toString();
    }
    if (QLPParam* address = device_.findParam(home["system.ipAddress"])) {
      // The value as its editor shows it; a type without one, as its text.
      struct NoLcd : LcdOutput {
        void lcdWriteLine(int, const std::string&) override {}
        void lcdPutChar(int, int, char) override {}
      } none;
      if (auto editor = createEditor(*address, none)) line2 = editor->formatValue(false);
      else if (address->getValue()) line2 = address->getValue()->toString();
    }
  }
  writeRow(0, fit(line1, 16));
  writeRow(1, fit(line2, 15));
}

void LCDUI::redrawMenu() {
  const auto items = visibleChildren();
  window_.fit(items.size());
  if (items.empty()) {
    std::printf("EMPTY GROUPS: menuPos=%zu, viewPos=%zu, currentMent=%s\n", window_.selected, window_.top,
                current_->getName().c_str());
    return;
  }
  for (int line = 0; line < 2; ++line) {
    const size_t i = window_.top + line;
    if (i >= items.size()) {
      writeRow(1, std::string());
      break;
    }
    const LCDMenuObject* item = items[i];
    std::string label = item->label();
    if (item->isLeaf()) {
      std::lock_guard<std::mutex> lock(deviceMutex_);
      // The name known from the bus takes precedence over the label in the menu file.
      if (const QLPParam* param = device_.findParam(item->getOID())) label = param->getName();
    }
    // The marker takes one of the 16 columns, which leaves 15 for the label.
    writeRow(line, fit((i == window_.selected ? ">" : " ") + label, 16));
  }
}

void LCDUI::showMessage(const std::string& text, int ms) {
  writeRow(1, fit(text, 16));
  savedState_ = state_;
  state_ = kMessage;
  messageTimer_.start(ms);
}

void LCDUI::updateEthernetLeds() {
  // Read once, so both ports use the same layout even if the bus thread changes the type
  // meanwhile.
  const int type = frameType_;
  for (int port = 1; port <= 2; ++port) {
    // For types 2 and 9, port 1 is LED 3 and port 2 is LED 2; for the others, port 1 is LED 0 and
    // port 2 is LED 1.
    const int led = (type == 2 || type == 9) ? (port == 1 ? 3 : 2) : port - 1;
    // Black stays for a status that is unknown or neither 1 nor 2, which turns the LED off.
    RgbColour colour{0, 0, 0};
    {
      std::lock_guard<std::mutex> lock(deviceMutex_);
      int64_t status = 0;
      if (integerOf(device_.findParam("system.ethPort" + std::to_string(port) + "Status"), status)) {
        if (status == 1) colour = display_.activeEthernetColour();
        else if (status == 2) colour = display_.standbyEthernetColour();
      }
    }
    panel_.setEthernetLedColour(led, colour);
    log_.log(std::string("ETH LED(") + (led == 0 ? "0" : "1") + "): " + formatColour(colour));
  }
}

}  // namespace zorvix::frontpanel
