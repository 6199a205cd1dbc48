/*
 * Turns subscription requests into stored paths and tests message paths against them. Merging,
 * lookup and routing all rest on the same single-entry matches() test, applied in list order. The
 * list takes no lock itself, so callers must keep changes and routing walks apart.
 */
#include "bushub/TolkInternalSubscription.h"

#include "platform/Log.h"

using zorvix::zlog;

int TolkInternalSubscription::loadFromJSON(const cJSON* element) {
  const cJSON* path = cJSON_GetObjectItemCaseSensitive(element, "path");
  if (!cJSON_IsString(path) || path->valuestring == nullptr) return -1;
  path_ = path->valuestring;
  prefix_ = false;
  if (!path_.empty() && path_.back() == '*') {
    path_.pop_back();
    prefix_ = true;
  }
  const cJSON* receiveAll = cJSON_GetObjectItemCaseSensitive(element, "receiveAll");
  if (receiveAll != nullptr) receiveAll_ = cJSON_IsTrue(receiveAll);
  getIntItem(element, "serviceLevel", serviceLevel_);
  valid = true;
  return 0;
}

bool TolkInternalSubscription::matches(const std::string& path) const {
  if (path_.empty()) return false;
  // A path shorter than the prefix compares unequal: a stored "device" covers "device.x" but not
  // "dev".
  if (prefix_) return path.compare(0, path_.size(), path_) == 0;
  return path == path_;
}

int TolkInternalSubscriptionList::addSubscription(const TolkInternalSubscription& subscription) {
  for (auto& existing : subscriptions_) {
    // The first entry covering the new path takes the merge, and the new serviceLevel is dropped.
    // "device" plus "device*" becomes one prefix entry; "device.x" plus "device*" stays two, since
    // "device.x" does not cover "device".
    if (!existing.matches(subscription.path())) continue;
    int result = kDuplicate;
    if (subscription.isPrefix() && !existing.isPrefix()) {
      existing.setPrefix(true);
      result = kModified;
    }
    if (subscription.receiveAll() && !existing.receiveAll()) {
      existing.setReceiveAll(true);
      result = kModified;
    }
    return result;
  }
  subscriptions_.push_back(subscription);
  return kAdded;
}

void TolkInternalSubscriptionList::removeSubscription(const std::string& path) {
  for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
    // The stored path has no star, so "device" is the text that removes a "device*" entry.
    if (it->path() == path) {
      subscriptions_.erase(it);
      zlog(LOG_DEBUG, "%s subscription deleted: %s\n",
           "void TolkInternalSubscriptionList::removeSubscription(const string&)", path.c_str());
      return;
    }
  }
  zlog(LOG_DEBUG, "%s subscription not found: %s\n",
       "void TolkInternalSubscriptionList::removeSubscription(const string&)", path.c_str());
}

const TolkInternalSubscription* TolkInternalSubscriptionList::find(const std::string& path) const {
  for (const auto& s : subscriptions_) {
    if (s.matches(path)) return &s;
  }
  return nullptr;
}

bool TolkInternalSubscriptionList::matches(const std::string& path, int32_t destination,
                                           int32_t ownConnId) const {
  // Any covering subscription will do, not only the first: a later one may
  // carry receiveAll for a message addressed to someone else.
  for (const auto& s : subscriptions_) {
    if (!s.matches(path)) continue;
    // Take "device.x" without receiveAll, then "device*" with it: a message on "device.x" for 5
    // with owner 7 fails on the first entry and passes on the second.
    if (destination == 0 || destination == ownConnId || s.receiveAll()) return true;
  }
  return false;
}

const char* TolkInternalSubscriptionList::resultText(int result) {
  switch (result) {
    case kAdded: return "Added New";
    case kModified: return "Modified Existing";
    default: return "Skipped Duplicate";
  }
}
