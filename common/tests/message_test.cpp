/*
 * Pins down the bus message format: a header line written as a JSON array, a newline, a JSON body,
 * and the length-prefixed frame around them. Tests go from text to message through received() and
 * from message classes to text through expectMessage(). Time tests fix the zone with ScopedTZ, and
 * file tests work in a scratch root. Ids come from a counter shared by the whole process, so
 * expected bodies hold a placeholder that is filled in from the message. The host part of an id is
 * built once, so its tests run in child processes.
 */
#include "common/testing/BusMessages.h"
#include "common/bus/TolkInternalMessage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/bus/StatusCodes.h"
#include "common/bus/TolkInternalHeader.h"
#include "platform/testing/ScratchRoot.h"

using zorvix::testkit::LogCapture;
using zorvix::testkit::ScratchRoot;

namespace {

// CTest runs with TZ=UTC; pin it also when the binary is run by hand.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // The value is copied because the pointer from getenv() may go stale once setenv() runs.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    // localtime_r() need not look at TZ again by itself, so the C library is told about the change
    // here and again on restore.
    tzset();
  }
  ~ScopedTZ() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Kept apart from the value, since an unset TZ and an empty one are not the same and must be
  // restored differently.
  bool had_ = false;
  std::string old_;
};

TolkInternalMessage received(const std::string& text) { return zorvix::testkit::receivedMessage(text); }

std::string bodyOf(TolkInternalMessage& message) { return jsonToString(message.getBody()); }

// Replaces the placeholder ID (quoted) by the message's own id.
std::string withId(std::string expected, const std::string& id) {
  // Only the first "ID", quotes included, is replaced. An expected body with a fixed id such as
  // "9@y" passes through unchanged.
  auto at = expected.find("\"ID\"");
  if (at != std::string::npos) expected.replace(at, 4, "\"" + id + "\"");
  return expected;
}

// timegm() reads the fields as UTC whatever TZ says, so the result is the same in each zone a test
// selects. The month is given as 1 to 12 and the milliseconds become nanoseconds: 42 gives
// 42000000.
timespec utcTime(int year, int mon, int day, int h, int m, int s, long ms) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return timespec{timegm(&t), ms * 1000000};
}

TEST(StatusCodes, NamesAndKnownCodes) {
  const std::pair<int, const char*> table[] = {
      {0, "Unknown"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {210, "OK With Info"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {429, "Too Many Requests"},
      {480, "Connection Point Not Found"},
      {481, "Connection Point Disconnected"},
      {482, "Device Not Found"},
      {490, "Route Protected"},
      {491, "Resource Protected"},
      {492, "Breakaway Error"},
      {493, "No Rule"},
      {494, "No Resource"},
      {495, "No Access"},
      {496, "Out of Range"},
  };
  for (const auto& [code, name] : table) {
    EXPECT_STREQ(statusCodeName(code), name) << code;
    EXPECT_EQ(toStatusCode(code), code) << code;
  }
  // An unlisted code has an empty name, not the "Unknown" of code 0, even though toStatusCode()
  // turns it into 0.
  for (int unknown : {499, 100, -1, 500}) {
    EXPECT_STREQ(statusCodeName(unknown), "") << unknown;
    EXPECT_EQ(toStatusCode(unknown), 0) << unknown;
  }
}

TEST(Header, LinesWithAndWithoutSendTime) {
  ScopedTZ utc("UTC");
  SETMessage set("system.connection", cJSON_CreateObject());
  set.header.src = 100;
  std::string text = set.toString();
  // Without a send time the fifth field is a bare 0; with one it is a quoted string, as further
  // down.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "[\"SET\", \"system.connection\", 100, 0, 0]\n");
  EXPECT_EQ(text.substr(text.find('\n') + 1), "{\"id\":\"" + set.getUniqueID() + "\",\"param\":{}}");

  TolkInternalHeader h;
  h.verb = VERB_GET;
  h.path = "route";
  h.src = -1;
  h.dst = 2147483647;
  EXPECT_EQ(h.toString(), "[\"GET\", \"route\", -1, 2147483647, 0]\n");
  h.sendTime = utcTime(2024, 3, 1, 17, 5, 9, 42);
  h.sendTime.tv_nsec += 999999;  // milliseconds are truncated, not rounded
  // The time is 42.999999 ms past the second and would round to 43. The milliseconds are padded to
  // three digits.
  EXPECT_EQ(h.toString(), "[\"GET\", \"route\", -1, 2147483647, \"2024-03-01T17:05:09.042\"]\n");

  TolkInternalHeader none;
  EXPECT_EQ(none.toString(), "[\"\", \"\", 0, 0, 0]\n");
}

TEST(Header, PathIsEscapedAndReadsBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"system.connection", "system.connection"},  // nothing to escape: unchanged
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"line\nbreak\t", "line\\nbreak\\t"},
      {std::string("c\x01", 2), "c\\u0001"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      // The injection the escaping prevents: without it this path would
      // rewrite the source and destination fields.
      {"x\", 7, 9, 0]\n[\"SET", "x\\\", 7, 9, 0]\\n[\\\"SET"},
  };
  for (const auto& [path, written] : cases) {
    SCOPED_TRACE(written);
    TolkInternalHeader h;
    h.verb = VERB_SET;
    h.path = path;
    h.src = 3;
    std::string line = h.toString();
    EXPECT_EQ(line, "[\"SET\", \"" + written + "\", 3, 0, 0]\n");
    TolkInternalHeader back;
    // The closing newline is left out, as it separates header and body and is not part of the
    // array.
    ASSERT_TRUE(back.parse(line.data(), line.size() - 1));
    EXPECT_EQ(back.path, path);
    EXPECT_EQ(back.src, 3);
    EXPECT_EQ(back.dst, 0);
  }
}

TEST(Header, LineOverLimitIsRefusedNotCut) {
  // ["GET", "<path>", 0, 0, 0]\n is 21 characters around the path.
  const struct {
    std::string path;
    bool fits;
  } cases[] = {
      {std::string(234, 'p'), true},
      {std::string(235, 'p'), false},
      {std::string(117, '"'), true},  // escaped to 234 characters
      {std::string(118, '"'), false},
      {std::string(1000, 'p'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.size());
    GETMessage get(c.path, cJSON_CreateObject());
    std::string line = get.header.toString();
    if (c.fits) {
      // 234 characters of path and 21 around them make 255, the longest line that gets written. It
      // is the escaped length that counts, so 117 quotes fill the line just as 234 plain letters
      // do.
      EXPECT_EQ(line.size(), 255u);
      EXPECT_FALSE(get.toString().empty());
      EXPECT_FALSE(get.frame().empty());
    } else {
      // The refusal carries through: text and frame are empty as well, so a body never goes out
      // without its header.
      EXPECT_EQ(line, "");
      EXPECT_EQ(get.toString(), "");
      EXPECT_EQ(get.frame(), "");
    }
  }
  // A reader refuses such a line as well.
  std::string longLine = "[\"GET\", \"" + std::string(235, 'p') + "\", 0, 0, 0]";
  TolkInternalHeader h;
  EXPECT_FALSE(h.parse(longLine));
  // Nine characters stand before the path, so this drops its first letter. The line then has 254
  // characters without a newline, which matches the 255 with newline on the writing side.
  longLine.erase(9, 1);
  EXPECT_TRUE(h.parse(longLine));
}

// An address such as "5@peer" is split into a number (src, dst) and a name (srcName, dstName). In
// rows with ok false only the return value of parse() is compared, so their other columns have no
// effect.
struct ParseCase {
  const char* line;
  bool ok;
  unsigned verb;
  const char* path;
  int32_t src;
  const char* srcName;
  int32_t dst;
  const char* dstName;
};

// Verb, path, source and destination are required; the time may be left out, and elements after it
// are ignored.
TEST(Header, ParseTable) {
  // The number before '@' follows C notation: "0x10@x" gives 16 and "010@y" gives 8. If it is
  // malformed, as in "5x@p", or absent, the name is dropped along with it. Numbers beyond 32 bits
  // keep their low half, so 4294967297, which is 2^32 + 1, gives 1.
  const ParseCase cases[] = {
      {R"(["SET", "a.b", 1, 2, 0])", true, VERB_SET, "a.b", 1, "", 2, ""},
      {R"(["UPDATE","",0,0])", true, VERB_UPDATE, "", 0, "", 0, ""},
      {R"(["CMDNOT", "route", 1, 2, 0, "extra"])", true, VERB_CMDNOT, "route", 1, "", 2, ""},
      {R"(["SET", "a", "5@peer", "7@"])", true, VERB_SET, "a", 5, "peer", 7, ""},
      {R"(["SET", "a", "peer", 0])", true, VERB_SET, "a", 0, "", 0, ""},
      {R"(["SET", "a", "0x10@x", "010@y"])", true, VERB_SET, "a", 16, "x", 8, "y"},
      {R"(["SET", "a", "5x@p", "@p"])", true, VERB_SET, "a", 0, "", 0, ""},
      {R"(["SET", "a", "1234567890123456@p", 0])", true, VERB_SET, "a", 0, "", 0, ""},  // '@' too far
      {R"(["SET", "a", "123456789012345@p", 0])", true, VERB_SET, "a", static_cast<int32_t>(0x860ddf79u), "p", 0, ""},
      {R"(["SET", "a", 4294967297, -3])", true, VERB_SET, "a", 1, "", -3, ""},  // low 32 bits
      {R"(["SET", "a", true, null])", true, VERB_SET, "a", 0, "", 0, ""},
      {R"(["SET", "a", 1])", false, VERB_NONE, "", 0, "", 0, ""},
      {R"([8, "a", 1, 2])", false, VERB_NONE, "", 0, "", 0, ""},
      {R"(["set", "a", 1, 2])", false, VERB_NONE, "", 0, "", 0, ""},
      {R"(["FOO", "a", 1, 2])", false, VERB_NONE, "", 0, "", 0, ""},
      {R"(["SET", 5, 1, 2])", false, VERB_SET, "", 0, "", 0, ""},
      {R"({"SET": 1})", false, VERB_NONE, "", 0, "", 0, ""},
      {"", false, VERB_NONE, "", 0, "", 0, ""},
      {"[\"SET\", \"a\", 1, 2", false, VERB_NONE, "", 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TolkInternalHeader h;
    ASSERT_EQ(h.parse(std::string_view(c.line)), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(h.verb, c.verb);
    EXPECT_EQ(h.path, c.path);
    EXPECT_EQ(h.src, c.src);
    EXPECT_EQ(h.srcName, c.srcName);
    EXPECT_EQ(h.dst, c.dst);
    EXPECT_EQ(h.dstName, c.dstName);
    // A fifth field of 0 counts as no time, the same as a missing one.
    EXPECT_FALSE(h.hasTime());
  }
}

TEST(Header, SendTimes) {
  ScopedTZ utc("UTC");
  LogCapture log;
  timespec now;
  // Read before any parsing, so a relative time can only come out slightly later than computed
  // from here. The tolerance of 2 seconds covers that delay.
  clock_gettime(CLOCK_REALTIME, &now);
  // An unreadable time does not fail the parse: the header is accepted and just the time stays
  // unset. That is why true is expected here even for texts like "tomorrow".
  auto parsed = [](const std::string& timeText) {
    TolkInternalHeader h;
    std::string line = "[\"SET\", \"a\", 1, 0, \"" + timeText + "\"]";
    EXPECT_TRUE(h.parse(line));
    return h;
  };

  TolkInternalHeader rel = parsed("+00:00:10");
  ASSERT_TRUE(rel.hasTime());
  EXPECT_NEAR(static_cast<double>(rel.sendTime.tv_sec - now.tv_sec), 10.0, 2.0);
  EXPECT_TRUE(log.contains("Message Scheduled at "));

  TolkInternalHeader relMs = parsed("+01:00:00.050");
  // The nanosecond difference can be negative, which is fine once it is added to the whole
  // seconds.
  double ahead = (relMs.sendTime.tv_sec - now.tv_sec) + (relMs.sendTime.tv_nsec - now.tv_nsec) / 1e9;
  EXPECT_NEAR(ahead, 3600.05, 2.0);

  // A moment that has passed is dropped, and the message counts as one to send now.
  EXPECT_FALSE(parsed("2000-01-01T00:00:00.500").hasTime());

  TolkInternalHeader abs = parsed("2999-01-01T00:00:00.050");
  timespec want = utcTime(2999, 1, 1, 0, 0, 0, 50);
  EXPECT_EQ(abs.sendTime.tv_sec, want.tv_sec);
  EXPECT_EQ(abs.sendTime.tv_nsec, want.tv_nsec);

  // Milliseconds beyond a second carry into the seconds.
  TolkInternalHeader carry = parsed("2999-01-01T00:00:00.2500");
  // The digits after the point are a count of milliseconds, not a decimal fraction: 2500 gives 2
  // seconds and 500000000 nanoseconds.
  EXPECT_EQ(carry.sendTime.tv_sec, want.tv_sec + 2);
  EXPECT_EQ(carry.sendTime.tv_nsec, 500000000);

  log.clear();
  TolkInternalHeader letters = parsed("2999-01-01T00:00:00.abc");
  // Unreadable milliseconds cost only themselves; the date and the whole seconds are still used.
  EXPECT_EQ(letters.sendTime.tv_sec, want.tv_sec);
  EXPECT_EQ(letters.sendTime.tv_nsec, 0);
  EXPECT_TRUE(log.contains("error decoding ms value."));

  log.clear();
  EXPECT_FALSE(parsed("+later").hasTime());
  EXPECT_TRUE(log.contains("Error parsing message time: +later"));
  EXPECT_FALSE(parsed("tomorrow").hasTime());

  // A time of day means today (UTC date here): in the future only when it has
  // not passed yet.
  time_t later = now.tv_sec + 2 * 3600;
  struct tm t;
  gmtime_r(&later, &t);
  char hms[16];
  strftime(hms, sizeof hms, "%T", &t);
  struct tm today;
  gmtime_r(&now.tv_sec, &today);
  // Puts the later clock time on the current UTC date, which is how a bare time of day is expected
  // to be read.
  today.tm_hour = t.tm_hour;
  today.tm_min = t.tm_min;
  today.tm_sec = t.tm_sec;
  time_t expected = timegm(&today);
  TolkInternalHeader tod = parsed(hms);
  // From 22:00 UTC on, two hours later lies past midnight. At 23:00 the text is 01:00:00, which
  // has already passed today, so the other branch applies.
  if (expected > now.tv_sec) {
    EXPECT_EQ(tod.sendTime.tv_sec, expected);
  } else {
    EXPECT_FALSE(tod.hasTime());
  }
}

TEST(Header, SendTimeReadsBackToTheMillisecond) {
  // Also in a zone with daylight saving, in summer and in winter.
  for (const char* tz : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    ScopedTZ zone(tz);
    // July and January fall on either side of the clock change, so both offsets of the second zone
    // are used. The year lies far ahead because a past time would be dropped on reading.
    for (const timespec& when :
         {utcTime(2998, 7, 1, 12, 0, 0, 123), utcTime(2998, 1, 15, 23, 30, 1, 7)}) {
      SCOPED_TRACE(std::string(tz) + " " + TolkInternalHeader::timeToString(when));
      TolkInternalHeader h;
      h.verb = VERB_SET;
      h.path = "a";
      h.sendTime = when;
      // These nanoseconds lie below one millisecond and are lost in the text, so the result has to
      // equal `when` and not the value written.
      h.sendTime.tv_nsec += 456789;
      std::string line = h.toString();
      TolkInternalHeader back;
      ASSERT_TRUE(back.parse(line.data(), line.size() - 1));
      EXPECT_EQ(back.sendTime.tv_sec, when.tv_sec);
      EXPECT_EQ(back.sendTime.tv_nsec, when.tv_nsec);
    }
  }
}

TEST(Header, SplitPathKeepsEmptyPieces) {
  TolkInternalHeader h;
  h.path = "device..x";
  // Two dots in a row give an empty piece, so the pieces after it keep their position.
  EXPECT_EQ(h.splitPath(), (std::vector<std::string>{"device", "", "x"}));
  h.path = "system";
  EXPECT_EQ(h.splitPath(), (std::vector<std::string>{"system"}));
}

TEST(Message, ReceivedTextAndLazyBody) {
  LogCapture log;
  const std::string text = "[\"RSP\", \"system\", \"8@peer\", 100, 0]\n{\"id\":\"7@x\",  \"statusCode\":404}";
  TolkInternalMessage m = received(text);
  EXPECT_EQ(m.getVerb(), VERB_RSP);
  EXPECT_EQ(m.getPath(), "system");
  EXPECT_EQ(m.header.src, 8);
  EXPECT_EQ(m.header.srcName, "peer");
  EXPECT_EQ(m.getDst(), 100);
  EXPECT_EQ(m.bodyText(), "{\"id\":\"7@x\",  \"statusCode\":404}");
  // The header is written anew (the source as a number), the body as received, blanks and all.
  EXPECT_EQ(m.toString(), "[\"RSP\", \"system\", 8, 100, 0]\n{\"id\":\"7@x\",  \"statusCode\":404}");
  EXPECT_EQ(m.getUniqueID(), "7@x");
  EXPECT_EQ(RSPMessage(received(text)).getStatusCode(), 404);
  // This tree belongs to the caller, whereas the one from getBody() stays with the message and is
  // what gets sent.
  CJSONPtr copy = m.parseBody();
  EXPECT_EQ(jsonToString(copy.get()), "{\"id\":\"7@x\",\"statusCode\":404}");

  // A body changed through getBody() is what the message carries from then on.
  cJSON_AddNumberToObject(m.getBody(), "extra", 1);
  // The body is now written from the tree, so the double blank of the received text is gone.
  EXPECT_EQ(m.toString(), "[\"RSP\", \"system\", 8, 100, 0]\n{\"id\":\"7@x\",\"statusCode\":404,\"extra\":1}");
  EXPECT_TRUE(log.lines().empty());
}

TEST(Message, BadTexts) {
  const struct {
    const char* text;
    bool headerOk;
    const char* logFragment;
  } cases[] = {
      {"no newline here", false, "TolkInternalMessage Header not found:no newline here"},
      {"[\"SET\", \"a\"]\n{}", false, "TolkInternalMessage header decode error:[\"SET\", \"a\"]"},
      {"[\"SET\", \"a\", 1, 0, 0]\n{not json", true, "TolkInternalMessage data decode error:{not json"},
      {"[\"SET\", \"a\", 1, 0, 0]\n", true, "TolkInternalMessage data decode error:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    TolkInternalMessage m = received(c.text);
    EXPECT_EQ(m.getVerb(), c.headerOk ? VERB_SET : VERB_NONE);
    // cJSON_IsNull() is false for a null pointer, so this also proves that getBody() returns an
    // item, of type null, when there is no usable body.
    EXPECT_TRUE(cJSON_IsNull(m.getBody()));
    EXPECT_TRUE(log.contains(c.logFragment)) << (log.lines().empty() ? "" : log.lines()[0]);
    // A body that is not JSON is still forwarded as it came.
    if (c.headerOk) {
      EXPECT_EQ(m.toString(), c.text);
    }
  }
}

TEST(Message, ByteVectorConstructor) {
  std::string text = "[\"NOT\", \"tally\", 1, 0, 0]\n{\"id\":\"1@x\"}";
  TolkInternalMessage withoutZero(std::vector<char>(text.begin(), text.end()));
  EXPECT_EQ(withoutZero.toString(), text);
  std::vector<char> zeroEnded(text.begin(), text.end());
  // A buffer may come with or without a closing zero byte, and the body has to be readable in both
  // cases.
  zeroEnded.push_back('\0');
  TolkInternalMessage withZero(std::move(zeroEnded));
  EXPECT_EQ(withZero.getUniqueID(), "1@x");
  try {
    // The header "x" is no array. This constructor throws for it, while received() returns a
    // message without a verb, as the table of bad texts shows.
    TolkInternalMessage bad(std::vector<char>{'x', '\n', '{', '}'});
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error Parsing TolkinternalMessage");
  }
}

TEST(Message, MovedMessageKeepsItsText) {
  std::vector<TolkInternalMessage> messages;
  std::vector<std::string> texts;
  for (int i = 0; i < 50; ++i) {
    texts.push_back("[\"SET\", \"p" + std::to_string(i) + "\", 1, 0, 0]\n{\"id\":\"" + std::to_string(i) + "@x\"}");
    messages.push_back(received(texts.back()));  // the vector reallocates as it grows
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(messages[i].toString(), texts[i]);
  TolkInternalMessage moved = std::move(messages[0]);
  EXPECT_EQ(moved.toString(), texts[0]);
  // A moved-from message reads as an empty one with no verb and no body, so looking at it
  // afterwards is well defined.
  EXPECT_EQ(messages[0].getVerb(), VERB_NONE);
  EXPECT_EQ(messages[0].bodyText(), "");
}

// Checks the tree and the written text separately, since the text could come from elsewhere than
// the tree. Source 0 is expected throughout, because none of the constructors used here fills it
// in.
void expectMessage(TolkInternalMessage& m, unsigned verb, const std::string& path, int32_t dst,
                   const std::string& body) {
  EXPECT_EQ(m.getVerb(), verb);
  EXPECT_EQ(m.getPath(), path);
  EXPECT_EQ(m.getDst(), dst);
  EXPECT_EQ(m.header.src, 0);
  // The id is taken from the message itself, so this proves where the id stands in the body, not
  // what its value is.
  EXPECT_EQ(bodyOf(m), withId(body, m.getUniqueID()));
  // The text carries the same body.
  std::string text = m.toString();
  EXPECT_EQ(text.substr(text.find('\n') + 1), withId(body, m.getUniqueID()));
}

TEST(MessageClasses, RequestsCarryANewIdFirst) {
  CJSONPtr one = parseCJSONPtr("{\"a\":1}");
  // Each message takes over the tree it is given, so each case needs a duplicate, and `one` keeps
  // the original.
  auto param = [&one] { return cJSON_Duplicate(one.get(), true); };
  {
    SETMessage m("system.connection", param());
    expectMessage(m, VERB_SET, "system.connection", 0, R"({"id":"ID","param":{"a":1}})");
  }
  {
    SETMessage m("device.tieline", param(), 2, 5);
    expectMessage(m, VERB_SET, "device.tieline", 0, R"({"id":"ID","seq":[2,5],"param":{"a":1}})");
    EXPECT_EQ(m.getSequence(), std::make_pair(2, 5));
  }
  {
    // A first number of 0 means no sequence, even with a second one given: "seq" is left out, and
    // getSequence() gives the same {0, 0} as for a message that never had one.
    SETMessage m("p", param(), 0, 5);
    expectMessage(m, VERB_SET, "p", 0, R"({"id":"ID","param":{"a":1}})");
    EXPECT_EQ(m.getSequence(), std::make_pair(0, 0));
  }
  {
    // A null parameter leaves "param" out altogether instead of writing a JSON null.
    SETMessage keepalive("", nullptr);
    expectMessage(keepalive, VERB_SET, "", 0, R"({"id":"ID"})");
  }
  {
    GETMessage m("system", param());
    expectMessage(m, VERB_GET, "system", 0, R"({"id":"ID","param":{"a":1}})");
  }
  {
    GETMessage m("system", {"hvkMasterState"}, nullptr);
    expectMessage(m, VERB_GET, "system", 0, R"({"id":"ID","param":{"objectName":["hvkMasterState"]}})");
  }
  {
    // With the last argument 1, the names go under "paramDescriptor" and the tree becomes its
    // "arguments". The call above, without that argument, puts the names under "param".
    GETMessage m("system", {"x", "y"}, param(), 1);
    expectMessage(m, VERB_GET, "system", 0,
                  R"({"id":"ID","paramDescriptor":{"objectName":["x","y"],"arguments":{"a":1}}})");
  }
  {
    NOTMessage m("device", "param", param());
    expectMessage(m, VERB_NOT, "device", 0, R"({"id":"ID","param":{"a":1}})");
  }
  {
    // makeParam() nests one level deeper: the name becomes a key inside "param", whereas the
    // constructor above takes its second argument as the top-level key.
    NOTMessage m = NOTMessage::makeParam("system", "moduleReady", param());
    expectMessage(m, VERB_NOT, "system", 0, R"({"id":"ID","param":{"moduleReady":{"a":1}}})");
  }
  {
    // cJSON_CreateIntArray() copies the numbers, so the temporary array may die with the
    // statement. The string is the key for the tree here, and the path is "route" without being
    // given.
    CMDMessage m(cJSON_CreateIntArray(std::array<int, 2>{1, 2}.data(), 2), "take");
    expectMessage(m, VERB_CMD, "route", 0, R"({"id":"ID","take":[1,2]})");
    EXPECT_TRUE(m.isCommand());
  }
  {
    // A single string is the path, not a key, and the verb becomes CMDNOT instead of CMD.
    CMDMessage m("route");
    expectMessage(m, VERB_CMDNOT, "route", 0, R"({"id":"ID"})");
    EXPECT_TRUE(m.isCommand());
  }
  {
    // An id that is passed in is used as it is, so an answer carries the id of its command and no
    // new one is drawn.
    CMDMessage m(VERB_CMDRSP, "route", 4, "9@y");
    expectMessage(m, VERB_CMDRSP, "route", 4, R"({"id":"9@y"})");
    EXPECT_TRUE(m.isCommand());
  }
  {
    // The id goes last when the body is given whole.
    TolkInternalMessage m(VERB_UPDATE, "x", param());
    expectMessage(m, VERB_UPDATE, "x", 0, R"({"a":1,"id":"ID"})");
    EXPECT_FALSE(m.isCommand());
  }
  {
    LogCapture log;
    // An empty id is logged but not refused: the message is still built, with "id" present and
    // empty.
    TolkInternalMessage m(VERB_RSP, "x", 3, "");
    expectMessage(m, VERB_RSP, "x", 3, R"({"id":""})");
    EXPECT_TRUE(log.contains("UniqueID not found."));
  }
  {
    TolkInternalMessage empty;
    EXPECT_EQ(empty.getVerb(), VERB_NONE);
    // Without a body the text ends right after the header's newline.
    EXPECT_EQ(empty.toString(), "[\"\", \"\", 0, 0, 0]\n");
    TolkInternalMessage verbOnly(VERB_NAK);
    EXPECT_EQ(verbOnly.toString(), "[\"NAK\", \"\", 0, 0, 0]\n");
  }
}

TEST(MessageClasses, AnswersGoBackToTheSourceWithTheRequestId) {
  // Source 7 and id 3@r come back below as destination and id of the answers. Only the last case
  // is built without the request and brings its own values.
  TolkInternalMessage request = received("[\"GET\", \"system\", 7, 0, 0]\n{\"id\":\"3@r\"}");
  CJSONPtr one = parseCJSONPtr("{\"a\":1}");
  auto param = [&one] { return cJSON_Duplicate(one.get(), true); };
  {
    ACKMessage m(request);
    expectMessage(m, VERB_ACK, "system", 7, R"({"id":"3@r"})");
  }
  {
    ACKMessage m(request, param());
    expectMessage(m, VERB_ACK, "system", 7, R"({"id":"3@r","details":{"a":1}})");
  }
  {
    RSPMessage m(request, STATUS_NOT_FOUND);
    expectMessage(m, VERB_RSP, "system", 7,
                  R"({"id":"3@r","requestCommand":"GET","statusCode":404,"statusMsg":"Not Found"})");
    EXPECT_EQ(m.getStatusCode(), 404);
  }
  {
    // A tree given without a status means success, so 200 and "OK" are filled in.
    RSPMessage m(request, "connectionPoint", param());
    expectMessage(m, VERB_RSP, "system", 7,
                  R"({"id":"3@r","requestCommand":"GET","statusCode":200,"statusMsg":"OK","objectBase":"connectionPoint","param":{"a":1}})");
  }
  {
    // The null name leaves "objectBase" out, and the last argument 1 puts the tree under
    // "paramDescriptor" instead of "param".
    RSPMessage m(request, nullptr, param(), 1);
    expectMessage(m, VERB_RSP, "system", 7,
                  R"({"id":"3@r","requestCommand":"GET","statusCode":200,"statusMsg":"OK","paramDescriptor":{"a":1}})");
  }
  {
    RSPMessage m(request, param());
    expectMessage(m, VERB_RSP, "system", 7, R"({"id":"3@r","statusCode":200,"statusMsg":"OK","param":{"a":1}})");
  }
  {
    // Here the tree lands under "details" and the name under "objectName", unlike in the
    // constructor that takes a name and a tree.
    RSPMessage m = RSPMessage::makeForRequest(request, "frame", STATUS_BAD_REQUEST, param());
    expectMessage(m, VERB_RSP, "system", 7,
                  R"({"id":"3@r","requestCommand":"GET","statusCode":400,"statusMsg":"Bad Request","objectName":"frame","details":{"a":1}})");
  }
  {
    RSPMessage m("route", 5, "9@y", 42, nullptr, 499, param(), nullptr);
    expectMessage(m, VERB_RSP, "route", 5,
                  R"({"id":"9@y","requestCommand":"","statusCode":499,"statusMsg":"","param":{"a":1}})");
    // 499 is written as given, with an empty name, but reads back as 0 because it is not a listed
    // code.
    EXPECT_EQ(m.getStatusCode(), 0);
  }
}

TEST(MessageClasses, SequenceAndStatusReading) {
  // Only an array of exactly two numbers counts. Other shapes are not an error; they read as {0,
  // 0}, the same as no sequence.
  const std::pair<const char*, std::pair<int, int>> sequences[] = {
      {R"({"seq":[3,4]})", {3, 4}},
      {R"({"seq":[3]})", {0, 0}},
      {R"({"seq":[3,4,5]})", {0, 0}},
      {R"({"seq":["3",4]})", {0, 0}},
      {R"({"seq":7})", {0, 0}},
      {R"({})", {0, 0}},
  };
  for (const auto& [body, want] : sequences) {
    TolkInternalMessage m = received(std::string("[\"SET\", \"a\", 1, 0, 0]\n") + body);
    EXPECT_EQ(m.getSequence(), want) << body;
  }

  RSPMessage good(received(
      "[\"RSP\", \"a\", 1, 0, 0]\n"
      R"({"id":"1@x","requestCommand":"SET","statusCode":490,"statusMsg":"Route Protected"})"));
  RSPStatus status = good.parseStatus();
  EXPECT_EQ(status.id, "1@x");
  EXPECT_EQ(status.requestCommand, "SET");
  EXPECT_EQ(status.statusCode, 490);
  EXPECT_EQ(status.statusMsg, "Route Protected");

  // parseStatus() throws where getStatusCode() would just give a number. Each body breaks one
  // rule, so the text of the exception shows which check stopped it.
  const std::pair<const char*, const char*> failures[] = {
      {"not json", "no data object"},
      {R"({"requestCommand":"SET","statusCode":200,"statusMsg":"OK"})", "id not found"},
      {R"({"id":"1","requestCommand":"SET","statusMsg":"OK"})", "statusCode not found"},
      {R"({"id":"1","requestCommand":3,"statusCode":200,"statusMsg":"OK"})", "requestCommand is not string type"},
  };
  for (const auto& [body, what] : failures) {
    RSPMessage m(received(std::string("[\"RSP\", \"a\", 1, 0, 0]\n") + body));
    try {
      m.parseStatus();
      ADD_FAILURE() << "no exception for " << body;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), what);
    }
  }
}

TEST(MessageIds, CounterIsProcessWideAndUnique) {
  std::string first = TolkInternalMessage::nextUniqueID();
  std::string second = TolkInternalMessage::nextUniqueID();
  std::smatch a, b;
  const std::regex form("^([0-9]+)@(.*)$");
  ASSERT_TRUE(std::regex_match(first, a, form));
  ASSERT_TRUE(std::regex_match(second, b, form));
  // Nothing else in the process draws an id between the two calls, so the numbers have to be
  // consecutive.
  EXPECT_EQ(std::stoul(b[1]), std::stoul(a[1]) + 1);
  EXPECT_EQ(a[2], b[2]);

  // Sized before the threads start, so the references they hold stay valid. Each thread fills its
  // own vector, which leaves the id generator as the only thing they share.
  std::vector<std::vector<std::string>> perThread(4);
  std::vector<std::thread> threads;
  for (auto& ids : perThread) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 2000; ++i) ids.push_back(TolkInternalMessage::nextUniqueID());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& ids : perThread) all.insert(ids.begin(), ids.end());
  // A duplicate would collapse in the set and leave fewer than 4 * 2000 = 8000 entries.
  EXPECT_EQ(all.size(), 8000u);
}

// The host id is built once per process, so these run in a fresh child.
TEST(MessageIdsDeathTest, HostIdIsPidAndMacWithoutColons) {
  // In this style gtest starts the binary anew for the child instead of only forking, so the child
  // does not inherit a counter or host part used by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child compares for itself and reports through its exit code, 0 for a match and 1
  // otherwise. getpid() has to run in there too, as the id holds the child's process id and not
  // the parent's.
  EXPECT_EXIT(
      {
        ScratchRoot root;
        root.write("/sys/class/net/eth0/address", "00:11:22:aa:bb:cc\n");
        std::string first = TolkInternalMessage::nextUniqueID();
        std::string second = TolkInternalMessage::nextUniqueID();
        std::string host = "@" + std::to_string(getpid()) + ".001122aabbcc";
        std::exit(first == "0" + host && second == "1" + host ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Without a MAC address the whole host part stays empty, process id included.
  EXPECT_EXIT(
      {
        ScratchRoot root;  // no address file: ids end with '@'
        std::exit(TolkInternalMessage::nextUniqueID() == "0@" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A client's timer may build a request while the process exits and the
// static destructors run: the id's host part must still be there (the
// sanitizer build reports the freed string otherwise).
TEST(MessageIdsDeathTest, AThreadBuildingMessagesWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The main thread waits for the first finished request, so the host part exists before the exit
  // begins. The detached thread then keeps building requests during the teardown, and a crash
  // there would show as a different exit status.
  EXPECT_EXIT(
      {
        ScratchRoot root;
        root.write("/sys/class/net/eth0/address", "00:11:22:aa:bb:cc\n");
        std::atomic<bool> started{false};
        std::thread([&started] {
          for (;;) {
            CMDMessage request(cJSON_CreateNumber(0), "systemDescription");
            // The flag is a local of the main thread, but std::exit() does not unwind that stack,
            // so the thread may go on writing to it until the process ends.
            started.store(true);
          }
        }).detach();
        while (!started.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(MessageFiles, SaveAndLoadScheduledMessage) {
  ScopedTZ utc("UTC");
  ScratchRoot root;
  std::string dir = root.path("/zelk/etc/scheduler");
  zorvix::testkit::makeDirs(dir);

  SETMessage m("route", parseCJSONPtr("{\"a\":1}").release());
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // An hour ahead, because loading drops a time that has passed.
  m.header.sendTime = timespec{now.tv_sec + 3600, 123456789};
  m.saveToFile(dir);
  // The name is the seconds followed directly by the nanoseconds: with now at 1700000000 it is
  // 1700003600123456789.
  std::string file = dir + "/" + std::to_string(now.tv_sec + 3600) + "123456789";
  EXPECT_EQ(m.getFilePath(), file);

  TolkInternalMessage loaded;
  ASSERT_TRUE(loaded.loadFromFile(file));
  EXPECT_EQ(loaded.getFilePath(), file);
  EXPECT_EQ(loaded.header.sendTime.tv_sec, now.tv_sec + 3600);
  // The file name keeps the full nanoseconds, but the header inside has only milliseconds, so
  // 123456789 comes back as 123000000.
  EXPECT_EQ(loaded.header.sendTime.tv_nsec, 123000000);
  EXPECT_EQ(loaded.getUniqueID(), m.getUniqueID());
  EXPECT_EQ(loaded.bodyText(), m.toString().substr(m.toString().find('\n') + 1));

  EXPECT_TRUE(loaded.removeFile());
  // exists() adds the scratch prefix itself, so it needs the path as the program sees it and just
  // the last part of `file`.
  EXPECT_FALSE(root.exists("/zelk/etc/scheduler/" + file.substr(file.rfind('/') + 1)));

  // A saved time that has passed loads as a message for now.
  std::ofstream(dir + "/past") << "[\"SET\", \"route\", 0, 0, \"2001-01-01T00:00:00.000\"]\n{\"id\":\"1@x\"}";
  ASSERT_TRUE(loaded.loadFromFile(dir + "/past"));
  EXPECT_FALSE(loaded.header.hasTime());
}

TEST(MessageFiles, Failures) {
  ScratchRoot root;
  LogCapture log;
  TolkInternalMessage m;
  EXPECT_FALSE(m.loadFromFile(root.path("/missing")));
  EXPECT_TRUE(log.contains("TolkInternalMessage could not open \"" + root.path("/missing") + "\". Empty set used."));

  root.write("/garbage", "not a message");
  EXPECT_FALSE(m.loadFromFile(root.path("/garbage")));
  EXPECT_TRUE(log.contains("Error reading msg from disk."));
  EXPECT_TRUE(m.removeFile());  // a bad file can still be cleared away
  EXPECT_FALSE(root.exists("/garbage"));

  SETMessage set("x", nullptr);
  set.saveToFile(root.path("/no/such/dir"));
  // This message has no send time, so its name is made of 0 seconds and 0 nanoseconds. The two are
  // joined without padding, which gives "00".
  EXPECT_TRUE(log.contains("Error - couldn't open file " + root.path("/no/such/dir") + "/00 for writing"));

  TolkInternalMessage missing;
  missing.loadFromFile(root.path("/missing"));
  root.write("/gone", "x");
  // Even this failed load replaces the path remembered from the one before, as the log line for
  // the removal shows by naming /gone.
  ASSERT_FALSE(missing.loadFromFile(root.path("/gone")));
  // Deleted without the message knowing, so that its own removal has nothing left to delete.
  std::remove(root.path("/gone").c_str());
  EXPECT_FALSE(missing.removeFile());
  EXPECT_TRUE(log.contains("Error - couldn't remove file " + root.path("/gone")));
}

TEST(Framing, LengthColonTextSemicolon) {
  // The length counts the text alone, without the colon and the semicolon.
  EXPECT_EQ(frameMessage("abc"), "3:abc;");
  // Empty text gives no frame at all instead of "0:;", in line with the empty frame() of a message
  // whose header line is too long.
  EXPECT_EQ(frameMessage(""), "");
  SETMessage m("system.connection", nullptr);
  std::string text = m.toString();
  EXPECT_EQ(m.frame(), std::to_string(text.size()) + ":" + text + ";");
}

}  // namespace
