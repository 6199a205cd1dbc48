/*
 * Appends JSON text to one string as the calls come in, with a stack of open objects and arrays to
 * decide separators and indentation. In an object, key() writes the comma, line break and tabs,
 * and the value follows on the same line. In an array, beforeValue() writes the separator. Each
 * start call needs its matching end call, and key() and the end calls need an open level, since
 * they read or pop the top of the stack unchecked.
 */
#include "tablesqueeze/CJsonText.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tablesqueeze {

void CJsonText::beforeValue() {
  if (levels_.empty() || levels_.back().object) return;  // members separate in key()
  if (!levels_.back().empty) out_ += ", ";
  levels_.back().empty = false;
}

void CJsonText::indent(size_t depth) { out_.append(depth, '\t'); }

void CJsonText::startObject() {
  beforeValue();
  out_ += "{\n";
  levels_.push_back(Level{true, true});
}

void CJsonText::endObject() {
  // key() breaks lines only between members, so the last one still needs its line break. An empty
  // object skips this and comes out as an opening brace, one line break and the closing brace.
  if (!levels_.back().empty) out_ += '\n';
  levels_.pop_back();
  indent(levels_.size());
  out_ += '}';
}

void CJsonText::startArray() {
  beforeValue();
  out_ += '[';
  levels_.push_back(Level{false, true});
}

void CJsonText::endArray() {
  levels_.pop_back();
  out_ += ']';
}

void CJsonText::key(std::string_view name) {
  if (!levels_.back().empty) out_ += ",\n";
  levels_.back().empty = false;
  // The open object is already on the stack, so members of the outermost object get one tab.
  indent(levels_.size());
  string(name);
  out_ += ":\t";
}

void CJsonText::number(int64_t value) {
  beforeValue();
  // The longest int64_t takes 20 characters. to_chars writes no terminating NUL, so the end comes
  // from written.ptr.
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, written.ptr);
}

void CJsonText::string(std::string_view text) {
  // key() also sends names through here. With an object on top, neither a name nor its value gets
  // an array separator.
  if (!levels_.empty() && !levels_.back().object) beforeValue();
  out_ += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        // The unsigned cast keeps UTF-8 bytes from 0x80 up from counting as negative where char is
        // signed. They are copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out_ += escaped;
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

// cJSON's own number rules: whole values in int range as integers, others
// with 15 significant digits, or 17 when 15 do not read back the same.
void CJsonText::cjsonNumber(double value) {
  beforeValue();
  char buffer[32];
  if (std::isnan(value) || std::isinf(value)) {
    out_ += "null";
    return;
  }
  // Clamped first, because converting a double outside int range is undefined. 3e9 becomes
  // INT_MAX, differs from the value and is printed by the general format as 3000000000.
  const int asInt = value >= INT_MAX ? INT_MAX : value <= static_cast<double>(INT_MIN) ? INT_MIN : static_cast<int>(value);
  int length;
  if (value == static_cast<double>(asInt)) {
    length = std::snprintf(buffer, sizeof buffer, "%d", asInt);
  } else {
    length = std::snprintf(buffer, sizeof buffer, "%1.15g", value);
    // 0.1 reads back the same from 15 digits and stays short, while one third does not and is
    // printed again with 17.
    if (std::strtod(buffer, nullptr) != value) length = std::snprintf(buffer, sizeof buffer, "%1.17g", value);
  }
  out_.append(buffer, static_cast<size_t>(length));
}

void CJsonText::tree(const cJSON* item) {
  if (item == nullptr) return;
  if (cJSON_IsObject(item)) {
    startObject();
    for (const cJSON* child = item->child; child != nullptr; child = child->next) {
      key(child->string != nullptr ? child->string : "");
      tree(child);
    }
    endObject();
  } else if (cJSON_IsArray(item)) {
    startArray();
    for (const cJSON* child = item->child; child != nullptr; child = child->next) tree(child);
    endArray();
  } else if (cJSON_IsString(item)) {
    string(item->valuestring != nullptr ? item->valuestring : "");
  } else if (cJSON_IsNumber(item)) {
    cjsonNumber(item->valuedouble);
  } else {
    // The other branches reach beforeValue() through the methods they call; this one writes
    // directly. Any remaining type is printed as null.
    beforeValue();
    out_ += cJSON_IsTrue(item) ? "true" : cJSON_IsFalse(item) ? "false" : "null";
  }
}

}  // namespace tablesqueeze
