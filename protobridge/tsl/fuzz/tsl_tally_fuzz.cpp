// Any "tally" body from the bus: each item read as a display packet, as the
// manager reads them, then encoded in every version. Reading never fails;
// the v3.1 and v4.0 messages have their fixed sizes, a v5.0 packet is sent
// only within its bound, and an item written out reads back equal.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "protobridge/tsl/TslPackets.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cJSON* body = cJSON_ParseWithLength(text.c_str(), text.size());
  if (!body) return 0;
  const cJSON* items = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(body, "param"), "tally");
  const cJSON* list = cJSON_IsArray(items) ? items : nullptr;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, list) {
    UMDTallyPacket packet;
    require(packet.loadFromJSON(item) == 0);
    for (int c : packet.colorTally) require(c >= 0 && c <= 4);
    require(packet.logicTally <= 0x0F);
    require(tsl::encodeV301(packet).size() == tsl::kV31MessageSize);
    require(tsl::encodeV400(packet).size() == tsl::kV40MessageSize);
    for (bool wrapping : {false, true}) {
      std::vector<uint8_t> out;
      if (tsl::encodeV500(packet, {wrapping, false}, out)) require(out.size() <= 2 + 2 * (tsl::kV50MaxPacket + 2));
    }
    cJSON* written = packet.toJSON();
    UMDTallyPacket back;
    back.loadFromJSON(written);
    cJSON_Delete(written);
    // Text is a C string on the bus: it ends at its first NUL.
    UMDTallyPacket cut = packet;
    cut.text = cut.text.c_str();
    require(back.equals(cut));
  }
  cJSON_Delete(body);
  return 0;
}
