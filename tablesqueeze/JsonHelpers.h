#pragma once
// Typed member getters with fixed messages, and the text layouts of the
// tool's RapidJSON documents.
#include <rapidjson/document.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tablesqueeze {

// Throw std::runtime_error "jsonGetString passed non-object" (or
// "jsonGetInt ..."), "<key> not found", "<key> is not string" /
// "<key> is not number".
std::string jsonGetString(const rapidjson::Value& value, const char* key);
// A fractional number is cut toward zero; one outside 32 bits keeps its low
// 32 bits.
int32_t jsonGetInt(const rapidjson::Value& value, const char* key);

// compact: one line, no blanks. Otherwise 4-blank indents, "key": value, and
// arrays on one line with ", " between elements.
std::string writeJSON(const rapidjson::Value& document, bool compact);

// True when the text begins with any entry (an empty entry matches all).
bool startsWithAny(const std::string& text, const std::vector<std::string>& prefixes);

// The integer of a JSON number as a 32-bit value (low 32 bits; a fraction is
// cut toward zero; non-numbers and values beyond 64 bits give 0).
int32_t lowInt32(const rapidjson::Value& value);

// The value when it is a whole number from INT32_MIN to INT32_MAX (7 and
// 7.0 alike); nothing for any other value, which no 32-bit field can hold
// as it is.
std::optional<int32_t> wholeInt32(const rapidjson::Value& value);

}  // namespace tablesqueeze
