// A SET on the router device's path comes from any bus client. Whatever its
// body, every pair must be answered as applied or refused, only pairs whose
// texts parse completely may reach the frame, and the answer must end with
// one RSP that is 200 exactly when nothing was refused.
//
// Input: the body of a SET (and, as a second message, of a GET).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util/Utilities.h"
#include "zorvixrouter/router/ZorvixConnectionPoint.h"
#include "zorvixrouter/router/testing/RecordingFrame.h"

using namespace zorvix;
using namespace zorvix::router;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

int statusOf(const TolkInternalMessage& message) {
  CJSONPtr body = message.parseBody();
  const cJSON* code = cJSON_GetObjectItemCaseSensitive(body.get(), "statusCode");
  return cJSON_IsNumber(code) ? code->valueint : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!CJSONPtr(parseCJSONPtr(text))) return 0;
  testing::RecordingFrame frame;
  frame.busyReads = static_cast<int>(size % 4) - 1;
  frame.microBlaze = size % 5 == 0;
  frame.multiviewer = size % 2 == 0;
  logical::LogicalLists lists(frame.slots, "zorvixDevice_0011aabbccdd");
  logical::RouteTables routes;
  SwitchEngine engine(frame, lists, routes);
  engine.setSleep([](std::chrono::microseconds) {});
  ZorvixConnectionPoint point(nullptr, "0011aabbccdd", "localZorvixName", nullptr, &engine);
  point.addRouterDevice(false);

  for (unsigned verb : {VERB_SET, VERB_GET}) {
    CJSONPtr body = parseCJSONPtr(text);
    TolkInternalMessage message(verb, "device.zorvixDevice_0011aabbccdd", body.release());
    message.header.src = 9;
    MessageList responses;
    const bool claimed = point.handleDeviceMessage("zorvixDevice_0011aabbccdd", message, responses);
    if (!claimed) {
      check(responses.empty());
      continue;
    }
    check(!responses.empty() && responses.back()->getVerb() == VERB_RSP);
    if (verb == VERB_SET && responses.size() == 2) {
      check(responses.front()->getVerb() == VERB_NOT);
      const int status = statusOf(*responses.back());
      check(status == 200 || status == 400);
    }
  }
  engine.afterMessages();
  // A trigger that never came free leaves the tables to the retry, which
  // writes them once it is free.
  check(engine.flushFailing() == (engine.sdiPending() || engine.audioPending()));
  check(!engine.flushFailing() || (frame.busyReads < 0 && !frame.microBlaze));
  frame.busyReads = 0;
  engine.retryFailedFlush();
  check(!engine.sdiPending() && !engine.audioPending() && !engine.flushFailing());
  for (const std::string& call : frame.calls) {
    if (call.rfind("sdi ", 0) == 0 || call.rfind("audio ", 0) == 0) {
      const size_t arrow = call.find(" <- ");
      check(arrow != std::string::npos && arrow - call.find(' ') - 1 < boards::PortAddress::kTextSize);
    }
  }
  return 0;
}
