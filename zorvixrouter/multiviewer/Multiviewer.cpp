/*
 * Ties each multiviewer head to the output it leaves by, reports that map to the client, programs
 * the head format registers and answers GETs for the SDI lists. loadHeadOutputs reads the
 * assignments, and buildMVHeadMap turns them into JSON and into the lookup tables.
 * disconnectHeadOutputs works from the crosspoints found by the last build, so it does nothing
 * before one. System PiP lines fill maps keyed by port name, and UMD sources go through the
 * crosspoint cache. The frame, link and client may be absent; the steps that need them are then
 * skipped.
 */
#include "zorvixrouter/multiviewer/Multiviewer.h"

#include <cstdio>

#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/multiviewer/MvNames.h"
#include "zorvixrouter/multiviewer/SystemPipsFile.h"

namespace zorvix::multiviewer {

// Expects one JSON object of head name to output text. Text that does not parse, or is not an
// object, gives an empty map; entries that are not strings or are empty are skipped, and a
// repeated key keeps its last value.
std::map<std::string, std::string> parseHeadOutputs(const std::string& text) {
  std::map<std::string, std::string> out;
  CJSONPtr json(cJSON_Parse(text.c_str()));
  const cJSON* item = nullptr;
  if (!cJSON_IsObject(json.get())) return out;
  cJSON_ArrayForEach(item, json.get()) {
    if (item->string && cJSON_IsString(item) && item->valuestring[0] != '\0') out[item->string] = item->valuestring;
  }
  return out;
}

// The argument is moved into parts_ first, so the other initialisers must read parts_ and not the
// argument. The lock is a reference: to the shared lock when one is given, otherwise to this
// object's own.
Multiviewer::Multiviewer(MultiviewerParts parts)
    : parts_(std::move(parts)),
      cache_(parts_.sram, parts_.link),
      barQueueLock_(parts_.barQueueLock ? *parts_.barQueueLock : ownBarQueueLock_) {}

// Heads count from 1 here and from 0 on the board. A missing frame or an empty slot gives -1.
int Multiviewer::headFcl(int slot, int head) const {
  boards::ZorvixIOB* board = parts_.frame ? parts_.frame->getBoard(slot) : nullptr;
  return board ? board->GetFCLIdx(parts_.frame->getLaneForSlot(slot), head - 1) : -1;
}

int Multiviewer::slotCount() const { return parts_.frame ? parts_.frame->getSlotCount() : parts_.slotCount; }

// Looks up without inserting, so asking for an unknown id does not create an entry. The static
// fallback keeps the returned reference valid.
const MVPipInfo& Multiviewer::sysPipDefault(int id) const {
  static const MVPipInfo kNone;
  const auto it = sysPipDefaults.find(id);
  return it == sysPipDefaults.end() ? kNone : it->second;
}

void Multiviewer::send(TolkInternalMessage& message) {
  if (parts_.client) parts_.client->sendMessage(message);
}

void Multiviewer::loadHeadOutputs() {
  const auto text = readWholeFile(rootedPath(kHeadOutputsPath));
  // A missing file clears the assignments instead of keeping the old ones.
  assigned_ = text ? parseHeadOutputs(*text) : std::map<std::string, std::string>{};
  outputTexts_.clear();
  for (const auto& [head, output] : assigned_) outputTexts_.insert(output);
}

// ---- head map ------------------------------------------------------------------

cJSON* Multiviewer::buildMVHeadMap() {
  // The tables are rebuilt from nothing, so a head or assignment that has gone leaves no stale
  // entry. The caller owns the returned JSON.
  headOutputXpts_.clear();
  headOutputs_.clear();
  outputHeads_.clear();
  cJSON* heads = cJSON_CreateArray();
  frame::ZorvixFrame* frame = parts_.frame;
  for (int n = 1; frame != nullptr && n <= slotCount(); ++n) {
    const int headCount = frame->getHeadCount(n);
    for (int m = 1; m <= headCount; ++m) {
      const std::string id = headId(n, m);
      cJSON* head = cJSON_CreateObject();
      cJSON_AddStringToObject(head, "id", id.c_str());
      cJSON_AddStringToObject(head, "name", id.c_str());
      cJSON_AddNumberToObject(head, "lane", laneOfSlot(n));
      cJSON_AddNumberToObject(head, "device", m);
      cJSON_AddNumberToObject(head, "head", m);
      std::printf("Zorvix-MV: head=%s\n", id.c_str());

      // These values go out unchanged when the head has no assignment or its port cannot be
      // resolved.
      int deviceOut = -1;
      std::string output;
      const auto assigned = assigned_.find(id);
      if (assigned != assigned_.end()) {
        std::string a = assigned->second;
        // Both tables keep the text as assigned, before the flex rewrite below. If two heads name
        // the same output, the later head wins in outputHeads_.
        headOutputs_[id] = a;
        outputHeads_[a] = id;
        int flexPort = 0;
        // The prefix is 9 characters long and the closing bracket is one more: "flex.out[3]" has
        // 11, so 11 - 10 = 1 character is parsed and the result is "slot9.out[3]". Text whose
        // number does not parse is left as it is.
        if (a.rfind("flex.out[", 0) == 0 && a.back() == ']' &&
            parseDecimalInt(std::string_view(a).substr(9, a.size() - 10), flexPort))
          a = "slot9.out[" + std::to_string(flexPort) + "]";
        const size_t dot = a.find('.');
        // Needs text on both sides of the dot; otherwise the head is still listed, but without
        // "usedAsSource".
        if (dot != std::string::npos && dot > 0 && dot + 1 < a.size()) {
          cJSON_AddBoolToObject(head, "usedAsSource", frame->isStreamBoard(n));
          int device = -1, index = -1;
          if (frame->getPortFPGAAddress(frame->slotNames().getSlotNameOrUnknown(n), a.substr(dot + 1), device,
                                        index)) {
            std::printf("Zorvix-MV: %s->%s dev=%d port=%d\n", id.c_str(), a.c_str(), device, index);
            boards::PortAddress port;
            bool valid = false;
            // Uses the assigned text again, not the rewritten one. A path that fails here costs
            // just the crosspoint entry; the head still reports its output.
            if (boards::parsePortPath(frame->slotNames(), assigned->second + ".sdi.ch1", port) == 0) {
              const int x = frame->getSDIXptIO(port, valid);
              // The range check keeps an index that is no SDI output out of the set that
              // disconnectHeadOutputs later clears.
              if (valid && x >= 0 && uint32_t(x) < frame->getSDIOutputCount()) headOutputXpts_.insert(x);
            }
            deviceOut = index;
            output = a;
          }
        }
      }
      cJSON_AddNumberToObject(head, "deviceOut", deviceOut);
      cJSON_AddStringToObject(head, "output", output.c_str());
      cJSON_AddItemToArray(heads, head);
    }
  }
  // Replaces the texts from loadHeadOutputs with those of heads the frame really has.
  outputTexts_.clear();
  for (const auto& [text, head] : outputHeads_) outputTexts_.insert(text);
  cJSON* map = cJSON_CreateObject();
  cJSON_AddStringToObject(map, "frame", "devid");
  cJSON_AddItemToObject(map, "heads", heads);
  cJSON* top = cJSON_CreateObject();
  cJSON_AddItemToObject(top, "mvHeadMap", map);
  return top;
}

bool Multiviewer::sendMVHeadMap() {
  // Built even when nothing will be sent, because the build also refreshes the lookup tables.
  cJSON* map = buildMVHeadMap();
  const std::string text = jsonToString(map);
  bool sending = true;
  // The map goes out the first time, when its text has changed, and as long as mvHeads is empty.
  if (!headMapSent_) {
    boards::logTagged("mv", "Sending MVHeadMapNot -- first time\n");
  } else if (text != lastHeadMap_ || mvHeads.empty()) {
    boards::logTagged("mv", "Sending MVHeadMapNot -- something was updated or head list is still empty\n");
  } else {
    boards::logTagged("mv", "Skipping MVHeadMapNot -- all same\n");
    sending = false;
  }
  headMapSent_ = true;
  lastHeadMap_ = text;
  if (!sending) {
    // Deleted here because it is not sent; on the other path the map is handed to the message.
    cJSON_Delete(map);
    return false;
  }
  NOTMessage message("device", "param", map);
  send(message);
  return true;
}

void Multiviewer::disconnectHeadOutputs() {
  if (!parts_.frame) return;
  for (const int output : headOutputXpts_) parts_.frame->setSDIXpt(output, frame::ZorvixFrame::kDisconnect);
}

// ---- UMD, system PiPs, head registers ---------------------------------------------

void Multiviewer::setPipUmd(int lane, int head, int layoutPip, int source) {
  if (layoutPip < 1 || layoutPip > FclXptCache::kPips) return;
  // Three rows per lane: lane 1, head 1 gives 3 + 1 - 4 = 0, and lane 9, head 3 gives 27 + 3 - 4 =
  // 26, the last row of the cache. The PiP changes from counting from 1 to counting from 0.
  cache_.setMvPipUmd(3 * lane + head - 4, layoutPip - 1, uint32_t(source));
}

void Multiviewer::loadSystemPips() {
  const auto text = readWholeFile(rootedPath(kSystemPipsPath));
  // Without a file the system PiPs stay as they were.
  if (text) applySystemPipLines(*text);
}

// A bad line is skipped and the rest are still applied. A later line for the same port replaces
// the earlier one.
void Multiviewer::applySystemPipLines(const std::string& text) {
  const boards::SlotNameTable* names = slotNames();
  for (const SystemPipLine& line : parseSystemPipLines(text)) {
    std::printf("Found Entry: port=%s, index=%d\n", line.port.c_str(), line.id);
    std::string slotName;
    int head = 0, pip = 0;
    if (!splitPipName(line.port, slotName, head, pip) || line.id < 0 || names == nullptr) continue;
    const int slot = names->getSlotIndex(slotName);
    std::printf("Parsed Entry: slot=%d, head=%d port=%d\n", slot, head, pip);
    // Accepts two separate ranges, 1-25 and 65-68; a PiP such as 30 is dropped.
    const bool pipInRange = (pip >= 1 && pip <= 25) || (pip >= 65 && pip <= 68);
    if (slot < 1 || slot > 4 || head < 1 || head > 3 || !pipInRange) continue;
    // The name is formatted anew from the parsed numbers, so different spellings of one port end
    // up under the same key.
    const std::string name = boards::formatHeadPortName(*names, slot, head, pip);
    manualSysPips[name] = line.id;
    pipSysPipIds[name] = line.id;
    // Created on first use and shared by all ports with the same id. Other fields of an existing
    // entry keep their values.
    MVPipInfo& defaults = sysPipDefaults[line.id];
    defaults.sysPipId = line.id;
    defaults.mode = 0;
    std::printf("Added Entry: portname=%s, id=%d\n", name.c_str(), line.id);
  }
  // Pushes the lines out now, since stdout may be buffered when it is not a terminal.
  std::fflush(stdout);
}

void Multiviewer::writeMVHeadFormat(const std::string& head, int code) {
  const boards::SlotNameTable* names = slotNames();
  std::string slotName;
  int m = 0;
  if (names == nullptr || !splitHeadName(head, slotName, m) || m < 1 || m > 3) return;
  const int slot = names->getSlotIndex(slotName);
  const int lane = slot < 1 ? -1 : laneOfSlot(slot);
  // A slot without a lane has no head to program.
  if (lane < 0 || !parts_.link) return;
  // Without a callback the reference is 0.
  const int32_t ref = parts_.slotReference ? parts_.slotReference(slotName) : 0;
  // Bit 0 is set for any code but 0, bit 12 for codes above 1, and the reference starts at bit 4.
  // Code 2 with reference 3 gives 0x1 + 0x1000 + 0x30 = 0x1031. A reference of 0 to 255 stays
  // below bit 12.
  const uint32_t value = (code != 0 ? 1u : 0u) | (code > 1 ? 0x1000u : 0u) | uint32_t(ref) << 4;
  // The link counts heads from 0, so head 1 is sent as 0.
  parts_.link->qsliSet(uint8_t(lane), uint8_t(m - 1), 80, 1, value);
}

// Writes three heads for each slot with a lane, whatever head count the frame reports.
void Multiviewer::enableHeads() {
  const boards::SlotNameTable* names = slotNames();
  if (names == nullptr) return;
  for (int n = 1; n <= slotCount(); ++n) {
    if (laneOfSlot(n) < 0) continue;
    for (int m = 1; m <= 3; ++m) {
      const std::string name = names->getSlotNameOrUnknown(n) + ".head" + std::to_string(m);
      const int32_t described = parts_.headFormat ? parts_.headFormat(name) : 0;
      // A head with no described format gets code 1, because code 0 would leave its enable bit
      // clear.
      writeMVHeadFormat(name, described != 0 ? described : 1);
    }
  }
}

// ---- GET "mv" -----------------------------------------------------------------------

namespace {

// The entries follow the map's order, so the list is sorted by id.
template <typename Id>
cJSON* idNameList(const std::map<Id, std::string>& table) {
  cJSON* list = cJSON_CreateArray();
  for (const auto& [id, name] : table) {
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddNumberToObject(entry, "id", double(id));
    cJSON_AddStringToObject(entry, "name", name.c_str());
    cJSON_AddItemToArray(list, entry);
  }
  return list;
}

}  // namespace

// Answers each recognised name with its own response, so one request may add several. Unknown
// names and entries that are not strings are passed over; the result is false when nothing was
// answered.
bool Multiviewer::handleMvGET(TolkInternalMessage& request, MessageList& responses) {
  zlog(LOG_DEBUG, "ZorvixHandler::handle_mv_GET\n");
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(request.getBody(), "param");
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(param, "objectName");
  // The cJSON lookups accept null, so a request without "param" or "objectName" ends here too.
  if (!cJSON_IsArray(names)) return false;
  bool answered = false;
  const cJSON* name = nullptr;
  cJSON_ArrayForEach(name, names) {
    if (!cJSON_IsString(name)) continue;
    const std::string text = name->valuestring;
    cJSON* list = nullptr;
    if (text == "sdiSources") {
      // Before the lists exist the answer is an empty array, which still counts as answered.
      list = lists_ ? idNameList(lists_->sources().sdiSources) : cJSON_CreateArray();
    } else if (text == "sdiDestinations") {
      list = lists_ ? idNameList(lists_->dests().sdiDestinations) : cJSON_CreateArray();
    } else {
      continue;
    }
    cJSON* body = cJSON_CreateObject();
    cJSON_AddItemToObject(body, text.c_str(), list);
    responses.push_back(std::make_unique<RSPMessage>(request, body));
    answered = true;
  }
  return answered;
}

}  // namespace zorvix::multiviewer
