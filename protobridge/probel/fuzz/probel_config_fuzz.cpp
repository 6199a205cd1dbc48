// Configuration a Probel manager reads from files: a listener entry, a
// connection point with its "details", and an external router's details.
// Whatever the text, nothing crashes, a router holds only matrices it can
// list as ports, and a loaded entry or point writes back what it read.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "protobridge/probel/ProbelConnectionPointTCPServer.h"
#include "protobridge/probel/ProbelEthernetConnection.h"
#include "protobridge/probel/ProbelRouter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    zorvix::setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CJSONPtr json = parseCJSONPtr(text);

  ProbelConnectionPointTCPServer entry;
  if (json && entry.loadFromJSON(json.get()) == 0) {
    CJSONPtr written(entry.toJSON());
    ProbelConnectionPointTCPServer again;
    if (again.loadFromJSON(written.get()) != 0 || !again.equals(entry)) std::abort();
  }

  if (json) {
    ProbelEthernetConnection link(nullptr, nullptr);
    if (link.loadFromJSON(json.get()) == 0) {
      CJSONPtr written(link.toJSON());
      ProbelEthernetConnection again(nullptr, nullptr);
      again.loadFromJSON(written.get());
      if (again.batchCollationSplitAtSize() != link.batchCollationSplitAtSize() ||
          again.protocolVariant() != link.protocolVariant() || again.unusedField() != link.unusedField()) {
        std::abort();
      }
    }
  }

  DeviceConnectionDetails details("p", "ext1", "3rdparty", "matrix", "Ext");
  CJSONPtr wrapped = parseCJSONPtr(R"({"type":"matrix","family":"3rdparty","name":"Ext","uniqueID":"ext1","connectionPoint":"p"})");
  if (json) cJSON_AddItemToObject(wrapped.get(), "details", cJSON_Duplicate(json.get(), true));
  details.loadFromJSON(wrapped.get());
  ProbelRouter router(details);
  for (const MatrixInfo& matrix : router.matrices()) {
    if (matrix.numOutputs < 0 || matrix.numOutputs > RouterStatus::kMaxOutputs || matrix.numInputs < 0 ||
        matrix.numInputs > RouterStatus::kMaxOutputs) {
      std::abort();
    }
    router.matrixOutputFromOID(ParamOID("ext1", "slot1.out[1]." + matrix.type + ".ch1"));
    router.inputIndexFromValue("ext1.slot1.in[1]." + matrix.type + ".ch1");
    router.crosspointConnected(0, 0, 1, 1);
  }
  CJSONPtr frame(router.frameJSON(0));
  return 0;
}
