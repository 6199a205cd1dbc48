/*
 * Small helpers for reading and writing rapidjson values. The getters go through requireMember()
 * and throw with the key's name when a member is missing or has the wrong type. Two conversions to
 * 32 bits stand side by side: lowInt32() always gives a number, by wrapping or falling back to 0,
 * while wholeInt32() gives nothing unless the value fits exactly.
 */
#include "tablesqueeze/JsonHelpers.h"

#include <fmt/format.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <stdexcept>

#include "tablesqueeze/Utilities.h"

namespace tablesqueeze {

namespace {

// Looks the member up with FindMember, because rapidjson's own indexing asserts on a missing key.
// The reference returned belongs to the value passed in.
const rapidjson::Value& requireMember(const rapidjson::Value& value, const char* key, const char* getter) {
  if (!value.IsObject()) throw std::runtime_error(fmt::format("{} passed non-object", getter));
  const auto found = value.FindMember(key);
  if (found == value.MemberEnd()) throw std::runtime_error(fmt::format("{} not found", key));
  return found->value;
}

}  // namespace

std::string jsonGetString(const rapidjson::Value& value, const char* key) {
  const rapidjson::Value& member = requireMember(value, key, "jsonGetString");
  if (!member.IsString()) throw std::runtime_error(fmt::format("{} is not string", key));
  // The explicit length keeps NUL bytes inside the string.
  return std::string(member.GetString(), member.GetStringLength());
}

int32_t jsonGetInt(const rapidjson::Value& value, const char* key) {
  const rapidjson::Value& member = requireMember(value, key, "jsonGetInt");
  if (!member.IsNumber()) throw std::runtime_error(fmt::format("{} is not number", key));
  return lowInt32(member);
}

// Keeps the low 32 bits of a whole number: 4294967297 gives 1 and 4294967295 gives -1. Fractions
// are cut towards zero first, so 3.9 gives 3.
int32_t lowInt32(const rapidjson::Value& value) {
  if (value.IsInt64()) return static_cast<int32_t>(static_cast<uint32_t>(value.GetInt64()));
  if (value.IsUint64()) return static_cast<int32_t>(static_cast<uint32_t>(value.GetUint64()));
  if (value.IsDouble()) {
    const double d = std::trunc(value.GetDouble());
    // The limits lie just inside the int64_t range, beyond which the cast is undefined. NaN fails
    // both comparisons and ends as 0.
    if (d > -9.2e18 && d < 9.2e18) return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d)));
  }
  return 0;
}

std::optional<int32_t> wholeInt32(const rapidjson::Value& value) {
  if (value.IsInt()) return value.GetInt();
  if (!value.IsDouble()) return std::nullopt;  // not a number, or a whole one beyond 32 bits
  const double d = value.GetDouble();
  // Written as a negated range test so that NaN is refused too. 5.0 passes as 5, while 5.5 gives
  // nothing.
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != std::trunc(d)) return std::nullopt;
  return static_cast<int32_t>(d);
}

std::string writeJSON(const rapidjson::Value& document, bool compact) {
  rapidjson::StringBuffer buffer;
  if (compact) {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
  } else {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    // Keeps each array on one line while object members are still indented.
    writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
    document.Accept(writer);
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool startsWithAny(const std::string& text, const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) {
    if (startsWith(text, prefix)) return true;
  }
  return false;
}

}  // namespace tablesqueeze
