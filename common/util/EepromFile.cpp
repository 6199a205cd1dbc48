/*
 * Reads an identity of product, serial and MAC address from a file of shell-style assignments. The
 * text is first split into keys and values, from which parseEeprom takes the three it needs. A
 * missing file gives no identity at all, while a missing key affects only its own field.
 */
#include "common/util/EepromFile.h"

#include <cctype>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace zorvix {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::array<uint8_t, 6>> parseMac(const std::string& text) {
  // Six pairs of digits and five colons make 17 characters; pair i starts at 3 * i, and the last
  // has no colon after it.
  if (text.size() != 17) return std::nullopt;
  std::array<uint8_t, 6> mac{};
  for (size_t i = 0; i < 6; ++i) {
    const int high = hexDigit(text[3 * i]);
    const int low = hexDigit(text[3 * i + 1]);
    if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != ':')) return std::nullopt;
    mac[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return mac;
}

}  // namespace

std::map<std::string, std::string> parseShellAssignments(const std::string& text) {
  std::map<std::string, std::string> result;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos >= text.size()) break;
    // One word: the raw text up to unquoted white space, and its value with
    // the quotes taken out.
    std::string key;
    std::string value;
    bool inValue = false;
    char quote = 0;
    for (; pos < text.size(); ++pos) {
      const char c = text[pos];
      // White space inside quotes belongs to the value: A='x y' B=2 is two words.
      if (quote == 0 && std::isspace(static_cast<unsigned char>(c))) break;
      // Quotes count only after the equals sign; in a key they are ordinary characters.
      if (!inValue) {
        if (c == '=') {
          inValue = true;
        } else {
          key += c;
        }
        continue;
      }
      // Only the same kind of quote closes the section, so an apostrophe within double quotes is
      // kept.
      if (quote != 0 && c == quote) {
        quote = 0;
      } else if (quote == 0 && (c == '\'' || c == '"')) {
        quote = c;
      } else {
        value += c;
      }
    }
    // Words without an equals sign or a key are dropped, and a repeated key takes its last value.
    if (inValue && !key.empty()) result[key] = value;
  }
  return result;
}

EepromIdentity parseEeprom(const std::string& text) {
  const auto words = parseShellAssignments(text);
  EepromIdentity identity;
  if (auto it = words.find("PRODUCT"); it != words.end()) {
    identity.product = it->second.substr(0, EepromIdentity::kMaxProduct);
  }
  if (auto it = words.find("SERIAL"); it != words.end()) {
    identity.serial = it->second.substr(0, EepromIdentity::kMaxSerial);
  }
  if (auto it = words.find("MAC0"); it != words.end()) identity.mac = parseMac(it->second);
  return identity;
}

std::optional<EepromIdentity> readEeprom() {
  const auto text = readWholeFile(rootedPath(kEepromPath));
  if (!text) return std::nullopt;
  return parseEeprom(*text);
}

}  // namespace zorvix
