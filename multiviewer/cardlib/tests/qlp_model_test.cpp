/*
 * Checks the in-memory model of a card: parameters, constraints, menus and menu groups per slot,
 * and the JSON that describes them to clients. The tests build small models through the same calls
 * a card uses and compare the JSON as whole strings, so the order of members matters. Listing
 * order and links also involve the parameter store. Defining something twice ends the process, so
 * those cases run in a child process. Model and store are global and are reset after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multiviewer/cardlib/CoreParam.h"
#include "multiviewer/cardlib/QlpModel.h"

namespace {

// Takes over the tree and deletes it, so a caller must not use it afterwards. If printing fails
// the result is an empty string, and the comparison fails instead of crashing.
std::string printedAndFreed(cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  std::string out = text ? text : "";
  cJSON_free(text);
  cJSON_Delete(json);
  return out;
}

class CardModel : public ::testing::Test {
 protected:
  void SetUp() override { param_set_current_slot(1); }
  void TearDown() override {
    qlp_model_reset();
    param_store_reset();
  }
};

TEST_F(CardModel, OidsConstraintsMenusAndChoicesAreBuiltAsTheCardDescribesThem) {
  // OID 0 asks for a free one. Each slot counts up from 0xF001 on its own, so slot 2 starts there
  // again.
  EXPECT_EQ(qlp_param_new(1, 0, "first", QLP_INT16, 2, 0, 0, 0, 0, nullptr)->oid, 0xF001u);
  EXPECT_EQ(qlp_param_new(1, 0, "second", QLP_INT16, 2, 0, 0, 0, 0, nullptr)->oid, 0xF002u);
  EXPECT_EQ(qlp_param_new(2, 0, "other slot", QLP_INT16, 2, 0, 0, 0, 0, nullptr)->oid, 0xF001u);
  // Slot 1 counts as active through the parameters above; nothing was defined in slot 3.
  EXPECT_TRUE(qlp_slot_active(1));
  EXPECT_FALSE(qlp_slot_active(3));

  // A number sets the value of the next label and later labels count on from it: a is 5, b is 6,
  // and 0x20 restarts the count for c. The 7 checked below falls in the gap and is refused.
  qlp_constraint* choice = qlp_constraint_int_choice({5, "a", "b", 0x20, "c"});
  ASSERT_EQ(choice->choices.size(), 3u);
  EXPECT_EQ(choice->choices[0].value, 5);
  EXPECT_EQ(choice->choices[1].value, 6);
  EXPECT_EQ(choice->choices[2].value, 0x20);
  EXPECT_EQ(qlp_constraint_check(choice, 6), 1);
  EXPECT_EQ(qlp_constraint_check(choice, 7), 0);
  EXPECT_EQ(qlp_constraint_choice_value(choice, "c", -1), 0x20);
  EXPECT_STREQ(qlp_constraint_label_value(choice, 5), "a");
  EXPECT_EQ(printedAndFreed(qlp_constraint_json(choice)),
            R"({"type":"INT_CHOICE","choices":[{"name":"a","value":5},{"name":"b","value":6},{"name":"c","value":32}]})");
  // No parameter was given this constraint, so the test has to free it. The same goes for the
  // others built here.
  qlp_constraint_free(choice);

  // With a negative lower bound the value is read as a signed 16-bit number: 0xFFF5 is 65525, less
  // 65536 gives -11, just outside the range.
  qlp_constraint* range = qlp_constraint_range(-10, 10);
  EXPECT_EQ(qlp_constraint_check(range, 0xFFFF), 1) << "0xFFFF reads as -1";
  EXPECT_EQ(qlp_constraint_check(range, 0xFFF5), 0) << "-11";
  EXPECT_EQ(qlp_constraint_check(range, 11), 0);
  qlp_constraint_free(range);
  qlp_constraint* positive = qlp_constraint_range(0, 0xFFFF);
  EXPECT_EQ(qlp_constraint_check(positive, 0xFFFF), 1) << "no negative bound: read as it is";
  qlp_constraint_free(positive);
  qlp_constraint* stepped = qlp_constraint_range_step(0, 100, 5);
  EXPECT_EQ(printedAndFreed(qlp_constraint_json(stepped)), R"({"type":"INT_STEP_RANGE","min":0,"max":100,"step":5})");
  qlp_constraint_free(stepped);

  // Entries are separated by tabs, number and label by a comma. Normal is put in front, and a
  // source's number gets " s" behind it. In the JSON the label becomes "key" and the coded number
  // "value", the reverse of their order in the pair.
  qlp_constraint* sources = qlp_build_source_choices(nullptr, "1,Cam A\t2,Cam B", "");
  EXPECT_EQ(sources->pairs, (std::vector<std::pair<std::string, std::string>>{
                                {"0 n", "Normal"}, {"1 s", "Cam A"}, {"2 s", "Cam B"}}));
  EXPECT_EQ(printedAndFreed(qlp_constraint_json(sources)),
            R"({"type":"STRING_STRING_CHOICE","choices":[{"key":"Normal","value":"0 n"},{"key":"Cam A","value":"1 s"},)"
            R"({"key":"Cam B","value":"2 s"}],"strict":true})");
  qlp_constraint_free(sources);
  // Entries from the third argument are coded with " df" instead, and come after the rest.
  qlp_constraint* follows = qlp_build_source_choices(nullptr, "", "4,PGM");
  EXPECT_EQ(follows->pairs.back(), (std::pair<std::string, std::string>{"4 df", "PGM"}));
  qlp_constraint_free(follows);

  // The unique number is the group times 256 plus the id: group 1 and id 3 give 0x103.
  EXPECT_EQ(qlp_menu_new(1, 1, 3, -1, "Config")->unique, 0x103u);
  // The id follows the 3 of the menu before it, and the 77 has no part in it. The new group below
  // is likewise numbered after group 1.
  EXPECT_EQ(qlp_menu_add(1, 77, "Next")->id, 4u);
  EXPECT_EQ(qlp_menu_group_add(1, "Extra")->group, 2u);
  EXPECT_EQ(qlp_menu_count(1, 1), 2u);
}

TEST_F(CardModel, DescriptorsTellLengthsHiddenWidgetsAndValues) {
  // Four elements of 64 bytes each give the totallength of 256. The descriptor's value is an array
  // with one entry per element.
  qlp_param* names = qlp_param_new(1, 0x6000, "Names", QLP_STRING_ARRAY, 64, 1, 0, 3, 4, nullptr);
  // The format is filled with the element's index, counted from 0.
  qlp_param_set_fixed(names, "name %zu");
  EXPECT_EQ(printedAndFreed(qlp_param_descriptor_json(names)),
            R"({"oid":"0x6000","name":"Names","type":"STRING_ARRAY","readonly":false,"widget":"text",)"
            R"("precision":0,"maxlength":64,"totallength":256,"value":["name 0","name 1","name 2","name 3"]})");

  qlp_param* level = qlp_param_new(1, 0x6001, "Level", QLP_INT16, 2, 0, 1, 3, 0, qlp_constraint_range(-10, 10));
  // Not being shown replaces the widget chosen at creation with "hidden"; the parameter is still
  // described in full.
  qlp_param_set_shown(level, 0);
  EXPECT_EQ(printedAndFreed(qlp_param_descriptor_json(level)),
            R"({"oid":"0x6001","name":"Level","type":"INT16","readonly":true,"widget":"hidden","precision":1,)"
            R"("constraint":{"type":"INT_RANGE","min":-10,"max":10},"value":0})");

  qlp_param* alarm = qlp_param_new(1, 0x6002, "Alarm", QLP_INT32, 4, 0, 0, 0, 0,
                                   qlp_constraint_alarm_table({{1, "fan"}, {2, "psu"}}));
  cJSON* d = qlp_param_descriptor_json(alarm);
  EXPECT_FALSE(cJSON_HasObjectItem(d, "constraint")) << "alarm tables are not described in JSON";
  cJSON_Delete(d);
}

TEST_F(CardModel, MenuGroupsAreDescribedWithTheirMenusAndOids) {
  // A new parameter is listed in the menu made last, so the order of these calls decides where
  // each OID lands: A and B under Product, C under Config.
  qlp_menu_new(1, 0, 0, -1, "Product");
  qlp_param_new(1, 0x6000, "A", QLP_INT16, 2, 1, 0, 0, 0, nullptr);
  qlp_param_new(1, 0x6001, "B", QLP_INT16, 2, 1, 0, 0, 0, nullptr);
  qlp_menu_group_add(1, "Config");
  // A null menu stands for the current one, here the menu that came with the Config group, which
  // turns up as hidden below.
  qlp_menu_set_state(nullptr, 1);
  qlp_param_new(1, 0x6002, "C", QLP_INT16, 2, 1, 0, 0, 0, nullptr);
  // Group 2 was never added by qlp_menu_group_add, so it is described under the name Unknown2.
  qlp_menu_new(1, 2, 0, -1, "Extra");
  EXPECT_EQ(printedAndFreed(qlp_menu_groups_json(1)),
            R"({"status":{"name":"Status","menus":{"0":{"name":"Product","id":0,"unique":0,"hidden":false,)"
            R"("oids":["0x6000","0x6001"]}},"menuid":0},)"
            R"("config":{"name":"Config","menus":{"0":{"name":"Config","id":0,"unique":256,"hidden":true,)"
            R"("oids":["0x6002"]}},"menuid":1},)"
            R"("extra":{"name":"Unknown2","menus":{"0":{"name":"Extra","id":0,"unique":512,"hidden":false,)"
            R"("oids":[]}},"menuid":2}})");
  // Popping removes the OID added last, and the index of 0x6000 is unaffected.
  EXPECT_EQ(qlp_menu_pop_oid(qlp_menu_find(1, 0, 0)), 0x6001u);
  EXPECT_EQ(qlp_menu_oid_index(qlp_menu_find(1, 0, 0), 0x6000), 0);
}

// Every card parameter below is called "same", so the name that decides is that of the linked
// store parameter. alpha and beta share rank 4, and alpha goes first although its OID is higher.
TEST_F(CardModel, ListingOrderIsRankThenNameThenOid) {
  param_set_level(param_register(1, "zeta"), 3);     // rank 5
  param_set_level(param_register(1, "alpha"), 2);    // rank 4
  param_set_level(param_register(1, "beta"), 2);     // rank 4
  param_set_level(param_register(1, "loadable"), 1); // rank 1
  const struct {
    unsigned oid;
    const char* link;
  } params[] = {{0x6000, "loadable"}, {0x6001, "beta"}, {0x6002, "alpha"}, {0x6003, "zeta"},
                {0xFF08, nullptr},    {0xFF07, nullptr}, {0x6004, nullptr}};
  for (const auto& p : params) {
    qlp_param* q = qlp_param_new(1, p.oid, "same", QLP_INT16, 2, 1, 0, 0, 0, nullptr);
    if (p.link) qlp_link_param(p.link, q);
  }
  // 0xFF07 and 0xFF08 have their own places without a link: the first leads the list, the second
  // falls between ranks 4 and 1. The plain unlinked 0x6004 ends it.
  std::vector<unsigned> order;
  for (qlp_param* p : qlp_slot_listing(1)) order.push_back(p->oid);
  EXPECT_EQ(order, (std::vector<unsigned>{0xFF07, 0x6003, 0x6002, 0x6001, 0xFF08, 0x6000, 0x6004}));
}

// EXPECT_EXIT runs its statement in a child process. The first definitions stay intact in the
// parent, so the checks can follow one another.
TEST_F(CardModel, DefinitionErrorsEndTheProgram) {
  qlp_param_new(1, 0x6000, "one", QLP_INT16, 2, 1, 0, 0, 0, nullptr);
  EXPECT_EXIT(qlp_param_new(1, 0x6000, "two", QLP_INT16, 2, 1, 0, 0, 0, nullptr), ::testing::ExitedWithCode(1),
              "");
  qlp_menu_new(1, 1, 3, -1, "m");
  EXPECT_EXIT(qlp_menu_new(1, 1, 3, -1, "again"), ::testing::ExitedWithCode(1), "");
  scl_register(1, "x", nullptr, nullptr, nullptr);
  EXPECT_EXIT(scl_register(1, "x", nullptr, nullptr, nullptr), ::testing::ExitedWithCode(1), "");
}

// The process prints the clash on standard output before it exits.
TEST_F(CardModel, ADuplicateOidNamesBothParameters) {
  // EXPECT_EXIT can only match standard error, so this test forks by hand. The capture starts
  // before the fork, and the child inherits the redirected output.
  qlp_param_new(1, 0x6000, "one", QLP_INT16, 2, 1, 0, 0, 0, nullptr);
  ::testing::internal::CaptureStdout();
  const pid_t child = ::fork();
  if (child == 0) qlp_param_new(1, 0x6000, "two", QLP_INT16, 2, 1, 0, 0, 0, nullptr);
  int status = 0;
  // The child must be finished before the capture is read, or its lines could still be missing.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(out, "multiple definition of OID 0x6000 (one)\nmultiple definition of OID 0x6000 (two)\n");
}

}  // namespace
