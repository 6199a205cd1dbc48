// Stream items come from the user interface over the bus and the processors
// answer them over the board network. Each input is a processor reply (its
// first line), which both fake processors give to every command, and a JSON
// array of stream items (the rest), each run as the board's stream command
// of the port its "id" names. Whatever they hold, nothing may crash, a
// command answers 0 or 1, and the port lists stay countable.
#include <cstdlib>
#include <memory>
#include <string>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/testing/FreePort.h"
#include "sim/ipboard/FakeProcessor.h"
#include "zorvixrouter/boards/ZorvixIP.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"

using namespace zorvix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  static const int port = testkit::freePort();
  static sim::FakeProcessor first("127.0.12.10", port);
  static sim::FakeProcessor second("127.0.12.11", port);
  static boards::testing::MemoryDescription description;
  static boards::ZorvixIP* board = [] {
    boards::IpBoardOptions options;
    options.link.network = "127.0.12.";
    options.link.port = port;
    const boards::BoardServices services{&description, nullptr, nullptr, nullptr};
    static boards::ZorvixIP ip(3, 3, "slot3", 1, services, options);
    return &ip;
  }();

  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string::npos || size > 16384) return 0;
  CJSONPtr items(cJSON_Parse(input.substr(newline + 1).c_str()));
  // Every item is a command on the network: keep an input's count small.
  if (!cJSON_IsArray(items.get()) || cJSON_GetArraySize(items.get()) > 4) return 0;
  for (sim::FakeProcessor* p : {&first, &second}) {
    p->clearRequests();
    p->setAnswer("*", sim::ProcessorAnswer::reply(input.substr(0, newline)));
  }

  cJSON* item = nullptr;
  cJSON_ArrayForEach(item, items.get()) {
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(item, "id");
    const std::string text = cJSON_IsString(id) && id->valuestring ? id->valuestring : "";
    const std::vector<std::string> parts = splitString(text, '.');
    const int r = board->executeCommand(parts.size() >= 2 ? parts[1] : "port1", item, items.get());
    if (r != 0 && r != 1) std::abort();
  }
  board->clearBusyFlags();
  for (const char* key : {"port1", "port2", "port3", "port4"}) {
    if (board->getStreamCount(key, 1) < 0 || board->getStreamCount(key, 2) < 0) std::abort();
  }
  return 0;
}
