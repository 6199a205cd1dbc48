/*
 * Checks the card library's text buffers and its log. The buffer tests run one edit on a fresh
 * strbuf and compare the bytes by length, so NULs count, and also look at how the buffers grow.
 * The log tests follow one message path through its states, open with a level limit and then
 * closed, and check how outside text is escaped before it is logged.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "multiviewer/cardlib/Log.h"
#include "platform/Log.h"
#include "platform/testing/ScratchRoot.h"

namespace {

// Takes the length from strbuf_length rather than from the first NUL, since the big-endian cases
// hold zero bytes.
std::string bytesOf(const strbuf* b) { return std::string(b->text, static_cast<size_t>(strbuf_length(b))); }

TEST(CardStrbuf, EditsAndBigEndianAppends) {
  struct Case {
    const char* what;
    void (*edit)(strbuf*);
    const char* start;
    std::string expected;
  };
  // Positions and counts past the end are cut to it: inserting at 99 in "cd" appends, and erasing
  // 99 from position 2 of "abcd" leaves "ab". Expected values with zero bytes are built with an
  // explicit length, which a plain literal would lose.
  const Case cases[] = {
      {"insert at 0", [](strbuf* b) { strbuf_insert(b, 0, "ab"); }, "cd", "abcd"},
      {"insert in the middle", [](strbuf* b) { strbuf_insert(b, 1, "xy"); }, "cd", "cxyd"},
      {"insert past the end appends", [](strbuf* b) { strbuf_insert(b, 99, "!"); }, "cd", "cd!"},
      {"erase", [](strbuf* b) { strbuf_erase(b, 1, 2); }, "abcd", "ad"},
      {"erase past the end stops at it", [](strbuf* b) { strbuf_erase(b, 2, 99); }, "abcd", "ab"},
      {"be16 range down", [](strbuf* b) { strbuf_append_be16_range(b, 3, 1); }, "", std::string("\0\3\0\2\0\1", 6)},
      {"be16 range up", [](strbuf* b) { strbuf_append_be16_range(b, 0x101, 0x102); }, "", "\1\1\1\2"},
      {"be16 keeps the low 16 bits", [](strbuf* b) { strbuf_append_be16(b, 0x12345); }, "", "\x23\x45"},
      {"be32", [](strbuf* b) { strbuf_append_be32(b, 0x01020304); }, "x", "x\1\2\3\4"},
      {"bytes with a NUL", [](strbuf* b) { strbuf_append_bytes(b, "a\0b", 3); }, "", std::string("a\0b", 3)},
      {"printf grows", [](strbuf* b) { strbuf_printf(b, "%0300d", 7); }, "x", "x" + std::string(299, '0') + "7"},
      {"clear", [](strbuf* b) { strbuf_clear(b); }, "abc", ""},
  };
  for (const Case& c : cases) {
    strbuf* b = strbuf_new(c.start);
    c.edit(b);
    EXPECT_EQ(bytesOf(b), c.expected) << c.what;
    // The terminator must remain after each edit, though the length does not count it.
    EXPECT_EQ(b->text[strbuf_length(b)], '\0') << c.what;
    strbuf_free(b);
  }
}

TEST(CardStrbuf, ASizedBufferStartsEmptyAndGrowsExactly) {
  strbuf* b = strbuf_new_sized(4);
  EXPECT_EQ(strbuf_length(b), 0);
  strbuf_append(b, "abcdef");
  EXPECT_STREQ(b->text, "abcdef");
  // Six characters and the NUL make 7; `used` counts the NUL, while strbuf_length does not.
  EXPECT_EQ(b->capacity, 7);
  EXPECT_EQ(b->used, 7);
  strbuf_free(b);
}

TEST(CardStrbuf, StrFormatDoublesItsSharedBuffer) {
  // 1000 characters and the NUL need 1001 bytes, and doubling reaches 1024. The buffer is shared,
  // so a result has to be used before the next call.
  const std::string text(1000, 'q');
  EXPECT_EQ(str_format("%s", text.c_str()), text);
  EXPECT_EQ(str_format_capacity(), 1024);
  EXPECT_STREQ(str_format("%d-%s", 5, "x"), "5-x");
}

TEST(CardStrbuf, BigEndianReadsAndPrefixes) {
  const unsigned char bytes[] = {0x12, 0x34, 0xAB, 0xCD};
  int offset = 0;
  EXPECT_EQ(read_be16(&offset, bytes), 0x1234u);
  EXPECT_EQ(read_be16(&offset, bytes), 0xABCDu);
  EXPECT_EQ(offset, 4);
  EXPECT_EQ(str_prefix_len("head3.layout", "head"), 4);
  // A text shorter than the prefix gives 0, not the length of the part that matches.
  EXPECT_EQ(str_prefix_len("he", "head"), 0);
}

TEST(CardLog, TheOpenedLogPassesLevelsUpToItsOwn) {
  zorvix::testkit::LogCapture log;
  log_open("cardtest", 0, LOG_LOCAL6, 6);
  log_msg(7, "debug %d\n", 1);
  log_msg(6, "info %d\n", 2);
  log_msg(0, "emergency %d\n", 3);
  EXPECT_FALSE(log.contains("debug 1"));
  EXPECT_TRUE(log.contains("info 2"));
  EXPECT_TRUE(log.contains("emergency 3"));

  // Closed, it is as before the open: its lines on standard error, and the
  // process's log passing every level again.
  log_close();
  EXPECT_FALSE(log_is_open());
  ::testing::internal::CaptureStderr();
  log_msg(7, "debug %d\n", 4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "debug 4\n");
  EXPECT_FALSE(log.contains("debug 4"));
  // Sent to the process's log directly, because the closed card log no longer reaches the capture.
  // It shows that closing also lifted the level limit of 6.
  zorvix::zlog(LOG_DEBUG, "debug %d\n", 5);
  EXPECT_TRUE(log.contains("debug 5"));
}

TEST(CardLog, OutsideTextIsEscapedAndCut) {
  const struct {
    std::string text;
    size_t limit;
    std::string logged;
  } cases[] = {
      {"head0.layout", kLogTextLimit, "head0.layout"},
      {std::string("a\nb\tc\\d\x7f\xff\0e", 11), kLogTextLimit, "a\\x0ab\\x09c\\\\d\\x7f\\xff\\x00e"},
      {std::string("a\0b\n\x1b\xff", 6), kLogTextLimit, "a\\x00b\\x0a\\x1b\\xff"},
      {std::string(500, 'x'), 10, std::string(10, 'x') + "..."},
      {"abcdef", 4, "abcd..."},
      {"abc", 3, "abc"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(log_text(c.text, c.limit), c.logged) << c.logged;
}

}  // namespace
