// Feeds take and salvo bodies to the take checks and handlers, and device
// answers to the matcher, over the take room's database and a route status
// store in heap memory. Nothing is connected: what the handlers send is
// dropped, and the workers wait for answers a millisecond at most.
//
// Input: the first byte picks take (0), salvo (1), answer to a batch (2) or
// device answer through the handler (3); the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Switchboard/server/SwitchboardDB.h"
#include "Switchboard/status/FixedSizeSRAMRouteStatus.h"
#include "Switchboard/take/TakeChecks.h"
#include "Switchboard/take/TakeService.h"
#include "Switchboard/take/testing/TakeRoom.h"
#include "common/client/ITolkInternalClient.h"

namespace {

// Renders each message to text before dropping it, so that the serialising code is exercised as
// well. It holds no state, so the worker and the fuzzing thread can share it.
class Discard : public ITolkInternalMessageSender {
 public:
  int sendMessage(TolkInternalMessage& message) override {
    (void)message.toString();
    return 0;
  }
};

// Builds a message as header line, newline and body. The body is copied by length, so zero bytes
// inside it are kept; the terminator added at the end is not counted in the size passed on.
TolkInternalMessage received(const std::string& verb, const std::string& path, const std::string& body) {
  const std::string text = "[\"" + verb + "\", \"" + path + "\", 1000, 1, 0]\n" + body;
  char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return TolkInternalMessage(buffer, text.size());
}

struct Harness {
  // The table size is in bytes and the vector holds 32-bit words, hence the division by 4 here and
  // the multiplication when the store is built. The database files are written before
  // SwitchboardDB is given their directories.
  Harness() : words(FixedSizeSRAMRouteStatus::tableBytes(256, FixedSizeSRAMRouteStatus::kLevels) / 4) {
    zorvix::testkit::writeRouteDatabase(root, zorvix::testkit::takeRoom());
    store = std::make_unique<FixedSizeSRAMRouteStatus>(words.data(), words.size() * 4, 256);
    database = std::make_unique<SwitchboardDB>(zorvix::testkit::kRouteLists, zorvix::testkit::kRouteDatabases, nullptr);
    TakeSettings settings;
    // With one worker of depth one, a take that arrives while the worker is busy is refused,
    // whether or not it shares a crosspoint with the held batch: the same-crosspoint limit is 1 x
    // 1 too.
    settings.maxWorkers = 1;
    settings.queueDepth = 1;
    settings.setPause = std::chrono::milliseconds(0);
    settings.answerPeriod = std::chrono::milliseconds(1);
    settings.maxTimeouts = 1;
    service = std::make_unique<TakeService>(sender, *database, *store, settings);
  }
  ~Harness() { service->stop(); }

  // Members are destroyed in reverse order, so the service goes before the sender, store and
  // database it refers to, and the store before the words beneath it. Keep this order when adding
  // members.
  zorvix::testkit::ScratchRoot root;
  std::vector<uint32_t> words;
  Discard sender;
  std::unique_ptr<FixedSizeSRAMRouteStatus> store;
  std::unique_ptr<SwitchboardDB> database;
  std::unique_ptr<TakeService> service;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and never deleted, so route status and worker carry over from one
  // input to the next, and what an input does can depend on those before it.
  static Harness* harness = new Harness();
  if (size == 0) return 0;
  // The size check above keeps size - 1 from wrapping; a single byte gives an empty body.
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      TolkInternalMessage request = received("CMD", "route", body);
      // value points into the request's own body, so it is not deleted here and the request has to
      // outlive it. It is null when the body has no "take".
      const cJSON* value = cJSON_GetObjectItemCaseSensitive(request.getBody(), "take");
      const TakeCheck check = checkTake(value, 3, "", *harness->store, *harness->database);
      // Each toJSON result belongs to the caller, so it is deleted at once, or the run would pile
      // up leaks.
      for (const RouteOperation& operation : check.operations) cJSON_Delete(operation.toJSON());
      harness->service->handleTake(request, value, 3, "");
      break;
    }
    case 1: {
      TolkInternalMessage request = received("CMD", "route", body);
      harness->service->handleSalvo(request, cJSON_GetObjectItemCaseSensitive(request.getBody(), "salvo"), 3);
      break;
    }
    // Matches the answer on this thread with a batch of its own, without service or worker, so the
    // result does not hang on timing. The order counts: the command is loaded and prepared before
    // it is moved into the batch, and the parameter lists are built before the answer is matched.
    case 2: {
      CJSONPtr answerBody = parseCJSONPtr(body);
      const DeviceAnswer answer(DeviceAnswer::kTieline, VERB_RSP, answerBody.get());
      CommandBatch batch(*harness->store, "t", "route", 3, 1000);
      RouteOperation operation;
      CJSONPtr take = parseCJSONPtr(R"({"level":[0,1,2,3,4,7],"status":[[1,[2]],[2,[1,3,5]],[10,[20]]]})");
      operation.loadFromJSON(take.get());
      auto command = std::make_unique<TakeCommand>(*harness->store, operation, 3);
      command->prepare({{1, {3, 4}}});
      batch.add(std::move(command));
      batch.buildParamLists(*harness->database);
      batch.handleResponse(answer, harness->sender);
      cJSON_Delete(batch.failedOperationsJSON());
      cJSON_Delete(batch.pendingOperationsJSON());
      break;
    }
    // Goes through the service, so an answer reaches a batch only if a take from an earlier input
    // still keeps the worker busy.
    default: {
      TolkInternalMessage notice = received("NOT", "device.ZX-0001", body);
      harness->service->handleDeviceResponse(notice);
      break;
    }
  }
  return 0;
}
