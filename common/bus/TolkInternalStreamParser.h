#pragma once
// Turns the byte stream of one bus connection into messages. Frames are
// "<decimal length>:<text>;"; chunks may split them anywhere. Every message
// completed by one parse() call reaches the callback in one batch, in order.
//
// Bad input costs only the frame it spoils: a length of 0 or above
// kMaxFrameLength, a byte other than ';' after the text, or a text whose
// header does not read (or names a negative connID) is dropped with a log
// line, and scanning for the next length goes on with the next byte. Only the
// digits right before a ':' count as the length, so stray bytes ahead of a
// frame are harmless.
//
// A server facing untrusted clients can tighten this (a lower frame limit,
// a cap on unparseable bytes in a row) and take the faults itself instead
// of the log lines, to rate-limit them or to end the connection.
//
// Not thread-safe: one thread feeds a parser, and the callbacks run on it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/bus/TolkInternalMessage.h"

class TolkInternalStreamParser {
 public:
  using MessageCallback = std::function<void(std::vector<TolkInternalMessage>)>;

  enum class Fault {
    kZeroLength,   // a ':' without a length before it
    kTooLong,      // a length above the frame limit (value: the length)
    kBadFooter,    // a byte other than ';' after the text (value: the byte)
    kBadHeader,    // a text whose header does not read
    kNoMemory,     // no buffer for the length (value: the length)
    kUnparseable,  // more unparseable bytes in a row than the set limit (value: the run)
  };
  // Told each fault with its value and the header text seen before it (at
  // most kMaxHeaderChars). Returning false stops the parse: the rest of the
  // chunk, the partial frame and the messages not yet handed over are
  // dropped, and parse() returns -1.
  using FaultCallback = std::function<bool(Fault, uint64_t value, const char* context)>;

  static constexpr uint64_t kMaxFrameLength = 20000000;
  static constexpr size_t kMaxHeaderChars = 63;

  TolkInternalStreamParser() = default;
  explicit TolkInternalStreamParser(MessageCallback callback) : callback_(std::move(callback)) {}
  virtual ~TolkInternalStreamParser();
  TolkInternalStreamParser(const TolkInternalStreamParser&) = delete;
  TolkInternalStreamParser& operator=(const TolkInternalStreamParser&) = delete;

  // Consumes the whole chunk; returns 0 (-1 when a fault callback stopped
  // it). Without a callback, completed messages stay in the batch (takeBatch).
  int parse(const uint8_t* bytes, size_t count);
  int parse(const char* bytes, size_t count) { return parse(reinterpret_cast<const uint8_t*>(bytes), count); }

  // Drops the partial frame.
  void reset();

  void setMessageCallback(MessageCallback callback) { callback_ = std::move(callback); }
  // Without one, each fault is logged (as the default log lines).
  void setFaultCallback(FaultCallback callback) { faultCallback_ = std::move(callback); }
  // The longest frame accepted, at most kMaxFrameLength (the default). Before
  // a frame above it is refused, the messages completed ahead of it are
  // handed to the message callback, so that one of them (a login) may raise
  // the limit for it.
  void setMaxFrameLength(uint64_t length) { maxFrame_ = length < kMaxFrameLength ? length : kMaxFrameLength; }
  uint64_t maxFrameLength() const { return maxFrame_; }
  // Raise kUnparseable once more than `bytes` bytes in a row (since the last
  // good message) went into no message: junk between frames and the frames
  // that were refused. 0 (the default) never raises it.
  void setUnparseableLimit(uint64_t bytes) { unparseableLimit_ = bytes; }
  uint64_t unparseableRun() const { return unparseableRun_; }
  // The line a fault is logged with by default.
  static std::string describe(Fault fault, uint64_t value, const char* context);
  std::vector<TolkInternalMessage> takeBatch() { return std::move(batch_); }

 private:
  enum class State { Header, Body };

  size_t parseHeader(const uint8_t* bytes, size_t count);
  size_t parseBody(const uint8_t* bytes, size_t count);
  // false when the text was refused.
  bool handleCompleteMessage();
  void restartHeaderWithColon();
  // false when the parse must stop.
  bool fault(Fault fault, uint64_t value);
  bool countUnparseable(uint64_t bytes);
  void flushBatch();

  State state_ = State::Header;
  // The characters since the last frame, kept for the log lines only.
  char headerText_[kMaxHeaderChars + 1] = {};
  size_t headerCount_ = 0;
  // The value of the run of digits ending at the last byte seen, saturated
  // above kMaxFrameLength, so no length can wrap into a valid one.
  uint64_t digitValue_ = 0;
  uint64_t expected_ = 0;
  uint64_t filled_ = 0;
  char* bodyBuffer_ = nullptr;  // expected_ + 1 bytes, 0 at [expected_]
  std::vector<TolkInternalMessage> batch_;
  MessageCallback callback_;
  FaultCallback faultCallback_;
  uint64_t maxFrame_ = kMaxFrameLength;
  uint64_t unparseableLimit_ = 0;
  uint64_t unparseableRun_ = 0;
  bool stopped_ = false;
};
