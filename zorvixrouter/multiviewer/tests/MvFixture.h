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
    sent_.push_back({message.getVerb(), message.getPath(), jsonToString(message.getBody())});
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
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
    bringUp(kind, boards);
    MultiviewerParts parts;
    parts.frame = frame.get();
    parts.sram = sram.get();
    parts.link = link.get();
    parts.client = &client;
    parts.slotReference = [this](const std::string& slot) { return slotRefs.count(slot) ? slotRefs[slot] : 0; };
    parts.headFormat = [this](const std::string& head) { return headFormats.count(head) ? headFormats[head] : 0; };
    mv = std::make_unique<Multiviewer>(std::move(parts));
  }

  static CJSONPtr json(const std::string& text) {
    CJSONPtr parsed = makeCJSONPtr(cJSON_Parse(text.c_str()));
    EXPECT_TRUE(parsed) << text;
    return parsed;
  }

  SentMessages client;
  std::map<std::string, int32_t> slotRefs;
  std::map<std::string, int32_t> headFormats;
  std::unique_ptr<Multiviewer> mv;
};

}  // namespace zorvix::multiviewer::testing
