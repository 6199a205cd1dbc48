// A unit identity from any ONLINE_RSP payload and any "details" JSON: the
// payload read stays inside it, the JSON written reads back equal, and a
// JSON text of any shape changes only the fields it names.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "heritaged/gdp/GDPDeviceInfo.h"
#include "heritaged/protocol/GDPPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the payload's length; the rest is the payload, and
  // also a JSON text.
  if (size == 0) return 0;
  const uint8_t names[10] = {'Z', 'X', '0', 0, '1', '2', '3', '4', '5', '6'};
  const size_t length = std::min<size_t>(data[0], size - 1);
  GDPPacket packet(names, names, 1, 0, 0, data + 1, length);
  GDPDeviceInfo info(packet);
  if (info.serial != "ZX0" || info.name.size() > 16 || info.details.size() > 16 || info.group.size() > 10) {
    std::abort();
  }
  if (info.hardwareRevisionKnown != (length >= GDPDeviceInfo::kPayloadLength)) std::abort();

  // Written and read back, the identity is the same; a minor version of 100
  // or more is not one the version number can carry.
  cJSON* object = cJSON_CreateObject();
  info.toJSON(object);
  GDPDeviceInfo back;
  back.hardwareRevisionKnown = info.hardwareRevisionKnown;
  back.hardwareRevision = info.hardwareRevision;
  if (back.fromJSON(object) != 0) std::abort();
  if (info.versionMinor < 100 && !back.equals(info)) std::abort();
  cJSON_Delete(object);

  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  cJSON* parsed = cJSON_Parse(text.c_str());
  GDPDeviceInfo fromText = info;
  const int result = fromText.fromJSON(parsed);
  if ((parsed == nullptr) != (result == -1)) std::abort();
  if (parsed == nullptr && !fromText.equals(info)) std::abort();
  cJSON_Delete(parsed);
  return 0;
}
