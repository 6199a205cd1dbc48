// The virtual AUX ports of zorvixrouter run as a process on a simulated 5-RU
// frame with three I/O boards: takes through virt-out[n] and virt-in[n] on
// its router device, what they leave in the frame's crosspoint words and in
// vpauxin.txt and vpauxout.txt, and the following kept across a kill.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "zorvixrouter/daemon/tests/RouterProcessFixture.h"
#include "zorvixrouter/hardware/FrameVariant.h"
#include "zorvixrouter/hardware/ZorvixSRAMInterface.h"
#include "platform/UioWindow.h"

namespace vpaux_process_test {
namespace {

using routertest::kRouterDevice;
using zorvix::router::ZorvixSRAMInterface;

constexpr const char* kDevice = "zorvixDevice_0011223344ff";
constexpr const char* kVpauxIn = "/zelk/app/tolka/node/userdata/vpauxin.txt";
constexpr const char* kVpauxOut = "/zelk/app/tolka/node/userdata/vpauxout.txt";

// Takes name the input in this full form but the output bare: device("slot2.in[5].sdi.ch1") gives
// "zorvixDevice_0011223344ff.slot2.in[5].sdi.ch1".
std::string device(const std::string& port) { return std::string(kDevice) + "." + port; }

class VirtualAuxProcess : public routertest::RouterProcessFixture {
 protected:
  // The userdata directory is made under the scratch root before a test starts the router, so that
  // vpauxin.txt and vpauxout.txt have a place to go.
  VirtualAuxProcess() : RouterProcessFixture(zorvix::sim::FrameKind::kFR5, 3) {
    zorvix::testkit::makeDirs(root.path("/zelk/app/tolka/node/userdata"));
  }

  // The observer subscribes before the router starts, so it cannot miss early messages; waiting
  // for an answer at the end means the first take meets a router that already handles requests.
  void startWatchedRouter() {
    observer = std::make_unique<bustest::RawClient>(hub.port());
    observer->loginOk(50, "observer");
    observer->subscribe({"device", kRouterDevice, bustest::kMarkerPath});
    startRouter();
    untilRouterAnswers();
  }

  // The status code of the answer to a complete take of `output` from `input`.
  int take(const std::string& output, const std::string& input) {
    const std::string id = observer->newId("take");
    observer->sendParts("SET", kRouterDevice, 50, 100,
                        R"({"id":")" + id + R"(","param":{")" + output + R"(":")" + device(input) +
                            R"("},"seq":[1,1]})");
    // The fresh id tells this take's RSP from the other traffic gathered here. Without one the
    // test is marked failed and gets -1, which matches neither 200 nor 400.
    for (auto& m : untilRouterAnswers()) {
      if (m.header.src == 100 && m.header.verb == VERB_RSP && m.getUniqueID() == id) return statusOf(m);
    }
    ADD_FAILURE() << "no answer to the take of " << output << "\n" << router->output();
    return -1;
  }
  static int statusOf(TolkInternalMessage& m) {
    const std::string body(m.bodyText());
    const std::string key = "\"statusCode\":";
    const size_t at = body.find(key);
    // atoi stops at the first character that is not a digit, so "statusCode":200} gives 200; a
    // body without the key gives -1.
    return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + key.size());
  }

  // The input the router device reports for `output`.
  std::string physicalStatus(const std::string& output) {
    const std::string id = observer->newId("status");
    observer->sendParts("GET", kRouterDevice, 50, 100, R"({"id":")" + id + R"(","objectName":[")" + output + R"("]})");
    // Stays as it is when the wait ends without a matching RSP, so the failed comparison in the
    // test shows the reason.
    std::string status = "<no answer>";
    observer->waitFor([&](TolkInternalMessage& m) {
      if (m.header.verb != VERB_RSP || m.getUniqueID() != id) return false;
      const std::string body(m.bodyText());
      const std::string key = "\"" + output + "\":\"";
      const size_t at = body.find(key);
      const size_t from = at + key.size();
      // The value runs from behind its opening quote up to the next quote. `from` means nothing
      // when the key is missing, hence the check of `at` first.
      status = at == std::string::npos ? "<none in " + body + ">" : body.substr(from, body.find('"', from) - from);
      return true;
    });
    return status;
  }

  // The "sdi_xpt" words in the SRAM.
  std::vector<uint32_t> sdiWords() {
    if (!sram.isMapped()) {
      EXPECT_TRUE(sram.open(1)) << sram.error();
    }
    const uint32_t count = zorvix::router::frameVariant(zorvix::router::kFR5)->sdiXptWordCount;
    // The block ends right below the header words, which end at kCarveTop. The words are copied
    // out, so a later take does not alter an earlier snapshot.
    const uint32_t start = ZorvixSRAMInterface::kCarveTop - ZorvixSRAMInterface::kHeaderWords - count;
    return std::vector<uint32_t>(sram.words() + start, sram.words() + start + count);
  }
  // The input code of the one word that changed from `before`; -1 when none
  // or more than one did.
  int changedInput(const std::vector<uint32_t>& before) {
    const std::vector<uint32_t> after = sdiWords();
    int code = -1;
    int changed = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      // Only the low 12 bits are the input code: 0x2005 and 0x0005 count as the same input. Taking
      // the input an output already has therefore shows no change.
      if ((after[i] & 0xFFF) != (before[i] & 0xFFF)) {
        code = int(after[i] & 0xFFF);
        ++changed;
      }
    }
    return changed == 1 ? code : -1;
  }

  std::string file(const char* path) { return root.exists(path) ? root.read(path) : "<none>"; }

  zorvix::UioWindow sram;
};

TEST_F(VirtualAuxProcess, OutputsFollowAVirtualOutputAlsoAfterAKill) {
  startWatchedRouter();
  // The code of slot2.in[5] in a crosspoint word, from a physical take.
  std::vector<uint32_t> before = sdiWords();
  ASSERT_EQ(take("slot3.out[3].sdi.ch1", "slot2.in[5].sdi.ch1"), 200) << router->output();
  const int in5 = changedInput(before);
  // Must stop the test here: a -1 would equal the -1 of a later changedInput that found nothing,
  // and that comparison would pass without proof.
  ASSERT_GE(in5, 0);

  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1"), 200) << router->output();
  // Taken anew after the virtual take, so that only the word of slot3.out[2] should differ below.
  before = sdiWords();
  EXPECT_EQ(take("slot3.out[2].sdi.ch1", "slot0.virt-in[1].sdi.ch1"), 200) << router->output();
  // The status names the physical input behind the virtual one, not virt-in[1] itself.
  EXPECT_EQ(physicalStatus("slot3.out[2].sdi.ch1"), device("slot2.in[5].sdi.ch1"));
  EXPECT_EQ(changedInput(before), in5);
  const std::string followers = "\"" + device("slot0.virt-in[1].sdi.ch1") + "\":\"slot3.out[2].sdi.ch1\",\n";
  EXPECT_EQ(file(kVpauxIn), followers);
  EXPECT_EQ(file(kVpauxOut), "\"slot0.virt-out[1].sdi.ch1\":\"" + device("slot2.in[5].sdi.ch1") + "\"\n");

  // Only the virtual output is taken; slot3.out[2] has to move by itself. vpauxin.txt stays the
  // same because it records who follows which virtual input, not the source.
  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[6].sdi.ch1"), 200);
  EXPECT_EQ(physicalStatus("slot3.out[2].sdi.ch1"), device("slot2.in[6].sdi.ch1"));
  EXPECT_EQ(file(kVpauxIn), followers);
  // A virtual input is refused as the source of a virtual output.
  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot0.virt-in[2].sdi.ch1"), 400);

  // SIGKILL cannot be caught, so the restarted router can only know what was stored before it.
  ASSERT_EQ(::kill(router->pid(), SIGKILL), 0);
  router->waitExit();
  startRouter();
  const std::string output = router->output();
  const size_t read = output.find("VPAUXES: " + device("slot0.virt-in[1].sdi.ch1") + " ++ slot3.out[2].sdi.ch1");
  ASSERT_NE(read, std::string::npos) << output;
  EXPECT_LT(read, output.find("zorvixrouter running")) << "read before the bus connection";
  // The follower moves without a new take of its own, which shows that the link was restored and
  // not just printed.
  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[7].sdi.ch1"), 200);
  EXPECT_EQ(physicalStatus("slot3.out[2].sdi.ch1"), device("slot2.in[7].sdi.ch1"));
}

TEST_F(VirtualAuxProcess, PhysicalTakesAndLinksMoveTheFollowersAndUnsourcedInputsDisconnect) {
  startWatchedRouter();
  ASSERT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1"), 200);
  ASSERT_EQ(take("slot3.out[2].sdi.ch1", "slot0.virt-in[1].sdi.ch1"), 200);
  ASSERT_EQ(take("slot3.out[4].sdi.ch1", "slot0.virt-in[1].sdi.ch1"), 200);

  // virt-out[3] never had a source: the output is disconnected.
  ASSERT_EQ(take("slot3.out[5].sdi.ch1", "slot2.in[9].sdi.ch1"), 200);
  // The output had a real input just before, so the disconnect comes from this take and is not
  // left over from the start.
  EXPECT_EQ(take("slot3.out[5].sdi.ch1", "slot0.virt-in[3].sdi.ch1"), 200);
  EXPECT_EQ(physicalStatus("slot3.out[5].sdi.ch1"), "zorvix_0011223344ff.slot0.disconnect.sdi.ch1");

  EXPECT_EQ(take("slot3.out[2].sdi.ch1", "slot2.in[1].sdi.ch1"), 200);
  EXPECT_EQ(take("slot3.out[4].sdi.ch1", "slot0.virt-in[2].sdi.ch1"), 200);
  // The physical take removed slot3.out[2] from the file, and slot3.out[4] moved from virt-in[1]
  // to virt-in[2], so virt-in[1] has no line left.
  EXPECT_EQ(file(kVpauxIn), "\"" + device("slot0.virt-in[2].sdi.ch1") + "\":\"slot3.out[4].sdi.ch1\",\n\"" +
                                device("slot0.virt-in[3].sdi.ch1") + "\":\"slot3.out[5].sdi.ch1\",\n");
  // With no followers left on virt-in[1], this take must move neither output: slot3.out[2] keeps
  // in[1] instead of going to in[8].
  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[8].sdi.ch1"), 200);
  EXPECT_EQ(physicalStatus("slot3.out[2].sdi.ch1"), device("slot2.in[1].sdi.ch1")) << "no longer follows";
  EXPECT_EQ(physicalStatus("slot3.out[4].sdi.ch1"), "zorvix_0011223344ff.slot0.disconnect.sdi.ch1")
      << "virt-out[2] has no source";
}

}  // namespace
}  // namespace vpaux_process_test
