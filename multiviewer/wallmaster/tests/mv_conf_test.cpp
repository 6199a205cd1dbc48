#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "multiviewer/wallmaster/tests/CardHarness.h"

namespace {

using wallmastertest::Settings;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(MvConf, RegistrationWritesNothingAndDefaultsGiveTheWholeFileInItsOrder) {
  Settings s;
  EXPECT_EQ(param_save_pending(), 0) << "registration alone must not start a save";
  EXPECT_EQ(s.file(), "(no file)");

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
    ASSERT_LT(std::strcmp(a.c_str(), b.c_str()), 0) << "line " << i << ": " << a << " before " << b;
  }
  const std::string text = s.file();
  for (const char* line : {"\nhead0.activated_layout=default.lay\nhead0.am_set=0\nhead0.layout=default.lay\n"
                           "head0pip0.source=0 n\n",
                           "\nhead9pip99.source=0 n\nid.do1_name=DO1 00:00:00:00:00:00\npip-dest-follow-list=\n",
                           "\ncfg.def_label_bkgd_val=50\n", "\ncfg.def_layout_a_pip=8\n", "\ncfg.def_layout_b_pip=4\n",
                           "\ncfg.def_glob_border_width=8\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("head0.wip"), std::string::npos) << "volatile settings are not saved";
}

TEST(MvConf, TheNameCarriesTheMacAddressWithColons) {
  Settings s("00:11:22:aa:bb:cc\n");
  EXPECT_STREQ(param_get_str(s.mv.do1_name), "DO1 00:11:22:aa:bb:cc");
}

TEST(MvConf, LoadingAppliesKnownLinesSkipsOthersAndLeavesNoSavePending) {
  Settings s;
  EXPECT_EQ(load_mv_conf(), ENOENT);
  s.root.write(kMvConfPath,
               "mv_conf_version=1\ncfg.tally0_state=1\nno.such.key=3\n=5\ncfg.def_lamp=1\nhead4.wip=1\n"
               "id.do1_name=Studio A=B\n");
  ASSERT_EQ(load_mv_conf(), 0);
  EXPECT_EQ(param_save_pending(), 0);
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

TEST(MvConfDeathTest, AProgramForAnotherProductAborts) {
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
  setenv("PRODUCT", "DO1", 1);
  Settings s;
  unsetenv("PRODUCT");
  EXPECT_EQ(s.mv.product->value, 1);
}

}  // namespace
