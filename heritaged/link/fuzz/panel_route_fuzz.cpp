// The route controller's results (CMDRSP) and announcements (CMDNOT) as the
// panel listener reads them, with a switch, a protect and a salvo request of
// a panel waiting. Whatever the body, the listener answers at most one
// request per result, never keeps more requests than were asked, and only
// ever answers with the panel codes.
//
// The input: one byte (bit 0: result or announcement; bits 1-2: the waiting
// request whose id the result carries), then the body's text. A body that is
// a JSON object gets that request's id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "heritaged/link/tests/RecordingPoint.h"
#include "platform/Log.h"
#include "protoframework/TolkaStatusCache.h"

// Every input starts and stops the point's threads, and each start and stop
// waits for the scheduler: milliseconds on a machine with every core busy,
// where the default 20,000 rounds took 40 s. The libFuzzer build explores
// further.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const int zorvixFuzzReplayRounds = 2000;
#else
extern "C" const int zorvixFuzzReplayRounds = 4000;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  zorvix::setLogSink([](int, const std::string&) {});
  heritagedtest::RecordingBus bus;
  TolkaStatusCache cache;
  cache.applyOperation(RouteOperation(5, std::vector<uint32_t>{0, 1}, std::vector<int32_t>{3, 4}), false);
  heritagedtest::RecordingPoint point(&bus);
  point.setStatusCache(&cache);
  point.start();
  point.setConnected(true);
  QZHBusPanelListener& listener = point.panelListener();

  const int codes[] = {qz::VIRTUAL_SWITCH_REQ, qz::VIRTUAL_PROTECT_REQ, qz::VIRTUAL_SALVO_REQ};
  for (int code : codes) {
    auto request = std::make_shared<QZSwitchPacket>();
    request->setFunction(static_cast<uint8_t>(code));
    request->setSource(9);
    request->out = 5;
    request->in = 3;
    request->lvl = 0x3;
    request->flg = 1;
    request->salvo = 2;
    listener.handleQZPacket({request});
  }
  const auto commands = bus.commands();
  if (commands.size() != 3 || listener.pendingCount() != 3) std::abort();

  const bool result = (data[0] & 1) == 0;
  const std::string& id = commands[(data[0] >> 1) % 3].id;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (cJSON* json = cJSON_ParseWithLength(body.data(), body.size())) {
    if (cJSON_IsObject(json)) {
      cJSON_DeleteItemFromObjectCaseSensitive(json, "id");
      cJSON_AddStringToObject(json, "id", id.c_str());
      char* text = cJSON_PrintUnformatted(json);
      if (text != nullptr) body = text;
      cJSON_free(text);
    }
    cJSON_Delete(json);
  }
  const std::string text = std::string(result ? "[\"CMDRSP\"" : "[\"CMDNOT\"") + ", \"route\", 1, 2, 0]\n" + body;
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  TolkInternalMessage message(std::move(bytes));
  point.clearSent();
  if (result) {
    const int answered = listener.handleTolkInternalCMD_RSP(message);
    if (listener.pendingCount() + (answered == 1 ? 1 : 0) < 2 || listener.pendingCount() > 3) std::abort();
    if (point.sent().size() > 1) std::abort();
  } else {
    point.handleRouteMessage(message);
    if (listener.pendingCount() != 3) std::abort();
  }
  for (const auto& packet : point.sent()) {
    const int code = packet->function();
    if (code != qz::VIRTUAL_SWITCH_RSP && code != qz::VIRTUAL_PROTECT_RSP && code != qz::VIRTUAL_SALVO_RSP) {
      std::abort();
    }
  }
  return 0;
}
