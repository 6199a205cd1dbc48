// IP-board settings and reboot requests come from the user interface over
// the bus: each input is a request body, handed to the frame's executor both
// as a settings SET and as a reboot request, against an IP board whose
// processors refuse every connection (nothing listens on their port), so
// every command fails at once.
// Whatever the body holds, nothing may crash, and a reboot request may only
// gain "error" members.
#include <cstdlib>
#include <memory>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/testing/FreePort.h"
#include "zorvixrouter/boards/ZorvixIP.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"
#include "zorvixrouter/frame/FrameVariants.h"
#include "zorvixrouter/frame/testing/MemoryDeviceInfo.h"
#include "zorvixrouter/frame/testing/StandInMixer.h"

using namespace zorvix;

namespace {

// Removes every "error" member below `node`, as the executor may add them; a
// body may carry the key more than once.
void dropErrors(cJSON* node) {
  for (cJSON* child = node ? node->child : nullptr; child; child = child->next) dropErrors(child);
  if (!cJSON_IsObject(node)) return;
  while (cJSON_GetObjectItemCaseSensitive(node, "error")) cJSON_DeleteItemFromObjectCaseSensitive(node, "error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    setLogSink([](int, const std::string&) {});
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  // Reserved for this process and never listened on.
  static const int port = testkit::freePort();
  static boards::testing::MemoryDescription description;
  static frame::testing::MemoryDeviceInfo info(router::frameVariant(router::kFR5)->slotNames);
  static frame::ZorvixFR5* f = [] {
    frame::FrameParts parts{&info, nullptr, nullptr, nullptr, std::make_shared<frame::testing::StandInMixer>()};
    static frame::ZorvixFR5 model(parts);
    if (!model.init()) std::abort();
    boards::IpBoardOptions options;
    options.link.network = "127.0.12.";
    options.link.port = port;
    options.hardResetPulse = std::chrono::microseconds(0);
    const boards::BoardServices services{&description, nullptr, nullptr, nullptr};
    if (!model.adoptBoard(3, std::make_unique<boards::ZorvixIP>(3, 3, "slot3", 1, services, options))) std::abort();
    return &model;
  }();

  CJSONPtr body(cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size));
  if (!body) return 0;
  // Every item is a command or two on the network: keep an input's count small.
  if (cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(body.get(), "data")) > 8) return 0;
  CJSONPtr settings(cJSON_Duplicate(body.get(), true));
  f->executeCommands(settings.get());

  CJSONPtr reboot(cJSON_Duplicate(body.get(), true));
  f->executeRebootCommands(reboot.get());
  CJSONPtr original(cJSON_Duplicate(body.get(), true));
  dropErrors(reboot.get());
  dropErrors(original.get());
  if (jsonToString(reboot) != jsonToString(original)) std::abort();
  return 0;
}
