#pragma once
// What a bus connection subscribed to. A routed message reaches a connection
// when one of its subscriptions covers the message's path and the message is
// addressed to everyone (destination 0), to this connection's connID, or the
// covering subscription asked for everything (receiveAll).
//
// A subscription path ending in "*" is a prefix: "device*" covers "device",
// "device.x" and also "devicefoo". A lone "*" leaves an empty path, which
// covers nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json/AbstractJSONBackedData.h"

class TolkInternalSubscription : public AbstractJSONBackedData {
 public:
  TolkInternalSubscription() = default;

  // One element of a "subscribeList" array: {"path", "receiveAll"?,
  // "serviceLevel"?}. -1 (nothing changed) without a string "path".
  int loadFromJSON(const cJSON* element) override;
  // Subscriptions are never written out.
  cJSON* toJSON() const override { return nullptr; }

  bool matches(const std::string& path) const;

  const std::string& path() const { return path_; }
  bool isPrefix() const { return prefix_; }
  bool receiveAll() const { return receiveAll_; }
  int serviceLevel() const { return serviceLevel_; }

  void setPrefix(bool prefix) { prefix_ = prefix; }
  void setReceiveAll(bool receiveAll) { receiveAll_ = receiveAll; }

 private:
  std::string path_;
  bool prefix_ = false;
  bool receiveAll_ = false;
  int serviceLevel_ = 0;  // kept as given; routing does not use it
};

class TolkInternalSubscriptionList {
 public:
  enum AddResult { kAdded = 0, kModified = 1, kDuplicate = 2 };

  // Merges a subscription: an existing one that covers the new path is
  // widened (prefix, receiveAll) instead of adding a second entry.
  int addSubscription(const TolkInternalSubscription& subscription);
  // Erases the first subscription whose stored path equals `path` exactly.
  void removeSubscription(const std::string& path);
  // The first subscription covering `path`, or null.
  const TolkInternalSubscription* find(const std::string& path) const;
  // Whether a message on `path` for `destination` goes to the owner `ownConnId`.
  bool matches(const std::string& path, int32_t destination, int32_t ownConnId) const;

  size_t size() const { return subscriptions_.size(); }
  static const char* resultText(int result);

 private:
  std::vector<TolkInternalSubscription> subscriptions_;
};
