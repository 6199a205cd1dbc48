/*
 * Writes a cJSON tree as compact text by walking it recursively and appending to one string. The
 * node type selects the form, with separate helpers for numbers and strings. A node that cannot be
 * printed stops the whole walk, and appendCompactJson then cuts off what was already written.
 */
#include "common/util/CompactJson.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zorvix {

namespace {

void appendNumber(double d, std::string& out) {
  // JSON has no notation for these values.
  if (std::isnan(d) || std::isinf(d)) {
    out += "null";
    return;
  }
  // An integral value below 1e15 prints under "%1.15g" as its digits,
  // without exponent; negative zero keeps its sign there.
  if (d == 0 && std::signbit(d)) {
    out += "-0";
    return;
  }
  // The bound also keeps the cast within long long. 1e15 itself has sixteen digits and takes the
  // path below, where it prints as 1e+15.
  if (std::fabs(d) < 1e15 && d == std::trunc(d)) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(d));
    out.append(digits, result.ptr);
    return;
  }
  // Fifteen significant digits when they read back as the same value, else
  // seventeen, as cJSON decides.
  char text[32];
  int length = std::snprintf(text, sizeof text, "%1.15g", d);
  const double back = std::strtod(text, nullptr);
  const double larger = std::fabs(back) > std::fabs(d) ? std::fabs(back) : std::fabs(d);
  // 0.1 reads back the same and stays short. One third prints as 0.333333333333333, which is off
  // by about 3e-16 where only about 7e-17 is allowed, so it is printed again as
  // 0.33333333333333331.
  if (!(std::fabs(back - d) <= larger * DBL_EPSILON)) length = std::snprintf(text, sizeof text, "%1.17g", d);
  if (length > 0) out.append(text, size_t(length) < sizeof text ? size_t(length) : sizeof text - 1);
}

void appendString(const char* text, std::string& out) {
  out += '"';
  if (text) appendJsonEscaped(out, text);
  out += '"';
}

bool appendValue(const cJSON* item, std::string& out) {
  // cJSON keeps flags above the low byte of the type, so they are masked off before the
  // comparison.
  switch (item->type & 0xFF) {
    case cJSON_NULL: out += "null"; return true;
    case cJSON_False: out += "false"; return true;
    case cJSON_True: out += "true"; return true;
    case cJSON_Number: appendNumber(item->valuedouble, out); return true;
    case cJSON_String: appendString(item->valuestring, out); return true;
    case cJSON_Raw:
      if (!item->valuestring) return false;
      out += item->valuestring;
      return true;
    case cJSON_Array:
      out += '[';
      for (const cJSON* child = item->child; child; child = child->next) {
        if (!appendValue(child, out)) return false;
        if (child->next) out += ',';
      }
      out += ']';
      return true;
    case cJSON_Object:
      out += '{';
      for (const cJSON* child = item->child; child; child = child->next) {
        appendString(child->string, out);
        out += ':';
        if (!appendValue(child, out)) return false;
        if (child->next) out += ',';
      }
      out += '}';
      return true;
    default: return false;
  }
}

}  // namespace

void appendJsonEscaped(std::string& out, std::string_view text) {
  // Runs that need no escaping are copied whole.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, UTF-8 bytes above 127 could be negative and count as controls.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 32 && c != '"' && c != '\\') continue;
    // For a"b the quote at index 1 first copies "a", then adds the escape; run becomes 2 and the
    // final append adds "b".
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out.append(text, run, std::string_view::npos);
}

bool appendCompactJson(const cJSON* item, std::string& out) {
  if (!item) return false;
  const size_t before = out.size();
  if (appendValue(item, out)) return true;
  out.resize(before);
  return false;
}

std::string compactJson(const cJSON* item) {
  std::string out;
  appendCompactJson(item, out);
  return out;
}

}  // namespace zorvix
