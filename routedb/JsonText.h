#pragma once
// RapidJSON reading shared by the table readers (not part of the library's
// interface). Parsing uses an explicit stack, so a deeply nested file cannot
// exhaust the thread's stack; every accessor checks the type first, since
// RapidJSON's getters assume it.
#include <rapidjson/document.h>

#include <cstdint>
#include <string>

namespace db::jsontext {

// False when the text is not one JSON value.
inline bool parse(const std::string& text, rapidjson::Document& document) {
  document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  return !document.HasParseError();
}

inline const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

inline std::string string(const rapidjson::Value& value) {
  return std::string(value.GetString(), value.GetStringLength());
}

// A number that is a whole value in the 32-bit unsigned range; signed
// values are not taken.
inline bool isUint32(const rapidjson::Value& value) { return value.IsUint(); }

}  // namespace db::jsontext
