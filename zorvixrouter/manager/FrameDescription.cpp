#include "zorvixrouter/manager/FrameDescription.h"

#include <array>
#include <cstdio>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "platform/Log.h"
#include "zorvixrouter/hardware/FrameIds.h"
#include "zorvixrouter/manager/ZorvixFrameModel.h"

namespace zorvix::router {

std::vector<boards::ZorvixSlot>& DeviceInfoFrameView::slotRecords() {
  std::vector<boards::ZorvixSlot>* slots = nullptr;
  info_.withTables([&](deviceinfo::PortTables& tables) { slots = &tables.slots; });
  return *slots;
}

std::vector<int>& DeviceInfoFrameView::temperatures() {
  const size_t count = info_.getSlots().size();
  if (temperatures_.size() != count) temperatures_.assign(count, 0);
  return temperatures_;
}

void DeviceInfoFrameView::publishTemperatures() {
  for (size_t i = 0; i < temperatures_.size(); ++i) info_.setSlotTemperature(int(i), temperatures_[i]);
}

void FrameDescriptionView::fillNameTables(boards::SlotNameTable& slots, std::map<int, std::string>& fanNames) {
  slots = frame_.slotNames();
  std::map<int, std::string> indexToName, numberToName;
  std::map<std::string, int> nameToIndex, nameToNumber;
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
  if (info_ != nullptr && info_->save(true) != 0) zlog(LOG_ERR, "deviceInfo: the description could not be saved");
}

void ManagerInfoOwner::writeRefMismatch(bool mismatch) {
  if (link_ == nullptr || frameControl_ == nullptr || frameControl_->frameId() != kFR5) return;
  link_->qsliSet(0, 0, 15, 0, mismatch ? 256 : 0);
}

FrameDescription::FrameDescription(ITolkInternalClient* client, ZorvixQSLIDirect* link,
                                   ZorvixFrameControlInterface* frameControl, const std::string& path)
    : link_(link), owner_(client, link, frameControl), info_(path, frameControl, &owner_), view_(info_) {
  owner_.setDescription(&info_);
}

FrameDescription::~FrameDescription() { owner_.setDescription(nullptr); }

void FrameDescription::attachFrame(FrameModel& model) {
  auto* zorvixModel = dynamic_cast<ZorvixFrameModel*>(&model);
  if (zorvixModel == nullptr) return;
  frameView_ = std::make_unique<FrameDescriptionView>(zorvixModel->frame());
  info_.attachFrame(frameView_.get());
  if (info_.load() == 0) return;
  std::printf("deviceInfo: building the description from the hardware\n");
  std::array<uint32_t, 4> triggers{};
  if (link_ != nullptr) {
    for (size_t i = 0; i < triggers.size(); ++i) {
      if (link_->qsliGet(0, 0, 9, uint32_t(i + 1), &triggers[i], 1) != 0) triggers[i] = 0;
    }
  }
  info_.loadDetectedHardware(triggers);
  if (info_.save(false) != 0) zlog(LOG_ERR, "deviceInfo: the description could not be saved");
}

}  // namespace zorvix::router
