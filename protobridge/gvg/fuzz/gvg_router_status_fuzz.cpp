// Status texts (JQ) an external GVG router may send, into the model of that
// router: two matrices whose numbers start past 0, on levels 0 and 1-2.
// Whatever the text, every crosspoint the model holds names an output and
// an input of its matrix, and every announcement names the router's own
// ports.
//
// The input: JQ texts separated by newlines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/bus/TolkInternalMessage.h"
#include "common/client/ITolkInternalClient.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/gvg/GVGNativeRouter.h"

namespace {

class CheckingBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    if (message.getPath() != "device.ext1" || message.getVerb() != VERB_NOT) std::abort();
    const cJSON* params = cJSON_GetObjectItemCaseSensitive(message.getBody(), "param");
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, params) {
      const std::string name = item->string;
      if (name.rfind("slot1.out[", 0) != 0 || !cJSON_IsString(item)) std::abort();
      if (std::string(item->valuestring).rfind("ext1.slot1.in[", 0) != 0) std::abort();
    }
    return 0;
  }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
};

DeviceConnectionDetails details() {
  CJSONPtr json = parseCJSONPtr(
      R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1","connectionPoint":"p",)"
      R"("details":{"matrix":[)"
      R"({"type":"SDI","firstOutput":4,"numOutputs":16,"firstInput":8,"numInputs":12,"numPartitions":1,"level":[[0]]},)"
      R"({"type":"AES","firstOutput":0,"numOutputs":8,"firstInput":2,"numInputs":30,"numPartitions":1,"level":[[1,2]]}]}})");
  DeviceConnectionDetails out;
  out.loadFromJSON(json.get());
  return out;
}

struct World {
  CheckingBus bus;
  GVGNativeRouter router{details()};
  World() {
    zorvix::setLogSink([](int, const std::string&) {});
    router.setBusClient(&bus);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    world.router.gvgNativeStatus(input.substr(start, end - start));
    start = end + 1;
  }
  for (const MatrixInfo& matrix : world.router.matrices()) {
    for (int32_t output = 0; output < matrix.numOutputs; ++output) {
      const int32_t input = world.router.getCrosspoint(matrix.type, output);
      if (input < -1 || input >= matrix.numInputs) std::abort();
    }
  }
  return 0;
}
