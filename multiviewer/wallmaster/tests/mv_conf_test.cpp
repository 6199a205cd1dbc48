/*
 * Checks how the settings get into and out of mv.conf, against a scratch root holding the file and
 * a captured log. A test builds a Settings, writes the file it needs and calls load_mv_conf, whose
 * result tells a good file (0) from a missing one (ENOENT) and an unreadable one (kMvConfDamaged).
 * After a failed load, reset_mv_conf puts the defaults in memory and on disk, and it has to
 * respect what the load found, since a damaged file is moved aside before anything is written over
 * it. The last two tests cover the PRODUCT check made while the parameters are registered.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "multiviewer/wallmaster/tests/CardHarness.h"

namespace {

using wallmastertest::Settings;

// A last line without a newline still counts, while a final newline adds no empty line, so the
// size is the number of settings lines in a saved file.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A literal's bytes, NUL bytes included.
template <size_t N>
std::string bytes(const char (&text)[N]) {
  // The explicit length keeps the bytes after an embedded NUL, where a plain conversion from a
  // pointer would stop at the first one. N counts the literal's own terminator, hence N - 1.
  return std::string(text, N - 1);
}

// The log lines that name the file.
std::vector<std::string> mvConfLines(const Settings& s) {
  std::vector<std::string> found;
  for (const std::string& line : s.log.lines())
    if (line.find("mv.conf") != std::string::npos) found.push_back(line);
  return found;
}

TEST(MvConf, RegistrationWritesNothingAndDefaultsGiveTheWholeFileInItsOrder) {
  Settings s;
  EXPECT_EQ(param_save_pending(), 0) << "registration alone must not start a save";
  EXPECT_EQ(s.file(), "(no file)");

  // With no file there yet, the reset alone has to write all of it, so what follows is the
  // complete default file.
  ASSERT_EQ(reset_mv_conf(), 0);
  const std::vector<std::string> lines = linesOf(s.file());
  ASSERT_EQ(lines.size(), 5585u);
  EXPECT_EQ(lines[0], "mv_conf_version=1");
  EXPECT_EQ(lines[1], "cfg.tally0_state=0");
  EXPECT_EQ(lines[2], "cfg.tally1_state=0");
  EXPECT_EQ(lines[3], "cfg.def_cc_cea608_extended_backspace=0");
  EXPECT_EQ(lines.back(), "pip-src-list=");
  for (size_t i = 4; i < lines.size(); ++i) {
    const std::string a = lines[i - 1].substr(0, lines[i - 1].find('='));
    const std::string b = lines[i].substr(0, lines[i].find('='));
    // Keys are compared without their values, because '=' sorts after '.' and the digits and would
    // upset the order of a key that begins another key.
    ASSERT_LT(std::strcmp(a.c_str(), b.c_str()), 0) << "line " << i << ": " << a << " before " << b;
  }
  const std::string text = s.file();
  // The leading newline ties a match to the start of a line, and the fragments of several lines
  // also prove that nothing stands between them. The order is by bytes, not by number: head11
  // comes before head9, so head9pip99 is the last head line before the id lines.
  for (const char* line : {"\nhead0.activated_layout=default.lay\nhead0.am_set=0\nhead0.layout=default.lay\n"
                           "head0pip0.source=0 n\n",
                           "\nhead9pip99.source=0 n\nid.do1_name=DO1 00:00:00:00:00:00\npip-dest-follow-list=\n",
                           "\ncfg.def_label_bkgd_val=50\n", "\ncfg.def_layout_a_pip=8\n", "\ncfg.def_layout_b_pip=4\n",
                           "\ncfg.def_glob_border_width=8\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("head0.wip"), std::string::npos) << "volatile settings are not saved";
}

TEST(MvConf, TheNameCarriesTheMacAddressWithColons) {
  // The text ends in a newline, as the address file does; the expected name shows that it is
  // dropped.
  Settings s("00:11:22:aa:bb:cc\n");
  EXPECT_STREQ(param_get_str(s.mv.do1_name), "DO1 00:11:22:aa:bb:cc");
}

TEST(MvConf, LoadingAppliesKnownLinesSkipsOthersAndLeavesNoSavePending) {
  Settings s;
  EXPECT_EQ(load_mv_conf(), ENOENT);
  // The lines cover one case each: a key nobody registered, a line without a key ("=5"), a
  // volatile setting, and a value with its own '=', which is split at the first one so that "A=B"
  // survives.
  s.root.write(kMvConfPath,
               "mv_conf_version=1\ncfg.tally0_state=1\nno.such.key=3\n=5\ncfg.def_lamp=1\nhead4.wip=1\n"
               "id.do1_name=Studio A=B\n");
  ASSERT_EQ(load_mv_conf(), 0);
  EXPECT_EQ(param_save_pending(), 0);
  // The file names tally 0 alone; tally 1 follows because setting either state sets both, during a
  // load as well.
  EXPECT_EQ(s.mv.tally_state[1]->value, 1);
  EXPECT_EQ(param_find("cfg.def_lamp")->value, 1);
  EXPECT_EQ(s.mv.heads[4].wip->value, 0) << "a volatile setting is not loaded";
  EXPECT_STREQ(param_get_str(s.mv.do1_name), "Studio A=B");
  EXPECT_TRUE(s.log.contains("parse_only_persistent: Not found <no.such.key>"));
  EXPECT_TRUE(s.log.contains("parse_only_persistent: Invalid string"));

  // A reset brings every saved setting back and writes them.
  ASSERT_EQ(reset_mv_conf(), 0);
  EXPECT_EQ(s.mv.tally_state[0]->value, 0);
  EXPECT_NE(s.file().find("\ncfg.def_lamp=0\n"), std::string::npos);
}

// A hand-edited file is applied line by line: a last line without its
// newline, a line holding binary bytes or one naming no setting costs only
// itself. The file stays where it is and nothing is set aside.
TEST(MvConf, APartlyReadableFileKeepsEveryLineItCanRead) {
  // Each text sets tally 0 and def_lamp to 1 around its bad part, so both values show that reading
  // went on past it. In the third case the width would read as 3 if the line were cut at its NUL;
  // it has to stay at the default 8.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no final newline", "mv_conf_version=1\ncfg.tally0_state=1\ncfg.def_lamp=1"},
      {"a binary line", bytes("cfg.tally0_state=1\n\0\x01\x02\ncfg.def_lamp=1\n")},
      {"binary inside a line", bytes("cfg.tally0_state=1\ncfg.def_glob_border_width=3\0junk\ncfg.def_lamp=1\n")},
      {"junk around", "\x8f\x13q&\xfe\ncfg.tally0_state=1\n\x7f\xc3(\ncfg.def_lamp=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.root.write(kMvConfPath, c.text);
    s.log.clear();
    ASSERT_EQ(load_mv_conf(), 0);
    EXPECT_EQ(s.mv.tally_state[0]->value, 1);
    EXPECT_EQ(param_find("cfg.def_glob_border_width")->value, 8) << "a line holding a NUL byte is not applied";
    EXPECT_EQ(param_find("cfg.def_lamp")->value, 1);
    EXPECT_EQ(param_save_pending(), 0);
    EXPECT_FALSE(s.root.exists(std::string(kMvConfPath) + ".bad"));
    EXPECT_EQ(s.root.read(kMvConfPath), c.text) << "loading leaves the file as it is";
  }
}

// A file of which nothing can be read may still be the user's settings: it
// is kept as mv.conf.bad, in one log line, before defaults take its place.
TEST(MvConf, AFileWithNothingReadableIsKeptAsBadBeforeDefaultsAreWritten) {
  // In the binary case the version key does appear, but behind a NUL byte, so that line does not
  // count as naming a setting.
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"empty", "", "it is empty"},
      {"binary", bytes("\0\x01\x02\n\0mv_conf_version=1"), "no line of it names a setting"},
      {"random", "\x8f\x13q&\xfe\n\x7f\xc3(\n", "no line of it names a setting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.root.write(kMvConfPath, c.text);
    s.log.clear();
    // The load reports the damage and the reset that follows writes the defaults. Both together
    // may log a single line about the file, which is why the log is compared as a whole list.
    EXPECT_EQ(load_mv_conf(), kMvConfDamaged);
    ASSERT_EQ(reset_mv_conf(), 0);
    EXPECT_EQ(s.root.read(std::string(kMvConfPath) + ".bad"), c.text);
    EXPECT_EQ(linesOf(s.file()).size(), 5585u);
    const std::string line = std::string("Error loading /zelk/etc/mv.conf: ") + c.why +
                             "; kept as /zelk/etc/mv.conf.bad. Creating default file.\n";
    EXPECT_EQ(mvConfLines(s), std::vector<std::string>{line});
  }
}

// An earlier mv.conf.bad is never replaced: the damaged file stays too, and
// nothing is saved over it until one of them is moved away.
TEST(MvConf, ADamagedFileStaysWhileAnEarlierBadFileIsThereAndSavesWait) {
  Settings s;
  const std::string bad = std::string(kMvConfPath) + ".bad";
  s.root.write(bad, "earlier");
  s.root.write(kMvConfPath, "cut");
  s.log.clear();
  EXPECT_EQ(load_mv_conf(), kMvConfDamaged);
  EXPECT_TRUE(s.log.contains("mv.conf.bad is taken, so both are left as they are")) << testing::PrintToString(s.log.lines());
  // With the .bad name taken there is nowhere to keep the damaged file, so both the reset and an
  // ordinary save refuse to write. The change to tally 0 stays in memory meanwhile.
  EXPECT_EQ(reset_mv_conf(), -1);
  param_set_int(s.mv.tally_state[0], 1);
  EXPECT_EQ(save_mv_conf(), -1);
  EXPECT_EQ(s.root.read(kMvConfPath), "cut");
  EXPECT_EQ(s.root.read(bad), "earlier");
  EXPECT_EQ(mvConfLines(s).size(), 1u) << "said once";

  // Once the name is free, the next save first moves the damaged file there and then writes, so
  // the tally state set during the wait reaches the disk without a new load.
  ASSERT_EQ(::unlink(s.root.path(bad).c_str()), 0);
  ASSERT_EQ(save_mv_conf(), 0);
  EXPECT_EQ(s.root.read(bad), "cut");
  EXPECT_NE(s.file().find("\ncfg.tally0_state=1\n"), std::string::npos);
  EXPECT_TRUE(s.log.contains("/zelk/etc/mv.conf kept as /zelk/etc/mv.conf.bad; the settings are saved again"));

  // A file that cannot even be opened is kept the same way.
  ASSERT_EQ(::unlink(s.root.path(bad).c_str()), 0);
  ASSERT_EQ(::unlink(s.root.path(kMvConfPath).c_str()), 0);
  // A directory under the file's name makes reading fail whatever the user's rights, which a file
  // without read permission would not do for root.
  ASSERT_EQ(::mkdir(s.root.path(kMvConfPath).c_str(), 0755), 0);
  EXPECT_EQ(load_mv_conf(), kMvConfDamaged);
  EXPECT_TRUE(s.log.contains("Error loading /zelk/etc/mv.conf: it cannot be read (Is a directory); kept as"));
  ASSERT_EQ(reset_mv_conf(), 0);
  EXPECT_EQ(linesOf(s.file()).size(), 5585u);
}

TEST(MvConfDeathTest, AProgramForAnotherProductAborts) {
  // The threadsafe style runs the test binary anew for the dying statement. The PRODUCT set inside
  // it stays in that child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        setenv("PRODUCT", "X", 1);
        param_set_current_slot(kMvSlot);
        mv_state mv;
        register_card_params(&mv);
      },
      "Unsupported PRODUCT <X>");
}

TEST(MvConf, TheCardsOwnProductIsAccepted) {
  // PRODUCT has to be set before Settings is built, since registration reads it, and it is removed
  // again before the check so that later tests in this process start without it.
  setenv("PRODUCT", "DO1", 1);
  Settings s;
  unsetenv("PRODUCT");
  EXPECT_EQ(s.mv.product->value, 1);
}

}  // namespace
