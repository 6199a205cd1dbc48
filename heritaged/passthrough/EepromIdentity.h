#pragma once
// The frame's identity as heritaged gives it to passthrough clients, from
// the frame's "/tmp/eeprom" (KEY='value' lines): the serial (ten characters
// of SERIAL), and from ASSEMBLY='family-device-revision' the three numbers.
#include <string>

struct EepromIdentity {
  std::string serial;
  std::string assembly;
  int familyNumber = 0;
  int deviceNumber = 0;
  int hardwareRevision = 0;

  // From the text of the file; a missing or bad number is 0 with a warning.
  static EepromIdentity parse(const std::string& text);
  // From the file at the frame path; none: a warning and an empty identity.
  static EepromIdentity read(const std::string& framePath = "/tmp/eeprom");
};
