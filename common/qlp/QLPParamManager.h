#pragma once
// Follows parameters of the frame's "system" device, which another daemon
// owns, for a daemon built on the threaded bus client.
//
// On every connect it asks the owner for the descriptors of the followed
// parameters (GET "paramDescriptor" per interest path), then applies every
// "param" and "paramDescriptor" body of RSP and NOT messages on exactly
// "system" or "system.connection" to a local device, and tells its listener
// about each parameter that appears or whose value changes. A plain value
// that arrives before its descriptor creates nothing (it carries no type).
//
// It never takes a message, so the client's other handlers still see it.
// All calls arrive on the client's queue thread; so do the listener's.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/client/ITolkInternalClient.h"
#include "common/client/ITolkaInternalProtocolHandler.h"
#include "common/qlp/QLPDevice.h"
#include "common/qlp/QLPParam.h"

class QLPParamManager : public ITolkaInternalProtocolHandler, public QLPValueChangeListener {
 public:
  // `client` sends the GETs and must outlive the manager.
  QLPParamManager(ITolkInternalMessageSender* client, const std::vector<QLPOID>& followed);

  bool handleMessage(TolkInternalMessage& message,
                     std::vector<std::unique_ptr<TolkInternalMessage>>& responses) override;
  CJSONPtr getSupportedInterfaces() override { return nullptr; }
  void connectionStateChanged(bool connected) override;
  // Forwards to the listener.
  void valueChanged(QLPParam* param) override;

  // Not owned; set before the client connects.
  void setListener(QLPValueChangeListener* listener) { listener_ = listener; }
  // When clear, only followed parameters are created. Set by default.
  void setAcceptAll(bool acceptAll) { acceptAll_ = acceptAll; }

  // The parameters learnt so far; to be read on the client's queue thread.
  QLPDevice& getDevice() { return device_; }
  const std::vector<QLPOID>& getFollowed() const { return followed_; }
  const std::vector<std::string>& getInterestPaths() const { return interestPaths_; }

 private:
  bool isFollowed(const QLPOID& oid) const;
  void apply(const QLPOID& oid, const cJSON* item);
  // The item's "value" member, or the item itself, into the parameter.
  void update(QLPParam& param, const cJSON* item);

  QLPDevice device_;
  bool acceptAll_ = true;
  const std::vector<std::string> interestPaths_{"system", "system.connection"};
  ITolkInternalMessageSender* const client_;
  const std::vector<QLPOID> followed_;
  std::atomic<QLPValueChangeListener*> listener_{nullptr};
};
