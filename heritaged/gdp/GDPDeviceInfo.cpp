/*
 * Fills a unit's identity from a response frame or from JSON, and writes it back as JSON. Both
 * ways in use small readers that take the target by reference and assign it only when the input
 * holds a usable value, so defaults or earlier values survive short payloads and missing keys. The
 * version is two integers in memory but a single decimal number in JSON, so writing and reading
 * must use the same factor of 100. The hardware revision travels with a flag that tells an absent
 * value from a zero one.
 */
#include "heritaged/gdp/GDPDeviceInfo.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "heritaged/protocol/GDPPacket.h"

namespace {

// Up to `width` characters, ending early at a zero byte.
std::string textField(const uint8_t* bytes, size_t width) {
  // The search is bounded by the width because a text that fills its field has no terminator.
  // Trailing blanks are kept, so "Tolka   " stays eight characters long.
  const void* zero = std::memchr(bytes, 0, width);
  const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : width;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Reads fields of the payload that lie wholly inside it.
class PayloadFields {
 public:
  // Borrows the payload without copying it, so the packet must outlive this reader.
  PayloadFields(const uint8_t* payload, size_t length) : payload_(payload), length_(length) {}
  // A field cut by the end of the payload counts as absent: with 15 bytes, a text at offset 12 of
  // width 8 would need 20 and is not read in part.
  bool has(size_t offset, size_t width) const { return offset + width <= length_; }
  void text(size_t offset, size_t width, std::string& out) const {
    if (has(offset, width)) out = textField(payload_ + offset, width);
  }
  void number(size_t offset, size_t width, int& out) const {
    if (!has(offset, width)) return;
    // Any width other than 1 is read as two bytes, high byte first: 0x03 0xEC gives 1004.
    out = width == 1 ? payload_[offset] : payload_[offset] << 8 | payload_[offset + 1];
  }

 private:
  const uint8_t* payload_;
  size_t length_;
};

// A JSON number as an int, saturated like cJSON's own valueint.
int toInt(double value) {
  // NaN compares false with both limits and would reach the cast, which is undefined for values an
  // int cannot hold.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

void readNumber(const cJSON* object, const char* key, int& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  // A missing key yields a null item, which fails the type check just as a wrong type does.
  if (cJSON_IsNumber(item)) out = toInt(item->valuedouble);
}

void readText(const cJSON* object, const char* key, std::string& out) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  if (cJSON_IsString(item) && item->valuestring != nullptr) out = item->valuestring;
}

}  // namespace

GDPDeviceInfo::GDPDeviceInfo(const GDPPacket& onlineResponse) {
  serial = textField(onlineResponse.source(), GDPPacket::kNameLength);
  const PayloadFields fields(onlineResponse.payload(), onlineResponse.length());
  fields.number(0, 2, familyNumber);
  fields.text(2, 8, familyName);
  fields.number(10, 2, deviceTypeNumber);
  fields.text(12, 8, deviceTypeName);
  fields.text(20, 16, name);
  fields.number(36, 1, versionMajor);
  fields.number(37, 1, versionMinor);
  fields.text(38, 16, details);
  fields.text(54, 10, group);
  fields.number(64, 2, localAddress);
  fields.number(66, 2, flashPageSize);
  // The reader writes ints, so the flags byte passes through a local that stays 0 when the payload
  // ends before offset 68.
  int flagsByte = 0;
  fields.number(68, 1, flagsByte);
  flags = static_cast<uint8_t>(flagsByte);
  if (fields.has(69, 2)) {
    fields.number(69, 2, hardwareRevision);
    hardwareRevisionKnown = true;
  }
}

void GDPDeviceInfo::toJSON(cJSON* object) const {
  if (object == nullptr) return;
  cJSON_AddStringToObject(object, "serial", serial.c_str());
  cJSON_AddNumberToObject(object, "qz_familyNumber", familyNumber);
  cJSON_AddStringToObject(object, "familyName", familyName.c_str());
  cJSON_AddNumberToObject(object, "qz_deviceTypeNumber", deviceTypeNumber);
  cJSON_AddStringToObject(object, "deviceTypeName", deviceTypeName.c_str());
  cJSON_AddStringToObject(object, "name", name.c_str());
  // The minor version counts hundredths: 2 and 5 give 2.05, while 1 and 20 give 1.2. A minor of
  // 100 or more would spill into the major part.
  cJSON_AddNumberToObject(object, "qz_version", versionMajor + versionMinor / 100.0);
  cJSON_AddStringToObject(object, "qz_details", details.c_str());
  cJSON_AddStringToObject(object, "qz_group", group.c_str());
  cJSON_AddNumberToObject(object, "qz_localAddress", localAddress);
  cJSON_AddNumberToObject(object, "qz_flashPageSize", flashPageSize);
  cJSON_AddNumberToObject(object, "qz_flags", flags);
  if (hardwareRevisionKnown) cJSON_AddNumberToObject(object, "hardwareRevision", hardwareRevision);
}

int GDPDeviceInfo::fromJSON(const cJSON* object) {
  if (object == nullptr) return -1;
  readNumber(object, "qz_familyNumber", familyNumber);
  readNumber(object, "qz_deviceTypeNumber", deviceTypeNumber);
  readNumber(object, "qz_localAddress", localAddress);
  readNumber(object, "qz_flashPageSize", flashPageSize);
  // Starting from the current flags keeps them when the key is missing; otherwise the low eight
  // bits count, so 511 becomes 255.
  int flagsValue = flags;
  readNumber(object, "qz_flags", flagsValue);
  flags = static_cast<uint8_t>(flagsValue & 0xFF);
  const cJSON* version = cJSON_GetObjectItemCaseSensitive(object, "qz_version");
  // An infinite number has no fraction to split off, so it leaves both version parts unchanged.
  if (cJSON_IsNumber(version) && std::isfinite(version->valuedouble)) {
    const double whole = std::trunc(version->valuedouble);
    versionMajor = toInt(whole);
    // Rounding is needed because 2.05 minus 2 is not exactly 0.05 in binary, and plain truncation
    // could turn 5 into 4.
    versionMinor = toInt(std::round((version->valuedouble - whole) * 100));
  }
  readText(object, "qz_details", details);
  readText(object, "qz_group", group);
  readText(object, "familyName", familyName);
  readText(object, "serial", serial);
  readText(object, "deviceTypeName", deviceTypeName);
  readText(object, "name", name);
  return 0;
}

bool GDPDeviceInfo::equals(const GDPDeviceInfo& other) const {
  // Identities that differ only in whether the revision is known are unequal, even if both
  // revision values are 0.
  return hardwareRevisionKnown == other.hardwareRevisionKnown && serial == other.serial &&
         familyNumber == other.familyNumber && deviceTypeNumber == other.deviceTypeNumber &&
         familyName == other.familyName && deviceTypeName == other.deviceTypeName &&
         versionMajor == other.versionMajor && versionMinor == other.versionMinor && name == other.name &&
         details == other.details && group == other.group && localAddress == other.localAddress &&
         flashPageSize == other.flashPageSize && flags == other.flags && hardwareRevision == other.hardwareRevision;
}
