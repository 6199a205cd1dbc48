// The processors' replies come off the board network in whatever chunks TCP
// delivers. Each input is a list of chunks (a length byte, then that many
// bytes, repeated); the reduction must keep exactly what follows the first
// "{" of the first chunk holding one, the judgement must not crash on
// anything, and the id conversions the stream code applies to replies must
// leave any reply they cannot parse as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "zorvixrouter/boards/IpIdFixups.h"
#include "zorvixrouter/boards/ZorvixIpBoardConnection.h"

using namespace zorvix::boards;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> chunks;
  std::string whole;
  for (size_t at = 0; at < size;) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    chunks.emplace_back(reinterpret_cast<const char*>(data) + at + 1, length);
    whole += chunks.back();
    at += 1 + length;
  }
  const std::string reply = reduceReply(chunks);

  // What the reduction keeps is the whole text from the first "{" on.
  const size_t brace = whole.find('{');
  if (reply != (brace == std::string::npos ? std::string() : whole.substr(brace))) std::abort();

  const bool failed = replyReportsFailure(reply);
  if (failed && reply.empty()) std::abort();

  const std::string texts = idNumbersToTexts(reply, "id");
  const std::string session = idNumbersToTexts(reply, "session-id");
  const std::string numbers = idTextsToNumbers(reply, "id");
  (void)texts;
  (void)session;
  (void)numbers;

  // Converting a tree twice changes nothing more. (The check is on the tree:
  // text goes through the bus's printing, which, as cJSON's, may write a
  // number such as 777.0000000000001 as 777, a value the second pass would
  // then rightly convert.)
  const auto twiceIsOnce = [&reply](void (*convert)(cJSON*, std::string_view)) {
    CJSONPtr once(cJSON_ParseWithLength(reply.data(), reply.size()));
    if (!once) return true;
    convert(once.get(), "id");
    const std::string first = jsonToString(once);
    convert(once.get(), "id");
    return jsonToString(once) == first;
  };
  if (!twiceIsOnce(&idNumbersToTexts) || !twiceIsOnce(&idTextsToNumbers)) std::abort();
  return 0;
}
