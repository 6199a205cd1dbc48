// The user interface's SETs on the description and the views it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zorvixrouter/deviceinfo/tests/DescriptionFixture.h"

namespace zorvix::deviceinfo::testing {
namespace {

// A parse failure is recorded with the offending text but doesn't stop the test: the caller still
// gets the pointer, which is null for malformed JSON. The returned pointer owns the tree, so it
// has to be kept alive while a handler reads from it.
CJSONPtr parse(const std::string& text) {
  CJSONPtr item(cJSON_Parse(text.c_str()));
  EXPECT_TRUE(item) << text;
  return item;
}

// Relies on cJSON keeping members as a linked list in the order they were added, so the result can
// be compared with an expected order and not just a set. Pass an object: elements of an array have
// no name, and a std::string can't be built from their null pointer.
std::vector<std::string> memberNames(const cJSON* object) {
  std::vector<std::string> names;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, object) names.push_back(item->string);
  return names;
}

// Sets up an FR2 frame with I/O boards in slots 1 and 2. Slots 3 and 4 stay empty, which the views
// test needs to show what a slot without a board looks like.
class Settings : public Description {
 protected:
  void SetUp() override {
    startFrame(sim::FrameKind::kFR2);
    // The boards go in before the description is built from the hardware, since the tests expect
    // it to know them.
    frame.boards = {{1, ioBoard()}, {2, ioBoard()}};
    buildFromHardware();
  }
  // A deviceInfo SET of `oid` with `data` (JSON text).
  bool setInfo(const std::string& oid, const std::string& data, DeviceChange& change) {
    // "oid" is written before "data" because the handler refuses the reverse order, as the
    // malformed requests below show. `data` is pasted in unquoted, so a string value must bring
    // its own JSON quotes.
    CJSONPtr param = parse("{\"deviceInfo\": {\"oid\": \"" + oid + "\", \"data\": " + data + "}}");
    return info->handleSETDeviceInfo(param.get(), change);
  }
  // Builds a deviceSlot SET. Here `id` names the slot, port or channel and `key` the parameter,
  // while the optional `oid` is the interface's own path to the same value.
  bool setSlot(const std::string& id, const std::string& key, const std::string& data, DeviceChange& change,
               const std::string& oid = "") {
    std::string text = "{\"deviceSlot\": {\"id\": \"" + id + "\", \"oidParam\": \"" + key + "\", \"data\": " + data;
    // With no oid the member is left out altogether, not sent as an empty string, so the handler
    // also meets requests that lack it.
    if (!oid.empty()) text += ", \"oid\": \"" + oid + "\"";
    CJSONPtr param = parse(text + "}}");
    ::testing::internal::CaptureStdout();
    // Runs between the start and end of a stdout capture, so whatever the handler prints stays out
    // of the test output. The result is held in a local because the capture must be closed before
    // returning; gtest allows one stdout capture at a time.
    const bool result = info->handleSETDeviceSlot(param.get(), change);
    ::testing::internal::GetCapturedStdout();
    return result;
  }
};

// Lowering the speed is limited by the FPGA temperature, while raising it is limited by the fans'
// range alone. From 80 percent at 80 degrees, 60 is refused but 70 is accepted; at 95 degrees even
// 70 is refused, yet 90 passes because it is an increase. At 70 degrees, 39 and 500 are refused
// for being out of range.
TEST_F(Settings, FanSpeedFollowsTemperatureAndStaysInTheFansRange) {
  struct Case {
    int fpga;  // FPGA temperature: 70 cool, 80 past level 2, 85 past level 1, 95 past level 0; raising always goes
    int value;
    bool accepted;
  } cases[] = {{70, 60, true},  {80, 60, false}, {80, 70, true}, {85, 79, false}, {85, 90, true},
               {95, 70, false}, {95, 90, true}, {70, 500, false}, {70, 39, false}, {70, 100, true}};
  for (const Case& c : cases) {
    // Both the fan control and the description go back to 80 before each case. Otherwise an
    // accepted value would become the next case's starting point and turn a decrease into an
    // increase.
    control->setFanSpeed(80);
    info->setFanSpeedPercent(80);
    info->setFpgaTemperature(c.fpga);
    DeviceChange change;
    // The return value is false for accepted and refused speeds alike, so the outcome has to be
    // read from `change.changed`.
    EXPECT_FALSE(setInfo("params.frame.fan_speed_percent", std::to_string(c.value), change));
    EXPECT_EQ(change.changed, c.accepted) << c.fpga << " " << c.value;
    EXPECT_EQ(info->getFanSpeedPercent(), c.accepted ? c.value : 80) << c.fpga << " " << c.value;
    if (c.accepted) {
      EXPECT_EQ(change.key, "fan_speed_percent");
      EXPECT_EQ(change.value, uint32_t(c.value));
    }
  }
  // Unlike the grouped fields tested further down, an accepted fan speed is handed back in the
  // change and not announced through the owner.
  EXPECT_TRUE(owner.sent().empty());
}

// Every body here must return false, leave the change unset, send nothing and leave the
// description as it was.
TEST_F(Settings, MalformedDeviceInfoRequestsChangeNothing) {
  // The cases cover member order, an extra member between oid and data, wrong JSON types, a path
  // that is too short, bad indexes ("1x", -1, 99, 999), an unknown field and values just past
  // their limits. For example, 64 is one more than the six-bit trigger format can hold, and 65536
  // one more than 16 bits can.
  const std::vector<std::string> bodies = {
      "{\"deviceInfo\": {\"data\": 70, \"oid\": \"params.frame.fan_speed_percent\"}}",  // data first
      "{\"deviceInfo\": {\"oid\": \"params.frame.fan_speed_percent\", \"x\": 1, \"data\": 70}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.fan_speed_percent\", \"data\": \"70\"}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame\", \"data\": 70}}",
      "{\"deviceInfo\": {\"oid\": 5, \"data\": 70}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.triggers.1x.ref\", \"data\": 1}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.triggers.-1.ref\", \"data\": 1}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.triggers.99.ref\", \"data\": 1}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.triggers.0.ref\", \"data\": 2}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.triggers.0.format\", \"data\": 64}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.triggers.0.custom\", \"data\": 65536}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.triggers.0.custom\", \"data\": -1}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.alarms.999.type\", \"data\": 1}}",
      "{\"deviceInfo\": {\"oid\": \"params.frame.slotreferences.2.other\", \"data\": 1}}",
      "{\"deviceInfo\": []}",
      "{}",
  };
  // The whole description is serialized before and after, so a stray write to a field that no case
  // mentions would show up too.
  const std::string before = jsonToString(CJSONPtr(info->toJSON()));
  for (const std::string& text : bodies) {
    CJSONPtr param = parse(text);
    DeviceChange change;
    EXPECT_FALSE(info->handleSETDeviceInfo(param.get(), change)) << text;
    EXPECT_FALSE(change.changed) << text;
  }
  EXPECT_EQ(jsonToString(CJSONPtr(info->toJSON())), before);
  EXPECT_TRUE(owner.sent().empty());
}

// Fields addressed by group, index and name fill in more of the change than a plain key does, and
// they are echoed to the owner.
TEST_F(Settings, GroupedFieldsFillTheChangeAndNotify) {
  DeviceChange change;
  // The index in the path counts from 0, so slotreferences.2 is slot3; `slotIndex` keeps the 2
  // while `slot` gives the name.
  EXPECT_FALSE(setInfo("params.frame.slotreferences.2.ref", "1", change));
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(change.key, "slotreferences");
  // The change carries the mask that belongs to reference 1, with the low nine bits set in both
  // 16-bit halves, not the 1 that was sent. The echo below does carry the 1.
  EXPECT_EQ(change.value, 0x1FF01FFu);
  EXPECT_EQ(change.index, 9);
  EXPECT_EQ(change.slotIndex, 2u);
  EXPECT_EQ(change.slot, "slot3");
  EXPECT_EQ(owner.sent().back(),
            "{\"deviceInfo\":{\"oid\":\"params.frame.slotreferences.2.ref\",\"data\":1}}");
  // A fresh change object is needed here, as the first one already has `changed` set. Repeating
  // the stored value must not count as a change.
  DeviceChange again;
  EXPECT_FALSE(setInfo("params.frame.slotreferences.2.ref", "1", again));
  EXPECT_FALSE(again.changed);

  DeviceChange trigger;
  EXPECT_FALSE(setInfo("params.frame.triggers.1.format", "63", trigger));
  EXPECT_TRUE(trigger.changed);
  EXPECT_EQ(trigger.key, "triggers");
  // The change numbers triggers from 1, whereas the path and getTriggerWord() number them from 0:
  // triggers.1 gives index 2 and word 1.
  EXPECT_EQ(trigger.index, 2);
  EXPECT_EQ(trigger.value, info->getTriggerWord(1));
  // The format fills the low six bits of the trigger word, so 63 is the largest value that fits.
  EXPECT_EQ(trigger.value & 0x3Fu, 63u);

  // An alarm whose type was not 2 is cleared first; the type always counts as a change.
  const size_t sentBefore = owner.sent().size();
  DeviceChange alarm;
  EXPECT_FALSE(setInfo("params.frame.alarms.3.type", "5", alarm));
  EXPECT_TRUE(alarm.changed);
  const std::vector<std::string> sent = owner.sent();
  // Exactly three messages are expected in a fixed order: the alarm itself, the echo of the new
  // type, then the state set to 2. This is an ASSERT because the lines below index into the list.
  ASSERT_EQ(sent.size(), sentBefore + 3);
  EXPECT_NE(sent[sentBefore].find("\"alarm\""), std::string::npos);
  EXPECT_EQ(sent[sentBefore + 1], "{\"deviceInfo\":{\"oid\":\"params.frame.alarms.3.type\",\"data\":5}}");
  EXPECT_EQ(sent[sentBefore + 2], "{\"deviceInfo\":{\"oid\":\"params.frame.alarms.3.state\",\"data\":2}}");

  DeviceChange unknown;
  // Unknown keys return true, unlike the malformed requests for known groups, which return false.
  // Both leave the change untouched.
  EXPECT_TRUE(setInfo("params.frame.nothing.1.x", "1", unknown));
  EXPECT_TRUE(setInfo("params.frame.nokey", "1", unknown));
  EXPECT_FALSE(unknown.changed);
}

// The override is applied inside the description and echoed by it, so `change.changed` stays false
// even though the setting did take effect.
TEST_F(Settings, ManualFanOverrideRestoresTheFansAndIsEchoed) {
  DeviceChange change;
  EXPECT_TRUE(setInfo("params.frame.debug_manual_override", "1", change));
  EXPECT_TRUE(info->isManualFanOverride());
  EXPECT_TRUE(setInfo("params.frame.debug_manual_override", "0", change));
  EXPECT_FALSE(info->isManualFanOverride());
  EXPECT_FALSE(change.changed);
  const std::vector<std::string> sent = owner.sent();
  ASSERT_GE(sent.size(), 3u);
  // Ending the override sends the regular fan speed first and the debug fan speed, 30, last. The
  // checks count from the end of the list so that earlier messages don't matter.
  EXPECT_EQ(sent[sent.size() - 1], "{\"deviceInfo\":{\"oid\":\"params.frame.debug_fan_speed_percent\",\"data\":30}}");
  EXPECT_NE(sent[sent.size() - 2].find("params.frame.fan_speed_percent"), std::string::npos);
}

// An owner that drives the fans gets them back at the description's speed.
class FanOwner : public RecordingOwner, public FanSpeedOwner {
 public:
  // Records the call instead of driving hardware, so a test can check both how often the fans were
  // restored and with which value.
  void setFanSpeedPercent(int percent) override { restored.push_back(percent); }
  std::vector<int> restored;
};

// Uses its own DeviceInfo because the fixture's one was made with a different owner. The owner is
// declared first and so outlives the description that points to it.
TEST_F(Settings, OverrideEndRestoresTheFansThroughTheOwner) {
  FanOwner fanOwner;
  DeviceInfo described(DeviceInfo::kDefaultPath, control.get(), &fanOwner);
  described.attachFrame(&frame);
  described.setFanSpeedPercent(75);
  CJSONPtr on = parse("{\"deviceInfo\": {\"oid\": \"params.frame.debug_manual_override\", \"data\": 1}}");
  CJSONPtr off = parse("{\"deviceInfo\": {\"oid\": \"params.frame.debug_manual_override\", \"data\": 0}}");
  DeviceChange change;
  EXPECT_TRUE(described.handleSETDeviceInfo(on.get(), change));
  // Switching the override on must not touch the fans; the restore belongs to switching it off.
  EXPECT_TRUE(fanOwner.restored.empty());
  EXPECT_TRUE(described.handleSETDeviceInfo(off.get(), change));
  // Comparing the whole list proves there was one restore, at the 75 percent set on this
  // description.
  EXPECT_EQ(fanOwner.restored, std::vector<int>{75});
}

TEST_F(Settings, SlotPortKeys) {
  DeviceChange gearbox;
  EXPECT_TRUE(setSlot("slot1.out[9]", "gearbox", "1", gearbox));
  EXPECT_TRUE(gearbox.changed);
  EXPECT_EQ(gearbox.device, 1);
  EXPECT_EQ(gearbox.portBase, "out");
  // Gearbox works on groups of four ports, so setting port 9 sets the whole group 7 to 10.
  for (int port : {7, 8, 9, 10}) EXPECT_EQ(info->getPortIntParam("slot1", "out[" + std::to_string(port) + "]", "gearbox"), 1);
  DeviceChange none;
  // Port 5 lies between the groups 1 to 4 and 7 to 10. The request is consumed but changes
  // nothing.
  EXPECT_TRUE(setSlot("slot1.out[5]", "gearbox", "1", none));
  EXPECT_FALSE(none.changed);

  DeviceChange transition;
  EXPECT_TRUE(setSlot("slot1.out[1]", "transition_type", "5", transition));
  // Transition type 5 forces the duration to 0 and flags that in the change, because the request
  // itself never mentioned the duration. Going back to type 3 sets it to 1.
  EXPECT_TRUE(transition.durationForced);
  EXPECT_EQ(info->getPortIntParam("slot1", "out[1]", "transition_duration"), 0);
  DeviceChange back;
  EXPECT_TRUE(setSlot("slot1.out[1]", "transition_type", "3", back));
  EXPECT_EQ(info->getPortIntParam("slot1", "out[1]", "transition_duration"), 1);

  // Loss of signal needs line sync: refused, but reported with the stored value.
  DeviceChange lsync;
  EXPECT_TRUE(setSlot("slot1.out[2]", "lsync_enable", "1", lsync));
  EXPECT_TRUE(setSlot("slot1.out[2]", "loss_signal_type", "2", lsync));
  EXPECT_EQ(info->getPortIntParam("slot1", "out[2]", "loss_signal_type"), 2);
  DeviceChange off;
  // Turning line sync off also resets the loss of signal type that depends on it, from 2 to 0.
  EXPECT_TRUE(setSlot("slot1.out[2]", "lsync_enable", "0", off));
  EXPECT_EQ(info->getPortIntParam("slot1", "out[2]", "loss_signal_type"), 0);
  DeviceChange refused;
  EXPECT_TRUE(setSlot("slot1.out[2]", "loss_signal_type", "2", refused));
  // `changed` is set despite the refusal, with the value still in force, 0, in place of the 2
  // requested.
  EXPECT_TRUE(refused.changed);
  EXPECT_EQ(refused.value, 0u);
  EXPECT_EQ(info->getPortIntParam("slot1", "out[2]", "loss_signal_type"), 0);

  DeviceChange color;
  EXPECT_TRUE(setSlot("slot1.out[3]", "tpg_color", "\"#FF0000\"", color));
  EXPECT_TRUE(color.changed);
  // A string value is handed over in `text`, while numbers travel in `value`.
  EXPECT_EQ(color.text, "#FF0000");

  // Wrong types, unknown slots and ports change nothing; no id is not consumed.
  for (const auto& [id, key, data] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"slot1.out[3]", "tpg_color", "5"}, {"slot1.out[3]", "gearbox", "\"1\""},
           {"slot9.out[3]", "trigger", "1"},   {"slot1.out[99]", "trigger", "1"},
           {"slot1", "trigger", "1"},          {"slot1.out[3].audio", "trigger", "1"}}) {
    DeviceChange change;
    // Requests with an id are consumed even if nothing can be done with them, so true doesn't mean
    // success here. The last two rows name a slot without a port and an audio part without a
    // channel.
    EXPECT_TRUE(setSlot(id, key, data, change)) << id << key;
    EXPECT_FALSE(change.changed) << id << key;
  }
  CJSONPtr noId = parse("{\"deviceSlot\": {\"oidParam\": \"trigger\", \"data\": 1}}");
  DeviceChange change;
  EXPECT_FALSE(info->handleSETDeviceSlot(noId.get(), change));
}

// Channels are summed in pairs of an odd channel and the next even one. The change names the other
// half of the pair so that it can be updated as well.
TEST_F(Settings, SumNamesItsPartnerOnlyWithAUsableOid) {
  DeviceChange odd;
  EXPECT_TRUE(setSlot("slot2.in[1].audio.ch3", "sum", "1", odd, "params.frameslots.2.in.1.ch.2.sum"));
  ASSERT_TRUE(odd.changed);
  EXPECT_EQ(odd.channel, "ch3");
  EXPECT_EQ(odd.detail, "slot2.in[1].audio.ch4");
  // Channel names count from 1 and the path from 0: ch3 is index 2, its partner ch4 is index 3.
  // For the even ch6 the partner lies below, so index 5 becomes 4.
  EXPECT_EQ(odd.oid, "params.frameslots.2.in.1.ch.3.sum");
  DeviceChange even;
  EXPECT_TRUE(setSlot("slot2.in[1].audio.ch6", "sum", "1", even, "params.frameslots.2.in.1.ch.5.sum"));
  EXPECT_EQ(even.detail, "slot2.in[1].audio.ch5");
  EXPECT_EQ(even.oid, "params.frameslots.2.in.1.ch.4.sum");
  // Starts at ch8 and moves on to ch10, pairs not used above, so each request is a new change. The
  // first has no oid and the second one without a channel index; the sum is still set, but no
  // partner is named.
  int channel = 8;
  for (const std::string& oid : {std::string(), std::string("x.sum")}) {
    DeviceChange bare;
    EXPECT_TRUE(setSlot("slot2.in[1].audio.ch" + std::to_string(channel), "sum", "1", bare, oid));
    channel += 2;
    EXPECT_TRUE(bare.changed);
    EXPECT_TRUE(bare.oid.empty());
    EXPECT_TRUE(bare.detail.empty());
  }
}

// Member order is part of what is checked, so adding or moving a member in a view means updating
// these lists.
TEST_F(Settings, ViewsHoldTheirMembersInOrder) {
  CJSONPtr full(info->createJSONFullView());
  EXPECT_EQ(memberNames(full.get()),
            (std::vector<std::string>{"type", "firmware", "panel_type", "fan_speed_percent", "default_ref_std", "ref",
                                      "triggers", "usb", "psu", "fans", "alarms", "auxinfo", "slots", "auxaudiosizes",
                                      "sfpports", "slotreferences", "framecpustatus", "pluffnet", "pluffsystem",
                                      "pluffptp", "pluffportptp", "hvkis", "deviceMixer"}));
  // The frame view is the full view without slots, the four pluff members and deviceMixer.
  CJSONPtr frameView(info->createJSONView("deviceInfoFRAME"));
  EXPECT_EQ(memberNames(frameView.get()),
            (std::vector<std::string>{"type", "firmware", "panel_type", "fan_speed_percent", "default_ref_std", "ref",
                                      "triggers", "usb", "psu", "fans", "alarms", "auxinfo", "auxaudiosizes",
                                      "sfpports", "slotreferences", "framecpustatus", "hvkis"}));
  // The slot view has an order of its own: sfpports comes before slots here but after it in the
  // full view.
  const std::vector<std::string> slotMembers{"auxinfo", "sfpports", "slots", "pluffnet",
                                             "pluffsystem", "pluffptp", "pluffportptp"};
  CJSONPtr slotView(info->createJSONView("deviceInfoSLOT"));
  EXPECT_EQ(memberNames(slotView.get()), slotMembers);
  EXPECT_EQ(memberNames(CJSONPtr(info->createJSONSlotView()).get()), slotMembers);
  CJSONPtr mixerView(info->createJSONView("deviceInfoAUDIOMIXER"));
  EXPECT_EQ(jsonToString(mixerView), "{\"deviceMixer\":[]}");  // the mixer gives no view strips
  // View names are case-sensitive. The lower-case "i" makes this an unknown name, which gives an
  // empty object and not null.
  EXPECT_EQ(jsonToString(CJSONPtr(info->createJSONView("deviceinfoFRAME"))), "{}");

  DeviceChange change;
  // Path index 1 is slot 2, since the list below numbers its slots from 1.
  setInfo("params.frame.slotreferences.1.ref", "1", change);
  EXPECT_EQ(jsonToString(CJSONPtr(info->createJSONSlotReferences())),
            "[{\"slot\":1,\"ref\":0},{\"slot\":2,\"ref\":1},{\"slot\":3,\"ref\":0},{\"slot\":4,\"ref\":0}]");
  EXPECT_EQ(jsonToString(CJSONPtr(info->createJSONFrameCpuStatus())), "{\"status\":0}");
  // Boards add their member; an empty slot adds none.
  const cJSON* slots = cJSON_GetObjectItemCaseSensitive(full.get(), "slots");
  // Must stop the test if it fails, because index 2, the empty third slot, is read below.
  ASSERT_GE(cJSON_GetArraySize(slots), 3);
  EXPECT_TRUE(cJSON_HasObjectItem(cJSON_GetArrayItem(slots, 0), "io_port"));
  EXPECT_FALSE(cJSON_HasObjectItem(cJSON_GetArrayItem(slots, 2), "io_port"));
}

}  // namespace
}  // namespace zorvix::deviceinfo::testing
