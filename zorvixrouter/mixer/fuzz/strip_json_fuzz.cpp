// Strips and their processors are read from the device description file and
// changed by SET items from any bus client. Neither may crash or leave a
// level outside its range; a strip that loads must write a stored form that
// loads to the same form; and every band must design to some buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/mixer/Channel.h"
#include "zorvixrouter/mixer/CoefficientQueue.h"

using namespace zorvix::mixer;

namespace {

class CountingQueue : public CoefficientQueue {
 public:
  void push(std::unique_ptr<CoefficientBuffer> buffer) override {
    if (!buffer || (*buffer)[2] < 1 || (*buffer)[2] > 2) std::abort();
    ++count;
  }
  size_t count = 0;
};

std::vector<std::string> names(const char* direction, int a, int b) {
  return {Channel::portName(direction, a), Channel::portName(direction, b)};
}

void checkLevels(const Channel& strip) {
  if (strip.fader() < 0 || strip.fader() > 331 || strip.balance() < -100 || strip.balance() > 100) std::abort();
  if (!strip.portsInRange()) std::abort();
}

void roundTrip(const Channel& loaded) {
  CJSONPtr stored(loaded.toJSON(1));
  Channel again(nullptr, loaded.type(), 0, "", loaded.id(), loaded.busNumber(), loaded.partitionId(), {});
  if (!again.loadFromJSON(stored.get(), loaded.partitionId())) std::abort();
  CJSONPtr second(again.toJSON(1));
  if (jsonToString(stored.get()) != jsonToString(second.get())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  CJSONPtr tree(cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size));
  if (!tree) return 0;
  const cJSON* object = tree.get();

  // The stored forms.
  for (int type : {Channel::kInputStrip, Channel::kOutputStrip, Channel::kSend}) {
    Channel strip(nullptr, type, 0, "", 1, type == Channel::kSend ? 1 : -1, 1, {});
    if (strip.loadFromJSON(object, 1)) {
      checkLevels(strip);
      for (const auto& send : strip.children()) checkLevels(*send);
      roundTrip(strip);
    }
  }
  Equalizer eq(nullptr, 1);
  NoiseGate gate(nullptr, 1);
  Compressor compressor(nullptr, 1);
  Preprocessor pre(nullptr, 1);
  eq.loadFromJSON(object);
  gate.loadFromJSON(object);
  compressor.loadFromJSON(object);
  pre.loadFromJSON(object);
  gate.registerWords();
  compressor.registerValue("threshold");
  pre.registerWord({1});

  // A SET item: its oid and parameter on each kind of strip.
  std::vector<std::string> parts;
  const cJSON* oid = cJSON_GetObjectItemCaseSensitive(object, "oid");
  if (cJSON_IsString(oid) && oid->valuestring) splitDotted(oid->valuestring, parts);
  const cJSON* parameter = cJSON_GetObjectItemCaseSensitive(object, "parameter");
  const std::string name = cJSON_IsString(parameter) && parameter->valuestring ? parameter->valuestring : "";
  Channel input(nullptr, Channel::kInputStrip, 0, "Channel 1", 1, -1, 1, names("in", 1, 2));
  Channel bus(nullptr, Channel::kOutputStrip, Channel::kAux, "AUX 1", 2, -1, 1, names("out", 3, 4));
  auto send = std::make_shared<Channel>(nullptr, Channel::kSend, 0, "OutInput 1", 1, 2, 1, names("in", 1, 2));
  bus.addChild(send);
  input.handleParam(object, parts, name, 1, nullptr);
  bus.handleParam(object, parts, name, 1, nullptr);
  send->handleParam(object, parts, name, 1, &bus);
  for (const Channel* strip : {&input, &bus, send.get()}) checkLevels(*strip);
  CountingQueue queue;
  for (int band = 0; band < 4; ++band) {
    input.queueEQBand(band, queue, true);
    input.queueEQBand(band, queue, false);
  }
  return 0;
}
