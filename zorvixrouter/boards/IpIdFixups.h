#pragma once
// The processors carry session and stream ids as JSON numbers; the stream
// model keeps them as decimal text. These convert ids in a parsed tree, so
// that a stream name, SDP text or portid that happens to contain `"id` or
// `id":` is never taken for one.
//
//   idNumbersToTexts(tree, "session-id")  {"session-id":42,"streams":[{"id":7}]}
//                                      -> {"session-id":"42","streams":[{"id":7}]}
//   idTextsToNumbers(tree, "id")          {"id":"42"} -> {"id":42}
//   idNumbersToTexts(tree, "id")          {"list":[{"id":7,"x":1},{"id":"8"}]}
//                                      -> {"list":[{"id":"7","x":1},{"id":"8"}]}
#include <cjson/cJSON.h>

#include <string>
#include <string_view>

namespace zorvix::boards {

// Every member at any depth named exactly `name` whose value is a text of
// decimal digits (up to 2^53, where a JSON number is still exact) becomes
// that number. Other texts stay as they are.
void idTextsToNumbers(cJSON* tree, std::string_view name);
// Every member at any depth whose name ends in `nameEnd` ("id" takes "id",
// "session-id", "streamid"...) and whose value is a whole number becomes its
// decimal text.
void idNumbersToTexts(cJSON* tree, std::string_view nameEnd);

// The same on JSON text, printed back unformatted; text that does not parse
// is returned unchanged.
std::string idTextsToNumbers(const std::string& json, std::string_view name);
std::string idNumbersToTexts(const std::string& json, std::string_view nameEnd);

}  // namespace zorvix::boards
