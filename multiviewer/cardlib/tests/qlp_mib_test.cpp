/*
 * Checks the text generated from a card's parameter model: an SNMP MIB module and a C header of
 * OIDs. The fixture defines sample parameters in slot 1, gives some of them MIB texts and
 * publishes the slot. The tests print into memory and look for exact fragments, so padding, commas
 * and line breaks count as much as names. One test also hands the module to smilint. Model, binary
 * and parameter store are shared by the process, so the fixture resets them after each test.
 */
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/QlpBinary.h"
#include "multiviewer/cardlib/QlpMib.h"
#include "multiviewer/cardlib/QlpModel.h"
#include "platform/testing/ScratchRoot.h"

namespace {

// The text and size of a memstream are only settled by fclose, so the copy is made after it. The
// buffer belongs to the caller and is released with free. The argument is a plain function
// pointer: a lambda fits only if it captures nothing.
std::string captured(void (*print)(FILE*)) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  print(out);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

// A sample card: a range, a choice list with a label that starts with a
// digit, a string with suggested choices, an alarm table, a parameter that is
// only an object, and one that is neither.
class Mib : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("cardtest", 0, LOG_LOCAL6, 7);
    param_set_current_slot(1);
    qlp_mib_init("mvc", "42");
    // A label without a number takes the value after the one before it: off is 0, 2nd source is 1,
    // and the 5 moves on-air to 5.
    qlp_param* tally = qlp_param_new(1, 0x6000, "Tally 0 State", QLP_INT16, 2, 1, 0, 0, 0,
                                     qlp_constraint_int_choice({"off", "2nd source", 5, "on-air"}));
    // Only the digits at the end show up in the module, as the object's number: mvcObj7 becomes {
    // mvcProductEntry 7 }. The printed name comes from the prefix and the parameter's own name.
    qlp_param_set_mib_object(tally, "mvcObj7");
    qlp_param_set_mib_notification(tally, "n:3");
    qlp_param_set_description(tally, "the tally of head 0");
    qlp_param* gain = qlp_param_new(1, 0x6001, "Gain (dB)", QLP_INT32, 4, 0, 0, 0, 0, qlp_constraint_range32(-20, 20));
    qlp_param_set_mib_object(gain, "mvcObj8");
    qlp_param* name = qlp_param_new(1, 0x6002, "Label", QLP_STRING, 32, 1, 0, 0, 0,
                                    qlp_constraint_string_choice({"Cam A", "Cam B"}));
    qlp_param_set_mib_object(name, "mvcObj9");
    qlp_param_set_mib_notification(name, "n:4");
    qlp_param* alarm = qlp_param_new(1, 0x6003, "Alarms", QLP_ALARM, 2, 0, 0, 0, 0,
                                     qlp_constraint_alarm_table({{1, "Fan"}, {2, "Power"}}));
    qlp_param_set_mib_object(alarm, "mvcObj10");
    // Has no MIB text, so the module must leave it out, while the OID header still counts it.
    qlp_param_new(1, 0x6004, "Hidden", QLP_INT16, 2, 1, 0, 0, 0, nullptr);
    qlp_slot_publish(1);
  }
  // SetUp defines the same OIDs for every test, and defining an OID twice ends the process, so the
  // model has to be emptied in between.
  void TearDown() override {
    qlp_model_reset();
    qlp_binary_reset();
    param_store_reset();
  }
  zorvix::testkit::LogCapture log;
};

TEST_F(Mib, TheModuleNamesItsObjectsAndNotificationsFromThePrefixAndTheNames) {
  const std::string mib = captured(qlp_print_mib_to);
  EXPECT_EQ(mib.rfind("MVC-CARD-MIB DEFINITIONS ::= BEGIN\n", 0), 0u);
  EXPECT_NE(mib.find("mvcCardMib MODULE-IDENTITY"), std::string::npos);
  EXPECT_NE(mib.find("::= { quellarObjects 42 }"), std::string::npos);
  EXPECT_STREQ(qlp_product_text(), "61473.1.1.42");
  EXPECT_NE(mib.find("mvcTally0State   OBJECT-TYPE\n"), std::string::npos);
  EXPECT_NE(mib.find("::= { mvcProductEntry 7 }"), std::string::npos);
  // Names are padded to 20 columns before the value. A name may not start with a digit, hence the
  // v in front of 2ndSource.
  EXPECT_NE(mib.find("  SYNTAX      INTEGER {\n    off                  (0),\n    v2ndSource           (1),\n"
                     "    onAir                (5)\n  }\n"),
            std::string::npos)
      << mib;
  EXPECT_NE(mib.find("mvcTally0StateEvent   NOTIFICATION-TYPE\n  OBJECTS { mvcTally0State }"), std::string::npos);
  EXPECT_NE(mib.find("\"An indication that the tally of head 0 has changed."), std::string::npos);
  EXPECT_NE(mib.find("::= { mvcCardNotifications 3 }"), std::string::npos);
  // The 0 after the size in the definition of Gain makes it read-only.
  EXPECT_NE(mib.find("  SYNTAX      INTEGER (-20..20)\n  MAX-ACCESS  read-only"), std::string::npos);
  EXPECT_NE(mib.find("OCTET STRING (SIZE(0..32))"), std::string::npos);
  EXPECT_NE(mib.find("\n      Cam A\n      Cam B\""), std::string::npos);
  EXPECT_NE(mib.find("\n      0x0001 - Fan\n      0x0002 - Power\n    All other values are undefined."),
            std::string::npos);
  // An object without a notification is in the object group and has no
  // Event; a parameter with neither text appears nowhere.
  EXPECT_NE(mib.find(",\n              mvcGaindB"), std::string::npos);
  EXPECT_EQ(mib.find("mvcGaindBEvent"), std::string::npos);
  EXPECT_EQ(mib.find("mvcHidden"), std::string::npos);
  // Only Tally and Label have a notification text, and the last entry of the list carries no
  // comma.
  EXPECT_NE(mib.find("\n               mvcTally0StateEvent,\n               mvcLabelEvent\n"), std::string::npos);
  EXPECT_EQ(mib.substr(mib.size() - 5), "\nEND\n");
}

TEST_F(Mib, ATypeWithoutMibSupportIsLoggedAndPrintsNoSyntax) {
  // Defined after SetUp published the slot, yet the module still includes it. The unsupported type
  // does not stop the printing: the object comes out with an empty SYNTAX.
  qlp_param* f = qlp_param_new(1, 0x6005, "Level", QLP_FLOAT32, 4, 0, 0, 0, 0, nullptr);
  qlp_param_set_mib_object(f, "mvcObj11");
  const std::string mib = captured(qlp_print_mib_to);
  EXPECT_TRUE(log.contains("ERROR: no MIB support for param type 6 oid 0x6005"));
  EXPECT_TRUE(log.contains("---> The generated MIB probably has syntax errors."));
  EXPECT_NE(mib.find("mvcLevel   OBJECT-TYPE\n  SYNTAX      \n"), std::string::npos);
}

TEST_F(Mib, EnumerationNames) {
  // Characters other than ASCII letters and digits are dropped and make the next letter upper
  // case, while the first letter kept is lower case: "a b  c" gives aBC, and in "ÄBC" the B comes
  // first and gives bC.
  const struct {
    const char* label;
    const char* name;
  } cases[] = {{"2nd source", "v2ndSource"}, {"On-Air", "onAir"}, {"a b  c", "aBC"}, {"", "v"}, {"ÄBC", "bC"}};
  for (const auto& c : cases) {
    std::string name = qlp_mib_enum_name(c.label);
    // The name comes back filled with blanks to 20 characters, so the width is checked before the
    // blanks are cut off.
    EXPECT_EQ(name.size(), 20u);
    name.erase(name.find_last_not_of(' ') + 1);
    EXPECT_EQ(name, c.name) << c.label;
  }
}

TEST_F(Mib, SmilintAcceptsTheModule) {
  if (::access("/usr/bin/smilint", X_OK) != 0) GTEST_SKIP() << "smilint is not installed (scripts/install-deps)";
  zorvix::testkit::ScratchRoot root;
  // Standard error is joined to the pipe below, so a complaint on either stream lands in the
  // report, which must stay empty.
  root.write("/MVC-CARD-MIB", captured(qlp_print_mib_to));
  // The IETF base modules and the card family's modules are stand-ins kept
  // beside the test; errors and likely problems (levels 1-3) fail it.
  const std::string command = "SMIPATH=" + std::string(ZORVIX_SOURCE_DIR) +
                              "/multiviewer/cardlib/tests/mibs smilint -s -l 3 " + root.path("/MVC-CARD-MIB") + " 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string report;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) report.append(buffer, n);
  ::pclose(out);
  EXPECT_EQ(report, "");
}

TEST_F(Mib, TheOidHeaderListsEveryParameter) {
  const std::string header = captured([](FILE* out) { qlp_print_oid_header_to(out, 1, 0); });
  EXPECT_NE(header.find("#define NUM_PARAM 5\n"), std::string::npos);
  // Names are padded to 24 columns: 13 characters and 11 blanks here, 6 and 18 for Hidden.
  EXPECT_NE(header.find("    { 0x6000, \"Tally 0 State\" }, " + std::string(11, ' ') + "\n"), std::string::npos) << header;
  EXPECT_NE(header.find("    { 0x6004, \"Hidden\" }, " + std::string(18, ' ') + "\n"), std::string::npos) << header;
  EXPECT_EQ(header.substr(header.size() - 3), "};\n");
}

}  // namespace
