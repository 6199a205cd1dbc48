// The poll thread reads whatever the processors answer. Each input is a set
// of replies, one a line, given by both processors to the poll's commands in
// this order: the clock, the start-up notifications, the stored parameters,
// the system information, the session list, the session status and the
// restore's adds; a line "!" is a failed exchange, and a command without a
// line gets {"success": true}. A poll cycle of each processor and an alarm
// expiry run on them (the exchanges stand in for the network, so inputs run
// fast). Whatever they hold, nothing may crash, the port lists stay
// countable with a copy of every stream they count, and a port's status is
// 0 or 1.
#include <cstdlib>
#include <map>
#include <string>

#include "platform/Log.h"
#include "zorvixrouter/boards/ZorvixIP.h"
#include "zorvixrouter/boards/tests/BoardTestKit.h"

using namespace zorvix;

namespace {

std::map<std::string, std::string> replies;

int exchange(const std::string&, const std::string& command, const std::string&, std::string& reply) {
  const auto it = replies.find(command);
  reply = it == replies.end() ? "{\"success\": true}" : it->second;
  if (reply != "!") return 0;
  reply.clear();
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static boards::testing::MemoryDescription description;
  static boards::ZorvixIP* board = [] {
    setLogSink([](int, const std::string&) {});
    boards::IpBoardOptions options;
    options.link.exchange = exchange;
    options.alarmMaximumAge = std::chrono::seconds(0);
    options.streamListChanged = [](cJSON* object) { cJSON_Delete(object); };
    static boards::ZorvixIP ip(3, 3, "slot3", 1, boards::BoardServices{&description, nullptr, nullptr, nullptr},
                               options);
    return &ip;
  }();
  static const char* const kCommands[] = {"get_system_clock_info", "get_user_notifications",
                                          "sysmgr_get_stored_parameters", "get_system_info",
                                          "get_list_created_sessions", "get_session_status",
                                          "add_sender", "add_receiver"};

  if (size > 32768) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  replies.clear();
  size_t at = 0;
  for (const char* command : kCommands) {
    if (at > input.size()) break;
    const size_t end = std::min(input.find('\n', at), input.size());
    replies[command] = input.substr(at, end - at);
    at = end + 1;
  }

  board->pollProcessor(0);
  board->pollProcessor(1);
  board->expireAlarms();
  for (const char* key : {"port1", "port2", "port3", "port4"}) {
    for (int direction : {boards::ZorvixIOStream::kReceiver, boards::ZorvixIOStream::kSender}) {
      const int count = board->getStreamCount(key, direction);
      if (count < 0) std::abort();
      for (int i = 0; i < count; ++i) {
        if (!board->copyStream(key, direction, i)) std::abort();
      }
    }
    int status = -1;
    std::string text;
    if (!board->getPortStatus(key, status, text) || (status != 0 && status != 1)) std::abort();
  }
  return 0;
}
