// The start-up set-up that brings the boards to the description's state,
// and the device test objects the GUI asks for diagnosis.
#include <array>
#include <cstdio>
#include <thread>

#include "common/bus/TolkInternalMessage.h"
#include "zorvixrouter/manager/ZorvixFrameModel.h"
#include "zorvixrouter/manager/ZorvixManager.h"

namespace zorvix::router {

namespace {

// The root belongs to the caller; testBody returns a pointer into it, which must not be deleted
// separately.
cJSON* deviceTest() {
  cJSON* root = cJSON_CreateObject();
  cJSON_AddObjectToObject(root, "deviceTest");
  return root;
}

cJSON* testBody(cJSON* root) { return cJSON_GetObjectItemCaseSensitive(root, "deviceTest"); }

}  // namespace

void ZorvixManager::setupDeviceTest() {
  DeviceDescription& d = *description_;
  // A failed load selects the hardware path. The steps after either path are common to both and
  // come later because they use its result, such as the default reference standard for control bit
  // 0.
  if (!d.load()) setupFromHardware(d);
  else setupFromFile(d);
  frame_->setupFramesync();
  frameControl_->setControlBit0(d.getDefaultRefStd() != 0);
  frameControl_->setAlarmRelay(false, true);
  char firmware[16];
  // Sixteen bits give at most four hex digits, without leading zeros: low bits 0x0A3F become
  // "A3F".
  std::snprintf(firmware, sizeof firmware, "%X", unsigned(frameControl_->frameIdLowBits() & 0xFFFF));
  d.setFirmware(firmware);
  d.setFrameIdentity(uint32_t(detect_.frameType));
  std::fflush(stdout);
}

void ZorvixManager::setupFromHardware(DeviceDescription& d) {
  std::printf("ZX-TEST : Missing device file. Setup is base on detected HW...\n");
  std::array<uint32_t, 4> triggerWords{};
  // Up to ten tries with a pause after each failure. The words are zeroed after a failed read, so
  // partial data never reaches the description; if all ten fail, set-up goes on with four zeros.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (link_->qsliGet(0, 0, 9, 1, triggerWords.data(), 4) == 0) break;
    triggerWords.fill(0);
    std::this_thread::sleep_for(settings_.linkRetryPause);
  }
  // Must precede the presence update: run afterwards, the reset would leave both cards of each
  // slot empty again.
  d.resetAuxInfo();
  frame_->updateAuxCardPresence();
  d.loadDetectedHardware(triggerWords);
  // Without a file nothing loads the mixer: it gets the layout a file
  // without a usable mixer object gives, so that its strips take settings
  // before any partition configuration arrives.
  if (mixer::Mixer* mixer = frameMixer()) mixer->buildPartitions(1);
  setFanSpeedPercent(d.configuredFanPercent());
  frame_->setupFromHardware();
  madiCountdown_ = 7;
  d.setContainerVersion("1.0");
}

void ZorvixManager::setupFromFile(DeviceDescription& d) {
  std::printf("ZX-TEST : Setup is base on device file...\n");
  // Fans are loaded before the configured percentage is read and applied.
  d.loadFans();
  setFanSpeedPercent(d.configuredFanPercent());
  enableMvHeadsHook();
  // Null for any other frame model; the IO sizes are then not written, and the rest of the set-up
  // still runs.
  auto* model = dynamic_cast<ZorvixFrameModel*>(frame_.get());
  if (writer_ && model) {
    // Slots count from 1 to slotCount inclusive, and the writer addresses a board by its slot
    // name, not its number.
    for (int slot = 1; slot <= int(detect_.slotCount); ++slot)
      writer_->setBoardIoSize(model->frame().slotNames().getSlotNameOrUnknown(slot), uint32_t(d.getAuxAudioSize(slot)));
  }
  d.updateSlots();
  madiCountdown_ = 7;
  if (writer_) {
    writer_->writeAllChannelPairWords();
    writer_->writeAllChannelGroupWords();
  }
  frame_->setupFromDescription();
  // Comes before writeAllTriggers, so that the boards get the references as reset; on kFR5 the
  // loaded ones are kept and written.
  if (detect_.frameType != kFR5) d.resetTriggerRefs();
  if (writer_) writer_->writeAllTriggers();
  frame_->applyDescriptionSettings();
  lineSyncCountdown_ = 2;
}

cJSON* ZorvixManager::getDeviceTestGET() {
  sendDeviceParam(description_->createJSONTemperature());
  cJSON* root = deviceTest();
  cJSON_AddNumberToObject(testBody(root), "testGET", 2);
  // The status is refreshed before "Completed!" is added, so the answer reports finished work.
  frameControl_->updateStatus();
  updateFrameStatus();
  cJSON_AddStringToObject(testBody(root), "GET", "Completed!");
  return root;
}

cJSON* ZorvixManager::getDeviceTestSET() {
  sendDeviceParam(description_->createJSONTemperature());
  cJSON* root = deviceTest();
  // Nothing is written to a board here: apart from the temperature notice, the answer is fixed.
  cJSON_AddNumberToObject(testBody(root), "testSET", 1);
  cJSON_AddStringToObject(testBody(root), "SET", "Completed!");
  return root;
}

cJSON* ZorvixManager::getDeviceTestMISC() {
  sendDeviceParam(description_->createJSONTemperature());
  cJSON* root = deviceTest();
  // Both values are read at the moment of the request, one counter per scanner.
  cJSON_AddNumberToObject(testBody(root), "FrameThread", scannerCounter(Scanner::Frame));
  cJSON_AddNumberToObject(testBody(root), "IOThread", scannerCounter(Scanner::IOStatus));
  cJSON_AddStringToObject(testBody(root), "MISC", "Completed!");
  return root;
}

void ZorvixManager::sendDeviceTestDebug(const std::string& text) {
  // Uses the same envelope as the three answers above, but goes out as a notice without being
  // asked for.
  cJSON* root = deviceTest();
  cJSON_AddStringToObject(testBody(root), "DEBUG", text.c_str());
  sendDeviceParam(root);
}

}  // namespace zorvix::router
