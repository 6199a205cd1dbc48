/*
 * Checks the number, string, JSON, file and MAC address helpers, mostly by running tables of
 * inputs against expected results. Tests that touch files first create a ScratchRoot and then use
 * the same absolute paths with it and with the helpers, so that what one side writes the other
 * reads. A LogCapture is set up before the calls whose log lines are checked. The MAC address
 * helper keeps its result between calls, so its test clears that cache at both ends.
 */
#include "common/util/Utilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <system_error>

#include "platform/testing/ScratchRoot.h"

using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

// The value is compared in refused rows too, since the helper writes its output either way: 0 when
// there are no digits, the nearest limit when the number is out of range.
struct IntCase {
  const char* text;
  int base;
  bool ok;
  int value;
};

TEST(ParseNumbers, LongTable) {
  const IntCase cases[] = {
      {"12abc", 10, true, 12},
      {"abc", 10, false, 0},
      {"", 10, false, 0},
      {"  -42", 10, true, -42},
      {"ff", 16, true, 255},
      {"2147483647", 10, true, INT_MAX},
      {"-2147483648", 10, true, INT_MIN},
      // Out of the int range: refused and clamped, on every word size.
      {"2147483648", 10, false, INT_MAX},
      {"99999999999", 10, false, INT_MAX},
      {"-99999999999", 10, false, INT_MIN},
      {"999999999999999999999999", 10, false, INT_MAX},
  };
  for (const auto& c : cases) {
    // No row expects 7, so a helper that left its output untouched on failure would be caught.
    int out = 7;
    EXPECT_EQ(parseLong(c.text, out, c.base), c.ok) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
}

TEST(ParseNumbers, ULongTable) {
  struct Case {
    const char* text;
    bool ok;
    unsigned value;
  };
  // The limit holds for the magnitude, before the sign is applied. "-1" wraps to 4294967295 and is
  // accepted, while "-4294967296" is one past UINT_MAX in magnitude and is refused, with the
  // output at the upper limit and not at 0.
  const Case cases[] = {
      {"12abc", true, 12},
      {"abc", false, 0},
      {"4294967295", true, UINT_MAX},
      {"4294967296", false, UINT_MAX},
      {"99999999999999999999999", false, UINT_MAX},
      // strtoul's negation, kept in 32 bits.
      {"-1", true, UINT_MAX},
      {"-4294967296", false, UINT_MAX},
  };
  for (const auto& c : cases) {
    unsigned out = 7;
    EXPECT_EQ(parseULong(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
  unsigned hex = 0;
  // Base 16 accepts the 0x prefix; 1 * 16 + 15 makes 31.
  EXPECT_TRUE(parseULong("0x1F", hex, 16));
  EXPECT_EQ(hex, 31u);
}

TEST(ParseNumbers, FloatTable) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Both ends of the float range are refused: 1e39 is above the largest float, about 3.4e38, and
  // 1e-60 is below the smallest one, so it does not quietly become 0.
  const Case cases[] = {
      {"1.5x", true}, {"0", true},      {"-0.25", true},  {"abc", false}, {"", false},
      {"1e39", false}, {"-1e39", false}, {"1e-60", false},
  };
  for (const auto& c : cases) {
    float out = 0;
    EXPECT_EQ(parseFloat(c.text, out), c.ok) << c.text;
  }
  float out = 0;
  ASSERT_TRUE(parseFloat("1.5x", out));
  EXPECT_FLOAT_EQ(out, 1.5f);
}

TEST(Strings, TrimAndUnquote) {
  // ltrim changes its argument, which is why rtrim on the same string gives a text with neither
  // end blank.
  std::string s = " \t a b \r\n";
  EXPECT_EQ(ltrim(s), "a b \r\n");
  EXPECT_EQ(rtrim(s), "a b");
  std::string blank = " \n ";
  EXPECT_EQ(trim(blank), "");

  // At most one quote comes off each end, and the ends are handled separately, so an unpaired
  // quote goes too. A single quote character is both ends at once and must be taken only once.
  const std::pair<const char*, const char*> quoted[] = {
      {"'", ""}, {"''", ""}, {"'a'", "a"}, {"'a", "a"}, {"a'", "a"}, {"a", "a"}, {"", ""},
      {"''a''", "'a'"},
  };
  for (const auto& [in, want] : quoted) EXPECT_EQ(unquote(in), want) << in;
}

TEST(Strings, SplitTable) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"a..b", {"a", "", "b"}},
      {"", {""}},
      {"abc", {"abc"}},
      {".", {"", ""}},
      {"device.x.param", {"device", "x", "param"}},
  };
  // Empty fields are kept, so n separators give n + 1 fields: "" gives one empty field and "."
  // gives two. The "kept" element shows that splitDotted appends to the vector and does not
  // replace its content.
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(splitString(text, '.'), want) << text;
    std::vector<std::string> dotted{"kept"};
    splitDotted(text, dotted);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), want.begin(), want.end());
    EXPECT_EQ(dotted, expected) << text;
  }
  std::vector<std::string> into{"x"};
  splitStringInto("1,2", ',', into);
  EXPECT_EQ(into, (std::vector<std::string>{"x", "1", "2"}));
}

TEST(Strings, KeyValueLines) {
  // Only A survives: a line with an empty key, an empty value or no equals sign is dropped, and a
  // later line replaces an earlier one with the same key.
  const auto map = parseKeyValueLines("A=1\n=2\nB=\nC\nA=3");
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("A"), "3");
  EXPECT_TRUE(parseKeyValueLines("").empty());
  EXPECT_EQ(parseKeyValueLines("K=a=b\n").at("K"), "a=b");
}

TEST(Strings, StripChar) {
  // The characters are removed in place, so the text has to be a writable array; here it shrinks
  // from 17 characters to 12.
  char mac[] = "00:11:22:aa:bb:cc";
  stripChar(mac, ':');
  EXPECT_STREQ(mac, "001122aabbcc");
  char none[] = "";
  stripChar(none, ':');
  EXPECT_STREQ(none, "");
}

TEST(Strings, PrintableExcerptEscapesAndCuts) {
  // The second row gives its length, 7, because a plain literal would end at the NUL inside. The
  // dots come on top of the limit, and a text of exactly the limit's length is shown without them.
  const struct {
    std::string text;
    size_t limit;
    const char* shown;
  } cases[] = {
      {"plain text", 64, "plain text"},
      {std::string("a\nb\0c\x7f\xff", 7), 64, "a\\x0ab\\x00c\\x7f\\xff"},
      {"back\\slash", 64, "back\\\\slash"},
      {"0123456789", 4, "0123..."},
      {"0123", 4, "0123"},
      {"", 4, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(printableExcerpt(c.text, c.limit), c.shown) << c.shown;
}

TEST(CJSON, OwnersAndPrinting) {
  // Bad or empty text gives an empty object and not null, so a caller can look up members without
  // a null check first.
  CJSONPtr bad = parseCJSONPtr("not json");
  ASSERT_NE(bad, nullptr);
  EXPECT_TRUE(cJSON_IsObject(bad.get()));
  EXPECT_EQ(cJSON_GetArraySize(bad.get()), 0);
  EXPECT_TRUE(cJSON_IsObject(parseCJSONPtr("").get()));

  CJSONPtr empty = makeCJSONPtr(nullptr);
  EXPECT_EQ(jsonToString(empty), "{}");

  CJSONPtr tree = parseCJSONPtr(R"({"a": [1, "x"]})");
  EXPECT_EQ(jsonToString(tree), R"({"a":[1,"x"]})");
  EXPECT_EQ(jsonToString(tree.get(), true), "{\n\t\"a\":\t[1, \"x\"]\n}");
  // A raw null node prints as empty text, while the owner made from null above prints as "{}".
  EXPECT_EQ(jsonToString(static_cast<const cJSON*>(nullptr), true), "");

  // A text with a NUL inside is not taken for its prefix.
  const std::string withNul("{}\0garbage", 10);
  EXPECT_EQ(jsonToString(parseCJSONPtr(withNul)), "{}");
}

TEST(Files, SaveReadAndLog) {
  ScratchRoot root;
  LogCapture log;
  makeDir("/zelk");
  saveTextFile("/zelk/notes.txt", "one\ntwo");
  EXPECT_EQ(root.read("/zelk/notes.txt"), "one\ntwo");
  // The message goes on with the time taken, which varies, so only the part before it is compared.
  EXPECT_TRUE(log.contains("saveTextFile (/zelk/notes.txt - 7 bytes) took "));
  // The flag decides whether line ends are kept. With it the last line gains a newline that the
  // file does not have; without it the lines run together.
  EXPECT_EQ(readTextFile("/zelk/notes.txt", true), "one\ntwo\n");
  EXPECT_EQ(readTextFile("/zelk/notes.txt", false), "onetwo");
  EXPECT_TRUE(fileExists("/zelk/notes.txt"));
  EXPECT_FALSE(fileExists("/zelk/other.txt"));
}

TEST(Files, ErrorsCarryThePath) {
  ScratchRoot root;
  try {
    readTextFile("/zelk/missing.txt", true);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "error while opening file: /zelk/missing.txt");
  }
  try {
    saveTextFile("/zelk/nodir/x.txt", "x");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "error while opening file: /zelk/nodir/x.txt");
  }
  try {
    // makeDir creates one level only, so the missing parent /zelk/a makes it fail with ENOENT.
    makeDir("/zelk/a/b");
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::error_code(ENOENT, std::generic_category()));
    // Only the start is compared, because std::system_error may add the system's own wording after
    // it.
    EXPECT_EQ(std::string(e.what()).rfind("mkdir/zelk/a/b", 0), 0u) << e.what();
  }
  makeDir("/zelk");
  makeDir("/zelk");  // existing: nothing to do
  EXPECT_TRUE(fileExists("/zelk"));
}

TEST(Files, KeyFileAndActiveDatabase) {
  ScratchRoot root;
  // PRODUCTX comes first to show that the whole key must match and not just its beginning. A value
  // runs from the first equals sign, so SERIAL keeps its second one.
  root.write("/tmp/eeprom", "PRODUCTX=no\nPRODUCT=Zorvicore\nSERIAL=1=2\n");
  EXPECT_EQ(readKeyFromFile("/tmp/eeprom", "PRODUCT"), "Zorvicore");
  EXPECT_EQ(readKeyFromFile("/tmp/eeprom", "SERIAL"), "1=2");
  // A missing key gives an empty string, but a missing file throws.
  EXPECT_EQ(readKeyFromFile("/tmp/eeprom", "NONE", 3, std::chrono::milliseconds(1)), "");
  EXPECT_THROW(readKeyFromFile("/tmp/none", "X", 3, std::chrono::milliseconds(1)),
               std::runtime_error);

  root.write("/zelk/db/activeDatabase.json", "studioA  \n\n");
  EXPECT_EQ(readActiveDatabase("/zelk/db/"), "studioA");
}

TEST(Files, ActiveDatabaseNameIsOnePlainComponent) {
  ScratchRoot root;
  // The last name is built with its length, since otherwise it would end at the NUL and be the
  // acceptable name "a".
  const std::vector<std::string> bad_names{"", "\n", ".", "..", "../etc", "a/b", "/abs", std::string("a\0b", 3)};
  for (const std::string& bad : bad_names) {
    root.write("/zelk/db/activeDatabase.json", bad);
    EXPECT_THROW(readActiveDatabase("/zelk/db/"), std::runtime_error) << bad;
  }
  // Dots are refused only where they form a whole path component, so these names pass.
  for (const std::string good : {"studio A", "a..b", ".hidden"}) {
    root.write("/zelk/db/activeDatabase.json", good);
    EXPECT_EQ(readActiveDatabase("/zelk/db/"), good);
  }
}

TEST(Files, ActiveDatabaseReadWithoutThrowing) {
  ScratchRoot root;
  std::string name, error;
  EXPECT_FALSE(readActiveDatabase("/zelk/db/", name, error));  // no file
  EXPECT_FALSE(error.empty());
  for (const std::string& bad : {std::string(""), std::string("/"), std::string(".."), std::string("."),
                                std::string("../etc"), std::string("a/b"), std::string("a\0b", 3)}) {
    root.write("/zelk/db/activeDatabase.json", bad + "\n");
    // The old text shows that a refusal empties the name, so a caller cannot go on with the one
    // from an earlier read.
    name = "left over";
    EXPECT_FALSE(readActiveDatabase("/zelk/db/", name, error)) << bad;
    EXPECT_TRUE(name.empty());
  }
  root.write("/zelk/db/activeDatabase.json", "studioA \n");
  EXPECT_TRUE(readActiveDatabase("/zelk/db/", name, error));
  EXPECT_EQ(name, "studioA");
}

TEST(Files, ListFilesSkipsFolders) {
  ScratchRoot root;
  root.write("/zelk/d/a.json", "1");
  root.write("/zelk/d/b.json", "2");
  root.write("/zelk/d/sub/c.json", "3");
  auto names = listFiles("/zelk/d");
  // Directory order is not defined, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_TRUE(listFiles("/zelk/none").empty());
}

TEST(HostMac, ReadStrippedAndCached) {
  ScratchRoot root;
  LogCapture log;
  // The cache outlives a single test, so an address read earlier in the same process would hide
  // the missing file.
  clearHostMacTextCache();
  EXPECT_EQ(getHostMacText(), "");
  EXPECT_TRUE(log.contains("TolkInternalClient::primeHostID could not open saved file: "
                           "/sys/class/net/eth0/address. Empty mac address used."));

  root.write("/sys/class/net/eth0/address", "00:11:22:aa:bb:cc\n");
  // The failed read above was not cached: the address is found as soon as the file exists.
  EXPECT_EQ(getHostMacText(), "001122aabbcc");
  EXPECT_TRUE(log.contains("/sys/class/net/eth0/address terminated with'\n'."));

  root.write("/sys/class/net/eth0/address", "ff:ff:ff:ff:ff:ff\n");
  // The file has changed, but the cached text is returned until the cache is cleared.
  EXPECT_EQ(getHostMacText(), "001122aabbcc");
  clearHostMacTextCache();
  EXPECT_EQ(getHostMacText(), "ffffffffffff");
  clearHostMacTextCache();
}

}  // namespace
