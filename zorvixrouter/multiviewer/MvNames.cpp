/*
 * Builds and parses the textual names of heads and PiPs, and converts numeric text to int. The
 * name parsers chain small helpers with &&, each consuming a prefix of the same view, so the
 * pieces must be taken in written order and the view must end up empty. Outputs may already be
 * overwritten when a later piece fails, so callers should use them only after a true result.
 */
#include "zorvixrouter/multiviewer/MvNames.h"

#include <charconv>
#include <cstdint>

namespace zorvix::multiviewer {

namespace {

// Reads an unsigned decimal number at the front of `text` and drops it.
bool takeNumber(std::string_view& text, int& value) {
  // from_chars would accept a leading minus, so the digit test is what keeps this unsigned;
  // overflow fails below.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  text.remove_prefix(size_t(end - text.data()));
  return true;
}

bool takeLiteral(std::string_view& text, std::string_view literal) {
  if (text.substr(0, literal.size()) != literal) return false;
  text.remove_prefix(literal.size());
  return true;
}

// The slot name before the first '.', and the text from that '.' on.
bool takeSlotName(std::string_view& text, std::string& slotName) {
  const size_t dot = text.find('.');
  // Rejects an empty name; one of exactly kMaxSlotName characters still passes.
  if (dot == 0 || dot == std::string_view::npos || dot > kMaxSlotName) return false;
  slotName.assign(text.substr(0, dot));
  text.remove_prefix(dot);
  return true;
}

}  // namespace

std::string headId(int slot, int head) { return "slot" + std::to_string(slot) + ".head" + std::to_string(head); }

std::string pipName(const std::string& head, int layoutPip) { return head + "-pip[" + std::to_string(layoutPip) + "]"; }

bool parseHeadId(std::string_view text, int& slot, int& head) {
  return takeLiteral(text, "slot") && takeNumber(text, slot) && takeLiteral(text, ".head") && takeNumber(text, head) &&
         text.empty();
}

bool splitHeadName(std::string_view text, std::string& slotName, int& head) {
  return takeSlotName(text, slotName) && takeLiteral(text, ".head") && takeNumber(text, head) && text.empty();
}

bool splitPipName(std::string_view text, std::string& slotName, int& head, int& pip) {
  return takeSlotName(text, slotName) && takeLiteral(text, ".head") && takeNumber(text, head) &&
         takeLiteral(text, "-pip[") && takeNumber(text, pip) && takeLiteral(text, "]") && text.empty();
}

bool parseDecimalInt(std::string_view text, int& value) {
  // from_chars does not accept a leading plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace zorvix::multiviewer

namespace zorvix::multiviewer {
// Picks the base from the prefix: "-0x10" gives -16, "010" gives 8, and a lone "0" stays decimal.
// Unlike parseDecimalInt, it leaves value untouched on failure.
bool parseAutoBaseInt(std::string_view text, int& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  // Stops from_chars from taking a second sign, as in "--5" or "0x-5".
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  // The wider type holds 2147483648, so INT32_MIN can be negated into range.
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  value = int(v);
  return true;
}
}  // namespace zorvix::multiviewer
