// The 5-RU frame: its fans, supplies and backplane sit behind the link, so
// these tests run QSLIDaemon over the simulated boards.
#include <gtest/gtest.h>

#include "zorvixrouter/deviceinfo/tests/DescriptionFixture.h"
#include "zorvixrouter/deviceinfo/tests/IpStreamTable.h"
#include "zorvixrouter/hardware/tests/HardwareFixture.h"

namespace zorvix::deviceinfo::testing {
namespace {

// Brings up a simulated FR5 with both references locked, detects it, then makes a description over
// it. The members are destroyed in reverse order, so info goes first, while the control, frame and
// owner it was given pointers to still exist.
class FiveRuDescription : public router::testing::SimulatedFrame {
 protected:
  void SetUp() override {
    startFrame(sim::FrameKind::kFR5);
    root.write("/media/mmcblk0p1/data/.keep", "");
    {
      Registers registers;
      registers.set(8, 0x8000 | 24);   // reference 0: locked, 1080i 50
      registers.set(10, 0x8000 | 89);  // reference 1: locked, 1080i 59.94
    }
    control = std::make_unique<router::ZorvixFrameControlInterface>(link.get(), quickFrameControl());
    ASSERT_EQ(control->open(), 0);
    ::testing::internal::CaptureStdout();
    const int detected = control->DetectFrameInfo();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(detected, 0);
    // The clock is a variable the test can move, so a minute passes without waiting.
    frameControlNow() += std::chrono::minutes(1);
    frame.frameId = control->frameId();
    // Board 9 fills the "flex" slot, which getSlots() lists ahead of slot1.
    frame.boards = {{1, ioBoard()}, {9, {"aux-io", 1}}};
    info = makeDescription();
  }

  std::unique_ptr<DeviceInfo> makeDescription() {
    auto description = std::make_unique<DeviceInfo>(DeviceInfo::kDefaultPath, control.get(), &owner);
    description->attachFrame(&frame);
    return description;
  }

  RecordingOwner owner;
  FakeFrame frame;
  std::unique_ptr<router::ZorvixFrameControlInterface> control;
  std::unique_ptr<DeviceInfo> info;
};

TEST_F(FiveRuDescription, BuiltFromHardwareDecodesTriggerWordsAndListsFanModules) {
  info->resetAuxInfo();
  info->resetAudioInfo();
  ::testing::internal::CaptureStdout();
  // The first word is custom 5 from bit 16 up, reference 0 and format 0x21 = 33. The second is
  // custom 5, reference 1 in bit 8 and format 0.
  info->loadDetectedHardware({0x00050021, 0x00051100, 0, 0});
  ::testing::internal::GetCapturedStdout();

  std::vector<uint32_t> types;
  for (const Alarm& alarm : info->getAlarms()) types.push_back(alarm.type);
  // Types 9, 10 and 18 take places that hold zeros on FR1; the list keeps 13 entries on both.
  EXPECT_EQ(types, (std::vector<uint32_t>{14, 17, 11, 1, 16, 15, 7, 8, 9, 10, 18, 0, 0}));
  ASSERT_EQ(info->getFans().size(), 15u);
  EXPECT_EQ(info->getFans()[0].name, "Slot 1 Front");
  EXPECT_EQ(info->getPsus()[3].state, 1);

  ASSERT_EQ(info->getSyncCount(), 2);
  EXPECT_EQ(info->getSyncFormat(1), 89u);
  const Trigger first = info->getTriggerFields(0);
  EXPECT_EQ(first.ref, 0u);
  EXPECT_EQ(first.format, 33u);
  EXPECT_EQ(first.custom, 5u);
  EXPECT_EQ(first.detected, 24u);
  const Trigger second = info->getTriggerFields(1);
  EXPECT_EQ(second.ref, 1u);
  EXPECT_EQ(second.format, 0u);
  EXPECT_EQ(second.custom, 5u);
  EXPECT_EQ(second.detected, 89u);
  EXPECT_EQ(info->getTriggerFields(2).ref, 0u);

  const auto slots = info->getSlots();
  ASSERT_EQ(slots.size(), 9u);
  EXPECT_EQ(slots[0].id, "flex");
  EXPECT_EQ(slots[0].boardType, "aux-io");
  EXPECT_EQ(slots[1].boardType, "hdbnc-io");
  EXPECT_EQ(slots[8].id, "slot8");
  EXPECT_EQ(slots[8].boardType, "blank");  // no "miob" rule on this frame
  // The index is not the position in getSlots(): slot1 stands at 1 there but answers 2, and flex
  // stands at 0 but answers 1. Notification paths use this index.
  EXPECT_EQ(info->getSlotIndex("slot1"), 2);
  EXPECT_EQ(info->getSlotIndex("flex"), 1);

  // Trigger 0 detected 24 (a 50 Hz family): format 48 suits it, 33 does not.
  EXPECT_TRUE(info->isRefFormatMismatch());
  CJSONPtr format48(cJSON_CreateNumber(48));
  EXPECT_TRUE(info->setTriggerParam(0, "format", format48.get()));
  EXPECT_FALSE(info->isRefFormatMismatch());
  EXPECT_EQ(owner.mismatches(), std::vector<bool>{false});

  EXPECT_EQ(info->evaluateAlarm(1), 0u);   // four supplies
  EXPECT_EQ(info->evaluateAlarm(19), 2u);  // "FAN 6": five fan modules
}

TEST_F(FiveRuDescription, OneReferenceInTheFileBecomesTwo) {
  root.write(kFilePath, R"({"version": 1, "deviceInfo": {"ref": [{"state": 0, "format": 24}]}})");
  ASSERT_EQ(info->load(), 0);
  const auto syncs = info->getSyncs();
  ASSERT_EQ(syncs.size(), 2u);
  // The entry from the file keeps its own values, although the hardware has that reference locked.
  // The added one takes state and format 89 from the second reference of the frame.
  EXPECT_EQ(syncs[0].state, 0u);
  EXPECT_EQ(syncs[1].state, 1u);
  EXPECT_EQ(syncs[1].format, 89u);
}

TEST_F(FiveRuDescription, StreamRequestsOfAnIpBoardInSlotOne) {
  // The boards must be replaced before loadDetectedHardware, which takes the slot's board from
  // them. Index 2 below is what slot1 answers on this frame.
  frame.boards = {{1, ipBoard()}};
  info->resetAuxInfo();
  info->resetAudioInfo();
  ::testing::internal::CaptureStdout();
  info->loadDetectedHardware({});
  ::testing::internal::GetCapturedStdout();
  expectStreamTable(*info, frame, owner, 2);
}

}  // namespace
}  // namespace zorvix::deviceinfo::testing
