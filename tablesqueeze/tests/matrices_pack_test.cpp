// The matrices pack (tablesqueeze -f matrices -p) run as a process: the
// compact tree's ranges, the four files byte for byte, and refusals that
// leave the current files alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tablesqueeze/MatricesDecoder.h"
#include "tablesqueeze/tests/MatricesFixture.h"
#include "tablesqueeze/tests/TableFixture.h"

namespace tablesqueeze {
namespace {

using testing::matricesFile;
using testing::matrix;
using testing::portEntry;
using testing::runTablesqueeze;
using zorvix::testkit::ScratchRoot;

// Packs /in/matrices.json into the dbpack files in /out. Tests append further options with the
// operator+ below.
const std::vector<std::string> kPack = {"-f", "matrices", "-p", "-s", "/in", "-i", "matrices.json", "-d", "/out"};

// The "port" and "types" lines of the tree, without their indents.
std::vector<std::string> groupLines(const std::string& tree) {
  // Keeps the lines that describe groups and drops brackets and the serial and slot keys. A
  // trailing comma stays, which is why the expected "port" lines end in one.
  std::vector<std::string> lines;
  std::istringstream in(tree);
  for (std::string line; std::getline(in, line);) {
    // A blank line gives npos and has to be skipped, because compare throws when its start lies
    // past the end of the string.
    const size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    // The counts 8 and 9 are the lengths of the two keys with quotes, colon and space. They must
    // change along with the literals.
    if (line.compare(at, 8, "\"port\": ") == 0 || line.compare(at, 9, "\"types\": ") == 0) lines.push_back(line.substr(at));
  }
  return lines;
}

// Builds one entry for each pair of number and channel, channels varying fastest. For example
// "in[", {1, 2}, "SDI", {1} gives Cam.3.in[1].SDI.ch1 and Cam.3.in[2].SDI.ch1, each labelled with
// its own text.
std::vector<std::string> ports(const std::string& field, const std::vector<int>& numbers, const std::string& type,
                               const std::vector<int>& channels) {
  std::vector<std::string> entries;
  for (const int n : numbers) {
    // The field is passed with its bracket open, and the number and "]" are added here. A field
    // without a bracket is used as it stands, so its number has no effect.
    const std::string bracket = field.find('[') == std::string::npos ? field : field + std::to_string(n) + "]";
    for (const int c : channels) entries.push_back(portEntry("Cam.3." + bracket + "." + type + ".ch" + std::to_string(c)));
  }
  return entries;
}

// Joins two lists, so that a case can chain port runs or add options. The left list is taken by
// value and the operands stay unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MatricesPack, LikePortsCollapseIntoRangedGroups) {
  struct Case {
    const char* what;
    std::vector<std::string> ports;
    std::vector<std::string> groups;
  };
  // A group is the port name with its number taken out, the lowest and highest number, and a
  // letter, then each type with its channels. Numbers {1, 5, 3} give [1, 5], so gaps are not
  // recorded, and a single number gives one bound, as in [5]. The letter goes by the prefix: "in["
  // and "mixer-out[" give "s", "out[" and "virt-out[" give "d", and "tally[" gives "?".
  const std::vector<Case> cases = {
      {"a run of one type and channel", ports("in[", {1, 2, 3, 4, 5, 6, 7, 8}, "SDI", {1}),
       {R"("port": ["in[]", [1, 8], "s"],)", R"("types": [["SDI", [1]]])"}},
      {"a different channel set opens a group", ports("in[", {1, 2, 3, 4}, "SDI", {1, 2}) + ports("in[", {5}, "SDI", {1}),
       {R"("port": ["in[]", [1, 4], "s"],)", R"("types": [["SDI", [1, 2]]])", R"("port": ["in[]", [5], "s"],)",
        R"("types": [["SDI", [1]]])"}},
      {"numbers out of order and with gaps", ports("out[", {1, 5, 3}, "AES", {1, 3}),
       {R"("port": ["out[]", [1, 5], "d"],)", R"("types": [["AES", [1, 3]]])"}},
      {"port 0 is a bound like any other", ports("in[", {2, 0, 1}, "SDI", {1}) + ports("virt-out[", {0}, "SDI", {1}),
       {R"("port": ["in[]", [0, 2], "s"],)", R"("types": [["SDI", [1]]])", R"("port": ["virt-out[]", [0], "d"],)",
        R"("types": [["SDI", [1]]])"}},
      {"types of one port stay together, other prefixes are '?'",
       ports("mixer-out[", {1}, "SDI", {1}) + ports("mixer-out[", {1}, "AES", {1, 2}) + ports("tally[", {4}, "GPI", {1}),
       {R"("port": ["mixer-out[]", [1], "s"],)", R"("types": [["SDI", [1]], ["AES", [1, 2]]])",
        R"("port": ["tally[]", [4], "?"],)", R"("types": [["GPI", [1]]])"}},
  };
  for (const Case& c : cases) {
    // A new root for each case keeps one case's output from being read as the next one's.
    ScratchRoot root;
    root.write("/in/matrices.json", matricesFile({matrix("Cam.SDI", "S1", 1, c.ports)}));
    zorvix::testkit::makeDirs(root.path("/out"));
    const testing::ProgramRun run = runTablesqueeze(root, kPack);
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.output;
    // A pack without oddities is silent; duplicates and alias problems would show up here.
    EXPECT_EQ(run.output, "") << c.what;
    EXPECT_EQ(groupLines(root.read("/out/dbpack_matrices.json")), c.groups) << c.what;
  }
}

TEST(MatricesPack, WritesTheFourFilesExactly) {
  ScratchRoot root;
  // The input covers the odd cases together: the port Cam.3.in[1].SDI.ch1 is listed twice, Cam.AES
  // has an empty serial and no "type", and Desk has no serial in its only matrix. The backslashes
  // in the Presenter label are doubled so that the file holds JSON-escaped quotes.
  root.write("/in/matrices.json",
             matricesFile({
                 matrix("Cam.SDI", "S1", 4,
                        {portEntry("Cam.3.in[1].SDI.ch1", "Cam.3.in[1].SDI.ch1 (main)"),
                         portEntry("Cam.3.in[2].SDI.ch1", "Presenter \\\"A\\\""), portEntry("Cam.3.in[1].SDI.ch1")}),
                 // No serial of its own: the alias is keyed by the device's.
                 R"({"name": "Cam.AES", "serialnumber": "", "id": 5, "ports": [)" +
                     portEntry("Cam.3.in[1].AES.ch1", "Cam audio") + "]}",
                 // A device nobody gave a serial keeps its name; its aliases
                 // have nothing to be keyed by.
                 matrix("Desk.AES", "", 7,
                        {portEntry("Desk.1.out[1].AES.ch1", "Desk L"), portEntry("Desk.1.out[1].AES.ch2", "Desk R")}),
             }));
  zorvix::testkit::makeDirs(root.path("/out"));
  // Old content makes a file that was emptied distinguishable from one that was not touched.
  root.write("/done.txt", "old");
  const testing::ProgramRun run = runTablesqueeze(root, kPack + std::vector<std::string>{"-o", "/done.txt,/b.txt"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(root.read("/done.txt"), "");  // the first -o entry is left empty
  EXPECT_FALSE(root.exists("/b.txt"));
  // The messages carry no newline and run together. The first is for the repeated Cam port; the
  // alias error appears twice, once for each labelled Desk port.
  EXPECT_EQ(run.output,
            "Duplicate channel in 1(Cam.3.in[1].SDI.1). Channels=1,"
            "Port alias error - port label not found.Port alias error - port label not found.");
  // Keys are the serial, then the slot. Groups are made across matrices: in[1] has SDI from
  // Cam.SDI and AES from Cam.AES, while in[2] has only SDI and so needs a group of its own. Desk
  // stands under its name for want of a serial.
  EXPECT_EQ(root.read("/out/dbpack_matrices.json"), R"({
    "matrices": {
        "S1": {
            "3": [{
                    "port": ["in[]", [1], "s"],
                    "types": [["SDI", [1]], ["AES", [1]]]
                }, {
                    "port": ["in[]", [2], "s"],
                    "types": [["SDI", [1]]]
                }]
        },
        "Desk": {
            "1": [{
                    "port": ["out[]", [1], "d"],
                    "types": [["AES", [1, 2]]]
                }]
        }
    }
})");
  // The two Cam matrices share one device entry, and Desk has none because it has no serial.
  EXPECT_EQ(root.read("/out/dbpack_deviceLabels.json"), R"({
    "deviceLabels": [{
            "id": "S1",
            "label": "Cam",
            "serial": "S1"
        }]
})");
  // One entry for each matrix in input order. Cam.AES gives no "type" in the input and gets 0.
  EXPECT_EQ(root.read("/out/dbpack_matricesInternalDetails.json"), R"({
    "matricesInternalDetails": [{
            "name": "Cam.SDI",
            "id": 4,
            "type": 2
        }, {
            "name": "Cam.AES",
            "id": 5,
            "type": 0
        }, {
            "name": "Desk.AES",
            "id": 7,
            "type": 2
        }]
})");
  // The device name is replaced by its serial in the key, so Cam.3.in[2].SDI.ch1 becomes
  // S1.3.in[2].SDI.ch1. The "(main)" label of the repeated port yields no alias.
  EXPECT_EQ(root.read("/out/dbpack_portLabels.json"), R"({
    "portLabels": {
        "S1.3.in[2].SDI.ch1": "Presenter \"A\"",
        "S1.3.in[1].AES.ch1": "Cam audio"
    }
})");
}

TEST(MatricesPack, RefusedInputsLeaveTheCurrentFilesAlone) {
  // This valid matrix stands before the faulty one, so the refusal comes when part of the input
  // has already been decoded.
  const std::string good = matrix("Cam.SDI", "S1", 1, {portEntry("Cam.3.in[1].SDI.ch1")});
  const auto withPort = [&](const std::string& port) {
    return matricesFile({good, matrix("Cam.AES", "S1", 2, {portEntry(port)})});
  };
  struct Case {
    std::vector<std::string> args;
    std::string input;  // written as /in/matrices.json when not empty
    std::string message;
  };
  // There is no -s or -i here. Used alone, it makes the program read standard input, as the third
  // case's message shows.
  const std::vector<std::string> plain = {"-f", "matrices", "-p", "-d", "/out"};
  // The file name is checked as well as the content: other.json holds valid matrices and is still
  // refused. A missing "serialnumber" key is an error, whereas the empty serial in the test above
  // is accepted. A channel without digits is a bad ch string, but "chL" fails as a number.
  const std::vector<Case> cases = {
      {plain + std::vector<std::string>{"-i", "/in/other.json"}, "",
       "Error decoding other.json: only matrices.json can be packed\n"},
      {plain + std::vector<std::string>{"-i", "/in/portLabels.json"}, "", "portLabels not supported\n"},
      {plain, "", "Error decoding standard input: only matrices.json can be packed\n"},
      {plain + std::vector<std::string>{"-i", "/missing/matrices.json"}, "",
       "Error loading /missing/matrices.json : error while opening file: /missing/matrices.json\n"},
      {kPack, "not json", "Error decoding matrices.json: not JSON: "},
      {kPack, "[]", "Error decoding matrices.json: matrices.json root object is not array.\n"},
      {kPack, withPort("Cam.3.in[1].AES.ch"), "Error decoding matrices.json: Bad ch string\n"},
      {kPack, withPort("Cam.3.in[1].AES.chL"), "Error decoding matrices.json: PortString number error\n"},
      {kPack, withPort("Cam.3.in[1].AES"), "Error decoding matrices.json: splitPort - no type.\n"},
      {kPack, withPort("Cam.3.in1.AES.ch1"), "Error decoding matrices.json: PortString '[' not found\n"},
      {kPack, withPort("Cam.3.in[99999999999].AES.ch1"), "Error decoding matrices.json: PortString number error\n"},
      {kPack, matricesFile({good, R"({"name": "Cam.AES", "id": 2, "ports": []})"}),
       "Error decoding matrices.json: serialnumber not found\n"},
      {kPack, matricesFile({good, R"({"name": "Cam.AES", "serialnumber": "S1", "id": 2})"}),
       "Error decoding matrices.json: matrices.json matrix ports not found.\n"},
  };
  for (const Case& c : cases) {
    ScratchRoot root;
    const std::vector<std::string> names = {"deviceLabels", "matrices", "matricesInternalDetails", "portLabels"};
    // Each file gets its own text, so the check at the end would also notice one file's content
    // ending up in another.
    for (const std::string& name : names) root.write("/out/dbpack_" + name + ".json", "current " + name);
    root.write("/in/other.json", matricesFile({good}));
    root.write("/in/portLabels.json", "{}");
    if (!c.input.empty()) root.write("/in/matrices.json", c.input);
    const testing::ProgramRun run = runTablesqueeze(root, c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.output.rfind(c.message, 0), 0u) << run.output;
    // The message is matched only as a prefix; counting newlines makes sure nothing more than the
    // rest of that line follows.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    for (const std::string& name : names) EXPECT_EQ(root.read("/out/dbpack_" + name + ".json"), "current " + name);
  }
}

TEST(MatricesPack, PortTextsSplitIntoFields) {
  // Fields are cut at the dots, and text after the channel field is ignored. The port field keeps
  // what follows its bracket, here the x.
  const SplitPort split = splitPort("Cam.3.in[12]x.SDI.ch7.extra");
  EXPECT_EQ(split.device, "Cam");
  EXPECT_EQ(split.slot, "3");
  EXPECT_EQ(split.port, "in[12]x");
  EXPECT_EQ(split.type, "SDI");
  EXPECT_EQ(split.channel, 7);
  // The second step takes the number out of the brackets and leaves the rest as the name, so
  // in[12]x becomes in[]x and 12.
  const PortString port = parsePortString(split.port);
  EXPECT_EQ(port.name, "in[]x");
  EXPECT_EQ(port.number, 12);
  // The largest 32-bit signed value is accepted; one more is refused below.
  EXPECT_EQ(parsePortString("in[2147483647]").number, 2147483647);

  // A field counts only when a dot follows it, so "Cam" alone already has no device and "Cam.3" no
  // slot. A minus sign before the channel digits is refused as a number error.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"Cam", "splitPort - no device."},   {"Cam.3", "splitPort - no slot."},
      {"Cam.3.in[1]", "splitPort - no port."}, {"Cam.3.in[1].SDI.c1", "Bad ch string"},
      {"Cam.3.in[1].SDI.ch-1", "PortString number error"},
  };
  for (const auto& [text, message] : bad) EXPECT_EQ(testing::messageOf([&] { splitPort(text); }), message) << text;
  EXPECT_EQ(testing::messageOf([] { parsePortString("in[1"); }), "PortString ']' not found");
  EXPECT_EQ(testing::messageOf([] { parsePortString("in[2147483648]"); }), "PortString number error");
  // Brackets with nothing between them are a number error; they do not count as port 0.
  EXPECT_EQ(testing::messageOf([] { parsePortString("in[]"); }), "PortString number error");
}

}  // namespace
}  // namespace tablesqueeze
