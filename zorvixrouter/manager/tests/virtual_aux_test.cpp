// The virtual AUX ports on a 5-RU frame class without hardware: the SDI
// takes they make (recorded, answered by the test), their tables, the two
// files they keep and the reading of those files at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "zorvixrouter/boards/PortAddress.h"
#include "zorvixrouter/frame/FrameVariants.h"
#include "zorvixrouter/manager/VirtualAuxPorts.h"
#include "zorvixrouter/manager/VpauxFiles.h"

namespace virtual_aux_test {
namespace {

using zorvix::boards::PortAddress;
using zorvix::router::VirtualAuxPorts;
namespace vpaux = zorvix::router::vpaux;

// Device name that take() puts in front of the input path, so a recorded source can be compared as
// one full text: device("slot2.in[5].sdi.ch1") gives
// "zorvixDevice_0011223344ff.slot2.in[5].sdi.ch1".
constexpr const char* kDevice = "zorvixDevice_0011223344ff";
// Differs from kDevice, so a disconnect source, which starts with this name, cannot be mistaken
// for a routed input.
constexpr const char* kOwnPoint = "zorvix_0011223344ff";

std::string device(const std::string& port) { return std::string(kDevice) + "." + port; }

// Runs the ports over a scratch file tree. The callback stores each output and source text in
// takes and answers takeResult, so a test sees which SDI takes were asked for and decides whether
// they succeed. Calling restart() in the middle of a test drops the tables held in memory and
// leaves the files.
class VirtualAux : public ::testing::Test {
 protected:
  VirtualAux() {
    zorvix::testkit::makeDirs(root.path("/zelk/app/tolka/node/userdata"));
    restart();
  }

  // A fresh frame and ports over the same files: what a restart makes.
  void restart() {
    // The ports are built on *frame, so the old ones must go before the assignment below destroys
    // the frame they refer to.
    aux.reset();
    frame = zorvix::frame::makeFrame(5, zorvix::frame::FrameParts{});
    EXPECT_TRUE(frame && frame->init());
    aux = std::make_unique<VirtualAuxPorts>(*frame, [this](const PortAddress& out, const PortAddress& in) {
      takes.emplace_back(out.text, in.text);
      lastInputType = in.type;
      return takeResult;
    });
    aux->setOwnPointName(kOwnPoint);
    // Sources and followers come back from the files here; without both reads the tests that
    // change a source after a restart would see no follower take.
    aux->readVpauxOut();
    aux->readVpauxIn();
  }

  // "output <- input" as the router device's switch engine hands it over.
  int take(const std::string& output, const std::string& input) {
    // Both parses are expected to return 0 for refused pairs as well, so a refusal comes from
    // handleSDIPortSwitch and not from the address parser.
    PortAddress out, in;
    EXPECT_EQ(zorvix::boards::parsePortPath(frame->slotNames(), output, out), 0) << output;
    EXPECT_EQ(zorvix::boards::parseDevicePortPath(frame->slotNames(), device(input), in), 0) << input;
    // The output path is parsed without a device, so its device name is filled in by hand; the
    // input brings its own in the path.
    std::snprintf(out.device, sizeof out.device, "%s", kDevice);
    // Cleared on each call, so takes holds just what the latest switch caused and not the takes
    // that set the test up.
    takes.clear();
    return aux->handleSDIPortSwitch(out, in);
  }

  std::string file(const char* path) { return root.exists(path) ? root.read(path) : std::string("<none>"); }
  // A file replaced through a rename gets another inode number, so an unchanged number shows that
  // it was not replaced, which equal contents alone could not show. A missing file gives 0.
  ino_t inode(const char* path) {
    struct stat st {};
    return ::stat(root.path(path).c_str(), &st) == 0 ? st.st_ino : 0;
  }

  zorvix::testkit::ScratchRoot root;
  // Declared before aux, so that aux is destroyed first and does not outlive the frame it was
  // built on.
  std::unique_ptr<zorvix::frame::ZorvixFrame> frame;
  std::unique_ptr<VirtualAuxPorts> aux;
  std::vector<std::pair<std::string, std::string>> takes;
  std::string lastInputType;
  // The callback's answer: 1 stands for a take that went through, and a test sets 0 to make it
  // fail.
  int takeResult = 1;
};

using Takes = std::vector<std::pair<std::string, std::string>>;

// virt-in[1] stands for whatever feeds virt-out[1]. Routing in[5] to virt-out[1] makes no SDI
// take; taking virt-in[1] to out[2] then resolves to in[5] and links out[2] as a follower, so a
// later change to in[6] produces the take for out[2] by itself.
TEST_F(VirtualAux, OutputsFollowTheVirtualOutputAndBothFilesKeepTheRoutes) {
  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1"), 1);
  EXPECT_TRUE(takes.empty()) << "no hardware carries a virtual output";
  EXPECT_EQ(file(vpaux::kVpauxOutPath), "\"slot0.virt-out[1].sdi.ch1\":\"" + device("slot2.in[5].sdi.ch1") + "\"\n");

  EXPECT_EQ(take("slot3.out[2].sdi.ch1", "slot0.virt-in[1].sdi.ch1"), 1);
  EXPECT_EQ(takes, (Takes{{"slot3.out[2].sdi.ch1", device("slot2.in[5].sdi.ch1")}}));
  // The virtual input is stored with its device and the follower without. The comma after the last
  // follower belongs to the format, since the reader drops what comes after the last comma.
  const std::string followers =
      "\"" + device("slot0.virt-in[1].sdi.ch1") + "\":\"slot3.out[2].sdi.ch1\",\n";
  EXPECT_EQ(file(vpaux::kVpauxInPath), followers);

  // A new source reaches the follower; the followers' file is not rewritten.
  const ino_t before = inode(vpaux::kVpauxInPath);
  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[6].sdi.ch1"), 1);
  EXPECT_EQ(takes, (Takes{{"slot3.out[2].sdi.ch1", device("slot2.in[6].sdi.ch1")}}));
  EXPECT_EQ(inode(vpaux::kVpauxInPath), before);
  EXPECT_EQ(file(vpaux::kVpauxInPath), followers);

  // Across a restart the next change still reaches the follower.
  restart();
  // The ports are new, so the link from virt-in[1] to out[2] can come from the followers' file
  // alone.
  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[7].sdi.ch1"), 1);
  EXPECT_EQ(takes, (Takes{{"slot3.out[2].sdi.ch1", device("slot2.in[7].sdi.ch1")}}));
}

// Nothing was routed to virt-out[9], so virt-in[9] has no source to resolve to. The take still
// goes out, with a disconnect as its input, and the type is checked as well as the text because
// the callback receives both.
TEST_F(VirtualAux, AVirtualInputWithoutSourceDisconnects) {
  EXPECT_EQ(take("slot3.out[4].sdi.ch1", "slot0.virt-in[9].sdi.ch1"), 1);
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0].second, std::string(kOwnPoint) + ".slot0.disconnect.sdi.ch1");
  EXPECT_EQ(lastInputType, "disconnect");
}

// An output follows at most one virtual input. The physical take removes out[2] and leaves out[3];
// taking virt-in[2] then moves out[3], and the virt-in[1] line vanishes because a key without
// followers is not written.
TEST_F(VirtualAux, APhysicalTakeEndsTheFollowingAndALinkMovesIt) {
  ASSERT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1"), 1);
  ASSERT_EQ(take("slot3.out[2].sdi.ch1", "slot0.virt-in[1].sdi.ch1"), 1);
  ASSERT_EQ(take("slot3.out[3].sdi.ch1", "slot0.virt-in[1].sdi.ch1"), 1);

  EXPECT_EQ(take("slot3.out[2].sdi.ch1", "slot2.in[1].sdi.ch1"), 1);
  EXPECT_EQ(file(vpaux::kVpauxInPath), "\"" + device("slot0.virt-in[1].sdi.ch1") + "\":\"slot3.out[3].sdi.ch1\",\n");

  // virt-in[2] has no source yet, and the link is stored all the same.
  EXPECT_EQ(take("slot3.out[3].sdi.ch1", "slot0.virt-in[2].sdi.ch1"), 1);
  EXPECT_EQ(file(vpaux::kVpauxInPath), "\"" + device("slot0.virt-in[2].sdi.ch1") + "\":\"slot3.out[3].sdi.ch1\",\n");
  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[8].sdi.ch1"), 1);
  EXPECT_TRUE(takes.empty()) << "nothing follows virt-in[1] any more";
}

// Refused pairs change no take, table or file.
TEST_F(VirtualAux, RefusedPairsChangeNothing) {
  // Gives both tables and both files an entry, so that a refused pair which wrongly changed or
  // cleared something would show.
  ASSERT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1"), 1);
  ASSERT_EQ(take("slot3.out[2].sdi.ch1", "slot0.virt-in[1].sdi.ch1"), 1);
  const std::string out = file(vpaux::kVpauxOutPath);
  const std::string in = file(vpaux::kVpauxInPath);
  const struct {
    const char* output;
    const char* input;
  } refused[] = {
      {"slot0.virt-out[1].sdi.ch1", "slot0.virt-in[2].sdi.ch1"},  // virtual to virtual
      {"slot0.virt-out[2].sdi.ch1", "slot0.virt-out[1].sdi.ch1"},
      {"slot0.virt-out[65].sdi.ch1", "slot2.in[5].sdi.ch1"},      // no such port
      {"slot0.virt-out[0].sdi.ch1", "slot2.in[5].sdi.ch1"},
      {"slot0.virt-out[1].sdi.ch2", "slot2.in[5].sdi.ch1"},
      {"slot3.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1"},
      {"slot0.virt-in[1].sdi.ch1", "slot2.in[5].sdi.ch1"},        // a virtual input as output
      {"slot3.out[5].sdi.ch1", "slot0.virt-out[1].sdi.ch1"},      // a virtual output as input
      {"slot3.out[5].sdi.ch1", "slot0.virt-in[70].sdi.ch1"},
      {"slot0.virt-out[1].sdi.ch1", "slot99.in[5].sdi.ch1"},      // not an input of the frame
      {"slot0.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1\",\"x"},  // would break the file's lines
      {"slot0.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1\n\"x\":\"y\""},
      {"slot3.out[5].sdi.ch1\n\"x\":\"y\",", "slot0.virt-in[1].sdi.ch1"},
  };
  for (const auto& pair : refused) {
    SCOPED_TRACE(std::string(pair.output) + " <- " + pair.input);
    EXPECT_EQ(take(pair.output, pair.input), 0);
    EXPECT_TRUE(takes.empty());
    EXPECT_EQ(file(vpaux::kVpauxOutPath), out);
    EXPECT_EQ(file(vpaux::kVpauxInPath), in);
  }
  // The files could stay the same while the table in memory changed, so the table is asked
  // directly.
  EXPECT_EQ(frame->getVpauxSource("slot0.virt-out[1].sdi.ch1"), device("slot2.in[5].sdi.ch1"));

  // A take onto an output that neither the frame nor the multiviewer took:
  // the output does not follow, and the files stay.
  takeResult = 0;
  EXPECT_EQ(take("slot3.out[6].sdi.ch1", "slot0.virt-in[1].sdi.ch1"), 0);
  // The take was passed on once and answered 0, which shows that the link is stored after a
  // successful take and not before it.
  EXPECT_EQ(takes.size(), 1u);
  EXPECT_EQ(file(vpaux::kVpauxInPath), in);
  // Nor does a failed physical take end a following.
  EXPECT_EQ(take("slot3.out[2].sdi.ch1", "slot2.in[1].sdi.ch1"), 0);
  EXPECT_EQ(file(vpaux::kVpauxInPath), in);
}

TEST_F(VirtualAux, AFileThatCannotBeReplacedIsLoggedAndTheOldOneStays) {
  ASSERT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1"), 1);
  const std::string before = file(vpaux::kVpauxOutPath);
  // A folder where the temporary file would go next to it cannot take a rename.
  zorvix::testkit::makeDirs(root.path(std::string(vpaux::kVpauxInPath)));
  zorvix::testkit::LogCapture log;
  // The take still returns 1: the route is made, and failing to save it is a matter for the log.
  EXPECT_EQ(take("slot3.out[2].sdi.ch1", "slot0.virt-in[1].sdi.ch1"), 1);
  EXPECT_TRUE(log.contains("vpauxin.txt")) << "the failed write is logged";
  EXPECT_EQ(file(vpaux::kVpauxOutPath), before);
}

TEST_F(VirtualAux, FollowersThatAreNotOutputPortsAreSkippedAtTheNextChange) {
  // "slot3.out[" is a properly quoted entry, so the file's form gives no reason to drop it; it has
  // to be skipped when a port address is needed, without losing the good followers on either side.
  root.write(vpaux::kVpauxInPath, "\"" + device("slot0.virt-in[1].sdi.ch1") +
                                      "\":\"slot3.out[2].sdi.ch1\",\"slot3.out[\",\"slot3.out[3].sdi.ch1\",\n");
  restart();
  EXPECT_EQ(take("slot0.virt-out[1].sdi.ch1", "slot2.in[5].sdi.ch1"), 1);
  EXPECT_EQ(takes, (Takes{{"slot3.out[2].sdi.ch1", device("slot2.in[5].sdi.ch1")},
                          {"slot3.out[3].sdi.ch1", device("slot2.in[5].sdi.ch1")}}));
}

// ---- the files' readers ----------------------------------------------------

std::map<std::string, std::string> readOut(const std::string& text) {
  std::map<std::string, std::string> entries;
  vpaux::parseVpauxOut(text, [&](const std::string& k, const std::string& v) { entries[k] = v; });
  return entries;
}

// Only the second callback, called with one link at a time, is collected. Because links go into a
// set per key, several lines with the same key merge into one list.
std::map<std::string, std::set<std::string>> readIn(const std::string& text) {
  std::map<std::string, std::set<std::string>> links;
  vpaux::parseVpauxIn(
      text, [](const std::string&, const std::string&) {},
      [&](const std::string& k, const std::string& v) { links[k].insert(v); });
  return links;
}

TEST(VpauxFiles, WrittenTablesReadBack) {
  // An entry with an empty key or an empty value is left out by the writer, so the last two do not
  // come back.
  const std::map<std::string, std::string> sources{{"o1", "i1"}, {"o2", "i2"}, {"", "i3"}, {"o4", ""}};
  EXPECT_EQ(vpaux::formatVpauxOut(sources), "\"o1\":\"i1\"\n\"o2\":\"i2\"\n");
  EXPECT_EQ(readOut(vpaux::formatVpauxOut(sources)), (std::map<std::string, std::string>{{"o1", "i1"}, {"o2", "i2"}}));
  const std::map<std::string, std::set<std::string>> followers{{"v1", {"a", "b"}}, {"v2", {}}, {"", {"c"}}};
  EXPECT_EQ(vpaux::formatVpauxIn(followers), "\"v1\":\"a\",\"b\",\n");
  EXPECT_EQ(readIn(vpaux::formatVpauxIn(followers)),
            (std::map<std::string, std::set<std::string>>{{"v1", {"a", "b"}}}));
}

TEST(VpauxFiles, ALongFollowerListGoesOnFurtherLinesThatReadBackWhole) {
  std::map<std::string, std::set<std::string>> followers;
  // The entries, with quotes and commas, add up to 7690 characters, which is more than one line
  // may hold.
  for (int i = 0; i < 300; ++i) followers["v"].insert("slot" + std::to_string(i) + ".out[16].sdi.ch1");
  const std::string text = vpaux::formatVpauxIn(followers);
  size_t lines = 0;
  // Counts lines by their newline, so a last line without one would be missed. The limit covers
  // the list alone, hence the allowance for the key and colon that each line repeats.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    EXPECT_LE(end - start, std::string("\"v\":").size() + vpaux::kMaxFollowerList);
  EXPECT_GT(lines, 1u);
  EXPECT_EQ(readIn(text), followers);
}

TEST(VpauxFiles, LinesOfAnotherFormAreSkippedAndReadingGoesOn) {
  const std::string t1023(1023, 't');
  const std::string t1024(1024, 't');
  const std::string a1000(1000, 'a'), b1000(1000, 'b'), c1000(1000, 'c'), d1000(1000, 'd'), e1000(1000, 'e');
  // An entry takes 1003 characters with its quotes and comma: four end at 4012 and the fifth at
  // 5015, so the cut at 4096 falls inside the fifth and the list goes back to the comma after the
  // fourth.
  std::string entries1000;  // the fifth entry ends past 4096 characters
  for (const std::string* t : {&a1000, &b1000, &c1000, &d1000, &e1000}) entries1000 += "\"" + *t + "\",";
  // Names may have up to 1023 characters. A key that is too long costs the whole line, while a
  // follower that is too long or badly quoted costs just itself.
  const struct {
    const char* what;
    std::string line;
    std::map<std::string, std::set<std::string>> links;
  } in[] = {
      {"no comma", "\"v\":\"a\"", {}},
      {"no quoted entry", "\"v\":a,b,", {}},
      {"entries after the last comma are cut", "\"v\":\"a\",\"b\"", {{"v", {"a"}}}},
      {"a bad entry among good ones", "\"v\":\"a\",b,\"\",\"c\"x,\"d\",", {{"v", {"a", "d"}}}},
      {"no colon", "\"v\"\"a\",", {}},
      {"no quote first", "v:\"a\",", {}},
      {"nothing after the colon", "\"v\":", {}},
      {"1023 characters", "\"" + t1023 + "\":\"" + t1023 + "\",", {{t1023, {t1023}}}},
      {"1024 characters", "\"" + t1024 + "\":\"a\",", {}},
      {"an entry of 1024", "\"v\":\"" + t1024 + "\",\"a\",", {{"v", {"a"}}}},
      {"a list over 4096", "\"v\":" + std::string(4097, ','), {}},
      {"entries past 4096 are cut", "\"v\":" + entries1000, {{"v", {a1000, b1000, c1000, d1000}}}},
  };
  for (const auto& c : in) {
    SCOPED_TRACE(c.what);
    auto expected = c.links;
    // A good line follows each case, so a reader that stopped or lost its place at the odd line
    // would miss "next".
    expected["next"].insert("n");
    EXPECT_EQ(readIn(c.line + "\n\"next\":\"n\",\n"), expected);
  }
  // This file has one pair per line, so a fault anywhere in the line drops the pair; there is no
  // partial result as with followers.
  const struct {
    const char* what;
    std::string line;
    std::map<std::string, std::string> entries;
  } out[] = {
      {"1023 characters", "\"" + t1023 + "\":\"" + t1023 + "\"", {{t1023, t1023}}},
      {"1024 characters", "\"o\":\"" + t1024 + "\"", {}},
      {"unclosed", "\"o\":\"i", {}},
      {"trailing text", "\"o\":\"i\"x", {}},
      {"empty", "", {}},
      {"no colon", "\"o\"\"i\"", {}},
  };
  for (const auto& c : out) {
    SCOPED_TRACE(c.what);
    auto expected = c.entries;
    expected["next"] = "n";
    EXPECT_EQ(readOut(c.line + "\n\"next\":\"n\"\n"), expected);
  }
}

}  // namespace
}  // namespace virtual_aux_test
