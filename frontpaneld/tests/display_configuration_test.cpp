// The panel's LED settings file: presets, defaults and what a file may change.
#include <gtest/gtest.h>

#include "common/util/Utilities.h"
#include "frontpaneld/DisplayConfiguration.h"
#include "frontpaneld/hardware/FrontPanel.h"
#include "platform/testing/ScratchRoot.h"
#include "sim/frontpanel/FrontPanelModel.h"

namespace zorvix::frontpanel {
namespace {

using testkit::ScratchRoot;

// A path as the frame sees it; the tests reach it through ScratchRoot, which keeps its files under
// a folder of its own.
const char* const kFile = "/zelk/etc/displayConfiguration.json";

// Loads the settings object itself, without the "displayConfiguration" wrapper a file has. It
// starts from a fresh object, so a key that is refused shows up as its preset value.
DisplayConfiguration loaded(const std::string& content) {
  DisplayConfiguration configuration;
  CJSONPtr json = parseCJSONPtr(content);
  EXPECT_EQ(configuration.loadFromJSON(json.get()), 0) << content;
  return configuration;
}

// Each case gives one snippet and what must come of it. The periods expected are all divisors of
// 60, mostly the nearest one not above the input: 7 gives 6, 14 gives 12, 59 gives 30. Size alone
// does not decide, as 61 gives 60 but 45000 gives 30. A negative number gives 60, whereas a string
// is ignored and leaves the preset 10.
TEST(DisplayConfiguration, WhatAFileMayChange) {
  struct Case {
    const char* json;
    std::function<void(const DisplayConfiguration&)> check;
  } cases[] = {
      {R"({"wavePeriod": 45000})", [](const auto& c) { EXPECT_EQ(c.wavePeriod(), 30u); }},
      {R"({"wavePeriod": 7})", [](const auto& c) { EXPECT_EQ(c.wavePeriod(), 6u); }},
      {R"({"wavePeriod": 59})", [](const auto& c) { EXPECT_EQ(c.wavePeriod(), 30u); }},
      {R"({"wavePeriod": 60})", [](const auto& c) { EXPECT_EQ(c.wavePeriod(), 60u); }},
      {R"({"wavePeriod": 61})", [](const auto& c) { EXPECT_EQ(c.wavePeriod(), 60u); }},
      {R"({"wavePeriod": 3})", [](const auto& c) { EXPECT_EQ(c.wavePeriod(), 3u); }},
      {R"({"wavePeriod": 14})", [](const auto& c) { EXPECT_EQ(c.wavePeriod(), 12u); }},
      {R"({"wavePeriod": -1})", [](const auto& c) { EXPECT_EQ(c.wavePeriod(), 60u); }},
      {R"({"wavePeriod": "12"})", [](const auto& c) { EXPECT_EQ(c.wavePeriod(), 10u); }},
      {R"({"waveLedIntensity": 4, "waveLedSelect": -1})",
       [](const auto& c) {
         // 4 and -1 lie just outside the accepted ranges, so the presets 2 and 1 remain.
         EXPECT_EQ(c.waveLedIntensity(), 2);
         EXPECT_EQ(c.waveLedSelect(), 1);
       }},
      {R"({"waveLedIntensity": 3, "waveLedSelect": 4})",
       [](const auto& c) {
         // The highest values accepted, 3 and 4, next to the refused 4 above and 5 below.
         EXPECT_EQ(c.waveLedIntensity(), 3);
         EXPECT_EQ(c.waveLedSelect(), 4);
       }},
      {R"({"waveLedIntensity": 1.5, "waveLedSelect": 5})",
       [](const auto& c) {
         // 1.5 must be refused, not cut down to 1, which is why the preset 2 is expected.
         EXPECT_EQ(c.waveLedIntensity(), 2);
         EXPECT_EQ(c.waveLedSelect(), 1);
       }},
      {R"({"waveColor": [10, 20]})", [](const auto& c) { EXPECT_EQ(c.waveColour(), (RgbColour{0, 255, 255})); }},
      {R"({"waveColor": [10, 20, "x"]})", [](const auto& c) { EXPECT_EQ(c.waveColour(), (RgbColour{0, 255, 255})); }},
      {R"({"waveColor": [10, 20, 30, 40]})", [](const auto& c) { EXPECT_EQ(c.waveColour(), (RgbColour{10, 20, 30})); }},
      {R"({"waveColor": [300, 0, 0]})", [](const auto& c) { EXPECT_EQ(c.waveColour(), (RgbColour{300, 0, 0})); }},
      {R"({"activeEthernetColor": [1, 2, 3], "standbyEthernetColor": [4, 5, 6], "startingUpColor": [7, 8, 9]})",
       [](const auto& c) {
         EXPECT_EQ(c.activeEthernetColour(), (RgbColour{1, 2, 3}));
         EXPECT_EQ(c.standbyEthernetColour(), (RgbColour{4, 5, 6}));
         EXPECT_EQ(c.startingUpColour(), (RgbColour{7, 8, 9}));
       }},
  };
  for (const auto& c : cases) {
    // Names the snippet in any failure, as all cases share the same loop.
    SCOPED_TRACE(c.json);
    c.check(loaded(c.json));
  }
  DisplayConfiguration configuration;
  EXPECT_EQ(configuration.loadFromJSON(nullptr), -1);
}

// The settings keep 300 as it was read, and the limit applies on the way to the LED driver. The
// register must hold 255; keeping just the low byte would give 300 - 256 = 44, a dim LED instead
// of a full one.
TEST(DisplayConfiguration, AStoredComponentAboveAByteLightsFully) {
  sim::FrontPanelModel model;
  I2cDevPanelBus bus(model.openI2c());
  FrontPanel panel(bus, kFrame2RU);
  const DisplayConfiguration configuration = loaded(R"({"waveColor": [300, 0, 0]})");
  panel.setWaveLedColour(configuration.waveLedSelect(), configuration.waveColour());
  EXPECT_EQ(model.deviceRegister(0x38, 0x52), 0xFF);
}

TEST(DisplayConfiguration, WithoutAFileTheDefaultsAreSaved) {
  ScratchRoot root;
  testkit::makeDirs(root.path("/zelk"));
  DisplayConfiguration configuration;
  // With no file the load must report failure, since that result is what makes the daemon choose
  // the defaults.
  EXPECT_NE(configuration.load(), 0);
  // The defaults differ from the presets of a fresh object: the wave colour becomes 0,200,255
  // instead of 0,255,255, the breaker white instead of red, and the period 12 instead of 10.
  configuration.setDefaults();
  ASSERT_EQ(configuration.save(true), 0);
  CJSONPtr saved = parseCJSONPtr(root.read(kFile));
  ASSERT_TRUE(saved) << root.read(kFile);
  // Compared as text, so the order of the keys is checked along with their values.
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(saved.get(), "displayConfiguration")),
            R"({"activeEthernetColor":[0,255,255],"standbyEthernetColor":[0,4,4],"waveColor":[0,200,255],)"
            R"("waveBreakerColor":[255,255,255],"wavePeriod":12,"waveLedIntensity":2,"waveLedSelect":1,)"
            R"("startingUpColor":[200,200,0]})");
}

TEST(DisplayConfiguration, AFileWithOneKeyKeepsThePresetsForTheRest) {
  ScratchRoot root;
  // The single key differs from its preset of 1, which shows that the file was read; every other
  // value saved below must be a preset, not one from setDefaults.
  root.write(kFile, R"({"version": 1, "displayConfiguration": {"waveLedSelect": 0}})");
  DisplayConfiguration configuration;
  ASSERT_EQ(configuration.load(), 0);
  ASSERT_EQ(configuration.save(true), 0);
  CJSONPtr saved = parseCJSONPtr(root.read(kFile));
  ASSERT_TRUE(saved);
  EXPECT_EQ(jsonToString(cJSON_GetObjectItem(saved.get(), "displayConfiguration")),
            R"({"activeEthernetColor":[0,255,255],"standbyEthernetColor":[0,4,4],"waveColor":[0,255,255],)"
            R"("waveBreakerColor":[255,0,0],"wavePeriod":10,"waveLedIntensity":2,"waveLedSelect":0,)"
            R"("startingUpColor":[200,200,0]})");

  // Selection 0 keeps the wave LEDs of a small frame dark after a re-initialisation.
  sim::FrontPanelModel model;
  I2cDevPanelBus bus(model.openI2c());
  FrontPanel panel(bus, kFrame1RU);
  // Lights the LEDs first, so that the zeros checked below come from the re-initialisation and not
  // from registers that were never written.
  panel.setWaveLedColour(kBothGroups, 9, 9, 9);
  panel.reinitPeripherals(configuration);
  for (int reg = 0x50; reg < 0x56; ++reg) EXPECT_EQ(model.deviceRegister(0x38, reg), 0) << reg;
  EXPECT_EQ(model.deviceRegister(0x38, 0x43), 0xC2);
}

}  // namespace
}  // namespace zorvix::frontpanel
