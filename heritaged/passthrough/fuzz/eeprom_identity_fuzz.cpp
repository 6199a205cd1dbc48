// Any text as the frame's /tmp/eeprom: the serial is at most ten
// characters, and an answer built from the identity keeps its sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "heritaged/passthrough/EepromIdentity.h"
#include "heritaged/passthrough/PassthroughFrames.h"
#include "platform/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvix::setLogMaxPriority(LOG_EMERG);
  const EepromIdentity identity = EepromIdentity::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (identity.serial.size() > 10) std::abort();
  const uint8_t requester[10] = {'C', 'L', 'I', 'E', 'N', 'T', '0', '0', '0', '1'};
  if (passthroughframes::onlineResponse(requester, identity, "frame").size() != 103) std::abort();
  if (passthroughframes::dataResponse(requester, identity, "frame").size() > 300) std::abort();
  return 0;
}
