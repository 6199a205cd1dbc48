/*
 * Requests on the bus object "device" are taken apart by their JSON, matched by name, and passed
 * to the description, the port writer, the frame model or a hook. A SET goes first to the
 * description, which validates it and fills a DeviceChange; a change then selects by its key the
 * boards to write and the notices to send, and starts the save countdown. The base's verdict comes
 * in as baseClaimed: it ends a GET after its ACK, while a SET is still looked at. Notices go to
 * the watching clients through the bus client, apart from the responses list, which holds the
 * answers to the requester.
 */
#include "zorvixrouter/manager/DeviceRequests.h"

#include <cstdio>
#include <cstring>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/connection/AbstractConnectionPointManager.h"
#include "common/connection/TrustedConnIds.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"

namespace zorvix::router {

namespace {

// A null or non-string item compares as false, so the result of a lookup can be passed in
// unchecked.
bool isString(const cJSON* item, const char* text) {
  return cJSON_IsString(item) && std::strcmp(item->valuestring, text) == 0;
}

// {"oid": ..., "data": ...} with "data" right after "oid"; null otherwise.
const cJSON* operationData(const cJSON* section) {
  // Member order matters here: {"oid":"alarm_relay","data":1} yields the data item, while
  // {"oid":"alarm_relay","x":0,"data":1} yields null because "x" follows "oid".
  const cJSON* oid = cJSON_GetObjectItemCaseSensitive(section, "oid");
  if (!cJSON_IsString(oid) || !oid->next || !oid->next->string || std::strcmp(oid->next->string, "data") != 0)
    return nullptr;
  return oid->next;
}

void logTag(const char* tag, const char* text) { zlog(LOG_CRIT, "%s : %s", tag, text); }

// A refusal that says why, under "details".
std::unique_ptr<TolkInternalMessage> refusal(const TolkInternalMessage& request, int status, const char* why) {
  return std::make_unique<RSPMessage>(RSPMessage::makeForRequest(request, nullptr, status, cJSON_CreateString(why)));
}

// These four keys take the line-sync path in applySlotChange; a key left out here would fall
// through to the audio channel setting.
bool isLineSyncKey(const std::string& key) {
  return key == "lsync_enable" || key == "lsync_delay" || key == "loss_signal_type" || key == "lsync_ref";
}

}  // namespace

// The default trusted connIDs hold until setTrustedConnIds replaces the whole set.
DeviceRequests::DeviceRequests(deviceinfo::DeviceInfo& description, PortSettingWriter& writer,
                               DeviceFrameActions& frame, ITolkInternalClient* client, DeviceRequestHooks hooks)
    : description_(description),
      writer_(writer),
      frame_(frame),
      client_(client),
      hooks_(std::move(hooks)),
      trusted_(defaultTrustedConnIds()) {}

bool DeviceRequests::trusted(const TolkInternalMessage& message) const {
  return trusted_.count(int(message.header.src)) > 0;
}

void DeviceRequests::notify(cJSON* param) {
  // Ownership is taken before the check, so that without a client the tree is freed rather than
  // leaked.
  CJSONPtr owned(param);
  if (!client_ || !param) return;
  NOTMessage message("device", "param", owned.release());
  client_->sendMessage(message);
}

// The request still owns its "param", and notify consumes what it gets, so a deep copy is sent.
void DeviceRequests::echo(const cJSON* param) { notify(cJSON_Duplicate(param, true)); }

// The description's tree becomes part of the returned one, so the caller frees everything by
// deleting the outer object.
cJSON* DeviceRequests::getDeviceInfoJSON() const {
  cJSON* inner = cJSON_CreateObject();
  cJSON_AddStringToObject(inner, "oid", "params.frame");
  cJSON_AddItemToObject(inner, "data", description_.createJSONFullView());
  cJSON* outer = cJSON_CreateObject();
  cJSON_AddItemToObject(outer, "deviceInfo", inner);
  return outer;
}

// ---- GET -----------------------------------------------------------------------

bool DeviceRequests::handleGET(TolkInternalMessage& message, MessageList& responses, bool baseClaimed) {
  zlog(LOG_DEBUG, "ZorvixHandler::handleGET\n");
  // The ACK goes in ahead of any answer, and also when no name turns out to be known.
  responses.push_back(std::make_unique<ACKMessage>(message));
  if (baseClaimed) return true;
  // Names from the top-level list, then from "param"; the head map is asked
  // for under "param" only. Anything but an array of names answers nothing.
  const cJSON* body = message.getBody();
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  // Either entry may be null, which cJSON_IsArray rejects below. For example, "deviceInfo" in the
  // top-level list and "mvHeadMap" in param's list give the ACK and then two RSPs, in that order;
  // "mvHeadMap" in the top-level list gives none.
  const cJSON* lists[] = {cJSON_GetObjectItemCaseSensitive(body, "objectName"),
                          cJSON_IsObject(param) ? cJSON_GetObjectItemCaseSensitive(param, "objectName") : nullptr};
  bool answered = false;
  for (int list = 0; list < 2; ++list) {
    if (!cJSON_IsArray(lists[list])) continue;
    const cJSON* name = nullptr;
    cJSON_ArrayForEach(name, lists[list]) {
      // A non-string entry or an unknown name is passed over without ending the list, so the names
      // after it are still answered.
      if (!cJSON_IsString(name)) continue;
      cJSON* answer = answerObject(name->valuestring, list == 1);
      if (!answer) continue;
      responses.push_back(std::make_unique<RSPMessage>(message, static_cast<const char*>(nullptr), answer));
      answered = true;
    }
  }
  return answered;
}

cJSON* DeviceRequests::answerObject(const std::string& name, bool underParam) {
  if (name == "deviceInfo") {
    // The full view covers frame and slots, so this one query opens both gates; the section views
    // below open only their own, and deviceInfoAUDIOMIXER opens neither.
    openFrameGate();
    openSlotGate();
    logTag("Zorvix", "UI QUERY - deviceInfo");
    return getDeviceInfoJSON();
  }
  if (name == "deviceInfoFRAME" || name == "deviceInfoSLOT" || name == "deviceInfoAUDIOMIXER") {
    cJSON* inner = cJSON_CreateObject();
    cJSON_AddStringToObject(inner, "oid", "params.framesection");
    cJSON_AddStringToObject(inner, "section", name.c_str());
    cJSON_AddNumberToObject(inner, "checksum", 1);
    cJSON_AddItemToObject(inner, "data", description_.createJSONView(name));
    cJSON* answer = cJSON_CreateObject();
    cJSON_AddItemToObject(answer, "deviceInfo", inner);
    if (name == "deviceInfoFRAME") {
      openFrameGate();
      logTag("Zorvix", "UI QUERY - deviceInfoFRAME");
    } else if (name == "deviceInfoSLOT") {
      openSlotGate();
      logTag("Zorvix", "UI QUERY - deviceInfoSLOT");
    }
    return answer;
  }
  // Points at the hook rather than copying it: null means the name is no test object, while a
  // pointer to an empty hook means a test object that nobody serves, which answers null.
  const std::function<cJSON*()>* test = name == "deviceTestGET"    ? &hooks_.deviceTestGET
                                        : name == "deviceTestSET"  ? &hooks_.deviceTestSET
                                        : name == "deviceTestMISC" ? &hooks_.deviceTestMISC
                                                                   : nullptr;
  if (test) return *test ? (*test)() : nullptr;
  if (name == "mvHeadMap" && underParam && hooks_.mvHeadMap) {
    zlog(LOG_DEBUG, "GET Request for mvHeadMap object\n");
    return hooks_.mvHeadMap();
  }
  return nullptr;
}

// ---- SET -----------------------------------------------------------------------

bool DeviceRequests::handleSET(TolkInternalMessage& message, MessageList& responses, bool baseClaimed) {
  // Claims are only ever added: a SET that the base has claimed stays claimed whatever the
  // branches below return.
  bool claimed = baseClaimed;
  cJSON* param = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
  // Only the first member of "param" is looked at. With {"deviceSlot":{...},"deviceInfo":{...}}
  // the second section is not handled here.
  cJSON* section = param && cJSON_IsObject(param) ? param->child : nullptr;
  if (section && section->string && cJSON_IsObject(section)) {
    const std::string name = section->string;
    if (name == "deviceMixer") {
      // A negative result is answered with a refusal, 0 leaves the file alone, 1 schedules a save
      // and 2 passes true to schedule for a save at once. Results from 0 up leave the claim as the
      // base set it.
      const int result = frame_.handleDeviceMixerSet(section);
      if (result < 0) {
        zlog(LOG_WARNING, "deviceMixer SET refused: this frame has no audio mixer");
        responses.push_back(refusal(message, STATUS_NOT_FOUND, "no audio mixer on this frame"));
        claimed = true;
      } else if (result > 0) {
        logTag("ZorvixManager::handleSET", "WRITE FILE REQUEST - GUI Audio Mixer Config");
        saveCountdown_->schedule(result == 2);
      }
    } else if (name == "deviceInfo") {
      if (handleDeviceInfo(message, responses, param, section)) claimed = true;
    } else if (name == "deviceSlot") {
      if (handleDeviceSlot(message, responses, param, section)) claimed = true;
    } else if (name == "deviceOp") {
      handleDeviceOp(message, responses, param, section);
      claimed = true;
    }
  }
  if (claimed) zlog(LOG_DEBUG, "ZorvixManager Consumed object\n");
  return claimed;
}

bool DeviceRequests::handleDeviceInfo(TolkInternalMessage& message, MessageList& responses, cJSON* param,
                                      cJSON* section) {
  const cJSON* oid = cJSON_GetObjectItemCaseSensitive(section, "oid");
  if (!cJSON_IsString(oid)) return false;
  // These two oids are commands for the IP boards and never reach the description, so they start
  // no save. Only the reboot needs a trusted sender, and only the reboot is echoed to the watching
  // clients.
  if (isString(oid, "params.PluffSystemAll") || isString(oid, "params.PluffReboot")) {
    const bool reboot = isString(oid, "params.PluffReboot");
    if (reboot && !trusted(message)) {
      zlog(LOG_WARNING, "params.PluffReboot from connID %d refused: not a trusted connID", int(message.header.src));
      responses.push_back(refusal(message, STATUS_FORBIDDEN, "not a trusted connID"));
      return true;
    }
    if (reboot) {
      frame_.executeRebootCommands(section);
      echo(param);
    } else {
      frame_.executeCommands(section);
    }
    // False leaves the claim to the base's verdict, unlike the refusal above, which claims the
    // message.
    return false;
  }
  deviceinfo::DeviceChange change;
  // The description reports three independent results: a refusal text, a change and whether to
  // echo. A refusal does not return early, so whatever was changed is still applied and saved.
  const bool echoBack = description_.handleSETDeviceInfo(param, change);
  if (!change.refused.empty()) responses.push_back(refusal(message, STATUS_BAD_REQUEST, change.refused.c_str()));
  if (change.changed) {
    applyDescriptionChange(change);
    logTag("ZorvixManager::handleSET", "WRITE FILE REQUEST - GUI Frame Config");
    saveCountdown_->schedule(false);
  }
  if (echoBack) echo(param);
  return true;
}

// Carries a change already stored in the description to the hardware. A key without a branch here
// touches no board; the caller saves it all the same.
void DeviceRequests::applyDescriptionChange(deviceinfo::DeviceChange& c) {
  if (c.key == "triggers") {
    writer_.applyTriggers(c);
  } else if (c.key == "slotreferences") {
    frame_.applyBoardHeadSettings(c);
  } else if (c.key == "fan_speed_percent") {
    if (hooks_.setFanSpeedPercent) hooks_.setFanSpeedPercent(int(c.value));
  } else if (c.key == "auxaudiosizes") {
    // Records whether either step below ran. updatePortTables gets it and decides whether the slot
    // view is announced, so a change that leaves the tables as they were can stay silent.
    bool ran = false;
    if (c.oid == "configsfp") {
      std::printf("ZX-SET ConfigSFP modified\n");
      frame_.configureAllBoardsMadiAux(1);
      ran = true;
    }
    if (c.detail == "iosize") {
      // The sizes are read back from the description for every slot, not taken from the change,
      // which may concern just one.
      for (const boards::ZorvixSlot& slot : description_.getSlots())
        writer_.setBoardIoSize(slot.id, description_.getAudioSizeForSlot(slot.id));
      ran = true;
    }
    if (description_.updatePortTables(ran)) {
      cJSON* inner = cJSON_CreateObject();
      cJSON_AddStringToObject(inner, "oid", "params.frameslot");
      cJSON_AddItemToObject(inner, "data", description_.createJSONSlotView());
      cJSON* outer = cJSON_CreateObject();
      cJSON_AddItemToObject(outer, "deviceInfo", inner);
      notify(outer);
    }
  } else if (c.key == "sfpports") {
    // Unlike the audio sizes above, a change of the SFP ports announces the slot view
    // unconditionally.
    cJSON* inner = cJSON_CreateObject();
    cJSON_AddStringToObject(inner, "oid", "params.frameslot");
    cJSON_AddItemToObject(inner, "data", description_.createJSONSlotView());
    cJSON* outer = cJSON_CreateObject();
    cJSON_AddItemToObject(outer, "deviceInfo", inner);
    notify(outer);
  } else if (c.key == "default_ref_std") {
    if (hooks_.setControlBit0) hooks_.setControlBit0(int(c.value));
  }
}

bool DeviceRequests::handleDeviceSlot(TolkInternalMessage& message, MessageList& responses, cJSON* param,
                                      cJSON* section) {
  const cJSON* oidParam = cJSON_GetObjectItemCaseSensitive(section, "oidParam");
  if (!cJSON_IsString(oidParam)) return false;
  // Sender and receiver settings bypass the description: no DeviceChange, no save and no echo from
  // here.
  if (isString(oidParam, "senders") || isString(oidParam, "receivers")) {
    // To the IP boards' executor whatever the frame holds: a slot without
    // an IP board is logged there.
    frame_.executeCommands(section);
    return true;
  }
  deviceinfo::DeviceChange change;
  const bool claimed = description_.handleSETDeviceSlot(param, change);
  // A SET can be claimed without changing anything; then no board is written, no save starts and
  // nothing is echoed.
  if (change.changed) applySlotChange(param, change);
  return claimed;
}

void DeviceRequests::applySlotChange(const cJSON* param, deviceinfo::DeviceChange& c) {
  // Cleared by the branches whose own notices replace the echo, so that clients do not get the
  // request back as well.
  bool notifyEcho = true;
  // Copied because the change is handed on by reference; the tests further down must still see the
  // key that came in.
  const std::string key = c.key;
  if (key == "trigger") {
    frame_.updateOutputTriggers();
  } else if (key == "transition_duration" || key == "transition_type") {
    frame_.applyOutputTransition(c, true);
    // Setting a type can force another duration. The stored duration is then announced in a notice
    // of its own, ahead of the echo, since the echo repeats only the type that was asked for.
    if (key == "transition_type" && c.durationForced) {
      deviceinfo::DeviceChange linked = c;
      linked.key = "transition_duration";
      linked.value = uint32_t(description_.getPortIntParam(c.slot, c.port, "transition_duration"));
      notify(description_.createJSONDeviceSlotParam(linked.oid, linked.key, linked.slot, linked.port, linked.value));
    }
  } else if (key == "gearbox" || key == "gearbox_quadpkg" || key == "signal_medic") {
    writer_.applyGearbox(c);
    writer_.notifyDevicePorts(c);
    notifyEcho = false;
  } else if (isLineSyncKey(key)) {
    // The notice depends on the board: without one in the slot applyLineSync returns false and
    // nothing is announced, though the setting is still saved below.
    if (frame_.applyLineSync(c)) writer_.notifyPortSetting(c);
    // Switching line sync off also sends the stored loss_signal_type to the board again. A SET of
    // lsync_enable to 0 can thus give two notices, first the enable and then the loss type.
    if (key == "lsync_enable" && c.value == 0) {
      deviceinfo::DeviceChange loss = c;
      loss.key = "loss_signal_type";
      loss.value = uint32_t(description_.getPortIntParam(c.slot, c.port, "loss_signal_type"));
      if (frame_.applyLineSync(loss)) writer_.notifyPortSetting(loss);
    }
    notifyEcho = false;
  } else if (key == "framesync_delay") {
    writer_.applyFramesyncDelay(c);
  } else if (key == "framesync_los") {
    writer_.applyFramesyncLos(c);
  } else if (key == "tpg_option" || key == "tpg_color" || key == "tpg_video_format") {
    frame_.applyPortTpgColor(c);
  } else {
    // Every key not named above lands here, "sum" included.
    writer_.applyAudioChannelSetting(c);
  }
  logTag("ZorvixManager::handleSET", "WRITE FILE REQUEST - GUI Frame Slot Port Config");
  saveCountdown_->schedule(false);
  if (notifyEcho) echo(param);
  // Follows the echo with a compact notice that carries the value as stored in the change, under
  // the id from its detail. Without both an oid and a detail there is nothing to address it by.
  if (key == "sum" && !c.detail.empty() && !c.oid.empty()) {
    cJSON* inner = cJSON_CreateObject();
    cJSON_AddStringToObject(inner, "oid", c.oid.c_str());
    cJSON_AddStringToObject(inner, "oidParam", "sum");
    cJSON_AddStringToObject(inner, "id", c.detail.c_str());
    cJSON_AddNumberToObject(inner, "data", double(c.value));
    cJSON* outer = cJSON_CreateObject();
    cJSON_AddItemToObject(outer, "deviceSlot", inner);
    notify(outer);
  }
}

bool DeviceRequests::handleDeviceOp(TolkInternalMessage& message, MessageList& responses, cJSON* param,
                                    cJSON* section) {
  const cJSON* data = operationData(section);
  // A malformed operation ends here, before the trust check, with neither a refusal nor an echo.
  if (!data) return true;
  const cJSON* oid = cJSON_GetObjectItemCaseSensitive(section, "oid");
  const bool relay = isString(oid, "alarm_relay");
  const bool scanner = isString(oid, "scannerReset");
  // Checked before any hook runs. The oid can be dereferenced in the log line because
  // operationData has already established that it is a string.
  if ((relay || scanner) && !trusted(message)) {
    zlog(LOG_WARNING, "deviceOp %s from connID %d refused: not a trusted connID", oid->valuestring,
         int(message.header.src));
    responses.push_back(refusal(message, STATUS_FORBIDDEN, "not a trusted connID"));
    return true;
  }
  // Each operation demands its own data type, a number for the relay and a string for the scanner.
  // Other oids run no hook and are only echoed.
  if (relay && cJSON_IsNumber(data) && hooks_.setAlarmRelay) hooks_.setAlarmRelay(data->valueint);
  if (scanner && cJSON_IsString(data) && hooks_.restartScanner) hooks_.restartScanner(data->valuestring);
  echo(param);
  return true;
}

// ---- UPDATE --------------------------------------------------------------------

bool DeviceRequests::handleUPDATE(TolkInternalMessage& message, bool baseClaimed) {
  // An UPDATE is only traced; the result is the base's own.
  std::printf("ZorvixHandler::handleUPDATE\n");
  std::printf("ZX-UPDATE GOT....%s\n", message.toString().c_str());
  if (baseClaimed) zlog(LOG_DEBUG, "ZorvixManager Consumed object\n");
  return baseClaimed;
}

}  // namespace zorvix::router

namespace zorvix::router {

// The flag is set before the hook, so a hook that reads frameStatusGate() finds it open. The gate
// is not closed again here, and the hook runs on each such query, not just the first.
void DeviceRequests::openFrameGate() {
  frameGate_ = true;
  if (hooks_.frameViewRequested) hooks_.frameViewRequested();
}

void DeviceRequests::openSlotGate() {
  slotGate_ = true;
  if (hooks_.slotViewRequested) hooks_.slotViewRequested();
}

}  // namespace zorvix::router
