// GET "mv" bodies come from any bus client. Whatever they hold, the handler
// answers one RSP per recognised object name, each carrying that list, and
// none when the body has no "param"."objectName" array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/util/Utilities.h"
#include "zorvixrouter/logical/LogicalLists.h"
#include "zorvixrouter/multiviewer/Multiviewer.h"

using namespace zorvix;
using namespace zorvix::multiviewer;

namespace {

// Aborts because a fuzzer notices a crash, not a returned error; unlike assert, it also stays
// active when NDEBUG is defined.
void check(bool condition) {
  if (!condition) std::abort();
}

// Built once and kept for the whole process, so the lists that are constructed from this reference
// stay valid over all inputs.
const boards::SlotNameTable& slots() {
  static const boards::SlotNameTable table = [] {
    boards::SlotNameTable t;
    for (int n = 1; n <= 4; ++n) t.setSlot(n, "slot" + std::to_string(n));
    return t;
  }();
  return table;
}

// Works out the expected answer count apart from the handler. A name given twice counts twice. The
// cJSON lookups pass null on, so a missing "param" ends as "not an array" and gives 0.
size_t recognised(const cJSON* body) {
  const cJSON* names = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(body, "param"), "objectName");
  if (!cJSON_IsArray(names)) return 0;
  size_t n = 0;
  const cJSON* name = nullptr;
  cJSON_ArrayForEach(name, names) {
    if (cJSON_IsString(name) &&
        (std::strcmp(name->valuestring, "sdiSources") == 0 || std::strcmp(name->valuestring, "sdiDestinations") == 0))
      ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static logical::LogicalLists lists(slots(), "zorvixDevice_0011223344ff");
  static Multiviewer mv{MultiviewerParts{}};
  static const bool loaded = [] {
    CJSONPtr db = makeCJSONPtr(cJSON_Parse(R"({"param": {"logicalSources": {"logicalSource": [
        {"id": 4, "name": "CAM 4", "val": ["zorvixDevice_0011223344ff.slot1.in[2].sdi.ch1"]}]}}})"));
    lists.updateLogicalSources(db.get());
    mv.attachLists(&lists);
    return true;
  }();
  (void)loaded;

  const std::string text(reinterpret_cast<const char*>(data), size);
  cJSON* body = cJSON_ParseWithLength(text.data(), text.size());
  // Covers a failed parse too: cJSON_IsObject is false for null, and cJSON_Delete ignores null.
  if (!cJSON_IsObject(body)) {
    cJSON_Delete(body);
    return 0;
  }
  // Counted before the body is handed to the request; from there on this function no longer
  // deletes it.
  const size_t expected = recognised(body);
  TolkInternalMessage request(VERB_GET, "mv", body);
  MessageList responses;
  const bool answered = mv.handleMvGET(request, responses);
  // The handler has to report an answer exactly when at least one name was recognised, so true
  // with an empty response list fails here as well.
  check(answered == (expected > 0));
  check(responses.size() == expected);
  for (auto& rsp : responses) {
    const cJSON* param = cJSON_GetObjectItemCaseSensitive(rsp->getBody(), "param");
    check(cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(param, "sdiSources")) ||
          cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(param, "sdiDestinations")));
  }
  return 0;
}
