#pragma once
// Cuts the byte stream of one bus connection into frames of the bus wire
// format: the decimal length of the message text, ':', the text and ';'.
//
// The asynchronous client hands each completed frame on as soon as it is
// complete (one call per frame), with a 0 byte appended so that the text can
// be read as a C string. A bad length or footer costs only that frame.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qmx {

class NetStringStreamParser {
 public:
  // Takes ownership of one frame's text (with the trailing 0 byte).
  using FrameCallback = std::function<void(std::vector<char>&& frame)>;

  static constexpr size_t kMaxHeaderChars = 15;
  static constexpr long kMaxFrameLength = 20000000;
  static constexpr size_t kInitialBodyReserve = 64 * 1024;

  void setFrameCallback(FrameCallback cb) { frameCallback_ = std::move(cb); }

  // Consumes the whole chunk. Null or empty input is ignored.
  void feed(const uint8_t* bytes, size_t count);
  void feed(const char* bytes, size_t count) {
    feed(reinterpret_cast<const uint8_t*>(bytes), count);
  }

  // Drops any partial frame (on every new connection).
  void reset();

  // The three pieces of the frame of `text`: "<length>:", the text, ";".
  static std::vector<std::string> frame(const std::string& text);

 private:
  enum class State { Header, Body };

  void headerByte(char c);
  void finishBody(uint8_t footer);

  State state_ = State::Header;
  std::string header_;
  size_t expected_ = 0;
  std::vector<char> body_;
  FrameCallback frameCallback_;
};

}  // namespace qmx
