// What a gateway sends, as its link takes it: bare frames into the link's
// parser, the gateway's own identity, the units the scan behind it finds.
// Whatever the bytes and wherever the reads are cut:
// - the link's description, with the details the gateway gave, prints as
//   JSON that reads back;
// - the gateway's details and the units found do not depend on the cuts.
//
// The input: one byte giving the cut step (1-16), then the gateway's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "heritaged/ips/IPSClientConnection.h"
#include "heritaged/link/ConnectedIPSManager.h"
#include "heritaged/link/tests/RecordingPoint.h"
#include "platform/Log.h"

namespace {

std::string print(cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  std::string printed = text != nullptr ? text : "";
  cJSON_free(text);
  cJSON_Delete(json);
  return printed;
}

std::pair<std::string, size_t> take(const uint8_t* data, size_t size, size_t step) {
  heritagedtest::RecordingBus bus;
  ConnectedIPSManager manager(&bus, nullptr);
  IPSClientConnection link(&bus, &manager);
  // The parser only: no receive thread dialling out.
  link.QZConnectionPoint::start();
  for (size_t at = 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    link.receiveBytes("PVXE", reinterpret_cast<const char*>(data + at), static_cast<unsigned>(n));
  }
  const std::string described = print(link.toJSON());
  cJSON* reread = cJSON_Parse(described.c_str());
  if (reread == nullptr) std::abort();
  cJSON_Delete(reread);
  cJSON* details = cJSON_CreateObject();
  link.getDeviceInfo().toJSON(details);
  std::pair<std::string, size_t> found{print(details), link.deviceCount()};
  link.stop();
  return found;
}

}  // namespace

// Every input starts and stops the link's retry thread and its device scans
// twice. Each start and stop waits for the new thread to be scheduled, which
// on a machine with every core busy takes milliseconds, not the microseconds
// of the parsing: 20,000 rounds took 3-5 minutes there. These rounds keep
// the replay to seconds; the libFuzzer build explores further. Threads cost
// the sanitizer build more again.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const int zorvixFuzzReplayRounds = 1000;
#else
extern "C" const int zorvixFuzzReplayRounds = 2000;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zorvix::setLogSink([](int, const std::string&) {});
  const size_t step = 1 + data[0] % 16;
  ++data;
  --size;
  if (take(data, size, size == 0 ? 1 : size) != take(data, size, step)) std::abort();
  return 0;
}
