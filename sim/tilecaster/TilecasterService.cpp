/*
 * Answers requests to show a layout on a head with the report built from the matching layout file.
 * scanLayouts maps each file's uuid to its name in index_, and the constructor runs it so that the
 * map is filled before main connects. Once connected, onMessage passes a head_layout SET to
 * handleHeadLayouts, which looks up the name, reads the file and sends what buildLayoutChange
 * makes of it. Scanning and the bus callbacks share index_, so each use takes indexLock_, which is
 * released before sending.
 */
#include "sim/tilecaster/TilecasterService.h"

#include <dirent.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "common/bus/TolkInternalMessage.h"
#include "common/util/Utilities.h"
#include "multiviewer/tilecaster/OutgoingMessages.h"
#include "multiviewer/tilecaster/render/LayoutParser.h"
#include "multiviewer/tilecaster/render/LayoutProcessor.h"
#include "platform/Files.h"

namespace {

const cJSON* member(const cJSON* object, const char* name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

bool wholeNumber(const cJSON* item, int& value) {
  if (!cJSON_IsNumber(item)) return false;
  const double d = item->valuedouble;
  // The negated form also refuses NaN, for which both comparisons are false. 7.0 passes as 7,
  // while 7.5 fails the floor test. The range must be checked before the cast, since converting an
  // out-of-range double to int is undefined.
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || std::floor(d) != d) return false;
  value = int(d);
  return true;
}

// Base 0 lets the text choose its radix: "0x10" gives 16 and "010" gives 8. The whole text must be
// consumed, so "12a" is refused, as is an empty text; value is written only on success.
bool layoutNumber(const cJSON* uuid, int& value) {
  if (!cJSON_IsString(uuid)) return wholeNumber(uuid, value);
  const char* text = uuid->valuestring;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 0);
  if (end == text || *end != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX) return false;
  value = int(n);
  return true;
}

// Null when the text is not JSON.
CJSONPtr parseJson(const std::string& text) { return makeCJSONPtr(cJSON_ParseWithLength(text.data(), text.size())); }

int numberOr(const cJSON* item, int fallback) {
  int value = fallback;
  return wholeNumber(item, value) ? value : fallback;
}

}  // namespace

// Resets all kHeadPips slots first, so sources must have room for that many. An entry with an
// unusable num, mode or number leaves its slot as it was; if two usable entries share a num, the
// later wins. For example, num 2 with mode "source" and source 9 sets sources[1] to {9,
// kPipSource, 0, 0}.
void headPipSources(const cJSON* root, tilecaster::pip_source* sources) {
  for (int n = 0; n < tilecaster::kHeadPips; ++n) sources[n] = tilecaster::pip_source{0, tilecaster::kPipNone, 0, 0};
  const cJSON* pip = nullptr;
  cJSON_ArrayForEach(pip, member(root, "pip")) {
    int num = 0;
    if (!wholeNumber(member(pip, "num"), num) || num < 1 || num > tilecaster::kHeadPips) continue;
    const cJSON* mode = member(pip, "mode");
    const std::string kind = cJSON_IsString(mode) ? mode->valuestring : "";
    int value = 0;
    if (kind == "source" && wholeNumber(member(pip, "source"), value)) {
      sources[num - 1] = tilecaster::pip_source{value, tilecaster::kPipSource, 0, 0};
    } else if (kind == "follow" && wholeNumber(member(pip, "dest"), value)) {
      sources[num - 1] = tilecaster::pip_source{value, tilecaster::kPipFollow, 0, 0};
    }
  }
}

int headAudioSetting(const cJSON* root) { return numberOr(member(root, "audio_setting"), 0); }

cJSON* buildLayoutChange(const std::string& head, const std::string& name, const cJSON* root) {
  if (!cJSON_IsObject(root)) return nullptr;
  // PiP numbers and audio bars as the head controller derives them from the
  // layout: the same parsing and numbering, the same report.
  mvrender::mv_layout layout;
  // Numbering works on the parsed layout, so it runs only after the parse succeeds. Both are
  // checked before change is allocated, which leaves nothing to free on failure.
  if (mvrender::parse_layout_json(root, &layout) != 0 || mvrender::number_pips(&layout) < 0) return nullptr;
  std::vector<tilecaster::pip_source> sources(tilecaster::kHeadPips);
  headPipSources(root, sources.data());
  cJSON* change = cJSON_CreateObject();
  cJSON_AddStringToObject(change, "id", head.c_str());
  cJSON_AddStringToObject(change, "layout", name.c_str());
  cJSON_AddNumberToObject(change, "audio_setting", headAudioSetting(root));
  cJSON_AddNumberToObject(change, "force_stamp", 0);
  cJSON_AddItemToObject(change, "pipInfo", tilecaster::layout_pip_info(layout, sources.data(), false));
  return change;
}

TilecasterService::TilecasterService(const std::string& host, int port, TilecasterSettings settings)
    : TolkInternalClient(host, port, "tilecaster"), settings_(std::move(settings)) {
  for (const char* path : {"mv", "system", "controller"}) addSubscription(path);
  scanLayouts();
}

TilecasterService::~TilecasterService() { close(); }

// Builds the new map apart and locks only for the swap, so callbacks can use the old index
// meanwhile. A folder that cannot be opened leaves the index empty.
size_t TilecasterService::scanLayouts() {
  std::map<int, std::string> index;
  if (DIR* dir = ::opendir(settings_.layoutDir.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() < 5 || name.compare(name.size() - 4, 4, ".lay") != 0) continue;
      const auto text = zorvix::readWholeFile(settings_.layoutDir + "/" + name);
      if (!text) continue;
      CJSONPtr root = parseJson(*text);
      int uuid = 0;
      if (!root || !layoutNumber(member(root.get(), "uuid"), uuid)) {
        std::printf("tilecaster: %s is not a layout, set aside\n", name.c_str());
        continue;
      }
      // emplace keeps the first file found for a uuid and drops later duplicates; readdir decides
      // which comes first.
      index.emplace(uuid, name);
    }
    ::closedir(dir);
  }
  std::lock_guard<std::mutex> lock(indexLock_);
  index_ = std::move(index);
  return index_.size();
}

void TilecasterService::onConnectionStateChanged(int state, const std::string& reason) {
  TolkInternalClient::onConnectionStateChanged(state, reason);
  if (state != 1) return;
  size_t count = 0;
  {
    // The scope ends before sendLayoutIndex, which takes the same non-recursive mutex and would
    // deadlock if it were still held.
    std::lock_guard<std::mutex> lock(indexLock_);
    count = index_.size();
  }
  std::printf("tilecaster: serving \"mv\" as connID %d with %zu layouts\n", settings_.connID, count);
  std::fflush(stdout);
  sendLayoutIndex();
}

void TilecasterService::sendLayoutIndex() {
  cJSON* list = cJSON_CreateArray();
  {
    std::lock_guard<std::mutex> lock(indexLock_);
    for (const auto& [uuid, name] : index_) {
      cJSON* entry = cJSON_CreateObject();
      cJSON_AddStringToObject(entry, "name", name.c_str());
      cJSON_AddNumberToObject(entry, "uuid", uuid);
      cJSON_AddItemToArray(list, entry);
    }
  }
  NOTMessage notice = NOTMessage::makeParam("mv", "all_layouts", list);
  sendMessage(notice);
}

int TilecasterService::onMessage(TolkInternalMessage& message) {
  TolkInternalClient::onMessage(message);
  const unsigned verb = message.getVerb();
  const cJSON* param = member(message.getBody(), "param");
  if (verb == VERB_NOT && cJSON_IsTrue(member(param, "systemReady"))) {
    sendLayoutIndex();
    return 0;
  }
  if (verb != VERB_SET || message.header.path != "mv") return 0;
  std::printf("tilecaster: SET mv %s\n", std::string(message.bodyText()).c_str());
  std::fflush(stdout);
  if (const cJSON* list = member(param, "head_layout"); cJSON_IsArray(list)) handleHeadLayouts(list);
  return 0;
}

void TilecasterService::handleHeadLayouts(const cJSON* list) {
  const cJSON* entry = nullptr;
  cJSON_ArrayForEach(entry, list) {
    const cJSON* head = member(entry, "head");
    int id = 0;
    if (!cJSON_IsString(head) || !wholeNumber(member(entry, "layout_id"), id)) continue;
    std::string name;
    {
      // Copies the name out so that the file is read and the notice sent without the lock; an
      // empty name marks an unknown id.
      std::lock_guard<std::mutex> lock(indexLock_);
      const auto found = index_.find(id);
      if (found != index_.end()) name = found->second;
    }
    if (name.empty()) {
      std::printf("tilecaster: %s: no layout %d\n", head->valuestring, id);
      continue;
    }
    // Read afresh for each request, so edited contents show without a rescan, while a new file
    // name needs scanLayouts first. A missing or malformed file ends as a null change, and the
    // loop goes on to the next head.
    const auto text = zorvix::readWholeFile(settings_.layoutDir + "/" + name);
    CJSONPtr root = text ? parseJson(*text) : nullptr;
    cJSON* change = buildLayoutChange(head->valuestring, name, root.get());
    if (change == nullptr) {
      std::printf("tilecaster: %s: layout %s cannot be read\n", head->valuestring, name.c_str());
      continue;
    }
    NOTMessage notice = NOTMessage::makeParam("mv", "layoutChange", change);
    sendMessage(notice);
  }
}
