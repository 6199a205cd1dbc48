/*
 * Rewrites id members of a JSON tree between number and decimal text. Both directions share one
 * depth-first walk that hands each named member to a callback, which swaps in a new node under the
 * same name and position. The text versions parse, convert and print around the same tree
 * functions.
 */
#include "zorvixrouter/boards/IpIdFixups.h"

#include <cmath>
#include <cstdio>
#include <functional>

#include "common/util/Utilities.h"
#include "platform/Options.h"

namespace zorvix::boards {

namespace {

constexpr double kExactLimit = 9007199254740992.0;  // 2^53

// Replaces `item` (a member of `parent`) by `replacement`, which takes over
// the member's name and place.
void replaceMember(cJSON* parent, cJSON* item, cJSON* replacement) {
  // The name string changes owner: the replace call deletes `item`, which would free the name too
  // if it still pointed to it. The const flag goes along so that a name cJSON does not own is
  // never freed.
  replacement->string = item->string;
  replacement->type |= item->type & cJSON_StringIsConst;
  item->string = nullptr;
  cJSON_ReplaceItemViaPointer(parent, item, replacement);
}

// Calls `visit(parent, member)` for every named member below `node`. The
// visit may replace the member; the walk goes on from its successor.
void forEachMember(cJSON* node, const std::function<void(cJSON*, cJSON*)>& visit) {
  for (cJSON* child = node ? node->child : nullptr; child;) {
    // The successor is fetched first because the visit may delete `child`.
    cJSON* next = child->next;
    forEachMember(child, visit);
    // Array elements have no name and are not visited themselves, but the members inside them are.
    if (child->string) visit(node, child);
    child = next;
  }
}

std::string convertText(const std::string& json, const std::function<void(cJSON*)>& convert) {
  CJSONPtr tree(cJSON_ParseWithLength(json.data(), json.size()));
  if (!tree) return json;
  convert(tree.get());
  return jsonToString(tree);
}

}  // namespace

void idTextsToNumbers(cJSON* tree, std::string_view name) {
  forEachMember(tree, [name](cJSON* parent, cJSON* item) {
    if (!cJSON_IsString(item) || !item->valuestring || name != item->string) return;
    unsigned long long value = 0;
    if (!parseWholeNumber(item->valuestring, 0, static_cast<unsigned long long>(kExactLimit), value)) return;
    replaceMember(parent, item, cJSON_CreateNumber(static_cast<double>(value)));
  });
}

void idNumbersToTexts(cJSON* tree, std::string_view nameEnd) {
  forEachMember(tree, [nameEnd](cJSON* parent, cJSON* item) {
    if (!cJSON_IsNumber(item)) return;
    const std::string_view name(item->string);
    // The length test must come first: for a shorter name the subtraction would wrap and substr
    // would throw.
    if (name.size() < nameEnd.size() || name.substr(name.size() - nameEnd.size()) != nameEnd) return;
    const double value = item->valuedouble;
    // Fractions such as 7.5, and values too large to be exact, stay numbers.
    if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) > kExactLimit) return;
    char text[32];
    // Prints 42 as "42", without point or exponent; the largest value has 16 digits, so the buffer
    // suffices.
    std::snprintf(text, sizeof text, "%.0f", value);
    replaceMember(parent, item, cJSON_CreateString(text));
  });
}

std::string idTextsToNumbers(const std::string& json, std::string_view name) {
  return convertText(json, [name](cJSON* tree) { idTextsToNumbers(tree, name); });
}

std::string idNumbersToTexts(const std::string& json, std::string_view nameEnd) {
  return convertText(json, [nameEnd](cJSON* tree) { idNumbersToTexts(tree, nameEnd); });
}

}  // namespace zorvix::boards
