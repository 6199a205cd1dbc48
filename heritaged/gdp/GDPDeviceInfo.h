#pragma once
// The identity a QZ-family unit gives in its ONLINE_RSP: family, device type,
// names, version, HBus address and attributes. It becomes the unit's device
// on the bus and the "details" JSON of connection points and devices.
//
// ONLINE_RSP payload (numbers big-endian; texts fill their width or end at a
// zero byte):
//
//   0 family number (2)   2 family name (8)    10 device type number (2)
//  12 device type name (8) 20 name (16)        36 version major, minor (1+1)
//  38 details (16)        54 group (10)        64 local address (2)
//  66 flash page size (2) 68 flags (1)         69 hardware revision (2, optional)
//
// The serial is the frame's source name.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>

class GDPPacket;

class GDPDeviceInfo {
 public:
  static constexpr size_t kPayloadLength = 71;
  static constexpr size_t kPayloadWithoutRevision = 69;

  GDPDeviceInfo() = default;
  // Fields beyond the end of the payload keep their empty values.
  explicit GDPDeviceInfo(const GDPPacket& onlineResponse);

  // Adds the fields to `object` in the order of the "details" JSON.
  void toJSON(cJSON* object) const;
  // -1 for a missing object; keys that are missing or of the wrong kind leave
  // their fields as they were.
  int fromJSON(const cJSON* object);
  bool equals(const GDPDeviceInfo& other) const;

  bool hardwareRevisionKnown = false;
  std::string serial;
  int familyNumber = 0;
  int deviceTypeNumber = 0;
  std::string familyName;
  std::string deviceTypeName;
  int versionMajor = 0;
  int versionMinor = 0;
  std::string name;
  std::string details;
  std::string group;
  int localAddress = 0;
  int flashPageSize = 0;
  uint8_t flags = 0;
  int hardwareRevision = 0;
};
