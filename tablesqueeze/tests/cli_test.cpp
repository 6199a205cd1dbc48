// tablesqueeze run as the web application runs it: a separate process on
// files under a scratch root.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/testing/ChildProcess.h"
#include "tablesqueeze/tests/TableFixture.h"

namespace tablesqueeze {
namespace {

using testing::destinations;
using testing::TableFolder;
using zorvix::testkit::ChildProcess;

// ZORVIX_BINARY_DIR must be defined by the build as a string literal, since it is joined to the
// path at compile time.
const std::string kProgram = ZORVIX_BINARY_DIR "/tablesqueeze/tablesqueeze";
// One valid row that the tests use alone or put before a bad row. Against the empty label files
// its single port packs as 22, which the pack test checks.
const std::string kRow = R"({"name": "R1", "id": 7, "oid": ["D1.S1.in[5].V.ch2"]})";

struct RunResult {
  int status;
  std::string output;
};

// The program path goes in front as the child's first argument; args is a copy, so the caller's
// list is unchanged. The child's output is collected in run.out under the root, and the wait is
// limited to 30 seconds.
RunResult run(const TableFolder& folder, std::vector<std::string> args) {
  args.insert(args.begin(), kProgram);
  ChildProcess child(args, folder.root.dir(), folder.root.path("/run.out"));
  child.start();
  const int status = child.waitExit(std::chrono::seconds(30));
  return RunResult{status, child.output()};
}

TEST(TablesqueezeCommandLine, UsageAndModeErrors) {
  TableFolder folder;
  // An unknown option gets the same usage text as -h, and -h wins even between a valid mode and
  // -p. These runs end with status 0, unlike a missing or unknown mode.
  const std::vector<std::vector<std::string>> usageRuns = {
      {"-h"}, {"-x"}, {"-f", "logicalio", "-h", "-p"}, {"--help"}};
  for (const auto& args : usageRuns) {
    const RunResult result = run(folder, args);
    EXPECT_EQ(result.status, 0);
    // Runs that ask for help must print the heading at offset 0. For -x the heading may come
    // later, so its position is compared with that of the first "Bitpack" in the output.
    EXPECT_EQ(result.output.find("Bitpack Tolkaview Logical IO files.\n  OPTIONS:\n"), args[0] == "-x" ? result.output.find("Bitpack") : 0u);
    EXPECT_NE(result.output.find("-o \"availableOutputs.json,availableInputs.json,matrices.json,portLabels.json,"
                                 "userPortLabels.json\" \n\n"),
              std::string::npos);
  }
  // No arguments and an unknown mode give the same refusal. The whole output is compared, so usage
  // text printed along with it would fail the test.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-f", "tables", "-p"}}) {
    const RunResult result = run(folder, args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "Function mode must be 'logicalio' or 'matrices'. Try -h for help\n\n");
  }
}

TEST(TablesqueezeCommandLine, PackWritesTablesAndHashWithFirstInputOnly) {
  TableFolder folder;
  folder.root.write("/in/a.json", destinations(kRow));
  folder.root.write("/in/b.json", "not even json");
  // The -d folder has to exist before the run; the program refuses a missing one.
  zorvix::testkit::makeDirs(folder.root.path("/out"));
  // -u then -p: the last one decides.
  const RunResult result = run(folder, {"-f", "logicalio", "-u", "-v", "-p", "-s", "/db", "-i", "/in/a.json,/in/b.json",
                                  "-d", "/out"});
  // Status 0 also shows that the second input was not parsed, because b.json is not JSON and would
  // have failed the run. The missing b.json.hash below confirms it.
  EXPECT_EQ(result.status, 0) << result.output;
  for (const char* file : {"/out/logicalDestinationsPorts.json", "/out/logicalDestinationsLabels.json",
                           "/out/logicalDestinationsLegacyCategories.json", "/in/a.json.hash"}) {
    EXPECT_TRUE(folder.root.exists(file)) << file;
  }
  EXPECT_FALSE(folder.root.exists("/in/b.json.hash"));
  // The tab after the colon is part of the written format, so a change of JSON layout breaks this
  // check as well as a change of port number.
  EXPECT_NE(folder.root.read("/out/logicalDestinationsPorts.json").find("\"port\":\t[22]"), std::string::npos);
  // The report printed because of -v. Inputs this small come out as 0kB. Each fragment is searched
  // for on its own, so their order is not checked.
  for (const char* line : {"Bit-Pack Tolkaview Database\nPack mode selected\n", "\nSaved File: ", "\nTotal: ",
                           "\nInput size: 0kB\nOutput size: 0kB\nCompression Ratio: "}) {
    EXPECT_NE(result.output.find(line), std::string::npos) << line << result.output;
  }
}

TEST(TablesqueezeCommandLine, FailedPackLeavesTheActiveTablesAlone) {
  TableFolder folder;
  // This marker text stands for a table in use. Writing it also creates /out, so the runs get past
  // the check of the -d folder and fail on their input.
  folder.root.write("/out/logicalDestinationsPorts.json", "active");
  folder.root.write("/in/broken.json", R"({"LogicalDestinations": {"LogicalDestination": [)");
  // The good row comes first, so the refusal is raised after a row that could have been packed. A
  // program that wrote its output row by row would leave something behind here.
  folder.root.write("/in/badport.json", destinations(kRow + R"(, {"name": "R2", "id": 8, "oid": ["nonsense"]})"));
  // Rows the packer cannot mean: each would have packed as something else.
  folder.root.write("/in/textid.json", destinations(kRow + R"(, {"name": "R2", "id": "seven", "oid": []})"));
  folder.root.write("/in/twoids.json", destinations(kRow + R"(, {"name": "Camera 2", "id": 7, "oid": []})"));
  folder.root.write("/in/textval.json", R"({"LogicalSources": {"LogicalSource": [)"
                                        R"({"name": "Camera 1", "id": 1, "val": "D1.S1.in[5].V.ch2"}]}})");
  // Ids no 32-bit field holds as they are: each would pack as another id.
  folder.root.write("/in/bigid.json", destinations(R"({"name": "R1", "id": 1099511627776, "oid": []})"));
  // Cut to an integer, 99.5 would become 99, an id that does not occur in the input.
  folder.root.write("/in/halfid.json", destinations(R"({"name": "R1", "id": 99.5, "oid": []})"));
  // 4294967298 is 2^32 + 2, so its low 32 bits are 2, the id of row 0. The range check must come
  // before narrowing, or the row would be taken for a duplicate of another.
  folder.root.write("/in/wideid.json", destinations(R"({"name": "R1", "id": 2, "oid": []},)"
                                                    R"({"name": "R2", "id": 4294967298, "oid": []})"));
  // Messages are matched as prefixes, because the parse error and the bad port end in text not
  // spelled out here. Rows count from 0: in twoids.json the second row is row 1, and it is refused
  // for repeating id 7 of row 0.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/in/missing.json", "Error loading /in/missing.json : error while opening file: /in/missing.json\n"},
      {"/in/broken.json", "JSON Parse Error in /in/broken.json: "},
      {"/in/badport.json", "createLogicalDestsDict: row 1 (id 8): port \"nonsense\" is not"},
      {"/in/textid.json", "/in/textid.json: row 1: \"id\" is not a number: \"seven\"\n"},
      {"/in/twoids.json", "/in/twoids.json: row 1: \"id\" 7 is already the id of row 0\n"},
      {"/in/textval.json", "/in/textval.json: row 0 (id 1): \"val\" is not a list of ports: \"D1.S1.in[5].V.ch2\"\n"},
      {"/in/bigid.json",
       "/in/bigid.json: row 0: \"id\" 1099511627776 is not a whole number from -2147483648 to 2147483647\n"},
      {"/in/halfid.json", "/in/halfid.json: row 0: \"id\" 99.5 is not a whole number from -2147483648 to 2147483647\n"},
      {"/in/wideid.json",
       "/in/wideid.json: row 1: \"id\" 4294967298 is not a whole number from -2147483648 to 2147483647\n"},
  };
  for (const auto& [input, message] : cases) {
    const RunResult result = run(folder, {"-f", "logicalio", "-p", "-s", "/db", "-i", input, "-d", "/out"});
    EXPECT_EQ(result.status, 1);
    // Searching backwards from position 0 can only match at the start, so this is a "starts with"
    // test.
    EXPECT_EQ(result.output.rfind(message, 0), 0u) << result.output;
    // One newline means one line of output, which also limits whatever follows the matched prefix.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    // The folder is shared by the cases, so a table overwritten by one case would keep failing in
    // those after it.
    EXPECT_EQ(folder.root.read("/out/logicalDestinationsPorts.json"), "active");
    EXPECT_FALSE(folder.root.exists("/out/logicalDestinationsLabels.json"));
    // The textval.json input holds sources instead of destinations, so its output would carry this
    // name.
    EXPECT_FALSE(folder.root.exists("/out/logicalSourcesPorts.json"));
    EXPECT_FALSE(folder.root.exists(input + ".hash"));
  }
}

// A side file that is missing makes a monolithic table; one that is there but
// broken is refused, and the unpacked table already written stays as it was.
TEST(TablesqueezeCommandLine, UnpackRefusesABrokenSideFile) {
  TableFolder folder;
  folder.root.write("/in/a.json", destinations(kRow));
  // Packing into /db puts the tables beside the dbpack files, since unpacking reads both from the
  // one -s folder.
  ASSERT_EQ(run(folder, {"-f", "logicalio", "-p", "-s", "/db", "-i", "/in/a.json", "-d", "/db"}).status, 0);
  const std::string labels = folder.root.read("/db/logicalDestinationsLabels.json");
  const std::string categories = folder.root.read("/db/logicalDestinationsLegacyCategories.json");
  folder.root.write("/out/x.json", "active");
  // Three ways to be broken: labels cut off halfway no longer parse; labels that parse have an
  // entry [8] with one element instead of two; a category is the text "a" where an array is
  // needed. Entries count from 0, so [8] is entry 1.
  const struct {
    const char* file;
    std::string text;
    std::string message;
  } cases[] = {
      {"/db/logicalDestinationsLabels.json", labels.substr(0, labels.size() / 2),
       "/db/logicalDestinationsLabels.json: JSON parse error\n"},
      {"/db/logicalDestinationsLabels.json", R"({"l": {"labels": [[7, "R1"], [8]]}})",
       "/db/logicalDestinationsLabels.json: \"labels\" entry 1: Label entry size must be 2\n"},
      {"/db/logicalDestinationsLegacyCategories.json", R"({"c": {"legacyCategories": [[7, "a"]]}})",
       "/db/logicalDestinationsLegacyCategories.json: \"legacyCategories\" entry 0: category is not array\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Both files are restored before one is damaged. Otherwise the labels broken by the second
    // case would still be there in the third and could be reported in place of the categories.
    folder.root.write("/db/logicalDestinationsLabels.json", labels);
    folder.root.write("/db/logicalDestinationsLegacyCategories.json", categories);
    folder.root.write(c.file, c.text);
    // With -u, -i is the table's base name, and the -o name is placed under -d, giving
    // /out/x.json.
    const RunResult result =
        run(folder, {"-f", "logicalio", "-u", "-s", "/db", "-i", "logicalDestinations", "-o", "x.json", "-d", "/out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.message);
    EXPECT_EQ(folder.root.read("/out/x.json"), "active");
    EXPECT_FALSE(folder.root.exists("/out/x.json.hash"));
  }
}

TEST(TablesqueezeCommandLine, UnpackPrintsOrWritesTableAndHash) {
  TableFolder folder;
  folder.root.write("/in/a.json", destinations(kRow));
  ASSERT_EQ(run(folder, {"-f", "logicalio", "-p", "-s", "/db", "-i", "/in/a.json", "-d", "/db"}).status, 0);
  zorvix::testkit::makeDirs(folder.root.path("/out"));

  // With neither -p nor -u the program unpacks, and without -o it prints the table.
  const RunResult printed = run(folder, {"-f", "logicalio", "-s", "/db", "-i", "logicalDestinations"});
  EXPECT_EQ(printed.status, 0);
  EXPECT_NE(printed.output.find("\"oid\":\t[\"D1.S1.in[5].V.ch2\"]"), std::string::npos) << printed.output;
  // The hash goes to a file of its own and must not be mixed into the printed table.
  EXPECT_EQ(printed.output.find("\"hash\""), std::string::npos);

  const RunResult written = run(folder, {"-f", "logicalio", "-u", "-v", "-s", "/db", "-i", "logicalDestinations", "-o",
                                   "x.json", "-d", "/out"});
  EXPECT_EQ(written.status, 0) << written.output;
  EXPECT_NE(folder.root.read("/out/x.json").find("\"name\":\t\"R1\""), std::string::npos);
  // The rebuilt table hashes as it did when packed, the port column included.
  const std::string packedHash = folder.root.read("/in/a.json.hash");
  const std::string unpackedHash = folder.root.read("/out/x.json.hash");
  for (const char* column : {"\"id\":\t", "\"name\":\t", "\"port\":\t"}) {
    // Only the id, name and port entries are compared, so other content of the hash files may
    // differ.
    const size_t a = packedHash.find(column), b = unpackedHash.find(column);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    // Each piece runs from the key up to the next comma or newline, so key, tab and hash value are
    // compared without the separator. If neither follows, the length is huge and substr stops at
    // the end of the text.
    EXPECT_EQ(packedHash.substr(a, packedHash.find_first_of(",\n", a) - a), unpackedHash.substr(b, unpackedHash.find_first_of(",\n", b) - b));
  }
  EXPECT_NE(written.output.find("File saved to /out/x.json\n"), std::string::npos);
  EXPECT_NE(written.output.find("Input size: 0kB\nOutput size: 0kB\n"), std::string::npos);
  // Sizes are reported in both directions, the ratio only when packing.
  EXPECT_EQ(written.output.find("Compression Ratio"), std::string::npos);

  // The program appends Ports.json to the table name, so "nothing" is looked for as
  // /db/nothingPorts.json, the path the message shows.
  const RunResult missing = run(folder, {"-f", "logicalio", "-s", "/db", "-i", "nothing", "-o", "y.json", "-d", "/out"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "error while opening file: /db/nothingPorts.json (with -u, -i names a packed table in "
                            "the -s folder, such as logicalSources, not a file)\n");
  EXPECT_FALSE(folder.root.exists("/out/y.json"));
}

// What a first unpack gets wrong: each refusal is one line naming the mistake,
// and the help says how it is done.
TEST(TablesqueezeCommandLine, EachMistakeIsNamed) {
  TableFolder folder;
  folder.root.write("/in/a.json", destinations(kRow));
  ASSERT_EQ(run(folder, {"-f", "logicalio", "-p", "-s", "/db", "-i", "/in/a.json", "-d", "/db"}).status, 0);
  // This folder has the port table but no dbpack files, so the run gets past opening the table and
  // is refused for the missing device labels.
  folder.root.write("/bare/logicalDestinationsPorts.json", folder.root.read("/db/logicalDestinationsPorts.json"));
  // The length is given because a string built from the bare literal would end at the leading NUL
  // and be empty.
  folder.root.write("/in/nul.json", std::string("\0{}", 3));
  // With /out in place, the only missing output folder is the /nowhere of its own case.
  zorvix::testkit::makeDirs(folder.root.path("/out"));
  const std::string unpack[] = {"-f", "logicalio", "-u"};
  // The first case passes a file path as the table name. The program joins folder, name and suffix
  // regardless, which gives the doubled path /db//db/logicalDestinationsPorts.jsonPorts.json in
  // the message.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-s", "/db", "-i", "/db/logicalDestinationsPorts.json", "-o", "x.json", "-d", "/out"},
       "error while opening file: /db//db/logicalDestinationsPorts.jsonPorts.json (with -u, -i names a packed table "
       "in the -s folder, such as logicalSources, not a file)\n"},
      {{"-s", "/bare", "-i", "logicalDestinations", "-o", "x.json", "-d", "/out"},
       "error while opening file: /bare/dbpack_deviceLabels.json (the database's side files are read from the -s "
       "folder)\n"},
      {{"-s", "/db", "-i", "logicalDestinations", "-o", "x.json", "-d", "/nowhere"}, "-d /nowhere: no such folder\n"},
      {{"-s", "/elsewhere", "-i", "logicalDestinations"}, "-s /elsewhere: no such folder\n"},
      {{"-p", "-s", "/db", "-i", "/in/nul.json", "-d", "/out"},
       "JSON Parse Error in /in/nul.json: a NUL byte at byte 0: binary data, not JSON\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Every case starts with -u. The NUL case adds -p behind it and so packs, because the last of
    // the two options decides.
    std::vector<std::string> args(std::begin(unpack), std::end(unpack));
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = run(folder, args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.message);
    EXPECT_FALSE(folder.root.exists("/out/x.json"));
  }

  const RunResult help = run(folder, {"-h"});
  EXPECT_EQ(help.status, 0);
  // These notes are matched with the line break and indent of the help text, so rewrapping that
  // paragraph means changing the last one.
  for (const char* note : {"-i names a packed table in the -s folder, not a file", "dbpack_deviceLabels.json",
                           "The -s folder must exist, and so must\n   -d"}) {
    EXPECT_NE(help.output.find(note), std::string::npos) << note;
  }
}

}  // namespace
}  // namespace tablesqueeze
