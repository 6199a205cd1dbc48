/*
 * Pins down the small helpers the table tools share: whole-file reading and writing, string
 * splitting and prefix checks, typed JSON getters, and the JSON writers. Expected failures go
 * through messageOf, which turns an exception into text so that they can be compared like ordinary
 * results. The final test holds CJsonText to the output of cJSON's own formatted printer.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "common/util/Utilities.h"
#include "platform/testing/ScratchRoot.h"
#include "tablesqueeze/CJsonText.h"
#include "tablesqueeze/JsonHelpers.h"
#include "tablesqueeze/Utilities.h"

namespace tablesqueeze {
namespace {

using zorvix::testkit::ScratchRoot;

// A call that does not throw yields a fixed text, so a missing error shows up as a readable
// mismatch. Exceptions not derived from std::exception pass through.
std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(ToolFiles, ReadJoinsLinesAndWriteReplacesWhole) {
  ScratchRoot root;
  root.write("/db/two", "a\nb\r\n");
  // Reading removes the newlines but keeps a carriage return, so a file with CRLF line ends comes
  // back with the \r still in it.
  EXPECT_EQ(readFile("/db/two"), "ab\r");
  EXPECT_EQ(messageOf([] { readFile("/db/missing"); }), "error while opening file: /db/missing");
  // A folder can be opened for reading and fails at the first read, hence a different message from
  // that of a missing file.
  EXPECT_EQ(messageOf([] { readFile("/db"); }), "error while reading file: /db");

  writeFile("/db/two", "");
  EXPECT_TRUE(root.exists("/db/two"));
  EXPECT_EQ(root.read("/db/two"), "");
  writeFile("/db/two", "{\n}");
  EXPECT_EQ(root.read("/db/two"), "{\n}");
  EXPECT_EQ(messageOf([] { writeFile("/nowhere/x.json", "x"); }), "error while opening file: /nowhere/x.json");
}

TEST(ToolStrings, SplitStringKeepsEmptyPieces) {
  // A text with n separators gives n + 1 pieces, so the empty text gives one empty piece rather
  // than none.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b", ""}}, {"", {""}}, {"abc", {"abc"}}};
  for (const auto& [text, pieces] : cases) EXPECT_EQ(splitString(text, ','), pieces) << text;
}

TEST(ToolStrings, SplitItrHoldsAtMostFivePieces) {
  const std::string five = "a,b,c,d,e";
  const auto ranges = split_itr(five.data(), five.data() + five.size(), ',');
  std::vector<std::string> pieces;
  for (const auto& [b, e] : ranges) pieces.emplace_back(b, e);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  const std::string two = "x,";
  const auto short_ = split_itr(two.data(), two.data() + two.size(), ',');
  EXPECT_EQ(std::string(short_[0].first, short_[0].second), "x");
  // An empty piece has two equal pointers into the text, while an unused slot holds null; this
  // tells "x," from "x". The pointers are valid only as long as the string that was split.
  EXPECT_EQ(short_[1].first, short_[1].second);
  EXPECT_EQ(short_[2].first, nullptr);

  const std::string six = "a,b,c,d,e,f";
  EXPECT_EQ(messageOf([&] { split_itr(six.data(), six.data() + six.size(), ','); }), "split_itr - too many tokens.");
}

TEST(ToolStrings, PrefixTests) {
  EXPECT_FALSE(startsWith("ab", "abc"));
  EXPECT_TRUE(startsWith("abc", ""));
  EXPECT_TRUE(startsWith("abc", "ab"));
  EXPECT_TRUE(startsWithAny("in[]", {"in[", "out["}));
  EXPECT_FALSE(startsWithAny("AUXB-out[]", {"AUXA-out["}));
  // An empty prefix matches whatever the text, whereas an empty list of prefixes matches nothing.
  EXPECT_TRUE(startsWithAny("x", {"", "y"}));
  EXPECT_FALSE(startsWithAny("x", {}));
}

TEST(ToolJson, GettersNameWhatIsWrong) {
  rapidjson::Document document;
  document.Parse(R"({"id": 5, "name": "n", "big": 4294967297, "frac": -2.7})");
  rapidjson::Document array;
  array.Parse("[1]");
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { jsonGetString(array, "id"); }, "jsonGetString passed non-object"},
      {[&] { jsonGetInt(array, "x"); }, "jsonGetInt passed non-object"},
      {[&] { jsonGetString(document, "id"); }, "id is not string"},
      {[&] { jsonGetInt(document, "name"); }, "name is not number"},
      {[&] { jsonGetString(document, "label"); }, "label not found"},
  };
  for (const auto& [call, message] : cases) EXPECT_EQ(messageOf(call), message);
  EXPECT_EQ(jsonGetString(document, "name"), "n");
  EXPECT_EQ(jsonGetInt(document, "id"), 5);
  // 4294967297 is 2^32 + 1 and keeps its low 32 bits, giving 1. The fraction -2.7 is cut towards
  // zero to -2, not rounded down to -3.
  EXPECT_EQ(jsonGetInt(document, "big"), 1);
  EXPECT_EQ(jsonGetInt(document, "frac"), -2);
}

TEST(ToolJson, WriteJsonLayouts) {
  rapidjson::Document document;
  document.Parse(R"({"a": [1, 2], "b": {"c": true}, "s": "q\""})");
  EXPECT_EQ(writeJSON(document, true), R"({"a":[1,2],"b":{"c":true},"s":"q\""})");
  EXPECT_EQ(writeJSON(document, false),
            "{\n    \"a\": [1, 2],\n    \"b\": {\n        \"c\": true\n    },\n    \"s\": \"q\\\"\"\n}");
}

TEST(ToolJson, HashMapToJsonKeepsUnsignedValues) {
  // 4294967295 does not fit a signed 32-bit integer and would print as -1 if it passed through
  // one.
  const CJSONPtr object(hashMapToJSON({{"port", 4294967295u}, {"id", 0}}));
  EXPECT_EQ(jsonToString(object), R"({"id":0,"port":4294967295})");
}

// The packer lays its tables out itself; they must stay byte for byte what
// cJSON's printer gives, which Switchboard and the web application read.
TEST(CJsonTextLayout, MatchesCJsonPrinter) {
  // The samples put empty arrays and objects at several depths, next to filled ones, and include
  // escapes, raw UTF-8, an empty key and numbers on both sides of the signed 32-bit range, where a
  // layout written by hand could differ.
  const std::vector<std::string> documents = {
      R"({})",
      R"({"a":{"b":[1,{"c":[],"d":{}},"x\u0001\t\"\\/é"],"e":4294967295,"f":-5,"g":[[1,2],[]]},"h":{}})",
      R"({"n":[0.5,1e300,-2147483648,2147483648,true,false,null],"":""})",
      R"([{"k":[[]]},[],{}])",
  };
  for (const std::string& text : documents) {
    const CJSONPtr tree = parseCJSONPtr(text);
    ASSERT_NE(tree, nullptr) << text;
    CJsonText out;
    out.tree(tree.get());
    EXPECT_EQ(out.text(), jsonToString(tree, true)) << text;
  }
}

}  // namespace
}  // namespace tablesqueeze
