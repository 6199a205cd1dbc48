// wallupgrade run as after a software update: a process on an old mv.conf
// and a layout folder under a scratch root.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/ProgramProcess.h"
#include "multiviewer/tools/MvConfUpgrade.h"

namespace {

using zorvix::mvtools::convertPipSources;
using zorvix::testkit::ProgramProcess;
using zorvix::testkit::ScratchRoot;

// Both paths are used relative to the scratch root, so the machine's own configuration is not
// touched.
const std::string kConf = "/zelk/etc/mv.conf";
const std::string kLayouts = "/zelk/app/tolka/node/userdata/layout/layouts/";

// Exit status and printed text of one run; several tests need both, since a run can report trouble
// and still exit with 0.
struct Outcome {
  int status;
  std::string output;
};

Outcome wallupgrade(const ScratchRoot& root, std::vector<std::string> args = {}) {
  ProgramProcess process(root, "multiviewer/tools/wallupgrade", std::move(args));
  const int status = process.waitExit();
  return Outcome{status, process.output()};
}

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Gives an empty pointer when the text is not JSON, so callers assert on it before looking inside.
Json parse(const std::string& text) { return Json(cJSON_Parse(text.c_str())); }

// cJSON answers a null object or a missing key with null, so these lookups can be nested; only a
// direct read such as ->valuedouble needs the item to exist.
const cJSON* at(const cJSON* object, const char* key) { return cJSON_GetObjectItemCaseSensitive(object, key); }
const cJSON* at(const cJSON* object, const char* key, int index) { return cJSON_GetArrayItem(at(object, key), index); }
// A missing or non-string item yields a marker text, so the comparison fails with a readable
// message instead of dereferencing null.
std::string text(const cJSON* item) { return cJSON_IsString(item) ? item->valuestring : "<not a string>"; }

// Old numbers form three ranges: 0 to 512 stay as they are with kind s, 513 to 1024 lose 513 and
// become df, and from 1025 up they lose 1025 and become n. So 600 gives 87 df and 1030 gives 5 n.
// The 24-digit case exceeds 64 bits and must still be subtracted exactly, and 007 loses its
// leading zeros.
TEST(WallupgradeConf, SourceNumbersBecomeANumberAndAKind) {
  const struct {
    const char* old;
    const char* converted;
  } cases[] = {
      {"5", "5 s"},     {"0", "0 s"},     {"512", "512 s"},  {"513", "0 df"},
      {"600", "87 df"}, {"1024", "511 df"}, {"1025", "0 n"},  {"1030", "5 n"},
      {"007", "7 s"},   {"123456789012345678901234", "123456789012345678900209 n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old);
    // The old value already carries " s", which must be replaced rather than kept beside the new
    // kind. The source list goes with each case because a text without one is refused, as the next
    // test shows.
    const auto result = convertPipSources(std::string("head3pip17.source=") + c.old + " s\npip-src-list=1,A\t\n");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, std::string("mv_conf_version=1\nhead3pip17.source=") + c.converted +
                               "\npip-src-list=1,A\t\n");
  }
}

// The first text lacks a source list, and the second lists source 513, one past the limit. In the
// third, entry 513 could convert but 12 cannot, and that one entry is enough to refuse the whole
// text.
TEST(WallupgradeConf, ListsThatCannotConvertLeaveNothingConverted) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"head0pip0.source=5\n", "Error updating MV configuration file."},
      {"pip-src-list=1,A\t513,B\t\n", "greater than 512"},
      // A follow entry below 513 or above 1024 has no follow number.
      {"pip-dest-follow-list=513,A\t12,B\t\npip-src-list=1,A\t\n", "Destination-follow entry 12"},
      {"pip-dest-follow-list=1025,A\t\npip-src-list=1,A\t\n", "Destination-follow entry 1025"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = convertPipSources(c.text);
    // All three are checked because a caller must get a reason and no partly converted text.
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.text.empty());
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
}

// Each test gets its own scratch root, so files written by one test cannot reach another.
class Wallupgrade : public ::testing::Test {
 protected:
  // Every file under the layout folder and mv.conf, byte for byte.
  std::map<std::string, std::string> snapshot(const std::vector<std::string>& names) const {
    std::map<std::string, std::string> files;
    // mv.conf is entered only when present, so a run that created or removed it would also make
    // two snapshots differ.
    if (root_.exists(kConf)) files[kConf] = root_.read(kConf);
    for (const auto& name : names) files[name] = root_.read(kLayouts + name);
    return files;
  }

  ScratchRoot root_;
};

TEST_F(Wallupgrade, OldConfigurationIsConvertedWithTheDefaultsOnTop) {
  // Covers the three source kinds and both lists in one file: follow entries 513 and 600 become 0
  // and 87 without a kind, while the source list keeps its numbers. The name line must pass
  // through unchanged.
  root_.write(kConf,
              "head0pip0.source=5\n"
              "head0pip1.source=600\n"
              "head0pip2.source=1030 n\n"
              "id.do1_name=MV 1\n"
              "pip-dest-follow-list=513,PGM\t600,PVW\t\n"
              "pip-src-list=1,Cam 1\t5,Cam 5\t\n");
  const Outcome run = wallupgrade(root_);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(root_.read(kConf),
            "cfg.def_glob_border_overlap=0\n"
            "cfg.def_glob_border_width=8\n"
            "cfg.def_glob_tally_border_width=8\n"
            "cfg.def_layout_a_pip=4\n"
            "cfg.def_layout_b_pip=8\n"
            "mv_conf_version=1\n"
            "head0pip0.source=5 s\n"
            "head0pip1.source=87 df\n"
            "head0pip2.source=5 n\n"
            "id.do1_name=MV 1\n"
            "pip-dest-follow-list=0,PGM\t87,PVW\t\n"
            "pip-src-list=1,Cam 1\t5,Cam 5\t\n");
  EXPECT_NE(run.output.find("Updating config file: /zelk/etc/mv.conf"), std::string::npos) << run.output;
}

TEST_F(Wallupgrade, ConvertedConfigurationGetsOnlyItsMissingDefaults) {
  // The version line marks the file as converted, so source 600 must stay 600 and not become 87
  // df. The three defaults already present differ from the tool's own values, so overwriting them
  // would show in the comparison.
  const std::string body =
      "mv_conf_version=1\ncfg.def_glob_border_overlap=2\ncfg.def_glob_border_width=4\n"
      "cfg.def_glob_tally_border_width=4\nhead0pip1.source=600\n";
  root_.write(kConf, body);
  const Outcome run = wallupgrade(root_);
  EXPECT_EQ(run.status, 0) << run.output;
  // Only the two absent defaults are added, and they go above the version line.
  EXPECT_EQ(root_.read(kConf), "cfg.def_layout_a_pip=4\ncfg.def_layout_b_pip=8\n" + body);
  EXPECT_EQ(run.output.find("Updating config file"), std::string::npos) << run.output;
}

TEST_F(Wallupgrade, SourceAbove512AbortsBeforeTheLayouts) {
  // 513 is the first source number past the limit, while the pip source in the same file could
  // convert.
  const std::string conf = "head0pip0.source=5\npip-src-list=1,Cam 1\t513,Cam 513\t\n";
  const std::string layout = R"({"scalerA":"480x270","pip":[]})";
  root_.write(kConf, conf);
  root_.write(kLayouts + "a.lay", layout);
  const Outcome run = wallupgrade(root_);
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.output.find("Make sure no source has an index greater than 512"), std::string::npos) << run.output;
  // The file must be intact byte for byte: neither the converted pip source nor the defaults may
  // have been written.
  EXPECT_EQ(root_.read(kConf), conf);
  EXPECT_EQ(root_.read(kLayouts + "a.lay"), layout);
  // The layout's name is absent from the output, which shows that the run stopped before reaching
  // the folder.
  EXPECT_EQ(run.output.find("a.lay"), std::string::npos) << run.output;
}

TEST_F(Wallupgrade, LayoutsAreUpgradedOnceAndASecondRunChangesNothing) {
  // Unmarked, so the full upgrade applies. The two pips differ in size, in having a scalerOffset
  // and in tally, to exercise both sides of those rules; the bare string in the list must not
  // upset the pass.
  root_.write(kLayouts + "scalers.lay", R"({"version": 100, "uuid": "u-1", "scalerA": "480x270", "pip": [
      {"num": 1, "width": 960, "height": 540, "scalerOffset": 7, "border": {"tally": 1, "color": "red"}},
      {"num": 2, "width": 480, "height": 270, "border": {"tally": 0, "color": "red"}},
      "not a pip"]})");
  // Marked: only the label passes apply.
  root_.write(kLayouts + "labels.lay", R"({"use1v2PipNums": true, "label": [
      {"group": "pipGroup3", "type": 2},
      {"group": "pipGroup4", "text": "PiP Source Unassigned 4", "type": "1"},
      {"group": "pipGroup5", "text": "Camera 5"},
      {"group": "pipGroup6", "type": "7"},
      {"group": "clocks", "text": "Camera 5", "type": 2}]})");
  // A label background is the only thing here that could change, and by itself it does not count
  // as an update, so the file must stay as written.
  const std::string backgroundOnly =
      R"({"use1v2PipNums": true, "label": [{"tally": 1, "background": {"color": "red"}}]})";
  root_.write(kLayouts + "background.lay", backgroundOnly);
  // The raw string needs the J delimiter because the colour value contains a parenthesis followed
  // by a quote, which would end a plain one. The .bak ending does not exclude the file from the
  // upgrade.
  root_.write(kLayouts + "borders.lay.bak", R"J({"use1v2PipNums": true,
      "pip": [{"border": {"tally": 1, "color": "rgba(50,20,255,0.5)"}}],
      "label": [{"tally": 0, "background": {"color": "red"}}]})J");
  const std::string backup = R"({"scalerA": "480x270", "pip": []})";
  // The same layout text under a name starting with orig_ and under one without .lay: both must be
  // left alone.
  root_.write(kLayouts + "orig_scalers.lay", backup);
  root_.write(kLayouts + "broken.lay", R"({"pip": [1, 2,, 3]} and more)");
  root_.write(kLayouts + "empty.lay", "");
  root_.write(kLayouts + "notes.txt", backup);

  // The folder without its closing "/".
  const Outcome first = wallupgrade(root_, {kLayouts.substr(0, kLayouts.size() - 1)});
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("No mv.conf file to update"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("Warning - found string uuid value u-1"), std::string::npos);
  // The message quotes the text from the point of failure, here the second comma after the 2, cut
  // to twelve characters.
  EXPECT_NE(first.output.find("Parse Error: , 3]} and mo\n"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find("Failed to determine file size: empty.lay"), std::string::npos);
  EXPECT_NE(first.output.find("background.lay: No updates made."), std::string::npos);
  // The three files with a counted change; the .bak name is among them.
  for (const char* name : {"scalers.lay", "labels.lay", "borders.lay.bak"}) {
    EXPECT_NE(first.output.find(std::string(name) + ": Updated OK."), std::string::npos) << name;
  }

  const Json scalers = parse(root_.read(kLayouts + "scalers.lay"));
  ASSERT_TRUE(scalers) << root_.read(kLayouts + "scalers.lay");
  // The version was 100 in the source file, so this checks an update of an existing value, not
  // just an added one.
  EXPECT_EQ(at(scalers.get(), "version")->valuedouble, 200);
  EXPECT_EQ(text(at(scalers.get(), "scalerA")), "480x270");
  // scalerA was given and matches the second pip; scalerB is filled in with the size of the first
  // pip, 960 by 540.
  EXPECT_EQ(text(at(scalers.get(), "scalerB")), "960x540");
  for (const char* flag : {"scalerAUsed", "scalerBUsed", "use1v2PipNums"}) {
    EXPECT_TRUE(cJSON_IsTrue(at(scalers.get(), flag))) << flag;
  }
  const cJSON* pip0 = at(scalers.get(), "pip", 0);
  const cJSON* pip1 = at(scalers.get(), "pip", 1);
  // The first pip's offset 7 grows by 511 to 518; the second had none and gets 0.
  EXPECT_EQ(at(pip0, "scalerOffset")->valuedouble, 518);
  EXPECT_EQ(at(pip1, "scalerOffset")->valuedouble, 0);
  // The tally decides the colour: the pip with tally 1 becomes fully transparent, the one with
  // tally 0 opaque white.
  EXPECT_EQ(text(at(at(pip0, "border"), "color")), "rgba(0, 0, 0, 0)");
  EXPECT_EQ(text(at(at(pip1, "border"), "color")), "rgba(255, 255, 255, 1)");

  const Json labels = parse(root_.read(kLayouts + "labels.lay"));
  ASSERT_TRUE(labels);
  // In order: the number 2 becomes a string, the unassigned-source text turns type "1" into "3", a
  // missing type becomes "1", and an existing "7" is kept.
  const char* types[] = {"2", "3", "1", "7"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(text(at(at(labels.get(), "label", i), "type")), types[i]) << i;
  EXPECT_TRUE(cJSON_IsNumber(at(at(labels.get(), "label", 4), "type"))) << "not a PiP group";

  const Json borders = parse(root_.read(kLayouts + "borders.lay.bak"));
  ASSERT_TRUE(borders);
  EXPECT_EQ(text(at(at(at(borders.get(), "pip", 0), "border"), "color")), "rgba(0,0,0,0)");
  // The background change goes out with the counted one.
  EXPECT_EQ(text(at(at(at(borders.get(), "label", 0), "background"), "color")), "rgba(0,0,0,0)");

  EXPECT_EQ(root_.read(kLayouts + "background.lay"), backgroundOnly);
  EXPECT_EQ(root_.read(kLayouts + "orig_scalers.lay"), backup);
  EXPECT_EQ(root_.read(kLayouts + "notes.txt"), backup);

  const std::vector<std::string> names = {"scalers.lay", "labels.lay", "background.lay", "borders.lay.bak",
                                          "orig_scalers.lay", "broken.lay", "empty.lay"};
  // The first run had no mv.conf; adding an old one now lets the repeat check cover the
  // configuration as well as the layouts.
  root_.write(kConf, "head0pip0.source=5\npip-src-list=1,Cam 1\t\n");
  // This run converts the new mv.conf and takes the folder with its closing "/", unlike the first.
  // The snapshot comes after it, so the next run starts with nothing left to do.
  ASSERT_EQ(wallupgrade(root_, {kLayouts}).status, 0);
  const auto upgraded = snapshot(names);
  const Outcome second = wallupgrade(root_, {kLayouts});
  EXPECT_EQ(second.status, 0) << second.output;
  // Equal contents alone would not reveal a file rewritten with the same bytes, so the output is
  // checked for update messages too.
  EXPECT_EQ(snapshot(names), upgraded);
  EXPECT_EQ(second.output.find("Updated OK."), std::string::npos) << second.output;
}

// An unopenable folder is only reported: the exit status stays 0, so the message is the one sign
// of it.
TEST_F(Wallupgrade, MissingFolderIsReported) {
  const Outcome run = wallupgrade(root_, {"/no/such/folder"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.output.find("Couldn't open the directory: No such file or directory"), std::string::npos)
      << run.output;
}

}  // namespace
