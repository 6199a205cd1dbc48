// The settings as tilecaster and the card software change them through the
// hub: each step is one line, and what it causes is read up to a marker on
// both the hub and the card software's connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "multiviewer/wallmaster/tests/CardHarness.h"

namespace {

using namespace wallmastertest;
using Lines = std::vector<std::string>;

// One exchange: the line sent and everything it may cause on both connections. An empty list means
// that nothing may arrive there, not that the answer is ignored.
struct Step {
  std::string line;
  Lines hub;   // lines broadcast, in order
  Lines card;  // card messages, in short, in order
};

struct HubCase {
  const char* name;
  const char* conf;  // mv.conf at start; none: created with defaults
  // The steps of a case run on one card, so each starts from the state the one before it left.
  std::vector<Step> steps;
  // Looks at state that no message shows, once the last step is done.
  std::function<void(Card&)> check = nullptr;
};

// The lists are exact, in content and order. A "param" entry appears just when a button changes
// between writable and readonly: a pending source makes 0x8000 and 0x9000 writable, and the layout
// sent after it yields its value 0x5000 alone, as both are writable by then. A value equal to the
// applied one turns them readonly again, as head0.am_set=-3 does by being stored as 0.
const std::vector<HubCase>& hubCases() {
  static const std::vector<HubCase> cases = {
      {"a tally state sets both",
       nullptr,
       {{"cfg.tally0_state=1", {"cfg.tally0_state=1", "cfg.tally1_state=1"}, {"value 0x6000", "value 0x6001"}}}},
      {"the tally border width alone changes nothing",
       nullptr,
       {{"cfg.def_glob_tally_border_width=4", {}, {}}, {"cfg.def_glob_tally_border_width", {"cfg.def_glob_tally_border_width=8"}, {"value 0x6004"}}}},
      {"the border width sets both widths and enables the global buttons",
       nullptr,
       {{"cfg.def_glob_border_width=4",
         {"cfg.def_glob_border_width=4", "cfg.def_glob_tally_border_width=4"},
         {"param 0xA010 writable", "param 0xA020 writable", "value 0x6003", "value 0x6004"}}}},
      {"the global apply commits the defaults and toggles the set flag twice",
       nullptr,
       {{"cfg.def_glob_border_width=4",
         {"cfg.def_glob_border_width=4", "cfg.def_glob_tally_border_width=4"},
         {"param 0xA010 writable", "param 0xA020 writable", "value 0x6003", "value 0x6004"}},
        {"cfg.def_glob_cfg_apply=1",
         {"cfg.def_glob_cfg_apply=1", "cfg.def_glob_set=1", "cfg.def_glob_set=1"},
         {"param 0xA010 readonly", "param 0xA020 readonly", "value 0xA010", "value 0x6008", "value 0x6008"}},
        // Both widths are applied now: a cancel has nothing to revert.
        {"cfg.def_glob_cfg_cancel=1", {"cfg.def_glob_cfg_cancel=1"}, {"value 0xA020"}}},
       [](Card& c) {
         // default_value holds what a cancel goes back to, so the apply has to move it from 8 to 4
         // for both widths, although the line sent named just one of them.
         EXPECT_EQ(c.mv.border_width->default_value, 4);
         EXPECT_EQ(c.mv.tally_border_width->default_value, 4);
       }},
      {"the global cancel restores a default",
       nullptr,
       {{"cfg.def_layout_a_pip=2", {"cfg.def_layout_a_pip=2"}, {"param 0xA010 writable", "param 0xA020 writable", "value 0x6060"}},
        {"cfg.def_glob_cfg_cancel=1",
         {"cfg.def_layout_a_pip=8", "cfg.def_glob_cfg_cancel=1"},
         {"param 0xA010 readonly", "param 0xA020 readonly", "value 0x6060", "value 0xA020"}}}},
      {"a file's pending layout gives way to the activated one",
       "head0.activated_layout=quad.lay\nhead0.layout=nine.lay\n",
       {{"head0.layout", {"head0.layout=quad.lay"}, {"value 0x5000"}}}},
      {"a layout sent while work is in progress is answered with the current one",
       nullptr,
       {{"head0.wip=1", {"head0.wip=1"}, {}}, {"head0.layout=new.lay", {"head0.layout=default.lay"}, {"value 0x5000"}}}},
      {"a source's first value after a start is taken as applied",
       nullptr,
       {{"head0pip3.source=5 s", {}, {}}}},
      {"a pending source and layout are committed by the head's apply",
       "head0pip3.source=0 n\nhead0.layout=default.lay\n",
       {{"head0pip3.source=5 s", {"head0pip3.source=5 s"}, {"param 0x8000 writable", "param 0x9000 writable", "value 0x7000"}},
        {"head0.layout=nine.lay", {"head0.layout=nine.lay"}, {"value 0x5000"}},
        {"head0.apply=1", {"head0.apply=1"}, {"value 0x8000"}},
        // The head controller reports the layout once it shows it.
        {"head0.activated_layout=nine.lay",
         {"head0.activated_layout=nine.lay"},
         {"param 0x8000 readonly", "param 0x9000 readonly"}},
        {"head0.cancel=1", {"head0.cancel=1"}, {"value 0x9000"}}}},
      {"a layout the head does not show is never reported activated",
       "head0.layout=default.lay\n",
       {{"head0.layout=quad.lya",
         {"head0.layout=quad.lya"},
         {"param 0x8000 writable", "param 0x9000 writable", "value 0x5000"}},
        {"head0.apply=1", {"head0.apply=1"}, {"value 0x8000"}},
        // The head controller shows its built-in layout instead.
        {"head0.activated_layout=_NoLayoutSelected_", {"head0.activated_layout=_NoLayoutSelected_"}, {}},
        {"head0.layout=_NoLayoutSelected_", {"head0.layout=_NoLayoutSelected_"},
         {"param 0x8000 readonly", "param 0x9000 readonly", "value 0x5000"}}}},
      {"a pending source is reverted by the head's cancel",
       "head0pip3.source=0 n\n",
       {{"head0pip3.source=5 s", {"head0pip3.source=5 s"}, {"param 0x8000 writable", "param 0x9000 writable", "value 0x7000"}},
        {"head0.cancel=1", {"head0pip3.source=0 n", "head0.cancel=1"}, {"value 0x7000", "value 0x9000"}}}},
      {"a negative audio monitor is stored as 0",
       "head0.am_set=0\n",
       {{"head0.am_set=1", {"head0.am_set=1"}, {"param 0x8000 writable", "param 0x9000 writable", "value 0xC000"}},
        {"head0.am_set=-3", {"head0.am_set=0"}, {"param 0x8000 readonly", "param 0x9000 readonly", "value 0xC000"}}}},
      {"a meter list keeps whole pairs and is not echoed",
       nullptr,
       {{"head2.audio_level_xpt=1\t8197\t16384", {}, {}}},
       [](Card& c) { EXPECT_EQ(c.mv.heads[2].meters, (std::vector<uint32_t>{1, 8197})); }},
      {"an always-notify setting answers an unchanged value",
       nullptr,
       {{"cfg.mv_glob_apply=0", {"cfg.mv_glob_apply=0"}, {"value 0xA000"}}}},
      {"a clock line is relayed",
       nullptr,
       {{"cfg.def_clock_not_time=1-10:00:00", {"cfg.def_clock_not_time=1-10:00:00"}, {"value 0x6074"}}}},
  };
  return cases;
}

// Runs each case on a card of its own, with one client on the hub and one in the place of the card
// software, and compares what the two receive step by step.
TEST(WallmasterHub, LinesChangeTheSettingsAsTheCardAndTheHeadsSeeThem) {
  for (const HubCase& c : hubCases()) {
    SCOPED_TRACE(c.name);
    CardOptions options;
    // A null conf leaves the card without a file, so it starts from created defaults. The
    // difference matters: a first source value is taken as applied on such a card, but is pending
    // when the file already held one.
    options.conf = c.conf;
    Card card(options);
    ASSERT_TRUE(card.ready());
    HubLineClient hub(card.hubPort);
    NetstringClient software(card.cardPort);
    // A client's connect can succeed before the server has taken the connection in. A step sent
    // that early could be broadcast without reaching one of them, so the counts are awaited first.
    ASSERT_TRUE(zorvix::testkit::waitUntil([] { return qlp_client_count() == 1 && event_hub_client_count() == 2; }));
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.line);
      // The marker query travels in the same send, behind the line under test. Its answer
      // therefore comes after all that the line caused, which proves an empty list without waiting
      // for a timeout.
      ASSERT_TRUE(hub.send(step.line + "\n" + kMarkerQuery));
      EXPECT_EQ(linesBeforeMarker(hub), step.hub);
      EXPECT_EQ(messagesBeforeMarker(software), step.card);
    }
    // The check reads the settings directly, so it goes through card.paused instead of reading
    // beside a running card.
    if (c.check) card.paused([&] { c.check(card); });
  }
}

TEST(WallmasterSettings, AMeterListKeepsWholePairsOfAtMost8192Fields) {
  Settings s;
  mv_head& head = s.mv.heads[2];
  // Calls the setting's handler directly, so the raw text reaches the list parser without a hub
  // line around it.
  const auto apply = [&](const std::string& text) { head.audio_level_xpt->handler(head.audio_level_xpt, text.c_str()); };
  // An empty or unreadable field counts as 0 and hexadecimal is accepted, so "\t5\t0x10\tjunk"
  // gives 0, 5, 16, 0. A field without a partner is dropped: three fields leave one pair, while
  // the tab ending "5\t" opens a second, empty field and completes the pair. "9" comes after a
  // list that was filled, so it also shows that the old list is replaced by an empty one.
  const struct {
    std::string text;
    std::vector<uint32_t> meters;
  } cases[] = {
      {"1\t8197\t16384", {1, 8197}},
      {"\t5\t0x10\tjunk", {0, 5, 16, 0}},
      {"5\t", {5, 0}},
      {"9", {}},
  };
  for (const auto& c : cases) {
    apply(c.text);
    EXPECT_EQ(head.meters, c.meters) << c.text;
  }
  // Builds 9001 fields: 7 first, then the field at index i holding i. The cut at 8192 fields, or
  // 4096 pairs, leaves 8191 as the last value, so the list is cut at its end and not at its front.
  std::string many = "7";
  for (int i = 1; i < 9001; ++i) many += "\t" + std::to_string(i);
  apply(many);
  ASSERT_EQ(head.meters.size(), 8192u);
  EXPECT_EQ(head.meters[0], 7u);
  EXPECT_EQ(head.meters[8191], 8191u);
}

}  // namespace
