#pragma once
// The frame's identity file /tmp/eeprom, written by the platform at boot as
// shell assignments (KEY='value', one or more to a line, some behind
// "export"). It is only ever read as text, never run: a file in /tmp must not
// be able to run code in a daemon that reads it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zorvix {

constexpr const char* kEepromPath = "/tmp/eeprom";

// Every KEY=value word of the text: words are separated by white space
// outside quotes; a value's single or double quotes are removed as a shell
// removes them. Words without "=" or with an empty key are skipped; a later
// key replaces an earlier one.
std::map<std::string, std::string> parseShellAssignments(const std::string& text);

struct EepromIdentity {
  static constexpr size_t kMaxProduct = 31;
  static constexpr size_t kMaxSerial = 12;

  std::string product;  // PRODUCT, at most kMaxProduct characters; empty when absent
  std::string serial;   // SERIAL, at most kMaxSerial characters; empty when absent
  // MAC0: six pairs of hexadecimal digits of either case, separated by ":";
  // none when absent or of another form.
  std::optional<std::array<uint8_t, 6>> mac;
};

// The identity in the file's text.
EepromIdentity parseEeprom(const std::string& text);
// The identity in the file at kEepromPath (under the path root); none when
// the file cannot be read.
std::optional<EepromIdentity> readEeprom();

}  // namespace zorvix
