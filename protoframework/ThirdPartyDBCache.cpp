/*
 * Sorts "db" messages into the four label lists and counts the messages that altered them.
 * handleMessage filters on path and verb, then handleRSP walks the body's members and lets the
 * matching list apply the entries. The generation is raised last, so by the time a view sees a new
 * number the lists hold the new labels.
 */
#include "protoframework/ThirdPartyDBCache.h"

#include <cstring>

#include "platform/Log.h"

ThirdPartyDBCache& ThirdPartyDBCache::instance() {
  static ThirdPartyDBCache cache;
  return cache;
}

ThirdPartyDBCache::ThirdPartyDBCache() = default;

bool ThirdPartyDBCache::handleMessage(TolkInternalMessage& message,
                                      std::vector<std::unique_ptr<TolkInternalMessage>>& responses) {
  const unsigned verb = message.getVerb();
  if (message.header.path != "db" || (verb != VERB_RSP && verb != VERB_NOT)) return false;
  return handleRSP(message);
}

// Compares the member's name with each list's own object name: "logicalDests" gives destinations_.
// Null or an unknown name gives nullptr, which handleRSP skips.
LabelOnlyLogicalIOList* ThirdPartyDBCache::listFor(const char* objectName) {
  if (!objectName) return nullptr;
  for (LabelOnlyLogicalIOList* list : {&destinations_, &sources_, &salvos_, &levels_}) {
    if (list->objectName() == objectName) return list;
  }
  return nullptr;
}

bool ThirdPartyDBCache::handleRSP(TolkInternalMessage& message) {
  zorvix::zlog(LOG_DEBUG, "SwitchboardDB::handleRSP\n");
  const cJSON* body = message.getBody();
  if (!cJSON_IsObject(body)) return false;

  bool changed = false;
  // "param" wins: in a body with both members, "paramDelete" is ignored.
  const cJSON* param = cJSON_GetObjectItemCaseSensitive(body, "param");
  if (param) {
    const auto mode = message.getVerb() == VERB_NOT ? LabelOnlyLogicalIOList::kMerge
                                                     : LabelOnlyLogicalIOList::kReplace;
    const cJSON* member = nullptr;
    if (cJSON_IsObject(param)) {
      cJSON_ArrayForEach(member, param) {
        LabelOnlyLogicalIOList* list = listFor(member->string);
        if (!list) continue;
        zorvix::zlog(LOG_DEBUG, "%s object name found\n", member->string);
        // update stands first so that it runs for every list found; behind "changed ||" it would
        // be skipped once one list had changed.
        changed = list->update(member, mode) || changed;
      }
    }
    // One step per message: new sources and levels in the same answer raise it by 1, not 2.
    if (changed) ++generation_;
    return true;
  }

  const cJSON* deleted = cJSON_GetObjectItemCaseSensitive(body, "paramDelete");
  if (deleted) {
    // Only levels are removed here: a deleted destination or source keeps
    // its label until the next answer replaces the list.
    const cJSON* member = nullptr;
    if (cJSON_IsObject(deleted)) {
      cJSON_ArrayForEach(member, deleted) {
        if (member->string && std::strcmp(member->string, "logicalLevels") == 0) {
          changed = levels_.update(member, LabelOnlyLogicalIOList::kDelete) || changed;
        }
      }
    }
    if (changed) ++generation_;
    return true;
  }
  return false;
}
