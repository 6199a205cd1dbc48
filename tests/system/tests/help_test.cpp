// Every program prints its options when asked, as docs/programs.md lists
// them: the frame's own help option where the frame has one, --help where it
// does not. Each program runs as a process; its exit status and every option
// of its section in docs/programs.md are checked against what it printed.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"

namespace {

using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

// The options of a program's section of docs/programs.md: the first word of
// every `code` span starting with '-' in the rows of its options table.
std::vector<std::string> documentedOptions(const std::string& docs, const std::string& program) {
  std::vector<std::string> options;
  std::istringstream lines(docs);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## " + program;
    if (!inSection || line.rfind("| ", 0) != 0 || line.rfind("| frame options", 0) == 0) continue;
    static const std::regex code("`(-[-A-Za-z0-9]+)[^`]*`");
    for (std::sregex_iterator it(line.begin(), line.end(), code), end; it != end; ++it) {
      options.push_back((*it)[1]);
    }
  }
  return options;
}

// `option` as a word of the help text: not the start of a longer option.
bool mentions(const std::string& help, const std::string& option) {
  const std::regex word("(^|[^-A-Za-z0-9])" + option + "($|[^-A-Za-z0-9])");
  return std::regex_search(help, word);
}

TEST(ProgramHelp, EveryProgramPrintsTheOptionsItsDocumentationLists) {
  const std::string docs = zorvix::testkit::readHostFile(std::string(ZORVIX_SOURCE_DIR) + "/docs/programs.md");
  ASSERT_FALSE(docs.empty()) << "docs/programs.md not found";
  const struct {
    const char* program;  // its section in docs/programs.md
    const char* path;     // in the build tree
    const char* help;
  } programs[] = {
      {"bushub", "bushub/bushub", "--help"},
      {"peerlinkd", "peerlinkd/peerlinkd", "--help"},
      {"statewarden", "statewarden/statewarden", "-h"},
      {"virovovov", "virovovov/virovovov", "--help"},
      {"frontpaneld", "frontpaneld/frontpaneld", "--help"},
      {"discoveryclient", "sim/discovery/discoveryclient", "--help"},
      {"QSLIDaemon", "link/QSLIDaemon/QSLIDaemon", "-h"},
      {"zorvixrouter", "zorvixrouter/daemon/zorvixrouter", "--help"},
      {"Switchboard", "Switchboard/daemon/Switchboard", "-h"},
      {"protobridge", "protobridge/protobridge", "-h"},
      {"heritaged", "heritaged/heritaged", "-h"},
      {"tielinesim", "sim/tieline/tielinesim", "-h"},
      {"tablesqueeze", "tablesqueeze/tablesqueeze", "-h"},
      {"simframe", "sim/simframe", "--help"},
      {"ipprocsim", "sim/ipboard/ipprocsim", "-h"},
      {"webappsim", "sim/webapp/webappsim", "-h"},
      {"tilecastersim", "sim/tilecaster/tilecastersim", "-h"},
      {"tilecaster", "multiviewer/tilecaster/tilecaster", "--help"},
      {"wallmaster", "multiviewer/wallmaster/wallmaster", "-h"},
      {"fanunitsim", "sim/fanunit/fanunitsim", "-h"},
      {"kreltsim", "sim/krelt/kreltsim", "-h"},
      {"qzsim", "sim/qz/qzsim", "-h"},
      {"wallupgrade", "multiviewer/tools/wallupgrade", "--help"},
      {"imgshrink", "multiviewer/tools/imgshrink", "--help"},
      {"fcbcmd", "tools/fcbcmd/fcbcmd", "--help"},
      {"swregtool", "tools/swregtool/swregtool", "--help"},
      {"mdiotool", "tools/mdiotool/mdiotool", "--help"},
      {"swlinkd", "tools/swlinkd/swlinkd", "--help"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    const std::vector<std::string> options = documentedOptions(docs, p.program);
    EXPECT_FALSE(options.empty()) << "no options table under \"## " << p.program << "\" in docs/programs.md";
    ScratchRoot root;
    ProgramProcess process(root, p.path, {p.help});
    EXPECT_EQ(process.waitExit(), 0) << process.output();
    const std::string help = process.output();
    for (const std::string& option : options) {
      EXPECT_TRUE(mentions(help, option)) << option << " is not in the help:\n" << help;
    }
  }
}

}  // namespace
