/*
 * Checks that the compact JSON writer gives the same text as cJSON_PrintUnformatted for the same
 * item. Both printers run behind helpers that turn a failed print into the same marker, so they
 * also agree when neither prints. The inputs go from single numbers through parsed trees to
 * hand-built items that cJSON refuses to print.
 */
#include "common/util/CompactJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <limits>
#include <random>
#include <string>

#include "common/util/Utilities.h"

namespace {

// The text is copied out before the buffer goes back to cJSON. A failed print gives a null
// pointer, which becomes the marker.
std::string cjsonText(const cJSON* item) {
  char* printed = cJSON_PrintUnformatted(item);
  std::string text = printed ? printed : "<none>";
  cJSON_free(printed);
  return text;
}

std::string ours(const cJSON* item) {
  std::string text;
  return zorvix::appendCompactJson(item, text) ? text : "<none>";
}

// Every kind of number the bus carries and the corners of cJSON's choice
// between "%d", "%1.15g" and "%1.17g".
TEST(CompactJson, NumbersPrintAsCJsonPrintsThem) {
  // The list sits on the edges where the format changes: 2147483647 fits an int and 2147483648
  // does not, 1.0 / 3 loses its value at 15 digits, and cJSON writes NaN and the infinities as
  // null.
  const double values[] = {0.0,
                           -0.0,
                           1,
                           -1,
                           2147483647.0,
                           -2147483648.0,
                           2147483648.0,
                           3652200291.0,
                           4294967295.0,
                           123456789012345.0,
                           999999999999999.0,
                           1e15,
                           -1e15,
                           1e16 + 2,
                           9007199254740993.0,
                           0.1,
                           0.5,
                           -2.25,
                           1.0 / 3,
                           2.0 / 3,
                           1e-7,
                           5e-324,
                           1.7976931348623157e308,
                           -2.5e300,
                           100.0001,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    CJSONPtr number(cJSON_CreateNumber(v));
    EXPECT_EQ(ours(number.get()), cjsonText(number.get())) << "value " << v;
  }
  // Random doubles of every size and random integers in and out of int range.
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 20000; ++i) {
    // Even rounds take any 64-bit pattern as a double, so NaNs and subnormals turn up too.
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    // Odd rounds shift a signed integer right by 0 to 62 bits, which spreads the values from tiny
    // to full 64-bit size.
    if (i % 2) v = double(int64_t(random()) >> (random() % 63));
    CJSONPtr number(cJSON_CreateNumber(v));
    ASSERT_EQ(ours(number.get()), cjsonText(number.get())) << "bits " << bits;
  }
}

TEST(CompactJson, TreesPrintAsCJsonPrintsThem) {
  const char* texts[] = {
      R"({})",
      R"([])",
      R"({"a":[],"b":{},"c":[{}],"d":null,"e":true,"f":false})",
      R"(["plain","quote \" back \\ slash / solidus","\b\f\n\r\t","\u0001\u001f\u007f","Zürich ✓"])",
      R"({"take":[{"level":[0],"status":[[1,[1]],[2,[2]]]}],"userID":0,"id":"3@"})",
      R"({"":"empty key","k\"ey":1.5,"nested":[[[[-0.25e-3]]]]})",
  };
  for (const char* text : texts) {
    CJSONPtr tree(cJSON_Parse(text));
    ASSERT_TRUE(tree) << text;
    EXPECT_EQ(ours(tree.get()), cjsonText(tree.get())) << text;
  }
  // Strings of every byte, and raw items.
  CJSONPtr object(cJSON_CreateObject());
  std::string all;
  // Starts at 1 because a zero byte would end the C string. The bytes from 128 up do not form
  // valid UTF-8 here.
  for (int c = 1; c < 256; ++c) all += char(c);
  cJSON_AddStringToObject(object.get(), all.c_str(), all.c_str());
  cJSON_AddItemToObject(object.get(), "raw", cJSON_CreateRaw("{\"kept\":1}"));
  EXPECT_EQ(ours(object.get()), cjsonText(object.get()));
  EXPECT_EQ(jsonToString(object.get()), cjsonText(object.get()));
}

TEST(CompactJson, PrintsNothingWhereCJsonPrintsNothing) {
  EXPECT_FALSE(zorvix::appendCompactJson(nullptr, *std::make_unique<std::string>()));
  CJSONPtr raw(cJSON_CreateRaw("x"));
  ASSERT_TRUE(raw);
  cJSON_free(raw->valuestring);
  // Cleared after the free so that deleting the item does not free the string twice.
  raw->valuestring = nullptr;
  CJSONPtr array(cJSON_CreateArray());
  cJSON_AddItemToArray(array.get(), cJSON_CreateNumber(1));
  cJSON* invalid = cJSON_CreateNull();
  ASSERT_NE(invalid, nullptr);
  // A printable 1 stands before the invalid item, so the failure comes in the middle of the array.
  invalid->type = cJSON_Invalid;
  cJSON_AddItemToArray(array.get(), invalid);
  for (const cJSON* item : {static_cast<const cJSON*>(raw.get()), static_cast<const cJSON*>(array.get())}) {
    // Text already in the buffer must survive a failed call unchanged.
    std::string text = "kept";
    EXPECT_FALSE(zorvix::appendCompactJson(item, text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(cjsonText(item), "<none>");
  }
}

}  // namespace
