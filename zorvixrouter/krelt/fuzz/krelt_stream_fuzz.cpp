// A Krelt client's byte stream, cut into reads of the sizes the first bytes
// choose, through the receive buffer and the dispatch over a fixture frame
// (logical lists, slots, layouts). Every reply must be one well-formed frame,
// the buffer must never hold more than it can, and no request may run twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "zorvixrouter/krelt/KreltSession.h"
#include "zorvixrouter/logical/LogicalLists.h"

using namespace zorvix::krelt;

namespace {

// Aborts by itself rather than through assert, so the checks also hold in a build with NDEBUG, and
// the fuzzer records the abort as a crash.
void check(bool condition) {
  if (!condition) std::abort();
}

// Slots stands before lists because members are built in declaration order and the constructor of
// lists takes it.
struct Fixture {
  zorvix::boards::SlotNameTable slots;
  zorvix::logical::LogicalLists lists{slots, "zorvixDevice_001122334455"};
  KreltFacts facts;
  Fixture() {
    for (int n = 1; n <= 4; ++n) slots.setSlot(n, "slot" + std::to_string(n));
    const std::string dev = "zorvixDevice_001122334455.";
    // Ids 0 and 4 leave a gap, so a walk over the destinations also meets ids without an entry.
    lists.updateLogicalDests(parseCJSONPtr(R"({"param": {"logicalDests": {"logicalDest": [)"
                                           R"({"id": 0, "name": "MON", "oid": [")" + dev + R"(slot1.out[3].sdi.ch1"]},)"
                                           R"({"id": 4, "name": "PGM", "oid": ["", ")" + dev + R"(flex.out[3].sdi.ch1"]}]}}})")
                                 .get());
    lists.updateLogicalSources(parseCJSONPtr(R"({"param": {"logicalSources": {"logicalSource": [)"
                                             R"({"id": 0, "name": "CAM", "val": [")" + dev + R"(slot2.in[1].sdi.ch1"]}]}}})")
                                   .get());
    // Nonzero hashes differ from the 0 a new session starts with, so the first list request of an
    // input finds both lists changed.
    lists.setDestsHash(1);
    lists.setSourcesHash(2);
    facts.lists = &lists;
    facts.slotCount = [] { return 3; };
    facts.boardType = [](int i) { return i == 1 ? std::string("MXVR") : std::string(); };
    facts.slots = [] { return std::vector<KreltSlot>{{"slot1", {{"out[1]", 1, "1080p50"}, {"in[2]", 0, ""}}}}; };
    facts.layouts = [] { return std::map<int, std::string>{{1, "a.lay"}, {2, "ab.lay"}}; };
    facts.heads = [] { return std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}; };
    facts.triggers = [] { return std::vector<KreltTrigger>{{1, 1, 1, 1}}; };
    facts.notifyDevice = [](cJSON* param) { cJSON_Delete(param); };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once for all inputs, while the session below is new for each one, so no buffered bytes
  // or sent hashes carry over.
  static Fixture fixture;
  int layoutSets = 0;
  // Set anew for each input: the fixture outlives this call, but the captured counter does not.
  fixture.facts.setHeadLayout = [&](const std::string& head, int id) {
    check(!head.empty() && head.size() <= 31 && (id == 1 || id == 2));
    ++layoutSets;
  };
  fixture.facts.reboot = [](const std::string&) {};
  KreltSession session(fixture.facts, {1, 2, 3}, [](const std::string& frame) {
    check(frame.size() >= kHeader);
    // Each byte passes through uint8_t first, since a signed char of 0x80 or above would spread
    // its sign over the higher bytes.
    const uint32_t n = uint32_t(uint8_t(frame[2])) << 24 | uint32_t(uint8_t(frame[3])) << 16 |
                       uint32_t(uint8_t(frame[4])) << 8 | uint8_t(frame[5]);
    check(n == frame.size() - kHeader && n <= kMaxReplyPayload);
  });
  size_t at = 0;
  while (at < size) {
    // One byte gives the length of the read after it, 1 to 64: a byte of 130 gives 1 + 130 % 64 =
    // 3. The last read is cut at the end of the input.
    const size_t chunk = 1 + data[at] % 64;
    const size_t end = std::min(size, at + 1 + chunk);
    const uint8_t* bytes = data + at + 1;
    size_t left = end - (at + 1);
    while (left > 0) {
      bool keep = true;
      const size_t taken = session.receive(bytes, left, keep);
      // The room is an unsigned subtraction, so an overfilled buffer would wrap to a huge number
      // and fail here.
      check(session.room() <= kReceiveBuffer);
      // Leaves only this read; the following ones go to the same session, which must cope with
      // bytes after a refused request.
      if (!keep) break;
      check(taken > 0);
      bytes += taken;
      left -= taken;
    }
    at = end;
  }
  // A request that sets a layout needs 6 header bytes, a length byte and at least one head
  // character, so 80 input bytes allow at most 11 sets.
  check(layoutSets <= int(size / 8 + 1));
  return 0;
}
