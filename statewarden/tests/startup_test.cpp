// The command line and the device label kept in /zelk/etc/deviceName.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"
#include "statewarden/DeviceLabel.h"
#include "statewarden/StatewardenOptions.h"

using namespace statewarden;
using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

// Parses the arguments; the exit code and what was written for the user.
int parse(std::vector<std::string> args, StatewardenOptions& options, std::string& text) {
  // The program name must go in before the pointers are collected: inserting later could move the
  // strings and leave argv pointing at freed memory.
  args.insert(args.begin(), "statewarden");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The closing null is part of argv but not of the count, which is taken from args.
  argv.push_back(nullptr);
  std::FILE* err = std::tmpfile();
  const int rc = parseOptions(static_cast<int>(args.size()), argv.data(), options, err);
  // The messages were written to the same stream, so it has to be rewound before reading. Longer
  // lines than the buffer arrive in pieces and are joined again.
  std::rewind(err);
  text.clear();
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, err)) text += buffer;
  std::fclose(err);
  return rc;
}

}  // namespace

TEST(StatewardenOptions, ParsesTheFrameAndTheTestOptions) {
  StatewardenOptions o;
  std::string text;
  // The result -1 means carry on and run; 0 and 1 are exit codes, for help and for a usage error.
  // The same options object serves all the calls below, so only the return code and the text are
  // checked after this first group.
  EXPECT_EQ(parse({"-v", "-b", "-p", "remote", "--bus-port", "15001", "--scan-period", "20"}, o, text), -1);
  EXPECT_EQ(o.prefix, "remote");
  EXPECT_EQ(o.busPort, 15001);
  EXPECT_EQ(o.scanPeriod.count(), 20);
  EXPECT_FALSE(o.daemon);

  EXPECT_EQ(parse({"-h"}, o, text), 0);
  EXPECT_EQ(text.rfind("statewarden.\nexample usage: statewarden [options]\noptions:\n", 0), 0u);
  EXPECT_NE(text.find("  -p --prefix <prefix_string>  Also listen for this prefix - for tunnelling state requests\n"),
            std::string::npos);

  EXPECT_EQ(parse({"-p"}, o, text), 1);
  EXPECT_EQ(text, "statewarden: option `-p' requires an argument. Try --help.\n");
  EXPECT_EQ(parse({"-x"}, o, text), 1);
  EXPECT_EQ(text, "statewarden: option `-x' is invalid. Try --help.\n");
  EXPECT_EQ(parse({"--bus-prot", "5"}, o, text), 1);
  EXPECT_EQ(text, "statewarden: option `--bus-prot' is invalid. Try --help.\n");
  EXPECT_EQ(parse({"--prefix"}, o, text), 1);
  EXPECT_EQ(text, "statewarden: option `--prefix' requires an argument. Try --help.\n");
  // Both numbers lie just outside their range: 70000 is above the last port, and 0 is below the
  // shortest period. The upper limit of 86400000 ms is one day.
  EXPECT_EQ(parse({"--bus-port", "70000"}, o, text), 1);
  EXPECT_EQ(text, "statewarden: --bus-port: '70000' is not a port from 1 to 65535\n");
  EXPECT_EQ(parse({"--scan-period", "0"}, o, text), 1);
  EXPECT_EQ(text, "statewarden: --scan-period: '0' is not a number of milliseconds from 1 to 86400000\n");
  EXPECT_EQ(parse({"--bus-port"}, o, text), 1);
  EXPECT_EQ(text, "statewarden: --bus-port: needs a value\n");
}

TEST(DeviceLabel, LabelOfThisControllerIsWrittenWhenItDiffers) {
  ScratchRoot root;
  LogCapture log;
  // The address text is cached for the whole process, so it is dropped before this test's file is
  // read and again at the end, or the next test would see this controller's address.
  clearHostMacTextCache();
  root.write("/sys/class/net/eth0/address", "00:11:22:33:44:ff\n");
  // The address without colons, 0011223344ff, is matched against the port up to its dot, so the
  // third entry wins. The entry without a label is passed over.
  root.write(kDeviceLabelsPath,
             R"([{"port":"aabbccddeeff.1","label":"Other"},{"port":"x"},{"port":"0011223344ff.2","label":"Frame A"}])");
  root.write(kDeviceNamePath, "Old\nsecond line\n");
  const std::string label = findDeviceLabel();
  EXPECT_EQ(label, "Frame A");
  syncDeviceNameFile(label);
  // Only the first line, "Old", is compared and logged, but the whole file is replaced, so the
  // second line goes too.
  EXPECT_EQ(root.read(kDeviceNamePath), "Frame A");
  EXPECT_TRUE(log.contains("*DEBUG* Update UI Device Name: old[Old] new[Frame A]"));

  log.clear();
  syncDeviceNameFile(label);
  EXPECT_FALSE(log.contains("Update UI Device Name")) << "an equal name is left alone";
  clearHostMacTextCache();
}

TEST(DeviceLabel, ALabelThatIsNotOneLineIsRefused) {
  ScratchRoot root;
  LogCapture log;
  clearHostMacTextCache();
  root.write("/sys/class/net/eth0/address", "00:11:22:33:44:ff\n");
  // Inside the raw string the \n is a JSON escape, so the decoded label has a real line break. The
  // port has no dot suffix here and still matches, as the logged refusal shows.
  root.write(kDeviceLabelsPath, R"([{"port":"0011223344ff","label":"Frame A\nEXTRA=1"}])");
  root.write(kDeviceNamePath, "Old");
  EXPECT_EQ(findDeviceLabel(), "");
  EXPECT_TRUE(log.contains("not one line of text"));

  root.write(kDeviceLabelsPath, "not json");
  EXPECT_EQ(findDeviceLabel(), "");
  // Looking up a label never touches the name file; only syncDeviceNameFile writes it, and it is
  // not called here.
  EXPECT_EQ(root.read(kDeviceNamePath), "Old");
  clearHostMacTextCache();
}
