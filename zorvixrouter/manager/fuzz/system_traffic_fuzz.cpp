// Route, database, controller, system and multiviewer bodies come from other
// programs on the bus. Each input is a run of messages, one per line: a
// selector character (path and verb), then the JSON body. Whatever they
// hold, nothing is claimed (no multiviewer is attached to answer a GET) and the
// tables stay readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/util/Utilities.h"
#include "zorvixrouter/manager/SystemTraffic.h"

using namespace zorvix::router;

namespace {

class NullBus : public ITolkInternalClient {
 public:
  int sendMessage(TolkInternalMessage&) override { return 0; }
  int receiveMessage(TolkInternalMessage&) override { return 0; }
  void subscribe(const std::string&) override {}
};

struct Route {
  const char* path;
  unsigned verb;
};
const Route kRoutes[] = {{"db", VERB_NOT},         {"db", VERB_RSP},        {"db", VERB_SET},
                         {"route", VERB_CMDRSP},   {"route", VERB_CMDNOT},  {"route", VERB_CMD},
                         {"controller", VERB_RSP}, {"controller", VERB_NOT}, {"system", VERB_RSP},
                         {"system", VERB_NOT},     {"mv", VERB_NOT},         {"mv", VERB_GET},
                         {"tally", VERB_SET},      {"device", VERB_NOT}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  zorvix::boards::SlotNameTable slots;
  slots.setSlot(1, "slot1");
  slots.setSlot(2, "slot2");
  zorvix::logical::LogicalLists lists(slots, "zorvixDevice_0011223344ff");
  zorvix::logical::RouteTables routes;
  TallyStatus tallies;
  NullBus bus;
  MultiviewerTraffic multiviewer;
  SystemTrafficHooks hooks;
  hooks.requestDbLists = [](bool, bool) {};
  hooks.requestDbLabels = [](bool, bool) {};
  hooks.setHvkiDetails = [](const MasterSystemDetails&) { return true; };
  SystemTraffic traffic(&lists, &routes, tallies, &bus, "0011223344ff", hooks, multiviewer);

  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const Route& route = kRoutes[static_cast<unsigned char>(line[0]) % (sizeof kRoutes / sizeof kRoutes[0])];
    CJSONPtr body = parseCJSONPtr(line.substr(1));
    if (!body) continue;
    TolkInternalMessage message(route.verb, route.path, body.release());
    MessageList responses;
    if (traffic.handleMessage(message, false, responses) || !responses.empty()) std::abort();
  }
  (void)traffic.getRouteStatus(0, 1);
  (void)lists.dests();
  (void)lists.sources();
  return 0;
}
