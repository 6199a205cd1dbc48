// "device" SET bodies come from any bus client. Whatever they hold must
// neither crash the handlers nor reach a register outside the channel word
// tables, whose indexes come from slot, port and channel texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "common/bus/TolkInternalMessage.h"
#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/boards/FrameSlotNames.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"
#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/manager/DeviceRequests.h"
#include "zorvixrouter/manager/PortSettingWriter.h"

using namespace zorvix;

namespace {

// A 4-slot frame with an I/O board in every slot.
class FuzzFrame : public deviceinfo::DescriptionFrame {
 public:
  std::shared_ptr<deviceinfo::DescriptionMixer> mixer() override { return nullptr; }
  void fillNameTables(boards::SlotNameTable& slots, std::map<int, std::string>&) override {
    // The slot names come from frame variant 2, so only slot texts in that variant's table can
    // match a slot of the description.
    slots = boards::slotNameTableOf(*router::frameVariant(2));
  }
  bool hasBoard(int n) const override { return n >= 1 && n <= 4; }
  std::string boardTypeName(int n) const override { return hasBoard(n) ? "hdbnc-io" : "blank"; }
  int boardTypeCode(int n) const override { return hasBoard(n) ? 1 : 0; }
  void addBoardMember(int, cJSON*) override {}
  void readBoardMember(int, const cJSON*) override {}
  cJSON* ipSettings(const std::string&) override { return nullptr; }
  cJSON* ipSystemSettings() override { return nullptr; }
  cJSON* systemPtpSettings() override { return nullptr; }
  void applyIpSettings(const std::string&, const cJSON*) override {}
  void applySystemPtp(const cJSON*) override {}
};

// Every write must land inside its table.
class CheckingLink : public router::RegisterLink {
 public:
  int set(int lane, int device, int block, uint32_t address, uint32_t) override {
    check(lane, device, block, address, 1);
    return 1;
  }
  // Each register reads back 1 with status 0. In the request tests a 1 at block 0, address 2 of a
  // board's lane marks the newer delay block, so a delay set here takes that route.
  int get(int, int, int, uint32_t, uint32_t& out) override {
    out = 1;
    return 0;
  }
  int setArray(int lane, int device, int block, uint32_t address, const uint32_t*, uint32_t count) override {
    check(lane, device, block, address, count);
    return 1;
  }
  bool laneActive(int lane) const override { return lane >= 1 && lane <= 16; }

 private:
  // Blocks 307 and 311 hold 192 words for each of 16 lanes (16 * 192 = 3072) and block 315 holds
  // 48 (16 * 48 = 768). A run is judged by its end: address 3071 with count 1 passes, address 3072
  // aborts.
  static void check(int lane, int device, int block, uint32_t address, uint32_t count) {
    if (lane < 0 || lane > 16 || device < 0 || device > 2) std::abort();
    if ((block == 307 || block == 311) && address + count > 3072) std::abort();
    if (block == 315 && address + count > 768) std::abort();
    if (block > 300 && block <= 316 && block != 307 && block != 311 && block != 315 && address > 511) std::abort();
  }
};

class Boards : public router::PortBoards {
 public:
  // sscanf stops after the digits, so "slot3x" also gives lane 3. A number outside 1..4, or a text
  // without one, gives -1.
  int laneOfSlot(const std::string& slot) const override {
    int n = 0;
    return std::sscanf(slot.c_str(), "slot%d", &n) == 1 && n >= 1 && n <= 4 ? n : -1;
  }
  // Port texts are ignored and a valid device and index come back for any of them, so a malformed
  // port is not stopped here and the index checks further on get exercised.
  int inputPortDevice(const std::string&, const std::string&) const override { return 0; }
  int inputPortIndex(const std::string&, const std::string&) const override { return 1; }
  int outputPortDevice(const std::string&, const std::string&) const override { return 0; }
  int outputPortIndex(const std::string&, const std::string&) const override { return 1; }
  int videoDelayMs(const std::string&, const std::string&) const override { return 3; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser runs once per process, so the sink and stdout are redirected on the first
  // input only.
  static const bool quiet = [] {
    setLogSink([](int, const std::string&) {});
    std::freopen("/dev/null", "w", stdout);
    return true;
  }();
  (void)quiet;
  // The input has no terminating zero, hence the parse by length. Bytes that are not JSON end the
  // run before anything is built.
  cJSON* param = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
  if (!param) return 0;
  cJSON* body = cJSON_CreateObject();
  cJSON_AddItemToObject(body, "param", param);

  FuzzFrame frame;
  deviceinfo::DeviceInfo description("", nullptr, nullptr);
  // The description keeps working on this frame, which is declared first and therefore destroyed
  // last.
  description.attachFrame(&frame);
  description.resetAuxInfo();
  description.resetAudioInfo();
  description.resetSfpInfo();
  description.buildSlotList();
  description.resetSlotReferences();
  CheckingLink link;
  Boards boards;
  // The callback is handed the notice it gets and has to delete it; otherwise each notice would
  // leak.
  router::PortSettingWriter writer(description, link, boards, false, 4, [](cJSON* p) { cJSON_Delete(p); });
  router::DeviceFrameActions actions;
  router::DeviceRequests requests(description, writer, actions, nullptr, {});

  TolkInternalMessage message(VERB_SET, "device", body);
  // The request tests show operations from source 490 being carried out, so the input also gets
  // past the sender check.
  message.header.src = 490;
  MessageList responses;
  requests.handleSET(message, responses, false);
  // The bulk writers pack whatever the SET left in the description, so stored values are checked
  // in whole-table writes as well.
  writer.writeAllChannelPairWords();
  writer.writeAllChannelGroupWords();
  return 0;
}
