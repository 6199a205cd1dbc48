// The frame's routing of IP-board settings, reboots and port settings, and
// the NMOS configuration of the frame's IP boards.
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/frame/ZorvixFrame.h"

namespace zorvix::frame {

namespace {

constexpr const char* kExecuteTag = "ZorvixFrame::executeCommands";

// The returned text belongs to the JSON tree and is valid only as long as that tree is unchanged.
// A missing key or a value that is not a string gives null.
const char* textMember(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) && item->valuestring ? item->valuestring : nullptr;
}

// "<slot>.<port>..." split at its dots; false without a port part.
bool splitSlotPort(const char* text, std::string& slot, std::string& port) {
  // Parts after the second are dropped: "a.in.x" gives slot "a" and port "in". The outputs are
  // left untouched when the result is false.
  if (!text) return false;
  const std::vector<std::string> parts = splitString(text, '.');
  if (parts.size() < 2) return false;
  slot = parts[0];
  port = parts[1];
  return true;
}

// Line `n` (from 0) of a frame file; false when it cannot be read or is shorter.
bool fileLine(const std::string& path, size_t n, std::string& line) {
  // Exceptions from reading the file end here, so callers see a missing file and a short file
  // alike as false.
  try {
    const std::vector<std::string> lines = splitString(readTextFile(path, true), '\n');
    if (n >= lines.size()) return false;
    line = lines[n];
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool ZorvixFrame::hasIpBoards() const {
  bool any = false;
  forEachBoard([&any](int, boards::ZorvixIOB& b) { any = any || b.getBoardType() == boards::ZorvixIOB::kIP; });
  return any;
}

// An unknown slot is logged and returns 0, which executeCommands() treats as no change, so no
// restart follows.
int ZorvixFrame::executeCommand(const std::string& slotName, const cJSON* settings) {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  if (!board) {
    boards::logTagged("ZorvixFrame::executeCommand", "Unable to determine correct board with given slotname: %s",
                      slotName.c_str());
    return 0;
  }
  return board->executeCommand(settings);
}

int ZorvixFrame::executeCommand(const std::string& slotName, const std::string& portName, cJSON* item,
                                const cJSON* items) {
  boards::ZorvixIOB* board = getBoardByName(slotName);
  if (!board) {
    boards::logTagged("ZorvixFrame::executeCommand", "Unable to determine correct board with given slotname: %s",
                      slotName.c_str());
    return 0;
  }
  return board->executeCommand(portName, item, items);
}

// Items are applied in order and their results combined bit by bit. Stream hooks, busy flags and
// reboots wait until the whole list has been handled, so a board is not restarted between two of
// its own settings.
int ZorvixFrame::executeCommands(cJSON* body) {
  cJSON* items = cJSON_GetObjectItemCaseSensitive(body, "data");
  if (!cJSON_IsArray(items)) return 0;
  int result = 0;
  bool restartAll = false;
  bool streams = false;
  std::vector<std::string> restart;
  std::vector<std::string> changed;
  const char* oidParam = textMember(body, "oidParam");
  // This choice applies to the whole body: items without a "data" member are taken as stream
  // entries only when it is true, and are otherwise ignored.
  const bool streamList = oidParam && (std::string(oidParam) == "senders" || std::string(oidParam) == "receivers");
  cJSON* item = nullptr;
  cJSON_ArrayForEach(item, items) {
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(item, "data");
    if (data) {
      const char* oid = textMember(item, "oid");
      if (!oid) {
        boards::logTagged(kExecuteTag, "Unable to find \"oid\" value");
        continue;
      }
      const std::string name = oid;
      if (name == "params.pluffnet") {
        std::string slot;
        std::string port;
        if (!splitSlotPort(textMember(data, "id"), slot, port)) continue;
        const int r = executeCommand(slot, data);
        // Only a non-zero result queues the slot for a restart; the hook is told before that
        // restart happens.
        if (r != 0) {
          if (ipHooks_.settingsApplied) ipHooks_.settingsApplied(item, 1);
          restart.push_back(slot);
        }
        result |= r;
      } else if (name == "params.pluffsystem" || name == "params.pluffptp") {
        // These settings name no slot and go to each IP board in the frame.
        forEachBoard([&](int, boards::ZorvixIOB& b) {
          if (b.getBoardType() == boards::ZorvixIOB::kIP) result |= b.executeCommand(data);
        });
        if (ipHooks_.settingsApplied) ipHooks_.settingsApplied(item, result);
        if (name == "params.pluffsystem") restartAll = true;
      } else {
        boards::logTagged(kExecuteTag, "Command OID string \"%s\" is not supported", oid);
      }
    } else if (streamList) {
      std::string slot;
      std::string port;
      if (!splitSlotPort(textMember(body, "id"), slot, port)) continue;
      streams = true;
      // The slot comes from the body's id, not from the item, so three stream items add the same
      // slot three times.
      changed.push_back(slot);
      result |= executeCommand(slot, port, item, items);
    }
  }
  if (streams) {
    // The hook runs once for the whole body, and the busy flags are cleared only after it returns.
    if (ipHooks_.streamsApplied) ipHooks_.streamsApplied(body);
    for (const std::string& slot : changed) {
      if (boards::ZorvixIOB* board = getBoardByName(slot)) board->clearBusyFlags();
    }
  }
  if (restartAll) {
    forEachBoard([](int, boards::ZorvixIOB& b) { b.reboot(true); });
  } else {
    // The set removes repeats, so changes to slots a, b and a reboot a and b once each. None of
    // this is needed when all boards restart anyway.
    std::set<std::string> once(restart.begin(), restart.end());
    for (const std::string& slot : once) {
      if (boards::ZorvixIOB* board = getBoardByName(slot)) board->reboot(true);
    }
  }
  return result;
}

bool ZorvixFrame::executeRebootCommands(cJSON* body) {
  bool result = true;
  cJSON* elements = cJSON_GetObjectItemCaseSensitive(body, "data");
  // A null list makes the loop run zero times, so a body without a "data" array returns true.
  cJSON* list = cJSON_IsArray(elements) ? elements : nullptr;
  cJSON* element = nullptr;
  cJSON_ArrayForEach(element, list) {
    const char* oid = textMember(element, "oid");
    cJSON* entries = cJSON_GetObjectItemCaseSensitive(element, "data");
    if (!oid || std::string(oid) != "params.PluffReboot" || !cJSON_IsArray(entries)) continue;
    const char* type = textMember(element, "type");
    const bool hard = type && std::string(type) == "resetHW";
    cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, entries) {
      const char* slot = textMember(entry, "id");
      boards::ZorvixIOB* board = slot ? getBoardByName(slot) : nullptr;
      // An entry without a known board gets no "error" text and does not affect the result.
      if (!board) continue;
      const bool ok = board->reboot(hard) == 0;
      // Adding a string does not replace an existing member, so an earlier "error" is deleted
      // first to avoid a duplicate key.
      cJSON_DeleteItemFromObjectCaseSensitive(entry, "error");
      cJSON_AddStringToObject(entry, "error", ok ? "OK" : "FAIL");
      // One failed reboot makes the final result false, but the remaining entries are still
      // processed.
      result = result && ok;
    }
  }
  return result;
}

cJSON* ZorvixFrame::collectPortSettings(const std::string& kind) const {
  // The caller owns the returned array and must free it; it is empty when the frame has no IP
  // board.
  cJSON* array = cJSON_CreateArray();
  forEachBoard([&](int, boards::ZorvixIOB& b) {
    if (b.getBoardType() == boards::ZorvixIOB::kIP) b.collectPortSettings(kind, array);
  });
  return array;
}

int ZorvixFrame::loadPortSettings(const std::string& kind, const cJSON* items) {
  // Anything but an array is treated as an empty list. Entries with a malformed id, an unknown
  // slot or a board of another type are skipped, and the result is 0 in each case.
  const cJSON* list = cJSON_IsArray(items) ? items : nullptr;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    std::string slot;
    std::string port;
    if (!splitSlotPort(textMember(item, "id"), slot, port)) continue;
    boards::ZorvixIOB* board = getBoardByName(slot);
    if (board && board->getBoardType() == boards::ZorvixIOB::kIP) board->loadPortSetting(kind, port, item);
  }
  return 0;
}

boards::ZorvixIPSysPTP ZorvixFrame::getSystemPTP() const {
  std::lock_guard<std::mutex> lock(systemPtpMutex_);
  return systemPtp_;
}

bool ZorvixFrame::setSystemPTP(const boards::ZorvixIPSysPTP& settings) {
  std::lock_guard<std::mutex> lock(systemPtpMutex_);
  // Comparison and assignment share one lock, so two threads storing equal settings cannot both be
  // told that they changed something.
  if (systemPtp_.isEqual(settings)) return false;
  systemPtp_ = settings;
  return true;
}

// The first IP board acts for the whole frame: it adds the chassis ports and receives the finished
// configuration, after each IP board has added its own unit.
bool ZorvixFrame::applyNmosConfig() {
  boards::ZorvixIOB* firstIp = nullptr;
  forEachBoard([&firstIp](int, boards::ZorvixIOB& b) {
    if (!firstIp && b.getBoardType() == boards::ZorvixIOB::kIP) firstIp = &b;
  });
  // Nothing to register: the frame is configured at once.
  if (!firstIp) return true;
  std::string name;
  if (!fileLine("/zelk/etc/deviceName", 0, name)) {
    zlog(LOG_ERR, "ERROR cant open /zelk/etc/deviceName\n");
    name = "undefined-name";
  }
  std::string line;
  // The address is what follows the first seven characters of the file's second line; a line of
  // seven characters or fewer gives an empty address.
  const std::string ip = fileLine("/zelk/etc/network.conf", 1, line) && line.size() > 7 ? line.substr(7) : "";
  std::string mac;
  // A MAC address in text form has 17 characters, six pairs and five separators. With the 6
  // characters before it, the line needs at least 23, otherwise the address stays empty.
  if (fileLine("/tmp/eeprom", 2, line) && line.size() >= 6 + 17) mac = line.substr(6, 17);
  CJSONPtr config(cJSON_CreateObject());
  // The chassis object belongs to config, so it is not freed separately and must not be used after
  // config is gone.
  cJSON* chassis = cJSON_AddObjectToObject(config.get(), "chassis");
  cJSON_AddStringToObject(chassis, "ip", ip.c_str());
  cJSON_AddStringToObject(chassis, "mac", mac.c_str());
  cJSON_AddStringToObject(chassis, "name", name.c_str());
  cJSON_AddStringToObject(config.get(), "mode", "active");
  cJSON_AddArrayToObject(config.get(), "units");
  firstIp->addNmosPorts(chassis);
  forEachBoard([&config](int, boards::ZorvixIOB& b) {
    if (b.getBoardType() == boards::ZorvixIOB::kIP) b.addNmosUnit(config.get());
  });
  return firstIp->setActiveNMOSBoardUnit(config.get());
}

void ZorvixFrame::pollNmosUnits() {
  boards::ZorvixIOB* firstIp = nullptr;
  forEachBoard([&firstIp](int, boards::ZorvixIOB& b) {
    if (b.getBoardType() != boards::ZorvixIOB::kIP) return;
    // Set before the unit is handed over, so the first IP board also receives its own pending
    // unit. Each board fills a fresh object that is released after its turn.
    if (!firstIp) firstIp = &b;
    CJSONPtr unit(cJSON_CreateObject());
    if (b.getPendingNmosUnit(unit.get())) firstIp->nmosAddNewUnit(unit.get());
  });
}

}  // namespace zorvix::frame
