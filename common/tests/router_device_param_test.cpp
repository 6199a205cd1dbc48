/*
 * Covers router parameters from the inside out: a ParamOID splits dotted text into device and
 * name, a DeviceParam pairs it with a text value, and a DeviceParamList keeps such parameters in
 * groups by device id. Much of it concerns matching, since add(), markComplete() and
 * markCompleteFrom() depend on it to find the entry to re-open or complete. Matching has a
 * direction: the device name "tieline" in the argument stands for whichever device the receiver
 * has.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/router/DeviceParam.h"
#include "common/tests/RouterFixtures.h"

namespace {

DeviceParam param(const std::string& device, const std::string& name, const std::string& value) {
  return DeviceParam(ParamOID(device, name), ParamStringValue(value));
}

}  // namespace

TEST(ParamOID, DottedForms) {
  // The first dot ends the device and the rest is the name. objectName is the last but one part of
  // the name, or the sole part: "a.b.c" gives "b", "a" gives "a". Either side of the dot may be
  // empty, but the dot itself is required.
  const struct {
    const char* text;
    const char* device;
    const char* name;
    const char* objectName;
  } cases[] = {
      {"dev.a.b.c", "dev", "a.b.c", "b"},
      {"dev.a.b", "dev", "a.b", "a"},
      {"dev.a", "dev", "a", "a"},
      {"dev.", "dev", "", ""},
      {".a", "", "a", "a"},
  };
  for (const auto& c : cases) {
    ParamOID oid{std::string(c.text)};
    EXPECT_EQ(oid.device.id, c.device) << c.text;
    EXPECT_EQ(oid.name, c.name) << c.text;
    EXPECT_EQ(oid.objectName, c.objectName) << c.text;
    EXPECT_FALSE(oid.empty);
    EXPECT_EQ(oid.toString(), c.text);
    EXPECT_EQ(printed(oid.toJSON()), "\"" + std::string(c.text) + "\"");
  }
  try {
    ParamOID oid(std::string("nodot"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ParamOID invalid constructor string: nodot");
  }

  // A default ParamOID is empty and is written as the number 0, not as text. The failed loads
  // below must leave it that way, and the later good one must still work on the same object.
  ParamOID oid;
  EXPECT_EQ(printed(oid.toJSON()), "0");
  for (const char* bad : {"\"nodot\"", "5", "null"}) {
    CJSONPtr json = parseCJSONPtr(bad);
    EXPECT_EQ(oid.loadFromJSON(json.get()), -1) << bad;
    EXPECT_TRUE(oid.empty) << bad;
  }
  CJSONPtr good = parseCJSONPtr("\"dev.x.y\"");
  EXPECT_EQ(oid.loadFromJSON(good.get()), 0);
  EXPECT_EQ(oid.objectName, "x");
}

TEST(ParamOID, TielineMatchesOneWay) {
  const ParamOID tieline("tieline.out[1]");
  const ParamOID router("router7.out[1]");
  // The receiver is the concrete parameter and the argument may be the tieline one. The wildcard
  // covers the device alone, so out[1] and out[2] still differ.
  EXPECT_TRUE(router.matches(tieline));
  EXPECT_FALSE(tieline.matches(router));
  EXPECT_TRUE(router.matches(ParamOID("router7.out[1]")));
  EXPECT_FALSE(router.matches(ParamOID("router8.out[1]")));
  EXPECT_FALSE(router.matches(ParamOID("tieline.out[2]")));

  // A DeviceParam follows the same one-way rule and compares the value as well: 5 does not match
  // 6.
  EXPECT_TRUE(param("r", "o", "5").matches(param("tieline", "o", "5")));
  EXPECT_FALSE(param("tieline", "o", "5").matches(param("r", "o", "5")));
  EXPECT_FALSE(param("r", "o", "5").matches(param("tieline", "o", "6")));
}

TEST(DeviceParam, ValuesAndText) {
  DeviceID id("x");
  CJSONPtr five = parseCJSONPtr("5");
  // A number is refused as a device id and the previous id stays in place.
  EXPECT_EQ(id.loadFromJSON(five.get()), -1);
  EXPECT_EQ(printed(id.toJSON()), "\"x\"");

  CJSONPtr body = parseCJSONPtr(R"({"a":"in[1]","b":5,"c":"","d":null})");
  const struct {
    const char* key;
    bool empty;
    const char* out;
  } cases[] = {{"a", false, R"({"a":"in[1]"})"}, {"b", true, R"({"b":0})"}, {"c", true, R"({"c":0})"},
               {"d", true, R"({"d":0})"}};
  for (const auto& c : cases) {
    // The oid starts without a name because loadFromJSON() takes it from the key of the item.
    DeviceParam p(ParamOID("dev", ""), ParamStringValue());
    // Values that are no text, and the empty text, still load with result 0. They are marked empty
    // and written back as 0. A null pointer, tried further down, is an error instead.
    EXPECT_EQ(p.loadFromJSON(cJSON_GetObjectItem(body.get(), c.key)), 0);
    EXPECT_EQ(p.oid.name, c.key);
    EXPECT_EQ(p.value.empty, c.empty) << c.key;
    EXPECT_EQ(printed(p.toJSON()), c.out);
  }
  ParamStringValue value;
  EXPECT_EQ(value.loadFromJSON(nullptr), -1);

  DeviceParam p = param("dev", "out[1]", "in[2]");
  EXPECT_EQ(p.toString(), "oid:dev.out[1], value:in[2], complete:0");
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(p.kind, 3);
}

TEST(DeviceParamList, GoldenParamsRoundTrip) {
  const std::string golden = routerFixture("device_params.json");
  CJSONPtr body = parseCJSONPtr(golden);
  DeviceParamList list("router7", body.get());
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(list.hasInvalid);
  CJSONPtr out = makeCJSONPtr();
  // The new object takes ownership of the list's JSON, so it is freed together with out.
  cJSON_AddItemToObject(out.get(), "param", list.toJSON("router7"));
  EXPECT_EQ(jsonToString(out), golden);
  // Asking for a group that is not there gives an empty object.
  EXPECT_EQ(printed(list.toJSON("other")), "{}");
}

TEST(DeviceParamList, ParseMarksInvalidAndNonTextValues) {
  // The flag reacts to the exact lower-case text "invalid", and that value is still kept. Non-text
  // values stay in the list as 0, while a "param" that is missing or no object leaves the list
  // empty.
  const struct {
    const char* body;
    bool invalid;
    const char* out;
  } cases[] = {
      {R"({"param":{"a":"invalid"}})", true, R"({"a":"invalid"})"},
      {R"({"param":{"a":"Invalid"}})", false, R"({"a":"Invalid"})"},
      {R"({"param":{"a":5,"b":[1]}})", false, R"({"a":0,"b":0})"},
      {R"({"param":[1,2]})", false, "{}"},
      {R"({"other":{"a":"1"}})", false, "{}"},
  };
  for (const auto& c : cases) {
    CJSONPtr body = parseCJSONPtr(c.body);
    DeviceParamList list("dev", body.get(), 1);
    EXPECT_EQ(list.hasInvalid, c.invalid) << c.body;
    EXPECT_EQ(printed(list.toJSON("")), c.out) << c.body;
  }
}

TEST(DeviceParamList, SequenceZeroMergesRepeatsOtherSequencesKeepThem) {
  for (int sequence : {0, 4}) {
    DeviceParamList list;
    list.sequence = sequence;
    list.add("dev", param("dev", "out[1]", "in[2]"));
    ASSERT_TRUE(list.markComplete("dev", param("dev", "out[1]", "in[2]")));
    EXPECT_EQ(list.countIncomplete(), 0);
    // The same parameter again, after it was completed. With sequence 0 the one entry becomes
    // incomplete again; with sequence 4 a second entry joins the completed one. Both ways one
    // entry is left incomplete.
    list.add("dev", param("dev", "out[1]", "in[2]"));
    if (sequence == 0) {
      EXPECT_EQ(list.size(), 1u);
      EXPECT_EQ(list.countIncomplete(), 1);  // re-opened
    } else {
      EXPECT_EQ(list.size(), 2u);
      EXPECT_EQ(list.countIncomplete(), 1);
    }
    // A different value is a different parameter either way.
    list.add("dev", param("dev", "out[1]", "in[3]"));
    EXPECT_EQ(list.size(), sequence == 0 ? 2u : 3u);
  }
}

TEST(DeviceParamList, ToJSONOfAllGroupsRepeatsNames) {
  DeviceParamList list;
  list.add("a", param("a", "out[1]", "1"));
  list.add("b", param("b", "out[1]", "2"));
  // An empty group name writes the groups into one flat object, where equal names repeat. cJSON
  // prints both, but a lookup by key would find just the first, so pass a device id when names may
  // clash.
  EXPECT_EQ(printed(list.toJSON("")), R"({"out[1]":"1","out[1]":"2"})");
  EXPECT_EQ(printed(list.toJSON("b")), R"({"out[1]":"2"})");
  DeviceParamList::Params found;
  EXPECT_TRUE(list.find("a", found));
  EXPECT_EQ(found.size(), 1u);
  EXPECT_FALSE(list.find("c", found));
}

TEST(DeviceParamList, CompletionFromTielineAnswers) {
  DeviceParamList take;
  take.add("router7", param("router7", "out[1]", "in[2]"));
  take.add("router7", param("router7", "out[2]", "in[2]"));
  take.add("router8", param("router8", "out[1]", "in[9]"));
  EXPECT_EQ(take.countIncomplete(), 3);

  // Answers come grouped under the same device ids; a tieline oid in the
  // answer matches the router's parameter.
  DeviceParamList answer;
  answer.status = 202;
  // The first argument picks the group; the device inside the oid counts only for matching. That
  // is how a tieline oid can sit under router7.
  answer.add("router7", param("tieline", "out[1]", "in[2]"));
  answer.add("router8", param("router8", "out[1]", "in[8]"));  // other value
  answer.add("router9", param("router9", "out[1]", "in[2]"));  // no such group
  // The result is the number still incomplete in the take, not the number completed: of 3 entries
  // one matched, so 2 remain.
  EXPECT_EQ(take.markCompleteFrom(answer), 2);
  DeviceParamList::Params router7;
  ASSERT_TRUE(take.find("router7", router7));
  EXPECT_TRUE(router7[0].complete);
  // A completed entry takes over the status of the answering list; the others keep their initial
  // 200.
  EXPECT_EQ(router7[0].status, 202);
  EXPECT_FALSE(router7[1].complete);
  EXPECT_EQ(router7[1].status, 200);

  // The one-way rule: a tieline parameter in the take is not completed by a router's answer.
  DeviceParamList tielineTake;
  tielineTake.add("router7", param("tieline", "out[1]", "in[2]"));
  DeviceParamList routerAnswer;
  routerAnswer.add("router7", param("router7", "out[1]", "in[2]"));
  EXPECT_EQ(tielineTake.markCompleteFrom(routerAnswer), 1);
  EXPECT_EQ(tielineTake.markCompleteFrom(tielineTake), 0);  // completing from itself does not deadlock
}

TEST(DeviceParamList, PendingAndMerge) {
  DeviceParamList list;
  DeviceParam pending = param("a", "x", "1");
  pending.pending = true;
  list.add("a", pending);
  EXPECT_EQ(list.countPending(), 1);
  // Completing an entry also ends its pending state. A second attempt finds no incomplete match
  // and returns false.
  list.markComplete("a", param("a", "x", "1"));
  EXPECT_EQ(list.countPending(), 0);
  EXPECT_FALSE(list.markComplete("a", param("a", "x", "1")));  // already complete

  DeviceParamList other;
  other.add("b", param("b", "y", "2"));
  other.add("a", param("a", "x", "1"));
  EXPECT_EQ(list.merge(other), 0);
  // Merge appends even what matches: only add() folds repeats.
  EXPECT_EQ(printed(list.toJSON("")), R"({"x":"1","x":"1","y":"2"})");
  // Merging a list into itself doubles it once, from 3 entries to 6, so entries appended on the
  // way must not be picked up again.
  EXPECT_EQ(list.merge(list), 0);
  EXPECT_EQ(list.size(), 6u);
  // What a merge appended is found by a later add, also through a tieline oid.
  list.add("b", param("b", "y", "2"));
  // Folded because the stored entry of device b is the receiver of the match and the tieline one
  // its argument. The list still has its default sequence, which folds repeats as sequence 0 does.
  list.add("b", param("tieline", "y", "2"));
  EXPECT_EQ(list.size(), 6u);
  list.add("b", param("b", "y", "3"));
  EXPECT_EQ(list.size(), 7u);
}
