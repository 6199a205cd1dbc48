/*
 * Wires a Multiviewer to a simulated frame and records what it sends, so that a test can feed it
 * reports and takes and then read the messages. bringUpMv has to run first, since the loading and
 * reporting helpers use the objects it creates. The take hooks lead back into the same
 * Multiviewer, so a take it replays ends in its own routing methods.
 */
#pragma once
// The multiviewer on a simulated frame (FrameFixture: the link daemon over
// the simulated boards, SRAM and register window under a scratch root),
// with a client that keeps what it is given to send.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "zorvixrouter/frame/tests/FrameFixture.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"

namespace zorvix::multiviewer::testing {

// Every message given to send, as (verb, path, body text).
class SentMessages : public ITolkInternalClient {
 public:
  struct Sent {
    unsigned verb;
    std::string path;
    std::string body;
  };
  int sendMessage(TolkInternalMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The body is turned into text at once, so the record does not depend on the message living on
    // after the call.
    sent_.push_back({message.getVerb(), message.getPath(), jsonToString(message.getBody())});
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
  // Hands over the record and empties it under one lock. Tests also call it just to drop earlier
  // messages before the step they check.
  std::vector<Sent> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(sent_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

class MvFixture : public frame::testing::FrameFixture {
 protected:
  void bringUpMv(sim::FrameKind kind, const std::vector<std::pair<uint32_t, uint32_t>>& boards) {
    // Comes first because the parts below copy raw pointers out of the frame, SRAM and link
    // objects.
    bringUp(kind, boards);
    MultiviewerParts parts;
    parts.frame = frame.get();
    parts.sram = sram.get();
    parts.link = link.get();
    parts.client = &client;
    parts.hostId = kHost;
    // Looked up at each call, so a test can fill the map after bring-up. The count test gives 0
    // for an unknown slot without adding an entry.
    parts.slotReference = [this](const std::string& slot) { return slotRefs.count(slot) ? slotRefs[slot] : 0; };
    parts.headFormat = [this](const std::string& head) { return headFormats.count(head) ? headFormats[head] : 0; };
    mv = std::make_unique<Multiviewer>(std::move(parts));
    lists = std::make_unique<logical::LogicalLists>(frame->slotNames(), std::string("zorvixDevice_") + kHost);
    mv->attachLists(lists.get());
    mv->attachRoutes(&routes);
    Multiviewer::TakeHooks hooks;
    hooks.sdiTake = [this](const boards::PortAddress& out, const boards::PortAddress& in) {
      return mv->routeSdiToMvPip(out, in);
    };
    hooks.meterTake = [this](const boards::PortAddress& out, const boards::PortAddress& in) {
      return mv->switchMeterPort(out, in);
    };
    mv->setTakeHooks(std::move(hooks));
  }

  // A device port path of the own router device.
  static std::string dev(const std::string& port) { return std::string("zorvixDevice_") + kHost + "." + port; }
  void loadDests(const std::string& rows) {
    lists->updateLogicalDests(json(R"({"param": {"logicalDests": {"logicalDest": [)" + rows + "]}}}").get());
  }
  void loadSources(const std::string& rows) {
    lists->updateLogicalSources(json(R"({"param": {"logicalSources": {"logicalSource": [)" + rows + "]}}}").get());
  }
  // The sent messages with a fragment, as body texts.
  std::vector<std::string> sentWith(const std::vector<SentMessages::Sent>& sent, const std::string& fragment) {
    std::vector<std::string> out;
    for (const auto& m : sent) {
      if (m.body.find(fragment) != std::string::npos) out.push_back(m.body);
    }
    return out;
  }
  void layoutChange(const std::string& text) {
    CJSONPtr change = json(text);
    mv->processLayoutChange(change.get());
  }

  static CJSONPtr json(const std::string& text) {
    // A parse error marks the test as failed but does not stop it; the caller then goes on with a
    // null pointer.
    CJSONPtr parsed(cJSON_Parse(text.c_str()));
    EXPECT_TRUE(parsed) << text;
    return parsed;
  }

  // Declared before mv, as are the two maps its callbacks read: members are destroyed in reverse
  // order, so these outlive it.
  SentMessages client;
  std::map<std::string, int32_t> slotRefs;
  std::map<std::string, int32_t> headFormats;
  static constexpr const char* kHost = "0011223344ff";
  std::unique_ptr<Multiviewer> mv;
  std::unique_ptr<logical::LogicalLists> lists;
  logical::RouteTables routes;
};

}  // namespace zorvix::multiviewer::testing
