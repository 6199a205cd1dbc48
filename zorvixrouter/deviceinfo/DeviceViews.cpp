// The description as the user interface reads it: the full view and the
// sectional views, built fresh on each request. The sectional views are cut
// from the full one so that a member reads the same in every view.
#include <initializer_list>

#include "common/util/Utilities.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"
#include "zorvixrouter/deviceinfo/RecordJson.h"

namespace zorvix::deviceinfo {

namespace {


// Moves the named members of `full`, in the given order, into a new object.
cJSON* pick(cJSON* full, std::initializer_list<const char*> names) {
  cJSON* view = cJSON_CreateObject();
  for (const char* name : names) {
    if (cJSON* item = cJSON_DetachItemFromObjectCaseSensitive(full, name)) cJSON_AddItemToObject(view, name, item);
  }
  cJSON_Delete(full);
  return view;
}

}  // namespace

cJSON* DeviceInfo::createJSONSlotReferences() const {
  auto guard = lock();
  cJSON* array = cJSON_CreateArray();
  for (std::size_t i = 0; i < tables_.slotReferences.size(); ++i) {
    cJSON* entry = cJSON_CreateObject();
    json::addI32(entry, "slot", static_cast<int32_t>(i + 1));
    json::addI32(entry, "ref", tables_.slotReferences[i]);
    cJSON_AddItemToArray(array, entry);
  }
  return array;
}

cJSON* DeviceInfo::createJSONFrameCpuStatus() const {
  DescriptionFrame* frame = getFrame();
  cJSON* object = cJSON_CreateObject();
  json::addI32(object, "status", frame ? frame->controllerCpuStatus() : 0);
  return object;
}

cJSON* DeviceInfo::createJSONFullView() const {
  // The frame's and the mixer's parts are read before the description lock,
  // as the file's build does, so that neither waits on the other.
  DescriptionFrame* frame = getFrame();
  std::shared_ptr<DescriptionMixer> mixer;
  {
    auto guard = lock();
    mixer = mixer_;
  }
  cJSON* pluffnet = frame ? frame->ipSettings("pluffnet") : nullptr;
  cJSON* pluffsystem = frame ? frame->ipSystemSettings() : nullptr;
  cJSON* pluffptp = frame ? frame->systemPtpSettings() : nullptr;
  cJSON* pluffportptp = frame ? frame->ipSettings("pluffportptp") : nullptr;
  cJSON* strips = mixer ? mixer->channelStripsToJSON(0) : nullptr;
  cJSON* cpuStatus = createJSONFrameCpuStatus();  // a link read on the 5-RU frame
  if (strips && !cJSON_IsArray(strips)) {
    cJSON_Delete(strips);
    strips = nullptr;
  }

  auto guard = lock();
  cJSON* object = cJSON_CreateObject();
  addFrameAndSlotMembers(object);
  cJSON_AddItemToObject(object, "slotreferences", createJSONSlotReferences());
  cJSON_AddItemToObject(object, "framecpustatus", cpuStatus);
  cJSON_AddItemToObject(object, "pluffnet", json::orEmptyArray(pluffnet));
  cJSON_AddItemToObject(object, "pluffsystem", json::orEmptyObject(pluffsystem));
  cJSON_AddItemToObject(object, "pluffptp", json::orEmptyObject(pluffptp));
  cJSON_AddItemToObject(object, "pluffportptp", json::orEmptyArray(pluffportptp));
  cJSON* hvkis = cJSON_CreateArray();
  cJSON_AddItemToArray(hvkis, hvki_.first.toJSON());
  cJSON_AddItemToArray(hvkis, hvki_.second.toJSON());
  cJSON_AddItemToObject(object, "hvkis", hvkis);
  cJSON_AddItemToObject(object, "deviceMixer", json::orEmptyArray(strips));
  return object;
}

cJSON* DeviceInfo::createJSONView(const std::string& name) const {
  if (name == "deviceInfoFRAME")
    return pick(createJSONFullView(),
                {"type", "firmware", "panel_type", "fan_speed_percent", "default_ref_std", "ref", "triggers", "usb",
                 "psu", "fans", "alarms", "auxinfo", "auxaudiosizes", "sfpports", "slotreferences", "framecpustatus",
                 "hvkis"});
  if (name == "deviceInfoSLOT") return createJSONSlotView();
  if (name == "deviceInfoAUDIOMIXER") return pick(createJSONFullView(), {"deviceMixer"});
  return cJSON_CreateObject();
}

cJSON* DeviceInfo::createJSONSlotView() const {
  return pick(createJSONFullView(),
              {"auxinfo", "sfpports", "slots", "pluffnet", "pluffsystem", "pluffptp", "pluffportptp"});
}

}  // namespace zorvix::deviceinfo
