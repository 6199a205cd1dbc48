// Stream requests and IP settings items come from the user interface over
// the bus and reach the description once the executor has run them. Each
// input is one JSON value, handed to the description as a stream request
// and as a settings item (applied and not), over a frame with one IP board's
// ports in memory. Nothing may crash, every notification must be JSON, and a
// stream request without an "id" is the only one refused.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/Log.h"
#include "zorvixrouter/deviceinfo/DeviceInfo.h"

using namespace zorvix;
using namespace zorvix::deviceinfo;

namespace {

// Checks each notification the description sends and ignores its requests to save or to write the
// reference mismatch.
class Owner : public DeviceInfoOwner {
 public:
  void sendDeviceNotification(cJSON* param) override {
    // Takes ownership before the checks, so the tree is freed on return. A null `param` fails the
    // object test below.
    CJSONPtr owned(param);
    if (!cJSON_IsObject(param)) std::abort();
    // Printing and parsing again shows that the notification makes valid JSON text, not just a
    // tree in memory.
    CJSONPtr back(cJSON_Parse(jsonToString(owned).c_str()));
    if (!back) std::abort();
  }
  void scheduleSave() override {}
  void writeRefMismatch(bool) override {}
};

// The ports "slot1.port1" to "slot1.port4" of one IP board.
class Frame : public DescriptionFrame {
 public:
  // The frame has no mixer, no boards and no stored settings to offer; only the stream, PTP and
  // network calls further down do real work.
  std::shared_ptr<DescriptionMixer> mixer() override { return nullptr; }
  void fillNameTables(boards::SlotNameTable&, std::map<int, std::string>&) override {}
  bool hasBoard(int) const override { return false; }
  std::string boardTypeName(int) const override { return "blank"; }
  int boardTypeCode(int) const override { return 0; }
  void addBoardMember(int, cJSON*) override {}
  void readBoardMember(int, const cJSON*) override {}
  cJSON* ipSettings(const std::string&) override { return nullptr; }
  cJSON* ipSystemSettings() override { return nullptr; }
  cJSON* systemPtpSettings() override { return nullptr; }
  void applyIpSettings(const std::string&, const cJSON*) override {}
  void applySystemPtp(const cJSON*) override {}

  int addStream(const std::string& slot, const std::string& port, int direction,
                const boards::ZorvixIOStream& stream) override {
    if (!known(slot, port)) return -1;
    // The key joins slot, port and a direction digit: "slot1", "port2" and direction 1 give
    // "slot1port21".
    auto& list = streams[slot + port + char('0' + direction)];
    // Tested before the append, so a list stops growing at 65 streams. The frame outlives a single
    // input, and without a limit its lists would grow for the whole run.
    if (list.size() > 64) return -1;
    auto copy = boards::makeIOStream(direction);
    copy->copyFrom(stream);
    list.push_back(std::move(copy));
    return int(list.size()) - 1;
  }
  bool updateStreamByPortId(const std::string& slot, const std::string& port, int direction,
                            const std::string& portId, const boards::ZorvixIOStream& stream) override {
    for (auto& s : streams[slot + port + char('0' + direction)]) {
      // A stream with this id that already equals the request is passed over and the search goes
      // on, so false means that nothing was changed.
      if (s->getPortId() != portId || !s->differs(stream)) continue;
      s->copyFrom(stream);
      return true;
    }
    return false;
  }
  bool deleteStreamByPortId(const std::string& slot, const std::string& port, int direction,
                            const std::string& portId) override {
    auto& list = streams[slot + port + char('0' + direction)];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->getPortId() == portId) {
        // Erasing invalidates the iterator, so the method returns at once; a second stream with
        // the same id would stay.
        list.erase(it);
        return true;
      }
    }
    return false;
  }
  uint32_t getEmberPort() override { return ember; }
  // std::exchange stores the new port and returns the old one, so the result is true only on a
  // change: 9095 over the initial 9095 gives false.
  bool setEmberPort(uint32_t port) override { return std::exchange(ember, port) != port; }
  boards::ZorvixIPSysPTP getSystemPTP() override { return system; }
  bool setSystemPTP(const boards::ZorvixIPSysPTP& s) override {
    // Compared before the assignment, which overwrites the old settings.
    const bool changed = system.differs(s);
    system = s;
    return changed;
  }
  bool getPortPTP(const std::string& slot, const std::string& port, boards::PTPInfo& out) override {
    if (!known(slot, port)) return false;
    // The first access to a port creates its default record. The port alone is enough as key
    // because known() admits a single slot.
    out = ptp[port];
    return true;
  }
  bool setPortPTP(const std::string& slot, const std::string& port, const boards::PTPInfo& s) override {
    // False stands for an unknown port as well as for settings that are already in place.
    if (!known(slot, port) || ptp[port].isEqual(s)) return false;
    ptp[port] = s;
    return true;
  }
  bool getPortNetAddress(const std::string& slot, const std::string& port, boards::NetAddress& out) override {
    if (!known(slot, port)) return false;
    out = net[port];
    return true;
  }
  bool setPortNetAddress(const std::string& slot, const std::string& port, const boards::NetAddress& a) override {
    if (!known(slot, port) || net[port].isEqual(a)) return false;
    net[port] = a;
    return true;
  }

 private:
  static bool known(const std::string& slot, const std::string& port) {
    // The length is tested before port[4] is read, which keeps the index in range and turns away
    // "port12".
    return slot == "slot1" && port.size() == 5 && port.compare(0, 4, "port") == 0 && port[4] >= '1' && port[4] <= '4';
  }
  std::map<std::string, std::vector<std::unique_ptr<boards::ZorvixIOStream>>> streams;
  uint32_t ember = 9095;
  boards::ZorvixIPSysPTP system;
  std::map<std::string, boards::PTPInfo> ptp;
  std::map<std::string, boards::NetAddress> net;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    setLogSink([](int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  // These objects live for the whole process, so streams and settings left by one input are still
  // there for the next.
  static Owner owner;
  static Frame frame;
  // Built after the owner and the frame. Statics are destroyed in reverse order, so the
  // description goes before the objects it points to.
  static DeviceInfo* info = [] {
    static DeviceInfo description("", nullptr, &owner);
    description.attachFrame(&frame);
    return &description;
  }();

  CJSONPtr value(cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  // The expected answer is worked out from the input before the call. An "id" that is not a
  // string, as in {"id": 5}, counts as none.
  const bool hasId = cJSON_IsString(cJSON_GetObjectItemCaseSensitive(value.get(), "id"));
  if (info->handleSETPluffIOStreams(value.get()) != hasId) std::abort();
  for (const bool apply : {true, false}) {
    // A fresh record for each pass, so a change reported while applying cannot show up in the pass
    // that must report none.
    DeviceChange change;
    info->handleSETDevicePluffSystem(value.get(), change, apply);
    if (!apply && change.changed) std::abort();
  }
  return 0;
}
