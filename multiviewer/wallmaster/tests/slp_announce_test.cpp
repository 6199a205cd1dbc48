// The announcement a name change makes, with ifconfig's answer scripted:
// /tmp/slp.xml and the slptool runs that renew the registration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "multiviewer/wallmaster/SlpAnnounce.h"
#include "multiviewer/wallmaster/tests/CardHarness.h"
#include "platform/testing/CommandRecorder.h"

namespace {

using namespace wallmastertest;
using Commands = std::vector<std::vector<std::string>>;

constexpr char kMac[] = "00:11:22:33:44:55";
// The host part is the address scripted for ifconfig, so the URL also shows that the address was
// parsed out of that answer.
constexpr char kUrl[] = "service:broadcast-equipment:quellar://10.1.2.3:5253";

// Mimics ifconfig's two lines for an interface. The address is the one part that varies, so a test
// can offer one that is unset or malformed.
std::string ifconfig(const std::string& address) {
  return "eth0      Link encap:Ethernet  HWaddr 00:11:22:33:44:55\n"
         "          inet addr:" + address + "  Bcast:10.1.2.255  Mask:255.255.255.0\n";
}

class SlpAnnouncement : public ::testing::Test {
 protected:
  // The MAC text becomes the node-id. The announcement hook has to be set by hand here, and /tmp
  // has to exist under the scratch root, because slp.xml is written there.
  SlpAnnouncement() : settings(std::string(kMac) + "\n") {
    settings.mv.slp_announce = slp_file;
    zorvix::testkit::makeDirs(settings.root.path("/tmp"));
  }
  Commands commands() const { return recorder.commandsOnFrame(settings.root.dir()); }

  Settings settings;
  zorvix::testkit::CommandRecorder recorder;
};

TEST_F(SlpAnnouncement, ANameChangeWritesTheEscapedNameAndRenewsTheRegistration) {
  // The answers are used up in the order the commands run: ifconfig, deregister, register. The 1
  // from deregister is logged and must not keep the register from following.
  recorder.runner()->script({0, ifconfig("10.1.2.3")});
  recorder.runner()->script({1, ""});  // deregister: nothing was registered
  recorder.runner()->script({0, ""});
  hubLine("id.do1_name=Studio & <1>");

  // The name is escaped once, and the same escaped form goes into the slptool attributes and the
  // XML entry.
  const std::string attributes = "(node-id=" + std::string(kMac) +
                                 "),(node-name=Studio &amp; &lt;1&gt;),(node-category=zorvix)";
  EXPECT_EQ(commands(), (Commands{{"/sbin/ifconfig", "eth0"},
                                  {"/usr/bin/slptool", "deregister", kUrl},
                                  {"/usr/bin/slptool", "register", kUrl, attributes}}));
  EXPECT_TRUE(settings.log.contains(std::string("slptool deregister ") + kUrl + ": 1\n"));
  EXPECT_TRUE(settings.log.contains(std::string("slptool register ") + kUrl + " " + attributes + ": 0\n"));
  EXPECT_EQ(settings.root.read(kSlpFilePath),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
            "<!DOCTYPE properties SYSTEM \"http://java.sun.com/dtd/properties.dtd\">\n"
            "   <properties>\n"
            "   <comment>Pandrel Device Connection Settings</comment>\n"
            "   <entry key=\"serviceUrl\">service:broadcast-equipment</entry>\n"
            "   <entry key=\"equipmentType\">quellar</entry>\n"
            "   <entry key=\"address\">10.1.2.3</entry>\n"
            "   <entry key=\"port\">5253</entry>\n"
            "   <entry key=\"node-id\">00:11:22:33:44:55</entry>\n"
            "   <entry key=\"node-name\">Studio &amp; &lt;1&gt;</entry>\n"
            "   <entry key=\"node-category\">zorvix</entry>\n"
            "   </properties>\n");
}

TEST_F(SlpAnnouncement, WithoutAnAddressNothingChanges) {
  settings.root.write(kSlpFilePath, "before\n");
  // No output at all, an unset address and text that is no address: each has to end the
  // announcement after ifconfig, before the file or slptool is touched.
  for (const std::string& answer : {std::string(""), ifconfig("0.0.0.0"), ifconfig("not-an-address")}) {
    // Drops the commands recorded in the previous round, so the comparison below sees this round's
    // run alone.
    recorder.runner()->clear();
    recorder.runner()->script({0, answer});
    // The three answers differ in length, so each round sends a new name and therefore a real
    // change.
    hubLine("id.do1_name=name " + std::to_string(answer.size()));
    EXPECT_EQ(commands(), (Commands{{"/sbin/ifconfig", "eth0"}})) << answer;
  }
  EXPECT_EQ(settings.root.read(kSlpFilePath), "before\n");
}

TEST_F(SlpAnnouncement, TheFileIsNotWrittenThroughALink) {
  settings.root.write("/tmp/elsewhere", "kept\n");
  // The link stands where slp.xml belongs. A plain open for writing would follow it and overwrite
  // the other file, so the open has to fail, and the registration with it.
  ASSERT_EQ(::symlink(settings.root.path("/tmp/elsewhere").c_str(), settings.root.path(kSlpFilePath).c_str()), 0);
  recorder.runner()->script({0, ifconfig("10.1.2.3")});
  hubLine("id.do1_name=linked");
  EXPECT_EQ(settings.root.read("/tmp/elsewhere"), "kept\n");
  EXPECT_TRUE(settings.log.contains("slp_file:fopen: "));
  EXPECT_EQ(commands(), (Commands{{"/sbin/ifconfig", "eth0"}})) << "no registration without the file";
}

}  // namespace
