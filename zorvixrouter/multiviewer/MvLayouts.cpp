// Layouts: the layout list, layout selection by take, the head controller's
// layout reports and what they re-establish (FCL crosspoints, follows,
// takes), deferred takes, system PiP settings, and the meter bar queues.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/util/Utilities.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "zorvixrouter/boards/LogTagged.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"
#include "zorvixrouter/multiviewer/MvNames.h"

namespace zorvix::multiviewer {

namespace {

// A JSON number that is a whole int.
bool jsonInt(const cJSON* item, int& value) {
  // The value is written only when the whole check succeeds, so callers can preset it and keep
  // their default on failure. A null item, which is what an absent member gives, also fails here.
  if (!cJSON_IsNumber(item)) return false;
  const double d = item->valuedouble;
  // The range test is written as a negated conjunction so that NaN, for which both comparisons are
  // false, is rejected too. It must come before the cast, because converting an out-of-range
  // double to int is undefined. A value of 3.0 passes as 3, while 3.5 fails the floor test.
  if (!(d >= INT32_MIN && d <= INT32_MAX) || std::floor(d) != d) return false;
  value = int(d);
  return true;
}

// A number, or a text read with automatic base.
bool jsonIntOrText(const cJSON* item, int& value) {
  if (cJSON_IsString(item)) return parseAutoBaseInt(item->valuestring, value);
  return jsonInt(item, value);
}

// Gives null for an absent member. The cJSON type checks accept null and answer false, so the
// result can go straight into jsonInt or cJSON_IsString without a test of its own.
const cJSON* member(const cJSON* object, const char* name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

// A layout report as text without its force stamp: what it says the head
// shows, whether it was sent forced or not.
std::string shownLayoutText(const cJSON* report) {
  // The stamp is removed from a deep copy because the caller still reads it from the report
  // afterwards. The result is compared as text, so two reports count as equal only when their
  // members also come in the same order.
  CJSONPtr copy = makeCJSONPtr(cJSON_Duplicate(report, 1));
  cJSON_DeleteItemFromObjectCaseSensitive(copy.get(), "force_stamp");
  return jsonToString(copy);
}

// Packs the four numbers into one byte each, lane highest and PiP lowest: lane 2, device 1, head
// 3, PiP 5 gives 0x02010305. In a map sorted by this key the PiPs of one head are neighbours,
// which buildBarQueueJSON relies on to group them.
uint32_t barKey(int lane, int device, int head, int pip) {
  return uint32_t(lane) << 24 | uint32_t(device & 0xFF) << 16 | uint32_t(head & 0xFF) << 8 | uint32_t(pip & 0xFF);
}

}  // namespace

// ---- take list -------------------------------------------------------------------

cJSON* buildTakeList(const std::vector<MvTake>& takes, int flags) {
  // destination -> level -> source
  std::map<int, std::map<int, int>> byDest;
  for (const MvTake& t : takes) {
    // Checked before the shift further down: shifting a 64-bit one by 64 or more, or by a negative
    // count, is undefined.
    if (t.level < 0 || t.level > 63) {
      std::printf("buildTakeList: level %d of destination %d has no place in a level mask -- take left out\n",
                  t.level, t.dest);
      continue;
    }
    // A second take for the same destination and level replaces the first, so the last one in the
    // input wins. Both maps are sorted, which gives the sources below in ascending level order
    // without a separate sort.
    byDest[t.dest][t.level] = t.source;
  }
  // mask -> [(destination, sources)]
  std::map<uint64_t, std::vector<std::pair<int, std::vector<int>>>> byMask;
  for (const auto& [dest, levels] : byDest) {
    uint64_t mask = 0;
    std::vector<int> sources;
    for (const auto& [level, source] : levels) {
      mask |= uint64_t(1) << level;
      sources.push_back(source);
    }
    bool same = true;
    // The list has at least one element, since a destination enters the map together with its
    // first level. For example, takes (level 0, dest 10, source 5), (1, 10, 5) and (0, 11, 7) give
    // destination 10 the mask 3 with sources [5], and destination 11 the mask 1 with [7].
    for (const int s : sources) same = same && s == sources.front();
    if (same) sources.resize(1);
    byMask[mask].emplace_back(dest, std::move(sources));
  }
  cJSON* list = cJSON_CreateArray();
  // One operation is made per distinct mask. In the example above the operation for mask 1 with
  // destination 11 comes first, then the one for mask 3 with destination 10, whose single source
  // stands for both of its levels.
  for (const auto& [mask, entries] : byMask) {
    cJSON* op = cJSON_CreateObject();
    cJSON_AddNumberToObject(op, "flags", flags);
    cJSON* levels = cJSON_AddArrayToObject(op, "level");
    for (int k = 0; k < 64; ++k) {
      if (mask & (uint64_t(1) << k)) cJSON_AddItemToArray(levels, cJSON_CreateNumber(k));
    }
    cJSON* status = cJSON_AddArrayToObject(op, "status");
    // An entry of the status list is a pair: the destination, then an array of its sources. The
    // array is kept even when it was shortened to one source, so a reader meets one shape.
    for (const auto& [dest, sources] : entries) {
      cJSON* pair = cJSON_CreateArray();
      cJSON_AddItemToArray(pair, cJSON_CreateNumber(dest));
      cJSON* srcs = cJSON_CreateArray();
      for (const int s : sources) cJSON_AddItemToArray(srcs, cJSON_CreateNumber(s));
      cJSON_AddItemToArray(pair, srcs);
      cJSON_AddItemToArray(status, pair);
    }
    cJSON_AddItemToArray(list, op);
  }
  return list;
}

void Multiviewer::sendTakes(const std::vector<MvTake>& takes) {
  // Callers may pass an empty list, as updateMVHeadSettings does when a layout changes no route;
  // no message goes out then.
  if (takes.empty()) return;
  CMDMessage message(buildTakeList(takes, 5), "take");
  // The bus does not echo a client's own command: its takes are pending
  // here until the route controller answers this request.
  if (routes_) {
    // Done before the message is sent, so the pending takes are already recorded under its unique
    // id when the answer comes in. Takes whose level and destination do not fit a route key are
    // not recorded.
    for (const MvTake& t : takes) {
      if (logical::fitsRouteKey(t.level, t.dest))
        routes_->setRequestedTake(logical::routeKey(t.level, t.dest), t.source, message.getUniqueID());
    }
  }
  send(message);
}

void Multiviewer::SendCrosspointTake(int level, int dest, int source) {
  printTimestamp();
  std::printf("%s, level=%d, dest=%d, src=%d\n", "SendCrosspointTake", level, dest, source);
  sendTakes({{level, dest, source}});
}

// ---- layout list ---------------------------------------------------------------------

void Multiviewer::loadLayoutFiles() {
  const std::string dir = rootedPath(kLayoutDir);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    std::perror("Couldn't open the directory");
    return;
  }
  // The tables are cleared only after the folder was opened, so a failed open leaves the old list
  // in place. The lock is held over the whole read, so copyLayoutNames on another thread waits for
  // the complete list instead of seeing a half-filled one.
  std::lock_guard<std::mutex> lock(layoutLock_);
  layoutNames.clear();
  layoutIds.clear();
  while (const dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    const std::string path = dir + name;
    struct stat st {};
    // The regular-file test also drops the entries "." and "..". Because stat follows symbolic
    // links, a link to a layout file is accepted like the file itself.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || name.find(".lay") == std::string::npos) continue;
    std::printf("GOT A LAYOUT!!! %s\n", name.c_str());
    const auto text = readWholeFile(path);
    if (!text) {
      std::printf("FAILED TO OPEN LAYOUT!!! %s\n", name.c_str());
      continue;
    }
    if (text->empty()) {
      std::printf("FAILED TO SIZE LAYOUT!!! %s\n", name.c_str());
      continue;
    }
    CJSONPtr json(cJSON_ParseWithLength(text->data(), text->size()));
    if (!json) {
      const char* where = cJSON_GetErrorPtr();
      // The error pointer points into the text just parsed, which is still alive here; at most
      // twelve characters from the failing position are printed.
      std::printf("FAILED TO PARSE LAYOUT!!! %.12s\n", where ? where : "");
      continue;
    }
    std::printf("PARSED A LAYOUT!!! %s\n", name.c_str());
    const cJSON* uuid = member(json.get(), "uuid");
    int id = 0;
    if (cJSON_IsString(uuid)) {
      std::printf("WARNING - PARSED A STRING UUID!!! %s\n", name.c_str());
      if (!parseAutoBaseInt(uuid->valuestring, id)) continue;
    } else if (!jsonInt(uuid, id)) {
      continue;
    }
    // The name is the file name with its extension, and processLayoutChange looks up the name from
    // a layout report in layoutIds with exactly that spelling. When two files carry the same id,
    // layoutNames keeps the one read last, while layoutIds keeps both names.
    layoutNames[id] = name;
    layoutIds[name] = id;
  }
  ::closedir(d);
  std::fflush(stdout);
  std::fflush(stderr);
}

void Multiviewer::setLayoutList(const cJSON* list) {
  // Anything but an array leaves the present list untouched. An empty array, on the other hand,
  // empties both tables.
  if (!cJSON_IsArray(list)) return;
  std::lock_guard<std::mutex> lock(layoutLock_);
  layoutNames.clear();
  layoutIds.clear();
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    int id = 0;
    const cJSON* name = member(item, "name");
    // Here the uuid has to be a JSON number; a uuid given as text, which loadLayoutFiles accepts,
    // makes the entry be skipped.
    if (!jsonInt(member(item, "uuid"), id) || !cJSON_IsString(name)) continue;
    layoutNames[id] = name->valuestring;
    layoutIds[name->valuestring] = id;
  }
}

std::map<int, std::string> Multiviewer::copyLayoutNames() const {
  // The caller gets a copy made under the lock and can walk through it while the bus thread
  // rebuilds the list.
  std::lock_guard<std::mutex> lock(layoutLock_);
  return layoutNames;
}

std::vector<std::pair<int, int>> Multiviewer::frameHeads() const {
  std::vector<std::pair<int, int>> heads;
  for (int slot = 1; slot <= slotCount() && slot <= 9; ++slot) {
    for (int head = 1; head <= 3; ++head) {
      // A head is listed when its slot has a lane and the head has an FCL number. Slots and heads
      // count from 1 in the model and from 0 in the result: slot 3 head 2 becomes (2, 1), and slot
      // 9 becomes code 8.
      if (laneOfSlot(slot) >= 0 && headFcl(slot, head) >= 0) heads.emplace_back(slot == 9 ? 8 : slot - 1, head - 1);
    }
  }
  return heads;
}

// ---- layout selection --------------------------------------------------------------------

void Multiviewer::sendHeadLayout(const std::string& head, int layoutId) {
  cJSON* entry = cJSON_CreateObject();
  cJSON_AddStringToObject(entry, "head", head.c_str());
  cJSON_AddNumberToObject(entry, "layout_id", layoutId);
  sendOneElementSet("mv", "head_layout", entry);
}

void Multiviewer::sendOneElementSet(const char* path, const char* name, cJSON* element) {
  cJSON* list = cJSON_CreateArray();
  // The element becomes part of the list and, through it, of the message parameter, so a caller
  // hands over its ownership and must not free it after the call.
  cJSON_AddItemToArray(list, element);
  cJSON* param = cJSON_CreateObject();
  cJSON_AddItemToObject(param, name, list);
  SETMessage message(path, param);
  send(message);
}

int Multiviewer::requestLayoutChange(const boards::PortAddress& out, const boards::PortAddress& in) {
  const std::string head = headId(out.slot, out.index);
  // Only a head takes a layout: a layout taken onto any other SDI output
  // (a monitor's, a PiP's) would otherwise switch the head of the same slot
  // and number, which nobody asked for.
  const bool valid = std::strcmp(out.type, "head") == 0 && out.slot >= 1 && out.slot <= slotCount() &&
                     out.slot <= 9 && out.index >= 1 && out.index <= 3 && layoutNames.count(in.index) != 0;
  // The layout's port index is its layout id, so an input whose index is not in the layout list is
  // refused here before anything is sent or recorded.
  if (!valid) {
    std::printf("%s INVALID LAYOUT CHANGE REQUEST : %s --> %s\n", head.c_str(), out.text, in.text);
    return 0;
  }
  const auto shown = mvHeads.find(head);
  // The head record changes when the head controller's report comes back, not when the request is
  // sent. Two quick requests for the same new layout are therefore both sent; only a layout
  // already confirmed by a report is skipped.
  if (shown != mvHeads.end() && shown->second.layoutId == in.index) {
    std::printf("LAYOUT CHANGE: %s --> %d -- Requested Layout is already active -- skipping \n", head.c_str(),
                in.index);
  } else {
    sendHeadLayout(head, in.index);
    std::printf("LAYOUT CHANGE!!!!: %s --> %d\n", head.c_str(), in.index);
  }
  // Recorded on both paths, also when the layout was already active, so the head port's status
  // names the layout asked for even though no request was needed.
  if (parts_.frame) parts_.frame->setPortSource(out.text, in.text);
  std::printf("LAYOUT PORT STATUS!: %s --> %s\n", out.text, in.text);
  return 1;
}

// ---- layout change ---------------------------------------------------------------------------

void Multiviewer::processLayoutChange(const cJSON* change) {
  const cJSON* idItem = member(change, "id");
  if (!cJSON_IsString(idItem)) return;
  const std::string head = idItem->valuestring;
  std::printf("Processing LAYOUT CHANGE for %s:\n", head.c_str());
  int slot = 0, m = 0;
  // The head id comes from the bus, so slot and head number are checked against this frame before
  // any table is touched. An id that fails adds no entry to lastLayoutInfo or mvHeads.
  if (!parseHeadId(head, slot, m) || slot < 1 || slot > slotCount() || m < 1 || m > 3) {
    std::printf("%s: not a head of this frame -- layout change ignored\n", head.c_str());
    return;
  }
  const std::string text = jsonToString(change);
  bool newHead = false;
  bool sameLayoutShown = false;
  const auto last = lastLayoutInfo.find(head);
  if (last == lastLayoutInfo.end()) {
    // The report is remembered before it is applied, so an identical one arriving later takes the
    // short path below and does not clear the crosspoints again.
    lastLayoutInfo[head] = text;
    std::printf("%s: NO previous layout info\n", head.c_str());
    newHead = true;
  } else if (last->second == text) {
    std::printf("%s: Active layout info is identical to request - skipping application\n", head.c_str());
    // The head controller reports a layout it drew again (it started again,
    // or came back onto the bus): the new drawing knows no source names.
    resendPipSources(head);
    return;
  } else {
    const CJSONPtr previous = parseCJSONPtr(last->second);
    // The comparison has to be made before the stored text is overwritten. If the stored text does
    // not parse, the layout counts as different and the head is set up from cleared crosspoints.
    sameLayoutShown = previous && shownLayoutText(previous.get()) == shownLayoutText(change);
    last->second = text;
    std::printf("%s: processing NEW layout info\n", head.c_str());
  }

  const cJSON* layout = member(change, "layout");
  // Stays -1 when the report names no layout or one that is not in the list. The port lookups
  // below are then skipped, but the PiP information is still applied.
  int layoutId = -1;
  if (cJSON_IsString(layout)) {
    const auto known = layoutIds.find(layout->valuestring);
    if (known != layoutIds.end()) layoutId = known->second;
  }

  const boards::SlotNameTable* names = slotNames();
  if (layoutId >= 0 && names != nullptr) {
    // Three port texts are needed: h is the key used for the frame's port status and for the
    // status notice, hd is looked up among the logical destinations, and lp among the logical
    // sources.
    std::string h, hd, lp;
    boards::makeDevicePortPath2(*names, parts_.hostId, h, slot, "head", m, "sdi", 1);
    boards::makeDevicePortPath(*names, parts_.hostId, hd, slot, "head", m, "sdi", 1);
    boards::makeLayoutPortPath(*names, parts_.hostId, lp, layout->valuestring, layoutId);
    std::printf("%s: THE ACTIVATED LAYOUT PORT IS: %s\n", head.c_str(), lp.c_str());
    std::printf("%s: THE HEAD PORT IS: %s\n", head.c_str(), h.c_str());
    if (!parts_.frame->hasPortSource(h)) {
      std::printf("%s PORT STATUS IS NOT AVAILABLE for %s\n", head.c_str(), h.c_str());
    } else if (lists_ != nullptr) {
      std::printf("%s PORT STATUS IS %s<-%s\n", head.c_str(), h.c_str(), parts_.frame->getPortSource(h).c_str());
      logical::DestId dest = 0;
      logical::SourceId source = 0;
      int d = -1, s = -1;
      const bool destFound = lists_->GetPortLevelDest(hd, dest, d) == 0;
      const bool sourceFound = lists_->GetPortLevelSource(lp, source, s) == 0;
      if (destFound && sourceFound) {
        std::printf("%s D:(%d,%d) <-- S:(%d,%d)\n", head.c_str(), d, int(dest), s, int(source));
        // The lookups return 0 on success. The take is sent only when the head's destination and
        // the layout's source are on the same level, since a take carries a single level for both.
        if (d == s) SendCrosspointTake(d, int(dest), int(source));
      } else if (destFound) {
        std::printf("%s DATABASE LAYOUT LOOKUP FAILED -- reporting 'invalid' status to the web application\n", head.c_str());
        cJSON* param = cJSON_CreateObject();
        cJSON_AddStringToObject(param, h.c_str(), "invalid");
        NOTMessage message("device.zorvixDevice_" + parts_.hostId, "param", param);
        send(message);
      }
    }
  }

  const cJSON* pipInfo = member(change, "pipInfo");
  // A report without PiP information stops here, leaving the head's record, crosspoints and
  // follows as they were.
  if (pipInfo == nullptr) return;
  MVHeadInfo next;
  if (cJSON_IsString(layout)) next.layoutName = layout->valuestring;
  next.layoutId = layoutId;
  int audio = 0;
  if (jsonInt(member(change, "audio_setting"), audio)) {
    std::printf("%s: audio_setting FOUND: %lld\n", head.c_str(), (long long)audio);
    next.meterMode = audio;
  } else {
    std::printf("%s: audio_setting NOT FOUND : %lld\n", head.c_str(), 0LL);
  }
  // The destination words are copied out once, so the loop below works on one consistent set and
  // does not go back into the lists for each PiP. Without lists the map is empty and the PiPs get
  // no destination.
  const auto pipDestsOfHead = [&]() -> std::map<int, uint32_t> {
    if (!lists_) return {};
    std::map<int, uint32_t> out;
    lists_->withDests([&](const logical::DestTables& t) {
      const auto it = t.pipDests.find(head);
      if (it != t.pipDests.end()) out = it->second;
    });
    return out;
  }();
  const auto sysPipDestsAll = [&]() -> std::map<int, uint32_t> {
    if (!lists_) return {};
    std::map<int, uint32_t> out;
    lists_->withDests([&](const logical::DestTables& t) { out = t.sysPipDests; });
    return out;
  }();

  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, pipInfo) {
    int hw = 0;
    if (!cJSON_IsObject(item) || !jsonInt(member(item, "pip"), hw)) continue;
    // Two numberings meet here: the hardware PiP is what crosspoints are indexed by, the layout
    // PiP is what names and destinations use. With pip 7 and layoutPipNum 2 the record is pips[2],
    // layoutToHw[2] is 7 and hwToLayout[7] is 2. Without layoutPipNum both numbers are 7.
    int l = hw;
    if (jsonInt(member(item, "layoutPipNum"), l)) {
      std::printf("%s: mapping layout pip %lld to hw pip %d\n", head.c_str(), (long long)l, hw);
    } else {
      l = hw;
    }
    next.layoutToHw[l] = hw;
    next.hwToLayout[hw] = l;
    MVPipInfo& p = next.pips[l];
    p.hwPip = hw;
    if (const cJSON* size = member(item, "size"); cJSON_IsString(size)) p.size = size->valuestring;
    const std::string name = pipName(head, l);

    // An earlier system PiP assignment is taken back before a new one is made, so the name stands
    // in the set of one system PiP at most. The id is copied first because the entry it comes from
    // is erased, and a set that becomes empty is removed with its key.
    if (const auto was = pipSysPipIds.find(name); was != pipSysPipIds.end()) {
      const int k = was->second;
      mvSystemPips[k].erase(name);
      if (mvSystemPips[k].empty()) mvSystemPips.erase(k);
      p.sysPipId = -1;
      next.sysPips.erase(l);
      pipSysPipIds.erase(was);
      std::printf("%s: was sysPip %d -- REMOVING\n", name.c_str(), k);
    } else {
      std::printf("%s: was not a sysPip\n", name.c_str());
    }
    int sys = -1;
    // Writes the assignment to all the places that hold it: the two lookup tables in opposite
    // directions, the PiP's record and the head's list. They have to change together. The captured
    // sys stays -1 for an ordinary PiP and steers the mode handling below.
    const auto assign = [&](int k) {
      pipSysPipIds[name] = k;
      mvSystemPips[k].insert(name);
      p.sysPipId = k;
      next.sysPips[l] = k;
      sys = k;
    };
    int given = 0;
    // A system PiP number in the report takes precedence; the manual table is consulted only when
    // the report gives no usable one.
    if (member(item, "systemPip") != nullptr && jsonIntOrText(member(item, "systemPip"), given)) {
      std::printf("%s: Found SysPipID %d -- ASSIGNING\n", name.c_str(), given);
      assign(given);
    } else if (!manualSysPips.empty()) {
      if (const auto manual = manualSysPips.find(name); manual != manualSysPips.end()) {
        std::printf("%s: Found Manual-SysPipID: %d\n", name.c_str(), manual->second);
        assign(manual->second);
      } else {
        next.sysPips.erase(l);
        p.sysPipId = -1;
      }
    }

    int offset = 0;
    if (jsonInt(member(item, "scalerOffset"), offset)) {
      std::printf("%s(%d) PIP has scalerOffset=%d\n", name.c_str(), hw, offset);
    } else {
      // The default is computed from the layout PiP number, not from the hardware PiP number.
      offset = FclXptCache::defaultScalerOffset(l);
      std::printf("%s(%d) NO scalerOffset, computed =%d\n", name.c_str(), hw, offset);
    }
    scalerOffsets[name] = offset;
    p.scalerOffset = offset;

    const cJSON* mode = member(item, "mode");
    if (cJSON_IsString(mode)) {
      const auto w = pipDestsOfHead.find(l);
      const bool hasW = w != pipDestsOfHead.end();
      // A destination word holds the level in its upper 16 bits and the destination in its lower
      // 16: 0x0002000A is level 2, destination 10.
      const auto setDest = [&](uint32_t word) {
        p.dest = int(word & 0xFFFF);
        p.level = int(word >> 16);
      };
      const std::string modeText = mode->valuestring;
      if (modeText == "source") {
        // The mode codes set here are 0 for a PiP showing its own destination, 1 for one following
        // another destination, 2 for a source PiP without a usable number and 3 for one with a
        // fixed source. A fixed source reaches the head through the defaults table, not through
        // the route status.
        p.mode = 2;
        p.followDest = -1;
        int source = 0;
        if (jsonInt(member(item, "source"), source)) {
          p.source = source;
          p.mode = 3;
          // For a system PiP the source announced in its system PiP defaults replaces the one in
          // the layout report.
          const int v = sys >= 0 ? sysPipDefault(sys).source : source;
          if (hasW) {
            next.defaults[w->second] = v;
            setDest(w->second);
          }
        }
      } else if (modeText == "follow") {
        p.mode = 1;
        p.source = -1;
        int dest = 0;
        if (jsonInt(member(item, "dest"), dest)) {
          p.followDest = dest;
          const int v = sys >= 0 ? sysPipDefault(sys).followDest : dest;
          if (hasW) {
            // Follows are keyed by the destination alone, because sendDestFollow names no level.
            // Defaults are keyed by the whole word, because each becomes a take and needs its
            // level.
            next.follows[int(w->second & 0xFFFF)] = v;
            setDest(w->second);
          }
        }
      } else {
        p.mode = 0;
        p.source = -1;
        p.followDest = -1;
        if (hasW) setDest(w->second);
      }
      // A system PiP with a fixed default source is fed through the destination of the system PiP
      // itself. Its word therefore replaces the destination set above, and the source is entered
      // under that word.
      if (sys >= 0 && sysPipDefault(sys).mode == 3) {
        if (const auto sw = sysPipDestsAll.find(sys); sw != sysPipDestsAll.end()) {
          next.defaults[sw->second] = sysPipDefault(sys).source;
          setDest(sw->second);
        }
      }
    }

    if (const cJSON* bars = member(item, "audioBars"); cJSON_IsArray(bars)) {
      p.meterMode = next.meterMode;
      const cJSON* bar = nullptr;
      cJSON_ArrayForEach(bar, bars) {
        int id = 0, channel = 0;
        if (jsonInt(member(bar, "id"), id) && jsonInt(member(bar, "channel"), channel)) p.bars[id] = channel;
      }
    }
  }

  // A report nobody forced that is this run's first for the head, or that
  // differs from the last one only in the force stamp, is the head controller
  // telling again what the head shows already: it re-sends it when the heads
  // are announced (after this daemon starts, among other times). The frame
  // still holds that head's PiP crosspoints (restored with the SRAM at
  // start), and PiPs routed straight on the router device have no take that
  // would put them back, so they stay as they are.
  int forceStamp = 0;
  // An absent, non-numeric or zero stamp counts as not forced. Crosspoints are kept for an
  // unforced first report and for an unforced repeat of the same layout; a forced report, or one
  // with a different layout, starts from cleared crosspoints.
  const bool unforced = !jsonInt(member(change, "force_stamp"), forceStamp) || forceStamp == 0;
  const bool keepShown = unforced && (newHead || sameLayoutShown);
  // Has to come before the resends below: it stores the new head record and clears the PiPs the
  // layout does not use.
  updateMVHeadSettings(head, next, keepShown);
  if (keepShown) {
    retakeShownPips(head);
    // Also the PiPs no take reaches again: system PiPs, the egress PiP.
    resendPipSources(head);
  }
  if (newHead) {
    std::printf("%s: new head - Flushing deferred takes\n", head.c_str());
    executeDeferredTakes(head);
  } else {
    std::printf("%s: existing head - no flush\n", head.c_str());
  }
  std::printf("==== HEAD LAYOUT UPDATE ====\n  head=%s layout=%s (%d) pips=%zu meterMode=%d follows=%zu defaults=%zu\n",
              head.c_str(), next.layoutName.c_str(), next.layoutId, next.pips.size(), next.meterMode,
              next.follows.size(), next.defaults.size());
  std::fflush(stdout);
}

void Multiviewer::updateMVHeadSettings(const std::string& head, const MVHeadInfo& next, bool keepShown) {
  const auto found = mvHeads.find(head);
  // A copy, because the record in mvHeads is replaced further down while the old follows and the
  // old layout name are still needed.
  const MVHeadInfo old = found != mvHeads.end() ? found->second : MVHeadInfo{};
  int n = 0, m = 0;
  if (!parseHeadId(head, n, m) || !parts_.frame || !parts_.frame->getBoard(n)) {
    std::printf("updateMVHeadSettings -> cannot retrieve board for slot %d\n", n);
    // A head whose slot has no board still gets its record, so requestLayoutChange can tell which
    // layout it shows. Crosspoints, follows and takes are left out.
    mvHeads[head] = next;
    return;
  }
  const int fcl = headFcl(n, m);
  std::printf("Updating %s (fcl=%d, s=%d, h=%d)...\n", head.c_str(), fcl, n, m);
  clearHeadBars(head);
  // Sent at once: the queue holds one entry per PiP, so bars queued by the takes below would
  // replace what is still waiting for the same PiP.
  flushBarQueues();

  // The used marks must be complete before the next loop reads them. They are kept per hardware
  // PiP, hence the translation from the layout number.
  cache_.clearUsedPips(fcl);
  for (const auto& [l, pip] : next.pips) cache_.markPipUsed(fcl, next.layoutToHw.count(l) ? next.layoutToHw.at(l) : -1);
  // Without keepShown all PiPs of the head go to input 0. With it, only those the layout does not
  // use do: if hardware PiPs 1 and 2 are in use, they keep their inputs and the rest are cleared.
  for (int h = 1; h <= FclXptCache::kPips; ++h)
    if (!keepShown || !cache_.isPipUsed(fcl, h)) cache_.setFCLXpt(fcl, h, 0);
  if (keepShown) std::printf("%s: layout already shown -- keeping its PiP crosspoints\n", head.c_str());
  cache_.flush();
  cache_.flush();

  // The old follows are ended before the new ones are set. In the opposite order, a destination
  // that follows in both layouts would lose its new follow.
  for (const auto& [dest, followed] : old.follows) sendDestFollow(dest, -1);
  for (const auto& [dest, followed] : next.follows) sendDestFollow(dest, followed);

  std::vector<MvTake> takes;
  std::set<int> retaken;  // layout PiPs a take gives a source again
  const auto destLevels = [&](int dest) {
    std::set<int> levels;
    if (lists_ && dest >= 0) lists_->getDestLevels(logical::DestId(dest), levels);
    return levels;
  };
  for (const auto& [l, p] : next.pips) {
    // PiPs with a fixed source (mode 3) are left to the defaults loop below, and mode 2 has no
    // source to take.
    if (p.mode != 0 && p.mode != 1) continue;
    // The route is read from x but put onto the PiP's own destination. If destination 20 follows
    // destination 5, and 5 holds source 9 on level 0, the take is (level 0, destination 20, source
    // 9).
    const int x = p.mode == 0 ? p.dest : p.followDest;
    const int s = routeStatus(p.level, x);
    boards::logTagged("msg", "PIP %d : L=%d, D=%d, S=%d\n", l, p.level, p.dest, s);
    if (p.level >= 0 && s >= 0 && p.dest >= 0) {
      boards::logTagged("msg", "PIP %d PUSHING: L=%d, D=%d, S=%d\n", l, p.level, p.dest, s);
      takes.push_back({p.level, p.dest, s});
      retaken.insert(l);
    }
    // With meter mode 1 the remaining levels of the PiP's destination are taken along, so the
    // meters follow the same route as the picture. The PiP's own level was handled above and is
    // skipped.
    if (next.meterMode == 1) {
      for (const int l2 : destLevels(p.dest)) {
        if (l2 == p.level) continue;
        const int s2 = routeStatus(l2, x);
        if (s2 >= 0 && l2 >= 0) {
          takes.push_back({l2, p.dest, s2});
          boards::logTagged("msg", "PIP %d PUSHING: L=%d, D=%d, S=%d\n", l, l2, p.dest, s2);
        }
      }
    }
  }
  for (const auto& [word, source] : next.defaults) {
    // The upper half is read as a signed number: 0xFFFF becomes level -1, which buildTakeList
    // leaves out, instead of level 65535.
    const int level = int(int16_t(uint16_t(word >> 16)));
    const int dest = int(word & 0xFFFF);
    takes.push_back({level, dest, source});
    for (const auto& [l, p] : next.pips)
      if (p.dest == dest) retaken.insert(l);
    if (next.meterMode != 0 && lists_) {
      std::printf("%s: is using LOGICAL BAR MODE (%d)\n", head.c_str(), next.meterMode);
      logical::LevelPorts destPorts;
      if (lists_->getDestPorts(logical::DestId(dest), destPorts) && lists_->getSourceLevelCount(source) > 0) {
        std::printf("dest = %d, src = %d\n", dest, source);
        for (const auto& [k, port] : destPorts) {
          // Only levels on which the destination has a meter channel port are added, and of these
          // only the ones where the source has a port as well, so no take is made for a level with
          // nothing to route.
          if (port.find("].meter.ch") == std::string::npos) continue;
          std::printf("level = %d, val = %s\n", k, port.c_str());
          if (lists_->getSourceLevelPort(source, k).empty()) continue;
          std::printf("adding take : l = %d, d = %d s = %d\n", k, dest, source);
          takes.push_back({k, dest, source});
        }
      }
    }
  }
  for (const auto& entry : next.sysPips) {
    const int k = entry.second;
    int word = -1;
    if (lists_) {
      lists_->withDests([&](const logical::DestTables& t) {
        const auto it = t.sysPipDests.find(k);
        if (it != t.sysPipDests.end()) word = int(it->second);
      });
    }
    // A system PiP without a destination in the database has no route to read and is passed over.
    if (word < 0) continue;
    const int dest = word & 0xFFFF, level = int(uint32_t(word) >> 16);
    const MVPipInfo& q = sysPipDefault(k);
    // A system PiP whose defaults give no mode (none were announced, as on
    // a frame without an outside system PiP client) shows what its
    // destination is routed to, like a normal one: without this take a
    // layout shown again would leave it black while its destination still
    // reports the source.
    if (q.mode == 0 || q.mode == 1 || q.mode == -1) {
      const int s = routeStatus(level, dest);
      if (s != -1) {
        takes.push_back({level, dest, s});
        retaken.insert(entry.first);
      }
    }
    // The meter mode tested here is the system PiP's own announced setting, not the one of the
    // head's layout.
    if (q.meterMode == 1) {
      for (const int l2 : destLevels(dest)) {
        if (l2 == level) continue;
        const int s2 = routeStatus(l2, q.mode == 1 ? q.followDest : dest);
        if (s2 >= 0 && l2 >= 0) {
          takes.push_back({l2, dest, s2});
          boards::logTagged("msg", "SYS PIP %d PUSHING: L=%d, D=%d, S=%d\n", k, l2, dest, s2);
        }
      }
    }
  }
  // Compared by name. On a head's first report the old record is empty, so the result is false and
  // no PiP is announced as having lost its source.
  const bool sameLayout = !next.layoutName.empty() && next.layoutName == old.layoutName;
  // Runs before the held routes are shown: afterwards it would forget the port status of PiPs that
  // had just been fed again.
  forgetClearedPips(head, next, keepShown, sameLayout, retaken);
  // Showing a layout changes no route: a destination that already holds the
  // source wanted is only put on the head's PiPs again, here, and no take
  // goes to the route controller for it (one that a protect or lock would
  // refuse, with every other destination of the same take). Only a layout
  // asking for a source its destination does not hold is a route change.
  std::vector<MvTake> held, changes;
  // If a destination holds source 9 on a level, a take asking for 9 goes to held and one asking
  // for 4 goes to changes. A route that is not known compares as different from a real source and
  // so becomes a change.
  for (const MvTake& t : takes) (routeStatus(t.level, t.dest) == t.source ? held : changes).push_back(t);
  // The routes held go onto the PiPs of the layout now shown.
  mvHeads[head] = next;
  showHeldRoutes(held);
  printTimestamp();
  std::printf("%s, lev[0]=%d, dests[0]=%d, srcs[0]=%d\n", "updateMVHeadSettings",
              changes.empty() ? -1 : changes[0].level, changes.empty() ? -1 : changes[0].dest,
              changes.empty() ? -1 : changes[0].source);
  sendTakes(changes);
}

// A route put on a head as the router device applies a take: a video
// input onto a PiP, or an audio input onto a meter.
void Multiviewer::applyOnHead(const boards::PortAddress& out, const boards::PortAddress& in, bool& sdiDone,
                              bool& meterDone) {
  // Other combinations of signals are ignored. The two flags are only ever set here, so a caller
  // can pass the same pair through a whole loop and flush once at the end. An unset hook counts as
  // not applied.
  if (std::strcmp(out.signal, "sdi") == 0 && std::strcmp(in.signal, "sdi") == 0) {
    if (takeHooks_.sdiTake && takeHooks_.sdiTake(out, in)) sdiDone = true;
  } else if (std::strcmp(in.signal, "audio") == 0 && std::strcmp(out.signal, "meter") == 0) {
    if (takeHooks_.meterTake && takeHooks_.meterTake(out, in)) meterDone = true;
  }
}

void Multiviewer::showHeldRoutes(const std::vector<MvTake>& held) {
  const boards::SlotNameTable* names = slotNames();
  if (held.empty() || !lists_ || names == nullptr) return;
  const std::string device = boards::localRouterDeviceName(parts_.hostId);
  bool sdiDone = false, meterDone = false;
  for (const MvTake& t : held) {
    // What the route controller's take would have asked of this router
    // device: the destination's port of the level from the source's port of
    // the level.
    if (t.level < 0 || t.dest < 0 || t.source < 0) continue;
    logical::LevelPorts destPorts;
    if (!lists_->getDestPorts(logical::DestId(t.dest), destPorts)) continue;
    const auto outPort = destPorts.find(t.level);
    const std::string inText = lists_->getSourceLevelPort(t.source, t.level);
    if (outPort == destPorts.end() || inText.empty()) continue;
    // The dot belongs to the prefix: without it, a device name ending in 1 would also match one
    // ending in 12.
    const std::string prefix = device + ".";
    // An output of another device is not one of this frame's heads.
    if (outPort->second.compare(0, prefix.size(), prefix) != 0) continue;
    boards::PortAddress out, in;
    if (boards::parsePortPath(*names, outPort->second.substr(prefix.size()), out) != 0 ||
        boards::parseDevicePortPath(*names, inText, in) != 0)
      continue;
    // The output was parsed from the text after the device prefix, so its device name is filled in
    // here before the port goes to the take hooks. The input was parsed together with its device.
    std::snprintf(out.device, sizeof out.device, "%s", device.c_str());
    std::printf("%s <- %s: destination %d holds source %d on level %d -- shown again without a take\n", out.text,
                in.text, t.dest, t.source, t.level);
    applyOnHead(out, in, sdiDone, meterDone);
  }
  // One flush serves all the takes of the loop. The hook flushes the router device's crosspoints
  // and the cache flush the heads' own; meter takes alone need just the bar queues.
  if (sdiDone) {
    if (takeHooks_.flush) takeHooks_.flush();
    cache_.flush();
  }
  if (sdiDone || meterDone) flushBarQueues();
}

void Multiviewer::forgetClearedPips(const std::string& head, const MVHeadInfo& next, bool keepShown,
                                    bool sameLayout, const std::set<int>& retaken) {
  frame::ZorvixFrame* frame = parts_.frame;
  const boards::SlotNameTable* names = slotNames();
  int slot = 0, m = 0;
  if (frame == nullptr || names == nullptr || !parseHeadId(head, slot, m)) return;
  const int lane = laneOfSlot(slot);
  for (const std::string& path : frame->portSourcePaths(head + "-pip[")) {
    boards::PortAddress out;
    if (boards::parsePortPath(*names, path, out) != 0) continue;
    const int l = out.index;
    const auto shown = next.pips.find(l);
    if (keepShown && shown != next.pips.end()) continue;  // its crosspoint stands
    // The log line reads the port's source, so it has to come before the status is forgotten.
    std::printf("%s: crosspoint cleared -- %s no longer routed\n", path.c_str(), frame->getPortSource(path).c_str());
    frame->forgetPortSource(path);
    setPipUmd(lane, m, l, int(FclXptCache::kUmdUnset));
    // The head controller keeps the source names of a layout it shows
    // again: a PiP no take feeds again is told it has no source.
    if (sameLayout && shown != next.pips.end() && !retaken.count(l)) {
      // A fresh record has source -1 and empty names, which tells the head controller that the PiP
      // has no source. Only the hardware PiP number is filled in, from the layout mapping or,
      // failing that, from the PiP's own record.
      PipSrcRecord none;
      const auto hw = next.layoutToHw.find(l);
      none.pip = hw != next.layoutToHw.end() ? hw->second : shown->second.hwPip;
      // The device number counts from 0 and the head number from 1: slot3.head2 is queued as
      // device 1, head 2. The record is only queued here and goes out with the next
      // sendPipSrcStatus.
      queuePipSrcStatus(head, lane, m - 1, m, none);
    }
  }
}

void Multiviewer::refreshShownHeads() {
  // A copy: the update reads the head table while it runs.
  const auto heads = mvHeads;
  for (const auto& [head, info] : heads) {
    // The old and new records are the same here, so the follows are ended and set again, and
    // routes that are unchanged are shown again without a request to the route controller.
    updateMVHeadSettings(head, info, true);
    retakeShownPips(head);
  }
}

void Multiviewer::sendDestFollow(int dest, int followed) {
  cJSON* entry = cJSON_CreateObject();
  cJSON* dests = cJSON_AddArrayToObject(entry, "dest");
  cJSON_AddItemToArray(dests, cJSON_CreateNumber(dest));
  cJSON* follows = cJSON_AddArrayToObject(entry, "follows");
  // With -1 the "follows" list stays empty, which is how a follow is ended; the members are
  // present in either case.
  if (followed != -1) cJSON_AddItemToArray(follows, cJSON_CreateNumber(followed));
  cJSON_AddArrayToObject(entry, "levels");
  cJSON_AddNumberToObject(entry, "owner", 0);
  sendOneElementSet("db", "destFollow", entry);
}

// ---- deferred takes ----------------------------------------------------------------------

void Multiviewer::deferTake(const std::string& head, const std::string& out, const std::string& in) {
  std::printf("MV-%s: Deferring take: %s <- %s\n", head.c_str(), out.c_str(), in.c_str());
  // Keyed by the output, so a later take onto the same output replaces an earlier one and only the
  // latest input is replayed.
  deferredTakes[head][out] = in;
}

void Multiviewer::executeDeferredTakes(const std::string& head) {
  std::printf("MV-%s: Executing Deferred Takes...\n", head.c_str());
  const auto found = deferredTakes.find(head);
  const boards::SlotNameTable* names = slotNames();
  if (found == deferredTakes.end() || names == nullptr) return;
  // A take names its output without the device and its input with it.
  const auto parse = [names](const std::string& text, boards::PortAddress& port) {
    return boards::parseDevicePortPath(*names, text, port) == 0 || boards::parsePortPath(*names, text, port) == 0;
  };
  bool sdiDone = false, meterDone = false;
  for (const auto& [outText, inText] : found->second) {
    boards::PortAddress out, in;
    // An entry that does not parse is passed over without stopping the replay of the others.
    if (!parse(outText, out) || !parse(inText, in)) continue;
    applyOnHead(out, in, sdiDone, meterDone);
  }
  if (sdiDone) {
    if (takeHooks_.flush) takeHooks_.flush();
    cache_.flush();
    flushBarQueues();
    // The labels are sent right away instead of waiting for the next pass of flushQueues. After
    // meter takes alone only the bars are flushed.
    sendPipSrcStatus();
  } else if (meterDone) {
    flushBarQueues();
  }
}

// ---- system PiPs and global settings -------------------------------------------------------

void Multiviewer::handleSystemPipInfo(const cJSON* value) {
  boards::logTagged("mv", "%s\n", jsonToString(value).c_str());
  if (!cJSON_IsArray(value)) return;
  std::map<int, uint32_t> sysDests;
  if (lists_) lists_->withDests([&](const logical::DestTables& t) { sysDests = t.sysPipDests; });
  // The old defaults are the record of which follows were set, so these are ended before the table
  // is cleared. Only system PiPs that have a destination in the database are concerned.
  for (const auto& [k, q] : sysPipDefaults) {
    if (q.mode == 1 && q.followDest != -1 && sysDests.count(k)) sendDestFollow(int(sysDests[k] & 0xFFFF), -1);
  }
  sysPipDefaults.clear();
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, value) {
    int k = 0;
    if (!jsonIntOrText(member(item, "systemPip"), k)) continue;
    MVPipInfo& q = sysPipDefaults[k];
    // Resets the entry in case the same system PiP appears twice in the list; the later element
    // then replaces the earlier one instead of mixing with it.
    q = MVPipInfo{};
    q.sysPipId = k;
    const std::string label = "slot0.pip[" + std::to_string(k) + "]";
    std::printf("Processing syspip %s", label.c_str());
    if (const cJSON* mode = member(item, "mode"); cJSON_IsString(mode)) {
      const std::string text = mode->valuestring;
      int n = 0;
      if (text == "source") {
        q.mode = 2;
        q.followDest = -1;
        if (jsonInt(member(item, "source"), n)) {
          q.source = n;
          q.mode = 3;
        }
      } else if (text == "follow") {
        q.mode = 1;
        q.source = -1;
        // The followed destination is read from "source" here, whereas a layout report carries it
        // in "dest". Without a whole number it stays -1, and the message below then sets no
        // follow.
        q.followDest = jsonInt(member(item, "source"), n) ? n : -1;
      } else {
        q.mode = 0;
        q.source = -1;
        q.followDest = -1;
      }
      if (sysDests.count(k)) sendDestFollow(int(sysDests[k] & 0xFFFF), q.mode == 1 ? q.followDest : -1);
    }
    const cJSON* audio = member(item, "audio_setting");
    q.meterMode = 0;
    if (audio == nullptr) {
      std::printf("%s: audio_setting NOT FOUND\n", label.c_str());
    } else if (cJSON_IsNumber(audio)) {
      int n = 0;
      if (jsonInt(audio, n)) q.meterMode = n;
      std::printf("%s: audio_setting FOUND: %lld\n", label.c_str(), (long long)q.meterMode);
    } else if (cJSON_IsString(audio)) {
      std::printf("%s: audio_setting FOUND: %s\n", label.c_str(), audio->valuestring);
      // The text "logical" is stored as meter mode 1, the same code a numeric setting of 1 gives;
      // other texts give 0.
      q.meterMode = std::strcmp(audio->valuestring, "logical") == 0 ? 1 : 0;
    }
    if (const cJSON* bars = member(item, "audioBars"); cJSON_IsArray(bars)) {
      const cJSON* bar = nullptr;
      cJSON_ArrayForEach(bar, bars) {
        int id = 0, channel = 0;
        if (!jsonInt(member(bar, "id"), id) || !jsonInt(member(bar, "channel"), channel)) continue;
        q.bars[id] = channel;
        std::printf("Mapping barId=%d -> barCh=%d\n", id, channel);
      }
    }
  }
  std::fflush(stdout);
}

void Multiviewer::resendSysPipHeadLayouts() {
  std::set<std::string> heads;
  // The part of the PiP name before the dash is the head id, and the set keeps a head with several
  // system PiPs from being sent more than once. For example, slot3.head2-pip[1] and
  // slot3.head2-pip[4] lead to one request for slot3.head2.
  for (const auto& [name, id] : pipSysPipIds) heads.insert(name.substr(0, name.find('-')));
  for (const std::string& head : heads) {
    const auto shown = mvHeads.find(head);
    sendHeadLayout(head, shown != mvHeads.end() ? shown->second.layoutId : -1);
  }
}

void Multiviewer::handleMVGlobalSettingsChange(const cJSON*) {
  const auto start = std::chrono::steady_clock::now();
  for (int s = 1; s <= slotCount(); ++s) {
    if (!parts_.frame || !parts_.frame->getBoard(s)) {
      std::printf("handleMVGlobalSettingsChange -> cannot get board for slot %d\n", s);
      continue;
    }
    for (int h = 0; h < 3; ++h) {
      const int fcl = headFcl(s, h + 1);
      std::printf("Updating (fcl=%d, s=%d, h=%d)...\n", fcl, s, h);
      // Sets the crosspoints of all heads to input 0 but leaves the head records and the port
      // status as they are. The content of the change message is not looked at.
      for (int pip = 1; pip <= FclXptCache::kPips; ++pip) cache_.setFCLXpt(fcl, pip, 0);
      cache_.flush();
      cache_.flush();
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("reset fcl xpts took %lld ms\n", (long long)ms.count());
}

// ---- meter bar queues ----------------------------------------------------------------------

void Multiviewer::queueBars(int lane, int device, int head, int pip, const std::vector<int>& ids,
                            const std::vector<int>& inputs) {
  // A head stored for an empty slot has no lane: it has no meters to feed.
  if (lane < 0) return;
  const uint32_t key = barKey(lane, device, head, pip);
  std::printf("BARQ: KEY=[%8.8X]\n", key);
  std::lock_guard<std::recursive_mutex> lock(barQueueLock_);
  // Both maps are written under one lock, since the flusher thread reads them as a pair. Bars
  // already waiting for the same PiP are replaced, so only the newest state is sent.
  barQueueOut_[key] = ids;
  barQueueIn_[key] = inputs;
}

cJSON* Multiviewer::buildBarQueueJSON() {
  std::lock_guard<std::recursive_mutex> lock(barQueueLock_);
  // Null means that nothing is waiting, and flushBarQueues then sends no message. Otherwise the
  // caller owns the returned object.
  if (barQueueOut_.empty()) return nullptr;
  cJSON* meters = cJSON_CreateArray();
  cJSON* group = nullptr;
  uint32_t groupKey = 0;
  for (const auto& [key, ids] : barQueueOut_) {
    // Clearing the PiP byte leaves the key of the head. With the keys 0x01000102, 0x01000105 and
    // 0x01000201, the first two share one group and the third opens a new one; the sorted map
    // guarantees that a head's keys follow one another.
    const uint32_t headKey = key & 0xFFFFFF00u;
    const int lane = int(key >> 24), dev = int(key >> 16 & 0xFF), head = int(key >> 8 & 0xFF);
    if (group == nullptr || headKey != groupKey) {
      std::printf("FLUSH HEADQ: HKEY=[%8.8X] lane=%d dev=%d head=%d\n", headKey, lane, dev, head);
      group = cJSON_CreateObject();
      cJSON_AddNumberToObject(group, "lane", lane);
      cJSON_AddNumberToObject(group, "device", dev);
      cJSON_AddNumberToObject(group, "head", head);
      cJSON_AddArrayToObject(group, "pips");
      cJSON_AddItemToArray(meters, group);
      groupKey = headKey;
    }
    const auto in = barQueueIn_.find(key);
    if (in == barQueueIn_.end()) continue;
    std::printf("FLUSH BARQ: KEY=[%8.8X] lane=%d dev=%d head=%d pip=%d\n", key, lane, dev, head, int(key & 0xFF));
    cJSON* pip = cJSON_CreateObject();
    cJSON_AddNumberToObject(pip, "id", int(key & 0xFF));
    cJSON* out = cJSON_AddArrayToObject(pip, "out");
    for (const int id : ids) cJSON_AddItemToArray(out, cJSON_CreateNumber(id));
    cJSON* inputs = cJSON_AddArrayToObject(pip, "in");
    for (const int v : in->second) cJSON_AddItemToArray(inputs, cJSON_CreateNumber(v));
    cJSON_AddItemToArray(cJSON_GetObjectItem(group, "pips"), pip);
  }
  // Cleared under the same lock that covered the reading, so bars queued by another thread are
  // either in this message or stay for the next one.
  barQueueOut_.clear();
  barQueueIn_.clear();
  cJSON* top = cJSON_CreateObject();
  cJSON_AddItemToObject(top, "meters", meters);
  return top;
}

void Multiviewer::flushBarQueues() {
  // The queue lock taken while building is released again on return, so this function does not
  // itself hold it during the send.
  cJSON* param = buildBarQueueJSON();
  if (param == nullptr) return;
  SETMessage message("mv", param);
  send(message);
}

}  // namespace zorvix::multiviewer
