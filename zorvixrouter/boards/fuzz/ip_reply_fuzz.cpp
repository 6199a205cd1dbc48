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

  // Each text conversion is its tree conversion printed, and leaves a reply
  // it cannot parse as it was. Converting a tree twice changes nothing more;
  // that is checked on the tree, since the bus prints numbers as cJSON does
  // and may write 777.0000000000001 as 777, which a second pass on the
  // printed text would rightly convert.
  const auto holds = [&reply](void (*convert)(cJSON*, std::string_view),
                              std::string (*convertText)(const std::string&, std::string_view), const char* name) {
    const std::string text = convertText(reply, name);
    CJSONPtr tree(cJSON_ParseWithLength(reply.data(), reply.size()));
    if (!tree) return text == reply;
    convert(tree.get(), name);
    const std::string once = jsonToString(tree);
    convert(tree.get(), name);
    return text == once && jsonToString(tree) == once;
  };
  if (!holds(idNumbersToTexts, idNumbersToTexts, "id") || !holds(idNumbersToTexts, idNumbersToTexts, "session-id") ||
      !holds(idTextsToNumbers, idTextsToNumbers, "id"))
    std::abort();
  return 0;
}
