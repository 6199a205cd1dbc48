// The frame's status as the user interface follows it: the setters the
// scanners call, the "params.frame..." notification builders, the
// temperature limits and summary, the alarm rules and the HVKI cards.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"

namespace zorvix::deviceinfo {

namespace {

// {"deviceInfo": {"oid": oid, "data": data}}
cJSON* frameParam(const std::string& oid, cJSON* data) {
  // The data item passes into the new object, so the caller gives up its pointer and has just the
  // returned outer object to delete.
  cJSON* inner = cJSON_CreateObject();
  cJSON_AddStringToObject(inner, "oid", oid.c_str());
  cJSON_AddItemToObject(inner, "data", data);
  cJSON* outer = cJSON_CreateObject();
  cJSON_AddItemToObject(outer, "deviceInfo", inner);
  return outer;
}

// A double holds every 32-bit integer exactly, signed or unsigned, so values above 2147483647 also
// come through these two helpers unchanged.
cJSON* signedNumber(int32_t value) { return cJSON_CreateNumber(static_cast<double>(value)); }
cJSON* unsignedNumber(uint32_t value) { return cJSON_CreateNumber(static_cast<double>(value)); }

template <typename List>
bool inList(const List& list, int n) {
  // The sign is tested before the cast because -1 would turn into a huge size_t. The answer holds
  // only while the list keeps its size, so callers hold the lock that guards the list.
  return n >= 0 && static_cast<std::size_t>(n) < list.size();
}

template <typename Value>
bool store(Value& field, Value value) {
  // False means that the field already held the value. The setters pass this on, so their false
  // covers both "no such entry" and "nothing changed".
  if (field == value) return false;
  field = value;
  return true;
}

// The trigger field a key names; null for any other key.
uint32_t* triggerField(Trigger& trigger, const std::string& key) {
  // The pointer leads into the trigger that was passed in. Writers pass the list's own element and
  // use the pointer while they hold triggerMutex_; readers pass a copy.
  if (key == "format") return &trigger.format;
  if (key == "ref") return &trigger.ref;
  if (key == "custom") return &trigger.custom;
  if (key == "detected") return &trigger.detected;
  return nullptr;
}

bool validHvkiIndex(const char* function, int n) {
  if (n == 0 || n == 1) return true;
  std::printf("Error in %s: bad index:%d\n", function, n);
  return false;
}

std::string twoCards(const DeviceInfo::HvkiPair& cards) { return cards.first.toString() + cards.second.toString(); }

}  // namespace

// ---- builders -------------------------------------------------------------------

cJSON* DeviceInfo::createJSONPsuStatus(int n) const {
  auto guard = lock();
  // A position outside the list gives an empty object instead of a null pointer. The caller owns
  // that object as it would a full one.
  if (!inList(psus_, n)) return cJSON_CreateObject();
  return frameParam("params.frame.psu." + std::to_string(n) + ".status", signedNumber(psus_[n].state));
}

cJSON* DeviceInfo::createJSONFanParam(const std::string& key, int n) const {
  auto guard = lock();
  if (!inList(fans_, n)) return cJSON_CreateObject();
  const Fan& fan = fans_[n];
  // Any key other than kFanState reports fasterThanMinSpeed, under the name the caller gave.
  return frameParam("params.frame.fans." + std::to_string(n) + "." + key,
                    signedNumber(key == FrameParamKeys::kFanState ? fan.state : fan.fasterThanMinSpeed));
}

cJSON* DeviceInfo::createJSONFrameParam(const std::string& key, int32_t value) const {
  // No lock is taken because the value comes from the caller and no member is read.
  return frameParam("params.frame." + key, signedNumber(value));
}

cJSON* DeviceInfo::createJSONAlarmParam(const std::string& key, int n) const {
  auto guard = lock();
  if (!inList(alarms_, n)) return cJSON_CreateObject();
  const Alarm& alarm = alarms_[n];
  // Two keys are recognised by name, and any other key falls through to hwnotify.
  const uint32_t value = key == FrameParamKeys::kAlarmType    ? alarm.type
                         : key == FrameParamKeys::kAlarmState ? alarm.state
                                                              : alarm.hwnotify;
  return frameParam("params.frame.alarms." + std::to_string(n) + "." + key, unsignedNumber(value));
}

cJSON* DeviceInfo::createJSONRefParam(const std::string& key, int n) const {
  auto guard = lock();
  // The description lock comes first and referenceMutex_ second, the order used throughout these
  // methods; the reverse order in one place could deadlock. The list is read directly here,
  // because getSyncState() would lock the same non-recursive mutex again.
  std::lock_guard<std::mutex> references(referenceMutex_);
  // Unlike the supply, fan and alarm builders, a missing reference still gives a complete
  // notification, with 0 for the state or format and "None" for the error text.
  const Sync* sync = inList(syncs_, n) ? &syncs_[n] : nullptr;
  cJSON* data;
  if (key == FrameParamKeys::kRefState) {
    data = unsignedNumber(sync ? sync->state : 0);
  } else if (key == FrameParamKeys::kRefFormat) {
    data = unsignedNumber(sync ? sync->format : 0);
  } else {
    data = cJSON_CreateString(sync ? sync->error.c_str() : "None");
  }
  return frameParam("params.frame.ref." + std::to_string(n) + "." + key, data);
}

cJSON* DeviceInfo::createJSONTriggerParam(const std::string& key, int n) const {
  // getTriggerField() does its own locking and gives 0 for an unknown trigger or key, so the
  // notification is complete in those cases too.
  return frameParam("params.frame.triggers." + std::to_string(n) + "." + key, unsignedNumber(getTriggerField(n, key)));
}

cJSON* DeviceInfo::createJSONTemperature() const {
  // Held over the whole summary, so that the four board searches and the controller value belong
  // to the same moment. The calls below take this lock again, which works only because one thread
  // may enter it repeatedly.
  auto guard = lock();
  const auto describe = [](const Hottest& board, const char* prefix, const char* none) {
    if (!board.found) return std::string(none);
    char text[96];
    // The longest result is 41 characters: a prefix of 10, "Slot", two numbers of up to 11
    // characters each, " = " and " C". The buffer therefore has room to spare.
    std::snprintf(text, sizeof text, "%sSlot%d = %d C", prefix, board.slotNumber, board.temperature);
    return std::string(text);
  };
  const std::string fpga = "FC = " + std::to_string(getFpgaTemperature()) + " C";
  const std::string controller = "Xilinx = " + std::to_string(controllerTemperature_) + " C";
  const char* noIp = "No Zorvix IP found";
  const char* noIo = "No Zorvix-HDBNCIO found";
  // A sample of the first half is "HIGH: FC = 60 C , Xilinx = 55 C , Zorvix-IP Slot3 = 70 C, Slot1
  // = 50 C". The LOW half lists boards alone, without the FC and Xilinx values.
  const std::string text = "HIGH: " + fpga + " , " + controller + " , " +
                           describe(extremeBoard(true, true), "Zorvix-IP ", noIp) + ", " +
                           describe(extremeBoard(false, true), "", noIo) +
                           " | LOW: " + describe(extremeBoard(true, false), "Zorvix-IP ", noIp) + ", " +
                           describe(extremeBoard(false, false), "", noIo);
  return frameParam("params.frame.temperature", cJSON_CreateString(text.c_str()));
}

cJSON* DeviceInfo::createJSONDefaultRefStd(int32_t value) const {
  return frameParam("params.frame.default_ref_std", signedNumber(value));
}

cJSON* DeviceInfo::createJSONHVKICardStatus(int n) const {
  // A bad index gives a JSON null item, which is still an allocated object that the caller has to
  // delete.
  if (!validHvkiIndex("createJSONHVKICardStatus", n)) return cJSON_CreateNull();
  auto guard = lock();
  const HvkiCardInfo& card = n == 0 ? hvki_.first : hvki_.second;
  return frameParam("params.frame.hvki_cards." + std::to_string(n) + ".status", signedNumber(card.state));
}

cJSON* DeviceInfo::createJSONHVKIAddress(int n) const {
  if (!validHvkiIndex("createJSONHVKIAddress", n)) return cJSON_CreateNull();
  auto guard = lock();
  const HvkiCardInfo& card = n == 0 ? hvki_.first : hvki_.second;
  return frameParam("params.frame.hvki_cards." + std::to_string(n) + ".address", cJSON_CreateString(card.ipaddr.c_str()));
}

cJSON* DeviceInfo::createJSONHVKIState(int n) const {
  if (!validHvkiIndex("createJSONHVKIState", n)) return cJSON_CreateNull();
  auto guard = lock();
  const HvkiCardInfo& card = n == 0 ? hvki_.first : hvki_.second;
  // The value is the same card state that createJSONHVKICardStatus() reports; only the parameter
  // name differs.
  return frameParam(n == 0 ? "params.frame.ctrl_one" : "params.frame.ctrl_two", signedNumber(card.state));
}

cJSON* DeviceInfo::createJSONDeviceSlotParam(const std::string& oid, const std::string& oidParam,
                                             const std::string& slot, const std::string& port, uint32_t value) const {
  cJSON* inner = cJSON_CreateObject();
  cJSON_AddStringToObject(inner, "oid", oid.c_str());
  cJSON_AddStringToObject(inner, "oidParam", oidParam.c_str());
  // The id joins slot and port with a dot, the form that splitPortId() in the IP settings code
  // takes apart again.
  cJSON_AddStringToObject(inner, "id", (slot + "." + port).c_str());
  cJSON_AddItemToObject(inner, "data", unsignedNumber(value));
  cJSON* outer = cJSON_CreateObject();
  cJSON_AddItemToObject(outer, "deviceSlot", inner);
  return outer;
}

cJSON* DeviceInfo::createJSONAlarmCleared(uint32_t index) const {
  cJSON* inner = cJSON_CreateObject();
  // An index outside the name table gives the message "None".
  cJSON_AddStringToObject(inner, "message", getAlarmName(index).c_str());
  cJSON_AddBoolToObject(inner, "active", false);
  cJSON_AddStringToObject(inner, "severity", "OK");
  cJSON* outer = cJSON_CreateObject();
  cJSON_AddItemToObject(outer, "oid", inner);
  return outer;
}

// ---- setters and getters --------------------------------------------------------

bool DeviceInfo::setAlarmState(int n, uint32_t state) {
  auto guard = lock();
  // The bounds test has to stand left of &&, since the element may be touched only after it has
  // passed. The other indexed setters rely on the same order.
  return inList(alarms_, n) && store(alarms_[n].state, state);
}

bool DeviceInfo::setAlarmHwNotify(int n, uint32_t value) {
  auto guard = lock();
  return inList(alarms_, n) && store(alarms_[n].hwnotify, value);
}

int DeviceInfo::getPsuCount() const {
  auto guard = lock();
  return static_cast<int>(psus_.size());
}

int DeviceInfo::getFanCount() const {
  auto guard = lock();
  return static_cast<int>(fans_.size());
}

bool DeviceInfo::setPsuState(int n, int32_t state) {
  auto guard = lock();
  return inList(psus_, n) && store(psus_[n].state, state);
}

bool DeviceInfo::setFanState(int n, int32_t state) {
  auto guard = lock();
  return inList(fans_, n) && store(fans_[n].state, state);
}

bool DeviceInfo::setFanFasterThanMin(int n, int32_t value) {
  auto guard = lock();
  return inList(fans_, n) && store(fans_[n].fasterThanMinSpeed, value);
}

bool DeviceInfo::setLinkOrFpgaFlag(bool& which, bool flag) {
  // setAlarmState() takes the lock again below, so flag and alarm entry change in one step for
  // other threads.
  auto guard = lock();
  which = flag;
  // Entry 0, a position in the list and not an alarm type, combines both flags. With both set,
  // clearing one leaves 4 and returns false; clearing the second gives 0 and returns true. The
  // result thus tells whether the alarm entry changed, not whether the flag did.
  return setAlarmState(0, linkFailed_ || fpgaLoadFailed_ ? 4 : 0);
}

bool DeviceInfo::setLinkFailFlag(bool flag) { return setLinkOrFpgaFlag(linkFailed_, flag); }

bool DeviceInfo::setFpgaLoadFailFlag(bool flag) { return setLinkOrFpgaFlag(fpgaLoadFailed_, flag); }

bool DeviceInfo::setFpgaTemperature(int32_t t) {
  auto guard = lock();
  // temperatureMutex_ is taken inside the description lock, the same nesting as in the getter.
  std::lock_guard<std::mutex> temperature(temperatureMutex_);
  return store(fpgaTemperature_, t);
}

int32_t DeviceInfo::getFpgaTemperature() const {
  auto guard = lock();
  std::lock_guard<std::mutex> temperature(temperatureMutex_);
  return fpgaTemperature_;
}

int DeviceInfo::getSyncCount() const {
  auto guard = lock();
  std::lock_guard<std::mutex> references(referenceMutex_);
  return static_cast<int>(syncs_.size());
}

bool DeviceInfo::setSyncState(int n, uint32_t value) {
  auto guard = lock();
  std::lock_guard<std::mutex> references(referenceMutex_);
  return inList(syncs_, n) && store(syncs_[n].state, value);
}

bool DeviceInfo::setSyncFormat(int n, uint32_t value) {
  auto guard = lock();
  std::lock_guard<std::mutex> references(referenceMutex_);
  return inList(syncs_, n) && store(syncs_[n].format, value);
}

uint32_t DeviceInfo::getSyncState(int n) const {
  auto guard = lock();
  std::lock_guard<std::mutex> references(referenceMutex_);
  return inList(syncs_, n) ? syncs_[n].state : 0;
}

uint32_t DeviceInfo::syncFormat(int n) const {
  auto guard = lock();
  std::lock_guard<std::mutex> references(referenceMutex_);
  return inList(syncs_, n) ? syncs_[n].format : 0;
}

uint32_t DeviceInfo::getSyncFormat(int n) const { return syncFormat(n); }

std::string DeviceInfo::getSyncErrorText(int n) const {
  auto guard = lock();
  std::lock_guard<std::mutex> references(referenceMutex_);
  return inList(syncs_, n) ? syncs_[n].error : std::string("None");
}

bool DeviceInfo::updateSync(int n, int32_t formatErrors, int32_t lineErrors, int32_t pixelErrors) {
  auto guard = lock();
  std::lock_guard<std::mutex> references(referenceMutex_);
  return inList(syncs_, n) && syncs_[n].updateErrors(formatErrors, lineErrors, pixelErrors);
}

int DeviceInfo::getTriggerCount() const {
  auto guard = lock();
  std::lock_guard<std::mutex> triggers(triggerMutex_);
  return static_cast<int>(triggers_.size());
}

uint32_t DeviceInfo::getTriggerField(int n, const std::string& key) const {
  auto guard = lock();
  std::lock_guard<std::mutex> triggers(triggerMutex_);
  if (!inList(triggers_, n)) return 0;
  // The lookup needs a Trigger it may modify, which a const method cannot offer from its own list,
  // so it works on a copy taken under the mutex.
  Trigger copy = triggers_[n];
  const uint32_t* field = triggerField(copy, key);
  return field ? *field : 0;
}

bool DeviceInfo::setTriggerField(int n, const std::string& key, uint32_t value) {
  auto guard = lock();
  std::lock_guard<std::mutex> triggers(triggerMutex_);
  if (!inList(triggers_, n)) return false;
  uint32_t* field = triggerField(triggers_[n], key);
  // An unknown key gives a null field and so false, with nothing written.
  return field && store(*field, value);
}

Trigger DeviceInfo::getTriggerFields(int n) const {
  auto guard = lock();
  std::lock_guard<std::mutex> triggers(triggerMutex_);
  // A missing trigger comes back as a default Trigger, which looks like a real one. Callers that
  // need the difference ask getTriggerCount() as well.
  return inList(triggers_, n) ? triggers_[n] : Trigger();
}

uint32_t DeviceInfo::getTriggerWord(int n) const {
  auto guard = lock();
  std::lock_guard<std::mutex> triggers(triggerMutex_);
  return inList(triggers_, n) ? triggers_[n].toWord() : 0;
}

bool DeviceInfo::setTriggerParam(int n, const std::string& key, const cJSON* item) {
  if (!cJSON_IsNumber(item)) return false;
  // A negative number wraps to a large unsigned one: -1 becomes 4294967295, so the check below
  // refuses it as a reference.
  const auto value = static_cast<uint32_t>(item->valueint);
  // The register has one bit for the reference: a wider value would turn
  // into the custom flag and custom value.
  if (key == "ref" && value > 1) {
    zlog(LOG_WARNING, "trigger %d: reference %d refused, only 0 and 1 exist", n, item->valueint);
    return false;
  }
  bool mismatch;
  {
    // The guard covers the field, the detected format that goes with it and the mismatch result,
    // so no other thread sees a half-made change. triggerMutex_ must not be held here, because
    // each call below locks it for itself.
    auto guard = lock();
    // Also false when the trigger already has this value; the detected format and the mismatch
    // output are then left alone.
    if (!setTriggerField(n, key, value)) return false;
    // The reference number doubles as the position in the sync list: reference 1 takes the format
    // of sync 1, or 0 if there is no such sync.
    if (key == "ref") setTriggerField(n, "detected", getSyncFormat(static_cast<int>(value)));
    mismatch = isRefFormatMismatch();
  }
  // Called after the block has released its guard, so the owner's code does not run under the lock
  // taken here.
  if (owner_) owner_->writeRefMismatch(mismatch);
  return true;
}

void DeviceInfo::resetTriggerRefs() {
  auto guard = lock();
  std::lock_guard<std::mutex> triggers(triggerMutex_);
  // Only ref changes. No notification is built, and the detected format stays as it was.
  for (Trigger& trigger : triggers_) trigger.ref = 1;
}

bool DeviceInfo::isRefFormatMismatch() const {
  // A mismatch can exist on frames of size 5 alone, and just trigger 0 is judged.
  if (!frameControl_ || frameControl_->frameSize() != 5) return false;
  const Trigger trigger = getTriggerFields(0);
  // With an empty list the trigger fetched above is a default one, so its fields must not be
  // judged.
  if (getTriggerCount() == 0) return false;
  const uint32_t f = trigger.format;
  // Each pair of detected formats accepts two trigger formats. Detected 24 with format 48 is no
  // mismatch, while detected 24 with format 33 is one. Any other detected value counts as
  // matching.
  switch (trigger.detected) {
    case 8: case 24: return !(f == 32 || f == 48);
    case 65: case 89: return !(f == 33 || f == 49);
    default: return false;
  }
}

bool DeviceInfo::notifyTriggerDetected(uint32_t reference, uint32_t format) {
  // The notifications are gathered under the lock and sent after it is released, so the owner is
  // not called from inside the guarded block.
  std::vector<cJSON*> notifications;
  {
    auto guard = lock();
    const int count = getTriggerCount();
    for (int n = 0; n < count; ++n) {
      if (getTriggerField(n, "ref") != reference) continue;
      // The value must be stored before the next line, which reads it back from the trigger. The
      // result is ignored, so a trigger that already had this format is reported again.
      setTriggerField(n, "detected", format);
      notifications.push_back(createJSONTriggerParam("detected", n));
    }
  }
  // Each item leaves this loop with a new holder or deleted: the owner receives it, and without an
  // owner it is freed here.
  for (cJSON* param : notifications) {
    if (owner_) {
      owner_->sendDeviceNotification(param);
    } else {
      cJSON_Delete(param);
    }
  }
  // True when at least one trigger uses the reference, whether or not its format changed.
  return !notifications.empty();
}

// ---- temperatures ----------------------------------------------------------------

DeviceInfo::Hottest DeviceInfo::extremeBoard(bool groupB, bool hottest) const {
  auto guard = lock();
  Hottest best;
  // These are starting values and no readings, so callers must look at found first. Since the
  // comparison is strict, a board at 0 C is not reported as hottest, though it can be the coldest.
  best.temperature = hottest ? 0 : 65535;
  if (!frame_) return best;
  for (const boards::ZorvixSlot& slot : tables_.slots) {
    if (slot.boardType == "blank" || slot.isControlOrPowerBoard()) continue;
    // By the record's own slot: on the 5-RU frame the list starts with
    // "flex", so a position is not a slot number there.
    const int number = tables_.slotNames().findSlotIndex(slot.id);
    // Slot numbers start at 1 and the temperatures at index 0, so slot 1 reads entry 0. Numbers
    // outside that range are skipped.
    if (number < 1 || static_cast<std::size_t>(number) > slotTemperatures_.size()) continue;
    const int code = frame_->boardTypeCode(number);
    // Code 0 is left out of both groups, codes 2 and 3 make up group B, and all other codes belong
    // to the first group. With code 3 and groupB true both sides are true, so the board is kept.
    if (code == 0 || (code == 2 || code == 3) != groupB) continue;
    const int32_t t = slotTemperatures_[number - 1];
    // Strict comparison lets the first board in list order win when two have the same temperature.
    if (hottest ? t > best.temperature : t < best.temperature) {
      best.found = true;
      best.slotNumber = number;
      best.temperature = t;
    }
  }
  return best;
}

int32_t DeviceInfo::getHottestTemperature(bool includeGroupB) const {
  auto guard = lock();
  // The FPGA and controller values take part in every case, so there is a result even when no
  // board is found.
  int32_t hottest = std::max(getFpgaTemperature(), controllerTemperature_);
  const Hottest a = extremeBoard(false, true);
  if (a.found) hottest = std::max(hottest, a.temperature);
  if (includeGroupB) {
    const Hottest b = extremeBoard(true, true);
    if (b.found) hottest = std::max(hottest, b.temperature);
  }
  return hottest;
}

bool DeviceInfo::isTemperatureAbove(int level) const {
  // Each row is a level; the columns limit the FPGA, the controller together with the first board
  // group, and group B. The limits fall from level 0 to level 2, so whatever exceeds level 0 also
  // exceeds the other two. The comparison is strict: a controller at 79 passes level 0, and one at
  // 80 does not.
  static const int32_t kLimits[3][3] = {{94, 79, 94}, {84, 74, 84}, {79, 69, 79}};
  if (level < 0 || level > 2) return false;
  auto guard = lock();
  const Hottest a = extremeBoard(false, true);
  const Hottest b = extremeBoard(true, true);
  const int32_t f = getFpgaTemperature();
  // A missing board counts as 0, which is below every limit and so cannot raise the alarm.
  const int32_t c = std::max(controllerTemperature_, a.found ? a.temperature : 0);
  const int32_t bTemperature = b.found ? b.temperature : 0;
  return f > kLimits[level][0] || c > kLimits[level][1] || bTemperature > kLimits[level][2];
}

// ---- alarms -----------------------------------------------------------------------

uint32_t DeviceInfo::evaluateAlarm(uint32_t type) {
  // The alarm's state is worked out and returned but not stored; storing it takes setAlarmState().
  constexpr uint32_t kOk = 0, kNotApplicable = 2, kFault = 4, kWarning = 8;
  auto guard = lock();
  // Without frame control the size is 0, which matches none of the sizes below and makes both
  // power alarms not applicable.
  const int size = frameControl_ ? frameControl_->frameSize() : 0;
  const int present = frameControl_ ? frameControl_->countPresentPSUs() : 0;
  switch (type) {
    case 1:  // Primary Power
      // On a frame of size 5 four supplies are needed for OK, and three or fewer are a fault.
      if (size == 5) return present <= 3 ? kFault : kOk;
      if (size == 2) return present <= 1 ? kFault : kOk;
      if (size == 1) return present == 0 ? kFault : kOk;
      return kNotApplicable;
    case 2:  // Redundant Power
      if (size == 5) return present <= 3 ? kFault : kOk;
      // With two supplies in a frame of size 2, primary power is OK (2 > 1) while redundant power
      // is a fault (2 <= 2); a third supply clears it.
      if (size == 2) return present <= 2 ? kFault : kOk;
      if (size == 1) return present <= 1 ? kFault : kOk;
      return kNotApplicable;
    case 11:  // Temperature
      // Level 0 must be tested first, because its limits are the higher ones. A controller at 76
      // is below 79 but above 74, so it gives a warning.
      return isTemperatureAbove(0) ? kFault : isTemperatureAbove(1) ? kWarning : kOk;
    case 14:  // System Error (readonly)
      return fpgaLoadFailed_ || linkFailed_ ? kFault : kOk;
    default: break;
  }
  // The remaining types are recognised by their names: "FAN 3" splits into "FAN" and "3". One-word
  // names such as "Battery" end here as not applicable, and two-word names such as "ENET 1" do so
  // at the end. Changing a name in the table therefore changes the rule used.
  std::istringstream words(getAlarmName(type));
  std::string first, second, extra;
  if (!(words >> first >> second) || (words >> extra)) return kNotApplicable;
  int n = 0;
  // An unreadable number becomes 0, which both branches below reject.
  if (!parseLong(second, n)) n = 0;
  if (first == "FAN") {
    if (!frameControl_ || n < 1) return kNotApplicable;
    // On a frame of size 5 the number means a fan module, which must be present and have its fans
    // above the minimum. On other frames it means a single fan, judged by speed alone.
    if (size == 5) {
      if (n - 1 >= frameControl_->numFanModuleSlots()) return kNotApplicable;
      return frameControl_->isFanModulePresent(n - 1) && frameControl_->AreFansFromModuleSlotFasterThanMin(n - 1)
                 ? kOk
                 : kFault;
    }
    if (n - 1 >= frameControl_->getFanCount()) return kNotApplicable;
    return frameControl_->isFanFasterThanMin(n - 1) ? kOk : kFault;
  }
  if (first == "PSU") {
    if (n < 1 || n > 4) return kFault;
    // Missing frame control makes a supply alarm a fault, whereas a fan alarm is then not
    // applicable.
    return frameControl_ && frameControl_->psuPresent(n - 1) ? kOk : kFault;
  }
  return kNotApplicable;
}

// ---- HVKI cards -------------------------------------------------------------------

DeviceInfo::HvkiPair DeviceInfo::buildHvkiDetails(const MasterSystemDetails& details) const {
  const auto card = [](int slot, const ControllerDetails& controller) {
    // A card starts as absent. Its address and version are filled in only when the controller is
    // present; serial and device stay empty.
    HvkiCardInfo info(slot, 0);
    if (controller.present) {
      info.state = controller.active ? 1 : 2;
      info.ipaddr = controller.ipAddress;
      info.version = controller.version;
    }
    printTimestamp();
    std::printf("HVKI updated: %s\n", info.toString().c_str());
    return info;
  };
  // Each card is built in its own statement so that the log shows slot 0 before slot 1. As two
  // arguments of one call they could be evaluated in either order.
  HvkiCardInfo first = card(0, details.primary);
  HvkiCardInfo second = card(1, details.secondary);
  return HvkiPair(std::move(first), std::move(second));
}

bool DeviceInfo::setHvkiDetails(const HvkiPair& cards) {
  auto guard = lock();
  // Equal pairs stop here, so repeated reports of the same state cause neither log output nor a
  // change result.
  if (cards.first == hvki_.first && cards.second == hvki_.second) return false;
  printTimestamp();
  // Printed before the assignment, while the old pair still exists.
  std::printf("HVKIs changed: OLD=%s, NEW=%s\n", twoCards(hvki_).c_str(), twoCards(cards).c_str());
  hvki_ = cards;
  return true;
}

}  // namespace zorvix::deviceinfo
