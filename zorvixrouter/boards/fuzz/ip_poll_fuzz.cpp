// The poll thread reads whatever the processors answer. Each input is a set
// of replies, one a line, given by both fake processors to the poll's
// commands in this order: the clock, the start-up notifications, the stored
// parameters, the system information, the session list, the session status
// and the restore's adds (a command without a line gets {"success": true}).
// Two poll cycles of each processor and an alarm expiry run on them.
// Whatever they hold, nothing may crash, the port lists stay countable with
// a copy of every stream they count, and a port's status is 0 or 1.
#include <cstdlib>
#include <memory>
#include <string>

#include "zorvixrouter/boards/fuzz/IpFuzzBoard.h"

using namespace zorvix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static boards::fuzzing::IpFuzzBoard ip{[] {
    boards::IpBoardOptions options;
    options.alarmMaximumAge = std::chrono::seconds(0);
    options.streamListChanged = [](cJSON* object) { cJSON_Delete(object); };
    return options;
  }()};
  sim::FakeProcessor& first = ip.first;
  sim::FakeProcessor& second = ip.second;
  boards::ZorvixIP* board = &ip.board;
  static const char* const kCommands[] = {"get_system_clock_info", "get_user_notifications",
                                          "sysmgr_get_stored_parameters", "get_system_info",
                                          "get_list_created_sessions", "get_session_status",
                                          "add_sender", "add_receiver"};

  if (size > 32768) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  for (const char* command : kCommands) {
    std::string reply = "{\"success\": true}";
    if (at <= input.size()) {
      const size_t end = std::min(input.find('\n', at), input.size());
      reply = input.substr(at, end - at);
      at = end + 1;
    }
    for (sim::FakeProcessor* p : {&first, &second}) p->setAnswer(command, sim::ProcessorAnswer::reply(reply));
  }
  for (sim::FakeProcessor* p : {&first, &second}) p->clearRequests();

  for (int cycle = 0; cycle < 2; ++cycle) {
    board->pollProcessor(0);
    board->pollProcessor(1);
  }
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
