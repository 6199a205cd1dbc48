/*
 * Feeds framed messages to the stream parser in many different chunkings and checks that the same
 * texts come out. A frame is a decimal length, a colon, that many bytes of text and a semicolon.
 * The parser keeps a partial frame between calls and passes finished messages to a callback in
 * batches, or holds them until takeBatch() when no callback is set. Broken input is logged or
 * reported as a fault, after which the parser has to find the next good frame by itself. Receiver
 * collects the results for most tests.
 */
#include "common/bus/TolkInternalStreamParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/ScratchRoot.h"

using zorvix::testkit::LogCapture;

namespace {

// Feeds chunks and records every message text and the batch sizes.
struct Receiver {
  TolkInternalStreamParser parser;
  std::vector<std::string> texts;
  std::vector<size_t> batches;

  // The callback captures this, so a Receiver must stay where it was built and not be copied or
  // moved.
  Receiver() {
    parser.setMessageCallback([this](std::vector<TolkInternalMessage> batch) {
      batches.push_back(batch.size());
      for (auto& m : batch) texts.push_back(m.toString());
    });
  }
  void feed(const std::string& chunk) { parser.parse(chunk.data(), chunk.size()); }
};

// The length counts bytes, not characters: "abc" becomes "3:abc;".
std::string frameOf(const std::string& text) { return std::to_string(text.size()) + ":" + text + ";"; }

// A SET built with the constructors, a GET with a send time and an RSP with a
// longer body: the texts that must come back byte for byte.
std::vector<std::string> sampleTexts() {
  std::vector<std::string> texts;
  // The label holds a two-byte character and the framing characters ';' and ':'. A parser that
  // searched for the end instead of counting bytes would cut this text short.
  CJSONPtr param = parseCJSONPtr(R"({"name":"statewarden","connID":8,"version":"1.0","label":"caf\u00e9 \"q\" ;:"})");
  // release() gives up the tree, so the message has to own it from here on.
  SETMessage set("system.connection", param.release());
  set.header.src = 100;
  texts.push_back(set.toString());

  GETMessage get("system", {"hvkMasterState"}, nullptr);
  get.header.src = 5;
  get.header.dst = 8;
  get.header.sendTime = timespec{4102444800, 250000000};  // 2100-01-01
  texts.push_back(get.toString());

  CJSONPtr big = makeCJSONPtr(cJSON_CreateArray());
  // 300 numbers make a body of over a thousand bytes, so this frame has a four-digit length.
  for (int i = 0; i < 300; ++i) cJSON_AddItemToArray(big.get(), cJSON_CreateNumber(i));
  RSPMessage rsp("route", 3, "12@1.001122334455", VERB_CMD, nullptr, STATUS_OK, big.release());
  texts.push_back(rsp.toString());
  return texts;
}

TEST(StreamParser, RoundTripUnderEverySplit) {
  const std::vector<std::string> texts = sampleTexts();
  std::string stream;
  for (const auto& t : texts) stream += frameOf(t);
  // The built SET's frame is exactly what the sender puts on the wire.
  {
    CJSONPtr param = parseCJSONPtr("{}");
    SETMessage set("system.connection", param.release());
    EXPECT_EQ(set.frame(), frameOf(set.toString()));
  }

  {
    SCOPED_TRACE("one chunk");
    Receiver r;
    r.feed(stream);
    EXPECT_EQ(r.texts, texts);
    EXPECT_EQ(r.batches, std::vector<size_t>{3});  // one hand-over per chunk
  }
  {
    SCOPED_TRACE("one byte at a time");
    Receiver r;
    for (char c : stream) r.feed(std::string(1, c));
    EXPECT_EQ(r.texts, texts);
    // Each frame ends with its own byte and gives a batch of one. Bytes that finish nothing must
    // not trigger the callback, or this list would hold zeros.
    EXPECT_EQ(r.batches, (std::vector<size_t>{1, 1, 1}));
  }
  {
    SCOPED_TRACE("two frames per chunk");
    Receiver r;
    r.feed(frameOf(texts[0]) + frameOf(texts[1]));
    r.feed(frameOf(texts[2]) + frameOf(texts[0]));
    EXPECT_EQ(r.texts, (std::vector<std::string>{texts[0], texts[1], texts[2], texts[0]}));
    EXPECT_EQ(r.batches, (std::vector<size_t>{2, 2}));
  }
  // Every cut point: inside the length digits, at the colon, inside the text,
  // between the text and the ';', and between frames.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Receiver r;
    r.feed(stream.substr(0, cut));
    r.feed(stream.substr(cut));
    ASSERT_EQ(r.texts, texts);
  }
  // Three-way cuts through the first frame's length digits and its footer.
  const std::string first = frameOf(texts[0]);
  for (size_t a = 1; a < 4; ++a) {
    // The second cut falls before the last text byte, between the text and ';', and right after
    // ';'.
    for (size_t b = first.size() - 2; b <= first.size(); ++b) {
      Receiver r;
      r.feed(stream.substr(0, a));
      r.feed(stream.substr(a, b - a));
      r.feed(stream.substr(b));
      ASSERT_EQ(r.texts, texts) << a << " " << b;
    }
  }
}

TEST(StreamParser, BadFramesCostOnlyThemselves) {
  const std::string good = "[\"NOT\", \"tally\", 1, 0, 0]\n{\"id\":\"1@x\"}";
  const struct {
    const char* name;
    // The bad bytes stand directly ahead of a good frame. The wrapping lengths are 2^32 + 5 and
    // 2^64 + 5: cut to 32 or 64 bits they would read as 5 and swallow the start of the good frame.
    std::string before;
    const char* logFragment;
  } cases[] = {
      {"text without header line", "2:ab;", "TolkInternalStreamParser::handleCompleteMessage() Bad Header"},
      {"unknown verb", frameOf("[\"FOO\", \"a\", 1, 0, 0]\n{}"), "Bad Header"},
      {"negative source", frameOf("[\"SET\", \"a\", -1, 0, 0]\n{}"), "Bad Header"},
      {"negative destination", frameOf("[\"SET\", \"a\", 1, \"-5@x\", 0]\n{}"), "Bad Header"},
      {"length above the cap", "20000001:", "TolkInternalStreamParser length exceeds max header size=20000001."},
      // Lengths that wrap into a small valid one in 32 or 64 bits.
      {"wraps in 32 bits", "4294967301:", "TolkInternalStreamParser length exceeds max header size="},
      {"wraps in 64 bits", "18446744073709551621:", "TolkInternalStreamParser length exceeds max header size="},
      {"63 digits", std::string(63, '9') + ":", "TolkInternalStreamParser length exceeds max header size="},
      {"zero length", "0:", "TolkInternalStreamParser invalid header length received=0.(0)"},
      {"no digits", "ab:", "TolkInternalStreamParser invalid header length received=0.(ab)"},
      {"bad footer", "3:abc!", "TolkInternalStreamParser invalid message footer:'!'"},
      {"bad footer of a good text", std::to_string(good.size()) + ":" + good + "!",
       "TolkInternalStreamParser invalid message footer:'!'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs as one chunk and byte by byte, because recovery must not depend on how the
    // input is split.
    for (bool bytewise : {false, true}) {
      LogCapture log;
      Receiver r;
      std::string stream = c.before + frameOf(good);
      if (bytewise) {
        for (char ch : stream) r.feed(std::string(1, ch));
      } else {
        r.feed(stream);
      }
      // An exact match proves both halves: the bad frame delivers nothing and the good one is not
      // lost.
      EXPECT_EQ(r.texts, std::vector<std::string>{good});
      EXPECT_TRUE(log.contains(c.logFragment)) << (log.lines().empty() ? "(no log)" : log.lines().front());
    }
  }
}

TEST(StreamParser, JunkAheadOfAFrameIsDiscarded) {
  const std::string good = "[\"NOT\", \"tally\", 1, 0, 0]\n{\"id\":\"1@x\"}";
  // Up to and well beyond the 63 characters a header may hold.
  for (size_t junk = 0; junk < 200; junk += 1) {
    Receiver r;
    // The junk touches the length digits, so a header such as "xx38:" must still be read as 38.
    // The dots repeat the check between two frames.
    r.feed(std::string(junk, 'x') + frameOf(good) + std::string(junk, '.') + frameOf(good));
    ASSERT_EQ(r.texts, (std::vector<std::string>{good, good})) << junk;
  }
}

TEST(StreamParser, NullResetAndNoCallback) {
  LogCapture log;
  const std::string good = "[\"NOT\", \"tally\", 1, 0, 0]\n{\"id\":\"1@x\"}";
  TolkInternalStreamParser parser;
  // A null pointer is logged and returns 0, whatever length comes with it.
  EXPECT_EQ(parser.parse(static_cast<const char*>(nullptr), 10), 0);
  EXPECT_TRUE(log.contains("TolkInternalStreamParser - null data receive. "));

  // Without a callback the messages wait in the batch.
  std::string frame = frameOf(good);
  parser.parse(frame.data(), frame.size());
  parser.parse(frame.data(), frame.size());
  std::vector<TolkInternalMessage> batch = parser.takeBatch();
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[1].toString(), good);
  EXPECT_TRUE(parser.takeBatch().empty());

  // reset drops a partial frame; the next frame reads cleanly.
  parser.parse(frame.data(), frame.size() / 2);
  // Half of this 42-byte frame ends inside the text. Without the reset, the next frame's first
  // bytes would be taken as the missing part.
  parser.reset();
  parser.parse(frame.data(), frame.size());
  batch = parser.takeBatch();
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].toString(), good);
}

}  // namespace

namespace {

using Fault = TolkInternalStreamParser::Fault;

TEST(StreamParser, TightenedLimitsReportFaultsAndMayStopTheParse) {
  const std::string good = "[\"NOT\", \"tally\", 1, 0, 0]\n{\"id\":\"1@x\"}";
  const std::string big = "[\"NOT\", \"tally\", 1, 0, 0]\n{\"id\":\"big\",\"p\":\"" + std::string(500, 'b') + "\"}";
  struct Run {
    Receiver r;
    std::vector<Fault> faults;
    bool stopOn = false;
    Fault stopFault = Fault::kZeroLength;
    Run() {
      // Returning true lets the parser go on; false stops it. The run stops only on the chosen
      // fault, and only when stopOn is set.
      r.parser.setFaultCallback([this](Fault f, uint64_t, const char*) {
        faults.push_back(f);
        return !(stopOn && f == stopFault);
      });
    }
  };

  {
    SCOPED_TRACE("a frame above the limit is refused; a message ahead of it may raise the limit");
    Run run;
    run.r.parser.setMaxFrameLength(100);
    run.r.feed(frameOf(big) + frameOf(good));
    EXPECT_EQ(run.r.texts, std::vector<std::string>{good});
    // Only the first fault is checked, since skipping the refused text may report more.
    EXPECT_EQ(run.faults.front(), Fault::kTooLong);
    run.r.parser.setMessageCallback([&](std::vector<TolkInternalMessage> batch) {
      for (auto& m : batch) run.r.texts.push_back(m.toString());
      run.r.parser.setMaxFrameLength(TolkInternalStreamParser::kMaxFrameLength);
    });
    run.r.texts.clear();
    // Both frames share one chunk, so the callback has to run for the first before the length of
    // the second is judged. A hand-over at the end of the chunk would raise the limit too late.
    run.r.feed(frameOf(good) + frameOf(big));
    EXPECT_EQ(run.r.texts, (std::vector<std::string>{good, big}));
  }
  {
    SCOPED_TRACE("the unparseable run restarts at each good message");
    Run run;
    run.r.parser.setUnparseableLimit(100);
    const std::string junk(80, '.');
    // Each run of junk is 80 bytes, below the limit of 100. Without a restart at the good message
    // the two would add up to 160 and report a fault.
    run.r.feed(junk + frameOf(good) + junk + frameOf(good));
    EXPECT_TRUE(run.faults.empty());
    // 80 + 6 + 80 bytes pass the limit, because the refused frame does not restart the count.
    run.r.feed(junk + "3:abc!" + junk);  // a refused frame counts too
    ASSERT_FALSE(run.faults.empty());
    EXPECT_EQ(run.faults.back(), Fault::kUnparseable);
  }
  {
    SCOPED_TRACE("a fault callback that says stop drops the rest of the chunk");
    Run run;
    run.stopOn = true;
    run.stopFault = Fault::kZeroLength;
    const std::string chunk = frameOf(good) + "x:" + frameOf(good);
    EXPECT_EQ(run.r.parser.parse(chunk.data(), chunk.size()), -1);
    // The first frame was complete before "x:" raised the fault, yet it is not delivered either.
    // The check after the next chunk shows it was dropped, not just delayed.
    EXPECT_TRUE(run.r.texts.empty());
    run.r.feed(frameOf(good));  // the next chunk starts afresh
    EXPECT_EQ(run.r.texts, std::vector<std::string>{good});
  }
}

}  // namespace
