// The parameter editors, driven by button batches and read off the simulated panel.
#include <gtest/gtest.h>

#include "common/util/Utilities.h"
#include "frontpaneld/editors/FloatParamEditor.h"
#include "frontpaneld/editors/IntegerParamEditors.h"
#include "frontpaneld/editors/ParamEditorFactory.h"
#include "frontpaneld/editors/StringParamEditor.h"
#include "frontpaneld/editors/StructParamEditor.h"
#include "sim/frontpanel/FrontPanelModel.h"

namespace zorvix::frontpanel {
namespace {

const std::vector<ButtonEvent> kNone;
std::vector<ButtonEvent> press(int button) { return {{kPress, button}}; }

// A parameter described as statewarden describes its "system" values, and its
// editor drawing on the simulated panel.
struct EditorRig {
  // The parameter must be loaded before the editor is created, since createEditor() chooses by its
  // type and widget. For a type without an editor the result is null, and push() and idle() must
  // not be called on such a rig.
  explicit EditorRig(const std::string& descriptor) {
    CJSONPtr json = parseCJSONPtr(descriptor);
    EXPECT_EQ(param.loadFromJSON(json.get()), 0) << descriptor;
    editor = createEditor(param, panel);
    if (editor) editor->start();
  }
  // Each press goes in as a separate batch of 20 milliseconds, and the result of the last one is
  // returned. Earlier results in a run of several are lost.
  EditResult push(int button, int times = 1) {
    EditResult r = EditContinue;
    for (int i = 0; i < times; ++i) r = editor->handleButtons(press(button), 20);
    return r;
  }
  EditResult idle() { return editor->handleButtons(kNone, 20); }
  std::string line(int row) const { return model.lcdLine(row); }
  int64_t integer() const {
    int64_t v = 0;
    EXPECT_TRUE(integerOf(&param, v));
    return v;
  }
  // Null means the editor is absent or of another kind. The cast also succeeds for a base class,
  // so a non-null answer does not prove the exact type.
  template <class T>
  T* as() const {
    return dynamic_cast<T*>(editor.get());
  }

  // The editor draws on panel, panel sends over bus and bus is opened from model, so this order
  // lets each outlive its users. param precedes editor for the same reason.
  sim::FrontPanelModel model;
  I2cDevPanelBus bus{model.openI2c()};
  FrontPanel panel{bus, kFrame2RU};
  QLPParam param;
  std::unique_ptr<ParamEditor> editor;
};

std::string intParam(long long value, const std::string& extra = "") {
  return R"({"oid": "system.count", "type": "INT32", "name": "Count", "value": )" + std::to_string(value) + extra + "}";
}
const char* const kChoices =
    R"(, "constraint": {"type": "INT_CHOICE", "choices": [{"value": 0, "name": "Off"}, {"value": 1, "name": "On"}, {"value": 2, "name": "Auto"}]})";
std::string ipParam(uint32_t address, bool readonly = false) {
  return R"({"oid": "system.ipAddress", "type": "INT32", "name": "IP Address", "widget": "WIDGET_IP_ADDRESS", "readonly": )" +
         std::string(readonly ? "true" : "false") + R"(, "value": )" + std::to_string(address) + "}";
}

TEST(ParamEditorFactory, PicksTheEditorByTypeAndWidget) {
  EXPECT_NE(EditorRig(ipParam(1)).as<IPAddressParamEditor>(), nullptr);
  EXPECT_NE(EditorRig(intParam(1, kChoices)).as<IntChoiceParamEditor>(), nullptr);
  EditorRig plain(intParam(1));
  EXPECT_NE(plain.as<IntegerParamEditor>(), nullptr);
  EXPECT_EQ(plain.as<IntChoiceParamEditor>(), nullptr);
  EXPECT_NE(EditorRig(R"({"oid": "s.f", "type": "FLOAT", "value": 1.5})").as<FloatParamEditor>(), nullptr);
  EXPECT_NE(EditorRig(R"({"oid": "s.t", "type": "STRING", "value": "x"})").as<StringParamEditor>(), nullptr);
  EXPECT_NE(EditorRig(R"({"oid": "s.s", "type": "STRUCT"})").as<StructParamEditor>(), nullptr);
  for (const char* type : {"INT16", "INT32_ARRAY", "STRING_ARRAY", "STRUCT_ARRAY"}) {
    EXPECT_EQ(EditorRig(std::string(R"({"oid": "s.x", "type": ")") + type + R"("})").editor, nullptr) << type;
  }
}

TEST(IntegerEditor, StepsTheDigitUnderTheCursorWithinExclusiveBounds) {
  EditorRig rig(intParam(5));
  EXPECT_EQ(rig.line(0), "Count:          ");
  // The cursor starts at column 15, so two moves put it on the hundreds at column 13.
  // formatValue() fills the bare column under the cursor with 0, and one up adds 100 to 5.
  rig.push(kLeft, 2);
  EXPECT_EQ(rig.editor->cursorColumn(), 13);
  EXPECT_EQ(rig.editor->formatValue(true), "             0 5");
  rig.push(kUp);
  EXPECT_EQ(rig.line(1), "             105");
  EXPECT_EQ(rig.push(kCentre), EditSet);
  EXPECT_EQ(rig.integer(), 105);

  EditorRig top(intParam(2147483640));
  // Six steps lead from 2147483640 to 2147483646. A seventh would reach 2147483647, the bound
  // itself, and is refused.
  top.push(kUp, 6);
  EXPECT_EQ(top.as<IntegerParamEditor>()->value(), 2147483646);
  top.push(kUp);
  EXPECT_EQ(top.as<IntegerParamEditor>()->value(), 2147483646);

  // Negative values keep their sign column; the big columns step by 2^32 - 1.
  EditorRig low(intParam(-2147483640));
  low.push(kDown, 7);
  EXPECT_EQ(low.as<IntegerParamEditor>()->value(), -2147483647);
  low.push(kLeft, 20);
  EXPECT_EQ(low.editor->cursorColumn(), 1);
  EditorRig big(intParam(0));
  big.as<IntegerParamEditor>()->setSigned(false);
  big.push(kLeft, 15);
  big.push(kUp);  // 2^32 - 1 is the unsigned bound, never reached
  EXPECT_EQ(big.as<IntegerParamEditor>()->value(), 0);
  // Column 6 is nine places from the right, a step of 10^9. Four steps up give 4000000000; of the
  // five down, four bring it to 0 and the last is refused because it would go below zero.
  big.push(kRight, 6);
  big.push(kUp, 4);
  EXPECT_EQ(big.as<IntegerParamEditor>()->value(), 4000000000LL);
  big.push(kDown, 5);
  EXPECT_EQ(big.as<IntegerParamEditor>()->value(), 0);
}

TEST(IntegerEditor, ValuesOfAnySizeFitTheLine) {
  EditorRig shown(R"({"oid": "s.c", "type": "INT32", "readonly": true, "value": -9000000000000000000})");
  shown.idle();
  EXPECT_EQ(shown.line(1), "-900000000000000");
}

TEST(IpAddressEditor, EditsOctetsDigitByDigit) {
  // A step that would leave 0 to 255 is refused whole, with no carry into the next octet and no
  // clamping: 192 + 100 stays 192. The moves count digits and not columns, so 11 of them reach
  // column 14.
  struct Case {
    uint32_t address;
    int rights;  // cursor moves from column 0
    int button;
    std::string shown;
  } cases[] = {
      {0x0A000001, 1, kDown, "000.000.000.001"},  // 10.0.0.1, tens: 0.0.0.1
      {0xC0000000, 0, kUp, "192.000.000.000"},    // 292 is refused
      {0xFA000000, 1, kUp, "250.000.000.000"},    // 250 stays
      {0x96000000, 0, kUp, "250.000.000.000"},
      {0x00000000, 2, kDown, "000.000.000.000"},
      {0x000000FF, 11, kUp, "000.000.000.255"},
      {0x000000FE, 11, kUp, "000.000.000.255"},
      {0x0000FF00, 8, kDown, "000.000.254.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EditorRig rig(ipParam(c.address));
    for (int i = 0; i < c.rights; ++i) rig.push(kRight);
    rig.push(c.button);
    EXPECT_EQ(rig.editor->formatValue(true), c.shown);
  }
  EditorRig rig(ipParam(0xC0A80101));
  EXPECT_EQ(rig.editor->formatValue(false), "192.168.1.1");
  // Columns 3, 7 and 11 hold the dots and are skipped in both directions; a move right at column
  // 14 stays there.
  const int columns[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 14};
  for (int expected : columns) {
    EXPECT_EQ(rig.editor->cursorColumn(), expected);
    rig.push(kRight);
  }
  rig.push(kLeft, 3);
  EXPECT_EQ(rig.editor->cursorColumn(), 10);
  rig.push(kLeft, 2);
  EXPECT_EQ(rig.editor->cursorColumn(), 8);
  rig.push(kLeft);
  EXPECT_EQ(rig.editor->cursorColumn(), 6);
  rig.push(kUp);  // units of the second octet
  EXPECT_EQ(rig.line(1), "192.169.001.001 ");
  EXPECT_EQ(rig.push(kCentre), EditSet);
  EXPECT_EQ(rig.integer(), 0xC0A90101);
}

TEST(ChoiceEditor, StepsThroughTheChoicesByValue) {
  EditorRig rig(intParam(2, kChoices));
  // The star marks the value the parameter holds. Another choice is shown without it, which tells
  // a pending selection from the current one.
  EXPECT_EQ(rig.line(1), "Auto*           ");
  rig.push(kUp);
  EXPECT_EQ(rig.as<IntChoiceParamEditor>()->position(), 2);  // the last: refused
  rig.push(kDown);
  EXPECT_EQ(rig.line(1), "On              ");
  EXPECT_EQ(rig.push(kRight), EditContinue);
  EXPECT_EQ(rig.push(kLeft), EditCancel);
  EXPECT_EQ(rig.integer(), 2);

  // Values need not be positions: the choice is found and written back by value.
  const std::string sparse =
      R"(, "constraint": {"type": "INT_CHOICE", "choices": [{"value": 10, "name": "Ten"}, {"value": 20, "name": "Twenty"}]})";
  EditorRig byValue(intParam(20, sparse));
  EXPECT_EQ(byValue.line(1), "Twenty*         ");
  // Twenty stands at position 1 and Ten at position 0. Setting Ten writes 10, so the value and not
  // the position goes back.
  byValue.push(kDown);
  EXPECT_EQ(byValue.push(kCentre), EditSet);
  EXPECT_EQ(byValue.integer(), 10);

  // A value that matches no choice shows as its number and is kept.
  EditorRig stray(intParam(7, sparse));
  EXPECT_EQ(stray.line(1), "7               ");
  EXPECT_EQ(stray.push(kCentre), EditSet);
  EXPECT_EQ(stray.integer(), 7);
  stray.push(kUp);
  EXPECT_EQ(stray.line(1), "Ten             ");

  // The name blinks in place of a cursor.
  EditorRig blink(intParam(1, kChoices));
  for (int i = 0; i < ParamEditor::kBlinkCalls; ++i) blink.idle();
  EXPECT_EQ(blink.line(1), std::string(16, ' '));
  for (int i = 0; i < ParamEditor::kBlinkCalls; ++i) blink.idle();
  EXPECT_EQ(blink.line(1), "On*             ");
}

TEST(StringEditor, StepsCharactersAndCommitsWithoutTrailingBlanks) {
  EditorRig rig(R"({"oid": "system.frameName", "type": "STRING", "name": "Frame Name", "value": "AB"})");
  EXPECT_EQ(rig.line(0), "Frame Name:     ");
  // Three moves right put the cursor on column 3, beyond the end of "AB", and the step up fills
  // the gap at column 2 with a blank. From the blank to "!" is one step.
  rig.push(kRight, 3);
  rig.push(kUp);
  EXPECT_EQ(rig.line(1), "AB !            ");
  rig.push(kDown, 3);  // the blank is the lowest
  EXPECT_EQ(rig.as<StringParamEditor>()->text(), "AB  ");
  rig.push(kLeft);
  rig.push(kUp);
  // The text is "AB! " by now, four characters, and the trailing blank is removed on setting.
  EXPECT_EQ(rig.push(kCentre), EditSet);
  EXPECT_EQ(dynamic_cast<QLPStringValue*>(rig.param.getValue().get())->value(), "AB!");
  rig.push(kRight, 30);
  EXPECT_EQ(rig.editor->cursorColumn(), 15);

  EditorRig top(R"({"oid": "s.t", "type": "STRING", "value": "}"})");
  // From "}" one step gives "~", the highest character; the other two are refused and do not wrap
  // round to the blank.
  top.push(kUp, 3);
  EXPECT_EQ(top.as<StringParamEditor>()->text(), "~");

  // Texts of any length are cut to the line.
  EditorRig longText(R"({"oid": "s.t", "type": "STRING", "value": ")" + std::string(5000, 'x') + R"("})");
  EXPECT_EQ(longText.line(1), std::string(16, 'x'));
}

TEST(FloatEditor, StepsIntegerAndFractionColumns) {
  EditorRig rig(R"({"oid": "s.gain", "type": "FLOAT", "name": "Gain", "precision": 2, "value": 1.5})");
  EXPECT_EQ(rig.line(1), "            1.50");
  // The text "1.50" ends at column 15, with the dot at 13. Two moves left go from 15 to 14 and
  // then over the dot to 12, the units.
  rig.push(kLeft, 2);
  EXPECT_EQ(rig.editor->cursorColumn(), 12);
  rig.push(kUp);
  EXPECT_DOUBLE_EQ(rig.as<FloatParamEditor>()->value(), 2.5);
  rig.push(kRight);
  EXPECT_EQ(rig.editor->cursorColumn(), 14);
  rig.push(kUp);
  rig.push(kRight);
  rig.push(kDown);
  EXPECT_EQ(rig.line(1), "            2.59");
  // From column 15 the two moves lead to 12 again. The value goes 2.59, 1.59, 0.59, and the third
  // step down would be -0.41 and is refused.
  rig.push(kLeft, 2);
  rig.push(kDown, 3);  // 0 is never reached
  EXPECT_EQ(rig.line(1), "            0.59");
  EXPECT_EQ(rig.push(kCentre), EditSet);
  EXPECT_NEAR(dynamic_cast<QLPFloatValue*>(rig.param.getValue().get())->value(), 0.59, 1e-9);

  EditorRig wide(R"({"oid": "s.f", "type": "FLOAT", "readonly": true, "precision": 50, "value": 1e300})");
  wide.idle();
  EXPECT_EQ(wide.line(1).size(), 16u);
}

TEST(ReadOnlyEditors, OnlyShowAndFollowTheBus) {
  struct Case {
    std::string descriptor;
    const char* update;
    std::string before, after;
  } cases[] = {
      {intParam(5, R"(, "readonly": true)"), "6", "5", "6"},
      {intParam(1, std::string(kChoices) + R"(, "readonly": true)"), "0", "On", "Off"},
      {ipParam(0x0A000001, true), "167772162", "010.000.000.001", "010.000.000.002"},
      {R"({"oid": "s.f", "type": "FLOAT", "readonly": true, "precision": 1, "value": 2.5})", "3.5", "2.5", "3.5"},
      {R"({"oid": "s.t", "type": "STRING", "readonly": true, "value": "old"})", R"("new")", "old", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptor);
    EditorRig rig(c.descriptor);
    rig.push(kUp);
    rig.push(kDown);
    for (int i = 0; i < 60; ++i) rig.idle();  // no blinking either
    EXPECT_NE(rig.line(1).find(c.before), std::string::npos) << rig.line(1);
    EXPECT_EQ(rig.line(1).find('_'), std::string::npos);
    EXPECT_EQ(rig.push(kCentre), EditExit);
    EXPECT_EQ(rig.push(kLeft), EditExit);
    CJSONPtr update = parseCJSONPtr(c.update);
    rig.param.setValueFromJSON(update.get());
    rig.editor->refresh();
    rig.idle();
    EXPECT_NE(rig.line(1).find(c.after), std::string::npos) << rig.line(1);
  }
}

TEST(EditableEditors, ABusUpdateKeepsAnEditedNumberButReplacesAText) {
  EditorRig number(intParam(5));
  number.push(kUp);
  CJSONPtr seven = parseCJSONPtr("7");
  number.param.setValueFromJSON(seven.get());
  number.editor->refresh();
  number.idle();
  // The number keeps the pending 6, and setting it now would replace the 7 from the bus. The text
  // below loses its pending "BB" to "XY".
  EXPECT_EQ(number.line(1), "               6");

  EditorRig text(R"({"oid": "s.t", "type": "STRING", "value": "AB"})");
  text.push(kUp);
  CJSONPtr other = parseCJSONPtr(R"("XY")");
  text.param.setValueFromJSON(other.get());
  text.editor->refresh();
  text.idle();
  EXPECT_EQ(text.line(1), "XY              ");
}

TEST(EditableEditors, TheCursorBlinksEveryTwentyOneCallsAndFollowsEdits) {
  EditorRig rig(intParam(5));
  auto cursorShown = [&] { return rig.line(1)[15] == '_'; };
  // The loop starts at 1 and makes one call less than a blink period, so the next idle() is the
  // one that brings the cursor.
  for (int i = 1; i < ParamEditor::kBlinkCalls; ++i) rig.idle();
  EXPECT_FALSE(cursorShown());
  rig.idle();
  EXPECT_TRUE(cursorShown());
  for (int i = 0; i < ParamEditor::kBlinkCalls; ++i) rig.idle();
  EXPECT_FALSE(cursorShown());
  rig.push(kLeft);  // a move shows it at once
  EXPECT_EQ(rig.line(1)[14], '_');
  rig.push(kUp);  // a change hides it
  EXPECT_EQ(rig.line(1), "              15");

  // Several results in one batch: the last one wins.
  EXPECT_EQ(rig.editor->handleButtons({{kPress, kCentre}, {kRelease, kCentre}, {kPress, kLeft}}, 20), EditContinue);
  EditorRig twice(intParam(5));
  // Column 1 is the leftmost for a signed number, and a left there cancels, though the editor goes
  // on taking keys. The same left therefore ends one batch in EditCancel and, followed by centre,
  // leaves the other at EditSet.
  twice.push(kLeft, 15);
  EXPECT_EQ(twice.editor->handleButtons({{kPress, kCentre}, {kPress, kLeft}}, 20), EditCancel);
  EXPECT_EQ(twice.editor->handleButtons({{kPress, kLeft}, {kRepeat, kUp}, {kPress, kCentre}}, 20), EditSet);
  EXPECT_EQ(twice.integer(), 5);
}

// A structure as statewarden would describe one.
const char* const kStruct =
    R"({"oid": "system.snmp", "type": "STRUCT", "name": "SNMP", "value": {
        "_d_port": {"type": "INT32", "name": "Port", "value": 161},
        "_d_community": {"type": "STRING", "name": "Community", "value": "public"},
        "_d_levels": {"type": "INT32_ARRAY", "name": "Levels"}}})";

// Members are looked up without the "_d_" prefix of the descriptor. The pointer leads into the
// structure itself, so the tests see what an editor changed in place. The parameter passed in must
// hold a STRUCT value.
QLPParam* member(QLPParam& structure, const char* name) {
  return dynamic_cast<QLPStructValue*>(structure.getValue().get())->findMember(name);
}

TEST(StructEditor, BrowsesOpensAndCommitsAMemberInPlace) {
  EditorRig rig(kStruct);
  ASSERT_NE(rig.as<StructParamEditor>(), nullptr);
  // Until the first step the editor shows its class name, cut to 16 columns; the list appears with
  // the first idle().
  EXPECT_EQ(rig.line(1), "StructParamEdito");
  rig.idle();
  EXPECT_EQ(rig.line(0), ">Port           ");
  EXPECT_EQ(rig.line(1), " Community      ");
  // The list has three members and two rows, so going down to the third scrolls Port off the top.
  rig.push(kDown, 2);
  EXPECT_EQ(rig.line(0), " Community      ");
  EXPECT_EQ(rig.line(1), ">Levels         ");
  rig.push(kRight);  // no editor for an array: still browsing
  EXPECT_EQ(rig.as<StructParamEditor>()->mode(), StructParamEditor::kBrowsing);
  rig.push(kUp, 2);
  EXPECT_EQ(rig.line(0), ">Port           ");

  rig.push(kCentre);
  ASSERT_EQ(rig.as<StructParamEditor>()->mode(), StructParamEditor::kEditingMember);
  EXPECT_EQ(rig.line(0), "Port:           ");
  rig.push(kUp);
  EXPECT_EQ(rig.push(kCentre), EditContinue);  // the member's SET stays inside
  EXPECT_EQ(member(rig.param, "port")->getValue()->toString(), "162");
  // The message takes 25 steps, or 500 milliseconds at 20 each: 24 show SET and the next one below
  // draws the list.
  for (int step = 1; step < 25; ++step) {
    rig.idle();
    ASSERT_EQ(rig.line(1), "SET             ") << step;
  }
  rig.idle();
  EXPECT_EQ(rig.line(0), ">Port           ");
  EXPECT_EQ(rig.line(1), " Community      ");

  // A cancelled member edit is replaced by the list in the same step.
  rig.push(kDown);
  rig.push(kRight);
  EXPECT_EQ(rig.line(0), "Community:      ");
  rig.push(kUp);
  // The cursor is on column 0, so left cancels the member edit and the pending "qublic" is
  // discarded. The structure itself stays open.
  EXPECT_EQ(rig.push(kLeft), EditContinue);
  EXPECT_EQ(rig.line(0), " Port           ");
  EXPECT_EQ(rig.line(1), ">Community      ");
  EXPECT_EQ(member(rig.param, "community")->getValue()->toString(), "public");
  EXPECT_EQ(rig.push(kLeft), EditContinue);  // the message still holds the keys
  for (int i = 0; i < 25; ++i) rig.idle();
  EXPECT_EQ(rig.push(kLeft), EditCancel);
}

TEST(StructEditor, TenSecondsWithoutKeysLeaveIt) {
  EditorRig rig(kStruct);
  // At 20 milliseconds a step, 500 steps make the ten seconds: 499 continue and the 500th exits.
  for (int step = 1; step < 500; ++step) ASSERT_EQ(rig.idle(), EditContinue) << step;
  EXPECT_EQ(rig.idle(), EditExit);
  EditorRig kept(kStruct);
  // These 498 steps and the release make 499. If the release did not restart the time, the first
  // idle() after it would be the 500th and would exit.
  for (int step = 1; step < 499; ++step) kept.idle();
  kept.editor->handleButtons({{kRelease, kUp}}, 20);  // any key counts
  for (int step = 1; step < 500; ++step) ASSERT_EQ(kept.idle(), EditContinue) << step;
}

}  // namespace
}  // namespace zorvix::frontpanel
