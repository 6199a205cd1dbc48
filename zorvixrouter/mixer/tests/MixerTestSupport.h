#pragma once
// Strips made as the mixer builds them, and a coefficient queue that keeps
// what the designs push.
#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "zorvixrouter/mixer/Channel.h"
#include "zorvixrouter/mixer/CoefficientQueue.h"

namespace zorvix::mixer::testing {

class RecordingQueue : public CoefficientQueue {
 public:
  void push(std::unique_ptr<CoefficientBuffer> buffer) override { buffers.push_back(*buffer); }
  std::vector<CoefficientBuffer> buffers;
};

inline std::vector<std::string> portNames(const std::string& direction, std::vector<int> ports) {
  std::vector<std::string> names;
  for (int p : ports) names.push_back(Channel::portName(direction, p));
  return names;
}

inline std::shared_ptr<Channel> inputStrip(router::ZorvixQSLIDirect* link, int id, std::vector<int> ports,
                                           int partition = 1) {
  return std::make_shared<Channel>(link, Channel::kInputStrip, Channel::kNoOutput, "Channel " + std::to_string(id),
                                   id, -1, partition, portNames("in", std::move(ports)));
}

inline std::shared_ptr<Channel> outputStrip(router::ZorvixQSLIDirect* link, int outputType, int id,
                                            std::vector<int> ports, int partition = 1) {
  return std::make_shared<Channel>(link, Channel::kOutputStrip, outputType, "Bus " + std::to_string(id), id, -1,
                                   partition, portNames("out", std::move(ports)));
}

// A send of input ports `ports` into `bus`, appended to it.
inline std::shared_ptr<Channel> addSend(router::ZorvixQSLIDirect* link, Channel& bus, int id, std::vector<int> ports) {
  auto send = std::make_shared<Channel>(link, Channel::kSend, Channel::kNoOutput, "OutInput " + std::to_string(id), id,
                                        bus.id(), bus.partitionId(), portNames("in", std::move(ports)));
  bus.addChild(send);
  return send;
}

inline CJSONPtr parse(const std::string& text) { return CJSONPtr(cJSON_Parse(text.c_str())); }
inline std::string print(cJSON* tree) {
  CJSONPtr owned(tree);
  return jsonToString(owned.get());
}

}  // namespace zorvix::mixer::testing
