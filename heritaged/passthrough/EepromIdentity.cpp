/*
 * Reads the frame's identity from KEY='value' text. The file reader hands the whole text to the
 * parser, and both return an identity in every case, with empty strings and zeros for what was not
 * found.
 */
#include "heritaged/passthrough/EepromIdentity.h"

#include <fstream>
#include <sstream>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "platform/Paths.h"

EepromIdentity EepromIdentity::parse(const std::string& text) {
  EepromIdentity identity;
  const auto values = parseKeyValueLines(text);
  auto serial = values.find("SERIAL");
  if (serial != values.end()) identity.serial = unquote(serial->second).substr(0, 10);
  auto assembly = values.find("ASSEMBLY");
  if (assembly == values.end()) return identity;
  identity.assembly = unquote(assembly->second);
  // "9807-2005-3" gives family 9807, device 2005 and revision 3.
  const std::vector<std::string> parts = splitString(identity.assembly, '-');
  const struct {
    int* field;
    const char* name;
  } numbers[] = {{&identity.familyNumber, "familyNum"},
                 {&identity.deviceNumber, "deviceNum"},
                 {&identity.hardwareRevision, "hardwareRev"}};
  // Each number stands alone: "9807-x-3" keeps family and revision and sets only the device to 0,
  // with one warning.
  for (size_t i = 0; i < 3; ++i) {
    if (i < parts.size() && parseLong(parts[i], *numbers[i].field)) continue;
    *numbers[i].field = 0;
    zorvix::zlog(LOG_WARNING, "Error parsing /tmp/eeprom ASSEMBLY field. %s not found, default value used.\n",
                 numbers[i].name);
  }
  return identity;
}

EepromIdentity EepromIdentity::read(const std::string& framePath) {
  std::ifstream file(zorvix::rootedPath(framePath));
  if (!file) {
    zorvix::zlog(LOG_WARNING, "%s not found.\n", framePath.c_str());
    return {};
  }
  std::ostringstream text;
  text << file.rdbuf();
  return parse(text.str());
}
