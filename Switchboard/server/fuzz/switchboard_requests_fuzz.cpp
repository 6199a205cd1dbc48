// Feeds bodies of "route" and "db" requests to the route controller's
// handlers, with a route status store and a follow store over heap memory.
// The client is never connected, so its answers are dropped.
//
// Input: the first byte picks the path and verb, the rest is the body.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Switchboard/server/SwitchboardClient.h"
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"

namespace {

struct Harness {
  // A small route table: a clear walks every word, and each run may clear.
  static constexpr uint32_t kDestinations = 256;

  Harness()
      : routeWords(FixedSizeSRAMRouteStatus::tableBytes(kDestinations, FixedSizeSRAMRouteStatus::kLevels) / 4),
        followWords(DestFollowStatus::kBytesUsed / 4) {
    // tmpfs: the lists are saved with fsync, which a disk under load makes slow.
    char scratch[] = "/dev/shm/switchboard_fuzz_XXXXXX";
    const char* dir = mkdtemp(scratch);
    lists = dir ? dir : "/tmp";
    routeStatus = std::make_unique<FixedSizeSRAMRouteStatus>(routeWords.data(), routeWords.size() * 4, kDestinations);
    database = std::make_unique<SwitchboardDB>(
        lists, lists + "/none/", std::make_unique<DestFollowStatus>(followWords.data(), followWords.size() * 4));
    client = std::make_unique<SwitchboardClient>("127.0.0.1", 1, "Switchboard", *database, *routeStatus);
  }
  ~Harness() {
    if (lists != "/tmp") std::filesystem::remove_all(lists);
  }

  std::vector<uint32_t> routeWords;
  std::vector<uint32_t> followWords;
  std::string lists;
  std::unique_ptr<FixedSizeSRAMRouteStatus> routeStatus;
  std::unique_ptr<SwitchboardDB> database;
  std::unique_ptr<SwitchboardClient> client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  if (size < 1) return 0;
  static const char* const kHeads[] = {
      "[\"CMD\", \"route\", 12, 1, 0]\n", "[\"GET\", \"route\", 12, 1, 0]\n", "[\"SET\", \"route\", 12, 1, 0]\n",
      "[\"GET\", \"db\", 12, 1, 0]\n",    "[\"SET\", \"db\", 12, 1, 0]\n",    "[\"NOT\", \"db\", 12, 0, 0]\n",
  };
  std::string text = kHeads[data[0] % (sizeof kHeads / sizeof kHeads[0])];
  text.append(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    TolkInternalMessage message(std::vector<char>(text.begin(), text.end()));
    harness.client->handlePacket(message);
  } catch (const std::runtime_error&) {
    // A text the message parser refuses never reaches the handlers.
  }
  return 0;
}
