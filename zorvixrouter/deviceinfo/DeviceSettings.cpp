// The user interface's SETs of frame and port settings on the description.
// Every handler validates the whole request before it stores anything, so a
// wrong type, an unknown key or a number the hardware word cannot hold
// changes nothing.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"

namespace zorvix::deviceinfo {

namespace {

constexpr int kMinFanPercent = 40;
constexpr int kMaxFanPercent = 100;
// A slot reference fills bits 4 to 11 of the boards' head registers.
constexpr int kMaxSlotReference = 255;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto dot = text.find(separator, start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// A list position in decimal digits only: "1x", "-1", "" or a number past
// INT_MAX are no position at all.
bool parseIndex(const std::string& text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// "ch%d" with a positive number and nothing after it.
bool parseChannel(const std::string& text, int& out) {
  return text.size() > 2 && text.compare(0, 2, "ch") == 0 && parseIndex(text.substr(2), out) && out > 0;
}

// The request object: the first member of "param".
const cJSON* requestObject(const cJSON* param) {
  const cJSON* request = param ? param->child : nullptr;
  return cJSON_IsObject(request) ? request : nullptr;
}

cJSON* frameParam(const std::string& oid, cJSON* data) {
  cJSON* inner = cJSON_CreateObject();
  cJSON_AddStringToObject(inner, "oid", oid.c_str());
  cJSON_AddItemToObject(inner, "data", data);
  cJSON* outer = cJSON_CreateObject();
  cJSON_AddItemToObject(outer, "deviceInfo", inner);
  return outer;
}

// The trigger word packs the format in 6 bits, the reference in 1 and the
// custom value in 16: a wider value would spill into its neighbours.
bool triggerValueFits(const std::string& field, const cJSON* data) {
  if (!cJSON_IsNumber(data) || data->valuedouble < 0) return false;
  const double v = data->valuedouble;
  if (field == "ref") return v <= 1;
  if (field == "format" || field == "detected") return v <= 63;
  if (field == "custom") return v <= 65535;
  return false;
}

}  // namespace

bool DeviceInfo::isManualFanOverride() const {
  auto guard = lock();
  return manualFanOverride_;
}

void DeviceInfo::notifyDeviceSlot(cJSON* object) {
  cJSON* param = cJSON_CreateObject();
  cJSON_AddItemToObject(param, "deviceSlot", object);
  if (owner_) owner_->sendDeviceNotification(param);
  else cJSON_Delete(param);
}

bool DeviceInfo::setAlarmField(int n, const std::string& key, const cJSON* data) {
  if (!cJSON_IsNumber(data)) return false;
  auto guard = lock();
  if (n < 0 || static_cast<std::size_t>(n) >= alarms_.size()) return false;
  Alarm& alarm = alarms_[static_cast<std::size_t>(n)];
  const auto value = static_cast<uint32_t>(data->valueint);
  if (key == FrameParamKeys::kAlarmType) {
    // Reported as a change even when equal: the user interface re-reads the
    // alarm's state from the notifications that follow.
    alarm.type = value;
    if (alarm.state != 2) alarm.state = 2;
    return true;
  }
  if (key == FrameParamKeys::kAlarmHwNotify) {
    if (alarm.hwnotify == value) return false;
    alarm.hwnotify = value;
    return true;
  }
  return false;
}

bool DeviceInfo::setSlotReference(int n, const std::string& key, const cJSON* data) {
  if (key != "ref" || !cJSON_IsNumber(data)) return false;
  auto guard = lock();
  if (n < 0 || static_cast<std::size_t>(n) >= tables_.slotReferences.size()) return false;
  const auto value = static_cast<int32_t>(data->valueint);
  int32_t& stored = tables_.slotReferences[static_cast<std::size_t>(n)];
  if (stored == value) return false;
  stored = value;
  return true;
}

bool DeviceInfo::setAuxAudioConfig(const std::string& id, const std::string& text) {
  auto guard = lock();
  bool changed = false;
  for (AudioInfo& entry : tables_.aux.audioSizes) {
    if (entry.id != id) continue;
    changed = entry.setConfig(text);
    break;
  }
  const std::vector<std::string> parts = split(id, '.');
  if (parts.size() >= 2) {
    for (AUXInfoSlot& slot : tables_.aux.slots) {
      if (slot.id != parts[0]) continue;
      AUXInfo* card = slot.card(parts[1] == "AUXA" ? 0 : 1);
      if (card && card->setConfiguredType(text)) changed = true;
      break;
    }
  }
  return changed;
}

cJSON* DeviceInfo::createJSONSlotReferenceParam(const std::string& key, int n) const {
  auto guard = lock();
  if (n < 0 || static_cast<std::size_t>(n) >= tables_.slotReferences.size()) return cJSON_CreateObject();
  return frameParam("params.frame.slotreferences." + std::to_string(n) + "." + key,
                    cJSON_CreateNumber(static_cast<double>(tables_.slotReferences[static_cast<std::size_t>(n)])));
}

bool DeviceInfo::handleSETDeviceInfo(const cJSON* param, DeviceChange& change) {
  change.changed = false;
  const cJSON* request = requestObject(param);
  const cJSON* oid = cJSON_GetObjectItemCaseSensitive(request, "oid");
  if (!cJSON_IsString(oid) || oid->next == nullptr || oid->next->string == nullptr ||
      std::strcmp(oid->next->string, "data") != 0)
    return false;
  const cJSON* data = oid->next;
  const std::vector<std::string> parts = split(oid->valuestring, '.');

  if (parts.size() == 3) {
    const std::string& key = parts[2];
    if (key == "fan_speed_percent") {
      if (!cJSON_IsNumber(data)) return false;
      const int v = data->valueint;
      // Outside the fans' own range a value would be stored and saved
      // although no fan can run at it.
      if (v < kMinFanPercent || v > kMaxFanPercent) {
        zlog(LOG_WARNING, "fan_speed_percent %d refused: outside %d..%d", v, kMinFanPercent, kMaxFanPercent);
        change.refused = "fan_speed_percent " + std::to_string(v) + " is outside " + std::to_string(kMinFanPercent) +
                         ".." + std::to_string(kMaxFanPercent);
        return false;
      }
      const int current = frameControl_ ? frameControl_->getFanSpeedPercent() : 0;
      bool accepted = true;
      if (v < current) {
        if (isTemperatureAbove(0)) accepted = v == 100;
        else if (isTemperatureAbove(1)) accepted = false;
        else if (isTemperatureAbove(2)) accepted = v >= 65;
      }
      if (!accepted) return false;
      setFanSpeedPercent(v);
      change.changed = true;
      change.key = key;
      change.value = static_cast<uint32_t>(v);
      return false;
    }
    if (key == "temperature") {
      CJSONPtr current(createJSONTemperature());
      const cJSON* inner = cJSON_GetObjectItemCaseSensitive(current.get(), "deviceInfo");
      const cJSON* text = cJSON_GetObjectItemCaseSensitive(inner, "data");
      const bool same = cJSON_IsString(data) && cJSON_IsString(text) && std::strcmp(data->valuestring, text->valuestring) == 0;
      if (!same && owner_) owner_->sendDeviceNotification(current.release());
      return false;
    }
    if (key == "default_ref_std") {
      if (!cJSON_IsNumber(data)) return false;
      const auto v = static_cast<int32_t>(data->valueint);
      change.changed = getDefaultRefStd() != v;
      setDefaultRefStd(v);
      change.key = key;
      change.value = static_cast<uint32_t>(v);
      if (owner_) owner_->sendDeviceNotification(createJSONDefaultRefStd(v));
      return false;
    }
    if (key == "auxaudiosizes") {
      if (!cJSON_IsArray(data)) return false;
      bool sizeChanged = false;
      bool configChanged = false;
      const cJSON* element = nullptr;
      cJSON_ArrayForEach(element, data) {
        const cJSON* id = cJSON_GetObjectItemCaseSensitive(element, "id");
        if (!cJSON_IsString(id)) continue;
        const cJSON* size = cJSON_GetObjectItemCaseSensitive(element, "iosize");
        if (cJSON_IsNumber(size) && setAudioInfoSize(id->valuestring, size->valueint)) sizeChanged = true;
        const cJSON* config = cJSON_GetObjectItemCaseSensitive(element, "configsfp");
        if (cJSON_IsString(config) && setAuxAudioConfig(id->valuestring, config->valuestring)) configChanged = true;
      }
      if (sizeChanged || configChanged) {
        change.changed = true;
        change.key = key;
        if (sizeChanged) change.detail = "iosize";
        if (configChanged) change.oid = "configsfp";
      }
      return false;
    }
    if (key == "sfpports") {
      if (!cJSON_IsArray(data)) return false;
      bool changed = false;
      {
        auto guard = lock();
        std::size_t i = 0;
        const cJSON* element = nullptr;
        cJSON_ArrayForEach(element, data) {
          const cJSON* id = cJSON_GetObjectItemCaseSensitive(element, "id");
          const cJSON* config = cJSON_GetObjectItemCaseSensitive(element, "configsfp");
          if (cJSON_IsString(id) && cJSON_IsString(config) && i < tables_.sfpInfo.size() &&
              tables_.sfpInfo[i].id == id->valuestring && tables_.sfpInfo[i].setConfig(config->valuestring))
            changed = true;
          ++i;
        }
      }
      if (changed) {
        change.changed = true;
        change.key = key;
        change.detail = "configsfp";
      }
      return false;
    }
    if (key == "debug_manual_override") {
      if (!cJSON_IsNumber(data)) return false;
      const int v = data->valueint;
      {
        auto guard = lock();
        manualFanOverride_ = v != 0;
      }
      change.key = key;
      change.value = static_cast<uint32_t>(v);
      if (v != 0) {
        const int current = frameControl_ ? frameControl_->getFanSpeedPercent() : 0;
        if (owner_) owner_->sendDeviceNotification(createJSONFrameParam("debug_fan_speed_percent", current));
      } else {
        if (auto* fans = dynamic_cast<FanSpeedOwner*>(owner_)) fans->setFanSpeedPercent(getFanSpeedPercent());
        if (owner_) {
          owner_->sendDeviceNotification(createJSONFrameParam("fan_speed_percent", getFanSpeedPercent()));
          owner_->sendDeviceNotification(createJSONFrameParam("debug_fan_speed_percent", 30));
        }
      }
      return true;
    }
    if (key == "debug_fan_speed_percent") {
      if (!cJSON_IsNumber(data)) return false;
      change.key = key;
      change.value = static_cast<uint32_t>(data->valueint);
      if (frameControl_) frameControl_->setFanSpeed(data->valueint);
      return false;
    }
    return true;
  }

  if (parts.size() == 5) {
    const std::string& group = parts[2];
    const std::string& field = parts[4];
    int n = 0;
    const bool known = group == "alarms" || group == "triggers" || group == "slotreferences";
    if (!known) return true;
    // A number that is no list position names no entry: nothing changes.
    if (!parseIndex(parts[3], n)) return false;
    if (group == "alarms") {
      uint32_t typeBefore = 0;
      {
        auto guard = lock();
        if (static_cast<std::size_t>(n) < alarms_.size()) typeBefore = alarms_[static_cast<std::size_t>(n)].type;
      }
      if (!setAlarmField(n, field, data)) return false;
      change.changed = true;
      if (field == FrameParamKeys::kAlarmType) {
        if (typeBefore != 2 && owner_) {
          cJSON* cleared = cJSON_CreateObject();
          cJSON_AddItemToObject(cleared, "alarm", createJSONAlarmCleared(static_cast<uint32_t>(n)));
          owner_->sendDeviceNotification(cleared);
        }
        if (owner_) {
          owner_->sendDeviceNotification(createJSONAlarmParam(FrameParamKeys::kAlarmType, n));
          owner_->sendDeviceNotification(createJSONAlarmParam(FrameParamKeys::kAlarmState, n));
        }
      } else if (owner_) {
        owner_->sendDeviceNotification(createJSONAlarmParam(FrameParamKeys::kAlarmHwNotify, n));
      }
      return false;
    }
    if (group == "triggers") {
      if (!triggerValueFits(field, data)) {
        zlog(LOG_WARNING, "trigger %d: %s refused, it does not fit the trigger word", n, field.c_str());
        change.refused = "trigger " + field + " does not fit the trigger word";
        return false;
      }
      if (!setTriggerParam(n, field, data)) return false;
      change.changed = true;
      change.key = group;
      change.index = n + 1;
      change.value = getTriggerWord(n);
      if (owner_) {
        owner_->sendDeviceNotification(createJSONTriggerParam(field, n));
        if (field == "ref") owner_->sendDeviceNotification(createJSONTriggerParam("detected", n));
      }
      return false;
    }
    // "slotreferences": the value goes to the boards' head registers in bits
    // 4 to 11, between the head's enable and format bits.
    if (field == "ref" && (!cJSON_IsNumber(data) || data->valuedouble < 0 || data->valuedouble > kMaxSlotReference ||
                           data->valuedouble != double(data->valueint))) {
      zlog(LOG_WARNING, "slot reference %d: ref refused, not a whole number 0..%d", n, kMaxSlotReference);
      change.refused = "slot reference ref must be a whole number 0.." + std::to_string(kMaxSlotReference);
      return false;
    }
    if (!setSlotReference(n, field, data)) return false;
    change.changed = true;
    change.key = group;
    {
      auto guard = lock();
      change.slot = tables_.slotNames().getSlotNameOrUnknown(n + 1);
    }
    change.index = 9;
    change.slotIndex = static_cast<uint32_t>(n);
    change.value = getSlotReferenceMask(n);
    if (owner_) owner_->sendDeviceNotification(createJSONSlotReferenceParam(field, n));
    return false;
  }
  return false;
}

bool DeviceInfo::handleSETDeviceSlot(const cJSON* param, DeviceChange& change) {
  change.changed = false;
  const cJSON* request = requestObject(param);
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(request, "id");
  if (id == nullptr) return false;
  const cJSON* oidParam = cJSON_GetObjectItemCaseSensitive(request, "oidParam");
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(request, "data");
  if (!cJSON_IsString(id) || !cJSON_IsString(oidParam) || data == nullptr) return true;
  const cJSON* oid = cJSON_GetObjectItemCaseSensitive(request, "oid");
  const std::string key = oidParam->valuestring;
  const std::vector<std::string> parts = split(id->valuestring, '.');
  const bool textKey = key == "tpg_color";
  if (textKey ? !cJSON_IsString(data) : !cJSON_IsNumber(data)) return true;
  const int v = textKey ? 0 : data->valueint;

  if (parts.size() == 2) {
    const std::string& s = parts[0];
    const std::string& p = parts[1];
    std::printf("ZX-SET2 deviceSlot [%s][%lld]\n", id->valuestring, static_cast<long long>(v));
    bool changed = false;
    if (key == "gearbox" || key == "gearbox_quadpkg") {
      int group = -1;
      std::string base;
      changed = applyPortParamToGroup(s, p, key, v, group, base);
      if (changed) {
        change.device = group;
        change.portBase = base;
      }
    } else if (key == "lsync_enable") {
      auto guard = lock();
      changed = setPortIntParam(s, p, key, v);
      if (v == 0) setPortIntParam(s, p, "loss_signal_type", 0);
    } else if (key == "loss_signal_type") {
      auto guard = lock();
      // A loss mode without line sync cannot run: keep the stored one and
      // let the manager re-apply and re-announce it.
      if (v != 0 && getPortIntParam(s, p, "lsync_enable") == 0) changed = getPortIntParam(s, p, key) != -1;
      else changed = setPortIntParam(s, p, key, v);
    } else if (key == "transition_type") {
      auto guard = lock();
      changed = setPortIntParam(s, p, key, v);
      if (changed) {
        if (v == 5) setPortIntParam(s, p, "transition_duration", 0);
        else if (getPortIntParam(s, p, "transition_duration") == 0) setPortIntParam(s, p, "transition_duration", 1);
        change.durationForced = true;
      }
    } else if (textKey) {
      changed = setPortStringParam(s, p, key, data->valuestring);
    } else {
      changed = setPortIntParam(s, p, key, v);
    }
    if (!changed) return true;
    change.changed = true;
    change.slot = s;
    change.port = p;
    change.key = key;
    if (textKey) change.text = data->valuestring;
    else change.value = static_cast<uint32_t>(v);
    if (cJSON_IsString(oid)) change.oid = oid->valuestring;
    if (key == "lsync_enable" || key == "lsync_delay" || key == "loss_signal_type" || key == "lsync_ref")
      change.value = static_cast<uint32_t>(getPortIntParam(s, p, key));
    return true;
  }

  if (parts.size() == 4) {
    const std::string& s = parts[0];
    const std::string& p = parts[1];
    const std::string& t = parts[2];
    const std::string& ch = parts[3];
    std::printf("ZX-SET4 deviceSlot [%s][%lld]\n", id->valuestring, static_cast<long long>(v));
    if (textKey || !applyPortParam(s, p, ch, key, v)) return true;
    change.changed = true;
    change.slot = s;
    change.port = p;
    change.channel = ch;
    change.key = key;
    change.value = static_cast<uint32_t>(v);
    if (key == "sum") {
      // The partner's notice needs the request's oid to name it; without
      // one (or with one too short to hold a channel) no partner is told.
      int m = 0;
      const std::vector<std::string> oidParts =
          cJSON_IsString(oid) ? split(oid->valuestring, '.') : std::vector<std::string>();
      if (parseChannel(ch, m) && oidParts.size() > 2) {
        const int partner = m % 2 == 1 ? m + 1 : m - 1;
        change.detail = s + "." + p + "." + t + ".ch" + std::to_string(partner);
        std::string text;
        for (std::size_t i = 0; i + 2 < oidParts.size(); ++i) text += oidParts[i] + ".";
        change.oid = text + std::to_string(partner - 1) + ".sum";
      }
    }
    return true;
  }
  return true;
}

}  // namespace zorvix::deviceinfo
