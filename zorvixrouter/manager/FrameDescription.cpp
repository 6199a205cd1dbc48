/*
 * Joins the persisted device description to the live frame model, with an adapter for each
 * direction, so that neither needs the other's concrete type. Requests from the description find a
 * board by slot and fail softly when the slot is empty; reports from the IP boards travel back
 * through hooks. FrameDescription owns the description and both adapters, but knows no frame until
 * attachFrame succeeds, and its frame-dependent methods do nothing or return 0 before that.
 * Notifications and saves go to the owner given at construction, or to the built-in one.
 */
#include "zorvixrouter/manager/FrameDescription.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "zorvixrouter/hardware/FrameIds.h"
#include "zorvixrouter/manager/ZorvixFrameModel.h"

namespace zorvix::router {

// The reference is used after withTables has returned, so callers must stay on the threads that
// change the description.
std::vector<boards::ZorvixSlot>& DeviceInfoFrameView::slotRecords() {
  std::vector<boards::ZorvixSlot>* slots = nullptr;
  info_.withTables([&](deviceinfo::PortTables& tables) { slots = &tables.slots; });
  return *slots;
}

// The buffer follows the slot count. When the count changes, every entry restarts at 0, so older
// readings do not end up under another slot.
std::vector<int>& DeviceInfoFrameView::temperatures() {
  const size_t count = info_.getSlots().size();
  if (temperatures_.size() != count) temperatures_.assign(count, 0);
  return temperatures_;
}

// Does nothing until temperatures() has been called once, because the buffer is still empty.
void DeviceInfoFrameView::publishTemperatures() {
  for (size_t i = 0; i < temperatures_.size(); ++i) info_.setSlotTemperature(int(i), temperatures_[i]);
}

void FrameDescriptionView::fillNameTables(boards::SlotNameTable& slots, std::map<int, std::string>& fanNames) {
  slots = frame_.slotNames();
  std::map<int, std::string> indexToName, numberToName;
  std::map<std::string, int> nameToIndex, nameToNumber;
  // buildSlotTables fills five tables in one go; only the fan names are kept, and the four local
  // maps are dropped.
  frame_.buildSlotTables(indexToName, nameToIndex, numberToName, nameToNumber, fanNames);
}

std::string FrameDescriptionView::boardTypeName(int slotNumber) const {
  boards::ZorvixIOB* board = frame_.getBoard(slotNumber);
  return board ? board->getBoardTypeName() : std::string("blank");
}

int FrameDescriptionView::boardTypeCode(int slotNumber) const {
  boards::ZorvixIOB* board = frame_.getBoard(slotNumber);
  return board ? board->getBoardType() : 0;
}

void FrameDescriptionView::addBoardMember(int slotNumber, cJSON* slotObject) {
  // The description file keeps the streams' SDP texts.
  if (boards::ZorvixIOB* board = frame_.getBoard(slotNumber)) board->addPortStatusJSON(1, slotObject);
}

void FrameDescriptionView::readBoardMember(int slotNumber, const cJSON* slotObject) {
  if (boards::ZorvixIOB* board = frame_.getBoard(slotNumber)) board->applyPortStatusJSON(slotObject);
}

// Starts from a newly constructed settings object, not from the frame's current settings, so the
// two are not merged here.
void FrameDescriptionView::applySystemPtp(const cJSON* object) {
  boards::ZorvixIPSysPTP settings;
  settings.loadFromJSON(object);
  frame_.setSystemPTP(settings);
}

// Returns -1 when the slot has no board; otherwise the result is the board's own.
int FrameDescriptionView::addStream(const std::string& slot, const std::string& port, int direction,
                                    const boards::ZorvixIOStream& stream) {
  boards::ZorvixIOB* board = frame_.getBoardByName(slot);
  if (!board) return -1;
  // The board takes a non-const pointer, so it gets a private copy of the kind that fits the
  // direction. The copy is freed on return, so the board must not keep the pointer.
  auto copy = boards::makeIOStream(direction);
  copy->copyFrom(stream);
  return board->addStream(port, direction, copy.get());
}

// False means either that the slot has no board or that the board refused the update; callers
// cannot tell which.
bool FrameDescriptionView::updateStreamByPortId(const std::string& slot, const std::string& port, int direction,
                                                const std::string& portId, const boards::ZorvixIOStream& stream) {
  boards::ZorvixIOB* board = frame_.getBoardByName(slot);
  if (!board) return false;
  auto copy = boards::makeIOStream(direction);
  copy->copyFrom(stream);
  return board->updateStreamByPortId(port, direction, portId, copy.get());
}

bool FrameDescriptionView::deleteStreamByPortId(const std::string& slot, const std::string& port, int direction,
                                                const std::string& portId) {
  boards::ZorvixIOB* board = frame_.getBoardByName(slot);
  return board && board->deleteStreamByPortId(port, direction, portId);
}

// Without a board in the slot, `out` stays as the caller passed it.
bool FrameDescriptionView::getPortPTP(const std::string& slot, const std::string& port, boards::PTPInfo& out) {
  boards::ZorvixIOB* board = frame_.getBoardByName(slot);
  return board && board->getPortPTP(port, out);
}

bool FrameDescriptionView::setPortPTP(const std::string& slot, const std::string& port,
                                      const boards::PTPInfo& settings) {
  boards::ZorvixIOB* board = frame_.getBoardByName(slot);
  return board && board->setPortPTP(port, settings);
}

bool FrameDescriptionView::getPortNetAddress(const std::string& slot, const std::string& port,
                                             boards::NetAddress& out) {
  boards::ZorvixIOB* board = frame_.getBoardByName(slot);
  return board && board->getPortNetAddress(port, out);
}

bool FrameDescriptionView::setPortNetAddress(const std::string& slot, const std::string& port,
                                             const boards::NetAddress& address) {
  boards::ZorvixIOB* board = frame_.getBoardByName(slot);
  return board && board->setPortNetAddress(port, address);
}

// The hooks capture plain pointers to the description and the frame, so both must outlive every
// board that uses these options.
void attachIpBoardHooks(boards::IpBoardOptions& options, deviceinfo::DeviceInfo& info, frame::ZorvixFrame& frame) {
  deviceinfo::DeviceInfo* description = &info;
  frame::ZorvixFrame* f = &frame;
  options.portStatusChanged = [description, f](const std::string& slot, const std::string& port) {
    boards::ZorvixIOB* board = f->getBoardByName(slot);
    // The cast gives null for an empty slot and for a board that is not an IP board, and either
    // way no status is reported.
    auto* ip = dynamic_cast<boards::ZorvixIP*>(board);
    int status = 1;
    std::string text;
    if (ip && ip->getPortStatus(port, status, text)) description->notifyIpPortStatus(slot, port, status, text);
  };
  options.streamChanged = [description](const std::string& slot, const std::string& port,
                                        const boards::ZorvixIOStream& stream) {
    description->notifyIpStreamChange(slot, port, stream);
  };
  options.systemPtp = [f] { return f->getSystemPTP(); };
  options.storedEmberPort = [description, f](uint32_t port) {
    // The GUI is told only when the frame reports success for the port.
    if (f->setEmberPort(port)) description->sendIpNotification(description->createJSONPluffEmberPort(port));
  };
  options.portNetworkChanged = [description](const std::string& slot, const std::string& port,
                                             const boards::NetAddress& address) {
    // The JSON object is built only while a GUI is watching, which spares the work otherwise.
    if (description->isGuiWatching()) {
      description->sendIpNotification(description->createJSONPluffNet(slot, port, address));
    }
  };
  options.streamListChanged = [description](cJSON* object) { description->notifyDeviceSlot(object); };
  options.slotIndex = [description](const std::string& slot) { return int(description->getSlotIndex(slot)); };
  options.scheduleSave = [description] { description->scheduleSave(); };
}

// Takes over `param` in every case: it is deleted here when there is no client and handed to the
// message otherwise, so the caller must not use or free it afterwards.
void ManagerInfoOwner::sendDeviceNotification(cJSON* param) {
  if (param == nullptr) return;
  if (client_ == nullptr) {
    cJSON_Delete(param);
    return;
  }
  NOTMessage message("device", "param", param);
  client_->sendMessage(message);
}

void ManagerInfoOwner::scheduleSave() {
  // info_ is null until FrameDescription's constructor body runs and again from its destructor on;
  // a save requested then is dropped.
  if (info_ != nullptr && info_->save(true) != 0) zlog(LOG_ERR, "deviceInfo: the description could not be saved");
}

void ManagerInfoOwner::writeRefMismatch(bool mismatch) {
  // Only a kFR5 frame gets this write. The null tests come first because frameId() is called
  // through the pointer.
  if (link_ == nullptr || frameControl_ == nullptr || frameControl_->frameId() != kFR5) return;
  link_->qsliSet(0, 0, 15, 0, mismatch ? 256 : 0);
}

// Members are built in their declaration order, so owner_ already exists when info_ receives its
// address. owner_ learns of info_ only in the body, once info_ is complete.
FrameDescription::FrameDescription(ITolkInternalClient* client, ZorvixQSLIDirect* link,
                                   ZorvixFrameControlInterface* frameControl, const std::string& path,
                                   deviceinfo::DeviceInfoOwner* owner)
    : link_(link),
      owner_(client, link, frameControl),
      info_(path, frameControl, owner != nullptr ? owner : &owner_),
      view_(info_) {
  owner_.setDescription(&info_);
}

// info_ is destroyed before owner_, so the link is cut first; a save requested during that
// destruction finds null and does nothing.
FrameDescription::~FrameDescription() { owner_.setDescription(nullptr); }

// A model of another type is ignored without an error, and frame_ stays null.
void FrameDescription::attachFrame(FrameModel& model) {
  auto* zorvixModel = dynamic_cast<ZorvixFrameModel*>(&model);
  if (zorvixModel == nullptr) return;
  frame_ = &zorvixModel->frame();
  frameView_ = std::make_unique<FrameDescriptionView>(*frame_, zorvixModel->mixer());
  info_.attachFrame(frameView_.get());
  frame::ZorvixFrame::IpDescriptionHooks hooks;
  // Both hooks capture `this`, so the frame must not call them after this object is gone. The
  // change record is local, and nothing reads it after the call.
  hooks.settingsApplied = [this](const cJSON* item, int result) {
    deviceinfo::DeviceChange change;
    info_.handleSETDevicePluffSystem(item, change, result != 0);
  };
  hooks.streamsApplied = [this](cJSON* body) { info_.handleSETPluffIOStreams(body); };
  frame_->setIpDescriptionHooks(std::move(hooks));
}

uint32_t FrameDescription::getAlarmType(int n) const {
  const std::vector<deviceinfo::Alarm> alarms = info_.getAlarms();
  // The sign is tested before the cast, since a negative index would become a huge size_t. An
  // index out of range gives 0.
  return n >= 0 && size_t(n) < alarms.size() ? alarms[size_t(n)].type : 0;
}

bool FrameDescription::setHvkiDetails(bool card0Status, int mode) {
  deviceinfo::DeviceInfo::HvkiPair cards = info_.getHvkiDetails();
  cards.first.state = card0Status ? 1 : 0;
  cards.second.state = mode;
  return info_.setHvkiDetails(cards);
}

bool FrameDescription::setControllerTemperature(int32_t t) {
  info_.setControllerTemperature(t);
  return true;
}

void FrameDescription::refreshBoardTemperatures() {
  if (frame_ == nullptr) return;
  // The frame writes its readings into view_'s buffer through temperatures(), so publishing has to
  // come second or the previous readings would go out.
  frame_->updateBoardTemperatures();
  view_.publishTemperatures();
}

void FrameDescription::updateSlots() {
  // The slot records come first because the port tables are rebuilt to match them.
  info_.updateSlots();
  info_.updatePortTables(true);
}

int FrameDescription::getAuxAudioSize(int slot) const {
  if (frame_ == nullptr) return 0;
  const std::string name = frame_->slotNames().getSlotNameOrUnknown(slot);
  // An unknown slot still gets a placeholder name, so the name is looked up again and must lead
  // back to the same number before it is used.
  if (frame_->slotNames().findSlotIndex(name) != slot) return 0;
  return int(info_.getAudioSizeForSlot(name));
}

void FrameDescription::setContainerVersion(const std::string& version) {
  char* end = nullptr;
  const double value = std::strtod(version.c_str(), &end);
  // Only the leading number counts: "2.5-rc" sets 2.5 and "1.2.3" sets 1.2. Text that does not
  // start with a number leaves the version unchanged.
  if (end != version.c_str()) info_.setVersion(value);
}

void FrameDescription::setFrameIdentity(uint32_t) {
  if (frame_ != nullptr) frame_->publishBoardRevisions();
}

}  // namespace zorvix::router
