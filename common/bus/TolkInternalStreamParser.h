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
// Not thread-safe: one thread feeds a parser, and the callback runs on it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/bus/TolkInternalMessage.h"

class TolkInternalStreamParser {
 public:
  using MessageCallback = std::function<void(std::vector<TolkInternalMessage>)>;

  static constexpr uint64_t kMaxFrameLength = 20000000;
  static constexpr size_t kMaxHeaderChars = 63;

  TolkInternalStreamParser() = default;
  explicit TolkInternalStreamParser(MessageCallback callback) : callback_(std::move(callback)) {}
  virtual ~TolkInternalStreamParser();
  TolkInternalStreamParser(const TolkInternalStreamParser&) = delete;
  TolkInternalStreamParser& operator=(const TolkInternalStreamParser&) = delete;

  // Consumes the whole chunk; returns 0. Without a callback, completed
  // messages stay in the batch (takeBatch).
  int parse(const uint8_t* bytes, size_t count);
  int parse(const char* bytes, size_t count) { return parse(reinterpret_cast<const uint8_t*>(bytes), count); }

  // Drops the partial frame.
  void reset();

  void setMessageCallback(MessageCallback callback) { callback_ = std::move(callback); }
  std::vector<TolkInternalMessage> takeBatch() { return std::move(batch_); }

 private:
  enum class State { Header, Body };

  size_t parseHeader(const uint8_t* bytes, size_t count);
  size_t parseBody(const uint8_t* bytes, size_t count);
  void handleCompleteMessage();
  void restartHeaderWithColon();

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
};
