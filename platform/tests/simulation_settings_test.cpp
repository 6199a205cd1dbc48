// The simulation's environment settings: accepted forms, bad values named in
// one line, and nothing honoured outside a path root.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/SimulationSettings.h"

namespace {

using zorvix::readSimulationSettings;
using zorvix::SimulationSettingsError;

// Environment variables outlive a test, so the four settings are cleared before and after each
// one. The tests also call SetUp() in mid-course to start again from nothing.
class SimulationSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZORVIX_ROOT", "ZORVIX_SIMULATED", "ZORVIX_SEM_KEY_BASE", "ZORVIX_FOREGROUND"})
      ::unsetenv(name);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(SimulationSettings, AreReadUnderARootOnly) {
  ::setenv("ZORVIX_SIMULATED", "1", 1);
  ::setenv("ZORVIX_SEM_KEY_BASE", "0x5000", 1);
  ::setenv("ZORVIX_FOREGROUND", "1", 1);
  // All three values are valid, so only the missing root can be the reason they are ignored.
  auto settings = readSimulationSettings();
  EXPECT_FALSE(settings.simulated);
  EXPECT_FALSE(settings.semKeyBase);
  EXPECT_FALSE(settings.foreground);
  ::setenv("ZORVIX_ROOT", "/", 1);
  EXPECT_FALSE(readSimulationSettings().simulated) << "the root \"/\" is the frame itself";
  ::setenv("ZORVIX_ROOT", "/tmp/scratch", 1);
  settings = readSimulationSettings();
  EXPECT_TRUE(settings.simulated);
  // The 0x prefix is understood, so the base is 20480 and not 5000.
  EXPECT_EQ(settings.semKeyBase, 0x5000);
  EXPECT_TRUE(settings.foreground);
}

TEST_F(SimulationSettings, BadValuesAreNamedInOneLine) {
  ::setenv("ZORVIX_ROOT", "/tmp/scratch", 1);
  // A switch takes neither words nor 2. A key base must be above zero, free of trailing letters
  // and within range, which 99999999999 exceeds.
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"ZORVIX_SIMULATED", "yes"}, {"ZORVIX_SIMULATED", "2"},   {"ZORVIX_SEM_KEY_BASE", "abc"},
      {"ZORVIX_SEM_KEY_BASE", "0"}, {"ZORVIX_SEM_KEY_BASE", "-4"}, {"ZORVIX_SEM_KEY_BASE", "12x"},
      {"ZORVIX_SEM_KEY_BASE", "99999999999"}, {"ZORVIX_FOREGROUND", "true"},
  };
  for (const auto& c : cases) {
    // Drops the previous row's bad value; otherwise the error could name that variable instead of
    // this one.
    SetUp();
    ::setenv("ZORVIX_ROOT", "/tmp/scratch", 1);
    ::setenv(c.name, c.value, 1);
    try {
      readSimulationSettings();
      // Reached only if nothing was thrown, since a throw leaves the block at the call above.
      ADD_FAILURE() << c.name << "=" << c.value << " was accepted";
    } catch (const SimulationSettingsError& e) {
      const std::string line = e.what();
      EXPECT_NE(line.find(std::string(c.name) + "=\"" + c.value + "\""), std::string::npos) << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }
  SetUp();
  ::setenv("ZORVIX_ROOT", "/tmp/scratch", 1);
  ::setenv("ZORVIX_SIMULATED", "0", 1);
  ::setenv("ZORVIX_SEM_KEY_BASE", "", 1);
  const auto settings = readSimulationSettings();
  // A plain 0 is a valid way to say off, unlike the 2 refused above.
  EXPECT_FALSE(settings.simulated);
  EXPECT_FALSE(settings.semKeyBase);
}

}  // namespace
