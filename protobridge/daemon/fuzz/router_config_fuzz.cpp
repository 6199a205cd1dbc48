// Router.json text from the web control application.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protobridge/daemon/RouterConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<DeviceConnectionDetails> routers;
  std::string error;
  // The explicit length keeps embedded zero bytes in the text. The result is ignored, since
  // rejecting input is a normal outcome.
  parseRouterFile(std::string(reinterpret_cast<const char*>(data), size), routers, error);
  return 0;
}
