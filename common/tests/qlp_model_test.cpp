/*
 * Checks the parameter model without a bus: name tables, OIDs, typed values, constraints,
 * structures, devices and menu trees. Many cases load a JSON descriptor, then query the object or
 * print it back and compare exact text, so key order and default fields are part of the contract.
 * Two ways of setting a value are kept apart. setValue takes the owner's word and returns whether
 * the value changed, while setValueFromJSON serves outside requests: it returns 0 or -1, checks
 * the choices, and announces an accepted value even when it is unchanged. Structures and devices
 * hold the same kind of parameters, loaded from the same kind of descriptors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/qlp/QLPDevice.h"
#include "common/qlp/QLPNames.h"
#include "common/qlp/QLPObject.h"
#include "common/qlp/QLPParam.h"
#include "common/util/Utilities.h"

namespace {

// Text that does not parse fails the test and is shown, but the caller still gets the null pointer
// and carries on with it.
CJSONPtr json(const std::string& text) {
  CJSONPtr p(cJSON_Parse(text.c_str()));
  EXPECT_TRUE(p) << text;
  return p;
}

// Takes ownership of the tree and frees it on return. That suits toJSON(), which hands out a fresh
// tree; a tree still owned by someone else would be freed twice.
std::string print(cJSON* tree) {
  CJSONPtr owned(tree);
  return jsonToString(owned);
}

struct CountingListener : QLPValueChangeListener {
  std::vector<std::string> calls;
  void valueChanged(QLPParam* p) override {
    calls.push_back(p->getOID().toString() + "=" + (p->getValue() ? p->getValue()->toString() : "?"));
  }
};

// A refused descriptor marks the test as failed but the parameter is returned all the same.
// Listeners are attached by the tests afterwards, so the initial load is not among the recorded
// calls.
QLPParam loaded(const std::string& descriptor) {
  QLPParam p;
  EXPECT_EQ(p.loadFromJSON(json(descriptor).get()), 0) << descriptor;
  return p;
}

}  // namespace

TEST(QlpNames, GroupsSitWhereTheirUsersIndexThem) {
  // The names sit in one flat table and a group is reached by its base index plus an offset.
  // Inserting or removing a name shifts everything behind it, which the count and the samples
  // below bring to light.
  EXPECT_EQ(kTolkNamesCount, 77u);
  EXPECT_STREQ(kTolkNames[5], "SDI");
  EXPECT_STREQ(kTolkNames[12], "custom");
  EXPECT_STREQ(kTolkNames[kNamesInvalid], "invalid");
  EXPECT_STREQ(kTolkNames[kNamesParity + 2], "even");
  EXPECT_STREQ(kTolkNames[kNamesFrameKeys + 3], "routerMatrixConnection");
  EXPECT_STREQ(kTolkNames[kNamesBusVerb + 10], "UPDATE");
  EXPECT_STREQ(qlpKindName(QLP_KIND_MENU_GROUP), "menu_group");
  EXPECT_STREQ(qlpTypeName(QLP_STRUCT_ARRAY), "STRUCT_ARRAY");
  EXPECT_EQ(qlpTypeFromName("FLOAT"), QLP_FLOAT);
  // Type names are matched with their case, so "float" is not a type.
  EXPECT_EQ(qlpTypeFromName("float"), QLP_TYPE_NONE);
  EXPECT_STREQ(qlpConstraintTypeName(QLP_INT_CHOICE), "INT_CHOICE");
  // Codes 9 and 12 have no constraint name of their own and come out as "UNDEFINED".
  EXPECT_STREQ(qlpConstraintTypeName(9), "UNDEFINED");
  EXPECT_STREQ(qlpConstraintTypeName(12), "UNDEFINED");
  EXPECT_EQ(qlpConstraintTypeFromName("BOGUS"), QLP_CONSTRAINT_UNDEFINED);
}

TEST(QlpOID, SplitsAtTheChosenDot) {
  struct Case {
    std::string text;
    int n;
    std::string base, name;
  };
  // The number says at which dot to split, counted from the left: 2 turns hvki.system.ipAddress
  // into hvki.system and ipAddress. Asking for the third dot of a.b, which has only one, splits at
  // that one. Without a dot both halves stay empty.
  for (const Case& c : std::vector<Case>{{"system.ipAddress", 1, "system", "ipAddress"},
                                         {"a.b.c", 1, "a", "b.c"},
                                         {"hvki.system.ipAddress", 2, "hvki.system", "ipAddress"},
                                         {"a.b", 3, "a", "b"},
                                         {"nodot", 1, "", ""},
                                         {".x", 1, "", "x"}}) {
    const QLPOID oid(c.text, c.n);
    EXPECT_EQ(oid.getBase(), c.base) << c.text;
    EXPECT_EQ(oid.getName(), c.name) << c.text;
  }
  EXPECT_EQ(QLPOID("a.b.c").toString(), "a.b.c");
  EXPECT_EQ(print(QLPOID("a.b.c").toJSON()), "\"a.b.c\"");
  const QLPOID last = QLPOID::splitAtLastDot("system.connection.count");
  EXPECT_EQ(last.getBase(), "system.connection");
  EXPECT_EQ(last.getName(), "count");

  // Equality compares base and name separately. Two OIDs that print the same text are therefore
  // different when they were split at different dots.
  EXPECT_EQ(QLPOID("system", "frameName"), QLPOID("system.frameName"));
  EXPECT_NE(QLPOID("system.connection", "x"), QLPOID("system.connection.x"));

  QLPOID kept("system", "frameName");
  // A string without a dot is accepted with 0 yet leaves the old OID in place; only a value that
  // is not a string gives -1.
  EXPECT_EQ(kept.loadFromJSON(json("\"nodot\"").get()), 0);
  EXPECT_EQ(kept.toString(), "system.frameName");
  EXPECT_EQ(kept.loadFromJSON(json("42").get()), -1);
  EXPECT_TRUE(kept.isLeaf());
}

TEST(QlpParam, DescriptorsThatCannotDescribeAParameterAreRefused) {
  const char* refused[] = {
      R"({"oid": "system.frameName", "name": "Frame"})",                    // no type
      R"({"oid": "system.frameName", "type": 3})",                          // type not a text
      R"({"oid": "system.frameName", "type": "INT64"})",                    // no such type
      R"({"type": "STRING"})",                                              // fresh, no OID
      R"({"oid": "system.", "type": "STRING"})",                            // OID without a name
      R"([1, 2])",
  };
  for (const char* d : refused) {
    QLPParam p;
    EXPECT_EQ(p.loadFromJSON(json(d).get()), -1) << d;
  }
  QLPParam none;
  EXPECT_EQ(none.loadFromJSON(nullptr), -1);

  // A descriptor may leave out the OID when the parameter already has one, whereas the fresh
  // parameter in the list above is refused for lacking it.
  QLPParam named("system.frameName");
  EXPECT_EQ(named.loadFromJSON(json(R"({"type": "STRING", "value": "F1"})").get()), 0);
  EXPECT_EQ(named.getValue()->toString(), "F1");
}

TEST(QlpParam, DescriptorRoundTripsInKeyOrder) {
  // The keys are given in the reverse of the order in which they are written, so the comparison
  // below proves that toJSON uses its own fixed order.
  const QLPParam p = loaded(
      R"({"totallength": 3, "value": 2, "constraint": {"type": "INT_CHOICE", "choices": [{"value": 0, "name": "Off"}, {"value": 2, "name": "On"}]},
          "maxlength": 8, "precision": 0, "widget": "W", "readonly": true, "type": "INT16", "name": "Mode", "oid": "system.mode"})");
  EXPECT_TRUE(p.isReadonly());
  EXPECT_EQ(p.getType(), QLP_INT16);
  // The value object reports INT32 although the parameter is INT16. The declared type lives in the
  // parameter, and that is the one printed.
  EXPECT_EQ(p.getValue()->getTypeCode(), QLP_INT32);
  EXPECT_EQ(print(p.toJSON()),
            R"({"oid":"system.mode","name":"Mode","type":"INT16","readonly":true,"widget":"W","precision":0,)"
            R"("constraint":{"type":"INT_CHOICE","choices":[{"value":0,"name":"Off"},{"value":2,"name":"On"}]},)"
            R"("maxlength":8,"totallength":3,"value":2})");
  // name and readonly are written even when they were empty or false, while widget, precision,
  // constraint, lengths and value are left out when the descriptor gave none.
  EXPECT_EQ(print(loaded(R"({"oid": "a.b", "type": "FLOAT", "readonly": 0})").toJSON()),
            R"({"oid":"a.b","name":"","type":"FLOAT","readonly":false})");
}

TEST(QlpParam, ValuesParseByType) {
  QLPParam i = loaded(R"({"oid": "s.i", "type": "INT16"})");
  // Fractions are cut off toward zero, so 2.9 becomes 2 and -2.9 becomes -2, not -3.
  i.setValue(json("2.9").get());
  EXPECT_EQ(i.getValue()->toString(), "2");
  i.setValue(json("-2.9").get());
  EXPECT_EQ(i.getValue()->toString(), "-2");
  i.setValue(json("1e300").get());  // clamped, not undefined
  // The limit is that of a signed 64-bit integer, although the parameter is declared INT16: the
  // declared width does not narrow the stored number.
  EXPECT_EQ(i.getValue()->toString(), "9223372036854775807");

  QLPParam s = loaded(R"({"oid": "s.s", "type": "STRING", "value": "keep"})");
  EXPECT_EQ(s.setValueFromJSON(json("5").get()), -1);
  EXPECT_EQ(s.getValue()->toString(), "keep");

  QLPParam arr = loaded(R"({"oid": "s.a", "type": "INT32_ARRAY"})");
  // The refusal is reported on standard output, so capturing has to start before the call.
  // INT32_ARRAY is a known type name, yet setting such a value returns -1 and leaves the parameter
  // without a value.
  testing::internal::CaptureStdout();
  EXPECT_EQ(arr.setValueFromJSON(json("[1]").get()), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("InvalidQLPParamType: 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("QLPParam::setValueFromJSON invalid value: [1]\n"), std::string::npos) << out;
  EXPECT_FALSE(arr.getValue());
}

TEST(QlpParam, NotificationsFollowRealChangesExceptForOutsideSets) {
  CountingListener l;
  QLPParam p = loaded(R"({"oid": "system.frameName", "type": "STRING", "value": "A"})");
  p.setListener(&l);
  EXPECT_FALSE(p.setValue(json("\"A\"").get()));
  EXPECT_TRUE(l.calls.empty());
  EXPECT_EQ(p.setValueFromJSON(json("\"A\"").get()), 0);  // same value, still announced
  EXPECT_EQ(l.calls.size(), 1u);
  EXPECT_TRUE(p.setValue(json("\"B\"").get()));
  EXPECT_EQ(l.calls.back(), "system.frameName=B");

  // Copies share the value object but not the listener.
  QLPParam copy = p;
  EXPECT_EQ(copy.getValue(), p.getValue());
  EXPECT_EQ(copy.getListener(), nullptr);
}

TEST(QlpParam, FloatChangesCountAtTheParametersPrecision) {
  for (int precision : {1, -1}) {
    CountingListener l;
    QLPParam p(QLPOID("s", "t"), "Temp", QLP_FLOAT, QLPFloatValue(3.04));
    p.setPrecision(precision);
    p.setListener(&l);
    EXPECT_TRUE(l.calls.empty());
    // At one decimal 3.04 and 3.01 both come to 3.0, so no change is reported. A precision of -1
    // compares the numbers as they are, and the same step counts as a change.
    EXPECT_EQ(p.setValueFrom(QLPFloatValue(3.01)), precision < 0);
    // The new reading is stored in both cases; precision decides only whether it is announced.
    EXPECT_EQ(p.getValue()->toString(), "3.010000");
    EXPECT_EQ(l.calls.size(), precision < 0 ? 1u : 0u);
  }
  // Far apart readings must not look equal because of a 32-bit squeeze.
  QLPParam big(QLPOID("s", "big"), "", QLP_FLOAT, QLPFloatValue(0.0));
  big.setPrecision(2);
  // With two decimals this scales to 4294967296, which is 2^32 and would wrap to 0 in 32 bits,
  // making it equal to the old 0.0.
  EXPECT_TRUE(big.setValueFrom(QLPFloatValue(42949672.96)));
  // With twelve decimals the scaled number is about 4.3e19, beyond even a signed 64-bit integer,
  // and the step of 0.01 must still be noticed.
  big.setPrecision(12);
  EXPECT_TRUE(big.setValueFrom(QLPFloatValue(42949672.97)));
}

TEST(QlpConstraint, OnlyAWellFormedChoiceListIsKept) {
  // loaded() also checks for a result of 0, so an unusable constraint is dropped while the
  // parameter itself still loads.
  EXPECT_FALSE(loaded(R"({"oid": "s.a", "type": "INT32", "constraint": {"type": "INT_CHOICE"}})").getConstraint());
  EXPECT_FALSE(
      loaded(R"({"oid": "s.a", "type": "INT32", "constraint": {"type": "INT_CHOICE", "choices": 3}})").getConstraint());
  EXPECT_FALSE(loaded(R"({"oid": "s.a", "type": "INT32", "constraint": {"type": "INT_RANGE", "min": 0}})")
                   .getConstraint());
  EXPECT_FALSE(loaded(R"({"oid": "s.a", "type": "INT32", "constraint": "INT_CHOICE"})").getConstraint());

  // Entries are judged one by one. 1.7 is cut to 1 and kept; the ones with no name, no value, a
  // name that is not text, or no object at all are skipped without spoiling the list.
  const QLPParam p = loaded(
      R"({"oid": "s.a", "type": "INT32", "constraint": {"type": "INT_CHOICE", "choices":
          [{"value": 1.7, "name": "one"}, {"value": 2}, {"name": "x"}, {"value": 3, "name": 4}, 5]}})");
  auto* c = dynamic_cast<QLPIntegerChoiceConstraint*>(p.getConstraint().get());
  ASSERT_TRUE(c);
  ASSERT_EQ(c->getChoices().size(), 1u);
  EXPECT_EQ(c->getChoices()[0], QLPIntegerChoiceConstraint::Choice(1, "one"));

  QLPIntegerChoiceConstraint set;
  // The choices are given out of order and come back sorted by value, -1 before 2.
  set.setChoices({{2, "b"}, {-1, "a"}});
  EXPECT_EQ(print(set.toJSON()), R"({"type":"INT_CHOICE","choices":[{"value":-1,"name":"a"},{"value":2,"name":"b"}]})");
}

TEST(QlpConstraint, OutsideSetsMustBeAmongTheChoices) {
  CountingListener l;
  QLPParam p = loaded(R"({"oid": "system.sshEnabled", "type": "INT32", "value": 1, "constraint":
      {"type": "INT_CHOICE", "choices": [{"value": 0, "name": "Disabled"}, {"value": 1, "name": "Enabled"}]}})");
  p.setListener(&l);
  // 7 is neither 0 nor 1, so the request fails before anything is stored or announced.
  EXPECT_EQ(p.setValueFromJSON(json("7").get()), -1);
  EXPECT_EQ(p.getValue()->toString(), "1");
  EXPECT_TRUE(l.calls.empty());
  EXPECT_EQ(p.setValueFromJSON(json("0").get()), 0);
  EXPECT_EQ(p.getValue()->toString(), "0");
  // The owner's own word (a descriptor or notification) is mirrored as it is.
  EXPECT_TRUE(p.setValue(json("7").get()));
}

TEST(QlpStruct, MembersLoadByPrefixedKeyAndWriteBackWithoutOid) {
  // Only keys starting with _d_ name members, and the prefix is removed for lookup. The plain key
  // "name" is ignored although its descriptor is well formed, and _d_bad is skipped for lack of a
  // type, which leaves two members.
  QLPParam s = loaded(R"({"oid": "system.serial0", "type": "STRUCT", "value": {
      "_d_baud": {"type": "INT32", "name": "Baud", "value": 9600},
      "_d_mode": {"type": "STRING", "value": "RS-422"},
      "name": {"type": "STRING", "value": "ignored"},
      "_d_bad": {"value": 1}}})");
  // This pointer borrows the value held by s and is used again after later updates, so an update
  // must change this object and not swap it for another.
  auto* v = dynamic_cast<QLPStructValue*>(s.getValue().get());
  ASSERT_TRUE(v);
  ASSERT_EQ(v->getMembers().size(), 2u);
  EXPECT_EQ(v->findMember("baud")->getValue()->toString(), "9600");
  EXPECT_FALSE(v->findMember("name"));
  EXPECT_EQ(print(v->toJSON()),
            R"({"_d_baud":{"name":"Baud","type":"INT32","readonly":false,"value":9600},)"
            R"("_d_mode":{"name":"","type":"STRING","readonly":false,"value":"RS-422"}})");

  // A later body updates members in place and appends new ones.
  CountingListener l;
  s.setListener(&l);
  // One body changes baud and adds parity, but the listener hears of the structure once, not once
  // per member. mode is missing from the body and stays.
  EXPECT_TRUE(s.setValue(json(R"({"_d_baud": {"type": "INT32", "value": 19200}, "_d_parity": {"type": "STRING"}})").get()));
  EXPECT_EQ(v->findMember("baud")->getValue()->toString(), "19200");
  EXPECT_EQ(v->getMembers().size(), 3u);
  EXPECT_EQ(l.calls.size(), 1u);
  EXPECT_FALSE(s.setValue(json(R"({"_d_baud": {"type": "INT32", "value": 19200}})").get()));

  // A copied member edits the member inside the structure.
  QLPParam member = v->getMembers()[1];
  member.setValue(json("\"RS-485\"").get());
  EXPECT_EQ(v->findMember("mode")->getValue()->toString(), "RS-485");

  QLPStructValue other;
  testing::internal::CaptureStdout();
  // Copying into an empty structure brings over all three members and counts as a change; the
  // progress line it prints is what the capture is for.
  EXPECT_TRUE(other.copyFrom(s, *v));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("update, sub_param oid=baud\n"), std::string::npos);
  EXPECT_EQ(other.getMembers().size(), 3u);
}

TEST(QlpDevice, LoadsParamsByTheirOwnOidAndWritesOnlyPersistedOnes) {
  QLPDevice d;
  // A device needs both the type "device" and a slot: the first text lacks the slot, the second
  // has another type.
  EXPECT_EQ(d.loadFromJSON(json(R"({"type": "device"})").get()), -1);
  EXPECT_EQ(d.loadFromJSON(json(R"({"type": "card", "slot": 1})").get()), -1);
  EXPECT_EQ(d.loadFromJSON(nullptr), -1);
  // The keys inside params do not matter, since a parameter is filed under the OID in its own
  // descriptor. The entry without a type is skipped and does not fail the load.
  ASSERT_EQ(d.loadFromJSON(json(R"({"type": "device", "slot": 3, "params": {
      "d_wrong.key": {"oid": "system.frameName", "type": "STRING", "value": "F"},
      "d_x": {"oid": "system.count", "name": "no type"}}})").get()),
            0);
  EXPECT_EQ(d.getSlot(), 3);
  ASSERT_EQ(d.getParams().size(), 1u);
  EXPECT_TRUE(d.findParam("system.frameName"));
  EXPECT_TRUE(d.findParam(QLPOID("system", "frameName")));
  EXPECT_FALSE(d.findParam("wrong.key"));

  // A parameter that is not persisted stays in the device but is left out of the output. params is
  // then written as an empty object, while a device holding no parameters omits the key
  // altogether.
  d.findParam("system.frameName")->setPersist(false);
  EXPECT_EQ(print(d.toJSON()), R"({"type":"device","slot":3,"params":{}})");
  QLPDevice empty;
  EXPECT_EQ(print(empty.toJSON()), R"({"type":"device","slot":0})");

  // Storing under an existing OID text replaces the parameter.
  d.addParam(new QLPParam(QLPOID("system", "frameName"), "", QLP_STRING, QLPStringValue("G")));
  EXPECT_EQ(d.findParam("system.frameName")->getValue()->toString(), "G");
  QLPParam* same = d.findParam("system.frameName");
  d.addParam(same);  // storing the stored parameter again keeps it alive
  EXPECT_EQ(d.findParam("system.frameName")->getValue()->toString(), "G");
}

TEST(QlpMenus, TreeRoundTripsAndHidesHiddenMenus) {
  QLPDevice d;
  // Groups become children of the device, menus children of their group, and OIDs children of
  // their menu. The menuid 4.9 is cut to 4, and the number 5 among the OIDs is skipped because it
  // is not text.
  ASSERT_EQ(d.loadFromJSON(json(R"({"type": "device", "slot": 0, "menu_groups": {
      "Network": {"name": "Network", "menuid": 4.9, "menus": [
          {"name": "IP", "id": 1, "unique": 7, "oids": ["system.ipAddress", 5, "system.mask"]},
          {"name": "Secret", "id": 2, "hidden": true, "disabled": 1}]}}})").get()),
            0);
  ASSERT_EQ(d.getChildren().size(), 1u);
  QLPObject* group = d.getChildren()[0];
  EXPECT_EQ(group->getKind(), QLP_KIND_MENU_GROUP);
  EXPECT_EQ(group->getId(), 4);
  EXPECT_EQ(group->getParent(), &d);
  ASSERT_EQ(group->getChildren().size(), 2u);
  // Hiding filters only this view: the hidden menu still counts among the two children and is
  // still written out below.
  EXPECT_EQ(group->getVisibleChildren().size(), 1u);
  QLPObject* ip = group->getChildren()[0];
  EXPECT_EQ(ip->getChildren().size(), 2u);
  EXPECT_FALSE(group->getChildren()[1]->isDisabled());  // only JSON true
  EXPECT_FALSE(ip->isLeaf());
  // Missing menu fields come back as defaults: unique 0, both flags false and an empty OID list.
  EXPECT_EQ(print(d.toJSON()),
            R"({"type":"device","slot":0,"menu_groups":{"Network":{"name":"Network","menuid":4,"menus":[)"
            R"({"name":"IP","id":1,"unique":7,"disabled":false,"hidden":false,"oids":["system.ipAddress","system.mask"]},)"
            R"({"name":"Secret","id":2,"unique":0,"disabled":false,"hidden":true,"oids":[]}]}}})");
}
