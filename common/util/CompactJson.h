#pragma once
// Compact JSON text of a cJSON tree, the same bytes cJSON_PrintUnformatted
// gives, without its cost per number: the packaged cJSON prints every number,
// integers too, through "%1.15g" and reads it back with sscanf, which made
// number printing the largest part of writing a bus message.
#include <cjson/cJSON.h>

#include <string>
#include <string_view>

namespace zorvix {

// Appends the text of `item` to `out`; false (with `out` as it was) where
// cJSON would print nothing: no item, an item of no known type, or a raw
// item without text.
bool appendCompactJson(const cJSON* item, std::string& out);

// Appends `text` as the inside of a JSON string, escaped as cJSON prints it
// (quote, backslash, the five named controls, other controls as \u00xx).
void appendJsonEscaped(std::string& out, std::string_view text);

// The text of `item`, empty where appendCompactJson fails.
std::string compactJson(const cJSON* item);

}  // namespace zorvix
