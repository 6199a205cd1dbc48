// The matrices unpack (tablesqueeze -f matrices -u) run as a process on
// compact files under a scratch root, and the compact tree's readers.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tablesqueeze/PortTree.h"
#include "tablesqueeze/tests/MatricesFixture.h"
#include "tablesqueeze/tests/TableFixture.h"

namespace tablesqueeze {
namespace {

using testing::runTablesqueeze;
using zorvix::testkit::ScratchRoot;

// The five outputs the unpack is asked for here. The list serves as the default request in
// unpack() and as the set of files seeded and rechecked by the refusal test, so a new output
// belongs here too.
const std::vector<std::string> kAllFiles = {"matrices.json", "availableInputs.json", "availableOutputs.json",
                                            "portLabels.json", "userPortLabels.json"};

// Builds the single comma-separated value that -o takes, such as "matrices.json,portLabels.json".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// Compact files in /db: device X is Cam with serial S1, device A is cam
// with serial S3.
void writeCompact(const ScratchRoot& root, const std::string& devices, const std::string& portLabels = "{}") {
  // Both parameters are pasted in as raw JSON with no escaping, so a caller passes complete
  // objects, for example {"X": {}}.
  root.write("/db/dbpack_matrices.json", R"({"matrices": )" + devices + "}");
  // The labels differ only in the case of one letter and run against the order of the ids: A sorts
  // before X, but "Cam" sorts before "cam" in byte order. A test can therefore tell sorting by
  // label from sorting by key.
  root.write("/db/dbpack_deviceLabels.json",
             R"({"deviceLabels": [{"id": "X", "label": "Cam", "serial": "S1"}, {"id": "A", "label": "cam", "serial": "S3"}]})");
  root.write("/db/dbpack_portLabels.json", R"({"portLabels": )" + portLabels + "}");
}

// Runs the program with source /db and destination /out. An empty name list leaves -o out
// altogether instead of passing it an empty value.
testing::ProgramRun unpack(const ScratchRoot& root, const std::vector<std::string>& names = kAllFiles) {
  std::vector<std::string> args = {"-f", "matrices", "-u", "-s", "/db", "-d", "/out"};
  if (!names.empty()) args.insert(args.end(), {"-o", joined(names)});
  return runTablesqueeze(root, args);
}

// One record with two port numbers and two channels has to come out as 2 x 2 = 4 ports in the
// matrix and in the lists that carry them.
TEST(MatricesUnpack, UnrollsRangesIntoEveryFile) {
  ScratchRoot root;
  // The direction "s" puts the ports among the inputs. The user label is keyed by the device key,
  // X.3.in[2].SDI.ch1, while the outputs name the same port by the device label, as
  // Cam.3.in[2].SDI.ch1.
  writeCompact(root, R"({"X": {"3": [{"port": ["in[]", [1, 2], "s"], "types": [["SDI", [1, 2]]]}]}})",
               R"({"X.3.in[2].SDI.ch1": "Guest \"A\""})");
  const testing::ProgramRun run = unpack(root);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");

  // The expected order: the port number is the outer loop and the channel the inner one, so both
  // channels of in[1] precede those of in[2].
  const std::vector<std::string> suffixes = {".3.in[1].SDI.ch1", ".3.in[1].SDI.ch2", ".3.in[2].SDI.ch1",
                                             ".3.in[2].SDI.ch2"};
  // Just one port has a user label; the others fall back to their own port text. The quotes stay
  // backslash-escaped because the result is compared with raw file text, not with parsed JSON.
  const auto label = [](const std::string& suffix) {
    return suffix == ".3.in[2].SDI.ch1" ? std::string(R"(Guest \"A\")") : "Cam" + suffix;
  };
  std::string ports, inputs, portLabels, userLabels;
  for (const std::string& s : suffixes) {
    // Taken before ports grows in this round, so it is empty for the first port. The four strings
    // grow in step, which lets one test serve for them all.
    const std::string comma = ports.empty() ? "" : ",";
    ports += comma + R"({"port":"Cam)" + s + R"(","label":")" + label(s) + R"("})";
    inputs += comma + R"({"k":")" + label(s) + R"(","v":"Cam)" + s + R"("})";
    portLabels += comma + R"({"k":"Cam)" + s + R"(","v":"S1)" + s + R"("})";
    userLabels += comma + R"({"port":"Cam)" + s + R"(","label":")" + label(s) + R"("})";
  }
  // Files are compared as whole strings, so key order and the absence of white space are part of
  // what is checked. The matrix name joins device label and type, here "Cam.SDI".
  EXPECT_EQ(root.read("/out/matrices.json"),
            R"({"Config":{"version":8,"Matrices":[{"id":0,"name":"Cam.SDI","serialnumber":"S1","ports":[)" + ports +
                "]}]}}");
  EXPECT_EQ(root.read("/out/availableInputs.json"), "[" + inputs + "]");
  // A list without entries is still written, as an empty array.
  EXPECT_EQ(root.read("/out/availableOutputs.json"), "[]");
  EXPECT_EQ(root.read("/out/portLabels.json"), "[" + portLabels + "]");
  EXPECT_EQ(root.read("/out/userPortLabels.json"), "[" + userLabels + "]");
}

// Each case gives the device tree and the exact "Matrices" array it must yield, covering naming,
// id order and the ends of the ranges.
TEST(MatricesUnpack, MatrixNamesOrderAndEdgeRanges) {
  struct Case {
    const char* what;
    std::string devices;
    std::string matrices;  // expected "Matrices" array
  };
  // No port labels are supplied in these cases, so label and port text are the same.
  const auto port = [](const std::string& text) { return R"({"port":")" + text + R"(","label":")" + text + R"("})"; };
  // Ids are handed out after sorting by name: SDI is listed first in the first case, yet AES gets
  // id 0. The name "pip" has no brackets, so its number 7 does not appear in the port text. The
  // range [5, 3] runs backwards and counts as empty. The range ending at 2147483647 matters
  // because an int counter stepped past that value would overflow.
  const std::vector<Case> cases = {
      {"types unroll in name order",
       R"({"X": {"1": [{"port": ["out[]", [5], "d"], "types": [["SDI", [1]], ["AES", [2]]]}]}})",
       R"([{"id":0,"name":"Cam.AES","serialnumber":"S1","ports":[)" + port("Cam.1.out[5].AES.ch2") +
           R"(]},{"id":1,"name":"Cam.SDI","serialnumber":"S1","ports":[)" + port("Cam.1.out[5].SDI.ch1") + "]}]"},
      {"ids follow the byte order of the names",
       R"({"X": {"1": [{"port": ["a[]", [1], "?"], "types": [["V", [1]]]}]},)"
       R"( "A": {"1": [{"port": ["a[]", [1], "?"], "types": [["V", [1]]]}]}})",
       R"([{"id":0,"name":"Cam.V","serialnumber":"S1","ports":[)" + port("Cam.1.a[1].V.ch1") +
           R"(]},{"id":1,"name":"cam.V","serialnumber":"S3","ports":[)" + port("cam.1.a[1].V.ch1") + "]}]"},
      {"an unlabelled device keeps its key and has no serial",
       R"({"Y": {"1": [{"port": ["pip", [7], "d"], "types": [["V", [1]]]}]}})",
       R"([{"id":0,"name":"Y.V","serialnumber":"","ports":[)" + port("Y.1.pip.V.ch1") + "]}]"},
      {"an empty range still makes its matrix",
       R"({"X": {"1": [{"port": ["in[]", [5, 3], "s"], "types": [["V", [1]]]}]}})",
       R"([{"id":0,"name":"Cam.V","serialnumber":"S1","ports":[]}])"},
      {"ranges reach port 0 and the 32-bit end",
       R"({"X": {"1": [{"port": ["in[]", [0], "s"], "types": [["V", [1]]]},)"
       R"( {"port": ["in[]", [2147483646, 2147483647], "s"], "types": [["V", [1]]]}]}})",
       R"([{"id":0,"name":"Cam.V","serialnumber":"S1","ports":[)" + port("Cam.1.in[0].V.ch1") + "," +
           port("Cam.1.in[2147483646].V.ch1") + "," + port("Cam.1.in[2147483647].V.ch1") + "]}]"},
      {"no ports at all", "{}", "[]"},
  };
  for (const Case& c : cases) {
    ScratchRoot root;
    writeCompact(root, c.devices);
    // The unknown name is requested beside a real one to show that it neither fails the run nor
    // creates a file.
    const testing::ProgramRun run = unpack(root, {"matrices.json", "not-a-file.json"});
    ASSERT_EQ(run.status, 0) << c.what << ": " << run.output;
    EXPECT_EQ(root.read("/out/matrices.json"), R"({"Config":{"version":8,"Matrices":)" + c.matrices + "}}") << c.what;
    EXPECT_FALSE(root.exists("/out/not-a-file.json"));
  }
}

TEST(MatricesUnpack, NoRecordsGiveEmptyListsAndNoRequestWritesNothing) {
  ScratchRoot root;
  // The device exists but has no slots, so there are no port records to list.
  writeCompact(root, R"({"X": {}})");
  ASSERT_EQ(unpack(root).status, 0);
  for (const char* file : {"/out/availableInputs.json", "/out/availableOutputs.json", "/out/portLabels.json",
                           "/out/userPortLabels.json"}) {
    EXPECT_EQ(root.read(file), "[]") << file;
  }

  ScratchRoot empty;
  // This tree does hold a port, so the lack of output further down comes from the missing -o and
  // not from an empty table.
  writeCompact(empty, R"({"X": {"1": [{"port": ["in[]", [1], "s"], "types": [["V", [1]]]}]}})");
  const testing::ProgramRun run = runTablesqueeze(empty, {"-f", "matrices", "-u", "-v", "-s", "/db", "-d", "/fresh"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Output size: 0kB\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("saved: "), std::string::npos) << run.output;
  struct stat info;
  ASSERT_EQ(::stat(empty.path("/fresh").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. What remains says that the
  // created folder is open to its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // rmdir succeeds only on an empty directory, so its success proves that no file was left there.
  EXPECT_EQ(::rmdir(empty.path("/fresh").c_str()), 0) << "something was written";
}

// A refused run must exit with status 1, print exactly one message and leave existing outputs
// untouched.
TEST(MatricesUnpack, RefusedTreesLeaveTheOutputsAlone) {
  struct Case {
    std::string devices;
    std::string message;
    const char* outputDir = "/out";
  };
  // The limit applies to the product of ports and channels: 1000 x 1001 = 1001000 is refused
  // though either range is small. The full 32-bit ranges give 2^32 x 2^32 = 2^64, which would wrap
  // to 0 in a 64-bit product and slip under a plain comparison. The last case has a valid tree but
  // an output folder whose parent does not exist.
  const std::vector<Case> cases = {
      // The name is never used as a format: a width here once allocated a gigabyte.
      {R"({"X": {"1": [{"port": ["in[{:>1000000000}]", [1], "s"], "types": [["V", [1]]]}]}})",
       "Port error, port name \"in[{:>1000000000}]\" holds a brace\n"},
      {R"({"X": {"1": [{"port": ["in[]", [0, 2147483647], "s"], "types": [["V", [1]]]}]}})",
       "dbpack_matrices.json unrolls to more than 1000000 ports\n"},
      {R"({"X": {"1": [{"port": ["in[]", [1, 1000], "s"], "types": [["V", [1, 1001]]]}]}})",
       "dbpack_matrices.json unrolls to more than 1000000 ports\n"},
      {R"({"X": {"1": [{"port": ["in[]", [-2147483648, 2147483647], "s"],)"
       R"( "types": [["V", [-2147483648, 2147483647]]]}]}})",
       "dbpack_matrices.json unrolls to more than 1000000 ports\n"},
      {R"({"X": {"1": {}}})", "Loaded Port Tree Slot is not array\n"},
      {R"({"X": {"1": [{"port": ["in[]", [1], "s"], "types": [["V", [1]]]}]}})",
       "mkdir(/nowhere/out): No such file or directory\n", "/nowhere/out"},
  };
  for (const Case& c : cases) {
    ScratchRoot root;
    writeCompact(root, c.devices);
    // The old content is a marker: a file that was truncated, replaced or removed before the
    // refusal would no longer read "current".
    for (const std::string& name : kAllFiles) root.write("/out/" + name, "current");
    const testing::ProgramRun run =
        runTablesqueeze(root, {"-f", "matrices", "-u", "-s", "/db", "-d", c.outputDir, "-o", joined(kAllFiles)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, c.message);
    for (const std::string& name : kAllFiles) EXPECT_EQ(root.read("/out/" + name), "current") << name;
  }

  // Two things are wrong at first, a missing port label file and a tree without "matrices". The
  // message names the side file, so that one is noticed first; once it exists, the same arguments
  // get as far as the missing key.
  ScratchRoot root;
  root.write("/db/dbpack_matrices.json", R"({"tree": {}})");
  root.write("/db/dbpack_deviceLabels.json", R"({"deviceLabels": []})");
  const std::vector<std::string> args = {"-f", "matrices", "-u", "-s", "/db", "-d", "/out", "-o", "matrices.json"};
  EXPECT_EQ(runTablesqueeze(root, args).output,
            "error while opening file: /db/dbpack_portLabels.json (the database's side files are read from the -s "
            "folder)\n");
  root.write("/db/dbpack_portLabels.json", R"({"portLabels": {}})");
  EXPECT_EQ(runTablesqueeze(root, args).output, "matrices object not found\n");
}

TEST(MatricesUnpack, TreeReadersNameWhatIsWrong) {
  // The inputs grow roughly in reading order, each valid up to the part its message names.
  // Messages are compared whole, so rewording one in the reader means changing it here as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "Loaded Port Tree PortTypeGroup is not object"},
      {"{}", "PortTypeGroup parse error, port not found"},
      {R"({"port": "in[]"})", "StringRangePair parse error, value is not array"},
      {R"({"port": ["in[]", [1]]})", "Port parsing error, port field must have 3 entries"},
      {R"({"port": [1, [1], "s"]})", "Port error, 1st entry is not string"},
      {R"({"port": ["in[]", 1, "s"]})", "Range value is not array"},
      {R"({"port": ["in[]", [], "s"]})", "Range must have 1 ir 2 entries"},
      {R"({"port": ["in[]", ["1"], "s"]})", "Range[0] is not number"},
      {R"({"port": ["in[]", [1, null], "s"]})", "Range[1] is not number"},
      {R"({"port": ["in}", [1], "s"]})", "Port error, port name \"in}\" holds a brace"},
      {R"({"port": ["in[]", [1], 0]})", "Port error, 3rd entry is not string"},
      {R"({"port": ["in[]", [1], "s"]})", "PortTypeGroup parse error, types not found"},
      {R"({"port": ["in[]", [1], "s"], "types": {}})", "PortTypeGroup parse error, types is not array"},
      {R"({"port": ["in[]", [1], "s"], "types": [["V"]]})", "StringRangePair error, port field must have 2 entries"},
      {R"({"port": ["in[]", [1], "s"], "types": [[1, [1]]]})", "StringRangePair error, first entry is not string"},
  };
  for (const auto& [json, message] : cases) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    // A typing slip in a case stops here as a parse error instead of showing up as a puzzling
    // reader message.
    ASSERT_FALSE(document.HasParseError()) << json;
    EXPECT_EQ(testing::messageOf([&] { readPortTypeGroup(document); }), message) << json;
  }

  rapidjson::Document document;
  // The direction "x" is neither "s" nor "d" and so reads as kOther. V is given twice, with A
  // between the two.
  document.Parse(R"({"port": ["head", [4, 9], "x"], "types": [["V", [2, 1]], ["A", [3]], ["V", [7]]]})");
  const PortTypeGroup group = readPortTypeGroup(document);
  EXPECT_EQ(group.direction, Direction::kOther);
  // A name without brackets ignores the number, while "in[]x" takes it between its brackets and
  // keeps what follows them.
  EXPECT_EQ(portField(group.name, 4), "head");
  EXPECT_EQ(portField("in[]x", 12), "in[12]x");
  // Three entries become two, in name order: the repeated V is stored once, and A comes first
  // although the input starts with V.
  ASSERT_EQ(group.types.size(), 2u);
  EXPECT_EQ(group.types[0].first, "A");
  EXPECT_EQ(group.types[1].first, "V");  // the later range wins
  EXPECT_EQ(group.types[1].second.first, 7);
  EXPECT_EQ(group.types[1].second.count(), 1u);

  // The first device or slot of a name is kept.
  document.Parse(R"({"D": {"1": [], "1": [{"port": ["in[]", [1], "s"], "types": []}]}, "D": {"2": []}})");
  // Unlike repeated types, repeated keys keep their first value. Slot "1" therefore stays empty,
  // and the second D is dropped whole instead of adding its slot "2".
  const PortTree tree = readPortTree(document);
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_EQ(tree.at("D").size(), 1u);
  EXPECT_TRUE(tree.at("D").at("1").empty());
}

}  // namespace
}  // namespace tablesqueeze
