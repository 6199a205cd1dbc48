/*
 * Runs a complete description over a simulated frame: it is built from the hardware or loaded from
 * JSON, changed through its setters, saved, and read back through getters and the JSON bodies it
 * builds. A test starts a frame of one kind first and sets frame.boards before the slots are built
 * or updated, since the board types come from there. Register changes reach the description after
 * control->updateStatus(). A new start-up is played by replacing info with makeDescription() on
 * the same frame. The last two tests cover use from several threads and a process killed while
 * saving.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/WaitUntil.h"
#include "zorvixrouter/deviceinfo/tests/DescriptionFixture.h"

namespace zorvix::deviceinfo::testing {
namespace {

std::vector<uint32_t> alarmTypes(const std::vector<Alarm>& alarms) {
  std::vector<uint32_t> types;
  for (const Alarm& alarm : alarms) types.push_back(alarm.type);
  return types;
}

// Keeps the order of the members in the tree, so comparing the result also checks the order in
// which they were saved. A null object gives an empty list. It must be an object, as the elements
// of an array have no name to copy.
std::vector<std::string> memberNames(const cJSON* object) {
  std::vector<std::string> names;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, object) names.push_back(item->string);
  return names;
}

// Takes over the tree and frees it, so the caller must not use or delete the pointer afterwards.
std::string print(cJSON* item) { return jsonToString(CJSONPtr(item)); }

TEST_F(Description, Fr1BuiltFromHardwareSavesInTableOrderAndReloadsToTheSameBytes) {
  startFrame(sim::FrameKind::kFR1);
  frame.boards = {{1, ioBoard()}, {2, ioBoard()}};
  buildFromHardware();

  // FR1 has two fans, hence the fan types 7 and 8 alone; zeros fill the list up to 13 entries.
  EXPECT_EQ(alarmTypes(info->getAlarms()), (std::vector<uint32_t>{14, 17, 11, 1, 16, 15, 7, 8, 0, 0, 0, 0, 0}));
  for (const Alarm& alarm : info->getAlarms()) EXPECT_EQ(alarm.state, 2u);
  ASSERT_EQ(info->getFans().size(), 2u);
  EXPECT_EQ(info->getFans()[1].name, "FAN 2");
  EXPECT_EQ(info->getFans()[1].state, 1);
  EXPECT_EQ(info->getUsb().size(), 1u);
  EXPECT_EQ(info->getPsus().size(), 4u);
  EXPECT_EQ(info->getSyncCount(), 1);
  ASSERT_EQ(info->getTriggerCount(), 4);
  EXPECT_EQ(info->getTriggerField(3, "ref"), 1u);  // a zero word follows the second reference
  const auto slots = info->getSlots();
  ASSERT_EQ(slots.size(), 2u);
  EXPECT_EQ(slots[0].boardType, "hdbnc-io");
  EXPECT_EQ(slots[1].boardType, "hdbnc-io-miob");  // the last slot of the frame
  EXPECT_EQ(slots[1].assembly, "Slot");
  EXPECT_EQ(slots[1].ports.size(), 32u);
  // The two slots share 32 SFP entries, and two AUX cards in each slot make the 4 audio entries.
  EXPECT_EQ(info->getSfpInfo().size(), 32u);
  EXPECT_EQ(info->getAudioInfo().size(), 4u);
  EXPECT_EQ(info->getSlotReferences(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(info->getType(), "Zorvix-FR1");
  EXPECT_EQ(info->getSlotIndex("slot1"), 0);
  EXPECT_EQ(info->getSlotIndex("slot9"), -1);
  // Scheduling only asks the owner for a save, which is what the count shows; save(true) below
  // does the writing.
  info->scheduleSave();
  EXPECT_EQ(owner.saves(), 1);

  ASSERT_EQ(info->save(true), 0);
  const std::string saved = root.read(kFilePath);
  CJSONPtr tree = parseCJSONPtr(saved);
  ASSERT_TRUE(tree) << saved;
  EXPECT_EQ(memberNames(tree.get()), (std::vector<std::string>{"version", "deviceInfo"}));
  EXPECT_EQ(cJSON_GetObjectItem(tree.get(), "version")->valuedouble, 1.0);
  // The order is part of the check: a member added or moved in the saved table has to be added or
  // moved here too.
  EXPECT_EQ(memberNames(cJSON_GetObjectItem(tree.get(), "deviceInfo")),
            (std::vector<std::string>{"type", "firmware", "panel_type", "fan_speed_percent", "default_ref_std", "ref",
                                      "triggers", "usb", "psu", "fans", "alarms", "auxinfo", "slots", "auxaudiosizes",
                                      "sfpports", "slotReferences", "pluffnet", "pluffsystem", "pluffptp",
                                      "pluffportptp", "hvki", "deviceMixer"}));
  EXPECT_NE(saved.find("\"io_port\""), std::string::npos);  // the board's own member

  // The start-up after a good load, on the same frame.
  info = makeDescription();
  ASSERT_EQ(info->load(), 0);
  info->setFrameTypeName(control->frameId());
  // The load has passed the saved members on: one set for each of the two boards, two port PTP
  // entries, the system PTP once and the mixer once.
  EXPECT_EQ(frame.boardMembersRead, 2);
  EXPECT_EQ(frame.appliedKey, "pluffportptp");
  EXPECT_EQ(frame.appliedEntries, 2);
  EXPECT_EQ(frame.systemPtpApplied, 1);
  EXPECT_EQ(frame.mixer_->loads, 1);
  ASSERT_EQ(info->save(true), 0);
  // Saving straight after a load must give the same bytes, so a value that load drops or changes,
  // or a member written in another place, fails here. The second save also leaves the earlier file
  // as ".old".
  EXPECT_EQ(root.read(kFilePath), saved);
  EXPECT_TRUE(root.exists(std::string(kFilePath) + ".old"));
}

TEST_F(Description, LoadNormalisesWhatTheFileHolds) {
  startFrame(sim::FrameKind::kFR1);
  struct Case {
    // Holds the content of "deviceInfo"; loadFile puts the rest of the file around it. The first
    // three cases show that a fan speed outside the range, such as 30 or 101, becomes 65, while
    // 100 is kept.
    const char* description;
    std::function<void(DeviceInfo&)> check;
  } cases[] = {
      {R"({"fan_speed_percent": 30})", [](DeviceInfo& d) { EXPECT_EQ(d.getFanSpeedPercent(), 65); }},
      {R"({"fan_speed_percent": 100})", [](DeviceInfo& d) { EXPECT_EQ(d.getFanSpeedPercent(), 100); }},
      {R"({"fan_speed_percent": 101})", [](DeviceInfo& d) { EXPECT_EQ(d.getFanSpeedPercent(), 65); }},
      {R"({"alarms": [{"type": 11, "state": 0, "hwnotify": 0}]})",
       [](DeviceInfo& d) {
         const auto alarms = d.getAlarms();
         // Types 14 and 17 are put in front, which moves the alarm of the file from position 0 to
         // 2, and zeros fill the list to 12. The added entries start in state 2; the one from the
         // file keeps its 0.
         EXPECT_EQ(alarmTypes(alarms), (std::vector<uint32_t>{14, 17, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
         for (std::size_t i = 0; i < alarms.size(); ++i) EXPECT_EQ(alarms[i].state, i == 2 ? 0u : 2u) << i;
       }},
      {R"({"alarms": []})",
       [](DeviceInfo& d) {
         const auto alarms = d.getAlarms();
         // An empty list is filled up to 12 as well, but 14 and 17 are not put in front.
         EXPECT_EQ(alarmTypes(alarms), std::vector<uint32_t>(12, 0));
         for (const Alarm& alarm : alarms) EXPECT_EQ(alarm.state, 2u);
       }},
      {R"({})",
       [](DeviceInfo& d) {
         // Lists absent from the file get the defaults for the two slots of this frame.
         EXPECT_EQ(d.getAudioInfo().size(), 4u);
         EXPECT_EQ(d.getSfpInfo().size(), 32u);
         EXPECT_EQ(d.getSlotReferences(), (std::vector<int32_t>{0, 0}));
       }},
      {R"({"auxaudiosizes": [], "sfpports": [], "slotReferences": [1, 0, 1]})",
       [](DeviceInfo& d) {
         // An empty list is not the same as an absent one: the audio and SFP tables stay empty. An
         // empty "slotReferences" does get its defaults, as the next case shows.
         EXPECT_TRUE(d.getAudioInfo().empty());
         EXPECT_TRUE(d.getSfpInfo().empty());
         EXPECT_EQ(d.getSlotReferences(), (std::vector<int32_t>{1, 0, 1}));
       }},
      {R"({"slotReferences": []})",
       [](DeviceInfo& d) { EXPECT_EQ(d.getSlotReferences(), (std::vector<int32_t>{0, 0})); }},
      {R"({"auxinfo": [{"id": "slot1", "ports": [{"id": "AUXA", "type": "io", "configSFP": "Use Detect"},
                                                 {"id": "AUXB", "type": "io", "configSFP": "MADI-OPTO"}]}],
           "auxaudiosizes": [{"id": "slot1.AUXA", "iosize": 0, "configsfp": "SDI Video"},
                             {"id": "slot1.AUXB", "iosize": 1, "configsfp": "SDI Video"}]})",
       [](DeviceInfo& d) {
         // "Use Detect" becomes "None" and "MADI-OPTO" becomes "MADI". The audio entries then
         // follow their cards and lose the "SDI Video" of the file; with iosize 1 the MADI card
         // has 64 channels.
         EXPECT_EQ(d.getAuxInfo()[0].ports[0].configuredType, "None");
         EXPECT_EQ(d.getAuxInfo()[0].ports[1].configuredType, "MADI");
         EXPECT_EQ(d.getAudioInfo()[0].configsfp, "None");
         EXPECT_EQ(d.getAudioInfo()[1].configsfp, "MADI");
         EXPECT_EQ(d.getAuxCardChannels("slot1", 1), 64);
       }},
      {R"({"sfpports": [{"id": "slot1.SFP1", "configsfp": "None"}, {"id": "slot1.SFP2", "configsfp": "MADI-CU"}]})",
       [](DeviceInfo& d) {
         // An SFP port has no "None" after a load: it becomes "SDI Video", whereas an AUX card
         // keeps "None".
         EXPECT_EQ(d.getSfpInfo()[0].configsfp, "SDI Video");
         EXPECT_EQ(d.getSfpInfo()[1].configsfp, "MADI");
       }},
      {R"({"ref": [{"state": 1, "format": 24}], "triggers": [{"ref": 16, "format": 0, "custom": 7}]})",
       [](DeviceInfo& d) {
         EXPECT_EQ(d.getSyncCount(), 1);  // a second reference only on the 5-RU frame
         EXPECT_EQ(d.getTriggerField(0, "ref"), 0u);  // only 0 and 1 reach the register
         // Custom 7 goes in from bit 16 up, and format 0 brings in 0x1000, so the word is 0x70000
         // + 0x1000 with reference 0 adding nothing.
         EXPECT_EQ(d.getTriggerWord(0), 0x71000u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // The mixer belongs to the frame, which outlives each case, so its count has to start again at
    // zero.
    frame.mixer_->defaultUnits = 0;
    info = makeDescription();
    ASSERT_EQ(loadFile(c.description), 0);
    c.check(*info);
    EXPECT_EQ(frame.mixer_->defaultUnits, 1);  // no "deviceMixer": the default partitions
  }
}

TEST_F(Description, DamagedFilesLoadWhatTheyCanOrFail) {
  startFrame(sim::FrameKind::kFR1);
  EXPECT_EQ(info->load(), -1);  // no file
  // In turn: JSON that is cut off, a list at the top, no "deviceInfo", and a "deviceInfo" that is
  // not an object. Each fails the load as a missing file does.
  for (const char* text : {"{", "[1, 2]", R"({"version": 1})", R"({"deviceInfo": 7})"}) {
    SCOPED_TRACE(text);
    root.write(kFilePath, text);
    info = makeDescription();
    EXPECT_EQ(info->load(), -1);
  }

  // Far more supplies than the reader accepts: it stops at 1024 entries and the load still
  // succeeds.
  std::string many = "[";
  for (int i = 0; i < 5000; ++i) many += std::string(i ? "," : "") + "{\"state\": 1}";
  many += "]";
  info = makeDescription();
  ASSERT_EQ(loadFile(R"({"ref": 5, "alarms": "x", "fan_speed_percent": "fast", "usb": {"state": 1},
                         "slots": [1, {"id": "slot1", "boardtype": 9}, {"id": "slotX"}],
                         "slotReferences": ["a", 1], "psu": )" + many + "}"),
            0);
  EXPECT_EQ(info->getSyncCount(), 0);
  EXPECT_EQ(info->getFanSpeedPercent(), 65);
  EXPECT_TRUE(info->getAlarms().empty());  // not a list: nothing read, nothing normalised
  EXPECT_TRUE(info->getUsb().empty());
  // The number 1 in the list is no slot and is skipped. A "boardtype" that is not a string leaves
  // slot1 with its default board.
  ASSERT_EQ(info->getSlots().size(), 2u);
  EXPECT_EQ(info->getSlots()[0].boardType, "hdbnc-io");
  // The unreadable entry counts as 0 and is not dropped, so the 1 still belongs to the second
  // slot.
  EXPECT_EQ(info->getSlotReferences(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(info->getPsus().size(), 1024u);
}

TEST_F(Description, UpdateSlotsFollowsTheBoardsAndKeepsWhatIsNoSlotOfTheFrame) {
  startFrame(sim::FrameKind::kFR2);
  frame.boards = {{1, ioBoard()}, {2, ioBoard()}};
  ASSERT_EQ(loadFile(R"({"slots": [
      {"id": "slot1", "boardtype": "sfp-io"},
      {"id": "slot2", "boardtype": "hdbnc-io-miob"},
      {"id": "slot3", "boardtype": "ctrl-io"},
      {"id": "slot4", "boardtype": "hdbnc-io", "ports": [{"id": "in[1]", "type": "in"}]},
      {"id": "pwr", "boardtype": "pwr"},
      {"id": "ctrl", "boardtype": "ctrl-12ru"},
      {"id": "slot9", "boardtype": "sfp-io"}]})"),
            0);
  ::testing::internal::CaptureStdout();
  info->updateSlots();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  const auto slots = info->getSlots();
  // The update rewrites entries in place: nothing is added or removed, even for ids that are no
  // slot of this frame.
  ASSERT_EQ(slots.size(), 7u);
  EXPECT_EQ(slots[0].boardType, "hdbnc-io");
  EXPECT_EQ(slots[0].ports.size(), 32u);
  EXPECT_EQ(slots[1].boardType, "hdbnc-io-miob");  // holds the reported "hdbnc-io"
  // No board is reported in slot3 either, but "ctrl-io" is kept, while the "hdbnc-io" of slot4 is
  // blanked and loses its ports.
  EXPECT_EQ(slots[2].boardType, "ctrl-io");
  EXPECT_EQ(slots[3].boardType, "blank");
  EXPECT_TRUE(slots[3].ports.empty());
  EXPECT_EQ(slots[4].boardType, "pwr");
  EXPECT_EQ(slots[5].boardType, "ctrl-12ru");
  EXPECT_EQ(slots[6].boardType, "sfp-io");  // never taken for another slot's board
  EXPECT_NE(printed.find("DeviceInfo::updateSlots - slot1 | hdbnc-io detected \n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("DeviceInfo::updateSlots - slot2 | port audio channels changed \n"), std::string::npos);
  EXPECT_NE(printed.find("DeviceInfo::updateSlots - slot4 | removed \n"), std::string::npos);
  EXPECT_EQ(printed.find("slot9"), std::string::npos);

  // A board in the frame's last slot is always the MIOB variant.
  frame.boards[4] = {"sfp-io", 4};
  ::testing::internal::CaptureStdout();
  info->updateSlots();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(info->getSlots()[3].boardType, "hdbnc-io-miob");
}

TEST_F(Description, AlarmRulesFollowSuppliesFansAndFlags) {
  startFrame(sim::FrameKind::kFR2);
  Registers registers;
  // Sets the status word so that just the given supplies are present, each by its own bit: {1, 2}
  // sets bits 26 and 30, which is 0x44000000. The description reads the status held by the
  // control, so the change counts only after updateStatus().
  const auto supplies = [&](std::initializer_list<int> present) {
    static const int kBits[4] = {26, 30, 18, 22};
    uint32_t word = 0;
    for (int n : present) word |= 1u << kBits[n - 1];
    registers.set(1, word);
    control->updateStatus();
  };
  // State 4 is raised, 0 is quiet, and 2 is the answer where this frame has nothing to judge, as
  // for types 12, 17, 18 and the unknown 99. Type 1 needs two supplies and type 2 needs three.
  // Type 5 looks at which ones are there: {1, 2, 4} raises it and {1, 2, 3} does not.
  struct Case {
    std::initializer_list<int> present;
    uint32_t type;
    uint32_t state;
  } cases[] = {
      {{1}, 1, 4},       {{1, 2}, 1, 0},    {{1, 2}, 2, 4},       {{1, 2, 3}, 2, 0}, {{1, 2, 4}, 5, 4},
      {{1, 2, 3}, 5, 0}, {{1, 2, 3}, 12, 2}, {{1, 2, 3}, 0, 2},   {{}, 18, 2},       {{}, 7, 0},
      {{}, 14, 0},       {{}, 17, 2},        {{}, 99, 2},
  };
  for (const Case& c : cases) {
    supplies(c.present);
    EXPECT_EQ(info->evaluateAlarm(c.type), c.state) << getAlarmName(c.type) << " with " << c.present.size();
  }

  registers.set(512, 0);  // fans 1 and 2 stopped
  control->updateStatus();
  EXPECT_EQ(info->evaluateAlarm(8), 4u);
  EXPECT_EQ(info->evaluateAlarm(9), 0u);

  buildFromHardware();
  // Alarm 14, the first in the list, is shared by the link and the FPGA load flags. The return
  // value tells whether the alarm changed, so clearing one flag while the other is set gives false
  // and leaves state 4.
  EXPECT_TRUE(info->setLinkFailFlag(true));
  EXPECT_EQ(info->getAlarms()[0].state, 4u);
  EXPECT_EQ(info->evaluateAlarm(14), 4u);
  EXPECT_FALSE(info->setFpgaLoadFailFlag(false));  // the link flag still holds it
  EXPECT_TRUE(info->setLinkFailFlag(false));
  EXPECT_EQ(info->getAlarms()[0].state, 0u);

  const int count = int(info->getAlarms().size());
  // The same state again is no change, and an index at the end of the list or below zero is
  // refused.
  EXPECT_TRUE(info->setAlarmState(3, 4));
  EXPECT_FALSE(info->setAlarmState(3, 4));
  EXPECT_FALSE(info->setAlarmState(count, 4));
  EXPECT_FALSE(info->setPsuState(-1, 1));
}

TEST_F(Description, TemperatureLimitsAndSummary) {
  startFrame(sim::FrameKind::kFR2);
  frame.boards = {{1, ioBoard()}, {2, ioBoard()}, {3, ipBoard()}};
  buildFromHardware();
  info->setControllerTemperature(50);
  // The index counts from 0 while the summary text counts from 1, so index 1 is printed as Slot2.
  info->setSlotTemperature(0, 40);
  info->setSlotTemperature(1, 60);
  info->setSlotTemperature(2, 70);

  EXPECT_TRUE(info->setFpgaTemperature(95));
  EXPECT_FALSE(info->setFpgaTemperature(95));
  // Level 0 is the critical limit, reached by the FPGA at 95 but not at 94, and level 1 is the
  // lower, high limit. The temperature alarm follows them with state 4 for critical and 8 for
  // high. An unknown level such as 3 is never exceeded.
  EXPECT_TRUE(info->isTemperatureAbove(0));
  info->setFpgaTemperature(94);
  EXPECT_FALSE(info->isTemperatureAbove(0));
  EXPECT_TRUE(info->isTemperatureAbove(1));
  EXPECT_EQ(info->evaluateAlarm(11), 8u);
  info->setSlotTemperature(1, 80);  // group A above its critical 79
  EXPECT_TRUE(info->isTemperatureAbove(0));
  EXPECT_EQ(info->evaluateAlarm(11), 4u);
  EXPECT_FALSE(info->isTemperatureAbove(3));
  EXPECT_EQ(info->getHottestTemperature(false), 94);

  // The text gives the FPGA value as FC and the controller value as Xilinx, then the hottest and
  // coolest slot of each group. Slot3 is the one IP board, so its 70 stands in both halves; of the
  // other two boards, Slot2 is the hottest and Slot1 the coolest.
  EXPECT_EQ(print(info->createJSONTemperature()),
            R"({"deviceInfo":{"oid":"params.frame.temperature","data":"HIGH: FC = 94 C , Xilinx = 50 C , )"
            R"(Zorvix-IP Slot3 = 70 C, Slot2 = 80 C | LOW: Zorvix-IP Slot3 = 70 C, Slot1 = 40 C"}})");

  // The boards are looked up when the text is built, so the missing IP board shows without a
  // rebuild.
  frame.boards.erase(3);
  const std::string summary = print(info->createJSONTemperature());
  EXPECT_NE(summary.find(", No Zorvix IP found, Slot2 = 80 C | LOW: No Zorvix IP found, Slot1 = 40 C"),
            std::string::npos)
      << summary;
}

TEST_F(Description, BuildersGiveTheExactBodies) {
  startFrame(sim::FrameKind::kFR2);
  buildFromHardware();
  // These values must be set before the table, because the builders run while the table is being
  // initialised.
  info->setPsuState(2, 1);
  info->setAlarmHwNotify(4, 1);
  info->updateSync(0, 1, 0, 0);
  struct Case {
    // Each tree is owned by its row until print() frees it, so a row can be printed once. Bad
    // indexes are answered in two ways: supplies, fans and alarms give "{}", while a reference
    // gives a full body with "None" or 0.
    cJSON* built;
    const char* expected;
  } cases[] = {
      {info->createJSONPsuStatus(2), R"({"deviceInfo":{"oid":"params.frame.psu.2.status","data":1}})"},
      {info->createJSONPsuStatus(4), "{}"},
      {info->createJSONFanParam("fan_state", 1), R"({"deviceInfo":{"oid":"params.frame.fans.1.fan_state","data":1}})"},
      {info->createJSONFanParam("fan_speed_greater_than_min", 9), "{}"},
      {info->createJSONFrameParam("fan_speed_percent", 70),
       R"({"deviceInfo":{"oid":"params.frame.fan_speed_percent","data":70}})"},
      {info->createJSONAlarmParam("type", 2), R"({"deviceInfo":{"oid":"params.frame.alarms.2.type","data":11}})"},
      {info->createJSONAlarmParam("hwnotify", 4), R"({"deviceInfo":{"oid":"params.frame.alarms.4.hwnotify","data":1}})"},
      {info->createJSONAlarmParam("state", 40), "{}"},
      {info->createJSONRefParam("error", 0), R"({"deviceInfo":{"oid":"params.frame.ref.0.error","data":"Format"}})"},
      {info->createJSONRefParam("error", 5), R"({"deviceInfo":{"oid":"params.frame.ref.5.error","data":"None"}})"},
      {info->createJSONRefParam("format", 5), R"({"deviceInfo":{"oid":"params.frame.ref.5.format","data":0}})"},
      {info->createJSONTriggerParam("ref", 0), R"({"deviceInfo":{"oid":"params.frame.triggers.0.ref","data":1}})"},
      {info->createJSONTriggerParam("bogus", 0), R"({"deviceInfo":{"oid":"params.frame.triggers.0.bogus","data":0}})"},
      {info->createJSONDefaultRefStd(3), R"({"deviceInfo":{"oid":"params.frame.default_ref_std","data":3}})"},
      {info->createJSONHVKICardStatus(0), R"({"deviceInfo":{"oid":"params.frame.hvki_cards.0.status","data":1}})"},
      {info->createJSONHVKIAddress(1), R"({"deviceInfo":{"oid":"params.frame.hvki_cards.1.address","data":""}})"},
      {info->createJSONHVKIState(1), R"({"deviceInfo":{"oid":"params.frame.ctrl_two","data":0}})"},
      {info->createJSONDeviceSlotParam("params.frameslots.1.io_port.3.gain", "gain", "slot1", "in[3]", 7),
       R"({"deviceSlot":{"oid":"params.frameslots.1.io_port.3.gain","oidParam":"gain","id":"slot1.in[3]","data":7}})"},
      {info->createJSONAlarmCleared(11), R"({"oid":{"message":"Temperature","active":false,"severity":"OK"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(print(c.built), c.expected);

  ::testing::internal::CaptureStdout();
  // There are two cards, so index 2 builds no state and leaves a message on stdout.
  EXPECT_EQ(print(info->createJSONHVKIState(2)), "null");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error in createJSONHVKIState: bad index:2\n");
}

TEST_F(Description, TriggersAndReferences) {
  startFrame(sim::FrameKind::kFR2);
  Registers registers;
  // This has to come before buildFromHardware(), which takes over the reference as the control
  // last read it.
  registers.set(10, 0x8000 | 25);  // the second reference: locked, 1080i 60
  control->updateStatus();
  buildFromHardware({0x00071100, 0, 33, 0});
  // FR2 lists a single reference and it is the second one of the hardware, so index 0 here reads
  // what register 10 was given.
  EXPECT_EQ(info->getSyncFormat(0), 25u);
  EXPECT_EQ(info->getVideoFormatInfo(0).pixels, 2200);
  EXPECT_TRUE(info->getVideoFormatInfo(0).interlace);
  EXPECT_EQ(info->getVideoFormatInfo(1).name, "");
  // The word comes back as it was read: 0x70000 for custom 7, 0x1000 because the format is 0, and
  // 0x100 for reference 1.
  EXPECT_EQ(info->getTriggerWord(0), 0x71100u);  // {ref 1, format 0, custom 7}
  info->setTriggerField(2, "custom", 7);
  info->setTriggerField(2, "ref", 0);
  // With a format other than 0 the custom number stays out of the word, although the field keeps
  // it.
  EXPECT_EQ(info->getTriggerWord(2), 33u);  // {ref 0, format 33, custom 7}
  EXPECT_EQ(info->getTriggerWord(4), 0u);
  EXPECT_EQ(info->getTriggerFields(0).detected, 25u);

  CJSONPtr zero(cJSON_CreateNumber(0)), two(cJSON_CreateNumber(2));
  EXPECT_TRUE(info->setTriggerParam(0, "ref", zero.get()));
  EXPECT_EQ(info->getTriggerField(0, "detected"), 25u);  // the format of the new reference
  EXPECT_FALSE(info->setTriggerParam(0, "ref", two.get()));
  EXPECT_FALSE(info->setTriggerParam(0, "ref", zero.get()));
  // One entry: the refused reference 2 and the repeated 0 told the owner nothing.
  EXPECT_EQ(owner.mismatches(), std::vector<bool>{false});  // only on the 5-RU frame

  info->resetTriggerRefs();
  EXPECT_EQ(info->getTriggerField(0, "ref"), 1u);

  // The detected format goes to every trigger that follows the reference,
  // and no send happens with the description locked.
  std::vector<bool> lockedDuringSend;
  // Asks for the lock from a second thread at each send. If the sender still held it,
  // getTriggerCount() could not return and the wait would run out, which is recorded as true.
  owner.onSend = [&] {
    auto other = std::async(std::launch::async, [&] { return info->getTriggerCount(); });
    lockedDuringSend.push_back(other.wait_for(std::chrono::seconds(20)) != std::future_status::ready);
  };
  // After the reset the triggers follow reference 1. Moving trigger 1 to reference 0 leaves 0, 2
  // and 3, hence three sends, and trigger 1 keeps its 25.
  info->setTriggerField(1, "ref", 0);
  EXPECT_TRUE(info->notifyTriggerDetected(1, 24));
  EXPECT_EQ(owner.sent().size(), 3u);
  EXPECT_EQ(owner.sent()[0], R"({"deviceInfo":{"oid":"params.frame.triggers.0.detected","data":24}})");
  EXPECT_EQ(lockedDuringSend, std::vector<bool>(3, false));
  EXPECT_EQ(info->getTriggerField(1, "detected"), 25u);
  EXPECT_FALSE(info->notifyTriggerDetected(7, 24));

  EXPECT_TRUE(info->updateSync(0, 0, 3, 5));
  EXPECT_EQ(info->getSyncErrorText(0), "Lines | Pixels");
  // There is no reference 3, so nothing is stored and its error text stays "None".
  EXPECT_FALSE(info->updateSync(3, 0, 3, 5));
  EXPECT_EQ(info->getSyncErrorText(3), "None");
}

TEST_F(Description, HvkiDetailsChangeOnlyWhenTheCardsDo) {
  startFrame(sim::FrameKind::kFR2);
  MasterSystemDetails details;
  // The two cards differ in their address and in the second flag; that flag makes the primary
  // state 1 and the secondary state 2.
  details.primary = {"10.0.0.5", true, true, "2.1"};
  details.secondary = {"10.0.0.6", true, false, "2.1"};
  ::testing::internal::CaptureStdout();
  const auto cards = info->buildHvkiDetails(details);
  EXPECT_TRUE(info->setHvkiDetails(cards));
  const auto again = info->buildHvkiDetails(details);
  // The same details build equal cards, so nothing is stored and no change is reported.
  EXPECT_FALSE(info->setHvkiDetails(again));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(cards.first.state, 1);
  EXPECT_EQ(cards.second.state, 2);
  EXPECT_EQ(cards.second.slot, 1);
  EXPECT_NE(printed.find("HVKI updated: {\"slot\":0,\"state\":1,\"serial\":\"\",\"ipaddr\":\"10.0.0.5\""),
            std::string::npos);
  EXPECT_NE(printed.find("HVKIs changed: OLD={\"slot\":0,\"state\":1,\"serial\":\"\",\"ipaddr\":\"\""),
            std::string::npos);
  EXPECT_EQ(print(info->createJSONHVKIAddress(0)),
            R"({"deviceInfo":{"oid":"params.frame.hvki_cards.0.address","data":"10.0.0.5"}})");

  details.secondary = {};
  ::testing::internal::CaptureStdout();
  // A card without details keeps its slot number 1 and gets state 0.
  EXPECT_EQ(info->buildHvkiDetails(details).second, HvkiCardInfo(1, 0));
  ::testing::internal::GetCapturedStdout();
}

TEST_F(Description, GroupsTablesAndForwardersAnswerUnderTheLock) {
  startFrame(sim::FrameKind::kFR1);
  frame.boards = {{1, ioBoard()}, {2, ioBoard()}};
  buildFromHardware();
  // Starts from a value that is no expected group, to show that the call writes it.
  int group = 9;
  std::string kind;
  // One port stands for its group: in[8] also sets 7, 9 and 10, and the call reports group 1 of
  // kind "in". The other group checked here is 13 to 16. False means that nothing changed, or that
  // the port has no group.
  EXPECT_TRUE(info->applyPortParamToGroup("slot1", "in[8]", "gearbox", 1, group, kind));
  EXPECT_EQ(group, 1);
  EXPECT_EQ(kind, "in");
  for (int port : {7, 8, 9, 10}) EXPECT_EQ(info->getPortIntParam("slot1", "in[" + std::to_string(port) + "]", "gearbox"), 1);
  EXPECT_NE(info->getPortIntParam("slot1", "in[11]", "gearbox"), 1);
  EXPECT_FALSE(info->applyPortParamToGroup("slot1", "in[8]", "gearbox", 1, group, kind));  // unchanged
  EXPECT_FALSE(info->applyPortParamToGroup("slot1", "in[5]", "gearbox", 1, group, kind));  // no group
  EXPECT_FALSE(info->applyPortParamToGroup("slot1", "AUXA-in[1]", "gearbox", 1, group, kind));
  EXPECT_FALSE(info->applyPortParamToGroup("slot7", "in[8]", "gearbox", 1, group, kind));
  EXPECT_TRUE(info->getPortGroup(5).empty());
  EXPECT_TRUE(info->getPortGroup(17).empty());
  EXPECT_EQ(info->getPortGroup(14), (std::vector<int>{13, 14, 15, 16}));

  info->setHeadFormat("slot1.head1", 163);
  EXPECT_EQ(info->getHeadFormat("slot1.head1"), 163);
  EXPECT_EQ(info->getHeadFormat("slot1.head2"), 0);

  // The channel arrives as the text "ch3" and is read back by the number 3.
  EXPECT_TRUE(info->applyPortParam("slot1", "in[2]", "ch3", "delay", 40));
  EXPECT_EQ(info->getChannelValue("slot1", "in[2]", 3), 40);
  EXPECT_EQ(info->getChannelValue("slot7", "in[2]", 3), 0);

  // An AUX card configured later gets its ports once the tables are updated.
  EXPECT_TRUE(info->setAuxCardType("slot2", 0, "CX-TR-SD3"));
  // Setting the card type does not make the ports; this update does. The second call finds nothing
  // left to add and returns false.
  EXPECT_TRUE(info->updatePortTables(false));
  EXPECT_EQ(info->getSlots()[1].auxPorts.size(), 2u);
  EXPECT_FALSE(info->updatePortTables(false));
}

// Every thread that uses the description at once: loads and slot rebuilds
// against saves, views and the scanners' setters. Without one lock over all
// of it the rebuilds free what the others read (the sanitizer build shows it).
TEST_F(Description, LoadsRebuildsSavesAndScannersRunTogether) {
  startFrame(sim::FrameKind::kFR2);
  frame.boards = {{1, ioBoard()}, {2, ioBoard()}, {4, ioBoard()}};
  buildFromHardware();
  // The loading thread needs a file from its first turn, as load() fails without one.
  ASSERT_EQ(info->save(true), 0);
  // Written by two threads, hence atomic. Failures are collected here and checked after the
  // threads have joined.
  std::atomic<bool> failed{false};
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      if (info->load() != 0) failed = true;
      info->updateSlots();
      info->updatePortTables(true);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 30; ++i) {
      if (info->save(true) != 0) failed = true;
    }
  });
  threads.emplace_back([&] {
    // Goes through the four slots, with temperatures up to 89 so that the limits are crossed while
    // the alarm is evaluated.
    for (int i = 0; i < 200; ++i) {
      info->setSlotTemperature(i % 4, i % 90);
      cJSON_Delete(info->createJSONTemperature());
      info->evaluateAlarm(11);
      info->setPortStringParam("slot1", "in[1]", "video_signal", "1080i 50");
      info->getPortVideoFormat("slot1", "in[1]");
      info->getSlotIndex("slot2");
      info->setAlarmState(i % 12, i % 3);
    }
  });
  for (auto& thread : threads) thread.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(failed);
  // A fresh description must be able to read whatever the last save left.
  info = makeDescription();
  EXPECT_EQ(info->load(), 0);
}

// A save cut off at any point by SIGKILL leaves the file or its ".old" copy
// whole, and a later start-up loads one of the values that were saved.
TEST_F(Description, KilledDuringSavesTheFileOrItsCopyStillLoads) {
  startFrame(sim::FrameKind::kFR2);
  frame.boards = {{1, ioBoard()}, {2, ioBoard()}, {3, ioBoard()}, {4, ioBoard()}};
  buildFromHardware();
  for (int round = 0; round < 8; ++round) {
    // The child writes one byte after each finished save, so the parent knows how many are
    // complete and its kill falls at an arbitrary point after that.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      // Counts from 1, so a loaded value below 1 cannot have come from one of these saves. The
      // child leaves through _exit alone and so never runs the parent's test code or exit
      // handlers.
      for (int i = 1;; ++i) {
        info->setDefaultRefStd(i);
        if (info->save(true) != 0) _exit(3);
        if (write(ready[1], "s", 1) != 1) _exit(4);
      }
    }
    // The parent must close its own write end. Otherwise read() would wait for ever if the child
    // ended early, instead of returning 0 and letting the count fall short.
    close(ready[1]);
    char byte;
    // Waits for one, two or three saves depending on the round, so at least one whole file exists
    // before the kill.
    int saves = 0;
    while (saves < 1 + round % 3 && read(ready[0], &byte, 1) == 1) ++saves;
    kill(child, SIGKILL);
    EXPECT_EQ(saves, 1 + round % 3);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells the kill apart from a child that gave up by itself with code 3 or 4.
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    close(ready[0]);

    // The saves of the child changed its own copy of info, so only a new description shows what is
    // really on disk.
    auto restarted = makeDescription();
    ASSERT_EQ(restarted->load(), 0) << "round " << round;
    EXPECT_GE(restarted->getDefaultRefStd(), 1);
    EXPECT_EQ(restarted->getSlots().size(), 4u);
  }
}

}  // namespace
}  // namespace zorvix::deviceinfo::testing
