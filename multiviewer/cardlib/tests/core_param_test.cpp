/*
 * Exercises the card's parameter store: parameters are registered in a slot, changed through their
 * text handlers or the setters, and checked by stored value, by what listeners heard and by the
 * log. The listener function gathers its calls in gHeard, and gNow stands in for the clock of the
 * timed values. The store is global, so the fixture selects slot 1 before a test and resets the
 * store after it. Misuse that ends the process is checked in death tests, whose child process
 * leaves the parent's store as it was.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/Log.h"
#include "multiviewer/cardlib/ParamFile.h"
#include "platform/Log.h"
#include "platform/testing/ScratchRoot.h"

namespace {

// One "name=value" entry per call, in order. The value arrives with its newline, hence "i=5\n" in
// the expectations.
std::vector<std::string> gHeard;
void listener(core_param* p, const char* value) { gHeard.push_back(std::string(param_name(p)) + "=" + value); }
void otherListener(core_param*, const char*) {}

// In a death test's child the log line has to reach standard error to be seen.
void logToStderr() {
  zorvix::setLogSink([](int, const std::string& line) { std::fputs(line.c_str(), stderr); });
}

class CardParams : public ::testing::Test {
 protected:
  void SetUp() override {
    log_open("cardtest", 0, LOG_LOCAL6, 7);
    param_set_current_slot(1);
    gHeard.clear();
  }
  // Empties the store so the next test can register the same names; a name taken twice in one slot
  // ends the process.
  void TearDown() override { param_store_reset(); }
  zorvix::testkit::LogCapture log;
};

TEST_F(CardParams, HandlersByKind) {
  core_param* i = param_register(1, "i");
  core_param* s = param_register_str(1, "s");
  core_param* b = param_register_bytes(1, "b");
  core_param* t = param_register_int_text(1, "t");
  core_param* c = param_register_const(1, 9);
  core_param* target = param_register(1, "target");
  core_param* alias = param_register_alias(target, "alias");
  for (core_param* p : {i, s, b, t, c, target, alias}) param_add_notify(p, listener);

  struct Case {
    core_param* param;
    const char* text;  // none: a query
    std::vector<std::string> heard;
  };
  // The order matters, as the cases build on the stored values: the second "5" is silent only
  // because the first one stored it. Integers follow the C prefixes, so "0x10" is 16 and "010" is
  // 8.
  const Case cases[] = {
      {i, "5", {"i=5\n"}},
      {i, "5", {}},  // unchanged: no line, no listener
      {i, nullptr, {"i=5\n"}},  // a query always answers
      {i, "0x10", {"i=16\n"}},
      {i, "010", {"i=8\n"}},
      {s, "1 b", {"s=1 b\n"}},
      {s, "1 b", {}},
      {b, "0A0b1", {"b=0a0b\n"}},  // the odd last digit is ignored
      {t, "12", {"t=12\n"}},
      {t, "word", {}},  // not stored: broadcast to the hub alone
      {c, "3", {}},
      {alias, "4", {"target=4\n"}},  // confirmed under the target's name
  };
  for (const Case& k : cases) {
    gHeard.clear();
    k.param->handler(k.param, k.text);
    EXPECT_EQ(gHeard, k.heard) << param_name(k.param) << " <- " << (k.text ? k.text : "(query)");
  }
  // The "word" case left the earlier number in place.
  EXPECT_EQ(t->value, 12);
  EXPECT_EQ(c->value, 9);
  EXPECT_TRUE(log.contains("Error tried to modify fixed param <const.9>"));
  unsigned char bytes[8];
  // "0A0b1" gives two whole bytes, 0x0a and 0x0b.
  ASSERT_EQ(param_get_bytes(b, bytes), 2);
  EXPECT_EQ(bytes[0], 0x0a);
  EXPECT_EQ(bytes[1], 0x0b);
}

TEST_F(CardParams, ClampedIntegersAndIntegerLists) {
  core_param* low = param_register(1, "low");
  core_param* high = param_register(1, "high");
  core_param* v = param_register(1, "v");
  param_set_int(low, 10);
  param_set_int(high, 20);
  // The limits are themselves parameters, here 10 and 20, so 99 is stored as 20 and -5 as 10.
  param_set_range_params(v, low, high);
  v->handler(v, "99");
  EXPECT_EQ(v->value, 20);
  v->handler(v, "-5");
  EXPECT_EQ(v->value, 10);

  // The list is given only the first three elements; 777 is a guard that shows a write past them.
  int values[4] = {0, 0, 0, 777};
  core_param* list = param_register(1, "list");
  param_set_int_list(list, values, 3);
  list->handler(list, "1 2 0x3 4 5");
  EXPECT_EQ(values[3], 777) << "the parse stops at the array's end";
  EXPECT_EQ(param_list_get(list, 2), 3);
  // An index past the list answers 0 and not the 777 that lies there in memory.
  EXPECT_EQ(param_list_get(list, 3), 0);
  // Parsing stops at the first word that is no number: 9 is stored, the second element keeps its
  // 2, and the log quotes the unread rest, "x 8".
  list->handler(list, "9 x 8");
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(values[1], 2);
  EXPECT_TRUE(log.contains("conversion failed list: x 8"));
}

TEST_F(CardParams, NamesAreUniquePerSlot) {
  param_register(1, "head%d.layout", 3);
  param_register(2, "head%d.layout", 3);
  param_set_current_slot(2);
  EXPECT_NE(param_find("head3.layout"), nullptr);
  EXPECT_EQ(param_find("head4.layout"), nullptr);
  // Names are compared after formatting, so "head%d.layout" with 3 already holds this one in slot
  // 1. The comma expression redirects the log in the child alone.
  EXPECT_DEATH((logToStderr(), param_register(1, "head3.layout")), "ERROR: <head3.layout> already registered");
}

TEST_F(CardParams, RemovingAListenerNeverAddedIsAProgrammingError) {
  core_param* p = param_register(1, "p");
  param_add_notify(p, listener);
  param_add_notify(p, listener);  // once only
  gHeard.clear();
  param_set_int(p, 1);
  EXPECT_EQ(gHeard.size(), 1u);
  param_remove_notify(p, listener);
  param_add_notify(p, otherListener);  // reuses the emptied place
  // One and not two: the new listener took the removed one's place.
  EXPECT_EQ(p->listener_count, 1);
  EXPECT_DEATH((logToStderr(), param_remove_notify(p, listener)), "param_remove_notify\\(p\\) - Can't remove notify");
}

TEST_F(CardParams, ResetReturnsPersistentParametersAndConfirmsOnlyChanges) {
  core_param* changed = param_register(1, "changed");
  core_param* same = param_register(1, "same");
  core_param* loadable = param_register(1, "loadable");
  core_param* scratch = param_register(1, "scratch");
  core_param* name = param_register_str(1, "name");
  param_set_default_int(changed, 3);
  param_set_default_int(same, 4);
  param_set_default_str(name, "Quad %d", 1);
  param_set_loadable(loadable);
  param_set_volatile(scratch);
  param_set_int(changed, 30);
  param_set_int(loadable, 5);
  param_set_int(scratch, 6);
  // Changed without telling listeners, but still a change from the default that the reset has to
  // undo and confirm.
  param_set_str_quiet(name, "other");
  // Added only now, so that just the reset can be heard.
  for (core_param* p : {changed, same, loadable, scratch, name}) param_add_notify(p, listener);
  gHeard.clear();
  param_reset_all();
  // "same" is already at its default of 4 and stays silent, while the loadable and the volatile
  // parameter are left out of the reset and keep 5 and 6.
  EXPECT_EQ(gHeard, (std::vector<std::string>{"changed=3\n", "name=Quad 1\n"}));
  EXPECT_EQ(loadable->value, 5);
  EXPECT_EQ(scratch->value, 6);
}

TEST_F(CardParams, PersistentChangesRearmTheSaveCountdown) {
  core_param* kept = param_register(1, "kept");
  core_param* scratch = param_register(1, "scratch");
  param_set_volatile(scratch);
  // A volatile parameter is not saved, so its change must not start the countdown.
  param_set_int(scratch, 1);
  EXPECT_EQ(param_save_pending(), 0);
  param_set_int(kept, 1);
  EXPECT_EQ(param_save_pending(), 1);
}

// Moved by hand, so the test steps over due times without waiting.
time_t gNow = 1000;
time_t fakeTime() { return gNow; }

TEST_F(CardParams, TimedValuesApplyAfterTheirSecondAndTheListHoldsTen) {
  param_timed_set_clock(fakeTime);
  gNow = 1000;
  std::vector<core_param*> params;
  // Eleven parameters, t00 to t10, one more than the list has places.
  for (int i = 0; i < 11; ++i) params.push_back(param_register(1, "t%02d", i));
  for (int i = 0; i < 10; ++i) param_timed_schedule(params[static_cast<size_t>(i)], 5, "7");
  param_timed_schedule(params[10], 5, "7");
  EXPECT_TRUE(log.contains("Timed parameter list is full.  Can't add: t10"));
  param_timed_cancel(params[0]);
  param_timed_schedule(params[10], 5, "8");  // the cancelled place is free again

  // Scheduled at 1000 with a delay of 5. A value applies only once the clock is past its due
  // second, so the tick at 1005 leaves it and the one at 1006 sets it.
  gNow = 1005;  // due at 1005: not yet
  param_timed_tick();
  EXPECT_EQ(params[1]->value, 0);
  gNow = 1006;
  param_timed_tick();
  EXPECT_EQ(params[1]->value, 7);
  EXPECT_EQ(params[10]->value, 8);
  EXPECT_EQ(params[0]->value, 0);

  // A later set of the same value cancels the pending one.
  param_set_timed(params[2], "1", 3, "2");
  EXPECT_EQ(params[2]->value, 1);
  param_set_untimed(params[2], "2");
  // A value different from the pending 2, so that a 2 still applied by the tick at 1010 would
  // show.
  param_set_int(params[2], 5);
  gNow = 1010;
  param_timed_tick();
  EXPECT_EQ(params[2]->value, 5);
}

TEST_F(CardParams, SlotPrefixes) {
  struct Case {
    const char* text;
    int slot;
    const char* rest;
  };
  // The slot number takes C prefixes, so "0x10" is 16, and 237 is the highest accepted. A missing
  // underscore, missing digits, a sign or a wrong word gives -1.
  const Case cases[] = {{"slot3_head1", 3, "head1"}, {"slot0x10_x", 16, "x"}, {"slot237_", 237, ""},
                        {"slot238_x", -1, nullptr}, {"slot3x", -1, nullptr},  {"slot_x", -1, nullptr},
                        {"slo3_x", -1, nullptr},    {"slot-1_x", -1, nullptr}};
  for (const Case& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(param_parse_slot_prefix(c.text, &end), c.slot) << c.text;
    // The rest is compared only for accepted prefixes; a refused text makes no demand on `end`.
    if (c.rest) {
      EXPECT_STREQ(end, c.rest) << c.text;
    }
  }
}

}  // namespace
