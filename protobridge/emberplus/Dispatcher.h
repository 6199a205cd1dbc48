#pragma once
// Reads Ember+ requests into the provider tree, on a consumer's behalf.
//
// Consumer unframes a consumer's S101 stream (any chunking), answers
// keep-alive requests, collects the glow messages (a packet flagged first
// starts a new one) and hands each complete root to the dispatcher. The
// dispatcher walks it: GetDirectory is answered from the tree to that
// consumer only, Invoke runs a function, a parameter value is stored (and
// so broadcast by the sink), a matrix connection becomes a crosspoint
// request to the router (a take, or in physical mode a switch on the frame
// device) and is applied to the tree at once. Subscribe and Unsubscribe are
// accepted silently. Paths that lead nowhere, wrong element kinds, invalid
// crosspoints and undecodable bytes are dropped; the link goes on.
//
// Everything runs on the consumer's receive thread, under the tree's access
// lock, answers included; a request that waited for the lock of a tree that
// was replaced meanwhile is walked on the new one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/router/RouteOperation.h"
#include "ember/Glow.h"
#include "ember/S101.h"
#include "protobridge/emberplus/GlowEncoding.h"
#include "protobridge/emberplus/ProviderTree.h"

namespace glow {

// What a consumer's link does for its requests.
class ConsumerLink {
 public:
  virtual ~ConsumerLink() = default;
  // The frames of one message, kept together on the link.
  virtual void sendFrames(const std::vector<std::vector<uint8_t>>& frames) = 0;
  virtual void requestTake(const RouteOperation& take) = 0;
  // `previousSource` is what the target showed before (-1: nothing).
  virtual void sendPhysicalSwitch(int destination, uint32_t levelMask, int source, int previousSource) = 0;
};

class Consumer;

class Dispatcher {
 public:
  static constexpr int kPhysicalMode = 1;
  static constexpr std::chrono::seconds kDefaultFirstTreeWait{30};

  Dispatcher() = default;

  // The current tree (null: none yet).
  void setTree(std::shared_ptr<ProviderTree> tree);
  // A first tree is on its way: tree() waits for it.
  void expectTree();
  // The current tree; while one is expected and none is set yet, waits for
  // it up to the first-tree wait. Null when there is none.
  std::shared_ptr<ProviderTree> tree() const;
  std::shared_ptr<ProviderTree> currentTree() const;

  void setEmberMode(int mode) { emberMode_ = mode; }
  int emberMode() const { return emberMode_; }
  void setFirstTreeWait(std::chrono::milliseconds wait) { firstTreeWait_ = wait; }

  // Walks a received root for `consumer`.
  void dispatch(const eg::Root& root, Consumer& consumer);

 private:
  mutable std::mutex treeMutex_;
  mutable std::condition_variable treeSet_;
  std::shared_ptr<ProviderTree> tree_;
  bool expected_ = false;
  std::atomic<int> emberMode_{kPhysicalMode};
  std::chrono::milliseconds firstTreeWait_ = kDefaultFirstTreeWait;
};

// Walks a received glow tree depth-first in document order, keeping the
// path of the element it is in.
class Walker {
 public:
  virtual ~Walker() = default;
  void walk(const eg::Root& root);

 protected:
  virtual void command(const eg::Command& command, const model::Path& path) = 0;
  virtual void parameter(const eg::Element& parameter, const model::Path& path) = 0;
  virtual void matrix(const eg::Element& matrix, const model::Path& path) = 0;

 private:
  void walk(const eg::Element& element);
  model::Path path_;
};

class Consumer {
 public:
  Consumer(Dispatcher& dispatcher, ConsumerLink& link) : dispatcher_(dispatcher), link_(link) {}

  void receive(const uint8_t* bytes, size_t length);
  // Encodes `root` and sends its frames on this consumer's link.
  void send(const eg::Root& root);
  ConsumerLink& link() { return link_; }

 private:
  void onFrame(const std::vector<uint8_t>& contents);

  Dispatcher& dispatcher_;
  ConsumerLink& link_;
  ember::s101::FrameDecoder decoder_;
  eg::RootReader reader_;
};

}  // namespace glow
